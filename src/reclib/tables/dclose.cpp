// DBCLOSEFILE and the table's queue-close.
#include "tables/table.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "dclose";

// Flush unless unbuffered, release the locks, close the handle; the slot stays.
Status close_handle(DataStruc& ds) {
  if (!ds.unbuffered()) {
    Status st = DBFlushFile(ds);
    if (st < 0) return st;
  }
  if (ds.lock_count > 0 || ds.lock_state != 0) {
    Status st = DBUnLockAll(ds);
    if (st < 0) return st;
  }
  Status st = DBosCloseFile(ds.os_handle);
  if (st < 0) return st;
  ds.os_handle = -1;
  return 0;
}
}  // namespace

Status DBCloseQueue(FileHandle handle) {
  DataStruc* ds = nullptr;
  Status st = DBLockDataStruc(handle, ds);
  if (st < 0) return st;
  st = close_handle(*ds);
  if (st < 0) return st;
  // The cache is kept: no change is pending, and the file is reread when it differs.
  if (ds->cache) {
    ds->cached = 0;
    ds->cache->count = 0;
  }
  return set_code(0);
}

Status close_table(FileHandle handle) {
  DataStruc* ds = nullptr;
  Status st = DBLockDataStruc(handle, ds);
  if (st < 0) return st;
  st = close_handle(*ds);
  if (st < 0) return st;
  DBFreeCache(*ds);
  free_packet(handle);
  return set_code(0);
}

namespace {
Status close_export(FileHandle handle) { return close_table(handle); }
[[maybe_unused]] const bool registered = register_kind(kind::kTable, {&DBCloseQueue, &close_export});
}  // namespace

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBCLOSEFILE(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status { return close_table(handle); });
}
