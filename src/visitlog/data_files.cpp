/*
 * Converts calls and daily hour counters to and from fixed-size byte records, and works out which
 * records of the two files to read or rewrite. A call's length comes from minutes_used;
 * call_record_for puts it in the caller log's record, while plan_usage_update spreads it over hour
 * counters. The planning functions touch no file, so update_usage_history and read_graph_sample do
 * the reading and writing around them. Record positions are byte offsets divided by the record
 * size, so an incomplete record at the end is not counted.
 */
#include "data_files.hpp"

#include <algorithm>
#include <cstring>

namespace visitlog {
namespace {

// A field is a length byte followed by room for capacity characters, so it takes capacity + 1
// bytes. Longer text is cut; the bytes after shorter text are left as they were, which is zero in
// the arrays the encoders pass.
void put_text(std::byte* field, std::size_t capacity, std::string_view text) {
  std::size_t n = std::min(text.size(), capacity);
  field[0] = static_cast<std::byte>(n);
  std::memcpy(field + 1, text.data(), n);
}

std::string get_text(const std::byte* field, std::size_t capacity) {
  std::size_t n = std::min<std::size_t>(std::to_integer<std::size_t>(field[0]), capacity);
  return std::string(reinterpret_cast<const char*>(field + 1), n);
}

void put_i16(std::byte* at, std::int16_t v) {
  auto u = static_cast<std::uint16_t>(v);
  at[0] = static_cast<std::byte>(u & 0xFF);
  at[1] = static_cast<std::byte>(u >> 8);
}

// Low byte first, whatever the machine's own byte order.
std::int16_t get_i16(const std::byte* at) {
  auto u = static_cast<std::uint16_t>(std::to_integer<unsigned>(at[0]) | (std::to_integer<unsigned>(at[1]) << 8));
  return static_cast<std::int16_t>(u);
}

DayUsageRecord empty_day(const Date& d) { return DayUsageRecord{format_date(d), {}}; }

}  // namespace

// The offsets follow from the field sizes: 21 + 21 + 6 + 6 bytes of text, then two 2-byte numbers,
// make 58. decode_call must use the same ones.
std::array<std::byte, kCallRecordSize> encode_call(const CallRecord& r) {
  std::array<std::byte, kCallRecordSize> b{};
  put_text(&b[0], 20, r.name);
  put_text(&b[21], 20, r.city);
  put_text(&b[42], 5, r.connection);
  put_text(&b[48], 5, r.logon_time);
  put_i16(&b[54], r.minutes);
  put_i16(&b[56], r.new_user);
  return b;
}

CallRecord decode_call(std::span<const std::byte, kCallRecordSize> b) {
  CallRecord r;
  r.name = get_text(&b[0], 20);
  r.city = get_text(&b[21], 20);
  r.connection = get_text(&b[42], 5);
  r.logon_time = get_text(&b[48], 5);
  r.minutes = get_i16(&b[54]);
  r.new_user = get_i16(&b[56]);
  return r;
}

std::array<std::byte, kUsageRecordSize> encode_usage(const DayUsageRecord& r) {
  std::array<std::byte, kUsageRecordSize> b{};
  put_text(&b[0], 10, r.date);
  for (std::size_t h = 0; h < 24; ++h) put_i16(&b[11 + 2 * h], r.minutes[h]);
  return b;
}

DayUsageRecord decode_usage(std::span<const std::byte, kUsageRecordSize> b) {
  DayUsageRecord r;
  r.date = get_text(&b[0], 10);
  for (std::size_t h = 0; h < 24; ++h) r.minutes[h] = get_i16(&b[11 + 2 * h]);
  return r;
}

std::vector<CallRecord> decode_call_log(std::span<const std::byte> bytes) {
  std::vector<CallRecord> out;
  std::size_t count = bytes.size() / kCallRecordSize;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(decode_call(bytes.subspan(i * kCallRecordSize).first<kCallRecordSize>()));
  }
  return out;
}

CallRecord call_record_for(const Caller& caller, int minutes) {
  CallRecord r;
  r.name = caller.name;
  r.city = caller.city;
  r.connection = caller.connection;
  r.logon_time = caller.logon_time;
  r.minutes = static_cast<std::int16_t>(std::clamp(minutes, 0, 32767));
  r.new_user = caller.new_user ? 1 : 0;
  return r;
}

// Logon 23:50 and clock 0:10 become hours 0 and 1: 60 + 10 - 50 = 20 minutes.
int minutes_used(const std::optional<ClockTime>& logon, int hour, int minute) {
  if (!logon) return 0;
  int h = logon->hour;
  if (hour < h) {  // the call passed midnight
    hour = 1;
    h = 0;
  }
  // A logon time ahead of the clock (a clock set back, a wrong user-info file) is no call time.
  return std::max(0, (hour - h) * 60 + minute - logon->minute);
}

// For 100 minutes from 22:30, hour 22 gets 30, hour 23 gets 60 and hour 0 gets 10. With carry at
// most 59, each round places at least one minute while some remain, so the loop ends.
void spread_minutes(HourCounters& counters, int minutes, int hour, int carry) {
  int remaining = std::max(0, minutes);
  hour = std::clamp(hour, 0, 23);
  carry = std::clamp(carry, 0, 59);
  do {
    int chunk = remaining + carry > 60 ? 60 - carry : remaining;
    carry = 0;
    remaining -= chunk;
    auto& c = counters[static_cast<std::size_t>(hour)];
    // A negative counter can only come from a damaged file: it counts as 0.
    int value = std::max<int>(0, c) + chunk;
    c = static_cast<std::int16_t>(std::min(value, 32767));
    hour = hour == 23 ? 0 : hour + 1;
  } while (remaining != 0);
}

// With 5 records in the file, first is 4: the last record is written back in place and a new day
// goes to position 5. Without a last record, writing starts at count.
UsageUpdate plan_usage_update(std::optional<DayUsageRecord> last, std::uint64_t count,
                              const UsageCall& call, const Date& today) {
  UsageUpdate u;
  if (last && count > 0) {
    u.first = count - 1;
    u.records.push_back(std::move(*last));
  } else {
    u.first = count;
  }
  // Minutes are credited to the record of the day they were spent on; a day's record is added
  // when it is not already the last one.
  auto day_record = [&u](const Date& d) -> DayUsageRecord& {
    std::string text = format_date(d);
    if (u.records.empty() || u.records.back().date != text) u.records.push_back(empty_day(d));
    return u.records.back();
  };
  int minutes = std::max(0, call.minutes);
  // A 20-minute call from 23:50 puts 10 minutes in yesterday's hour 23 and 10 in today's hour 0.
  // Yesterday goes first because day_record compares only with the newest record, and its
  // reference is used up before the next call can grow the vector.
  if (call.day_changed && call.logon.hour == 23 && call.passed_midnight) {
    // Began before midnight: hour 23 of yesterday up to midnight, the rest from today's hour 0.
    int before = std::min(minutes, 60 - call.logon.minute);
    spread_minutes(day_record(previous_day(today)).minutes, before, 23, 0);
    spread_minutes(day_record(today).minutes, minutes - before, 0, 0);
  } else {
    spread_minutes(day_record(today).minutes, minutes, call.logon.hour, call.logon.minute);
  }
  return u;
}

CallLog CallLog::open() {
  bool created = false;
  File f = File::open_or_create(find_dos_name(kCallLogName), created);
  // Locked before any record is read or counted. The result is ignored because the run goes on
  // without the lock.
  f.lock_exclusive();
  return CallLog(std::move(f), created);
}

std::vector<CallRecord> CallLog::read_all() const {
  std::uint64_t count = file_.size() / kCallRecordSize;
  std::vector<std::byte> bytes(count * kCallRecordSize);
  file_.read_exact(0, bytes);
  return decode_call_log(bytes);
}

void CallLog::clear() const { file_.truncate(0); }

void CallLog::append(const CallRecord& r) const {
  // Whole records only: a torn record left by a crash is overwritten, not built upon.
  std::uint64_t count = file_.size() / kCallRecordSize;
  auto bytes = encode_call(r);
  // At a size of 130 bytes there are two whole records, so this one is written at offset 116, over
  // the 14 stray bytes.
  file_.write_at(count * kCallRecordSize, bytes);
}

// Reads the last record, changes it and writes it back without taking a lock of its own; nodes
// take turns only through the lock of an open CallLog.
void update_usage_history(const UsageCall& call, const Date& today) {
  bool created = false;
  File f = File::open_or_create(find_dos_name(kUsageName), created);
  std::uint64_t count = f.size() / kUsageRecordSize;
  std::optional<DayUsageRecord> last;
  if (count > 0) {
    std::array<std::byte, kUsageRecordSize> b{};
    f.read_exact((count - 1) * kUsageRecordSize, b);
    last = decode_usage(b);
  }
  UsageUpdate u = plan_usage_update(std::move(last), count, call, today);
  std::vector<std::byte> out;
  out.reserve(u.records.size() * kUsageRecordSize);
  for (const auto& r : u.records) {
    auto b = encode_usage(r);
    out.insert(out.end(), b.begin(), b.end());
  }
  f.write_at(u.first * kUsageRecordSize, out);
}

// For 7 days, 10 records give positions 2 to 8, leaving out today's at 9. With 5 records, the 4
// before today's are taken and the divisor drops to 4. A single record is used even though it is
// today's.
GraphRange graph_range(std::uint64_t count, int days) {
  GraphRange g;
  std::uint64_t n = days > 0 ? static_cast<std::uint64_t>(days) : 0;
  if (n < count) {
    // The n days before today's record, which has only just begun.
    g.first = count - 1 - n;
    g.taken = n;
    g.days = days;
  } else if (count > 1) {
    g.first = 0;
    g.taken = count - 1;
    g.days = static_cast<int>(std::min<std::uint64_t>(count - 1, 0x7FFFFFFF));
  } else {
    g.first = 0;
    g.taken = count;
    g.days = 1;
  }
  return g;
}

GraphSample read_graph_sample(int days) {
  File f = File::open_read(find_dos_name(kUsageName));
  std::uint64_t count = f.size() / kUsageRecordSize;
  if (count == 0) throw RunError(errnum::kReadPastEnd, f.path());
  GraphRange range = graph_range(count, days);
  std::vector<std::byte> bytes(range.taken * kUsageRecordSize);
  f.read_exact(range.first * kUsageRecordSize, bytes);
  GraphSample s;
  s.days = range.days;
  for (std::uint64_t i = 0; i < range.taken; ++i) {
    std::span<const std::byte> rec(bytes.data() + i * kUsageRecordSize, kUsageRecordSize);
    s.records.push_back(decode_usage(rec.first<kUsageRecordSize>()).minutes);
  }
  return s;
}

}  // namespace visitlog
