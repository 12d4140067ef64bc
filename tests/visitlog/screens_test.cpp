// Screen texts: centring, the sysop line, which callers a screen lists and the bar heights.
#include <gtest/gtest.h>

#include "ansi.hpp"
#include "graphs.hpp"
#include "screens.hpp"

namespace {

using namespace visitlog;

// The padding is half of what is left of 72 columns, rounded down, on the left, and the rest goes
// on the right: "abc" leaves 69, so 34 before and 35 after. Text of 72 characters or more comes
// back whole, neither padded nor cut, and an empty string gives a full blank line.
TEST(Screens, Centre72) {
  EXPECT_EQ(centre72("ab"), std::string(35, ' ') + "ab" + std::string(35, ' '));
  EXPECT_EQ(centre72("abc"), std::string(34, ' ') + "abc" + std::string(35, ' '));
  EXPECT_EQ(centre72(std::string(72, 'x')), std::string(72, 'x'));
  EXPECT_EQ(centre72(std::string(80, 'x')), std::string(80, 'x'));
  EXPECT_EQ(centre72(""), std::string(72, ' '));
}

TEST(Screens, SysopLineCarriesTheDateInColumns62To71) {
  const Date d{2026, 3, 10};
  std::string s = sysop_line("John Doe", d);
  ASSERT_EQ(s.size(), 72u);
  EXPECT_EQ(s.substr(61, 10), "03/10/2026");
  // "Sysop, John Doe" has 15 characters, so centring puts (72 - 15) / 2 = 28 blanks before it and
  // the text ends at column 43, well clear of the date.
  EXPECT_EQ(s.substr(0, 43), std::string(28, ' ') + "Sysop, John Doe");
  // A long name is overwritten by the date; column 72 keeps its character.
  std::string longname(35, 'N');
  s = sysop_line(longname, d);
  ASSERT_EQ(s.size(), 72u);
  EXPECT_EQ(s.substr(61, 10), "03/10/2026");
  std::string centred = centre72("Sysop, " + longname);
  EXPECT_EQ(s.substr(0, 61), centred.substr(0, 61));
  EXPECT_EQ(s[71], centred[71]);
}

// Builds n calls that all count as new users. With local_every_third, records 0, 3, 6 and so on
// have the connection "LOCAL".
std::vector<CallRecord> calls(int n, bool local_every_third = false) {
  std::vector<CallRecord> v;
  for (int i = 0; i < n; ++i) {
    CallRecord r{"Caller " + std::to_string(i), "City", local_every_third && i % 3 == 0 ? "LOCAL" : "14400", "10:00", 3, 1};
    r.name.resize(20, ' ');
    r.city.resize(20, ' ');
    v.push_back(r);
  }
  return v;
}

// Counts the callers listed by their name prefix. The trailing space matters: a heading such as
// "Last 20 Callers On" has an "s" there and is not counted.
int listed(const std::string& plain) {
  int n = 0;
  for (std::size_t at = plain.find("Caller "); at != std::string::npos; at = plain.find("Caller ", at + 1)) ++n;
  return n;
}

// The total covers the whole log, but new users are counted only among the calls selected: 25
// records with a limit of 20 give 25 and 20. A log shorter than the limit gets the "Guestlog"
// heading, and so does a limit of 99, which lists all 120 records. Zero or a negative limit
// selects nobody, yet the total stays.
TEST(Screens, CallerSelection) {
  CallerScreenInput in;
  in.bbs_name = "Owl";
  in.sysop_name = "Sam";
  in.day_word = "Today";
  in.today = Date{2026, 3, 10};
  in.allow_local = true;
  struct Case {
    int n;
    int records;
    const char* heading;
    int shown;
    const char* totals;
  } cases[] = {
      {20, 25, "Last 20 Callers On Owl Today", 20, "Total Calls :  25  New Users :  20"},
      {20, 12, "Guestlog Owl Today", 12, "Total Calls :  12  New Users :  12"},
      {99, 120, "Guestlog Owl Today", 120, "Total Calls : 120  New Users : 120"},
      {0, 3, "Last 0 Callers On Owl Today", 0, "Total Calls :   3  New Users :   0"},
      {-5, 3, "Last -5 Callers On Owl Today", 0, "Total Calls :   3  New Users :   0"},
  };
  for (const auto& c : cases) {
    in.callers_to_print = c.n;
    auto log = calls(c.records);
    ScreenPair s = render_caller_screen(in, log, colour_pair(1));
    // The heading is searched for with its padding, so its centring is checked along with its
    // words.
    EXPECT_NE(s.plain.find(centre72(c.heading)), std::string::npos) << c.n << "/" << c.records;
    EXPECT_EQ(listed(s.plain), c.shown) << c.n << "/" << c.records;
    EXPECT_NE(s.plain.find(c.totals), std::string::npos) << c.n << "/" << c.records;
  }
}

// Hiding local calls affects the list only: of six calls four are shown, while both totals stay at
// 6.
TEST(Screens, LocalCallsHiddenStillCount) {
  CallerScreenInput in;
  in.bbs_name = "Owl";
  in.sysop_name = "Sam";
  in.day_word = "Yesterday";
  in.today = Date{2026, 3, 10};
  in.callers_to_print = 50;
  in.allow_local = false;
  auto log = calls(6, true);  // callers 0 and 3 are local
  ScreenPair s = render_caller_screen(in, log, colour_pair(4));
  EXPECT_EQ(listed(s.plain), 4);
  EXPECT_NE(s.plain.find("Total Calls :   6  New Users :   6"), std::string::npos);
  EXPECT_EQ(s.plain.find("LOCAL"), std::string::npos);
  EXPECT_EQ(s.plain.find('\x1b'), std::string::npos);  // no colour in the plain file
}

TEST(Screens, ControlBytesFromTheLogAreShownAsBlanks) {
  CallerScreenInput in;
  in.bbs_name = "Owl";
  in.sysop_name = "Sam";
  in.day_word = "Today";
  in.today = Date{2026, 3, 10};
  in.callers_to_print = 20;
  std::vector<CallRecord> log = {CallRecord{"Evil\x1b[2J\r\n", "X", "14400", "10:00", 1, 0}};
  ScreenPair s = render_caller_screen(in, log, colour_pair(2));
  EXPECT_EQ(s.plain.find('\x1b'), 0u + std::string::npos);
  // Each control byte becomes one blank, so the text keeps its length: ESC leaves one blank before
  // "[2J", CR and LF two after it.
  EXPECT_NE(s.plain.find("Evil [2J  "), std::string::npos);
}

TEST(Screens, ColourPairsFollowTheTable) {
  const int want[] = {7, 9, 1, 9, 8, 3, 1, 2, 6};
  for (int f = 1; f <= 9; ++f) {
    // Different numbers may share a text colour (2 and 4 both give 9), so the number must be
    // recovered from the sequence itself.
    EXPECT_EQ(colour_pair(f).text, want[f - 1]);
    EXPECT_EQ(colour_number_at(colour_sequence(f)), f);
  }
  EXPECT_EQ(colour_sequence(1), "\x1b[0;31m");
  EXPECT_EQ(colour_sequence(8), "\x1b[1;37m");
  EXPECT_EQ(colour_sequence(9), "\x1b[1;33m");
  EXPECT_EQ(colour_sequence(0), "");
}

// A bar is the average minutes per day divided by 6, rounded down and held between 0 and 10: 59
// minutes in one day give 9, and 186 over 31 days average 6 and give 1.
TEST(Graphs, BarHeights) {
  struct Case {
    int minutes;
    int days;
    int height;
  } cases[] = {
      {36, 1, 6}, {59, 1, 9}, {60, 1, 10}, {600, 1, 10}, {0, 1, 0}, {-20, 1, 0}, {5, 1, 0}, {6, 1, 1},
      {180, 3, 10}, {90, 3, 5}, {186, 31, 1}, {42, 7, 1},
  };
  for (const auto& c : cases) {
    std::vector<HourCounters> recs(1);
    recs[0][14] = static_cast<std::int16_t>(c.minutes);
    // The divisor is the days argument, not the number of records: here a single record may stand
    // for 31 days.
    BarHeights h = bar_heights(recs, c.days);
    EXPECT_EQ(h[14], c.height) << c.minutes << "/" << c.days;
    EXPECT_EQ(h[13], 0);
  }
  // Totals add up over the records read.
  std::vector<HourCounters> recs(3);
  for (auto& r : recs) r[2] = 20;
  // Three records of 20 minutes make 60: over 3 days that averages 20 and gives height 3, over 1
  // day it reaches the limit of 10.
  EXPECT_EQ(bar_heights(recs, 3)[2], 3);
  EXPECT_EQ(bar_heights(recs, 1)[2], 10);
}

TEST(Graphs, EveryGridLineIs79Wide) {
  BarHeights h{};
  // Heights run from 0 to 10 and start again, so hours 10 and 21 have full bars.
  for (int i = 0; i < 24; ++i) h[static_cast<std::size_t>(i)] = i % 11;
  ScreenPair s = render_graph(graph_title("Owl", "Last Week"), h, colour_pair(3));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < s.plain.size();) {
    // The split relies on every line, the last included, ending in CR LF.
    std::size_t end = s.plain.find("\r\n", at);
    lines.push_back(s.plain.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 22u);
  for (std::size_t i = 2; i <= 20; ++i) EXPECT_EQ(lines[i].size(), 79u) << "line " << i + 1;
  // Row r of the grid is at index 17 - r, so row 10 is lines[7] and row 1 is lines[16]. Hour h
  // takes two characters from offset 6 + 3 * h.
  EXPECT_EQ(lines[7 + 10 - 1].substr(6 + 3 * 1, 2), "\xB0\xB0");  // hour 1, height 1, row 1
  EXPECT_EQ(lines[7 + 10 - 2].substr(6 + 3 * 1, 2), "  ");
  EXPECT_EQ(lines[7].substr(6 + 3 * 10, 2), "\xB1\xB1");  // hour 10 reaches row 10
}

}  // namespace
