// DBD3CREATEINDEX: writes the header page and an empty root leaf.
#include <cctype>
#include <cstring>

#include "index/newfile.hpp"
#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
// Builds a new index of two pages in memory, a header and an empty root, and hands both to
// index::write_new_file. The arguments are checked first, so a bad type, length or expression
// creates no file.
constexpr const char kModule[] = "ncreate";

// Removes every blank in place, as the caller's string is documented to change.
void squeeze_blanks(char* s) {
  char* out = s;
  for (char* in = s; *in; ++in)
    if (*in != ' ') *out++ = *in;
  *out = '\0';
}

Status create(const char* file_name, std::uint16_t key_type, char* expression, std::uint16_t key_length) {
  if (!file_name || !expression) return RL_FAIL(code::kNullPointer);
  set_code(0);
  squeeze_blanks(expression);
  std::size_t expr_len = std::strlen(expression);
  // Measured after the blanks are gone, so they do not count towards the limit.
  if (expr_len > kExprMax) return RL_FAIL(code::kBadKeyExpr);

  std::uint8_t header[kPageSize] = {};
  if (key_type & DB_D3_UNIQUE) {
    header[hdr::kUnique] = 1;
    key_type = static_cast<std::uint16_t>(key_type & ~DB_D3_UNIQUE);
  }
  // Clearing 0x20 folds lower-case letters, 'c' (0x63) to 'C' (0x43), and leaves codes 1 to 6
  // alone.
  key_type = static_cast<std::uint16_t>(key_type & ~0x20);
  std::uint16_t type_code = 0;
  switch (key_type) {
    case 1:
    case 'D':
    case 'N': type_code = 1; key_length = 8; break;
    case 2:
    case 3:
    case 4: type_code = key_type; key_length = 4; break;
    case 5:
    case 6: type_code = key_type; key_length = 2; break;
    case 'C':
      // Only character keys use the caller's length; the other types set their own. type_code
      // stays 0.
      if (key_length < 1 || key_length > 100) return RL_FAIL(code::kKeyLength);
      break;
    default: return RL_FAIL(code::kKeyType);
  }
  std::uint16_t item_size = static_cast<std::uint16_t>(key_length + 8);
  put_le32(header + hdr::kRoot, 1);
  put_le32(header + hdr::kPageCount, 2);
  put_le16(header + hdr::kKeyLength, key_length);
  // The 8 extra bytes of an item are child page and record number. An 8-byte key gives items of 16
  // and 504 / 16 = 31 keys.
  put_le16(header + hdr::kMaxKeys, static_cast<std::uint16_t>(504 / item_size));
  put_le16(header + hdr::kKeyType, type_code);
  put_le16(header + hdr::kItemSize, item_size);
  // `<=` copies the NUL too. Only the header gets upper case; the caller's string keeps its own.
  for (std::size_t i = 0; i <= expr_len; ++i)
    header[hdr::kExpr + i] = static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(expression[i])));

  // All zeros means key count 0 and first child 0, which reads as an empty leaf.
  const std::uint8_t root[kPageSize] = {};
  return index::write_new_file(kModule, file_name, {header, root});
}
}  // namespace
}  // namespace reclib::ndx

using namespace reclib;

RECLIB_EXPORT int16_t DBD3CREATEINDEX(const char* file_name, uint16_t key_type, char* expression,
                                      uint16_t key_length) {
  return guarded(ndx::kModule, [&]() -> Status { return ndx::create(file_name, key_type, expression, key_length); });
}
