// The time exports: formatting, the strict parsing rules, seconds between times, the clock.
#include <gtest/gtest.h>

#include <cstring>

#include "reclib.h"
#include "reclib/common/testutil.hpp"

namespace {

class Times : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so every test gets its own task, which ends
  // with the test.
  testutil::Task task{20};
};

TEST_F(Times, Formats) {
  struct Case {
    int16_t style, h, m, s;
    int16_t code;
    const char* text;
  };
  const Case cases[] = {
      {1, 9, 5, 7, 0, "09:05:07"},   {2, 9, 5, 7, 0, "0905"},       {1, 0, 0, 0, 0, "00:00:00"},
      {1, 23, 59, 59, 0, "23:59:59"}, {2, 23, 59, 0, 0, "2359"},     {1, 24, 0, 0, -216, nullptr},
      {1, 0, 60, 0, -216, nullptr},  {1, 0, 0, 60, -216, nullptr},  {1, -1, 0, 0, -216, nullptr},
      {2, 9, 5, 60, -216, nullptr},  {3, 9, 5, 7, -212, nullptr},   {0, 9, 5, 7, -212, nullptr},
      {3, 24, 5, 7, -216, nullptr},  // the time is checked before the style
  };
  for (const Case& c : cases) {
    // The x filling shows whether the export wrote anything. It also exposes a missing terminator,
    // as the comparison would then run on into the x's.
    char buf[DB_TIME_TEXT_SIZE + 2];
    std::memset(buf, 'x', sizeof buf);
    // Every field is checked whatever the style prints: 9:05:60 is refused in style 2 although
    // that style shows no seconds.
    EXPECT_EQ(DBTIME3TOSTR(buf, c.style, c.h, c.m, c.s), c.code)
        << c.style << " " << c.h << ":" << c.m << ":" << c.s;
    EXPECT_EQ(DBGETERRORCODE(), c.code);
    if (c.text) {
      EXPECT_STREQ(buf, c.text);
    } else {
      EXPECT_EQ(buf[0], 'x') << "nothing written on failure";
    }
  }
}

TEST_F(Times, Parses) {
  struct Case {
    const char* text;
    int16_t style;
    int16_t code;
    int16_t h, m, s;
  };
  const Case cases[] = {
      {"09:05:07", 1, 0, 9, 5, 7},
      {" 9:05:07", 1, 0, 9, 5, 7},  // a space for the first digit
      {"00:00:00", 1, 0, 0, 0, 0},
      {"23:59:59", 1, 0, 23, 59, 59},
      {"9:05:07", 1, -216, 0, 0, 0},    // 7 characters
      {"09:5:07", 1, -216, 0, 0, 0},
      {"09:05:7 ", 1, -216, 0, 0, 0},
      {"24:00:00", 1, -216, 0, 0, 0},
      {"09:05:60", 1, -216, 0, 0, 0},
      {"09:60:00", 1, -216, 0, 0, 0},
      {"+9:05:07", 1, -216, 0, 0, 0},
      {"-0:05:07", 1, -216, 0, 0, 0},
      {"09 05 07", 1, -216, 0, 0, 0},
      {"09:05 07", 1, -216, 0, 0, 0},
      {"0905:07:", 1, -216, 0, 0, 0},
      {"09:0507:", 1, -216, 0, 0, 0},
      {"0:5:7   ", 1, -216, 0, 0, 0},
      {"09:05:070", 1, -216, 0, 0, 0},
      {"  :  :  ", 1, -216, 0, 0, 0},
      {"", 1, -216, 0, 0, 0},
      {"0905", 2, 0, 9, 5, 0},
      {"2359", 2, 0, 23, 59, 0},
      {"0960", 2, -216, 0, 0, 0},
      {"2400", 2, -216, 0, 0, 0},
      {" 905", 2, -216, 0, 0, 0},
      {"905", 2, -216, 0, 0, 0},
      {"09:05", 2, -216, 0, 0, 0},
      {"09:05:07", 3, -212, 0, 0, 0},
      {"09:05:07", 0, -212, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // No row expects -9, so it marks an output that was not written.
    int16_t h = -9, m = -9, s = -9;
    EXPECT_EQ(DBSTRTIMETO3(&h, &m, &s, c.text, c.style), c.code) << '"' << c.text << '"';
    // Has to stand before the next call, which sets the task's code again.
    EXPECT_EQ(DBGETERRORCODE(), c.code);
    // The validity check must give the same code as the parser for each text, so both run from one
    // table.
    EXPECT_EQ(DBISVALIDTIMESTR(c.text, c.style), c.code) << '"' << c.text << '"';
    if (c.code == 0) {
      EXPECT_EQ(h, c.h);
      EXPECT_EQ(m, c.m);
      EXPECT_EQ(s, c.s);
    } else {
      EXPECT_EQ(h, -9) << "outputs untouched on failure";
    }
  }
}

TEST_F(Times, SecondsBetween) {
  struct Case {
    const char* a;
    int16_t sa;
    const char* b;
    int16_t sb;
    int16_t code;
    int32_t seconds;
  };
  const Case cases[] = {
      {"10:00:00", 1, "09:59:30", 1, 0, 30},
      {"0000", 2, "23:59:59", 1, 0, 86399},
      {" 9:05:07", 1, "0905", 2, 0, 7},
      {"12:00:00", 1, "12:00:00", 1, 0, 0},
      {"24:00:00", 1, "12:00:00", 1, -216, 0},
      {"12:00:00", 1, "1260", 2, -216, 0},
      {"12:00:00", 3, "12:00:00", 1, -212, 0},
  };
  for (const Case& c : cases) {
    int32_t ab = -1, ba = -1;
    EXPECT_EQ(DBSECONDSBETWEENSTR(&ab, c.a, c.sa, c.b, c.sb), c.code) << c.a << " " << c.b;
    // Swapping the arguments must not change the result: the distance has no sign and does not
    // wrap at midnight. "0000" and "23:59:59" are 86399 seconds apart in both orders, not 1. For
    // the failing rows the swap also puts the bad text or style in the other position.
    EXPECT_EQ(DBSECONDSBETWEENSTR(&ba, c.b, c.sb, c.a, c.sa), c.code) << c.b << " " << c.a;
    if (c.code == 0) {
      EXPECT_EQ(ab, c.seconds);
      EXPECT_EQ(ba, c.seconds);
    } else {
      EXPECT_EQ(ab, -1);
    }
  }
  // The texts are parsed before the result pointer is looked at.
  EXPECT_EQ(DBSECONDSBETWEENSTR(nullptr, "10:00:00", 1, "09:59:30", 1), -221);
  EXPECT_EQ(DBSECONDSBETWEENSTR(nullptr, "10:00", 1, "09:59:30", 1), -216);
}

TEST_F(Times, TheClock) {
  int16_t h = -1, m = -1, s = -1, hs = -1;
  ASSERT_EQ(DBGETTIME3(&h, &m, &s, &hs), 0);
  EXPECT_GE(h, 0);
  EXPECT_LE(h, 23);
  EXPECT_GE(m, 0);
  EXPECT_LE(m, 59);
  EXPECT_GE(s, 0);
  // The clock may report 60 in a leap second, although the parser refuses a text with 60 seconds.
  EXPECT_LE(s, 60);
  EXPECT_GE(hs, 0);
  EXPECT_LE(hs, 99);
  char text[DB_TIME_TEXT_SIZE];
  for (int16_t style : {1, 2}) {
    ASSERT_EQ(DBGETTIMESTR(text, style), 0);
    EXPECT_EQ(std::strlen(text), style == 1 ? 8u : 4u);
    // Text made from the clock has to pass the strict parsing rules in the same style.
    EXPECT_EQ(DBISVALIDTIMESTR(text, style), 0) << text;
  }
  // The text agrees with the numbers read just before it (allowing for a minute boundary).
  ASSERT_EQ(DBGETTIME3(&h, &m, &s, &hs), 0);
  ASSERT_EQ(DBGETTIMESTR(text, 1), 0);
  int16_t th = 0, tm = 0, ts = 0;
  ASSERT_EQ(DBSTRTIMETO3(&th, &tm, &ts, text, 1), 0);
  // Adding a day before the remainder handles midnight: numbers read at 23:59:59 (86399) and text
  // at 00:00:01 (1) give 1 - 86399 + 86400 = 2. A text earlier than the numbers comes out near
  // 86400 and fails the limit.
  const int delta = ((th * 3600 + tm * 60 + ts) - (h * 3600 + m * 60 + s) + 86400) % 86400;
  EXPECT_LE(delta, 2);
  EXPECT_EQ(DBGETTIMESTR(text, 3), -212);
}

}  // namespace
