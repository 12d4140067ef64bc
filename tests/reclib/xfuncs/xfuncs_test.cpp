// The xBase function set (reclib_ext_register_functions) through DBEVALUATESTR on the evaluator's
// test table: each function's value, type and length, nesting with the built-ins both ways, and
// the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reclib/expr/fixture.hpp"
#include "xfuncs/xfuncs.hpp"

using exprtest::evaluate;
using exprtest::Outcome;

namespace {

// Checks the added expression functions by evaluating strings against one test table and comparing
// status, type, text or number, and length. Registration comes after the base fixture's SetUp,
// because it needs the task that a thread without one is shown to lack. Tables of cases cover the
// successful results, and separate tests cover failures, repeated registration and removal. The
// number conversions are also called directly, without a table or a task.
class XFuncs : public exprtest::TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    ASSERT_EQ(reclib_ext_register_functions(), 0);
  }
};

// The length is checked apart from the text because later functions and concatenation build on it,
// so padding that is lost or added counts as a failure.
struct TextCase {
  const char* expression;
  const char* text;  // the value
  uint16_t length;   // the result's length
};

TEST_F(XFuncs, TextResultsKeepTheLengthsXBaseGivesThem) {
  // Concatenation adds the operands' lengths: NAME and CITY are 10 wide each and give 20, while
  // TRIM(NAME)+CITY gives 5 + 10 = 15.
  const TextCase cases[] = {
      {"UPPER(LOWER)", "SMITH   ", 8},                 // the argument's length, blanks kept
      {"LOWER(NAME)", "smith     ", 10},
      {"UPPER(NAME+CITY)", "SMITH     BONN      ", 20},  // a whole expression as the argument
      {"upper( name + city )", "SMITH     BONN      ", 20},
      {"TRIM(NAME)+CITY", "SMITHBONN      ", 15},
      {"RTRIM(NAME)", "SMITH", 5},
      {"LTRIM(NAME)", "SMITH     ", 10},
      {"ALLTRIM(CITY)", "BONN", 4},
      {"DTOS(BIRTH)", "19920301", 8},
      {"DTOS(NODATE)", "        ", 8},
      {"DTOS(BIRTH)+UPPER(NAME)", "19920301SMITH     ", 18},
      {"STR(AMOUNT,8,2)", "   12.50", 8},
      {"STR(COUNT)", "         7", 10},                // width 10, no decimals
      {"STR(AMOUNT,3)", " 13", 3},                    // 12.5 rounds half away from zero
      {"STR(PRICE,6,3)", " 3.142", 6},
      {"STR(AMOUNT,4,2)", "****", 4},                 // too wide: asterisks, the width kept
      {"STR(AMOUNT+COUNT,6,1)", "  19.5", 6},
      {"LEFT(UPPER(LOWER),3)", "SMI", 3},             // built-ins around the functions
      {"SUBSTR(UPPER(LOWER),2,3)", "MIT", 3},
      {"RIGHT(TRIM(NAME),2)", "TH", 2},
      {"UPPER(LEFT(LOWER,3))", "SMI", 3},             // and inside them
      {"UPPER(DTOC(BIRTH,1))+LOWER(SUBSTR(NAME,2,2))", "19920301mi", 10},
      {"IIF(ACTIVE,NAME,CITY)", "SMITH     ", 10},
      {"IIF(!ACTIVE,NAME,CITY)", "BONN      ", 10},
      {"IIF(EMPTY(NODATE),\"99999999\",DTOS(NODATE))", "99999999", 8},
      {"IIF(EMPTY(BIRTH),\"99999999\",DTOS(BIRTH))", "19920301", 8},
      {"IIF(LEFT(NAME,1)=\"S\",'A','B')", "A", 1},
      {"IIF(STR(COUNT,2)>=STR(AMOUNT,2),'A','B')", "B", 1},
      {"IIF(COUNT-7,'A','B')", "B", 1},               // a number: not 0 is true
      {"IIF(\"MIT\"$NAME,'A','B')", "A", 1},
      {"\"LONGER THAN TEN\"+NAME", "LONGERTHANTENSMITH     ", 23},  // blanks go before evaluation
  };
  // STR results compare as text, not as numbers: STR(COUNT,2) is " 7" and STR(AMOUNT,2) is "13",
  // and a blank sorts below '1', so >= is false and IIF picks 'B'. STR(AMOUNT,4,2) needs five
  // characters for 12.50, hence the asterisks.
  for (const auto& c : cases) {
    Outcome o = evaluate(handle_, c.expression);
    EXPECT_EQ(o.status, 0) << c.expression;
    EXPECT_EQ(o.type, 'C') << c.expression;
    EXPECT_EQ(o.text, c.text) << c.expression;
    EXPECT_EQ(o.length, c.length) << c.expression;
  }
}

TEST_F(XFuncs, DescendComplementsTextAndNegatesNumbers) {
  Outcome o = evaluate(handle_, "DESCEND(NICK)");
  ASSERT_EQ(o.status, 0);
  ASSERT_EQ(o.type, 'C');
  ASSERT_EQ(o.length, 5);
  // Each byte becomes 256 minus itself, so 'S' (83) turns into 173. The casts to unsigned char
  // matter because such values are negative where char is signed.
  const std::string want = "SMITH";
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(static_cast<unsigned char>(o.text[i]), 256 - static_cast<unsigned char>(want[i])) << i;
  // Keys made so sort in reverse: SMITH after SMITHS's complement, BONN after SMITH's.
  Outcome bonn = evaluate(handle_, "DESCEND(CITY)");
  Outcome smith = evaluate(handle_, "DESCEND(NAME)");
  // The first bytes decide: 'B' (66) becomes 190 and 'S' (83) becomes 173, so BONN now sorts after
  // SMITH. memcmp compares unsigned bytes, as this order requires.
  EXPECT_GT(std::memcmp(bonn.text.data(), smith.text.data(), 10), 0);

  struct NumberCase {
    const char* expression;
    double value;
  };
  const NumberCase numbers[] = {
      {"DESCEND(AMOUNT)", -12.5},
      {"VAL(STR(AMOUNT,8,2))", 12.5},
      {"VAL(LEFT(NAME,1))", 0},  // no number: 0
      {"VAL(STR(COUNT))+AMOUNT", 19.5},
  };
  for (const auto& c : numbers) {
    Outcome n = evaluate(handle_, c.expression);
    EXPECT_EQ(n.status, 0) << c.expression;
    EXPECT_EQ(n.type, 'N') << c.expression;
    EXPECT_DOUBLE_EQ(n.number, c.value) << c.expression;
  }
  int32_t day = 0;
  // The expected day number comes from the library's own date conversion, so the test does not fix
  // which day counts as zero.
  ASSERT_EQ(DBSTRDATETOLONG(&day, "19920301", 4), 0);
  Outcome d = evaluate(handle_, "DESCEND(BIRTH)");
  EXPECT_EQ(d.type, 'N');
  EXPECT_DOUBLE_EQ(d.number, -static_cast<double>(day));  // the negated day number
  Outcome l = evaluate(handle_, "DESCEND(ACTIVE)");
  EXPECT_EQ(l.type, 'L');
  // ACTIVE is true, so its descending form is false, a single zero byte. The count constructor is
  // needed because a literal "\0" would convert to an empty string.
  EXPECT_EQ(l.text, std::string(1, '\0'));
  Outcome e = evaluate(handle_, "EMPTY(NODATE)");
  EXPECT_EQ(e.type, 'L');
  EXPECT_EQ(e.text, std::string(1, '\1'));
}

TEST_F(XFuncs, WrongArgumentsFailAsBadExpressions) {
  // Covers wrong argument types, a missing argument, an unclosed parenthesis or quote and operands
  // of mixed type. All must give the same code and leave no value behind.
  for (const char* bad : {"UPPER(AMOUNT)", "DTOS(NAME)", "UPPER(NAME", "STR(NAME)", "VAL(AMOUNT)", "IIF(NAME,A,B)",
                          "IIF(ACTIVE,A)", "UPPER(NAME+AMOUNT)", "\"OPEN", "IIF(NAME=AMOUNT,A,B)", "!NAME"}) {
    Outcome o = evaluate(handle_, bad);
    EXPECT_EQ(o.status, -207) << bad;
    EXPECT_FALSE(o.has_value) << bad;
  }
}

TEST_F(XFuncs, RegisteringTwiceKeepsOneEntryEach) {
  uint16_t count = 0, longest = 0;
  ASSERT_EQ(DBGETTABLEINFO(&count, &longest), 0);
  const uint16_t first = count;
  // A lower bound, so entries beyond the 14 do not fail the test; the exact comparison is between
  // the counts before and after the second registration.
  EXPECT_GE(first, 14);
  EXPECT_EQ(reclib_ext_register_functions(), 0);
  ASSERT_EQ(DBGETTABLEINFO(&count, &longest), 0);
  EXPECT_EQ(count, first);
  // Deleted again, the functions are gone and the library is as it was.
  char name[32];
  // Goes from the last entry down so that a deletion cannot shift the entries still to be visited.
  // The index is signed because the loop ends by passing below 0.
  for (int16_t i = static_cast<int16_t>(count) - 1; i >= 0; --i) {
    ASSERT_EQ(DBGETENTRYSTR(name, i), 0);
    ASSERT_EQ(DBDELETEPARSEENTRY(name), 0);
  }
  EXPECT_EQ(evaluate(handle_, "UPPER(NAME)").status, -207);
}

// Uses TEST and not the fixture, so no task has been set up for the thread when registration is
// tried.
TEST(XFuncsUnregistered, AThreadWithoutATaskGetsTheLookupCode) { EXPECT_EQ(reclib_ext_register_functions(), -259); }

TEST(XFuncsText, StrRoundsTheDigitsTheNumberIsWrittenWith) {
  struct Case {
    double x;
    int width, decimals;
    const char* text;
  };
  // 2.675 is stored as a double slightly below that value, yet must round to 2.68, so rounding has
  // to follow the decimal digits. 99.995 becomes 100.00, six characters for a width of 5, hence
  // asterisks. A negative number that rounds to zero loses its sign, and width 0 gives empty text.
  const Case cases[] = {{2.675, 5, 2, " 2.68"}, {-2.5, 3, 0, " -3"}, {0.004, 5, 2, " 0.00"}, {-0.004, 5, 2, " 0.00"},
                        {99.995, 5, 2, "*****"}, {1e300, 4, 0, "****"},  {123, 0, 0, ""},       {7, 1, 0, "7"}};
  for (const auto& c : cases) EXPECT_EQ(reclib::xfuncs::str_text(c.x, c.width, c.decimals), c.text) << c.x;
  // Leading blanks are skipped and reading stops at the first character that cannot continue the
  // number, such as the second point in 1.2.3. Text with no leading number gives 0.
  EXPECT_EQ(reclib::xfuncs::val_number("  -12.50abc"), -12.5);
  EXPECT_EQ(reclib::xfuncs::val_number("1.2.3"), 1.2);
  EXPECT_EQ(reclib::xfuncs::val_number("x1"), 0);
}

}  // namespace
