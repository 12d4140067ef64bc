// DBCLLOCKINDEX / DBCLUNLOCKINDEX: the whole-index lock, one byte at offset 1,000,000,000.
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "clock";
}  // namespace

Status DBclLockIndex(NtxIndex& x) {
  x.lock_state = 0;
  Status st = DBosLockData(x.os_handle, 0, kLockOffset, kLockLength);
  if (st < 0) return st;
  x.lock_state = kLockHeld;
  st = DBclGetIndexHeader(x);
  x.mode = static_cast<std::uint8_t>(x.mode & ~bits::kHeaderStale);
  return st;
}

Status DBclUnLockIndex(NtxIndex& x) {
  // Changes made under the lock must reach the file before others may read it.
  if (x.shared() && x.lock_state && x.changed && !x.write_through()) {
    Status st = DBclFlushIndex(x);
    if (st < 0) return st;
  }
  if (x.lock_state) {
    Status st = DBosLockData(x.os_handle, 1, kLockOffset, kLockLength);
    if (st < 0) return st;
    x.lock_state = 0;
  }
  if (x.shared()) x.mode |= bits::kHeaderStale;
  return 0;
}

Status UpdateLock::take() {
  if (!x_.lock_each() || x_.lock_state) return 0;
  Status st = DBclLockIndex(x_);
  if (st < 0) {
    if (x_.lock_state) DBclUnLockIndex(x_);
    return st;
  }
  taken_ = true;
  return 0;
}

UpdateLock::~UpdateLock() {
  if (taken_ && x_.lock_state) {
    Status keep = current_task() ? current_task()->error : 0;
    DBclUnLockIndex(x_);
    set_code(keep);
  }
}

}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLLOCKINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!x->shared() || x->lock_state) return set_code(0);
    st = DBclLockIndex(*x);
    return st < 0 ? st : set_code(0);
  });
}

RECLIB_EXPORT int16_t DBCLUNLOCKINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!x->shared()) return set_code(0);
    st = DBclUnLockIndex(*x);
    return st < 0 ? st : set_code(0);
  });
}
