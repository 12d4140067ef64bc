// Runs the real program on fixture BBS files with the clock set by faketime and the caller log's
// date set by touch -d.
#include <gtest/gtest.h>

#include <csignal>

#include <sys/file.h>

#include "sandbox.hpp"

namespace {

using namespace vltest;

// A line end closing the text adds no empty element, while a last line without one is kept. A
// graph screen ends in two line ends, so its closing blank line does count, as the 22nd.
std::vector<std::string> lines_of(const std::string& text, const std::string& eol) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(eol, at);
    if (end == std::string::npos) {
      out.push_back(text.substr(at));
      break;
    }
    out.push_back(text.substr(at, end - at));
    at = end + eol.size();
  }
  return out;
}

// Listed caller lines of a plain caller screen (the lines between the two rules).
std::vector<std::string> listed_callers(const std::string& screen) {
  auto lines = lines_of(screen, "\r\n");
  std::vector<std::string> out;
  // Seven lines stand before the callers, from the top frame to the underline, and four after
  // them: rule, totals, bottom and banner. Adding 4 to the index, not subtracting it from the
  // unsigned size, keeps a very short screen from wrapping to a huge bound.
  for (std::size_t i = 7; i + 4 < lines.size(); ++i) out.push_back(lines[i]);
  return out;
}

// GoogleTest builds a new fixture for each test, so each gets its own sandbox with the standard
// users and the default configuration. Log, usage and user info files are left to the test,
// because their presence and the log's file date decide what a run does. log() and usage() read
// the disk at each call and so show the current state.
class Node : public ::testing::Test {
 protected:
  void SetUp() override {
    box.write_users(standard_users());
    box.write_config(box.config());
  }
  std::string log() const { return Sandbox::read(box.node("VISITLOG.DAT")); }
  std::string usage() const { return Sandbox::read(box.node("Visitors.dat")); }

  Sandbox box;
};

TEST(Help, NoArgumentPrintsHelpAndExitsZero) {
  Sandbox box;
  RunResult r = box.run("2026-03-10 12:00:00", {});
  EXPECT_EQ(r.exit_code, 0);
  auto lines = lines_of(r.out, "\n");
  // ASSERT, because the lines below are read by index. Element 20 is empty since the help closes
  // with a blank line; a single final newline would add no element.
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_TRUE(lines[0].starts_with("VISITLOG"));
  EXPECT_EQ(lines[1], "VISITLOG [Guestlog Config File]");
  EXPECT_EQ(lines[2], "Example:");
  EXPECT_EQ(lines[4], "VISITLOG C:\\Hostbbs\\Visitlog.cfg");
  EXPECT_EQ(lines[8], "  C:\\Hostbbs\\Userinfo.BBS  <----- Path and File Name of User Info File ");
  EXPECT_EQ(lines[10].substr(27), "<----- BBS Name");
  EXPECT_EQ(lines[11].substr(27), "<----- Sysop Name");
  EXPECT_EQ(lines[12].substr(27, 7), "<----- ");
  EXPECT_EQ(lines[13], "  20                       <----- Number of Callers to Print");
  EXPECT_EQ(lines[17], "  C:\\Hostbbs\\BLT\\BLT5      <----- Path and FIle Name to Daily Graph Screen");
  EXPECT_EQ(lines[20], "");
  EXPECT_FALSE(Sandbox::exists(box.node("VISITLOG.DAT")));
}

// Without a log there is no earlier day to report, so just the HELLO2 pair appears. The printed
// user number is one less than the number given to write_userinfo.
TEST_F(Node, FirstRunInEmptyDirectoryCreatesBothFilesAndTodaysScreenOnly) {
  box.write_userinfo(2, "10:45");
  RunResult r = box.run("2026-03-10 12:05:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\nUser num : 1\nUser : JOHN SMITH               \nCity : NEW YORK            \nTime : 80\n");

  // A new user: name case, cut to 20, "*" in column 20.
  EXPECT_EQ(log(), call_record("John Smith         *", "New York            ", "14400", "10:45", 80, 1));
  // The 80 minutes are cut at the full hours: 10:45 to 11:00 gives 15, hour 11 takes 60, and 12:00
  // to 12:05 gives 5.
  EXPECT_EQ(usage(), usage_record("03/10/2026", {{10, 15}, {11, 60}, {12, 5}}));

  EXPECT_TRUE(Sandbox::exists(box.screen("HELLO2")));
  EXPECT_TRUE(Sandbox::exists(box.screen("HELLO2c")));
  for (const char* s : {"BLT4", "BLT4c", "BLT5", "BLT5c", "BLT6", "BLT7"}) {
    EXPECT_FALSE(Sandbox::exists(box.screen(s))) << s;
  }
  auto callers = listed_callers(Sandbox::read(box.screen("HELLO2")));
  ASSERT_EQ(callers.size(), 1u);
  EXPECT_NE(callers[0].find("John Smith         *  New York"), std::string::npos);
}

// The log's date equals the clock's, so the old call stays and the new one follows it. Today's
// usage record exists already and must be added to, keeping its 5 minutes in hour 8, not followed
// by a second record of the same date.
TEST_F(Node, SameDayCallIsAppendedAndSpreadOverTodaysRecord) {
  box.write(box.node("VISITLOG.DAT"), call_record("Mary Mcdonald", "San Jose", "2400 ", "08:00", 5, 0));
  box.write(box.node("Visitors.dat"), usage_record("03/09/2026", {{20, 30}}) + usage_record("03/10/2026", {{8, 5}}));
  box.touch(box.node("VISITLOG.DAT"), "2026-03-10 08:05:00");
  box.write_userinfo(3, "10:45");
  RunResult r = box.run("2026-03-10 12:05:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(log(), call_record("Mary Mcdonald", "San Jose", "2400 ", "08:00", 5, 0) +
                       call_record("Mary Mcdonald       ", "San Jose            ", "2400 ", "10:45", 80, 0));
  EXPECT_EQ(usage(), usage_record("03/09/2026", {{20, 30}}) +
                         usage_record("03/10/2026", {{8, 5}, {10, 15}, {11, 60}, {12, 5}}));
  EXPECT_FALSE(Sandbox::exists(box.screen("BLT4")));
  EXPECT_FALSE(Sandbox::exists(box.screen("BLT5")));
  std::string today = Sandbox::read(box.screen("HELLO2"));
  EXPECT_EQ(listed_callers(today).size(), 2u);
  EXPECT_NE(today.find("Total Calls :   2  New Users :   0"), std::string::npos);
}

// The day change is told by the log's file date, as the call records hold a time but no date.
// Order matters: BLT4 has to be drawn from the old calls before the log is emptied, and the new
// call written after that, or it would be listed under yesterday or lost.
TEST_F(Node, FirstCallOfNewDayWritesYesterdayEmptiesLogAndDrawsDailyGraph) {
  std::string yesterday = call_record("Mary Mcdonald       ", "San Jose            ", "2400 ", "14:00", 36, 0) +
                          call_record("John Smith         *", "New York            ", "14400", "15:10", 10, 1);
  box.write(box.node("VISITLOG.DAT"), yesterday);
  box.write(box.node("Visitors.dat"), usage_record("03/10/2026", {{14, 36}, {15, 10}}));
  box.touch(box.node("VISITLOG.DAT"), "2026-03-10 15:20:00");
  box.write_userinfo(3, "09:00");
  RunResult r = box.run("2026-03-11 09:30:00");  // a Wednesday
  ASSERT_EQ(r.exit_code, 0) << r.err;

  std::string blt4 = Sandbox::read(box.screen("BLT4"));
  EXPECT_NE(blt4.find("Guestlog The Night Owl BBS Yesterday"), std::string::npos);
  auto callers = listed_callers(blt4);
  ASSERT_EQ(callers.size(), 2u);
  EXPECT_NE(callers[0].find("Mary Mcdonald"), std::string::npos);
  EXPECT_NE(blt4.find("Total Calls :   2  New Users :   1"), std::string::npos);
  EXPECT_TRUE(Sandbox::exists(box.screen("BLT4c")));

  // The log now holds only today's caller.
  EXPECT_EQ(log(), call_record("Mary Mcdonald       ", "San Jose            ", "2400 ", "09:00", 30, 0));
  EXPECT_EQ(usage(), usage_record("03/10/2026", {{14, 36}, {15, 10}}) + usage_record("03/11/2026", {{9, 30}}));

  // Daily graph of yesterday: 36 minutes -> 6 tenths, 10 minutes -> 1.
  std::string blt5 = Sandbox::read(box.screen("BLT5"));
  auto g = lines_of(blt5, "\r\n");
  ASSERT_EQ(g.size(), 22u);
  EXPECT_NE(g[3].find("Usage Stats for The Night Owl BBS Yesterday"), std::string::npos);
  // Row 10 is at line index 7 and row 1 at index 16, hence 17 minus the row. Label and frame take
  // six columns and each hour three, so hour 14 starts at column 48.
  auto cell = [&g](int row, int hour) { return g[static_cast<std::size_t>(17 - row)].substr(6 + 3 * hour, 2); };
  EXPECT_EQ(cell(6, 14), "\xB1\xB1");
  EXPECT_EQ(cell(7, 14), "  ");
  EXPECT_EQ(cell(1, 15), "\xB0\xB0");
  EXPECT_EQ(cell(2, 15), "  ");
  EXPECT_EQ(cell(1, 9), "  ");  // today's record is not part of the graph
  EXPECT_FALSE(Sandbox::exists(box.screen("BLT6")));
  EXPECT_FALSE(Sandbox::exists(box.screen("BLT7")));
  EXPECT_EQ(listed_callers(Sandbox::read(box.screen("HELLO2"))).size(), 1u);
}

// The average goes by records, not by calendar days: the three records lie days apart, yet the 180
// minutes are divided by 3. With today's record counted too, hour 3 would come to 45 minutes and
// height 7.
TEST_F(Node, MondayAddsTheWeeklyGraph) {
  box.write(box.node("VISITLOG.DAT"), call_record("A", "B", "14400", "10:00", 1, 0));
  // Four records: the weekly graph averages the three before today's.
  box.write(box.node("Visitors.dat"), usage_record("03/01/2026", {{3, 60}}) + usage_record("03/05/2026", {{3, 60}}) +
                                          usage_record("03/08/2026", {{3, 60}, {4, 90}}));
  box.touch(box.node("VISITLOG.DAT"), "2026-03-08 22:00:00");
  box.write_userinfo(2, "10:00");
  RunResult r = box.run("2026-03-09 10:20:00");  // a Monday
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(Sandbox::exists(box.screen("BLT6")));
  ASSERT_TRUE(Sandbox::exists(box.screen("BLT6c")));
  EXPECT_FALSE(Sandbox::exists(box.screen("BLT7")));
  auto g = lines_of(Sandbox::read(box.screen("BLT6")), "\r\n");
  EXPECT_NE(g[3].find("Usage Stats for The Night Owl BBS Last Week"), std::string::npos);
  // Goes from the bottom row up, so the highest filled row is what remains; 0 means a blank
  // column.
  auto column_height = [&g](int hour) {
    int h = 0;
    for (int row = 1; row <= 10; ++row) {
      if (g[static_cast<std::size_t>(17 - row)].substr(6 + 3 * hour, 2) != "  ") h = row;
    }
    return h;
  };
  EXPECT_EQ(column_height(3), 10);  // 180 minutes over 3 days
  EXPECT_EQ(column_height(4), 5);   // 90 over 3 days = 30 a day
  EXPECT_EQ(column_height(10), 0);
}

// If all 40 old records were averaged, hour 5 would come to 48 minutes and height 8. Hour 6 is the
// finer check: 186 over 31 is exactly 6, the least that draws a step, so a divisor of 32 would
// leave the column blank.
TEST_F(Node, FirstOfJanuaryAddsTheMonthlyGraphOfThirtyOneDays) {
  box.write(box.node("VISITLOG.DAT"), call_record("A", "B", "14400", "10:00", 1, 0));
  // 40 days of history: December's 31 days carry 62 minutes in hour 5 each (height 10 when all
  // 31 are averaged), the 9 older ones carry nothing; hour 6 has 186 minutes in all, 6 a day.
  std::string hist;
  for (int i = 0; i < 9; ++i) hist += usage_record("11/2" + std::to_string(i) + "/2026", {});
  for (int d = 1; d <= 31; ++d) {
    char date[16];
    std::snprintf(date, sizeof date, "12/%02d/2026", d);
    // All minutes of hour 6 sit in the last record, so the same data must give height 10 in the
    // daily graph and 1 in the monthly one.
    hist += usage_record(date, {{5, 62}, {6, d == 31 ? 31 * 6 : 0}});
  }
  box.write(box.node("Visitors.dat"), hist);
  box.touch(box.node("VISITLOG.DAT"), "2026-12-31 23:00:00");
  box.write_userinfo(2, "10:00");
  RunResult r = box.run("2027-01-01 10:20:00");  // a Friday
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Sandbox::exists(box.screen("BLT5")));
  EXPECT_FALSE(Sandbox::exists(box.screen("BLT6")));
  ASSERT_TRUE(Sandbox::exists(box.screen("BLT7")));
  ASSERT_TRUE(Sandbox::exists(box.screen("BLT7c")));
  auto g = lines_of(Sandbox::read(box.screen("BLT7")), "\r\n");
  EXPECT_NE(g[3].find("Usage Stats for The Night Owl BBS Last Month"), std::string::npos);
  auto column_height = [&g](int hour) {
    int h = 0;
    for (int row = 1; row <= 10; ++row) {
      if (g[static_cast<std::size_t>(17 - row)].substr(6 + 3 * hour, 2) != "  ") h = row;
    }
    return h;
  };
  EXPECT_EQ(column_height(5), 10);  // 62 a day: above one hour, capped
  EXPECT_EQ(column_height(6), 1);   // 186 over 31 days = 6 minutes a day = 1 tenth
  // The daily graph sees only 31 December: 186 minutes in hour 6 -> capped at 10.
  auto d = lines_of(Sandbox::read(box.screen("BLT5")), "\r\n");
  EXPECT_EQ(d[17 - 10].substr(6 + 3 * 6, 2), "\xB1\xB1");
}

// A clock time earlier than the logon time means that the call began the day before. Of the 30
// minutes from 23:40 to 00:10, 20 go to hour 23 of 9 March and 10 to hour 0 of 10 March.
TEST_F(Node, CallAcrossMidnightSplitsAtMidnight) {
  box.write(box.node("VISITLOG.DAT"), call_record("A", "B", "14400", "10:00", 1, 0));
  box.write(box.node("Visitors.dat"), usage_record("03/09/2026", {{10, 1}}));
  box.touch(box.node("VISITLOG.DAT"), "2026-03-09 10:01:00");
  box.write_userinfo(3, "23:40");
  RunResult r = box.run("2026-03-10 00:10:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Time : 30\n"), std::string::npos);
  std::string u = usage();
  ASSERT_EQ(u.size(), 2u * 59);
  EXPECT_EQ(u, usage_record("03/09/2026", {{10, 1}, {23, 20}}) + usage_record("03/10/2026", {{0, 10}}));
}

TEST_F(Node, MidnightCallWithoutYesterdaysRecordGetsOneDatedYesterday) {
  // The last day with calls was two days ago: yesterday's minutes must not land on that day.
  box.write(box.node("VISITLOG.DAT"), call_record("A", "B", "14400", "10:00", 1, 0));
  box.write(box.node("Visitors.dat"), usage_record("03/08/2026", {{10, 1}}));
  box.touch(box.node("VISITLOG.DAT"), "2026-03-08 10:01:00");
  box.write_userinfo(3, "23:50");
  RunResult r = box.run("2026-03-10 00:10:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // One run adds two records, yesterday's ahead of today's. The graphs take the records that stand
  // just before today's, so their order in the file matters.
  EXPECT_EQ(usage(), usage_record("03/08/2026", {{10, 1}}) + usage_record("03/09/2026", {{23, 10}}) +
                         usage_record("03/10/2026", {{0, 10}}));
}

// The day has changed since the last call, but 23:10 is earlier than 23:30, so this call did not
// cross midnight. All 20 minutes belong to today, and yesterday's record must stay as it was.
TEST_F(Node, FirstCallOfNewDayInsideHourTwentyThreeStaysOnToday) {
  box.write(box.node("VISITLOG.DAT"), call_record("A", "B", "14400", "10:00", 1, 0));
  box.write(box.node("Visitors.dat"), usage_record("03/09/2026", {{10, 1}}));
  box.touch(box.node("VISITLOG.DAT"), "2026-03-09 10:01:00");
  box.write_userinfo(3, "23:10");
  RunResult r = box.run("2026-03-10 23:30:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Time : 20\n"), std::string::npos);
  std::string u = usage();
  EXPECT_EQ(u, usage_record("03/09/2026", {{10, 1}}) + usage_record("03/10/2026", {{23, 20}}));
  for (std::size_t rec = 0; rec < u.size() / 59; ++rec) {
    for (int h = 0; h < 24; ++h) EXPECT_GE(counter(u, rec, h), 0);
  }
}

// With local calls off, the log keeps just its old call, yet the 25 minutes still go into the
// usage record and HELLO2 is still drawn from that log.
TEST_F(Node, LocalCallWithLocalCallsOffIsNotLoggedButCounted) {
  box.write_config(box.config("20", "N"));
  box.write(box.node("VISITLOG.DAT"), call_record("A", "B", "14400", "10:00", 1, 0));
  box.write(box.node("Visitors.dat"), usage_record("03/10/2026", {{10, 1}}));
  box.touch(box.node("VISITLOG.DAT"), "2026-03-10 10:01:00");
  box.write_userinfo(1, "11:00");
  RunResult r = box.run("2026-03-10 11:25:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(log(), call_record("A", "B", "14400", "10:00", 1, 0));
  EXPECT_EQ(usage(), usage_record("03/10/2026", {{10, 1}, {11, 25}}));
  EXPECT_EQ(listed_callers(Sandbox::read(box.screen("HELLO2"))).size(), 1u);
}

TEST_F(Node, LocalCallsAllowedAreLoggedAndListed) {
  box.write_userinfo(1, "11:00");
  RunResult r = box.run("2026-03-10 11:25:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(log(), call_record("Sysop               ", "Hometown            ", "LOCAL", "11:00", 25, 0));
  auto callers = listed_callers(Sandbox::read(box.screen("HELLO2")));
  ASSERT_EQ(callers.size(), 1u);
  EXPECT_NE(callers[0].find(" LOCAL   11:00"), std::string::npos);
}

// Unlike a local call that is merely kept out of the log, this one does not count in the usage
// either, and no screen is drawn. Its time is still worked out and printed.
TEST_F(Node, ExitCallSameDayTouchesNothing) {
  std::string before = call_record("A", "B", "14400", "10:00", 1, 0);
  box.write(box.node("VISITLOG.DAT"), before);
  box.write(box.node("Visitors.dat"), usage_record("03/10/2026", {{10, 1}}));
  box.touch(box.node("VISITLOG.DAT"), "2026-03-10 10:01:00");
  box.write_userinfo(4, "11:00");
  RunResult r = box.run("2026-03-10 11:25:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\nUser num : 3\nUser : THE SYSOP                \nCity : HOMETOWN            \nTime : 25\nLocal Call\n");
  EXPECT_EQ(log(), before);
  EXPECT_EQ(usage(), usage_record("03/10/2026", {{10, 1}}));
  EXPECT_FALSE(Sandbox::exists(box.screen("HELLO2")));
}

// The day change is handled even though the call itself is dropped: yesterday's calls go to BLT4
// and the log is emptied. The usage file stays as it was, and neither the daily graph nor today's
// screen is drawn.
TEST_F(Node, ExitCallOnNewDayStillWritesYesterdayAndEmptiesLog) {
  box.write(box.node("VISITLOG.DAT"), call_record("Mary", "San Jose", "2400 ", "10:00", 7, 0));
  box.write(box.node("Visitors.dat"), usage_record("03/09/2026", {{10, 7}}));
  box.touch(box.node("VISITLOG.DAT"), "2026-03-09 10:07:00");
  box.write_userinfo(4, "08:00");
  RunResult r = box.run("2026-03-10 08:10:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Local Call\n"));
  EXPECT_EQ(log(), "");
  EXPECT_EQ(listed_callers(Sandbox::read(box.screen("BLT4"))).size(), 1u);
  EXPECT_EQ(usage(), usage_record("03/09/2026", {{10, 7}}));
  EXPECT_FALSE(Sandbox::exists(box.screen("BLT5")));
  EXPECT_FALSE(Sandbox::exists(box.screen("HELLO2")));
}

// With a limit of 2 the heading names the limit, and the last two calls are listed in log order.
// The counts have different bases: the total includes the three unlisted calls, while New Users
// leaves out Caller 1, also flagged as new, and so gives 2, not 3.
TEST_F(Node, LastNCallersHeadingCountsAllCalls) {
  box.write_config(box.config("2"));
  std::string calls;
  for (int i = 0; i < 4; ++i) calls += call_record("Caller " + std::to_string(i), "X", "14400", "10:0" + std::to_string(i), 1, i % 2);
  box.write(box.node("VISITLOG.DAT"), calls);
  box.touch(box.node("VISITLOG.DAT"), "2026-03-10 10:05:00");
  box.write_userinfo(2, "11:00");
  RunResult r = box.run("2026-03-10 11:05:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string s = Sandbox::read(box.screen("HELLO2"));
  EXPECT_NE(s.find("Last 2 Callers On The Night Owl BBS Today"), std::string::npos);
  auto callers = listed_callers(s);
  ASSERT_EQ(callers.size(), 2u);
  EXPECT_NE(callers[0].find("Caller 3"), std::string::npos);
  EXPECT_NE(callers[1].find("John Smith"), std::string::npos);
  // All five calls; new users only among the two listed (Caller 3 and John Smith).
  EXPECT_NE(s.find("Total Calls :   5  New Users :   2"), std::string::npos);
}

// Where file names are case-sensitive, opening by one fixed spelling would miss this file and
// start a second one. The old minute and the 30 new ones must add up to 31 here.
TEST_F(Node, ExistingVisitorsFileIsFoundWhateverItsCase) {
  box.write(box.node("VISITORS.DAT"), usage_record("03/10/2026", {{10, 1}}));
  box.write_userinfo(2, "10:00");
  RunResult r = box.run("2026-03-10 10:30:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(Sandbox::exists(box.node("Visitors.dat")));
  EXPECT_EQ(Sandbox::read(box.node("VISITORS.DAT")), usage_record("03/10/2026", {{10, 31}}));
}

// Two missing files give two messages, and the run goes on. A record without caller details is
// still appended and listed.
TEST_F(Node, MissingBbsFilesLogAnUnknownCaller) {
  ::unlink(box.path("bbs/users").c_str());
  RunResult r = box.run("2026-03-10 10:30:00");  // no USERINFO.BBS either
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "File does not exist\nFile does not exist\nTime : 0\n");
  EXPECT_EQ(log(), call_record("", "", "", "", 0, 0));
  EXPECT_FALSE(Sandbox::exists(box.node("Visitors.dat")));  // no logon time, no usage
  auto callers = listed_callers(Sandbox::read(box.screen("HELLO2")));
  ASSERT_EQ(callers.size(), 1u);
  EXPECT_EQ(callers[0].size(), 77u);  // the columns stay in line
}

// The logon time comes from the user info file, so it survives the failed lookup in the users
// file: the record keeps 10:00 and 30 minutes, and the usage counts them.
TEST_F(Node, UserNumberBeyondUsersFileLeavesCallerUnknown) {
  box.write_userinfo(9, "10:00");
  RunResult r = box.run("2026-03-10 10:30:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\nUser num : 8\nUser record not found\nTime : 30\n");
  EXPECT_EQ(log(), call_record("", "", "", "10:00", 30, 0));
  EXPECT_EQ(usage(), usage_record("03/10/2026", {{10, 30}}));
}

// Three failures run in turn in one sandbox. The log shows how far a run got: a bad number in the
// configuration stops it before the log exists, while a bad screen path is met after the new
// 58-byte record was written.
TEST_F(Node, RunTimeErrorsEndWithTheErrorNumber) {
  // Missing configuration file.
  RunResult r = box.run("2026-03-10 10:30:00", {"../nothing.cfg"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(r.err.empty());

  // Line 6 not a number.
  box.write_config(box.config("twenty"));
  box.write_userinfo(2, "10:00");
  r = box.run("2026-03-10 10:30:00");
  EXPECT_EQ(r.exit_code, 106);
  EXPECT_FALSE(Sandbox::exists(box.node("VISITLOG.DAT")));

  // A screen in a directory that does not exist.
  std::string cfg = box.config();
  std::string bad = "../screens/HELLO2";
  cfg.replace(cfg.find(bad), bad.size(), "../nowhere/HELLO2");
  box.write_config(cfg);
  r = box.run("2026-03-10 10:30:00");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(log().size(), 58u);  // what was written stays
}

// The ./ steps lead nowhere and just bring a valid path to 64 characters: 3 + 46 + 15. If the
// three extra letters were kept, the path would name no existing file and the run would end with
// 2.
TEST_F(Node, ConfigurationPathIsCutTo64Characters) {
  box.write_userinfo(2, "10:00");
  std::string path = ".//";
  for (int i = 0; i < 23; ++i) path += "./";
  path += "../visitlog.cfg";
  ASSERT_EQ(path.size(), 64u);
  RunResult r = box.run("2026-03-10 10:30:00", {path + "ZZZ"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(log().size(), 58u);
}

// The outcome shows the order of work on a new day: BLT4 and the log come before the graph, HELLO2
// after it. Stopping at the graph therefore leaves the new record in place, with the logon time as
// given and 0 minutes.
TEST_F(Node, GraphDueWithoutUsageHistoryStopsWithError2) {
  // A bad logon time leaves the history alone; the graph then finds no file.
  box.write(box.node("VISITLOG.DAT"), call_record("A", "B", "14400", "10:00", 1, 0));
  box.touch(box.node("VISITLOG.DAT"), "2026-03-09 10:01:00");
  box.write_userinfo(2, "ab:cd");
  RunResult r = box.run("2026-03-10 10:30:00");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(Sandbox::exists(box.screen("BLT4")));
  EXPECT_FALSE(Sandbox::exists(box.screen("HELLO2")));
  EXPECT_EQ(log(), call_record("John Smith         *", "New York            ", "14400", "ab:cd", 0, 1));

  // An empty history: a read past the end.
  box.write(box.node("Visitors.dat"), "");
  // The first run changed the log's content and date, so both are put back to make the next run a
  // day's first call again.
  box.write(box.node("VISITLOG.DAT"), call_record("A", "B", "14400", "10:00", 1, 0));
  box.touch(box.node("VISITLOG.DAT"), "2026-03-09 10:01:00");
  r = box.run("2026-03-10 10:30:00");
  EXPECT_EQ(r.exit_code, 100);
}

TEST_F(Node, RunWaitsWhileAnotherNodeHoldsTheLog) {
  box.write(box.node("VISITLOG.DAT"), "");
  box.touch(box.node("VISITLOG.DAT"), "2026-03-10 08:00:00");
  box.write_userinfo(3, "10:00");
  // Another node's run holds the log: this run must not touch the files until it lets go.
  int fd = ::open(box.node("VISITLOG.DAT").c_str(), O_RDWR | O_CLOEXEC);  // not inherited by the run
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  pid_t pid = box.start_run("2026-03-10 10:30:00");
  ::usleep(700 * 1000);
  int status = 0;
  // With WNOHANG, 0 means that the child is still running. EXPECT lets the test go on to release
  // the lock and collect the child even if this fails. The lock is advisory, so log() can still
  // read the file.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the run did not wait for the lock";
  EXPECT_EQ(log(), "");
  EXPECT_FALSE(Sandbox::exists(box.node("Visitors.dat")));
  ::close(fd);
  EXPECT_EQ(Sandbox::wait_for(pid), 0);
  EXPECT_EQ(log(), call_record("Mary Mcdonald       ", "San Jose            ", "2400 ", "10:00", 30, 0));
}

TEST_F(Node, RunGoesOnWithoutTheLockWhenItIsNeverLetGo) {
  box.write(box.node("VISITLOG.DAT"), "");
  box.touch(box.node("VISITLOG.DAT"), "2026-03-10 08:00:00");
  box.write_userinfo(3, "10:00");
  // A run hung on a slow share keeps the lock for good: the next node waits a while, then
  // writes its call as the program did before it locked anything.
  int fd = ::open(box.node("VISITLOG.DAT").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  pid_t pid = box.start_run("2026-03-10 10:30:00");
  // A watchdog far beyond the bounded wait, so that a run waiting without limit fails the test
  // instead of hanging it.
  int status = 0;
  pid_t done = 0;
  // 600 polls 100 ms apart allow about 60 seconds. waitpid gives 0 while the child runs, its pid
  // once it has ended and -1 on error; the last two both end the loop.
  for (int i = 0; i < 600 && done == 0; ++i) {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) ::usleep(100 * 1000);
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(fd);
  // Placed after the kill and the close, so that a failure here leaves neither a child nor a lock
  // behind.
  ASSERT_EQ(done, pid) << "the run waited for the lock without limit";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(log(), call_record("Mary Mcdonald       ", "San Jose            ", "2400 ", "10:00", 30, 0));
  EXPECT_EQ(usage(), usage_record("03/10/2026", {{10, 30}}));
}

// Each run adds a record to the log and 30 minutes to the same counter. A counter is read, raised
// and written back, so overlapping runs could overwrite each other's sum; 180 at the end shows
// that none did. The caller is the same in all runs, so their order does not matter.
TEST_F(Node, RunsOnSeveralNodesAtOnceLoseNoCall) {
  box.write(box.node("VISITLOG.DAT"), "");
  box.write(box.node("Visitors.dat"), usage_record("03/10/2026", {}));
  box.touch(box.node("VISITLOG.DAT"), "2026-03-10 08:00:00");
  box.write_userinfo(3, "10:00");
  const int runs = 6;
  for (int code : box.run_together("2026-03-10 10:30:00", runs)) EXPECT_EQ(code, 0);
  std::string l = log();
  ASSERT_EQ(l.size(), runs * 58u);
  for (int i = 0; i < runs; ++i) {
    EXPECT_EQ(l.substr(static_cast<std::size_t>(i) * 58, 58),
              call_record("Mary Mcdonald       ", "San Jose            ", "2400 ", "10:00", 30, 0));
  }
  EXPECT_EQ(usage(), usage_record("03/10/2026", {{10, 30 * runs}}));
}

// A whole record and 20 stray bytes make 78. The new record must start at 58, the last multiple of
// the record length; placed at 78 it would be out of step for a reader moving 58 bytes at a time.
// Written at 58 it covers the stray bytes, and the log ends at 116.
TEST_F(Node, TornRecordAtTheEndOfTheLogIsReplacedNotExtended) {
  box.write(box.node("VISITLOG.DAT"), call_record("A", "B", "14400", "10:00", 1, 0) + std::string(20, 'z'));
  box.touch(box.node("VISITLOG.DAT"), "2026-03-10 10:01:00");
  box.write_userinfo(2, "10:00");
  RunResult r = box.run("2026-03-10 10:30:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(log(), call_record("A", "B", "14400", "10:00", 1, 0) +
                       call_record("John Smith         *", "New York            ", "14400", "10:00", 30, 1));
}

}  // namespace
