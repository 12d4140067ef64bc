/*
 * Turns colour numbers 1 to 9 into ANSI sequences and back, and pairs a frame colour with its text
 * colour. Both tables are indexed by number minus one, so the lookups by number check the range
 * first.
 */
#include "ansi.hpp"

#include <array>

namespace visitlog {
namespace {

constexpr std::array<std::string_view, 9> kSequences = {
    "\x1b[0;31m", "\x1b[0;32m", "\x1b[0;33m", "\x1b[0;34m", "\x1b[0;35m",
    "\x1b[0;36m", "\x1b[0;37m", "\x1b[1;37m", "\x1b[1;33m",
};

// Text colour for frame colours 1..9: always a colour that stands out against the frame.
constexpr std::array<int, 9> kTextForFrame = {7, 9, 1, 9, 8, 3, 1, 2, 6};

}  // namespace

std::string_view colour_sequence(int number) {
  if (number < 1 || number > 9) return {};
  return kSequences[static_cast<std::size_t>(number - 1)];
}

int colour_number_at(std::string_view bytes) {
  for (int n = 1; n <= 9; ++n) {
    if (bytes.starts_with(kSequences[static_cast<std::size_t>(n - 1)])) return n;
  }
  return 0;
}

int text_colour_for(int frame) {
  if (frame < 1 || frame > 9) return 0;
  return kTextForFrame[static_cast<std::size_t>(frame - 1)];
}

// A frame outside 1..9 becomes 7, whose text colour is 1, the same pair as ColourPair's defaults.
ColourPair colour_pair(int frame) {
  if (frame < 1 || frame > 9) frame = 7;
  return ColourPair{frame, text_colour_for(frame)};
}

}  // namespace visitlog
