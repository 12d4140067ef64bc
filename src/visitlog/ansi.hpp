// Screen bytes: the code page 437 box and bar characters, the nine ANSI colour sequences and the
// frame/text colour pairs the screens are drawn in.
#pragma once

#include <string>
#include <string_view>

namespace visitlog {

// Code page 437 bytes used by the screens.
namespace cp437 {
inline constexpr char kDoubleTopLeft = '\xC9';      // ╔
inline constexpr char kDoubleTopRight = '\xBB';     // ╗
inline constexpr char kDoubleBottomLeft = '\xC8';   // ╚
inline constexpr char kDoubleBottomRight = '\xBC';  // ╝
inline constexpr char kDoubleHorizontal = '\xCD';   // ═
inline constexpr char kDoubleVertical = '\xBA';     // ║
inline constexpr char kSingleHorizontal = '\xC4';   // ─
inline constexpr char kTeeRightDouble = '\xC7';     // ╟
inline constexpr char kTeeLeftDouble = '\xB6';      // ╢
inline constexpr char kTopLeftDoubleV = '\xD6';     // ╓
inline constexpr char kTopRightDoubleV = '\xB7';    // ╖
inline constexpr char kBottomLeftDoubleV = '\xD3';  // ╙
inline constexpr char kBottomRightDoubleV = '\xBD'; // ╜
inline constexpr char kTeeDown = '\xC2';            // ┬
inline constexpr char kSingleVertical = '\xB3';     // │
inline constexpr char kMediumShade = '\xB1';        // ▒
inline constexpr char kLightShade = '\xB0';         // ░
}  // namespace cp437

inline constexpr std::string_view kClearScreen = "\x1b[2J";
inline constexpr std::string_view kResetAttributes = "\x1b[0m";
inline constexpr std::string_view kLineEnd = "\r\n";

// The first line of every screen's banner and of the help text.
inline constexpr std::string_view kBanner = "VISITLOG 2.0 - BBS caller log for Linux";

// Colour sequence number 1..9; anything else yields an empty view.
std::string_view colour_sequence(int number);

// The sequence number 1..9 whose text begins `bytes`, or 0.
int colour_number_at(std::string_view bytes);

// Text colour that goes with frame colour `frame` (1..9); 0 for anything else.
int text_colour_for(int frame);

struct ColourPair {
  int frame = 7;
  int text = 1;
};

// Pair for a frame colour 1..9 (the text colour follows from it).
ColourPair colour_pair(int frame);

}  // namespace visitlog
