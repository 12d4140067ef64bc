/*
 * Edits the speed and port bytes of a record in place and trims argument text by narrowing views,
 * so a trimmed result still points into the caller's characters.
 */
#include "record.hpp"

#include <algorithm>

namespace portspd {

std::string_view strip_trailing_blanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string_view strip_trailing_controls(std::string_view text) {
  // Unsigned comparison: bytes of UTF-8 names are >= 0x80 and must survive.
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

void set_speed(UserInfoRecord& record, std::string_view speed) {
  speed = strip_trailing_blanks(speed);
  const auto field = record.begin() + kSpeedOffset;
  // Blanking all five bytes first removes leftovers of a longer old speed: "9600" over "19200"
  // would otherwise read "96000".
  std::fill_n(field, kSpeedWidth, static_cast<std::uint8_t>(' '));
  const std::size_t n = std::min(kSpeedWidth, speed.size());
  std::copy_n(speed.begin(), n, field);
}

void set_port(UserInfoRecord& record, std::optional<std::string_view> port) {
  // The emptiness test must come first, since front() on an empty view is undefined.
  if (port && !port->empty()) record[kPortOffset] = static_cast<std::uint8_t>(port->front());
}

}  // namespace portspd
