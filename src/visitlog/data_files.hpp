// The program's own data files in the current directory: the caller log VISITLOG.DAT (one 58-byte
// record per call of the day) and the usage history VISITORS.DAT (one 59-byte record per day with
// the minutes on line in each hour).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bbs_files.hpp"
#include "clock.hpp"
#include "dosfile.hpp"

namespace visitlog {

inline constexpr std::string_view kCallLogName = "VISITLOG.DAT";
inline constexpr std::string_view kUsageName = "Visitors.dat";
inline constexpr std::size_t kCallRecordSize = 58;
inline constexpr std::size_t kUsageRecordSize = 59;

struct CallRecord {
  std::string name;        // up to 20 characters
  std::string city;        // up to 20
  std::string connection;  // up to 5
  std::string logon_time;  // up to 5, hh:mm
  std::int16_t minutes = 0;
  std::int16_t new_user = 0;  // 1 for a new user

  friend bool operator==(const CallRecord&, const CallRecord&) = default;
};

using HourCounters = std::array<std::int16_t, 24>;

struct DayUsageRecord {
  std::string date;  // "MM/DD/YYYY"
  HourCounters minutes{};

  friend bool operator==(const DayUsageRecord&, const DayUsageRecord&) = default;
};

// Record images. Decoding never fails: a length byte larger than its field is taken as the field's
// capacity, so a damaged record yields at most the bytes it holds.
std::array<std::byte, kCallRecordSize> encode_call(const CallRecord& r);
CallRecord decode_call(std::span<const std::byte, kCallRecordSize> bytes);
std::array<std::byte, kUsageRecordSize> encode_usage(const DayUsageRecord& r);
DayUsageRecord decode_usage(std::span<const std::byte, kUsageRecordSize> bytes);

// All whole records of a caller-log image (a torn record at the end is not a record).
std::vector<CallRecord> decode_call_log(std::span<const std::byte> bytes);

// The record a call adds to the caller log.
CallRecord call_record_for(const Caller& caller, int minutes);

// Minutes on line from the logon time to the clock's hour and minute. A call that passed
// midnight counts as from hour 0 to hour 1. Never negative; 0 when the logon time is unknown.
int minutes_used(const std::optional<ClockTime>& logon, int hour, int minute);

// Adds `minutes` from `hour`:`carry` on: the rest of that hour first, then whole hours, wrapping
// from hour 23 to hour 0 of the same record. Counters stop at 32767.
void spread_minutes(HourCounters& counters, int minutes, int hour, int carry);

// The usage history's change for one call: `records` (the last record of the file, if any,
// followed by the records to append) are written back from index `first` on.
struct UsageUpdate {
  std::uint64_t first = 0;
  std::vector<DayUsageRecord> records;
};
struct UsageCall {
  ClockTime logon;
  int minutes = 0;
  bool day_changed = false;
  bool passed_midnight = false;  // the clock's hour is below the logon hour
};
UsageUpdate plan_usage_update(std::optional<DayUsageRecord> last, std::uint64_t count,
                              const UsageCall& call, const Date& today);

// VISITLOG.DAT, open for reading and writing (and locked) for the whole run.
class CallLog {
 public:
  // Opens the log in the current directory, creating it when missing.
  static CallLog open();
  bool created() const { return created_; }
  Date modification_date() const { return file_.modification_date(); }
  std::vector<CallRecord> read_all() const;
  void clear() const;
  void append(const CallRecord& r) const;

 private:
  CallLog(File f, bool created) : file_(std::move(f)), created_(created) {}
  File file_;
  bool created_ = false;
};

// Adds a call's minutes to VISITORS.DAT (created when missing).
void update_usage_history(const UsageCall& call, const Date& today);

// Counters of the records a graph of `days` days averages, and the day count to divide by.
struct GraphSample {
  std::vector<HourCounters> records;
  int days = 0;
};
// Which records of a history of `count` records a graph of `days` days reads: positions
// first..first+taken-1. `count` must be at least 1.
struct GraphRange {
  std::uint64_t first = 0;
  std::uint64_t taken = 0;
  int days = 0;
};
GraphRange graph_range(std::uint64_t count, int days);

// Reads the graph's records from VISITORS.DAT: RunError 2 when the file is missing, 100 when it
// holds no record.
GraphSample read_graph_sample(int days);

}  // namespace visitlog
