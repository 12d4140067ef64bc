// DBCLDOUBLETOKEY and DBCLKEYTODOUBLE: numbers as key text.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ntx/ntx.hpp"
#include "reclib/ntx.h"
#include "tables/table.hpp"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "cknum";
}  // namespace

bool format_number(const NtxIndex& x, double value, char* out, std::size_t out_size) {
  const std::size_t width = x.key_length;
  char text[400];
  std::size_t n = 0;
  if (std::isfinite(value)) [[likely]] {
    // The exact decimal text, correctly rounded as printf's "%.<dec>f" gives it, without its
    // format parsing or locale; then the zeros of the "0" flag between sign and digits.
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, int{x.decimals});
    if (r.ec != std::errc()) return false;
    n = static_cast<std::size_t>(r.ptr - text);
    if (n < width && width < sizeof text) {
      const std::size_t sign = text[0] == '-' ? 1 : 0;
      std::memmove(text + sign + (width - n), text + sign, n - sign);
      std::memset(text + sign, '0', width - n);
      n = width;
    }
  } else {
    // Infinities and NaN: printf's own spelling, padded with blanks.
    char format[16];
    std::snprintf(format, sizeof format, "%%0%u.%ulf", unsigned{x.key_length}, unsigned{x.decimals});
    const int w = std::snprintf(text, sizeof text, format, value);
    if (w < 0) return false;
    n = static_cast<std::size_t>(w);
  }
  // A number wider than the key cannot be a key of this index: refused rather than cut.
  if (n > width || n >= out_size || n >= sizeof text) return false;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return true;
}

void negative_key_form(char* text) {
  if (text[0] != '-') return;
  std::size_t len = std::strlen(text);
  for (std::size_t i = 1; i < len; ++i) {
    char c = text[i];
    text[i - 1] = c == '.' ? c : static_cast<char>(92 - c);
  }
  text[len - 1] = '\0';
}

}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLDOUBLETOKEY(DBFileHandle handle, char* key, double value) {
  return guarded(kModule, [&]() -> Status {
    if (!key) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    char text[32];
    if (!format_number(*x, value, text, sizeof text)) return RL_FAIL(code::kBadKeyExpr);
    negative_key_form(text);
    std::memcpy(key, text, std::strlen(text) + 1);
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBCLKEYTODOUBLE(double* value, char* key) {
  return guarded(kModule, [&]() -> Status {
    if (!value || !key) return RL_FAIL(code::kNullPointer);
    DBLoadTask();
    if (key[0] != '\0' && static_cast<unsigned char>(key[0]) < '0') {
      // A negative key: every character mapped back, then the sign in front. The point maps to
      // itself both ways.
      for (char* c = key; *c; ++c)
        if (*c != '.') *c = static_cast<char>(92 - *c);
      key[0] = '-';
    }
    *value = text_to_double(reinterpret_cast<const std::uint8_t*>(key), std::strlen(key));
    return set_code(0);
  });
}
