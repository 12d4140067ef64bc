/*
 * Decodes fixed-layout BBS records into plain values and derives a caller's display fields from
 * them. The record parsers check the size, then cut raw fields at fixed offsets with their blanks
 * left in; apply_user_record then sets the case, shortens the name and marks new users.
 * parse_logon_time converts the time text separately.
 */
#include "bbs_files.hpp"

namespace visitlog {
namespace {

// Has no bounds check of its own: callers compare the record size first, and the furthest field
// ends at byte 1191 of 1375.
std::string text_at(std::span<const std::byte> rec, std::size_t offset, std::size_t width) {
  return std::string(reinterpret_cast<const char*>(rec.data()) + offset, width);
}

// A two-character decimal field: digits, optionally after one leading blank.
std::optional<int> two_digits(std::string_view s) {
  if (s.size() != 2) return std::nullopt;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digit(s[0]) && digit(s[1])) return (s[0] - '0') * 10 + (s[1] - '0');
  if (s[0] == ' ' && digit(s[1])) return s[1] - '0';
  return std::nullopt;
}

}  // namespace

std::optional<UserInfo> parse_userinfo(std::span<const std::byte> record) {
  if (record.size() < kUserInfoRecordSize) return std::nullopt;
  UserInfo info;
  // Low byte first: 2 in byte 25 and 1 in byte 26 give 258.
  info.user_number = static_cast<std::uint16_t>(std::to_integer<unsigned>(record[25]) |
                                                (std::to_integer<unsigned>(record[26]) << 8));
  info.logon_time = text_at(record, 37, 5);
  return info;
}

std::optional<UserRecord> parse_user_record(std::span<const std::byte> record) {
  if (record.size() < kUserRecordSize) return std::nullopt;
  UserRecord r;
  r.name = text_at(record, 0, 25);
  r.city = text_at(record, 25, 20);
  r.first_date = text_at(record, 92, 8);
  r.second_date = text_at(record, 116, 8);
  r.connection = text_at(record, 1186, 5);
  return r;
}

std::string name_case(std::string_view text) {
  std::string out(text);
  // Starting at 1 leaves the first character as it is: "JOHN SMITH" becomes "John Smith".
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z' && out[i - 1] != ' ') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

std::optional<ClockTime> parse_logon_time(std::string_view text) {
  if (text.size() < 5) return std::nullopt;
  auto h = two_digits(text.substr(0, 2));
  auto m = two_digits(text.substr(3, 2));
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  return ClockTime{*h, *m};
}

void apply_user_record(Caller& caller, const UserRecord& record) {
  caller.new_user = record.first_date == record.second_date;
  caller.name = name_case(record.name).substr(0, 20);
  // The 25-character name has been cut to 20, so the mark replaces its last kept character.
  if (caller.new_user && caller.name.size() == 20) caller.name[19] = '*';
  caller.city = name_case(record.city);
  caller.connection = record.connection;
}

}  // namespace visitlog
