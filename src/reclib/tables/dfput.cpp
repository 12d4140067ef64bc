// Storing values into the record buffer (DBPutFieldData) and the put exports.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <cstring>

#include "dates/calendar.hpp"
#include "tables/table.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "dfput";

// Powers of ten that a double holds exactly.
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The usual case without the general conversion: when v * 10^decimals, taken exactly (the
// product plus its rounding error from fma), is not a tie, its nearest integer n is what "%.*f"
// prints, and n / 10^decimals (both exact doubles, one correctly rounded division) is what
// reading the text back gives. False when the case needs the general path.
bool fixed_digits(double v, unsigned decimals, char* digits, std::size_t& len, double& back) {
  if (decimals >= std::size(kPow10)) return false;
  const double p = kPow10[decimals];
  const double m = v * p;
  if (!(std::fabs(m) < 0x1p52)) return false;
  const double r = std::nearbyint(m);
  const double below = m - r;  // exact: |m| < 2^52
  if (std::fabs(below) == 0.5) return false;  // a possible tie: let the exact path decide
  // |below| < 0.5 leaves room for the product's error (at most half an ulp of m): r is nearest.
  auto n = static_cast<std::int64_t>(r);
  if (n == 0 && std::signbit(v)) return false;  // "-0.00"
  const bool negative = n < 0;
  const std::uint64_t a = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  char raw[24];
  const std::size_t nd = static_cast<std::size_t>(std::to_chars(raw, raw + sizeof raw, a).ptr - raw);
  // At least one digit before the point.
  const std::size_t whole = nd > decimals ? nd - decimals : 1;
  char* o = digits;
  if (negative) *o++ = '-';
  if (nd > decimals) {
    std::memcpy(o, raw, whole);
    o += whole;
  } else {
    *o++ = '0';
  }
  if (decimals > 0) {
    *o++ = '.';
    const std::size_t zeros = nd > decimals ? 0 : decimals - nd;
    std::memset(o, '0', zeros);
    o += zeros;
    const std::size_t frac = decimals - zeros;
    std::memcpy(o, raw + (nd - frac), frac);
    o += frac;
  }
  len = static_cast<std::size_t>(o - digits);
  back = static_cast<double>(n) / p;
  return true;
}

Status put_number(std::uint8_t* dst, const FieldInfo& f, double v) {
  if (!std::isfinite(v)) return RL_FAIL(code::kBadData);
  // Wide enough for any double in fixed notation (about 310 digits) and 255 decimals. to_chars
  // rounds exactly as printf's "%.*f" does.
  char digits[640];
  std::size_t len = 0;
  double back = 0;
  if (!fixed_digits(v, f.decimals, digits, len, back)) {
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, f.decimals);
    if (ec != std::errc()) return RL_FAIL(code::kBadData);
    len = static_cast<std::size_t>(end - digits);
    std::from_chars(digits, end, back);
  }
  if (back > f.max_magnitude || (back < 0 && len > f.width)) return RL_FAIL(code::kBadData);
  // Never store more than the field holds (a foreign field whose decimals leave no room).
  if (len > f.width) return RL_FAIL(code::kBadData);
  std::memset(dst, ' ', f.width - len);
  std::memcpy(dst + (f.width - len), digits, len);
  return set_code(back != v ? code::kWarnRounded : 0);
}
}  // namespace

Status DBPutFieldData(DataStruc& ds, const void* value, std::uint16_t field, std::uint8_t type) {
  if (!value) return RL_FAIL(code::kNullPointer);
  const FieldInfo& f = ds.fields[field];
  std::uint8_t* dst = ds.record + f.offset;
  const auto* in = static_cast<const std::uint8_t*>(value);
  switch (type) {
    case 1: case 2: case 3: case 4: case 11: case 13:
      std::memcpy(dst, in, std::min<std::size_t>(binary_value_size(type), f.width));
      return set_code(0);
    case ftype::kChar: {
      const char* text = static_cast<const char*>(value);
      const std::size_t len = strnlen(text, std::size_t{f.width} + 1);
      std::memset(dst, ' ', f.width);
      std::memcpy(dst, text, std::min<std::size_t>(len, f.width));
      return set_code(len > f.width ? code::kWarnTruncated : 0);
    }
    case ftype::kDate: {
      const char* text = static_cast<const char*>(value);
      // Longer texts are never valid dates; 11 characters are enough to tell.
      const std::string_view sv(text, strnlen(text, cal::kMaxDateText + 1));
      Task* t = current_task();
      const int style = t ? t->date_style : 1;
      cal::Date d;
      const bool spaces = !sv.empty() && sv.find_first_not_of(' ') == std::string_view::npos &&
                          sv.size() <= cal::kMaxDateText;
      auto o = spaces ? cal::Outcome::kEmpty : cal::parse_date(sv, style, d);
      if (o == cal::Outcome::kEmpty) {
        std::memset(dst, ' ', f.width);
        return set_code(0);
      }
      if (o != cal::Outcome::kOk) return RL_FAIL(cal::to_code(o));
      cal::DateText out;
      o = cal::format_date(4, d, out);
      if (o != cal::Outcome::kOk) return RL_FAIL(cal::to_code(o));
      std::memset(dst, ' ', f.width);
      std::memcpy(dst, out.c_str(), std::min<std::size_t>(8, f.width));
      return set_code(0);
    }
    case ftype::kNumeric:
    case ftype::kFloat: {
      double v;
      std::memcpy(&v, in, sizeof v);
      return put_number(dst, f, v);
    }
    case ftype::kLogical: {
      std::uint8_t stored = ' ';
      switch (in[0]) {
        case 0: case 'F': case 'N': case 'f': case 'n': stored = 'F'; break;
        case 1: case 'T': case 'Y': case 't': case 'y': stored = 'T'; break;
        case ' ': case '?': break;
        default: return RL_FAIL(code::kBadData);
      }
      // A foreign descriptor may give the field no bytes at all: nothing to store into.
      if (f.width > 0) dst[0] = stored;
      return set_code(0);
    }
    case ftype::kMemo: {
      std::uint32_t v;
      std::memcpy(&v, in, sizeof v);
      if (v > 0x7FFFFFFFu) return RL_FAIL(code::kBadData);
      // "%10u": right-aligned in ten characters (a 31-bit number never needs more).
      constexpr std::size_t n = 10;
      if (n > f.width) return RL_FAIL(code::kBadData);
      char text[n];
      std::memset(text, ' ', n);
      char digits[n];
      const auto len = static_cast<std::size_t>(std::to_chars(digits, digits + n, v).ptr - digits);
      std::memcpy(text + (n - len), digits, len);
      std::memset(dst, ' ', f.width);
      std::memcpy(dst + (f.width - n), text, n);
      return set_code(0);
    }
    default: return set_code(0);
  }
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBPUTFIELDDATA(DBFileHandle handle, uint16_t field, const void* value) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    Status st = DBVerifyField(handle, field, ds);
    if (st < 0) return st;
    return DBPutFieldData(*ds, value, field, ds->fields[field].type);
  });
}

RECLIB_EXPORT int16_t DBPUTSTRFIELD(DBFileHandle handle, uint16_t field, const char* text) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    Status st = DBVerifyField(handle, field, ds);
    if (st < 0) return st;
    return DBPutFieldData(*ds, text, field, ftype::kChar);
  });
}

RECLIB_EXPORT int16_t DBPUTNAMEDDATA(DBFileHandle handle, const char* name, const void* value) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    std::uint16_t field = 0;
    Status st = named_field(handle, name, ds, field);
    if (st < 0) return st;
    return DBPutFieldData(*ds, value, field, ds->fields[field].type);
  });
}

RECLIB_EXPORT int16_t DBPUTNAMEDSTR(DBFileHandle handle, const char* name, const char* text) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    std::uint16_t field = 0;
    Status st = named_field(handle, name, ds, field);
    if (st < 0) return st;
    return DBPutFieldData(*ds, text, field, ftype::kChar);
  });
}
