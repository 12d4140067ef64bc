// The evaluator's text rules on their own: tokens, literals, numeric arguments, cuts, STR text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "expr/terms.hpp"

namespace t = reclib::terms;

// Checks the evaluator's text helpers directly, with no task, table or parse entry involved.
// Tables of cases cover splitting off a token, reading literals and 16-bit arguments, and working
// out which part of a text LEFT, RIGHT and SUBSTR keep. The STR cases go through a helper that
// joins the two formatting steps. A token ends at a separator outside brackets, so "UPPER(NAME)"
// is one token of 10 characters.
TEST(ExprTerms, TokenEndsAtSeparatorsOrEnd) {
  struct Case {
    const char* text;
    std::size_t length;
  } cases[] = {{"NAME+CITY", 4}, {"NAME", 4}, {"", 0}, {"+X", 0}, {"A,B", 1},
               {"AB)C", 2},      {"A-B", 1},  {"UPPER(NAME)", 10}, {"X(Y(Z", 5}};
  for (const auto& c : cases) EXPECT_EQ(t::token_length(c.text), c.length) << c.text;
}

// Only digits and points make a number: a sign or an exponent letter disqualifies the token. A
// second point passes is_number but ends the value, so "1.2.3" reads as 1.2.
TEST(ExprTerms, NumericLiterals) {
  struct Case {
    const char* token;
    bool number;
    double value;
  } cases[] = {{"10", true, 10},    {"12.5", true, 12.5}, {".5", true, 0.5}, {"5.", true, 5},
               {".", true, 0},      {"1.2.3", true, 1.2}, {"..", true, 0},   {"0010", true, 10},
               {"1E5", false, 0},   {"-1", false, 0},     {"A1", false, 0},  {"", false, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(t::is_number(c.token), c.number) << c.token;
    if (c.number) {
      EXPECT_DOUBLE_EQ(t::number_value(c.token), c.value) << c.token;
    }
  }
}

// Leading blanks and one sign are accepted, reading stops at the first other character, and text
// without digits gives 0.
TEST(ExprTerms, NumericArgumentsSaturateAt16Bits) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"3", 3},         {"  42", 42},         {"-7", -7},       {"+8", 8},
               {"12X", 12},      {"X", 0},             {"", 0},          {"32767", 32767},
               {"32768", 32767}, {"99999999999", 32767}, {"-32768", -32768}, {"-999999", -32768}};
  for (const auto& c : cases) EXPECT_EQ(t::read_int16(c.text), c.value) << c.text;
}

// A span is a zero-based start and a count, while SUBSTR's position counts from 1. Positions below
// 1 act as 1; one past the end gives start 5 and count 0 for a text of 5.
TEST(ExprTerms, CutsStayInsideTheText) {
  struct Case {
    const char* what;
    t::Span got;
    std::size_t start;
    std::size_t count;
  } cases[] = {
      {"LEFT 3 of 5", t::left(5, 3), 0, 3},
      {"LEFT 9 of 5", t::left(5, 9), 0, 5},
      {"LEFT 0", t::left(5, 0), 0, 0},
      {"LEFT -4", t::left(5, -4), 0, 0},
      {"RIGHT 2 of 5", t::right(5, 2), 3, 2},
      {"RIGHT 32767 of 5", t::right(5, 32767), 0, 5},
      {"RIGHT -1", t::right(5, -1), 5, 0},
      {"SUBSTR 2,3 of 5", t::substr(5, 2, true, 3), 1, 3},
      {"SUBSTR 2 of 5", t::substr(5, 2, false, 0), 1, 4},
      {"SUBSTR 5,9 of 5", t::substr(5, 5, true, 9), 4, 1},
      {"SUBSTR 6 of 5", t::substr(5, 6, false, 0), 5, 0},
      {"SUBSTR 32767 of 5", t::substr(5, 32767, true, 32767), 5, 0},
      {"SUBSTR 0 of 5", t::substr(5, 0, false, 0), 0, 5},
      {"SUBSTR -3,2 of 5", t::substr(5, -3, true, 2), 0, 2},
      {"SUBSTR 2,-1 of 5", t::substr(5, 2, true, -1), 1, 0},
      {"SUBSTR 1 of 0", t::substr(0, 1, false, 0), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.start, c.start) << c.what;
    EXPECT_EQ(c.got.count, c.count) << c.what;
  }
}

namespace {
// Formats in two steps: digits first, then alignment. The output holds the longer of digits and
// width plus a terminator, since a number wider than its field is not cut.
std::string str(double x, int w, int d) {
  std::vector<char> digits(t::str_bound(d));
  const std::size_t n = t::str_digits(x, d, digits.data(), digits.size());
  std::vector<char> out(std::max<std::size_t>(n, static_cast<std::size_t>(w)) + 1);
  const std::size_t len = t::str_align({digits.data(), n}, w, out.data());
  EXPECT_EQ(std::strlen(out.data()), len);
  return out.data();
}
}  // namespace

TEST(ExprTerms, StrFormatsFixedPointRightAligned) {
  EXPECT_EQ(str(3.14159, 8, 2), "    3.14");
  EXPECT_EQ(str(12.5, 10, 0), "        12");  // round half to even, as printf does
  EXPECT_EQ(str(13.5, 4, 0), "  14");
  EXPECT_EQ(str(-2.5, 6, 1), "  -2.5");
  EXPECT_EQ(str(123456.0, 3, 0), "123456");  // longer than the width
  EXPECT_EQ(str(0.0, 0, 0), "0");
  EXPECT_EQ(str(1e308, 2, 0).size(), 309u);
  // A sign, 309 digits, the point and 3 decimals make 314.
  EXPECT_EQ(str(-1e308, 2, 3).size(), 314u);
  EXPECT_EQ(str(1.0, 0, 32767).size(), 32769u);
}

TEST(ExprTerms, NormalizeDropsBlanksAndRaisesLetters) {
  char text[] = " left( name ,3)+ ci ty ";
  t::normalize(text);
  EXPECT_STREQ(text, "LEFT(NAME,3)+CITY");
  char empty[] = "   ";
  t::normalize(empty);
  EXPECT_STREQ(empty, "");
  char high[] = "\xe9t\xe9";  // bytes above 127 are left alone, whatever the locale
  t::normalize(high);
  EXPECT_STREQ(high, "\xe9T\xe9");
}
