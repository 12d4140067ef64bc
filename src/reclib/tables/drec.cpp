// The record buffer and the table's position: deletion test, clear, host buffers, record info,
// record number and count, beginning and end of file.
#include <cstring>

#include "tables/table.hpp"

namespace reclib {
namespace {
// Answers questions about an open table's record buffer and position, and lets a host clear or
// replace that buffer. Each export runs its body under guarded and resolves the handle through
// with_table, so the work starts only on a table that resolved. The two exports that depend on the
// record count re-read it first when the table is marked stale.
constexpr const char kModule[] = "drec";

// Resolves the handle, then hands the table to body. A negative code from DBLockDataStruc is
// returned and body never runs; otherwise body's own status is the result.
template <class F>
Status with_table(FileHandle handle, F&& body) {
  DataStruc* ds = nullptr;
  Status st = DBLockDataStruc(handle, ds);
  if (st < 0) return st;
  return body(*ds);
}
}  // namespace
}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBISRECORDDELETED(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    // Tests the flag byte in the record buffer, not in the file, so the answer follows whatever
    // was last read or put there.
    return with_table(handle, [](DataStruc& ds) { return set_code(ds.record[0] == '*' ? code::kWarnDeleted : 0); });
  });
}

RECLIB_EXPORT int16_t DBCLEARBUFFER(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    return with_table(handle, [](DataStruc& ds) {
      // Blanks the flag byte at offset 0 too, which leaves the buffer marked as an active record.
      std::memset(ds.record, ' ', ds.record_length());
      return set_code(0);
    });
  });
}

RECLIB_EXPORT int16_t DBSETBUFFERADDRESS(DBFileHandle handle, void* buffer) {
  return guarded(kModule, [&]() -> Status {
    return with_table(handle, [&](DataStruc& ds) {
      // The library keeps its own buffer and never frees the host's; null gives it back.
      ds.record = buffer ? static_cast<std::uint8_t*>(buffer) : ds.own_record.data();
      return set_code(0);
    });
  });
}

RECLIB_EXPORT int16_t DBGETRECORDINFO(DBFileHandle handle, DBRECORDINFO* info) {
  return guarded(kModule, [&]() -> Status {
    if (!info) {
      // with_table, which would load the task, is not reached on this path, so the task is loaded
      // here before the error is recorded.
      DBLoadTask();
      return RL_FAIL(code::kNullPointer);
    }
    return with_table(handle, [&](DataStruc& ds) {
      info->record_length = ds.record_length();
      info->field_count = ds.field_count();
      // Hands out the live buffer, not a copy; the pointer goes out of date once
      // DBSETBUFFERADDRESS switches buffers.
      info->record_buffer = ds.record;
      return set_code(0);
    });
  });
}

RECLIB_EXPORT int16_t DBGETRECORDNUMBER(DBFileHandle handle, uint32_t* record) {
  return guarded(kModule, [&]() -> Status {
    if (!record) {
      DBLoadTask();
      return RL_FAIL(code::kNullPointer);
    }
    return with_table(handle, [&](DataStruc& ds) {
      *record = ds.current;
      return set_code(0);
    });
  });
}

RECLIB_EXPORT int16_t DBGETRECORDCOUNT(DBFileHandle handle, uint32_t* count) {
  return guarded(kModule, [&]() -> Status {
    if (!count) {
      DBLoadTask();
      return RL_FAIL(code::kNullPointer);
    }
    return with_table(handle, [&](DataStruc& ds) {
      if (ds.stale()) {
        Status st = refresh_count(ds);
        if (st < 0) return st;
      }
      *count = ds.record_count();
      return set_code(0);
    });
  });
}

RECLIB_EXPORT int16_t DBISBEGINNINGOFFILE(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    // Position 0, right after open, counts as the beginning just as record 1 does.
    return with_table(handle, [](DataStruc& ds) { return set_code(ds.current <= 1 ? 1 : 0); });
  });
}

RECLIB_EXPORT int16_t DBISENDOFFILE(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    return with_table(handle, [](DataStruc& ds) {
      if (ds.stale()) {
        Status st = refresh_count(ds);
        if (st < 0) return st;
      }
      // True on the last record, not past it: with 5 records, current 5 gives 1. An empty table
      // just opened has 0 == 0 and also gives 1.
      return set_code(ds.current == ds.record_count() ? 1 : 0);
    });
  });
}
