// DBFPLOCKINDEX / DBFPUNLOCKINDEX: the file lock, one byte beyond any record range (2^30 for a
// FoxBase index, 2^31 - 2 for a compact one).
#include "fox/fox.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Takes and releases the file-wide index lock for a handle, with both exports of a pair running
// the same helper. Locking hands refresh_open_tags to the index layer and unlocking hands it
// flush_all, so rereading the headers and writing out buffered changes are tied to the two ends of
// the lock.
constexpr const char kModule[] = "olock";

// Empty slots are skipped. The first header that fails ends the loop, leaving the later tags as
// they were.
Status refresh_open_tags(FoxFile& f) {
  for (auto& t : f.tags) {
    if (!t) continue;
    Status st = DBfpGetIndexHeader(f, *t);
    if (st < 0) return st;
  }
  return 0;
}
}  // namespace

Status DBfpLockIndex(FoxFile& f) { return index::lock_index(f, f.lock_region(), refresh_open_tags); }

Status DBfpUnLockIndex(FoxFile& f) { return index::unlock_index(f, f.lock_region(), flush_all); }

}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

namespace {
Status lock(DBFileHandle handle) {
  FoxFile* f = nullptr;
  Status st = DBfpLockIndexPkt(kModule, handle, f);
  if (st < 0) return st;
  // An unshared file needs no lock, and a file already locked returns 0 without being locked a
  // second time.
  if (!f->shared() || f->lock_state) return set_code(0);
  st = DBfpLockIndex(*f);
  return st < 0 ? st : set_code(0);
}

Status unlock(DBFileHandle handle) {
  FoxFile* f = nullptr;
  Status st = DBfpLockIndexPkt(kModule, handle, f);
  if (st < 0) return st;
  if (!f->shared()) return set_code(0);
  st = DBfpUnLockIndex(*f);
  return st < 0 ? st : set_code(0);
}
}  // namespace

RECLIB_EXPORT int16_t DBFPLOCKINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status { return lock(handle); });
}
RECLIB_EXPORT int16_t DBFBLOCKINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status { return lock(handle); });
}
RECLIB_EXPORT int16_t DBFPUNLOCKINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status { return unlock(handle); });
}
RECLIB_EXPORT int16_t DBFBUNLOCKINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status { return unlock(handle); });
}
