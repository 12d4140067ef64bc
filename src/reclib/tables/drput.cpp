// Writing records: append, rewrite, the put exports and the deletion marks.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tables/table.hpp"

namespace reclib {
namespace {
// Appends and rewrites records and sets or clears their deletion mark, with the record buffer as
// the source of each write. put_record and mark check the table, the mode or number and the locks,
// then call DBAppendRecord or DBUpdateRecord. Those two write to the file at once when there is no
// cache; otherwise they change the cache and set change flags for DBFlushFile to act on later. On
// a shared table a rewrite needs the record or file lock and an append the header or file lock,
// taken for the duration of the call when auto-lock is on.
constexpr const char kModule[] = "drput";

// Stamps today's date into the in-memory header.
void stamp_date(DataStruc& ds) {
  std::uint16_t y;
  std::uint8_t m, d;
  today(y, m, d);
  // The header stores the year as an offset from 1900 in one byte, so 2024 becomes 124; years
  // outside 1900 to 2155 are clamped.
  ds.header[1] = static_cast<std::uint8_t>(std::clamp(y - 1900, 0, 255));
  ds.header[2] = m;
  ds.header[3] = d;
}

// Gives the record's file offset only if the number is at least 1 and the whole record ends within
// 32-bit offsets; pos is left untouched on failure.
Status checked_pos(const DataStruc& ds, std::uint32_t number, std::uint32_t& pos) {
  const std::uint64_t p = ds.record_pos(number);
  if (number < 1 || p + ds.record_length() > 0xFFFFFFFFull) return RL_FAIL(code::kSeek);
  pos = static_cast<std::uint32_t>(p);
  return 0;
}

// Only a plain write error is raised again through RL_FAIL; other codes pass through as they came.
Status write_fail(Status st) { return st == code::kWrite ? RL_FAIL(st) : st; }
}  // namespace

Status DBAppendRecord(DataStruc& ds, std::uint32_t& number) {
  const std::uint32_t count = ds.record_count();
  // One more record would wrap the 32-bit count to 0.
  if (count == 0xFFFFFFFFu) return RL_FAIL(code::kSeek);
  const std::uint32_t n = count + 1;
  const std::uint32_t rl = ds.record_length();
  // An appended record starts out active, whatever flag the buffer held.
  ds.record[0] = ' ';
  if (ds.unbuffered() || !ds.cache) {
    std::uint32_t pos = 0;
    Status st = checked_pos(ds, n, pos);
    if (st < 0) return st;
    // Record and end-of-file marker in one write.
    std::vector<std::uint8_t> out(rl + (ds.table_type() == 7 ? rl : 1), 0x1A);
    // The vector was filled with 0x1A, so the bytes left after the record form the end marker: one
    // byte, or a full record length for type 7.
    std::memcpy(out.data(), ds.record, rl);
    // checked_pos covered only the record, so the marker bytes need their own limit check.
    if (std::uint64_t{pos} + out.size() > 0xFFFFFFFFull) return RL_FAIL(code::kSeek);
    st = os_write_at(ds.os_handle, pos, out.data(), static_cast<std::uint32_t>(out.size()), ds.commit != 0);
    if (st < 0) return write_fail(st);
    // The count is raised only once the record is in the file, so a failed write does not leave a
    // count that includes it.
    ds.set_record_count(n);
    stamp_date(ds);
    // Seven bytes from offset 1 cover the three date bytes and the four-byte record count.
    st = os_write_at(ds.os_handle, 1, &ds.header[1], 7, ds.commit != 0);
    if (st < 0) return write_fail(st);
  } else {
    RecordCache& c = *ds.cache;
    const std::uint32_t physical = static_cast<std::uint32_t>(c.data.size() / rl);
    // The new record can join the window only if the window ends at the last record and has room.
    // With cache_first 91, cached 9 and capacity 10, record 100 fits and fills it.
    if (ds.cached > 0 && ds.cache_first + ds.cached == n && ds.cached < ds.cache_capacity) {
      // Position in the buffer, which may start before the window: cache_first 91, c.first 81 and
      // cached 9 give slot 19.
      std::uint32_t slot = ds.cache_first - c.first + ds.cached;
      if (slot >= physical) {
        // Move the window to the front of the buffer to make room.
        std::memmove(c.data.data(), c.data.data() + static_cast<std::size_t>(ds.cache_first - c.first) * rl,
                     static_cast<std::size_t>(ds.cached) * rl);
        // The window now starts at the front of the buffer, so first and slot must follow the
        // moved bytes.
        c.first = ds.cache_first;
        slot = ds.cached;
      }
      std::memcpy(c.data.data() + static_cast<std::size_t>(slot) * rl, ds.record, rl);
      c.count = slot + 1;
      ++ds.cached;
    } else {
      // The window cannot take the record, so its pending changes are written out before the
      // buffer is reused for a new window holding just this record.
      Status st = DBFlushFile(ds, false);
      if (st < 0) return st;
      std::memcpy(c.data.data(), ds.record, rl);
      c.first = n;
      c.count = 1;
      ds.cache_first = n;
      ds.cached = 1;
    }
    // Only the in-memory count changes here; kAppended tells the flush that the file has grown.
    ds.set_record_count(n);
    ds.changes |= change::kChanged | change::kAppended;
  }
  number = n;
  ds.current = n;
  return set_code(0);
}

// Writes the whole buffer over record ds.current, so callers must set current and fill the buffer
// first.
Status DBUpdateRecord(DataStruc& ds) {
  const std::uint32_t n = ds.current;
  const std::uint32_t rl = ds.record_length();
  if (ds.unbuffered() || !ds.cache) {
    std::uint32_t pos = 0;
    Status st = checked_pos(ds, n, pos);
    if (st < 0) return st;
    st = os_write_at(ds.os_handle, pos, ds.record, rl, ds.commit != 0);
    if (st < 0) return write_fail(st);
    stamp_date(ds);
    bool took = false;
    // The header lock is taken only when the shared table holds no lock, and took makes sure that
    // only a lock taken here is released.
    if (ds.shared() && ds.lock_state == 0) {
      st = DBLockHeader(ds);
      if (st < 0) return st;
      took = true;
    }
    // Writes just the date. The count is left out so that a value raised in the file by another
    // program is not overwritten.
    st = os_write_at(ds.os_handle, 1, &ds.header[1], 3, ds.commit != 0);
    // The unlock runs even if the write failed; the write's error is then the one reported.
    Status un = took ? DBUnLockHeader(ds) : Status{0};
    if (st < 0) return write_fail(st);
    if (un < 0) return un;
    return set_code(0);
  }
  // Loads the window around the record before overlaying the new bytes, since a later flush works
  // on the window.
  Status st = DBFillCache(ds, n);
  if (st < 0) return st;
  RecordCache& c = *ds.cache;
  std::memcpy(c.data.data() + static_cast<std::size_t>(n - c.first) * rl, ds.record, rl);
  ds.changes |= change::kChanged;
  return set_code(0);
}

// Converts a typed record into the record buffer (the deletion flag first).
Status put_typed_record(DataStruc& ds, const std::uint8_t* typed) {
  // Mirrors get_typed_record: the flag byte first, then the slots in field order.
  ds.record[0] = typed[0];
  std::size_t at = 1;
  Status warn = 0;
  for (std::uint16_t i = 0; i < ds.field_count(); ++i) {
    const FieldInfo& f = ds.fields[i];
    const std::size_t size = typed_slot_size(f);
    Status st;
    if (is_binary_type(f.type)) {
      std::memcpy(ds.record + f.offset, typed + at, f.width);
      st = 0;
    } else if (f.type == ftype::kChar || f.type == ftype::kDate) {
      // Texts are read only within their slot, terminated or not.
      const char* slot = reinterpret_cast<const char*>(typed + at);
      // strnlen stops at the slot's end, so a text filling its slot without a terminator does not
      // run into the next field.
      std::string text(slot, strnlen(slot, size));
      st = DBPutFieldData(ds, text.c_str(), i, f.type);
    } else {
      st = DBPutFieldData(ds, typed + at, i, f.type);
    }
    if (st < 0) return st;
    // A warning does not stop the conversion; the last one is returned after all fields are done.
    if (st > 0) warn = st;
    at += size;
  }
  return warn;
}

// The body of DBPUTRECORD and DBPUTRECORDFROMBUFFER.
static Status put_record(FileHandle handle, const void* typed, std::uint32_t* record, std::uint16_t mode) {
  // Checked before the table is resolved, so the task has to be loaded here for the error code.
  if (!record) {
    DBLoadTask();
    return RL_FAIL(code::kNullPointer);
  }
  DataStruc* ds = nullptr;
  Status st = DBLockDataStruc(handle, ds);
  if (st < 0) return st;
  if (ds->read_only()) return RL_FAIL(code::kReadOnly);
  // Access and mode are checked before the conversion, so a refused call leaves the record buffer
  // as it was.
  if (mode != DB_PUT_APPEND && mode != DB_PUT_REWRITE) return RL_FAIL(code::kInvalidCommand);
  Status warn = 0;
  if (typed) {
    // An error here means nothing goes to the file, though fields converted before it are already
    // in the record buffer.
    warn = put_typed_record(*ds, static_cast<const std::uint8_t*>(typed));
    if (warn < 0) return warn;
  }
  if (mode == DB_PUT_REWRITE) {
    st = refresh_count(*ds);
    if (st < 0) return st;
    if (*record < 1 || *record > ds->record_count()) return RL_FAIL(code::kSeek);
    ds->current = *record;
    // No new lock is needed when the table is exclusive or the caller already holds this record's
    // lock or the file lock.
    if (!ds->shared() || DBIsRecordLocked(*ds, *record) || ds->lock_state == lockstate::kFile) {
      st = DBUpdateRecord(*ds);
    } else if (ds->auto_lock()) {
      st = DBLockRecord(*ds, *record);
      if (st < 0) return st;
      st = DBUpdateRecord(*ds);
      // Released even after a failed update; an unlock error is reported only if the update itself
      // succeeded.
      Status un = DBUnLockRecord(*ds, *record);
      if (st >= 0 && un < 0) st = un;
    } else {
      return RL_FAIL(code::kMustLock);
    }
  } else {
    // An append changes the record count, so a record lock is not enough: the header or the file
    // must be locked.
    if (!ds->shared() || (ds->lock_state & (lockstate::kFile | lockstate::kHeader))) {
      st = refresh_count(*ds);
      if (st < 0) return st;
      st = DBAppendRecord(*ds, *record);
    } else if (ds->auto_lock()) {
      st = DBLockHeader(*ds);
      if (st < 0) return st;
      st = DBAppendRecord(*ds, *record);
      // As in the rewrite, the unlock always follows the append and cannot hide its error.
      Status un = DBUnLockHeader(*ds);
      if (st >= 0 && un < 0) st = un;
    } else {
      return RL_FAIL(code::kMustLock);
    }
  }
  if (st < 0) return st;
  // A successful write sets the code to 0, so the conversion warning is put back for the caller.
  return set_code(warn);
}

// The body of the two mark exports.
static Status mark(FileHandle handle, std::uint32_t number, std::uint8_t flag) {
  DataStruc* ds = nullptr;
  Status st = DBLockDataStruc(handle, ds);
  if (st < 0) return st;
  if (ds->read_only()) return RL_FAIL(code::kReadOnly);
  st = refresh_count(*ds);
  if (st < 0) return st;
  if (number < 1 || number > ds->record_count()) return RL_FAIL(code::kSeek);
  bool took = false;
  // Same lock rule as a rewrite; took records whether the lock has to be given back.
  if (ds->shared() && !DBIsRecordLocked(*ds, number) && ds->lock_state != lockstate::kFile) {
    if (!ds->auto_lock()) return RL_FAIL(code::kMustLock);
    st = DBLockRecord(*ds, number);
    if (st < 0) return st;
    took = true;
  }
  // DBUpdateRecord writes the whole record, so it is read in first. This replaces the record
  // buffer's contents and makes the record current.
  st = DBGetRecord(*ds, ds->record, number);
  if (st >= 0) {
    // The record already carries the flag, so nothing is written; set_code(0) also drops the
    // deleted warning that the read may have left.
    if (ds->record[0] == flag) {
      st = set_code(0);
    } else {
      ds->record[0] = flag;
      // Clears the warning from the read before the update, as when a deleted record is made
      // active again.
      set_code(0);
      st = DBUpdateRecord(*ds);
    }
  }
  if (took) {
    Status un = DBUnLockRecord(*ds, number);
    if (st >= 0 && un < 0) st = un;
  }
  // The unlock may have changed the task's code, so a successful result is set once more.
  return st < 0 ? st : set_code(st);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBPUTRECORD(DBFileHandle handle, uint32_t* record, uint16_t mode) {
  // Without a typed record, the record buffer is written as it stands.
  return guarded(kModule, [&]() -> Status { return put_record(handle, nullptr, record, mode); });
}

RECLIB_EXPORT int16_t DBPUTRECORDFROMBUFFER(DBFileHandle handle, const void* typed, uint32_t* record,
                                            uint16_t mode) {
  return guarded(kModule, [&]() -> Status { return put_record(handle, typed, record, mode); });
}

RECLIB_EXPORT int16_t DBMARKRECORDINACTIVE(DBFileHandle handle, uint32_t record) {
  return guarded(kModule, [&]() -> Status { return mark(handle, record, '*'); });
}

RECLIB_EXPORT int16_t DBMARKRECORDACTIVE(DBFileHandle handle, uint32_t record) {
  return guarded(kModule, [&]() -> Status { return mark(handle, record, ' '); });
}
