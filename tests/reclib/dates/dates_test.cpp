// The date exports: formatting and parsing across all styles, day numbers, names, the default
// style, and the rules for tasks that are not registered.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <tuple>

#include "reclib.h"
#include "reclib/common/testutil.hpp"

namespace {

// Registers the thread for each test and ends the registration afterwards. GoogleTest builds a new
// fixture object per test, so each test starts with a fresh registration and, with options 0,
// default style 1.
class Dates : public ::testing::Test {
 protected:
  testutil::Task task{20};
};

// Uses the 16-bit type of the exports' parameters, so the fields compare directly with what the
// calls return.
struct Ymd {
  int16_t y, m, d;
};

// 1 March 1992, 31 December 2000 (day 366 of a leap year) and 5 July 7 (small numbers get their
// leading zeros) in every style.
struct FormatCase {
  int16_t style;
  const char* march_1992;
  const char* dec_2000;
  const char* jul_0007;
};
// Style 3 counts days of the year: 1 March 1992 is 31 + 29 + 1 = 61, and 5 July of year 7 is 181 +
// 5 = 186. Styles 8 and 10 write the same text, as do 9 and 11; they differ in name only.
const FormatCase kFormats[] = {
    {1, "03/01/92", "12/31/00", "07/05/07"},
    {2, "03/01/1992", "12/31/2000", "07/05/0007"},
    {3, "1992/061", "2000/366", "0007/186"},
    {4, "19920301", "20001231", "00070705"},
    {5, "010392", "311200", "050707"},
    {6, "01.03.92", "31.12.00", "05.07.07"},
    {7, "01.03.1992", "31.12.2000", "05.07.0007"},
    {8, "01/03/92", "31/12/00", "05/07/07"},
    {9, "01/03/1992", "31/12/2000", "05/07/0007"},
    {10, "01/03/92", "31/12/00", "05/07/07"},
    {11, "01/03/1992", "31/12/2000", "05/07/0007"},
    {12, "01-03-92", "31-12-00", "05-07-07"},
    {13, "01-03-1992", "31-12-2000", "05-07-0007"},
    {14, "92.03.01", "00.12.31", "07.07.05"},
    {15, "1992.03.01", "2000.12.31", "0007.07.05"},
};

TEST_F(Dates, FormatsEveryStyle) {
  for (const FormatCase& c : kFormats) {
    // Four bytes more than the documented text size, so that a write past the end lands in the
    // buffer and can be seen.
    char buf[DB_DATE_TEXT_SIZE + 4];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(DBDATE3TOSTR(buf, c.style, 1992, 3, 1), 0);
    EXPECT_STREQ(buf, c.march_1992) << "style " << c.style;
    EXPECT_EQ(DBDATE3TOSTR(buf, c.style, 2000, 12, 31), 0);
    EXPECT_STREQ(buf, c.dec_2000) << "style " << c.style;
    EXPECT_EQ(DBDATE3TOSTR(buf, c.style, 7, 7, 5), 0);
    EXPECT_STREQ(buf, c.jul_0007) << "style " << c.style;
    // The filler right after the text size must survive all three calls.
    EXPECT_EQ(buf[DB_DATE_TEXT_SIZE], 'x') << "nothing written past the text";
    // The same texts from day numbers.
    int32_t n = 0;
    // Goes through the day number to the same text, so both formatting exports must agree in each
    // style.
    ASSERT_EQ(DBDATE3TOLONG(&n, 2000, 12, 31), 0);
    EXPECT_EQ(DBLONGDATETOSTR(buf, c.style, n), 0);
    EXPECT_STREQ(buf, c.dec_2000);
    // And the long-year texts read back as the date; short years read as 1900-1999.
    int16_t y = 0, m = 0, d = 0;
    // 1992 reads back exactly in short styles too, because two-digit years belong to the 1900s.
    EXPECT_EQ(DBSTRDATETO3(&y, &m, &d, c.march_1992, c.style), 0);
    EXPECT_EQ((std::tuple{y, m, d}), (std::tuple<int16_t, int16_t, int16_t>{1992, 3, 1}));
    // "00" becomes 1900 in a short style and 2000 stays 2000 in a long one. 31 December exists in
    // both years, so the call succeeds and only the year varies.
    EXPECT_EQ(DBSTRDATETO3(&y, &m, &d, c.dec_2000, c.style), 0) << c.dec_2000;
    EXPECT_EQ(m, 12);
    EXPECT_EQ(d, 31);
    EXPECT_TRUE(y == 2000 || y == 1900) << y;
  }
}

// One text with the style it is read in and the code expected: 0 for a date, 202 for an empty
// date, -215 for a text that is no date in that style, -212 for a style outside 1 to 15.
struct ParseCase {
  const char* text;
  int16_t style;
  int16_t code;
  Ymd want;  // when code is 0 or 202
};
// Styles with separators take parts without leading zeros, but no text longer than the style.
// Styles 3, 4 and 5 need their exact length: "92/61" and "01039" are refused. The order of checks
// shows at the end: a blank text gives 202 even in style 16, any other text gives -212 there, and
// separators alone count as empty only when they are the style's own and stand in a full-length
// text.
const ParseCase kParses[] = {
    // The styles' own texts and their looser forms.
    {"3/1/92", 1, 0, {1992, 3, 1}},
    {"03\\01\\92", 1, 0, {1992, 3, 1}},
    {"03/01/1992", 1, -215, {}},  // 10 characters for an 8-character style
    {"03/01/0092", 2, 0, {92, 3, 1}},
    {"3/1/1992", 2, 0, {1992, 3, 1}},
    {"3\\1\\1992", 2, 0, {1992, 3, 1}},
    {" 3/ 1/92", 1, 0, {1992, 3, 1}},
    {"+3/1/92", 1, 0, {1992, 3, 1}},
    {"03/01/9x", 1, 0, {1909, 3, 1}},  // reading stops at the first non-digit
    {"-3/1/92", 1, -215, {}},
    {"1992/061", 3, 0, {1992, 3, 1}},
    {"1992\\061", 3, 0, {1992, 3, 1}},
    {"2000/366", 3, 0, {2000, 12, 31}},
    {"1999/366", 3, -215, {}},
    {"1992/000", 3, -215, {}},
    {"1992-061", 3, -215, {}},
    {"92/61", 3, -215, {}},
    {"19920301", 4, 0, {1992, 3, 1}},
    {"00000101", 4, 0, {0, 1, 1}},
    {"1992031", 4, -215, {}},
    {"19921301", 4, -215, {}},
    {"010392", 5, 0, {1992, 3, 1}},
    {"01039", 5, -215, {}},
    {"0103921", 5, -215, {}},
    {"01.03.92", 6, 0, {1992, 3, 1}},
    {"1.3.92", 6, 0, {1992, 3, 1}},
    {"01/03/92", 6, -215, {}},
    {"01.03.1992", 7, 0, {1992, 3, 1}},
    {"01/03/92", 8, 0, {1992, 3, 1}},
    {"01\\03\\92", 8, -215, {}},  // backslashes only stand for slashes in styles 1 to 3
    {"01/03/1992", 9, 0, {1992, 3, 1}},
    {"31/12/99", 10, 0, {1999, 12, 31}},
    {"01/03/1992", 11, 0, {1992, 3, 1}},
    {"01-03-92", 12, 0, {1992, 3, 1}},
    {"01-03-1992", 13, 0, {1992, 3, 1}},
    {"92.03.01", 14, 0, {1992, 3, 1}},
    {"1992.3.1", 15, 0, {1992, 3, 1}},
    {"1992.03.01", 15, 0, {1992, 3, 1}},
    {"12/31/9999", 2, 0, {9999, 12, 31}},
    {"01/01/0000", 2, 0, {0, 1, 1}},
    {"01/01/10000", 2, -215, {}},
    {"13/01/92", 1, -215, {}},
    {"00/01/92", 1, -215, {}},
    {"04/31/92", 1, -215, {}},
    {"0301/92", 1, -215, {}},  // one separator missing
    {"03019200", 1, -215, {}},
    {"03/01/92x", 1, -215, {}},
    // 29 February.
    {"02/29/92", 1, 0, {1992, 2, 29}},
    {"02/29/00", 1, -215, {}},  // 1900
    {"02/29/2000", 2, 0, {2000, 2, 29}},
    {"02/29/1900", 2, -215, {}},
    {"02/29/1993", 2, -215, {}},
    {"29.02.2000", 7, 0, {2000, 2, 29}},
    {"290200", 5, -215, {}},
    // Empty dates: checked before the style, then the separators-only forms.
    {"", 1, 202, {0, 0, 0}},
    {"          ", 1, 202, {0, 0, 0}},
    {"", 16, 202, {0, 0, 0}},
    {"   ", 0, 202, {0, 0, 0}},
    {"  /  /  ", 1, 202, {0, 0, 0}},
    {" \\  /  ", 1, 202, {0, 0, 0}},
    {"  /  /    ", 2, 202, {0, 0, 0}},
    {"    /   ", 3, 202, {0, 0, 0}},
    {"  .  .  ", 6, 202, {0, 0, 0}},
    {"  -  -    ", 13, 202, {0, 0, 0}},
    {"  .  .  ", 14, 202, {0, 0, 0}},
    {"  .  .  ", 1, -215, {}},
    {"//", 1, -215, {}},  // too short for the style
    // Styles out of range.
    {"03/01/92", 0, -212, {}},
    {"03/01/92", 16, -212, {}},
    {"03/01/92", -1, -212, {}},
};

TEST_F(Dates, ParsesTheTableOfCases) {
  for (const ParseCase& c : kParses) {
    // -7 is no valid part, so an output that was not written cannot pass for a result.
    int16_t y = -7, m = -7, d = -7;
    const int16_t rc = DBSTRDATETO3(&y, &m, &d, c.text, c.style);
    EXPECT_EQ(rc, c.code) << '"' << c.text << "\" style " << c.style;
    // The result and the task's stored code must be the same, for warnings as well as errors.
    EXPECT_EQ(DBGETERRORCODE(), c.code);
    // The validity export returns the full code and not a yes or no: 0 means valid, and an empty
    // date still gives 202.
    EXPECT_EQ(DBISVALIDDATESTR(c.text, c.style), c.code) << '"' << c.text << '"';
    // This includes 202, where the expected parts are zeros: an empty date must overwrite the -7s.
    if (c.code >= 0) {
      EXPECT_EQ(y, c.want.y) << '"' << c.text << '"';
      EXPECT_EQ(m, c.want.m) << '"' << c.text << '"';
      EXPECT_EQ(d, c.want.d) << '"' << c.text << '"';
    }
  }
}

TEST_F(Dates, DayNumbers) {
  struct Case {
    Ymd date;
    int32_t n;
    int16_t weekday;
  };
  // Weekdays follow from the number modulo 7: 731946 leaves 5, Friday, and the next day 6,
  // Saturday. The last row is the highest day number there is.
  const Case cases[] = {
      {{1, 1, 1}, 1, 1},
      {{1992, 3, 1}, 727258, 0},
      {{2004, 12, 31}, 731946, 5},
      {{2005, 1, 1}, 731947, 6},
      {{9999, 12, 31}, 3652059, 5},
  };
  for (const Case& c : cases) {
    int32_t n = 0;
    EXPECT_EQ(DBDATE3TOLONG(&n, c.date.y, c.date.m, c.date.d), 0);
    EXPECT_EQ(n, c.n);
    int16_t y = 0, m = 0, d = 0, w = -1;
    EXPECT_EQ(DBLONGDATETO3(&y, &m, &d, c.n), 0);
    // std::tuple compares the three parts in one expectation.
    EXPECT_EQ((std::tuple{y, m, d}), (std::tuple{c.date.y, c.date.m, c.date.d}));
    EXPECT_EQ(DBLONGDATETODAYOFWEEK(&w, c.n), 0);
    EXPECT_EQ(w, c.weekday);
  }
  // 42 must still be there after both refusals below, one on each side of the range 1 to 3652059.
  int16_t w = 42;
  EXPECT_EQ(DBLONGDATETODAYOFWEEK(&w, 0), -215);
  EXPECT_EQ(DBLONGDATETODAYOFWEEK(&w, 3652060), -215);
  EXPECT_EQ(w, 42);
  int32_t n = 0;
  EXPECT_EQ(DBDATE3TOLONG(&n, 1992, 2, 30), -215);
  // 31 December of year 0 is accepted and its number is 0, although the weekday export refuses 0.
  // A caller must therefore test the returned code; a zero number does not mean failure.
  EXPECT_EQ(DBDATE3TOLONG(&n, 0, 12, 31), 0);
  EXPECT_EQ(n, 0);
}

// Two properties are checked on each number: it converts to a date and back, and that date
// directly follows the previous one.
TEST_F(Dates, EveryDayNumberRoundTripsThroughTheExports) {
  int16_t py = 0, pm = 0, pd = 0;
  for (int32_t n = 1; n <= 3652059; ++n) {
    int16_t y, m, d;
    int32_t back;
    // The conditions run left to right, so y, m, d and back are read only after the calls that
    // fill them have succeeded.
    if (DBLONGDATETO3(&y, &m, &d, n) != 0 || DBDATE3TOLONG(&back, y, m, d) != 0 || back != n)
      FAIL() << "day " << n << " -> " << y << "-" << m << "-" << d;
    // Consecutive numbers are consecutive days.
    const bool next_day = (y == py && m == pm && d == pd + 1) || (y == py && m == pm + 1 && d == 1) ||
                          (y == py + 1 && m == 1 && d == 1 && pm == 12 && pd == 31);
    // Day 1 has no predecessor to compare with. The step check knows no month lengths and would
    // let 28 January be followed by 1 February; the last date, checked after the loop, catches a
    // net loss or gain of days.
    if (n > 1 && !next_day) FAIL() << "day " << n << " does not follow " << py << "-" << pm << "-" << pd;
    py = y;
    pm = m;
    pd = d;
  }
  EXPECT_EQ((std::tuple{py, pm, pd}), (std::tuple<int16_t, int16_t, int16_t>{9999, 12, 31}));
}

TEST_F(Dates, ParsedTextsToNumbersNamesAndFacts) {
  int32_t n = 0;
  EXPECT_EQ(DBSTRDATETOLONG(&n, "03/01/92", 1), 0);
  EXPECT_EQ(n, 727258);
  int16_t w = -1;
  // Day 61 of 1992 is 1 March, the same Sunday as day number 727258 above.
  EXPECT_EQ(DBSTRDATETOINTDAYWEEK(&w, "1992/061", 3), 0);
  EXPECT_EQ(w, 0);
  char name[DB_DATE_NAME_SIZE];
  EXPECT_EQ(DBSTRDATETODAYOFWEEK(name, "03/01/92", 1), 0);
  EXPECT_STREQ(name, "Sunday");
  EXPECT_EQ(DBSTRDATETODAYOFWEEK(name, "20260916", 4), 0);
  EXPECT_STREQ(name, "Wednesday");
  EXPECT_EQ(DBSTRDATETOMONTH(name, "16.09.2026", 7), 0);
  EXPECT_STREQ(name, "September");
  int16_t days = 0;
  // The style decides which part is the month: "02/10/92" is 10 February in style 1, and
  // "10/02/1900" below is 10 February in style 9. The leap rule then gives 29 and 28 days.
  EXPECT_EQ(DBDAYSINMONTHSTR(&days, "02/10/92", 1), 0);
  EXPECT_EQ(days, 29);
  EXPECT_EQ(DBDAYSINMONTHSTR(&days, "10/02/1900", 9), 0);
  EXPECT_EQ(days, 28);
  // The result carries the answer, 1 for yes and 0 for no, and a bad text gives a negative code.
  // The task's code stays 0 on a yes, so the answer is not stored as an error.
  EXPECT_EQ(DBISSTRLEAPYEAR("01/01/2000", 2), 1);
  EXPECT_EQ(DBGETERRORCODE(), 0);
  EXPECT_EQ(DBISSTRLEAPYEAR("01/01/00", 1), 0);  // 1900
  EXPECT_EQ(DBISSTRLEAPYEAR("1993/001", 3), 0);
  EXPECT_EQ(DBISSTRLEAPYEAR("13/01/92", 1), -215);

  char out[DB_DATE_TEXT_SIZE];
  // The output style comes before the text and the input style after it. The short year 92 becomes
  // 1992 on the way.
  EXPECT_EQ(DBCONVERTDATESTR(out, 15, "03/01/92", 1), 0);
  EXPECT_STREQ(out, "1992.03.01");
  EXPECT_EQ(DBCONVERTDATESTR(out, 3, "31-12-2000", 13), 0);
  EXPECT_STREQ(out, "2000/366");
  // A style out of range is refused on either side, for output here and for input in the next
  // call.
  EXPECT_EQ(DBCONVERTDATESTR(out, 16, "03/01/92", 1), -212);
  EXPECT_EQ(DBCONVERTDATESTR(out, 1, "03/01/92", 16), -212);
}

// The outputs start with nonzero values or text, so the zeros and empty strings found afterwards
// must have been written by the calls. A caller that ignores the warning gets 0 or an empty name,
// never an old value.
TEST_F(Dates, EmptyTextsGiveTheWarningAndZeroOutputs) {
  int32_t n = 5;
  EXPECT_EQ(DBSTRDATETOLONG(&n, "  /  /  ", 1), 202);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(DBGETERRORCODE(), 202);
  int16_t w = 5, days = 5;
  EXPECT_EQ(DBSTRDATETOINTDAYWEEK(&w, "", 4), 202);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(DBDAYSINMONTHSTR(&days, "        ", 4), 202);
  EXPECT_EQ(days, 0);
  char name[DB_DATE_NAME_SIZE] = "x";
  EXPECT_EQ(DBSTRDATETODAYOFWEEK(name, " ", 1), 202);
  EXPECT_STREQ(name, "");
  std::strcpy(name, "x");
  EXPECT_EQ(DBSTRDATETOMONTH(name, "  .  .  ", 6), 202);
  EXPECT_STREQ(name, "");
  char out[DB_DATE_TEXT_SIZE] = "x";
  EXPECT_EQ(DBCONVERTDATESTR(out, 4, "", 1), 202);
  EXPECT_STREQ(out, "");
  // 202 is nonzero, so a caller must compare with 1 and not just test for nonzero, or an empty
  // date counts as a leap year.
  EXPECT_EQ(DBISSTRLEAPYEAR("", 1), 202);
  // One empty date is enough for the warning, even when the other is valid.
  EXPECT_EQ(DBDAYSBETWEENSTR(&n, "03/01/92", 1, "", 1), 202);
  EXPECT_EQ(n, 0);
}

TEST_F(Dates, DaysBetweenIsSymmetric) {
  struct Case {
    const char* a;
    int16_t sa;
    const char* b;
    int16_t sb;
    int32_t days;
  };
  // The third row is 100 × 365 days plus 24 leap days, as 1900 has none: 36524. The last spans the
  // whole range, 3652059 - 1. Equal dates in different styles are 0 days apart.
  const Case cases[] = {
      {"12/31/2004", 2, "01.01.2005", 7, 1},
      {"03/01/92", 1, "1992/061", 3, 0},
      {"19000101", 4, "20000101", 4, 36524},
      {"01/01/0001", 2, "9999.12.31", 15, 3652058},
  };
  for (const Case& c : cases) {
    int32_t ab = -1, ba = -1;
    EXPECT_EQ(DBDAYSBETWEENSTR(&ab, c.a, c.sa, c.b, c.sb), 0);
    // With the dates swapped the count is the same and not negative, so it does not tell which
    // date is earlier.
    EXPECT_EQ(DBDAYSBETWEENSTR(&ba, c.b, c.sb, c.a, c.sa), 0);
    EXPECT_EQ(ab, c.days) << c.a << " " << c.b;
    EXPECT_EQ(ba, c.days) << c.b << " " << c.a;
  }
  int32_t days = -1;
  // Unlike an empty date, a bad date or style leaves the output alone: -1 must survive both calls.
  EXPECT_EQ(DBDAYSBETWEENSTR(&days, "03/01/92", 1, "02/30/92", 1), -215);
  EXPECT_EQ(DBDAYSBETWEENSTR(&days, "03/01/92", 99, "02/03/92", 1), -212);
  EXPECT_EQ(days, -1);
}

TEST_F(Dates, NamesLeapYearsAndMonthLengths) {
  const char* weekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                          "July",    "August",   "September", "October", "November", "December"};
  char name[DB_DATE_NAME_SIZE];
  // Weekdays are numbered from 0 and months from 1, hence the index i - 1 in the second loop.
  for (int16_t i = 0; i < 7; ++i) {
    EXPECT_EQ(DBDAYOFWEEK(name, i), 0);
    EXPECT_STREQ(name, weekdays[i]);
  }
  for (int16_t i = 1; i <= 12; ++i) {
    EXPECT_EQ(DBMONTHTOSTR(name, i), 0);
    EXPECT_STREQ(name, months[i - 1]);
  }
  // The exports report a number outside the range as -215, where the calendar core gives an empty
  // name.
  EXPECT_EQ(DBDAYOFWEEK(name, 7), -215);
  EXPECT_EQ(DBDAYOFWEEK(name, -1), -215);
  EXPECT_EQ(DBMONTHTOSTR(name, 0), -215);
  EXPECT_EQ(DBMONTHTOSTR(name, 13), -215);

  // DBISLEAPYEAR answers in its result and leaves the task's code alone.
  DBSETERRORCODE(-215);
  // The code set just before must still be there after four answers, both yes and no. A result of
  // 0 here means "no leap year" and says nothing about errors.
  EXPECT_EQ(DBISLEAPYEAR(1992), 1);
  EXPECT_EQ(DBISLEAPYEAR(2000), 1);
  EXPECT_EQ(DBISLEAPYEAR(1900), 0);
  EXPECT_EQ(DBISLEAPYEAR(1993), 0);
  EXPECT_EQ(DBGETERRORCODE(), -215);

  // 1993 is a common year, so February has 28 days; the leap case follows separately.
  const int16_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int16_t m = 1; m <= 12; ++m) {
    int16_t days = 0;
    EXPECT_EQ(DBDAYSINMONTH(&days, 1993, m), 0);
    EXPECT_EQ(days, lengths[m - 1]);
  }
  int16_t days = 0;
  EXPECT_EQ(DBDAYSINMONTH(&days, 2000, 2), 0);
  EXPECT_EQ(days, 29);
  EXPECT_EQ(DBDAYSINMONTH(&days, 1, 1), 0);
  EXPECT_EQ(DBDAYSINMONTH(&days, 9999, 12), 0);
  // Years run from 1 to 9999 here. Year 0 is refused, although DBDATE3TOLONG accepts its dates.
  EXPECT_EQ(DBDAYSINMONTH(&days, 0, 1), -215);
  EXPECT_EQ(DBDAYSINMONTH(&days, 10000, 1), -215);
  EXPECT_EQ(DBDAYSINMONTH(&days, 1992, 0), -215);
  EXPECT_EQ(DBDAYSINMONTH(&days, 1992, 13), -215);
}

TEST_F(Dates, DefaultStyle) {
  int16_t style = 0;
  char name[DB_DATE_STYLE_NAME_SIZE];
  EXPECT_EQ(DBGETDEFAULTDATESTYLE(&style, name), 0);
  EXPECT_EQ(style, 1);
  EXPECT_STREQ(name, "Gregorian (mm/dd/yy)");
  // The setter hands back the task's code of the previous call and keeps it.
  EXPECT_EQ(DBDAYOFWEEK(name, 9), -215);
  // This -215 belongs to the call before and is no refusal: the style does change to 2, as the
  // getter shows. A caller cannot take a nonzero result as proof that the style was rejected; that
  // is -212.
  EXPECT_EQ(DBSETDEFAULTDATESTYLE(2), -215);
  EXPECT_EQ(DBGETERRORCODE(), -215);
  EXPECT_EQ(DBGETDEFAULTDATESTYLE(&style, name), 0);
  EXPECT_EQ(style, 2);
  EXPECT_STREQ(name, "Gregorian (mm/dd/yyyy)");
  EXPECT_EQ(DBSETDEFAULTDATESTYLE(16), -212);
  EXPECT_EQ(DBSETDEFAULTDATESTYLE(0), -212);
  EXPECT_EQ(DBGETDEFAULTDATESTYLE(&style, name), 0);
  EXPECT_EQ(style, 2) << "a refused style changes nothing";
  const char* names[] = {"Gregorian (mm/dd/yy)", "Gregorian (mm/dd/yyyy)", "Julian (yyyy/ddd)",
                         "dBASE (yyyymmdd)",     "DMY (ddmmyy)",           "German (dd.mm.yy)",
                         "German (dd.mm.yyyy)",  "British (dd/mm/yy)",     "British (dd/mm/yyyy)",
                         "French (dd/mm/yy)",    "French (dd/mm/yyyy)",    "Italian (dd-mm-yy)",
                         "Italian (dd-mm-yyyy)", "ENSI (yy.mm.dd)",        "ENSI (yyyy.mm.dd)"};
  for (int16_t s = 1; s <= 15; ++s) {
    // The setter returns 0 here only because the getter before it succeeded and left the task's
    // code at 0.
    EXPECT_EQ(DBSETDEFAULTDATESTYLE(s), 0);
    EXPECT_EQ(DBGETDEFAULTDATESTYLE(&style, name), 0);
    EXPECT_EQ(style, s);
    EXPECT_STREQ(name, names[s - 1]);
  }
  // Both outputs are required; leaving out either one gives -221.
  EXPECT_EQ(DBGETDEFAULTDATESTYLE(nullptr, name), -221);
  EXPECT_EQ(DBGETDEFAULTDATESTYLE(&style, nullptr), -221);
}

// Uses no fixture, because each case needs its own registration with its own options.
TEST(DatesInit, InitializeOptionsGiveTheDefaultStyle) {
  struct Case {
    uint16_t options;
    int16_t style;
  };
  // Values 1 to 15 select that style, while 0 and 16 fall back to style 1. In 0x0104 the higher
  // bit does not disturb the style in the low bits, 4.
  for (Case c : {Case{0, 1}, Case{7, 7}, Case{15, 15}, Case{16, 1}, Case{0x0104, 4}}) {
    // The task ends with each round, so the next round registers anew with its options.
    testutil::Task task(20, c.options);
    int16_t style = 0;
    char name[DB_DATE_STYLE_NAME_SIZE];
    EXPECT_EQ(DBGETDEFAULTDATESTYLE(&style, name), 0);
    EXPECT_EQ(style, c.style) << "options " << c.options;
  }
}

TEST_F(Dates, TodayComesFromTheClock) {
  int16_t y = 0, m = 0, d = 0, w = -1;
  char text[DB_DATE_TEXT_SIZE], again[DB_DATE_TEXT_SIZE];
  // Retry across a midnight between the two readings.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The date is read as numbers and then as text. If midnight falls between the two calls, the
    // texts differ and the next attempt reads both on the new day.
    ASSERT_EQ(DBGETDATE3(&y, &m, &d, &w), 0);
    ASSERT_EQ(DBGETDATESTR(text, 4), 0);
    ASSERT_EQ(DBDATE3TOSTR(again, 4, y, m, d), 0);
    if (std::string(text) == again) break;
  }
  EXPECT_STREQ(text, again);
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The tolerance of one year covers a New Year between the export's reading of the clock and this
  // one.
  EXPECT_NEAR(y, tm.tm_year + 1900, 1);
  int32_t n = 0;
  ASSERT_EQ(DBDATE3TOLONG(&n, y, m, d), 0);
  int16_t w2 = -1;
  // Computes the weekday from the date alone, to compare it with the one delivered along with
  // today's date.
  ASSERT_EQ(DBLONGDATETODAYOFWEEK(&w2, n), 0);
  EXPECT_EQ(w, w2) << "the clock's weekday agrees with the calendar";
  // There is no input text that could be empty, so a bad style gives -212 at once.
  EXPECT_EQ(DBGETDATESTR(text, 16), -212);
  EXPECT_EQ(DBGETDATESTR(text, 0), -212);
}

// Conversions with an explicit style need nothing from a task and give the same results and codes
// as in a registered one. Only the default style is kept per task, so only its setter and getter
// fail, with -259.
TEST(DatesUnregistered, ConversionsWorkWithoutRegistration) {
  // A new thread is a task that never called DBINITIALIZE.
  std::thread([] {
    char text[DB_DATE_TEXT_SIZE];
    EXPECT_EQ(DBDATE3TOSTR(text, 7, 1992, 3, 1), 0);
    EXPECT_STREQ(text, "01.03.1992");
    int32_t n = 0;
    EXPECT_EQ(DBSTRDATETOLONG(&n, "03/01/92", 1), 0);
    EXPECT_EQ(n, 727258);
    // Null outputs are reported as -221 although the text itself is valid.
    EXPECT_EQ(DBSTRDATETO3(nullptr, nullptr, nullptr, "03/01/92", 1), -221);
    EXPECT_EQ(DBISVALIDDATESTR("", 1), 202);
    // Times have their own code, -216; hour 24 is already out of range.
    EXPECT_EQ(DBISVALIDTIMESTR("24:00:00", 1), -216);
    EXPECT_EQ(DBISLEAPYEAR(2000), 1);
    // The settings need a task record.
    EXPECT_EQ(DBSETDEFAULTDATESTYLE(3), -259);
    int16_t style = 0;
    char name[DB_DATE_STYLE_NAME_SIZE];
    EXPECT_EQ(DBGETDEFAULTDATESTYLE(&style, name), -259);
    // The failure can be read back even though the thread never registered.
    EXPECT_EQ(DBGETERRORCODE(), -259);
  }).join();
}

// The two tasks are alive at the same time: this thread waits in join while the other registers
// with style 9, changes to 12 and ends its task.
TEST(DatesTasks, EachTaskKeepsItsOwnDefaultStyle) {
  testutil::Task task(20, 5);
  std::thread([] {
    testutil::Task other(20, 9);
    // A newly registered task has no earlier error to hand back, so the setter returns 0.
    EXPECT_EQ(DBSETDEFAULTDATESTYLE(12), 0);
    int16_t style = 0;
    char name[DB_DATE_STYLE_NAME_SIZE];
    EXPECT_EQ(DBGETDEFAULTDATESTYLE(&style, name), 0);
    EXPECT_EQ(style, 12);
  }).join();
  int16_t style = 0;
  char name[DB_DATE_STYLE_NAME_SIZE];
  // Still 5 after the other task changed its style and terminated, so neither step reaches this
  // thread's settings.
  EXPECT_EQ(DBGETDEFAULTDATESTYLE(&style, name), 0);
  EXPECT_EQ(style, 5);
}

}  // namespace
