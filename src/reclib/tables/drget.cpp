// Reading records: DBGetRecord, the record cache fill, DBGETRECORD and DBGETRECORDTOBUFFER.
#include <algorithm>
#include <cstring>

#include "tables/table.hpp"

namespace reclib {
namespace {
// Reads records either straight from the file or through the record cache, and converts them to
// typed records. The exports go through read_for_export, which refreshes the count and checks the
// number before DBGetRecord fills the record buffer. With a cache, DBFillCache first brings the
// record into the window, and the bytes are then taken from the shared RecordCache. The window
// (cache_first, cached) may cover only part of what that cache holds (first, count), so the two
// ranges must be kept apart.
constexpr const char kModule[] = "drget";
}  // namespace

Status DBFillCache(DataStruc& ds, std::uint32_t number) {
  // A hit costs no I/O. With cache_first 11 and cached 10, record 20 gives 9 < 10 and hits, while
  // 21 misses. Testing number >= cache_first first keeps the unsigned subtraction from wrapping.
  if (ds.cached > 0 && number >= ds.cache_first && number - ds.cache_first < ds.cached) return 0;
  // Pending changes exist only in the window, so they must be written before it moves or the
  // buffer is refilled.
  Status st = DBFlushFile(ds, false);
  if (st < 0) return st;
  // From here on a failure leaves an empty window rather than one describing the wrong records.
  ds.cached = 0;
  const std::uint32_t count = ds.record_count();
  if (number < 1 || number > count) return RL_FAIL(code::kSeek);
  const std::uint32_t rl = ds.record_length();
  // Limits the window to the records left: with 100 records, capacity 10 and number 95, it is 6.
  // The 64-bit sum keeps count + 1 from overflowing.
  const std::uint32_t window =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(ds.cache_capacity, std::uint64_t{count} + 1 - number));
  RecordCache& c = *ds.cache;
  const std::uint32_t physical = static_cast<std::uint32_t>(c.data.size() / rl);
  // Records read ahead earlier still hold the file's data (exclusive tables only read ahead).
  const bool held = c.count > 0 && number >= c.first && number - c.first + window <= c.count;
  // Otherwise the whole window is already in memory and only its bounds move.
  if (!held) {
    const std::uint32_t want = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(physical, std::uint64_t{count} + 1 - number));
    const std::uint64_t pos = ds.record_pos(number);
    if (pos + std::uint64_t{want} * rl > 0xFFFFFFFFull) return RL_FAIL(code::kSeek);
    // The read overwrites the buffer, so its old contents are declared invalid first.
    c.count = 0;
    st = os_read_at(ds.os_handle, static_cast<std::uint32_t>(pos), c.data.data(), want * rl);
    // Whole records only: 250 bytes read at a record length of 100 count as 2.
    const std::uint32_t got = last_read_length() / rl;
    // A file shorter than its header says: the records that are there still read.
    if (got == 0) return st < 0 && st != code::kRead ? st : RL_FAIL(code::kRead);
    // A short read that still gave records is a success, so the error code it left is cleared.
    set_code(0);
    c.first = number;
    c.count = got;
    ds.cache_first = number;
    ds.cached = static_cast<std::uint16_t>(std::min(window, got));
    return 0;
  }
  ds.cache_first = number;
  ds.cached = static_cast<std::uint16_t>(window);
  return 0;
}

// Both paths set the current record only after the bytes have arrived, so a failed read leaves the
// position unchanged.
Status DBGetRecord(DataStruc& ds, std::uint8_t* dest, std::uint32_t number) {
  const std::uint32_t rl = ds.record_length();
  if (ds.unbuffered() || !ds.cache) {
    const std::uint64_t pos = ds.record_pos(number);
    // Record 0 is refused here, as is a record whose end would pass the 32-bit file offsets.
    if (number < 1 || pos + rl > 0xFFFFFFFFull) return RL_FAIL(code::kSeek);
    Status st = os_read_at(ds.os_handle, static_cast<std::uint32_t>(pos), dest, rl);
    if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
  } else {
    Status st = DBFillCache(ds, number);
    if (st < 0) return st;
    const RecordCache& c = *ds.cache;
    // Indexes from c.first, not cache_first, because read-ahead data may begin before the window.
    std::memcpy(dest, c.data.data() + static_cast<std::size_t>(number - c.first) * rl, rl);
  }
  ds.current = number;
  return set_code(dest[0] != ' ' ? code::kWarnDeleted : 0);
}

Status cached_records(DataStruc& ds, std::uint32_t number, const std::uint8_t*& first, std::uint32_t& count) {
  if (ds.unbuffered() || !ds.cache) {
    Status st = DBGetRecord(ds, ds.record, number);
    if (st < 0) return st;
    first = ds.record;
    count = 1;
    return 0;
  }
  Status st = DBFillCache(ds, number);
  if (st < 0) return st;
  const RecordCache& c = *ds.cache;
  first = c.data.data() + static_cast<std::size_t>(number - c.first) * ds.record_length();
  // Counts to the end of the window: cache_first 11, cached 10 and number 15 give 6 records, 15 to
  // 20.
  count = ds.cache_first + ds.cached - number;
  return 0;
}

// Reads a record for an export: refreshes a shared table's count, checks the number.
static Status read_for_export(DataStruc& ds, std::uint32_t number) {
  // The range check below needs the count as it stands now, since other programs can append to a
  // shared table.
  Status st = refresh_count(ds);
  if (st < 0) return st;
  if (number < 1 || number > ds.record_count()) return RL_FAIL(code::kSeek);
  return DBGetRecord(ds, ds.record, number);
}

// Writes the flag byte, then one slot per field in field order with no gaps; at advances by
// typed_slot_size, so the caller's buffer must hold 1 plus the sum of the slots.
Status get_typed_record(DataStruc& ds, std::uint8_t* typed) {
  typed[0] = ds.record[0];
  std::size_t at = 1;
  for (std::uint16_t i = 0; i < ds.field_count(); ++i) {
    const FieldInfo& f = ds.fields[i];
    // Binary fields are copied as bytes without conversion, a blank one becoming zeros instead of
    // the spaces it holds.
    if (is_binary_type(f.type)) {
      // The slot is the field's width, whatever a foreign file gave the binary type.
      if (field_blank(ds, i)) std::memset(typed + at, 0, f.width);
      else std::memcpy(typed + at, ds.record + f.offset, f.width);
      at += typed_slot_size(f);
      continue;
    }
    Status st = DBGetFieldData(ds, typed + at, i, f.type);
    if (st < 0) return st;
    at += typed_slot_size(f);
  }
  return 0;
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBGETRECORD(DBFileHandle handle, uint32_t record) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    Status st = DBLockDataStruc(handle, ds);
    if (st < 0) return st;
    return read_for_export(*ds, record);
  });
}

RECLIB_EXPORT int16_t DBGETRECORDTOBUFFER(DBFileHandle handle, void* typed, uint32_t record) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds = nullptr;
    Status st = DBLockDataStruc(handle, ds);
    if (st < 0) return st;
    st = read_for_export(*ds, record);
    // With no typed buffer the record is still read into the record buffer and made current.
    if (st < 0 || !typed) return st;
    Status conv = get_typed_record(*ds, static_cast<std::uint8_t*>(typed));
    if (conv < 0) return conv;
    // The conversions may have changed the task's code, so the read's result, including a deleted
    // warning, is set again.
    return set_code(st);
  });
}
