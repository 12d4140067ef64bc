// DBCREATEFILE: writes a new, empty table (header, descriptors, terminator, end-of-file marker).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "tables/table.hpp"

namespace reclib {
namespace {
// Creates an empty table from the caller's field descriptions. Each field is validated and
// completed in place while the record length and version byte build up; the header and descriptors
// are then assembled in memory and written with one call. Validation comes before the file is
// created, so bad arguments leave no file behind. The caller's array is edited as it goes, so an
// error in a later field leaves earlier ones already normalised.
constexpr const char kModule[] = "dcreate";

// Taking an unsigned byte keeps values above 127 from reaching toupper as negative numbers, for
// which it is undefined.
std::uint8_t upper(std::uint8_t c) { return static_cast<std::uint8_t>(std::toupper(c)); }

// Checks one field against the type's rules and completes it in place (upper case, fixed widths,
// decimals). Adds its width to the record length and its memo effect to the version byte.
Status check_field(DBFIELDDESC& f, std::uint8_t table_type, std::uint32_t& record_length,
                   std::uint8_t& version) {
  const TypeRules& rules = type_rules(table_type);
  // Bounded, because a caller's name may have no terminator. The limit of 10 is checked before the
  // name is changed.
  std::size_t len = strnlen(f.name, sizeof f.name);
  if (len == 0 || len > 10) return RL_FAIL(code::kFieldName);
  for (std::size_t i = 0; i < len; ++i) f.name[i] = static_cast<char>(upper(static_cast<std::uint8_t>(f.name[i])));
  std::memset(f.name + len, 0, sizeof f.name - len);

  // The low byte is the type. The high byte is kept when the type is stored back, since the
  // descriptor step tests a flag in it.
  std::uint8_t t = static_cast<std::uint8_t>(f.type & 0xFF);
  if (t >= 'a' && t <= 'z') t = upper(t);
  switch (t) {
    case 1: case 2: f.width = 2; f.decimals = 0; break;
    case 3: case 4: case 11: f.width = 4; f.decimals = 0; break;
    case 13: case ftype::kDate: f.width = 8; f.decimals = 0; break;
    case ftype::kLogical: f.width = 1; f.decimals = 0; break;
    case ftype::kMemo:
      f.width = 10;
      f.decimals = 0;
      // Starting from 0x03, a memo field gives 0xF5 for types 4 and 8, 0x8B for type 2 and 0x83
      // for the rest. Further memo fields leave the value unchanged.
      if (table_type == 4 || table_type == 8) version = 0xF5;
      else if (table_type == 2) version |= 0x88;
      else version |= 0x80;
      break;
    case ftype::kChar:
      if (f.width < 1 || f.width > rules.max_char_width) return RL_FAIL(code::kFieldLength);
      f.decimals = 0;
      break;
    case ftype::kFloat:
      if (!rules.float_allowed) return RL_FAIL(code::kFieldType);
      [[fallthrough]];
    case ftype::kNumeric: {
      if (f.width < 1 || f.width > rules.max_numeric_width) return RL_FAIL(code::kFieldLength);
      // Read as signed so that a value such as 0xFFFF is refused as negative.
      auto dec = static_cast<std::int16_t>(f.decimals);
      // A width of 8 allows up to 6 decimals; widths 1 and 2 allow none.
      if (dec < 0 || (dec > 0 && dec > f.width - 2)) return RL_FAIL(code::kDecimals);
      if (rules.decimals_capped && dec > 15) return RL_FAIL(code::kDecimals);
      break;
    }
    default: return RL_FAIL(code::kFieldType);
  }
  // Checked after every field, so the running sum stops at the type's limit instead of growing
  // through the whole array.
  record_length += f.width;
  if (record_length > rules.max_record_length) return RL_FAIL(code::kRecordLength);
  f.type = static_cast<std::uint16_t>((f.type & 0xFF00) | t);
  return 0;
}

// Owns the descriptor while the file is being written; a failure closes it (the partial file
// stays, as a failed create leaves it).
struct FileCloser {
  int fd = -1;
  ~FileCloser() {
    if (fd >= 0) DBosCloseFile(fd);
  }
};
}  // namespace
}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBCREATEFILE(const char* file_name, int16_t field_count, DBFIELDDESC* fields,
                                   uint16_t options) {
  return guarded(kModule, [&]() -> Status {
    if (!file_name || !fields) return RL_FAIL(code::kNullPointer);
    if (field_count <= 0) return RL_FAIL(code::kFieldCount);
    std::array<std::uint8_t, kHeaderSize> header{};
    bool production = options & DB_CREATE_PRODUCTION;
    if (production) header[28] = 1;
    // With the production bit removed the rest must be a type from 0 to 9, so any higher option
    // bit is refused too.
    unsigned type_word = options & ~DB_CREATE_PRODUCTION;
    if (type_word > 9) return RL_FAIL(code::kBadVersion);
    auto table_type = static_cast<std::uint8_t>(type_word);
    if (field_count > type_rules(table_type).max_fields) return RL_FAIL(code::kFieldCount);

    std::uint8_t version = 0x03;
    // Starts at 1 for the deletion flag before the first field. A 10-byte character field and a
    // date make 1 + 10 + 8 = 19.
    std::uint32_t record_length = 1;
    for (int i = 0; i < field_count; ++i) {
      Status st = check_field(fields[i], table_type, record_length, version);
      if (st < 0) return st;
    }
    const auto n = static_cast<std::uint32_t>(field_count);
    // Three fields give 129 bytes: 32 of header, 96 of descriptors and the terminator. Type 9
    // gives 160, with the 31 bytes after the terminator left zero.
    const std::uint32_t header_length = 32 * n + (table_type == 9 ? 64 : 33);
    header[0] = version;
    std::uint16_t y;
    std::uint8_t m, d;
    today(y, m, d);
    // The year takes one byte counted from 1900, so 2024 is stored as 124 and years after 2155
    // stay at 255.
    header[1] = static_cast<std::uint8_t>(std::clamp(y - 1900, 0, 255));
    header[2] = m;
    header[3] = d;
    put_le16(&header[8], static_cast<std::uint16_t>(header_length));
    put_le16(&header[10], static_cast<std::uint16_t>(record_length));

    // The whole file is assembled first and written in one piece.
    std::vector<std::uint8_t> image(header_length + 1, 0);
    std::memcpy(image.data(), header.data(), kHeaderSize);
    for (std::uint32_t i = 0; i < n; ++i) {
      const DBFIELDDESC& f = fields[i];
      std::uint8_t* desc = &image[kHeaderSize + i * kDescriptorSize];
      std::memcpy(desc, f.name, strnlen(f.name, 11));
      desc[11] = static_cast<std::uint8_t>(f.type & 0xFF);
      desc[16] = static_cast<std::uint8_t>(f.width & 0xFF);
      // Character widths can exceed 255, so their high byte takes the place of the decimals: a
      // width of 300 is stored as 44 and 1.
      desc[17] = (desc[11] == ftype::kChar) ? static_cast<std::uint8_t>(f.width >> 8)
                                            : static_cast<std::uint8_t>(f.decimals);
      if (table_type == 2 && production && (f.type & 0x0100)) desc[31] = 1;
    }
    image[kHeaderSize + n * kDescriptorSize] = 0x0D;
    image[header_length] = 0x1A;

    FileCloser file;
    Status st = DBosCreateFile(file.fd, file_name);
    if (st < 0) return st;
    st = DBosWriteData(file.fd, image.data(), static_cast<std::uint32_t>(image.size()), false);
    if (st < 0) return st == code::kWrite ? RL_FAIL(st) : st;
    // Taken from the guard before closing, so its destructor cannot close the descriptor again.
    // The explicit close lets a failure reach the caller.
    int fd = file.fd;
    file.fd = -1;
    st = DBosCloseFile(fd);
    if (st < 0) return st;
    return set_code(0);
  });
}
