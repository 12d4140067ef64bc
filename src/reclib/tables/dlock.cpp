// The table resolver and table locking: file, header and record locks at the byte ranges each
// table type shares with the other xBase programs.
#include <cstring>

#include "tables/table.hpp"

namespace reclib {
namespace {
// Turns file, header and record locks into byte ranges and takes or releases them through
// DBosLockData. The exports resolve the handle with lock_target and return at once for a table
// that is not shared; otherwise they go on to the DataStruc functions above them. Held locks are
// tracked twice: as lock_state and lock_count in the table, and as LockEntry items with exact
// offsets in the task. Taking the header or file lock re-reads the file header and clears kStale.
// DBUnLockHeader and DBUnLockAll write cached changes out before they let go, then set kStale
// again.
constexpr const char kModule[] = "dlock";

// The current table of the running call; library-wide like the rest of the working state and
// guarded by the library lock (every export holds it while the pointer is in use).
DataStruc* g_current = nullptr;

constexpr std::uint32_t kBit30 = 0x40000000u;
constexpr std::uint32_t kClipper = 1000000000u;

bool dbase4_style(const DataStruc& ds) {
  std::uint8_t t = ds.table_type();
  return t == 3 || t == 4 || t == 8;
}

Status lock(DataStruc& ds, std::uint16_t selector, std::uint32_t number) {
  std::uint32_t offset, length;
  DBLockRange(ds, selector, number, offset, length);
  return DBosLockData(ds.os_handle, 0, offset, length);
}

// Computes the range afresh, so it suits only ranges that cannot move while held. The header range
// is fixed for each layout; a file range may not be, which is why DBUnLockAll works from the
// recorded entries instead.
Status unlock(DataStruc& ds, std::uint16_t selector, std::uint32_t number) {
  std::uint32_t offset, length;
  DBLockRange(ds, selector, number, offset, length);
  return DBosLockData(ds.os_handle, 1, offset, length);
}

// Takes the header lock; `reread` re-reads the record count under it.
Status lock_header(DataStruc& ds, bool reread) {
  // A file lock already covers the header, and header locks do not nest: a second request adds
  // nothing to lock_count, so one unlock releases it.
  if (ds.lock_state & (lockstate::kFile | lockstate::kHeader)) return set_code(0);
  Status st = lock(ds, 2, 0);
  if (st < 0) return st;
  // Recorded before the header is read: if that read fails, the lock is still held and a later
  // unlock must be able to find it.
  ds.lock_state |= lockstate::kHeader;
  ++ds.lock_count;
  if (reread) {
    st = DBGetFileHeader(ds);
    if (st < 0) return st;
  }
  ds.mode &= static_cast<std::uint8_t>(~tmode::kStale);
  return set_code(0);
}
}  // namespace

DataStruc* current_table() { return g_current; }

// Both pointers are cleared first, so a handle that does not resolve leaves no table from an
// earlier call behind as the current one.
Status DBLockDataStruc(FileHandle handle, DataStruc*& out) {
  out = nullptr;
  g_current = nullptr;
  Status st = resolve(kModule, handle, kind::kTable, out);
  if (st < 0) return st;
  g_current = out;
  return st;
}

// Maps selector 4 to the file range, 2 to the header range and anything else to the range of
// record `number`. The result must match what other programs compute for the same table, so a
// changed constant would let two writers in at once.
void DBLockRange(const DataStruc& ds, std::uint16_t selector, std::uint32_t number,
                 std::uint32_t& offset, std::uint32_t& length) {
  const std::uint8_t t = ds.table_type();
  // File and header requests pass number 0; record 1 stands in so that the position stays within
  // the table.
  const auto pos = static_cast<std::uint32_t>(ds.record_pos(number == 0 ? 1 : number));
  if (t == 2 || (dbase4_style(ds) && ds.production() == 0)) {
    // dBASE IV without a production index (and type 2): everything beyond bit 30.
    if (t == 2) {
      switch (selector) {
        case 4: offset = kBit30; length = 0x7FFFFFFF; return;
        case 2: offset = kBit30 + 4; length = 4; return;
        default: offset = pos | kBit30; length = 1; return;
      }
    }
    // File and header share one byte here, so either excludes the other, and DBGETLOCKINFO needs
    // the lock count to tell them apart.
    switch (selector) {
      case 4:
      case 2: offset = kBit30; length = 1; return;
      default: offset = pos | kBit30; length = 1; return;
    }
  }
  if (dbase4_style(ds)) {
    const std::uint32_t n = ds.record_count();
    // Records count down from the header byte: record 1 is at 0x7FFFFFFD, record 5 at 0x7FFFFFF9.
    // The file range starts n bytes lower for n records, but its end stays fixed, since 0x7F29D497
    // - n + n + 0x00D62B68 = 0x7FFFFFFF.
    switch (selector) {
      case 4: offset = 0x7F29D497u - n; length = n + 0x00D62B68u; return;
      case 2: offset = 0x7FFFFFFEu; length = 1; return;
      default: offset = 0x7FFFFFFEu - number; length = 1; return;
    }
  }
  if (t == 5 || t == 6) {
    // Record 5 locks the single byte 1000000005; the file range of 1000000000 bytes spans the
    // header byte and the record bytes after it.
    switch (selector) {
      case 4: offset = kClipper; length = kClipper; return;
      case 2: offset = kClipper; length = 1; return;
      default: offset = kClipper + number; length = 1; return;
    }
  }
  // These types lock real file bytes: the four-byte record count at offset 4 for the header, and
  // the whole record for a record.
  switch (selector) {  // 0, 1, 7, 9
    case 4: offset = 0; length = 0x7FFFFFFF; return;
    case 2: offset = 4; length = 4; return;
    default: offset = pos; length = ds.record_length(); return;
  }
}

Status DBLockFile(DataStruc& ds) {
  if (ds.lock_state == lockstate::kFile) return set_code(0);
  // Other locks on the table go first, through DBUnLockAll, which also flushes changes made under
  // a header lock. If that fails, the file lock is not attempted.
  if (ds.lock_count > 0 || ds.lock_state != 0) {
    Status st = DBUnLockAll(ds);
    if (st < 0) return st;
  }
  ds.lock_count = 0;
  ds.lock_state = 0;
  Status st = lock(ds, 4, 0);
  if (st < 0) return st;
  ds.lock_state = lockstate::kFile;
  ++ds.lock_count;
  // The count read here can differ from the one the range was computed with, so computing the file
  // range again may give another offset than the one locked.
  st = DBGetFileHeader(ds);
  if (st < 0) return st;
  ds.mode &= static_cast<std::uint8_t>(~tmode::kStale);
  return set_code(0);
}

Status DBLockHeader(DataStruc& ds) { return lock_header(ds, true); }

Status DBLockRecord(DataStruc& ds, std::uint32_t number) {
  if (ds.lock_state == lockstate::kFile) return set_code(0);
  std::uint32_t offset, length;
  DBLockRange(ds, 1, number, offset, length);
  // A range that already tests as locked is not taken or counted again, which keeps lock_count
  // equal to the number of separate locks.
  if (DBosTestLock(ds.os_handle, offset, length)) return set_code(0);
  Status st = DBosLockData(ds.os_handle, 0, offset, length);
  if (st < 0) return st;
  ds.lock_state |= lockstate::kRecord;
  ++ds.lock_count;
  return set_code(0);
}

Status DBUnLockRecord(DataStruc& ds, std::uint32_t number) {
  if (!(ds.lock_state & lockstate::kRecord)) return set_code(0);
  std::uint32_t offset, length;
  DBLockRange(ds, 1, number, offset, length);
  if (!DBosTestLock(ds.os_handle, offset, length)) return set_code(0);
  Status st = DBosLockData(ds.os_handle, 1, offset, length);
  if (st < 0) return st;
  --ds.lock_count;
  // The record bit is dropped and then put back if record locks remain. With the header and two
  // records, the count falls from 3 to 2 and the bit returns; with the header and one record, it
  // falls to 1 and the bit stays clear.
  ds.lock_state &= static_cast<std::uint8_t>(~lockstate::kRecord);
  const bool header = ds.lock_state & lockstate::kHeader;
  if (ds.lock_count > 1 || (ds.lock_count == 1 && !header)) ds.lock_state |= lockstate::kRecord;
  return set_code(0);
}

// Records appended (or changed) under the header or file lock are written while the lock still
// keeps other writers out: once it goes, the count is re-read and would drop them from the cache.
Status flush_before_release(DataStruc& ds) {
  if (!ds.changes || ds.unbuffered() || !ds.cache) return 0;
  if (!(ds.lock_state & (lockstate::kHeader | lockstate::kFile))) return 0;
  return DBFlushFile(ds, false);
}

Status release_header_lock(DataStruc& ds) {
  if (!(ds.lock_state & lockstate::kHeader)) return set_code(0);
  // State changes only after the unlock succeeds. Nothing is flushed here, so pending changes must
  // be written beforehand, as DBUnLockHeader does.
  Status st = unlock(ds, 2, 0);
  if (st < 0) return st;
  ds.lock_state &= static_cast<std::uint8_t>(~lockstate::kHeader);
  ds.mode |= tmode::kStale;
  --ds.lock_count;
  return set_code(0);
}

Status DBUnLockHeader(DataStruc& ds) {
  if (!(ds.lock_state & lockstate::kHeader)) return set_code(0);
  Status st = flush_before_release(ds);
  if (st < 0) return st;
  return release_header_lock(ds);
}

Status DBUnLockAll(DataStruc& ds) {
  // A failed flush returns with every lock still in place, so unsaved records stay protected and
  // the call can be repeated.
  Status flushed = flush_before_release(ds);
  if (flushed < 0) return flushed;
  Task* t = current_task();
  if (t) {
    // Unlocking removes the entry: walk from the front again each time.
    for (std::size_t i = 0; i < t->locks.size();) {
      if (t->locks[i].os_handle != ds.os_handle) {
        ++i;
        continue;
      }
      // Copied, not referenced, because the unlock erases this entry from the vector while its
      // offset and length are in use.
      LockEntry e = t->locks[i];
      Status st = DBosLockData(ds.os_handle, 1, e.offset, e.length);
      if (st < 0) return st;
    }
  }
  // Must run before lock_state is cleared, as it tests the old state. Releasing record locks alone
  // does not make the record count stale.
  if (ds.lock_state & (lockstate::kFile | lockstate::kHeader)) ds.mode |= tmode::kStale;
  ds.lock_state = 0;
  ds.lock_count = 0;
  return set_code(0);
}

bool DBIsRecordLocked(const DataStruc& ds, std::uint32_t number) {
  std::uint32_t offset, length;
  DBLockRange(ds, 1, number, offset, length);
  return DBosTestLock(ds.os_handle, offset, length);
}

}  // namespace reclib

using namespace reclib;

namespace {
// Resolves a table for a lock export; `shared` false means the call has nothing to do.
Status lock_target(FileHandle handle, DataStruc*& ds, bool& shared) {
  Status st = DBLockDataStruc(handle, ds);
  if (st < 0) return st;
  shared = ds->shared();
  return 0;
}
}  // namespace

RECLIB_EXPORT int16_t DBLOCKFILE(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds;
    bool shared;
    Status st = lock_target(handle, ds, shared);
    if (st < 0 || !shared) return st;
    return DBLockFile(*ds);
  });
}

RECLIB_EXPORT int16_t DBLOCKHEADER(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds;
    bool shared;
    Status st = lock_target(handle, ds, shared);
    if (st < 0 || !shared) return st;
    return DBLockHeader(*ds);
  });
}

RECLIB_EXPORT int16_t DBLOCKRECORD(DBFileHandle handle, uint32_t record) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds;
    bool shared;
    Status st = lock_target(handle, ds, shared);
    if (st < 0 || !shared) return st;
    // Without multi-lock a table holds one lock at a time, so whatever it has, even a file lock or
    // the same record, is released before the new record is locked.
    if (!ds->multi_lock() && ds->lock_count > 0) {
      st = DBUnLockAll(*ds);
      if (st < 0) return st;
      ds->lock_count = 0;
    }
    return DBLockRecord(*ds, record);
  });
}

RECLIB_EXPORT int16_t DBUNLOCKRECORD(DBFileHandle handle, uint32_t record) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds;
    bool shared;
    Status st = lock_target(handle, ds, shared);
    if (st < 0 || !shared) return st;
    return DBUnLockRecord(*ds, record);
  });
}

RECLIB_EXPORT int16_t DBUNLOCKHEADER(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds;
    bool shared;
    Status st = lock_target(handle, ds, shared);
    if (st < 0 || !shared) return st;
    return DBUnLockHeader(*ds);
  });
}

RECLIB_EXPORT int16_t DBUNLOCKALL(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds;
    bool shared;
    Status st = lock_target(handle, ds, shared);
    if (st < 0 || !shared) return st;
    return DBUnLockAll(*ds);
  });
}

RECLIB_EXPORT int16_t DBISRECORDLOCKED(DBFileHandle handle, uint32_t record) {
  return guarded(kModule, [&]() -> Status {
    DataStruc* ds;
    bool shared;
    Status st = lock_target(handle, ds, shared);
    if (st < 0 || !shared) return st;
    return set_code(DBIsRecordLocked(*ds, record) ? 1 : 0);
  });
}

// Rebuilds the kind and record number of each held lock from its byte range. The outputs are
// written only when there is something to list, so callers should set both beforehand.
RECLIB_EXPORT int16_t DBGETLOCKINFO(DBFileHandle handle, DBLOCKINFO** info, uint16_t* count) {
  return guarded(kModule, [&]() -> Status {
    if (!info || !count) {
      DBLoadTask();
      return RL_FAIL(code::kNullPointer);
    }
    DataStruc* ds;
    bool shared;
    Status st = lock_target(handle, ds, shared);
    if (st < 0 || !shared) return st;
    if (ds->lock_count == 0) return set_code(0);
    Task* t = current_task();
    std::vector<DBLOCKINFO> entries;
    std::uint32_t file_off, file_len, head_off, head_len;
    DBLockRange(*ds, 4, 0, file_off, file_len);
    DBLockRange(*ds, 2, 0, head_off, head_len);
    const std::uint8_t type = ds->table_type();
    const bool dbase4 = dbase4_style(*ds);
    const bool coincide = dbase4 && ds->production() == 0;
    // With a production index the file range depends on the record count at the time it was
    // taken; it always ends at 0x7FFFFFFF and is the only range there longer than one byte.
    const bool moving_file_range = dbase4 && ds->production() != 0;
    for (const LockEntry& e : t->locks) {
      if (e.os_handle != ds->os_handle) continue;
      DBLOCKINFO li{};
      // The header byte also ends at 0x7FFFFFFF, so the length test is what separates it from the
      // file range. The sum is 64-bit so that it cannot wrap.
      if (moving_file_range && e.length > 1 && std::uint64_t{e.offset} + e.length == 0x7FFFFFFFu) {
        li.kind = DB_LOCK_FILE;
      } else if (coincide && e.offset == file_off && e.length == file_len) {
        li.kind = ds->lock_count == 1 ? DB_LOCK_FILE : DB_LOCK_HEADER;
      } else if (e.offset == file_off && e.length == file_len) {
        li.kind = DB_LOCK_FILE;
      } else if (e.offset == head_off && e.length == head_len) {
        li.kind = DB_LOCK_HEADER;
      } else {
        li.kind = DB_LOCK_RECORD;
        // Inverts DBLockRange for each layout. With a header of 97 bytes and records of 20, offset
        // 137 gives (137 - 97) / 20 + 1 = 3; counting down, 0x7FFFFFF9 gives record 5.
        const std::uint32_t hl = ds->header_length(), rl = ds->record_length();
        if (type == 5 || type == 6) li.record = e.offset - kClipper;
        else if (dbase4 && ds->production() != 0) li.record = 0x7FFFFFFEu - e.offset;
        else if (type == 2 || dbase4) li.record = ((e.offset & ~kBit30) - hl) / rl + 1;
        else li.record = (e.offset - hl) / rl + 1;
      }
      entries.push_back(li);
    }
    if (entries.empty()) return set_code(0);
    void* block = nullptr;
    st = mem_alloc(&block, static_cast<std::uint32_t>(entries.size() * sizeof(DBLOCKINFO)));
    if (st < 0) return st;
    // The vector dies with this call, so the list is copied into a block that outlives it and goes
    // to the caller.
    std::memcpy(block, entries.data(), entries.size() * sizeof(DBLOCKINFO));
    *info = static_cast<DBLOCKINFO*>(block);
    *count = static_cast<std::uint16_t>(entries.size());
    return set_code(0);
  });
}
