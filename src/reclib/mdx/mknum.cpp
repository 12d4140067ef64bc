// The decimal numeric key of MDX tags: DBD4DOUBLETOKEY, DBD4KEYTODOUBLE and their comparison.
// A value is +-0.d1d2...d20 x 10^e: byte 0 is 52 + e, byte 1 is 0x01 (0x81 when negative) and
// bytes 2 to 11 hold the twenty digits, two per byte, the first in the high half. Reading a key
// back uses every stored digit: the text "%lf" made may lie just below the value (81975200914.9
// prints as 81975200914.899994), and cutting it at twelve digits would not give the value back.
// Zero is the key whose digits are all zero, whatever its byte 0 and sign: the library writes
// 2E 01 (the exponent of "%lf"'s "0.000000"), another writer may keep the exponent of its text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mdx/mdx.hpp"

namespace reclib::mdx {
namespace {
constexpr const char kModule[] = "mknum";
constexpr int kExponentBias = 52;
constexpr int kDigits = 20;
constexpr std::uint8_t kNegative = 0x80;
constexpr std::uint8_t kZeroExponent = kExponentBias - 6;  // "%lf" of zero: six zero decimals

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr int kMaxBiased = 255;  // byte 0 is one byte: e from -52 to 203

int digit(const std::uint8_t* key, int i) {
  if (i >= kDigits) return 0;
  std::uint8_t b = key[2 + i / 2];
  return i % 2 ? (b & 0x0F) : (b >> 4);
}
}  // namespace

void text_to_key(std::uint8_t* key, const char* text) {
  std::memset(key, 0, kNumericKey);
  key[0] = kExponentBias;
  key[1] = 0x01;
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p == '-') {
    key[1] |= kNegative;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  while (*p == '0') ++p;
  int exponent = 0;
  int room = kDigits;
  if (*p == '.') {
    ++p;
    while (*p == '0') {
      ++p;
      --exponent;
    }
  } else {
    int n = 0;
    while (is_digit(p[n])) ++n;
    exponent = n;
  }
  int stored = 0;
  bool nonzero = false;
  for (; *p && stored < room; ++p) {
    if (*p == '.') continue;
    if (!is_digit(*p)) break;
    int d = *p & 0x0F;
    nonzero = nonzero || d != 0;
    key[2 + stored / 2] |= static_cast<std::uint8_t>(stored % 2 ? d : d << 4);
    ++stored;
  }
  // Zero has one key whatever its text ("0", "0.00", "-0.000000" of a tiny negative value): the
  // key of DBD4DOUBLETOKEY(0).
  if (!nonzero) return zero_key(key);
  // An exponent beyond byte 0 (a value from 1e203 up, more than 52 zeros after the point) takes
  // the greatest or the least magnitude the key holds, so that keys keep the order of values.
  const int biased = kExponentBias + exponent;
  if (biased > kMaxBiased) {
    key[0] = kMaxBiased;
    std::memset(key + 2, 0x99, kNumericKey - 2);
  } else if (biased < 0) {
    key[0] = 0;
    std::memset(key + 2, 0, kNumericKey - 2);
    key[kNumericKey - 1] = 0x01;
  } else {
    key[0] = static_cast<std::uint8_t>(biased);
  }
}

void zero_key(std::uint8_t* key) {
  std::memset(key, 0, kNumericKey);
  key[0] = kZeroExponent;
  key[1] = 0x01;
}

bool is_zero_key(const std::uint8_t* key) {
  for (std::size_t i = 2; i < kNumericKey; ++i)
    if (key[i] != 0) return false;
  return true;
}

void double_to_key(std::uint8_t* key, double value) {
  char text[400];  // the longest "%lf" of a double has 316 characters
  std::snprintf(text, sizeof text, "%lf", value);
  text_to_key(key, text);
}

double key_to_double(const std::uint8_t* key) {
  if (is_zero_key(key)) return 0.0;
  std::string text(1, (key[1] & kNegative) ? '-' : '+');
  int e = key[0] - kExponentBias;
  if (e >= 0) {
    for (int i = 0; i < e; ++i) text.push_back(static_cast<char>('0' + digit(key, i)));
    text.push_back('.');
    for (int i = e; i < kDigits; ++i) text.push_back(static_cast<char>('0' + digit(key, i)));
  } else {
    text += "0.";
    text.append(static_cast<std::size_t>(-e), '0');
    for (int i = 0; i < kDigits; ++i) text.push_back(static_cast<char>('0' + digit(key, i)));
  }
  return std::strtod(text.c_str(), nullptr);
}

int compare_numeric(const std::uint8_t* a, const std::uint8_t* b) {
  // Negative keys, then zero in any of its forms, then positive keys.
  auto side = [](const std::uint8_t* k) { return is_zero_key(k) ? 0 : (k[1] & kNegative) ? -1 : 1; };
  const int sa = side(a), sb = side(b);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  const bool na = sa < 0;
  int c = 0;
  if (a[0] != b[0]) c = a[0] < b[0] ? -1 : 1;
  else c = std::memcmp(a + 2, b + 2, kNumericKey - 2);
  if (c != 0) c = c < 0 ? -1 : 1;
  return na ? -c : c;
}

}  // namespace reclib::mdx

using namespace reclib;
using namespace reclib::mdx;

RECLIB_EXPORT int16_t DBD4DOUBLETOKEY(void* key, double value) {
  return guarded(kModule, [&]() -> Status {
    if (!key) return RL_FAIL(code::kNullPointer);
    double_to_key(static_cast<std::uint8_t*>(key), value);
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBD4KEYTODOUBLE(double* value, const void* key) {
  return guarded(kModule, [&]() -> Status {
    if (!value || !key) return RL_FAIL(code::kNullPointer);
    *value = key_to_double(static_cast<const std::uint8_t*>(key));
    return set_code(0);
  });
}
