// Byte-for-byte checks of one caller screen and one graph screen, plain and colour. The colour
// pair is drawn at random: it is read back from the colour file and checked against the table.
#include <gtest/gtest.h>

#include <map>

#include "sandbox.hpp"

namespace {

using namespace vltest;

const std::string E = "\r\n";
const std::string ESC = "\x1b";
// Indexed by colour number, so a result of colour_at can be used here and in kTextFor directly.
// Numbers 1 to 9 have distinct sequences of seven bytes each.
const std::vector<std::string> kColours = {"",           ESC + "[0;31m", ESC + "[0;32m", ESC + "[0;33m", ESC + "[0;34m",
                                           ESC + "[0;35m", ESC + "[0;36m", ESC + "[0;37m", ESC + "[1;37m", ESC + "[1;33m"};
// Text colour for each frame colour: frame 1 goes with text 7. Frames 2 and 4 both go with text 9,
// so the frame cannot be derived from the text; the tests read the frame colour from the file and
// look up the text colour.
const int kTextFor[10] = {0, 7, 9, 1, 9, 8, 3, 1, 2, 6};

// Returns 0 when none of the nine sequences starts at this offset, so a test must check for at
// least 1 before it indexes with a frame colour. An offset beyond the end of the string makes
// compare throw.
int colour_at(const std::string& s, std::size_t at) {
  for (int n = 1; n <= 9; ++n) {
    if (s.compare(at, kColours[n].size(), kColours[n]) == 0) return n;
  }
  return 0;
}

// The banner is the implementer's wording: take it from the plain file's last line.
std::string banner_of_caller_screen(const std::string& plain) {
  // The last line is 32 blanks, the banner, one blank and the line end. The last blank followed by
  // a line end marks where the banner stops; the search back from there finds the previous line
  // end, and two bytes further the line starts.
  std::size_t end = plain.rfind(" \r\n");
  std::size_t start = plain.rfind("\r\n", end - 1) + 2;
  return plain.substr(start + 32, end - start - 32);
}

// Two calls logged earlier plus the new one give three rows; John Smith's 80 minutes run from
// 10:45 to the faked 12:05. Both expected screens are built from the same headings and rows, so
// they differ in colour codes and a few blanks.
TEST(ExactBytes, CallerScreenPlainAndColour) {
  Sandbox box;
  box.write_users(standard_users());
  box.write_config(box.config());
  box.write(box.node("VISITLOG.DAT"), call_record("Mary Mcdonald       ", "San Jose            ", "2400 ", "08:00", 5, 0) +
                                          call_record("Sysop               ", "Hometown            ", "LOCAL", "09:12", 123, 0));
  // Must follow the write, which sets the file time to the real clock. Dated the same day as the
  // faked clock, the log counts as today's and keeps its two calls.
  box.touch(box.node("VISITLOG.DAT"), "2026-03-10 09:00:00");
  box.write_userinfo(2, "10:45");
  RunResult r = box.run("2026-03-10 12:05:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const std::string plain = Sandbox::read(box.screen("HELLO2"));
  const std::string colour = Sandbox::read(box.screen("HELLO2c"));
  const std::string banner = banner_of_caller_screen(plain);
  ASSERT_TRUE(banner.starts_with("VISITLOG"));

  const std::string V = "\xBA";
  const std::string top = "\xC9" + R('\xCD', 74) + "\xBB";
  const std::string rule = "\xC7" + R('\xC4', 74) + "\xB6";
  const std::string bottom = "\xC8" + R('\xCD', 74) + "\xBC";
  // The frame has 74 columns inside. Here 20 + 32 + 20 makes 72, and the blank added on either
  // side below fills the rest, so another BBS name would need other padding.
  const std::string heading = B(20) + "Guestlog The Night Owl BBS Today" + B(20);
  const std::string sysop = B(28) + "Sysop, John Doe" + B(18) + "03/10/2026" + B(1);
  const std::string cols1 = "Name                  City                       Baud    Time    Minutes ";
  const std::string cols2 = "Called     Used  ";
  const std::string under = "\xC7" + R('\xC4', 22) + " " + R('\xC4', 24) + "  " + R('\xC4', 6) + "  " + R('\xC4', 7) +
                            "  " + R('\xC4', 8) + "\xB6";
  // Columns: name 20, 2 blanks, city 20, 6 blanks, connection right-aligned in 6, 3 blanks, time,
  // 4 blanks, minutes right-aligned in 3.
  const std::vector<std::string> rows = {
      "Mary Mcdonald       " + B(2) + "San Jose            " + B(6) + " 2400 " + B(3) + "08:00" + B(4) + "  5",
      "Sysop               " + B(2) + "Hometown            " + B(6) + " LOCAL" + B(3) + "09:12" + B(4) + "123",
      "John Smith         *" + B(2) + "New York            " + B(6) + " 14400" + B(3) + "10:45" + B(4) + " 80",
  };
  const std::string totals_label = "Total Calls : ";
  const std::string new_label = "New Users : ";

  std::string want = " " + top + E + " " + V + " " + heading + " " + V + " " + E + " " + V + " " + sysop + " " + V + E +
                     " " + rule + E + " " + V + " " + cols1 + V + E + " " + V + B(57) + cols2 + V + E + " " + under + E;
  for (const auto& row : rows) want += " " + V + " " + row + B(4) + V + E;
  want += " " + rule + E + " " + V + "  " + totals_label + "  3  " + new_label + "  1" + B(38) + V + E + " " + bottom + E +
          B(32) + banner + " " + E;
  EXPECT_EQ(plain, want);
  for (std::size_t at = 0, n = 0; n < 12; ++n) {  // every framed line is 77 wide (line 2: 78)
    std::size_t end = plain.find(E, at);
    EXPECT_EQ(end - at, n == 1 ? 78u : 77u) << "line " << n + 1;
    at = end + 2;
  }

  ASSERT_TRUE(colour.starts_with(ESC + "[2J "));
  // ESC [2J takes four bytes and the blank one, so the first frame colour starts at offset 5.
  const int f = colour_at(colour, 5);
  ASSERT_GE(f, 1);
  const std::string F = kColours[f];
  const std::string T = kColours[kTextFor[f]];
  // The frame colour is set again on each framed line. The sysop line and the two totals stay in
  // it, while headings and rows switch to the text colour. The banner follows 20 + 7 blanks here,
  // against 32 in the plain file, with no blank after it.
  std::string cwant = ESC + "[2J " + F + top + E + " " + F + V + " " + T + heading + F + " " + V + " " + E + " " + F + V +
                      " " + sysop + " " + V + E + " " + F + rule + E + " " + F + V + " " + T + cols1 + F + V + E + " " + F +
                      V + B(57) + T + cols2 + F + V + E + " " + F + under + E;
  for (const auto& row : rows) cwant += " " + F + V + " " + T + row + B(4) + F + V + E;
  cwant += " " + F + rule + E + " " + F + V + "  " + T + totals_label + F + "  3  " + T + new_label + F + "  1" + B(38) +
           F + V + E + " " + F + bottom + E + B(20) + T + B(7) + banner + E + ESC + "[0m" + E;
  EXPECT_EQ(colour, cwant);
}

TEST(ExactBytes, DailyGraphPlainAndColour) {
  Sandbox box;
  box.write_users(standard_users());
  box.write_config(box.config());
  box.write(box.node("VISITLOG.DAT"), call_record("A", "B", "14400", "10:00", 1, 0));
  // Six minutes make one step of height and the remainder is dropped: 60 give 10, 59 give 9, 6
  // give 1. The 600 minutes of 9 March would fill hour 3 if the graph took in more than the last
  // day.
  box.write(box.node("Visitors.dat"), usage_record("03/09/2026", {{3, 600}}) +
                                          usage_record("03/10/2026", {{0, 60}, {1, 30}, {14, 36}, {22, 59}, {23, 6}}));
  box.touch(box.node("VISITLOG.DAT"), "2026-03-10 23:59:00");
  box.write_userinfo(3, "09:00");
  RunResult r = box.run("2026-03-11 09:30:00");
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const std::string plain = Sandbox::read(box.screen("BLT5"));
  const std::string colour = Sandbox::read(box.screen("BLT5c"));
  // Line 2: ESC [2J, the attribute sequence of this implementation, 35 blanks, the banner.
  const std::string head = E + ESC + "[2J" + ESC + "[0m" + B(35);
  ASSERT_TRUE(plain.starts_with(head));
  const std::string banner = plain.substr(head.size(), plain.find(E, head.size()) - head.size());
  ASSERT_TRUE(banner.starts_with("VISITLOG"));

  std::map<int, int> heights = {{0, 10}, {1, 5}, {14, 6}, {22, 9}, {23, 1}};
  // A cell is filled when the bar reaches its row, so hour 14 with height 6 fills rows 6 down to
  // 1. Even and odd hours have different shades. Two characters and a blank per hour make 72
  // columns.
  auto cells = [&heights](int row) {
    std::string s;
    for (int h = 0; h < 24; ++h) {
      int k = heights.count(h) ? heights[h] : 0;
      s += (k >= row ? (h % 2 == 0 ? "\xB1\xB1" : "\xB0\xB0") : "  ");
      s += " ";
    }
    return s;
  };
  const std::string V = "\xBA";
  const std::string title = B(14) + "Usage Stats for The Night Owl BBS Yesterday" + B(15);
  const std::string top = "\xD6" + R('\xC4', 74) + "\xB7";
  const std::string rule = "\xC7" + R('\xC4', 74) + "\xB6";
  const std::string empty = V + B(74) + V;
  std::string axis = "\xD3";
  for (int i = 0; i < 24; ++i) axis += "\xC4\xC4\xC2";
  axis += "\xC4\xC4\xBD";
  const std::string ticks = "\xB3     \xB3     \xB3     \xB3     \xB3     \xB3     \xB3     \xB3     \xB3     \xB3     \xB3     \xB3";
  const std::string odd = "01:00 03:00 05:00 07:00 09:00 11:00 13:00 15:00 17:00 19:00 21:00 23:00";
  const char* labels[] = {"100", " 90", " 80", " 70", " 60", " 50", " 40", " 30", " 20", " 10"};

  std::string want = head + banner + E + B(3) + top + E + B(3) + V + " " + title + " " + V + E + B(3) + rule + E + B(3) +
                     empty + E + "%  " + empty + E;
  for (int row = 10; row >= 1; --row) want += std::string(labels[10 - row]) + "\xB6  " + cells(row) + V + E;
  want += " 0 " + axis + E + B(4);
  // Each label is centred under its hour's tick: 00:00 takes columns 4 to 8 around column 6. Hours
  // are three columns apart and labels five wide, so the odd hours need a line of their own
  // further down.
  for (int h = 0; h < 24; h += 2) want += (h < 10 ? "0" : "") + std::to_string(h) + ":00\xB3";
  want += B(3) + E + B(9) + ticks + B(3) + E + B(7) + odd + " " + E + E;
  EXPECT_EQ(plain, want);

  // Colour file: the text colour opens line 2, the frame colour line 3.
  const std::string chead = E + ESC + "[2J" + B(17);
  ASSERT_TRUE(colour.starts_with(chead));
  const int t = colour_at(colour, chead.size());
  const std::size_t line3 = colour.find(E, chead.size()) + 2;
  const int f = colour_at(colour, line3);
  ASSERT_GE(f, 1);
  EXPECT_EQ(t, kTextFor[f]);
  const std::string F = kColours[f];
  const std::string T = kColours[kTextFor[f]];
  std::string cwant = chead + T + B(18) + banner + E + F + B(3) + top + E + B(3) + F + V + " " + T + title + F + " " + V +
                      E + B(3) + F + rule + E + B(3) + F + empty + E + "%  " + F + empty + E;
  for (int row = 10; row >= 1; --row) {
    cwant += T + labels[10 - row] + F + "\xB6  " + T + cells(row) + F + V + E;
  }
  cwant += " " + T + "0 " + F + axis + E + B(4);
  for (int h = 0; h < 24; h += 2) cwant += T + (h < 10 ? "0" : "") + std::to_string(h) + ":00" + F + "\xB3";
  cwant += B(3) + E + B(9) + F + ticks + B(3) + E + B(7) + T + odd + E + ESC + "[0m" + E;
  EXPECT_EQ(colour, cwant);
}

}  // namespace
