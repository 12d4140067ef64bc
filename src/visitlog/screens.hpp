// The caller screens (today's and yesterday's callers) as plain and ANSI-colour bytes, and the
// text helpers every screen shares.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "ansi.hpp"
#include "data_files.hpp"

namespace visitlog {

// A screen's plain file and colour file, byte for byte.
struct ScreenPair {
  std::string plain;
  std::string colour;
};

// Centred in 72 columns: (72 - L) / 2 blanks in front, the rest behind; longer text unchanged.
std::string centre72(std::string_view text);

// The sysop line: "Sysop, " + name centred, with columns 62 to 71 holding the date.
std::string sysop_line(std::string_view sysop, const Date& today);

// `value` right-aligned in `width` (wider when it needs more room).
std::string right_aligned(long value, std::size_t width);
std::string right_aligned(std::string_view text, std::size_t width);

struct CallerScreenInput {
  std::string_view bbs_name;
  std::string_view sysop_name;
  std::string_view day_word;  // "Today" or "Yesterday"
  int callers_to_print = 0;
  bool allow_local = false;
  Date today;
};

ScreenPair render_caller_screen(const CallerScreenInput& in, std::span<const CallRecord> log,
                                ColourPair colours);

// Colour file path of a screen: the plain path with "c" appended.
std::string colour_path(std::string_view plain_path);

// Writes both files of a screen (plain first).
void write_screen(const std::string& plain_path, const ScreenPair& screen);

}  // namespace visitlog
