// Fields the information records of the family share (the mode byte is the engine's `info_mode`).
#pragma once

#include <cstdint>

#include "fox/fox.hpp"
#include "index/openmode.hpp"

namespace reclib::fox {
// 0x80 unique, 0x400 compact, 0x100 descending (compact only).
std::uint16_t info_flags(const FoxTag& t);
// Copies the expression (its first 100 bytes, with the terminator when shorter); its length.
std::uint16_t info_expression(const FoxTag& t, char (&out)[100]);
}  // namespace reclib::fox
