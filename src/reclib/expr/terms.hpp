// The evaluator's text rules, free of any state: tokens, literals, numeric arguments, the cuts of
// LEFT/RIGHT/SUBSTR and the text of STR. Bounds are checked here once, so the evaluator never
// indexes outside a text or a block.
#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

namespace reclib::terms {

// The longest token (a field name or a literal).
constexpr std::size_t kMaxToken = 10;

constexpr bool ends_token(char c) { return c == ',' || c == ')' || c == '+' || c == '-'; }

// Length of the token at the start of `text`: up to the first of , ) + - or the end.
constexpr std::size_t token_length(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && !ends_token(text[n])) ++n;
  return n;
}

// A numeric literal: only digits and ".".
constexpr bool is_number(std::string_view token) {
  for (char ch : token)
    if (!(ch >= '0' && ch <= '9') && ch != '.') return false;
  return !token.empty();
}

// Value of a numeric literal: the longest leading decimal number; an empty integer or fraction
// part counts as 0 ("." is 0, "5." is 5, ".5" is 0.5, "1.2.3" is 1.2).
inline double number_value(std::string_view token) {
  double v = 0;
  const char* first = token.data();
  const char* last = token.data() + token.size();
  auto r = std::from_chars(first, last, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return 0;
  return v;
}

// A numeric argument: leading blanks, an optional sign, digits up to the first other character.
// Values beyond 16 bits are held at the nearest 16-bit value.
constexpr std::int16_t read_int16(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int32_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > 32768) v = 32768;
  }
  if (negative) v = -v;
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, -32768, 32767));
}

// The part of a text that a cut keeps.
struct Span {
  std::size_t start = 0;
  std::size_t count = 0;
};

// LEFT(s,n): the first n characters (all when n exceeds the length, none when n < 1).
constexpr Span left(std::size_t length, std::int16_t n) {
  const std::size_t k = n < 1 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), length);
  return {0, k};
}

// RIGHT(s,n): the last n characters.
constexpr Span right(std::size_t length, std::int16_t n) {
  const std::size_t k = n < 1 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), length);
  return {length - k, k};
}

// SUBSTR(s,p[,n]): from position p (from 1; below 1 counts as 1) to the end, or at most n.
constexpr Span substr(std::size_t length, std::int16_t p, bool has_count, std::int16_t n) {
  const std::size_t start = p < 1 ? 0 : static_cast<std::size_t>(p) - 1;
  if (start >= length) return {length, 0};
  std::size_t k = length - start;
  if (has_count) k = n < 1 ? 0 : std::min<std::size_t>(k, static_cast<std::size_t>(n));
  return {start, k};
}

// STR(x,w,d): x in fixed-point notation with d decimals (d >= 0), right-aligned in w characters
// (w >= 0; longer when the number needs more). Independent of the locale.
// Upper bound of the text of any double with d decimals: sign, 309 integer digits, point.
constexpr std::size_t str_bound(int d) { return 1 + 309 + 1 + static_cast<std::size_t>(d); }

// Writes the digits into `buf` (at least str_bound(d) bytes); returns their count.
inline std::size_t str_digits(double x, int d, char* buf, std::size_t size) {
  auto r = std::to_chars(buf, buf + size, x, std::chars_format::fixed, d);
  if (r.ec != std::errc()) return 0;
  return static_cast<std::size_t>(r.ptr - buf);
}

// Right-aligns `digits` in w characters into `out` (max(w, digits) + 1 bytes) with a NUL.
inline std::size_t str_align(std::string_view digits, int w, char* out) {
  const std::size_t width = static_cast<std::size_t>(std::max(w, 0));
  const std::size_t pad = digits.size() < width ? width - digits.size() : 0;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, digits.data(), digits.size());
  out[pad + digits.size()] = '\0';
  return pad + digits.size();
}

// ASCII upper case, the same whatever locale the host set.
constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// DBEVALUATESTR's preparation of the host's text: blanks removed, letters upper case.
inline void normalize(char* text) {
  char* out = text;
  for (char* in = text; *in; ++in) {
    if (*in == ' ') continue;
    *out++ = upper(*in);
  }
  *out = '\0';
}

}  // namespace reclib::terms
