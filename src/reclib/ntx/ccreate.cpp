// DBCLCREATEINDEX: header page and an empty root page.
#include <cctype>

#include "index/newfile.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
// Validates the key description, then builds the header and an empty root page in one memory
// buffer and writes them as a new file. Nothing touches the disk until all checks have passed.
constexpr const char kModule[] = "ccreate";

// Works in place, since out never gets ahead of in. Blanks inside quoted text go as well, while
// tabs stay.
void remove_blanks(char* s) {
  char* out = s;
  for (char* in = s; *in; ++in)
    if (*in != ' ') *out++ = *in;
  *out = '\0';
}
}  // namespace

Status create_index(const char* module, const char* file_name, std::uint16_t key_type, char* expression,
                    std::uint16_t key_length, std::uint16_t decimals) {
  if (!file_name || !expression) return fail(module, __LINE__, code::kNullPointer);
  set_code(0);
  // This edits the caller's own string, and the change remains even if a later check fails.
  remove_blanks(expression);
  std::size_t expr_len = std::strlen(expression);
  if (expr_len >= kExprField) return fail(module, __LINE__, code::kBadKeyExpr);
  bool unique = key_type & DB_CL_UNIQUE;
  // The flag bit has to go before the switch, which compares the bare type letter.
  key_type = static_cast<std::uint16_t>(key_type & ~DB_CL_UNIQUE);
  // Values above 0xFF become 0 and end in the default case; toupper() is defined only for unsigned
  // char values and EOF.
  switch (std::toupper(key_type <= 0xFF ? key_type : 0)) {
    case 'C':
      if (key_length < 1 || key_length > 100) return fail(module, __LINE__, code::kKeyLength);
      decimals = 0;
      break;
    case 'D':
      key_length = 8;
      decimals = 0;
      break;
    case 'N':
      if (key_length < 1 || key_length > 19) return fail(module, __LINE__, code::kKeyLength);
      // Two places are kept for a digit and the point: length 5 allows 3 decimals, as in "0.123",
      // but not 4.
      if (decimals > 15 || decimals + 2 > key_length) return fail(module, __LINE__, code::kDecimals);
      break;
    default:
      return fail(module, __LINE__, code::kKeyType);
  }
  std::vector<std::uint8_t> buf(2 * kPageSize, 0);
  std::uint8_t* h = buf.data();
  std::uint16_t max = max_items_for(key_length);
  put_le16(h + hdr::kSignature, kSignature);
  put_le16(h + hdr::kVersion, 1);
  // The root is stored as a byte offset, so the second page is kPageSize and not 1.
  put_le32(h + hdr::kRoot, kPageSize);
  put_le32(h + hdr::kFreeHead, 0);
  put_le16(h + hdr::kItemSize, static_cast<std::uint16_t>(key_length + 8));
  put_le16(h + hdr::kKeyLength, key_length);
  put_le16(h + hdr::kDecimals, decimals);
  put_le16(h + hdr::kMaxItems, max);
  put_le16(h + hdr::kHalf, static_cast<std::uint16_t>(max / 2));
  for (std::size_t i = 0; i < expr_len; ++i)
    h[hdr::kExpr + i] = static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(expression[i])));
  h[hdr::kUnique] = unique ? 1 : 0;
  std::uint8_t* root = h + kPageSize;
  // Writes max + 1 offsets, one for the slot after the last key. The items start behind the 2-byte
  // count and these offsets: with max 4 and key length 10 they lie at 12, 30, 48, 66 and 84.
  for (int i = 0; i <= max; ++i)
    NtxIndex::set_entry(root, i, static_cast<std::uint16_t>(2 * max + 4 + i * (key_length + 8)));

  return index::write_new_file(module, file_name, {buf});
}

}  // namespace reclib::ntx

using namespace reclib;

RECLIB_EXPORT int16_t DBCLCREATEINDEX(const char* file_name, uint16_t key_type, char* expression,
                                      uint16_t key_length, uint16_t decimals) {
  return guarded(ntx::kModule, [&]() -> Status {
    return ntx::create_index(ntx::kModule, file_name, key_type, expression, key_length, decimals);
  });
}
