/*
 * Draws a usage graph of 24 hourly bars as text, once plain and once with colour sequences.
 * bar_heights reduces the day records to a height of 0 to 10 per hour, and render_graph builds
 * both screens side by side, with grid_row supplying the cells. The shared frame pieces are built
 * once, so a change to a width must be matched in each piece that lines up with it.
 */
#include "graphs.hpp"

#include <cstdio>

namespace visitlog {
namespace {

using namespace cp437;

std::string blanks(std::size_t n) { return std::string(n, ' '); }
std::string rep(char c, std::size_t n) { return std::string(n, c); }

std::string hour_label(int hour) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:00", hour);
  return buf;
}

// Row `row` (1 = lowest) of the 24 hour cells, each followed by a blank.
std::string grid_row(const BarHeights& heights, int row) {
  std::string s;
  for (int h = 0; h < 24; ++h) {
    if (heights[static_cast<std::size_t>(h)] >= row) {
      // Alternating shades keep the bars of neighbouring hours apart.
      char bar = h % 2 == 0 ? kMediumShade : kLightShade;
      s += bar;
      s += bar;
    } else {
      s += blanks(2);
    }
    s += ' ';
  }
  return s;
}

}  // namespace

// Height is the average share of the hour in use, in tenths, rounded down. 210 minutes over 7 days
// average 30 a day, so 5 rows; an average below 6 minutes shows no bar. Days below 1 are raised to
// 1 to avoid dividing by zero.
BarHeights bar_heights(std::span<const HourCounters> records, int days) {
  BarHeights heights{};
  if (days < 1) days = 1;
  for (std::size_t h = 0; h < 24; ++h) {
    long long total = 0;
    for (const auto& r : records) total += r[h];
    if (total <= 0) continue;
    double tenths = static_cast<double>(total) / days / 60.0 * 10.0;
    heights[h] = tenths >= 10.0 ? 10 : static_cast<int>(tenths);
  }
  return heights;
}

std::string graph_title(std::string_view bbs_name, std::string_view period) {
  return centre72("Usage Stats for " + std::string(bbs_name) + " " + std::string(period));
}

// The frame is 74 columns inside its borders. The title has a blank on each side, so it must be 72
// columns wide or the right border shifts.
ScreenPair render_graph(std::string_view title, const BarHeights& heights, ColourPair colours) {
  const std::string F(colour_sequence(colours.frame));
  const std::string T(colour_sequence(colours.text));
  const std::string eol(kLineEnd);
  const std::string banner(kBanner);
  const std::string B(title);
  const char V = kDoubleVertical;

  const std::string top = std::string(1, kTopLeftDoubleV) + rep(kSingleHorizontal, 74) + kTopRightDoubleV;
  const std::string rule = std::string(1, kTeeRightDouble) + rep(kSingleHorizontal, 74) + kTeeLeftDouble;
  const std::string empty_row = std::string(1, V) + blanks(74) + V;
  std::string axis = std::string(1, kBottomLeftDoubleV);
  // 24 groups of three and a closing pair fill the 74 columns. Each tee stands under the first
  // column of its hour's bar.
  for (int i = 0; i < 24; ++i) axis += rep(kSingleHorizontal, 2) + kTeeDown;
  axis += rep(kSingleHorizontal, 2) + kBottomRightDoubleV;
  std::string ticks = std::string(1, kSingleVertical);
  for (int i = 0; i < 11; ++i) ticks += blanks(5) + kSingleVertical;
  const std::string odd_labels = "01:00 03:00 05:00 07:00 09:00 11:00 13:00 15:00 17:00 19:00 21:00 23:00";

  ScreenPair out;
  std::string& p = out.plain;
  std::string& c = out.colour;

  p += eol;
  c += eol;

  // The plain file resets the attributes where the colour file sets the text colour.
  p += std::string(kClearScreen) + std::string(kResetAttributes) + blanks(35) + banner + eol;
  c += std::string(kClearScreen) + blanks(17) + T + blanks(18) + banner + eol;

  p += blanks(3) + top + eol;
  c += F + blanks(3) + top + eol;

  p += blanks(3) + V + " " + B + " " + V + eol;
  c += blanks(3) + F + V + " " + T + B + F + " " + V + eol;

  p += blanks(3) + rule + eol;
  c += blanks(3) + F + rule + eol;

  p += blanks(3) + empty_row + eol;
  c += blanks(3) + F + empty_row + eol;

  p += "%" + blanks(2) + empty_row + eol;
  c += "%" + blanks(2) + F + empty_row + eol;

  // Row 10 is the top line, labelled 100, and is filled only for hours at full height.
  for (int row = 10; row >= 1; --row) {
    const std::string label = right_aligned(10L * row, 3);
    const std::string cells = grid_row(heights, row);
    p += label + kTeeLeftDouble + blanks(2) + cells + V + eol;
    c += T + label + F + kTeeLeftDouble + blanks(2) + T + cells + F + V + eol;
  }

  p += " 0 " + axis + eol;
  c += " " + T + "0" + " " + F + axis + eol;

  p += blanks(4);
  c += blanks(4);
  // Each label and its bar take six columns, the width of two hours. Even labels are centred under
  // their own tees, and the bars carry the odd hours' tees down to the labels two lines below.
  for (int h = 0; h < 24; h += 2) {
    p += hour_label(h) + kSingleVertical;
    c += T + hour_label(h) + F + kSingleVertical;
  }
  p += blanks(3) + eol;
  c += blanks(3) + eol;

  p += blanks(9) + ticks + blanks(3) + eol;
  c += blanks(9) + F + ticks + blanks(3) + eol;

  p += blanks(7) + odd_labels + " " + eol;
  c += blanks(7) + T + odd_labels + eol;

  p += eol;
  // The reset keeps the last text colour from running on into whatever is shown next.
  c += std::string(kResetAttributes) + eol;
  return out;
}

}  // namespace visitlog
