// The first record of a node's USERINFO.BBS as this program sees it: 93 opaque bytes of which
// only the connect speed and the port are ours to change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace portspd {

inline constexpr std::size_t kRecordSize = 93;
inline constexpr std::size_t kSpeedOffset = 27;
inline constexpr std::size_t kSpeedWidth = 5;
inline constexpr std::size_t kPortOffset = 32;

// Bytes beyond the end of a short file stay zero, which is what gets written back for them.
using UserInfoRecord = std::array<std::uint8_t, kRecordSize>;

// The speed text left-aligned and blank-padded in its 5 bytes, cut after 5; trailing blanks of the
// argument do not count.
void set_speed(UserInfoRecord& record, std::string_view speed);

// The first character of the port argument; no argument (or an empty one) leaves the byte alone,
// so a two-argument run keeps whatever port the BBS had recorded.
void set_port(UserInfoRecord& record, std::optional<std::string_view> port);

// Drops trailing blanks only (the speed argument).
std::string_view strip_trailing_blanks(std::string_view text);

// Drops trailing blanks and control characters (codes 0..32), as batch files written with CR LF
// line ends tend to leave a CR on the last argument.
std::string_view strip_trailing_controls(std::string_view text);

}  // namespace portspd
