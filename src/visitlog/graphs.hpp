// Usage graphs: bar heights from the usage history and the 10 x 24 grid screen.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "ansi.hpp"
#include "data_files.hpp"
#include "screens.hpp"

namespace visitlog {

using BarHeights = std::array<int, 24>;

// For each hour: the average share of the hour spent on line over `days` days, in tenths
// (0..10); an hour whose total is 0 or less has no bar.
BarHeights bar_heights(std::span<const HourCounters> records, int days);

// Title of a graph: "Usage Stats for " + BBS name + " " + period, centred in 72 columns.
std::string graph_title(std::string_view bbs_name, std::string_view period);

// `title` arrives centred.
ScreenPair render_graph(std::string_view title, const BarHeights& heights, ColourPair colours);

}  // namespace visitlog
