// The dialects that the ten table types do not cover, opened read-only on request
// (DB_OPEN_DIALECTS): FoxBase, Visual FoxPro and dBASE 7. Layouts in docs/reclib-dialects.md.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "tables/table.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "dopen";

constexpr std::size_t kDBase7Descriptor = 48;
constexpr std::size_t kDBase7First = 68;  // 32-byte header, 32-byte driver name, 4 reserved
constexpr std::size_t kMaxFields = 2048;   // far above what any of the dialects allows

// The width a fixed-width type must have (0: any width from 1 to 254).
std::uint16_t fixed_width(std::uint8_t dialect_id, std::uint8_t type) {
  switch (type) {
    case 'D': return 8;
    case 'L': return 1;
    case 'I': return 4;
    case '@': case 'O': return 8;
    case '+': return 4;
    case 'T': case 'Y': return 8;
    case 'B': return dialect_id == dialect::kVisualFoxPro ? 8 : 10;
    case 'M': case 'G': return dialect_id == dialect::kVisualFoxPro ? 4 : 10;
    case 'P': case 'W': return 4;
    default: return 0;
  }
}

bool type_allowed(std::uint8_t dialect_id, std::uint8_t type) {
  switch (dialect_id) {
    case dialect::kFoxBase: return std::strchr("CNFDLM", type) != nullptr && type != 0;
    case dialect::kVisualFoxPro: return type != 0 && std::strchr("CNFDLMYTBIGPQVW0", type) != nullptr;
    default: return type != 0 && std::strchr("CNFDLMBGI@O+", type) != nullptr;
  }
}
}  // namespace

std::uint8_t dialect_of_version(std::uint8_t version) {
  switch (version) {
    case 0x02: return dialect::kFoxBase;
    case 0x30: case 0x31: case 0x32: return dialect::kVisualFoxPro;
    case 0x04: case 0x8C: return dialect::kDBase7;
    default: return dialect::kNone;
  }
}

Status open_dialect(DataStruc& ds, std::uint32_t file_length) {
  const std::uint8_t id = ds.dialect;
  const std::uint16_t hl = ds.header_length();
  const std::size_t first = id == dialect::kDBase7 ? kDBase7First : kHeaderSize;
  const std::size_t size = id == dialect::kDBase7 ? kDBase7Descriptor : kDescriptorSize;
  if (hl > file_length || hl < first + 1) return RL_FAIL(code::kHeaderLength);
  std::vector<std::uint8_t> area(hl - first);
  Status st = os_read_at(ds.os_handle, static_cast<std::uint32_t>(first), area.data(), static_cast<std::uint32_t>(area.size()));
  if (st < 0 || last_read_length() != area.size()) return RL_FAIL(code::kRead);
  // Descriptors run up to the terminator 0x0D, which must lie inside the header (what follows
  // it, the Visual FoxPro back-link or dBASE 7 field properties, is not needed to read records).
  std::size_t count = 0;
  while (true) {
    const std::size_t at = count * size;
    if (at >= area.size()) return RL_FAIL(code::kHeaderLength);
    if (area[at] == 0x0D) break;
    if (at + size > area.size() || ++count > kMaxFields) return RL_FAIL(code::kHeaderLength);
  }
  ds.fields.clear();
  ds.fields.reserve(count);
  std::uint32_t offset = 1;
  ds.widest = 0;
  bool memo = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* d = &area[i * size];
    FieldInfo f;
    // dBASE 7 descriptors become the 32-byte form: name (cut to 10 characters), type, width,
    // decimals; the others keep their own bytes (Visual FoxPro's flags at 18 among them).
    std::size_t name_room = id == dialect::kDBase7 ? 32 : 11;
    std::size_t len = strnlen(reinterpret_cast<const char*>(d), name_room);
    if (len == 0 || len >= name_room) return RL_FAIL(code::kFieldName);
    if (id == dialect::kDBase7) {
      std::memcpy(f.raw.data(), d, std::min<std::size_t>(len, 10));
      f.raw[11] = d[32];
      f.raw[16] = d[33];
      f.raw[17] = d[34];
      f.raw[31] = d[37];
    } else {
      std::memcpy(f.raw.data(), d, kDescriptorSize);
    }
    len = std::min<std::size_t>(len, 10);
    for (std::size_t k = 0; k < len; ++k) {
      f.raw[k] = static_cast<std::uint8_t>(std::toupper(f.raw[k]));
      f.name[k] = static_cast<char>(f.raw[k]);
    }
    std::uint8_t t = f.raw[11];
    if (t >= 'a' && t <= 'z') t = static_cast<std::uint8_t>(std::toupper(t));
    if (!type_allowed(id, t)) return RL_FAIL(code::kFieldType);
    f.raw[11] = t;
    f.type = t;
    f.width = f.raw[16];
    f.decimals = f.raw[17];
    const std::uint16_t fixed = fixed_width(id, t);
    if (f.width == 0 || (fixed && f.width != fixed)) return RL_FAIL(code::kFieldLength);
    if (t == 'N' || t == 'F') {
      if (f.decimals >= f.width && f.decimals > 0) return RL_FAIL(code::kFieldLength);
      char text[256];
      std::memset(text, '9', f.width);
      text[f.width] = '\0';
      if (f.decimals > 0) text[f.width - 1 - f.decimals] = '.';
      f.max_magnitude = std::strtod(text, nullptr);
    } else if (t != 'Y' && t != 'B') {
      f.decimals = 0;
    }
    memo = memo || t == 'M' || t == 'G' || t == 'P' || t == 'W' || (t == 'B' && id == dialect::kDBase7);
    f.offset = static_cast<std::uint16_t>(std::min<std::uint32_t>(offset, 0xFFFF));
    offset += f.width;
    ds.widest = std::max(ds.widest, f.width);
    ds.fields.push_back(f);
  }
  if (offset != ds.record_length()) return RL_FAIL(code::kRecordLength);
  if (memo) ds.type |= 0x80;
  ds.mode |= mode::kReadOnly;  // read-only whatever the options: writing them is not supported
  return 0;
}

}  // namespace reclib
