// The decimal numeric key of MDX tags: DBD4DOUBLETOKEY, DBD4KEYTODOUBLE and their comparison.
// A value is +-0.d1d2...d20 x 10^e: byte 0 is 52 + e, byte 1 is 0x01 (0x81 when negative) and
// bytes 2 to 11 hold the twenty digits, two per byte, the first in the high half. Reading a key
// back uses every stored digit: the text "%lf" made may lie just below the value (81975200914.9
// prints as 81975200914.899994), and cutting it at twelve digits would not give the value back.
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
  key[0] = static_cast<std::uint8_t>(kExponentBias + exponent);
  // Zero has one key whatever its text ("0", "0.00", "-0.000000" of a tiny negative value): the
  // key of DBD4DOUBLETOKEY(0). An exponent taken from the text's decimals would order "0" above
  // 0.05 and "0.00" below 0.001.
  if (!nonzero) {
    key[0] = kZeroExponent;
    key[1] = 0x01;
  }
}

void double_to_key(std::uint8_t* key, double value) {
  char text[400];  // the longest "%lf" of a double has 316 characters
  std::snprintf(text, sizeof text, "%lf", value);
  text_to_key(key, text);
}

double key_to_double(const std::uint8_t* key) {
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
  bool na = a[1] & kNegative, nb = b[1] & kNegative;
  if (na != nb) return na ? -1 : 1;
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
