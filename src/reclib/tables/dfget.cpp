// Reading field values out of the record buffer (DBGetFieldData) and the get exports.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dates/calendar.hpp"
#include "tables/table.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "dfget";

bool digit(char c) { return c >= '0' && c <= '9'; }

// Powers of ten that a double holds exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The usual field text ("digits[.digits]", no exponent, at most 15 significant... digits in all)
// without the general conversion: the digits as an integer below 2^53 and a power of ten are
// both exact, so one division rounds correctly, as from_chars does. False for anything else.
bool short_decimal(const char* first, const char* last, double& v) {
  std::uint64_t n = 0;  // wraps only past 19 digits, which are refused below
  const char* p = first;
  for (; p < last && digit(*p); ++p) n = n * 10 + static_cast<unsigned>(*p - '0');
  std::ptrdiff_t digits = p - first;
  std::ptrdiff_t decimals = 0;
  if (p < last && *p == '.') {
    const char* fraction = ++p;
    for (; p < last && digit(*p); ++p) n = n * 10 + static_cast<unsigned>(*p - '0');
    decimals = p - fraction;
    digits += decimals;
  }
  // Too many digits for an exact integer, or an exponent: the general path reads it.
  if (digits > 15 || (p < last && (*p == 'e' || *p == 'E'))) return false;
  v = static_cast<double>(n) / kPow10[decimals];
  return true;
}

// The 32-bit integer at the start of a field's text, as a C library reads one.
std::int32_t text_to_long(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  std::int64_t v = 0;
  for (; i < n && digit(static_cast<char>(p[i])); ++i) {
    v = v * 10 + (p[i] - '0');
    if (v > 0x80000000LL) v = 0x80000000LL;
  }
  if (negative) v = -v;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}
// text_to_double's body, kept in this file so that the field reads below compile it inline.
[[gnu::always_inline]] inline double number_text(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  const char* first = reinterpret_cast<const char*>(p) + i;
  const char* last = reinterpret_cast<const char*>(p) + n;
  bool negative = false;
  if (first < last && (*first == '+' || *first == '-')) {
    negative = *first == '-';
    ++first;
  }
  // Only decimal digits, a point and an exponent belong to the number (no "inf", "nan" or hex).
  if (first == last || !(digit(*first) || (*first == '.' && first + 1 < last && digit(first[1])))) return 0.0;
  double v = 0;
  if (short_decimal(first, last, v)) return negative ? -v : v;
  auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: let strtod saturate, on a bounded copy.
    std::string s(first, static_cast<std::size_t>(end - first));
    v = std::strtod(s.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return 0.0;
  }
  return negative ? -v : v;
}
}  // namespace

double text_to_double(const std::uint8_t* p, std::size_t n) { return number_text(p, n); }

double field_number(const std::uint8_t* p, std::size_t width, unsigned decimals) {
  // The layout the library writes: blanks, an optional minus, the integer digits up to the
  // point's fixed place, the point and exactly `decimals` digits, 15 digits in all at most.
  // Read in one pass, it gives the value number_text gives (the same digits over the same
  // power of ten); any other text goes the general way.
  const std::size_t int_end = decimals == 0 ? width : width - decimals - 1;
  if (decimals != 0 && decimals + 1 >= width) return number_text(p, width);
  std::size_t i = 0;
  while (i < int_end && p[i] == ' ') ++i;
  const bool negative = i < int_end && p[i] == '-';
  i += negative;
  if (i == int_end || int_end - i + decimals > 15) return number_text(p, width);
  std::uint64_t n = 0;
  bool bad = false;  // any byte out of place, checked once at the end
  for (; i < int_end; ++i) {
    const unsigned d = static_cast<unsigned>(p[i]) - '0';
    bad |= d > 9;
    n = n * 10 + d;
  }
  if (decimals != 0) {
    bad |= p[i] != '.';
    for (++i; i < width; ++i) {
      const unsigned d = static_cast<unsigned>(p[i]) - '0';
      bad |= d > 9;
      n = n * 10 + d;
    }
  }
  if (bad) return number_text(p, width);
  const double v = static_cast<double>(n) / kPow10[decimals];
  return negative ? -v : v;
}

Status DBGetFieldData(DataStruc& ds, void* value, std::uint16_t field, std::uint8_t type) {
  if (!value) return RL_FAIL(code::kNullPointer);
  const FieldInfo& f = ds.fields[field];
  const std::uint8_t* src = ds.record + f.offset;
  auto* out = static_cast<std::uint8_t*>(value);
  const bool blank = field_blank(ds, field);
  switch (type) {
    case 1: case 2: case 3: case 4: case 11: case 13: {
      const std::size_t n = binary_value_size(type);
      std::memset(out, 0, n);
      if (!blank) std::memcpy(out, src, std::min<std::size_t>(n, f.width));
      return set_code(0);
    }
    case ftype::kChar:
      std::memcpy(out, src, f.width);
      out[f.width] = '\0';
      return set_code(0);
    case ftype::kDate: {
      Task* t = current_task();
      const int style = t ? t->date_style : 1;
      if (blank) {
        const std::size_t n = cal::date_text_length(style);
        std::memset(out, ' ', n);
        out[n] = '\0';
        return set_code(0);
      }
      cal::Date d;
      auto o = cal::parse_date(std::string_view(reinterpret_cast<const char*>(src), std::min<std::size_t>(f.width, 8)), 4, d);
      if (o != cal::Outcome::kOk) return RL_FAIL(code::kInvalidDate);
      cal::DateText text;
      o = cal::format_date(style, d, text);
      if (o != cal::Outcome::kOk) return RL_FAIL(cal::to_code(o));
      std::memcpy(out, text.c_str(), text.size + 1);
      return set_code(0);
    }
    case ftype::kNumeric:
    case ftype::kFloat: {
      const double v = blank ? 0.0 : number_text(src, f.width);
      std::memcpy(out, &v, sizeof v);
      return set_code(0);
    }
    case ftype::kLogical: {
      if (blank) {
        out[0] = '?';
        return set_code(0);
      }
      // A foreign descriptor may give the field no bytes at all: there is no value to read.
      if (f.width == 0) return set_code(0);
      switch (src[0]) {
        case '0': case 'F': case 'N': case 'f': case 'n': out[0] = 0; break;
        case '1': case 'T': case 'Y': case 't': case 'y': out[0] = 1; break;
        case '?': out[0] = '?'; break;  // "not initialised", as other xBase programs store it
        default: break;
      }
      return set_code(0);
    }
    case ftype::kMemo: {
      if (ds.dialect && f.width == 4) {  // Visual FoxPro: the block number in binary
        const std::uint32_t v = get_le32(src);
        std::memcpy(out, &v, sizeof v);
        return set_code(0);
      }
      const std::uint32_t v = blank ? 0 : static_cast<std::uint32_t>(text_to_long(src, f.width));
      std::memcpy(out, &v, sizeof v);
      return set_code(0);
    }
    default:
      // The dialects' own types: the stored bytes.
      if (ds.dialect) std::memcpy(out, src, f.width);
      return set_code(0);
  }
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBGETFIELDDATA(DBFileHandle handle, uint16_t field, void* value) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    Status st = DBVerifyField(handle, field, ds);
    if (st < 0) return st;
    return DBGetFieldData(*ds, value, field, ds->fields[field].type);
  });
}

RECLIB_EXPORT int16_t DBGETSTRFIELD(DBFileHandle handle, uint16_t field, char* text) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    Status st = DBVerifyField(handle, field, ds);
    if (st < 0) return st;
    return DBGetFieldData(*ds, text, field, ftype::kChar);
  });
}

RECLIB_EXPORT int16_t DBGETNAMEDDATA(DBFileHandle handle, const char* name, void* value) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    std::uint16_t field = 0;
    Status st = named_field(handle, name, ds, field);
    if (st < 0) return st;
    return DBGetFieldData(*ds, value, field, ds->fields[field].type);
  });
}

RECLIB_EXPORT int16_t DBGETNAMEDSTR(DBFileHandle handle, const char* name, char* text) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    std::uint16_t field = 0;
    Status st = named_field(handle, name, ds, field);
    if (st < 0) return st;
    return DBGetFieldData(*ds, text, field, ftype::kChar);
  });
}
