// USERINFO.BBS and users-file records on arbitrary bytes: the caller values derived from them, and
// the caller-log record they make, must round-trip through the record image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "bbs_files.hpp"
#include "data_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  visitlog::Caller caller;
  if (auto info = visitlog::parse_userinfo(bytes)) {
    caller.user_number = info->user_number;
    caller.logon_time = info->logon_time;
    caller.logon = visitlog::parse_logon_time(info->logon_time);
    if (caller.logon && (caller.logon->hour > 23 || caller.logon->minute > 59)) std::abort();
  }
  if (auto user = visitlog::parse_user_record(bytes)) visitlog::apply_user_record(caller, *user);
  if (caller.name.size() > 20) std::abort();
  int minutes = caller.logon ? visitlog::minutes_used(caller.logon, static_cast<int>(size % 24), static_cast<int>(size % 60)) : 0;
  if (minutes < 0) std::abort();
  visitlog::CallRecord rec = visitlog::call_record_for(caller, minutes);
  auto image = visitlog::encode_call(rec);
  if (!(visitlog::decode_call(image) == rec)) std::abort();
  return 0;
}
