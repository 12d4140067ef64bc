// The pure modules: configuration lines, BBS fields, record images, minutes and their spread over
// the hours, and which history records a graph reads.
#include <gtest/gtest.h>

#include "bbs_files.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "data_files.hpp"
#include "dosfile.hpp"

namespace {

using namespace visitlog;

std::string twelve(const std::string& line3, const std::string& line6, const std::string& line7,
                   const std::string& eol = "\r\n") {
  std::string c;
  for (const std::string& l : {std::string("/bbs/USERINFO.BBS"), std::string("/bbs/users"), line3,
                               std::string("Sysop Name"), std::string("whatever"), line6, line7,
                               std::string("/s/today"), std::string("/s/yesterday"), std::string("/s/daily"),
                               std::string("/s/weekly"), std::string("/s/monthly")}) {
    c += l + eol;
  }
  return c;
}

TEST(Config, ReadsTwelveLines) {
  Config c = parse_config(twelve("My BBS", "20", "Y"));
  EXPECT_EQ(c.userinfo_path, "/bbs/USERINFO.BBS");
  EXPECT_EQ(c.users_path, "/bbs/users");
  EXPECT_EQ(c.bbs_name, "My BBS");
  EXPECT_EQ(c.sysop_name, "Sysop Name");
  EXPECT_EQ(c.callers_to_print, 20);
  EXPECT_TRUE(c.allow_local);
  EXPECT_EQ(c.today_screen, "/s/today");
  EXPECT_EQ(c.yesterday_screen, "/s/yesterday");
  EXPECT_EQ(c.daily_graph, "/s/daily");
  EXPECT_EQ(c.weekly_graph, "/s/weekly");
  EXPECT_EQ(c.monthly_graph, "/s/monthly");
}

TEST(Config, LineRules) {
  // A comment after the number is ignored; one after a text becomes part of it.
  Config c = parse_config(twelve("My BBS   <----- BBS Name", "   20   <----- Number of Callers to Print", "yes"));
  EXPECT_EQ(c.callers_to_print, 20);
  EXPECT_EQ(c.bbs_name, "My BBS   <----- BBS Name");
  EXPECT_TRUE(c.allow_local);
  EXPECT_FALSE(parse_config(twelve("B", "5", "N")).allow_local);
  EXPECT_FALSE(parse_config(twelve("B", "5", "")).allow_local);
  EXPECT_FALSE(parse_config(twelve("B", "5", " Y")).allow_local);
  // A negative count is a valid number to the parser and reaches the caller unchanged.
  EXPECT_EQ(parse_config(twelve("B", "-3", "Y")).callers_to_print, -3);
  // Bare LF line ends are taken too.
  EXPECT_EQ(parse_config(twelve("B", "7", "Y", "\n")).bbs_name, "B");
}

TEST(Config, TextsAreCutToTheirCapacity) {
  std::string longname(50, 'N');
  Config c = parse_config(twelve(longname, "1", "Y"));
  // A name of 50 characters keeps its first 35.
  EXPECT_EQ(c.bbs_name, std::string(35, 'N'));
  std::string text = twelve("B", "1", "Y");
  std::string longpath = "/" + std::string(300, 'p');
  // Both replaced paths are 8 characters long. The inserted path holds only a slash and p's, so
  // the second find still hits the original daily line.
  text.replace(text.find("/s/today"), 8, longpath);
  text.replace(text.find("/s/daily"), 8, longpath);
  c = parse_config(text);
  // The path is 301 characters long. A screen path keeps 255 of them and a graph path 64, so the
  // two kinds of field have different limits.
  EXPECT_EQ(c.today_screen, longpath.substr(0, 255));
  EXPECT_EQ(c.daily_graph, longpath.substr(0, 64));
  EXPECT_EQ(c.yesterday_screen, "/s/yesterday");  // the next line is still the next line
}

TEST(Config, FedInPiecesGivesTheSameResult) {
  std::string text = twelve("Piece BBS", "42", "y");
  ConfigReader reader;
  // One character per call splits each CR LF pair and the number 42 between calls, so the reader
  // has to carry its state from one feed to the next.
  for (char ch : text) reader.feed(std::string_view(&ch, 1));
  Config c = reader.finish();
  EXPECT_EQ(c.bbs_name, "Piece BBS");
  EXPECT_EQ(c.callers_to_print, 42);
  EXPECT_EQ(c.monthly_graph, "/s/monthly");
}

TEST(Config, CtrlZEndsTheText) {
  std::string text = "/u\r\n/users\r\nBBS\r\nSysop\r\nx\r\n9\r\nY\r\n/t\r\n\x1a/y\r\n";
  Config c = parse_config(text);
  EXPECT_EQ(c.today_screen, "/t");
  EXPECT_EQ(c.yesterday_screen, "");
}

TEST(Config, LineSixThatIsNoNumberIsError106) {
  // The cases cover no digits at all, a sign alone, a letter ahead of the digits, and values
  // outside the signed 16-bit range on both sides.
  for (const char* bad : {"", "   ", "twenty", "+", "99999", "-40000", "x20"}) {
    try {
      parse_config(twelve("B", bad, "Y"));
      // Reached only when parse_config did not throw; without it an accepted bad line would pass
      // unnoticed.
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const RunError& e) {
      EXPECT_EQ(e.code(), 106) << bad;
    }
  }
  try {
    parse_config("only\r\nfive\r\nlines\r\nhere\r\nx\r\n");
    ADD_FAILURE() << "missing line 6 accepted";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 106);
  }
  // Both ends of the 16-bit range are still accepted; the rejected values above lie beyond them.
  std::int16_t v = 0;
  EXPECT_TRUE(parse_count("32767", v));
  EXPECT_EQ(v, 32767);
  EXPECT_TRUE(parse_count("-32768", v));
  EXPECT_EQ(v, -32768);
  EXPECT_TRUE(parse_count("\t 12abc", v));
  EXPECT_EQ(v, 12);
}

TEST(BbsFiles, NameCase) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"JOHN SMITH", "John Smith"},
      {"mcDONALD", "mcdonald"},
      {"O'BRIEN-JONES", "O'brien-jones"},
      {" LEADING", " Leading"},
      {"", ""},
      {"A", "A"},
  };
  // Letters are only ever lowered: the first character and one after a blank stay as they are, so
  // "mcDONALD" keeps its small m. An apostrophe or hyphen does not start a new word.
  for (const auto& c : cases) EXPECT_EQ(name_case(c.in), c.out) << c.in;
}

TEST(BbsFiles, UserInfoFields) {
  // The filler 'x' makes a read from a wrong offset show up in the results. 93 bytes are enough
  // for a record; the last check shows that 92 are refused.
  std::vector<std::byte> rec(93, std::byte{'x'});
  // The user number is stored low byte first: 0x34 then 0x12 gives 0x1234.
  rec[25] = std::byte{0x34};
  rec[26] = std::byte{0x12};
  const char* t = "23:59";
  // The time is five plain characters at offsets 37 to 41, with no length byte before them.
  for (int i = 0; i < 5; ++i) rec[37 + static_cast<std::size_t>(i)] = static_cast<std::byte>(t[i]);
  auto info = parse_userinfo(rec);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->user_number, 0x1234);
  EXPECT_EQ(info->logon_time, "23:59");
  EXPECT_FALSE(parse_userinfo(std::span(rec).first(92)));
}

TEST(BbsFiles, NewUserGetsStarInColumnTwenty) {
  UserRecord r{"ABCDEFGHIJ KLMNOPQRSTUVWXY", "NEW YORK            ", "01/01/95", "01/01/95", "LOCAL"};
  // The literal has 26 characters; this leaves 25, still longer than the 20 columns of the result.
  r.name.resize(25);
  Caller c;
  apply_user_record(c, r);
  // Two equal dates mark a new user. The name is then cut to 19 characters and the star takes
  // column 20; with different dates, as below, the name itself fills all 20.
  EXPECT_TRUE(c.new_user);
  EXPECT_EQ(c.name, "Abcdefghij Klmnopqr*");
  EXPECT_EQ(c.city, "New York            ");
  EXPECT_EQ(c.connection, "LOCAL");
  r.second_date = "02/01/95";
  Caller d;
  apply_user_record(d, r);
  EXPECT_FALSE(d.new_user);
  EXPECT_EQ(d.name, "Abcdefghij Klmnopqrs");
}

TEST(BbsFiles, LogonTime) {
  struct Case {
    const char* text;
    int hour;
    int minute;  // -1: does not convert
  } cases[] = {
      {"10:45", 10, 45}, {"00:00", 0, 0}, {"23:59", 23, 59}, {" 9:05", 9, 5}, {"09.05", 9, 5},
      {"24:00", 0, -1},  {"12:60", 0, -1}, {"ab:cd", 0, -1}, {"1:30 ", 0, -1}, {"", 0, -1}, {"-1:10", 0, -1},
  };
  for (const auto& c : cases) {
    // The columns are fixed: hour in the first two, minute in the last two. "09.05" passes
    // although its separator is a period, while "1:30 " fails because its digits are shifted.
    auto t = parse_logon_time(c.text);
    if (c.minute < 0) {
      EXPECT_FALSE(t) << c.text;
    } else {
      // An ASSERT, because the lines after it dereference t and must not run when it is empty.
      ASSERT_TRUE(t) << c.text;
      EXPECT_EQ(t->hour, c.hour);
      EXPECT_EQ(t->minute, c.minute);
    }
  }
}

TEST(DataFiles, MinutesUsed) {
  struct Case {
    int lh, lm, h, m, want;
  } cases[] = {
      {10, 45, 12, 5, 80},
      {23, 50, 0, 10, 20},  // passed midnight
      {22, 50, 0, 10, 20},  // the midnight rule counts one hour
      {23, 40, 0, 10, 30},
      {10, 45, 10, 45, 0},
      {10, 45, 10, 30, 0},  // logon ahead of the clock: never negative
  };
  for (const auto& c : cases) {
    // From 10:45 to 12:05 is 725 - 645 = 80 minutes. Past midnight the result is the rest of the
    // logon hour plus the clock's minutes: 22:50 to 00:10 gives 10 + 10 = 20, not 80.
    EXPECT_EQ(minutes_used(ClockTime{c.lh, c.lm}, c.h, c.m), c.want) << c.lh << ":" << c.lm;
  }
  // A logon time that did not convert counts as no minutes.
  EXPECT_EQ(minutes_used(std::nullopt, 12, 0), 0);
}

TEST(DataFiles, SpreadOverHours) {
  struct Case {
    int minutes, hour, carry;
    std::vector<std::pair<int, int>> want;
  } cases[] = {
      {80, 10, 45, {{10, 15}, {11, 60}, {12, 5}}},
      {10, 10, 45, {{10, 10}}},
      {15, 10, 45, {{10, 15}}},
      {0, 7, 30, {}},
      {130, 22, 30, {{22, 30}, {23, 60}, {0, 40}}},  // wraps into hour 0 of the same record
      {120, 5, 0, {{5, 60}, {6, 60}}},
  };
  for (const auto& c : cases) {
    HourCounters counters{};
    // The first hour takes at most 60 less the starting minute, later hours at most 60 each. For
    // 80 minutes from 10:45 that is 15, 60 and the remaining 5.
    spread_minutes(counters, c.minutes, c.hour, c.carry);
    HourCounters want{};
    for (auto [h, m] : c.want) want[static_cast<std::size_t>(h)] = static_cast<std::int16_t>(m);
    // Whole arrays are compared, so a minute put into an unlisted hour fails too.
    EXPECT_EQ(counters, want) << c.minutes << " from " << c.hour << ":" << c.carry;
  }
  HourCounters full{};
  full[3] = 32760;
  full[4] = -50;  // damage
  spread_minutes(full, 90, 3, 0);
  // 32760 + 60 would pass the 16-bit limit, so the counter stops at 32767.
  EXPECT_EQ(full[3], 32767);
  // A negative counter is taken as 0 before adding: the result is 30, not -20.
  EXPECT_EQ(full[4], 30);
}

DayUsageRecord day(const char* date, std::vector<std::pair<int, int>> hours = {}) {
  DayUsageRecord r;
  r.date = date;
  for (auto [h, m] : hours) r.minutes[static_cast<std::size_t>(h)] = static_cast<std::int16_t>(m);
  return r;
}

TEST(DataFiles, UsagePlans) {
  const Date today{2026, 3, 10};
  // Same day, today's record last: spread over it in place.
  UsageUpdate u = plan_usage_update(day("03/10/2026", {{8, 5}}), 4, UsageCall{{10, 45}, 80, false, false}, today);
  // first is the zero-based position where the returned records go. With 4 records stored, 3 means
  // the last one is replaced.
  EXPECT_EQ(u.first, 3u);
  ASSERT_EQ(u.records.size(), 1u);
  EXPECT_EQ(u.records[0], day("03/10/2026", {{8, 5}, {10, 15}, {11, 60}, {12, 5}}));

  // Empty history: today's record is appended.
  u = plan_usage_update(std::nullopt, 0, UsageCall{{9, 0}, 5, false, false}, today);
  EXPECT_EQ(u.first, 0u);
  ASSERT_EQ(u.records.size(), 1u);
  EXPECT_EQ(u.records[0], day("03/10/2026", {{9, 5}}));

  // Same day by the log, but the last record is an older day (the day's first run was an EXIT
  // call): today's minutes go to a record of today.
  u = plan_usage_update(day("03/09/2026"), 2, UsageCall{{9, 0}, 5, false, false}, today);
  ASSERT_EQ(u.records.size(), 2u);
  // The older last record comes back unchanged ahead of the new one.
  EXPECT_EQ(u.records[0], day("03/09/2026"));
  EXPECT_EQ(u.records[1], day("03/10/2026", {{9, 5}}));

  // Day changed, call across midnight from 23:40 for 30 minutes.
  u = plan_usage_update(day("03/09/2026", {{1, 1}}), 1, UsageCall{{23, 40}, 30, true, true}, today);
  EXPECT_EQ(u.first, 0u);
  ASSERT_EQ(u.records.size(), 2u);
  // Of the 30 minutes, the 20 up to midnight join yesterday's record, whose earlier counters are
  // kept; the other 10 go to hour 0 of today.
  EXPECT_EQ(u.records[0], day("03/09/2026", {{1, 1}, {23, 20}}));
  EXPECT_EQ(u.records[1], day("03/10/2026", {{0, 10}}));

  // Day changed, across midnight, empty history: yesterday's share gets a record of yesterday.
  u = plan_usage_update(std::nullopt, 0, UsageCall{{23, 50}, 20, true, true}, today);
  ASSERT_EQ(u.records.size(), 2u);
  EXPECT_EQ(u.records[0], day("03/09/2026", {{23, 10}}));
  EXPECT_EQ(u.records[1], day("03/10/2026", {{0, 10}}));

  // Day changed, logon in hour 23 of today itself: all minutes stay on today, none negative.
  u = plan_usage_update(day("03/09/2026"), 1, UsageCall{{23, 10}, 20, true, false}, today);
  ASSERT_EQ(u.records.size(), 2u);
  EXPECT_EQ(u.records[0], day("03/09/2026"));
  EXPECT_EQ(u.records[1], day("03/10/2026", {{23, 20}}));

  // Day changed, any other hour (22:50 to 00:10 counts 20 from 22:50).
  u = plan_usage_update(day("03/09/2026"), 1, UsageCall{{22, 50}, 20, true, true}, today);
  ASSERT_EQ(u.records.size(), 2u);
  // Only a logon in hour 23 is split between the days. Here all 20 minutes land on today's record,
  // 10 in hour 22 and 10 in hour 23.
  EXPECT_EQ(u.records[1], day("03/10/2026", {{22, 10}, {23, 10}}));
}

TEST(DataFiles, RecordImagesRoundTrip) {
  CallRecord c{"John Smith         *", "New York            ", "14400", "10:45", 80, 1};
  auto b = encode_call(c);
  // Each text is stored as a length byte followed by a fixed field: the name's length is at 0, the
  // connection's at 42.
  EXPECT_EQ(std::to_integer<int>(b[0]), 20);
  EXPECT_EQ(std::to_integer<int>(b[42]), 5);
  EXPECT_EQ(std::to_integer<int>(b[54]), 80);
  EXPECT_EQ(std::to_integer<int>(b[56]), 1);
  EXPECT_EQ(decode_call(b), c);

  DayUsageRecord u = day("03/10/2026", {{0, 1}, {23, 300}});
  auto ub = encode_usage(u);
  EXPECT_EQ(std::to_integer<int>(ub[0]), 10);
  EXPECT_EQ(std::to_integer<int>(ub[11]), 1);
  // Hour 23 lies at 11 + 2 * 23 = 57, low byte first: 300 is 0x012C, so 44 is followed by 1.
  EXPECT_EQ(std::to_integer<int>(ub[57]), 300 & 0xFF);
  EXPECT_EQ(std::to_integer<int>(ub[58]), 1);
  EXPECT_EQ(decode_usage(ub), u);
}

TEST(DataFiles, DamagedLengthBytesAreCutToTheField) {
  std::array<std::byte, kCallRecordSize> b{};
  b.fill(std::byte{'Q'});
  // The four length bytes all exceed their fields, two of them by just one (21 for 20, 6 for 5).
  // Uncut, a text would run into the field behind it.
  b[0] = std::byte{0xFF};
  b[21] = std::byte{21};
  b[42] = std::byte{200};
  b[48] = std::byte{6};
  CallRecord c = decode_call(b);
  EXPECT_EQ(c.name.size(), 20u);
  EXPECT_EQ(c.city.size(), 20u);
  EXPECT_EQ(c.connection.size(), 5u);
  EXPECT_EQ(c.logon_time.size(), 5u);
  // Two whole records and 7 stray bytes: the incomplete tail yields no record.
  std::vector<std::byte> log(kCallRecordSize * 2 + 7, std::byte{0});
  EXPECT_EQ(decode_call_log(log).size(), 2u);
}

TEST(DataFiles, GraphRange) {
  struct Case {
    std::uint64_t count;
    int days;
    std::uint64_t first, taken;
    int divide;
  } cases[] = {
      {10, 1, 8, 1, 1},   // yesterday only
      {10, 7, 2, 7, 7},   // the 7 before today's
      {8, 7, 0, 7, 7},
      {4, 7, 0, 3, 3},    // fewer: all but today's
      {7, 7, 0, 6, 6},
      {1, 7, 0, 1, 1},    // only today's
      {2, 1, 0, 1, 1},
      {40, 31, 8, 31, 31},
  };
  for (const auto& c : cases) {
    // The last record is today's and is left out unless it is the only one. With 10 records and 7
    // days, records 2 to 8 are read; with 4 records, 0 to 2, and the divisor drops to 3.
    GraphRange g = graph_range(c.count, c.days);
    EXPECT_EQ(g.first, c.first) << c.count << "/" << c.days;
    EXPECT_EQ(g.taken, c.taken) << c.count << "/" << c.days;
    EXPECT_EQ(g.days, c.divide) << c.count << "/" << c.days;
  }
}

TEST(Clock, DatesAndMonths) {
  EXPECT_EQ(format_date(Date{2026, 3, 9}), "03/09/2026");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(previous_day(Date{2027, 1, 1}), (Date{2026, 12, 31}));
  EXPECT_EQ(previous_day(Date{2024, 3, 1}), (Date{2024, 2, 29}));
  EXPECT_EQ(previous_day(Date{2026, 3, 10}), (Date{2026, 3, 9}));
  // The function gets no year, so February has 28 days here even in a leap year.
  const int want[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(graph_month_length(m), want[m - 1]);
}

TEST(Clock, ColourPickerIsUniformOverNine) {
  // A fixed seed makes the draws, and so the outcome, the same on each run.
  ColourPicker p(12345);
  int seen[10] = {};
  for (int i = 0; i < 9000; ++i) {
    int f = p.next_frame();
    // Both bounds are asserted before f is used as an index; seen has ten places so that 1 to 9
    // index it directly.
    ASSERT_GE(f, 1);
    ASSERT_LE(f, 9);
    ++seen[f];
  }
  for (int f = 1; f <= 9; ++f) {
    // 9000 draws over nine frames average 1000 each, and the limits allow 200 either way.
    EXPECT_GT(seen[f], 800) << f;
    EXPECT_LT(seen[f], 1200) << f;
  }
}

}  // namespace
