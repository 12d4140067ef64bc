// The two files the BBS keeps that the program reads: the node's user-info file (USERINFO.BBS)
// and the users file, and the caller values a run derives from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace visitlog {

inline constexpr std::size_t kUserInfoRecordSize = 93;
inline constexpr std::size_t kUserRecordSize = 1375;

struct UserInfo {
  std::uint16_t user_number = 0;  // counted from 1
  std::string logon_time;         // five characters, hh:mm
};

struct UserRecord {
  std::string name;        // 25 characters, blank padded
  std::string city;        // 20
  std::string first_date;  // 8
  std::string second_date; // 8
  std::string connection;  // 5: a speed, "LOCAL" or "EXIT "
};

// First record of USERINFO.BBS; nullopt when fewer than 93 bytes are given.
std::optional<UserInfo> parse_userinfo(std::span<const std::byte> record);

// One record of the users file; nullopt when fewer than 1375 bytes are given.
std::optional<UserRecord> parse_user_record(std::span<const std::byte> record);

// Lower-cases every A-Z that follows a non-blank, from the second character on; raises nothing.
std::string name_case(std::string_view text);

// Hour (chars 1-2) and minute (chars 4-5) of an hh:mm text; nullopt when either is not a number
// or is no time of day (hour 0-23, minute 0-59).
struct ClockTime {
  int hour = 0;
  int minute = 0;
};
std::optional<ClockTime> parse_logon_time(std::string_view text);

inline constexpr std::string_view kLocalConnection = "LOCAL";
inline constexpr std::string_view kExitConnection = "EXIT ";

// What a run knows about the caller before it writes anything.
struct Caller {
  std::uint16_t user_number = 0;
  std::string logon_time;          // as read, for the log
  std::optional<ClockTime> logon;  // nullopt when the time did not convert
  std::string name;                // name case, 20 characters, "*" last for a new user
  std::string city;                // name case
  std::string connection;
  bool new_user = false;
};

// Fills name, city, connection and the new-user flag from a users-file record.
void apply_user_record(Caller& caller, const UserRecord& record);

}  // namespace visitlog
