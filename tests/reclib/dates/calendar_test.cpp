// The calendar core, checked against the standard library's civil calendar over its whole range.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "dates/calendar.hpp"

namespace {

using namespace reclib::cal;

// The documented anchors hold at compile time.
static_assert(day_number(1, 1, 1) == 1);
// Day 727258 is 1 March 1992. It is 727257 days after day 1, since the count starts at 1 and not
// at 0.
static_assert(day_number(1992, 3, 1) == 727258);
static_assert(day_number(9999, 12, 31) == kMaxDayNumber);
// Day 1 is a Monday, so the weekday is the day number modulo 7 with Sunday as 0: 727258 = 7 ×
// 103894 leaves 0.
static_assert(weekday(727258) == 0);
// One year for each branch of the leap rule: 1992 divides by 4, 2000 by 400, 1900 by 100 but not
// by 400, and 1993 by none of them.
static_assert(is_leap_year(1992) && is_leap_year(2000) && !is_leap_year(1900) && !is_leap_year(1993));
// A month outside 1 to 12 has length 0, so no day can pass as valid in it.
static_assert(days_in_month(1900, 2) == 28 && days_in_month(2000, 2) == 29 && days_in_month(1, 13) == 0);
// Both counts advance by one a day, so they differ by a constant: 1 January 2000 is day 730120,
// and 2451545 - 730120 = 1721425.
static_assert(julian_day(day_number(2000, 1, 1)) == 2451545);  // JD of 1 January 2000

// Walks the range once and holds each number against std::chrono, an independent calendar. The
// offset maps day numbers to days since 1970: it is 719163, so day 719163 becomes 0, which is 1
// January 1970.
TEST(Calendar, EveryDayNumberMatchesTheCivilCalendar) {
  using namespace std::chrono;
  // Day number 1 is 1 January of year 1 in the proleptic Gregorian calendar.
  const long offset = 1 - sys_days{year{1} / January / 1}.time_since_epoch().count();
  Date prev{};
  int mismatches = 0;
  // Five mismatches end the walk, so one systematic error does not print millions of failures.
  for (std::int32_t n = kMinDayNumber; n <= kMaxDayNumber && mismatches < 5; ++n) {
    Date d;
    // A refused number ends the test here, because d would hold nothing to compare.
    ASSERT_TRUE(date_of_day_number(n, d)) << n;
    const year_month_day ymd{sys_days{days{n - offset}}};
    const Date civil{static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                     static_cast<int>(unsigned(ymd.day()))};
    // Four things must agree for each day: the date, the way back to the number, the validity
    // check and the weekday. The weekday call is qualified because std::chrono's weekday is
    // visible here too; c_encoding counts Sunday as 0, as the calendar does.
    if (d != civil || day_number(d) != n || !is_valid_date(d) ||
        reclib::cal::weekday(n) !=
            static_cast<int>(std::chrono::weekday{sys_days{days{n - offset}}}.c_encoding())) {
      ADD_FAILURE() << "day " << n << ": " << d.year << "-" << d.month << "-" << d.day << " vs "
                    << civil.year << "-" << civil.month << "-" << civil.day;
      ++mismatches;
    }
    prev = d;
  }
  // The last date seen shows that the walk reached the end of the range and was not cut short.
  EXPECT_EQ(prev, (Date{9999, 12, 31}));
}

TEST(Calendar, DayNumbersOutsideTheRangeHaveNoDate) {
  // The nearest numbers on both sides of the range, then the extremes of the type, where
  // arithmetic done before the range check could overflow.
  for (std::int32_t n : {0, -1, kMaxDayNumber + 1, INT32_MIN, INT32_MAX}) {
    // 7-7-7 is a valid date that none of these calls could produce by clearing the output, so any
    // write shows.
    Date d{7, 7, 7};
    EXPECT_FALSE(date_of_day_number(n, d)) << n;
    EXPECT_EQ(d, (Date{7, 7, 7})) << "left untouched";
  }
}

// The conversion is wider in this direction: dates of year 0 get numbers, but date_of_day_number
// refuses 0 and below, so they do not convert back.
TEST(Calendar, YearZeroHasDistinctDayNumbers) {
  // Year 0 is a leap year: its 366 days run from -365 to 0 without a collision.
  EXPECT_EQ(day_number(0, 1, 1), -365);
  // 29 February is the 60th day of the year, so 59 days after -365.
  EXPECT_EQ(day_number(0, 2, 29), -306);
  EXPECT_EQ(day_number(0, 3, 1), -305);
  EXPECT_EQ(day_number(0, 12, 31), 0);
  EXPECT_EQ(weekday(day_number(0, 12, 31)), 0);  // the day before Monday 1 January 1
  // For a negative number the remainder must be brought into 0 to 6: -365 % 7 is -1 in C++, and
  // the weekday is 6, Saturday.
  EXPECT_EQ(weekday(day_number(0, 1, 1)), 6);
}

TEST(Calendar, Validity) {
  struct Case {
    Date d;
    bool valid;
  };
  // Years 0 and 9999 are the outermost valid ones. The rest steps just past each limit of month
  // and day, then tries 29 February under each leap rule.
  const Case cases[] = {
      {{0, 1, 1}, true},      {{9999, 12, 31}, true},  {{10000, 1, 1}, false},
      {{-1, 1, 1}, false},    {{1992, 0, 1}, false},   {{1992, 13, 1}, false},
      {{1992, 1, 0}, false},  {{1992, 1, 32}, false},  {{1992, 4, 31}, false},
      {{1992, 2, 29}, true},  {{2000, 2, 29}, true},   {{1900, 2, 29}, false},
      {{1993, 2, 29}, false}, {{1993, 2, 28}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_valid_date(c.d), c.valid) << c.d.year << "-" << c.d.month << "-" << c.d.day;
}

// Names outside the range come back empty instead of failing, so a caller can detect a bad number
// by the empty text.
TEST(Calendar, Names) {
  EXPECT_EQ(weekday_name(0), "Sunday");
  EXPECT_EQ(weekday_name(3), "Wednesday");
  EXPECT_EQ(weekday_name(6), "Saturday");
  EXPECT_EQ(weekday_name(7), "");
  EXPECT_EQ(weekday_name(-1), "");
  EXPECT_EQ(month_name(1), "January");
  EXPECT_EQ(month_name(9), "September");
  EXPECT_EQ(month_name(12), "December");
  EXPECT_EQ(month_name(0), "");
  EXPECT_EQ(month_name(13), "");
  EXPECT_EQ(style_name(1), "Gregorian (mm/dd/yy)");
  EXPECT_EQ(style_name(3), "Julian (yyyy/ddd)");
  EXPECT_EQ(style_name(5), "DMY (ddmmyy)");
  EXPECT_EQ(style_name(15), "ENSI (yyyy.mm.dd)");
  EXPECT_EQ(style_name(0), "");
  EXPECT_EQ(style_name(16), "");
  // The longest style name, "Gregorian (mm/dd/yyyy)", has 22 characters; a longer one would need
  // larger buffers wherever names are copied.
  std::size_t longest = 0;
  for (int s = kMinStyle; s <= kMaxStyle; ++s) {
    longest = std::max(longest, style_name(s).size());
    // Lengths by style, style 1 first and without the terminator: 8 for mm/dd/yy, 10 for
    // mm/dd/yyyy, 6 for ddmmyy.
    constexpr std::size_t kLength[15] = {8, 10, 8, 8, 6, 8, 10, 8, 10, 8, 10, 8, 10, 8, 10};
    EXPECT_EQ(date_text_length(s), kLength[s - 1]) << "style " << s;
  }
  EXPECT_EQ(longest, 22u);
}

TEST(Calendar, FormatAndParseAgreeForEveryStyle) {
  // Every formatted text reads back as its date, except that short years come back in the 1900s.
  const Date dates[] = {{1992, 3, 1}, {2000, 12, 31}, {1900, 1, 1},
                        {1999, 2, 28}, {2004, 2, 29}, {2000, 2, 29}};
  for (int s = kMinStyle; s <= kMaxStyle; ++s) {
    // The styles that write two digits of the year and so lose the century.
    const bool short_year = s == 1 || s == 5 || s == 6 || s == 8 || s == 10 || s == 12 || s == 14;
    for (const Date& d : dates) {
      DateText t;
      ASSERT_EQ(format_date(s, d, t), Outcome::kOk);
      EXPECT_EQ(t.size, date_text_length(s));
      // The size leaves out the terminator, which must still be there for c_str().
      EXPECT_EQ(t.text[t.size], '\0');
      Date back;
      // In a short style 2004 is written as 04 and expected back as 1904. That is a leap year too,
      // so 29 February 2004 survives, while 29 February 2000 does not.
      const Date expect{short_year ? 1900 + d.year % 100 : d.year, d.month, d.day};
      if (!is_valid_date(expect)) {  // 29 February 2000 in a short style reads as 1900: no such day
        EXPECT_EQ(parse_date(t.view(), s, back), Outcome::kBadDate);
        continue;
      }
      ASSERT_EQ(parse_date(t.view(), s, back), Outcome::kOk) << s << " " << t.c_str();
      EXPECT_EQ(back, expect) << s << " " << t.c_str();
    }
  }
}

// Each part is read like a number with optional blanks and sign, up to the first character that is
// no digit. So "+2" is month 2, "-2" is a negative month and refused, and "3x" is day 3. Only an
// all-blank text counts as empty; eight zeros are a bad date.
TEST(Calendar, StoredDateTexts) {
  // The eight characters of a date field: all digits, or what the C library's integer reader
  // makes of each part.
  const struct {
    const char* text;
    Outcome outcome;
    Date date;
  } cases[] = {{"19991231", Outcome::kOk, {1999, 12, 31}}, {"20240229", Outcome::kOk, {2024, 2, 29}},
               {"20230229", Outcome::kBadDate, {}},        {"20241301", Outcome::kBadDate, {}},
               {"20240100", Outcome::kBadDate, {}},        {"00000000", Outcome::kBadDate, {}},
               {"00010101", Outcome::kOk, {1, 1, 1}},      {"2024 2 9", Outcome::kOk, {2024, 2, 9}},
               {"2024+2+9", Outcome::kOk, {2024, 2, 9}},   {"2024-2-9", Outcome::kBadDate, {}},
               {"        ", Outcome::kEmpty, {}},          {"1999123x", Outcome::kOk, {1999, 12, 3}}};
  for (const auto& c : cases) {
    Date d{7, 7, 7};
    // Style 4 is yyyymmdd, the layout of a stored date.
    EXPECT_EQ(parse_date(c.text, 4, d), c.outcome) << c.text;
    if (c.outcome == Outcome::kOk) {
      EXPECT_EQ(d, c.date) << c.text;
    }
  }
}

// The word-at-a-time reader of stored dates takes exactly the all-digit texts and gives the
// parts parse_date gives: every day of years 1 to 9999, and every byte at every position of a
// valid text.
TEST(Calendar, StoredDateDigitsAgreeWithParseDate) {
  char text[9];
  for (std::int32_t n = kMinDayNumber; n <= kMaxDayNumber; ++n) {
    Date d;
    ASSERT_TRUE(date_of_day_number(n, d)) << n;
    // Years stay within four digits, so the text is always eight characters and the terminator
    // fits.
    std::snprintf(text, sizeof text, "%04d%02d%02d", d.year, d.month, d.day);
    Date got{7, 7, 7};
    ASSERT_TRUE(stored_date_digits(text, got)) << text;
    ASSERT_EQ(got, d) << text;
  }
  for (const char* base : {"20240229", "19000101", "99991231"}) {
    // One byte is replaced at a time: 3 texts, 8 positions and 256 values give 6144 cases.
    for (int at = 0; at < 8; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        // Copying all nine bytes restores the position changed in the previous round.
        std::memcpy(text, base, 9);
        text[at] = static_cast<char>(byte);
        Date fast{7, 7, 7}, slow{7, 7, 7};
        const bool digits = byte >= '0' && byte <= '9';
        ASSERT_EQ(stored_date_digits(text, fast), digits) << base << " byte " << byte << " at " << at;
        // A refused text must leave the output alone. It also ends the round here, so parse_date
        // below sees only all-digit texts.
        if (!digits) {
          EXPECT_EQ(fast, (Date{7, 7, 7}));
          continue;
        }
        // The parts as read, whether or not they make a valid date.
        EXPECT_EQ(fast.year, (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0'));
        EXPECT_EQ(fast.month, (text[4] - '0') * 10 + (text[5] - '0'));
        EXPECT_EQ(fast.day, (text[6] - '0') * 10 + (text[7] - '0'));
        // The fast reader does not judge the date: "20249229" gives month 92. So where parse_date
        // refuses, is_valid_date must refuse the fast reader's parts; a caller has to make that
        // check itself.
        if (parse_date(std::string_view(text, 8), 4, slow) == Outcome::kOk) {
          EXPECT_EQ(fast, slow) << text;
        } else {
          EXPECT_FALSE(is_valid_date(fast)) << text;
        }
      }
    }
  }
}

TEST(Calendar, TimesOfDay) {
  // 23 × 3600 + 59 × 60 + 59 = 86399, the last second of a day.
  EXPECT_EQ(seconds_of_day({23, 59, 59}), 86399);
  TimeText t;
  EXPECT_EQ(format_time(1, {9, 5, 7}, t), Outcome::kOk);
  EXPECT_EQ(t.view(), "09:05:07");
  EXPECT_EQ(format_time(2, {9, 5, 7}, t), Outcome::kOk);
  EXPECT_EQ(t.view(), "0905");
  EXPECT_EQ(format_time(3, {9, 5, 7}, t), Outcome::kBadStyle);
  EXPECT_EQ(format_time(3, {24, 5, 7}, t), Outcome::kBadTime) << "the time is checked first";
  // Every valid time survives a round trip in both styles.
  for (int s = 1; s <= 2; ++s)
    for (int h = 0; h < 24; ++h)
      for (int m = 0; m < 60; ++m)
        for (int sec = 0; sec < 60; sec += (s == 2 ? 60 : 1)) {
          // Style 2 writes no seconds, so only times with 0 seconds can come back unchanged. That
          // gives 86400 times in style 1 and 1440 in style 2.
          ASSERT_EQ(format_time(s, {h, m, sec}, t), Outcome::kOk);
          Time back;
          ASSERT_EQ(parse_time(t.view(), s, back), Outcome::kOk) << t.c_str();
          ASSERT_EQ(back, (Time{h, m, sec}));
        }
}

}  // namespace

namespace {

using namespace reclib::cal;

static_assert(key_day({2000, 1, 1}) == 2451545);
// Ten years earlier: 3650 days plus the leap days of 1992 and 1996 make 3652.
static_assert(key_day({1990, 1, 1}) == 2447893);

// Reading each key day back as its own date also proves that no two dates share one. Equality with
// the Julian day is required just for 1901 to 2100; elsewhere only the round trip counts.
TEST(Calendar, KeyDaysAreJulianDaysIn1901To2100AndReadBack) {
  for (std::int32_t n = kMinDayNumber; n <= kMaxDayNumber; ++n) {
    Date d;
    ASSERT_TRUE(date_of_day_number(n, d));
    const std::int32_t k = key_day(d);
    Date back;
    // The first failure ends the test, as a shifted count would repeat it for each later day.
    if (!date_of_key_day(k, back) || back != d) FAIL() << "key day " << k << " of day " << n;
    if (d.year >= 1901 && d.year <= 2100 && k != julian_day(n)) FAIL() << "not the Julian day: " << n;
  }
  Date d{7, 7, 7};
  // The offset itself lies outside the key days. Together with the number after 31 December 9999
  // it marks both ends of the range; the gap after 1900 lies inside it.
  EXPECT_FALSE(date_of_key_day(kKeyDayOffset, d));
  EXPECT_FALSE(date_of_key_day(key_day({9999, 12, 31}) + 1, d));
  EXPECT_FALSE(date_of_key_day(key_day({1900, 12, 31}) + 1, d))
      << "1900 has 366 counted days but no 366th day";
  EXPECT_FALSE(date_of_key_day(INT32_MAX, d));
  EXPECT_FALSE(date_of_key_day(INT32_MIN, d));
  // One check covers all five refusals, since none of them may write to d.
  EXPECT_EQ(d, (Date{7, 7, 7}));
}

}  // namespace
