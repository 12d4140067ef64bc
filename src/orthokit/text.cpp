/*
 * Maps Windows-1252 bytes between upper and lower case and compares strings. Lowering reads
 * kLower, a table built at compile time from LowerOf, and CompareNoCase folds both sides through
 * the same table. A change to LowerOf therefore also changes the order in which words sort.
 */
#include "text.hpp"

#include <algorithm>

namespace orthokit {

unsigned char AnsiUpper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  // E9 becomes C9. F7 is the division sign, not a letter, and FF lies outside the range because
  // its capital is 9F, not DF.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  switch (c) {
    case 0x9A: return 0x8A;  // s caron
    case 0x9C: return 0x8C;  // oe
    case 0x9E: return 0x8E;  // z caron
    case 0xFF: return 0x9F;  // y diaeresis
    default: return c;
  }
}

namespace {

constexpr unsigned char LowerOf(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  // D7 is the multiplication sign; DF, the sharp s, is left out because it has no capital in this
  // character set.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

// Every comparison of a lookup folds each character: one table read instead of the rules.
struct LowerTable {
  unsigned char to[256];
  constexpr LowerTable() : to() {
    // The counter is wider than a byte, since an unsigned char could never reach 256 and end the
    // loop.
    for (unsigned c = 0; c < 256; ++c) to[c] = LowerOf(static_cast<unsigned char>(c));
  }
};
constexpr LowerTable kLower;

}  // namespace

unsigned char AnsiLower(unsigned char c) { return kLower.to[c]; }

std::string ToAnsiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(AnsiUpper(static_cast<unsigned char>(c)));
  return out;
}

std::string ToAnsiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(AnsiLower(static_cast<unsigned char>(c)));
  return out;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char ca = kLower.to[static_cast<unsigned char>(a[i])];
    const unsigned char cb = kLower.to[static_cast<unsigned char>(b[i])];
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // When one string begins the other, the shorter sorts first: "can" comes before "Cane".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int CompareCase(std::string_view a, std::string_view b) {
  const int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool EqualNoCase(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }

// Bytes from 0x80 up must match exactly, so E9 and C9 differ here although EqualNoCase treats them
// as equal.
bool EqualAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
    if (ca != cb) return false;
  }
  return true;
}

}  // namespace orthokit
