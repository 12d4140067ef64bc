/*
 * Builds a caller listing as two strings, one plain and one with colour sequences, and writes them
 * as a pair of files. The rows are added to both strings side by side from the same padded pieces,
 * so a change to one layout has to be made to the other as well. Between its borders a row is 74
 * columns wide, and the helpers pad short text to keep the right border in line. They do not cut
 * long text, which pushes the border to the right.
 */
#include "screens.hpp"

#include <algorithm>

namespace visitlog {
namespace {

using namespace cp437;

constexpr std::size_t kTextWidth = 72;

std::string rep(char c, std::size_t n) { return std::string(n, c); }
std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Caller texts come from files written by other programs: control bytes would act on the caller's
// terminal (an ESC starts a sequence, a CR or LF breaks the frame), so they are shown as blanks.
// Short fields are padded so that the columns stay in line.
std::string column_text(std::string_view text, std::size_t width) {
  std::string out(text);
  for (char& c : out) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative, and
    // accented letters would be blanked as control bytes.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// Columns of one listed caller from the name to the minutes used.
std::string caller_columns(const CallRecord& r) {
  // The fields and gaps add up to 69 columns; the caller adds one blank before and four after to
  // reach 74.
  std::string s;
  s += column_text(r.name, 20);
  s += blanks(2);
  s += column_text(r.city, 20);
  s += blanks(6);
  // Width 0 asks only for the control bytes to be blanked; the padding goes on the left instead,
  // so "2400" becomes two blanks and "2400".
  s += right_aligned(column_text(r.connection, 0), 6);
  s += blanks(3);
  s += column_text(r.logon_time, 5);
  s += blanks(4);
  s += right_aligned(r.minutes, 3);
  return s;
}

bool is_local(const CallRecord& r) { return r.connection == kLocalConnection; }

}  // namespace

std::string centre72(std::string_view text) {
  // This test must come before the subtraction, which is unsigned and would wrap for longer text.
  if (text.size() > kTextWidth) return std::string(text);
  // An odd blank goes to the right: 7 characters get 32 blanks in front and 33 behind.
  std::size_t left = (kTextWidth - text.size()) / 2;
  std::string out = blanks(left);
  out += text;
  out += blanks(kTextWidth - text.size() - left);
  return out;
}

std::string sysop_line(std::string_view sysop, const Date& today) {
  std::string s = centre72(std::string("Sysop, ") + std::string(sysop));
  // Insert the date before column 62, then drop the ten columns after it: column 72 stays put.
  std::string date = format_date(today);
  std::size_t at = std::min<std::size_t>(61, s.size());
  // With a ten-character date the line grows from 72 to 82 columns, and the erase below brings it
  // back to 72. The date overwrites whatever part of a long name reaches those columns.
  s.insert(at, date);
  std::size_t drop_at = 71;
  if (drop_at < s.size()) s.erase(drop_at, 10);
  return s;
}

std::string right_aligned(long value, std::size_t width) { return right_aligned(std::to_string(value), width); }

std::string right_aligned(std::string_view text, std::size_t width) {
  std::string out;
  if (text.size() < width) out = blanks(width - text.size());
  out += text;
  return out;
}

ScreenPair render_caller_screen(const CallerScreenInput& in, std::span<const CallRecord> log,
                                ColourPair colours) {
  const std::string F(colour_sequence(colours.frame));
  const std::string T(colour_sequence(colours.text));
  const std::string eol(kLineEnd);
  const long count = static_cast<long>(log.size());
  const long n = in.callers_to_print;

  std::size_t start = 0;
  std::string heading;
  // With 30 calls and n = 20, start is 10 and the last 20 are taken. From 99 up, or when the log
  // holds no more than n calls, start stays 0 and the other heading is used.
  if (n < 99 && n < count) {
    // The last n calls; a negative count lists none.
    start = static_cast<std::size_t>(std::clamp(count - n, 0L, count));
    heading = "Last " + std::to_string(n) + " Callers On " + std::string(in.bbs_name) + " " + std::string(in.day_word);
  } else {
    heading = "Guestlog " + std::string(in.bbs_name) + " " + std::string(in.day_word);
  }
  const std::string H = centre72(heading);
  const std::string S = sysop_line(in.sysop_name, in.today);

  const std::string top = std::string(1, kDoubleTopLeft) + rep(kDoubleHorizontal, 74) + kDoubleTopRight;
  const std::string rule = std::string(1, kTeeRightDouble) + rep(kSingleHorizontal, 74) + kTeeLeftDouble;
  const std::string bottom = std::string(1, kDoubleBottomLeft) + rep(kDoubleHorizontal, 74) + kDoubleBottomRight;
  // Widths to keep when editing: columns1 is 73 plus the blank before it, columns2 is 17 after 57
  // blanks, and the pieces of the underline make 74.
  const std::string columns1 = "Name" + blanks(18) + "City" + blanks(23) + "Baud" + blanks(4) + "Time" + blanks(4) + "Minutes" + blanks(1);
  const std::string columns2 = "Called" + blanks(5) + "Used" + blanks(2);
  const std::string underline = std::string(1, kTeeRightDouble) + rep(kSingleHorizontal, 22) + " " +
                                rep(kSingleHorizontal, 24) + blanks(2) + rep(kSingleHorizontal, 6) + blanks(2) +
                                rep(kSingleHorizontal, 7) + blanks(2) + rep(kSingleHorizontal, 8) + kTeeLeftDouble;
  const char V = kDoubleVertical;

  ScreenPair out;
  std::string& p = out.plain;
  std::string& c = out.colour;

  p += " " + top + eol;
  c += std::string(kClearScreen) + " " + F + top + eol;

  p += std::string(" ") + V + " " + H + " " + V + " " + eol;
  // The text colour is switched on after the left border and the frame colour is restored before
  // the right one. The sysop row below has no such switch and stays in the frame colour.
  c += " " + F + V + " " + T + H + F + " " + V + " " + eol;

  p += std::string(" ") + V + " " + S + " " + V + eol;
  c += " " + F + V + " " + S + " " + V + eol;

  p += " " + rule + eol;
  c += " " + F + rule + eol;

  p += std::string(" ") + V + " " + columns1 + V + eol;
  c += " " + F + V + " " + T + columns1 + F + V + eol;

  p += std::string(" ") + V + blanks(57) + columns2 + V + eol;
  c += " " + F + V + blanks(57) + T + columns2 + F + V + eol;

  p += " " + underline + eol;
  c += " " + F + underline + eol;

  long new_users = 0;
  for (std::size_t i = start; i < log.size(); ++i) {
    const CallRecord& r = log[i];
    // Counted before the local test, so a hidden local call still adds to the new users. Calls
    // before start do not, while the total below covers the whole log.
    new_users += r.new_user;
    // Hidden calls are not made up for by earlier ones: of 20 calls taken with 3 local ones
    // hidden, 17 rows appear.
    if (is_local(r) && !in.allow_local) continue;
    const std::string cols = caller_columns(r);
    p += std::string(" ") + V + " " + cols + blanks(4) + V + eol;
    c += " " + F + V + " " + T + cols + blanks(4) + F + V + eol;
  }

  p += " " + rule + eol;
  c += " " + F + rule + eol;

  const std::string total = right_aligned(count, 3);
  const std::string fresh = right_aligned(new_users, 3);
  p += std::string(" ") + V + blanks(2) + "Total Calls : " + total + blanks(2) + "New Users : " + fresh + blanks(38) + V + eol;
  c += " " + F + V + blanks(2) + T + "Total Calls : " + F + total + blanks(2) + T + "New Users : " + F + fresh +
       blanks(38) + F + V + eol;

  p += " " + bottom + eol;
  c += " " + F + bottom + eol;

  // The banner is placed separately in each file: 32 blanks before it here, 27 in the colour
  // version.
  p += blanks(32) + std::string(kBanner) + " " + eol;
  c += blanks(20) + T + blanks(7) + std::string(kBanner) + eol;
  // Only the colour file needs this, so that its colours do not carry over into whatever the
  // terminal shows next.
  c += std::string(kResetAttributes) + eol;
  return out;
}

std::string colour_path(std::string_view plain_path) { return std::string(plain_path) + "c"; }

void write_screen(const std::string& plain_path, const ScreenPair& screen) {
  // If this write throws, the colour file is left as it was.
  write_file(plain_path, screen.plain);
  write_file(colour_path(plain_path), screen.colour);
}

}  // namespace visitlog
