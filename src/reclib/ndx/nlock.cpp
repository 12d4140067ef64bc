// DBD3LOCKINDEX / DBD3UNLOCKINDEX: the whole-index lock on the header page.
#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nlock";
}  // namespace

Status DBd3LockIndex(NdxIndex& x) {
  x.lock_state = 0;
  Status st = DBosLockData(x.os_handle, 0, kLockOffset, kLockLength);
  if (st >= 0) {
    x.lock_state = kLockHeld;
    st = DBd3GetIndexHeader(x);
    // Pages cached before the lock may be stale: another program may have changed them.
    if (st >= 0 && x.shared() && !x.cache.any_changed()) forget_pages(x);
    if (st < 0) {
      // A lock whose header cannot be trusted is of no use to the caller: give it back.
      if (DBosLockData(x.os_handle, 1, kLockOffset, kLockLength) >= 0) x.lock_state = 0;
    }
  }
  x.mode = static_cast<std::uint8_t>(x.mode & ~bits::kHeaderStale);
  return st;
}

Status DBd3UnLockIndex(NdxIndex& x) {
  // Changes made under the lock must reach the file before others may read it.
  if (x.shared() && x.lock_state && x.changed && !x.write_through() && !x.read_only()) {
    Status st = DBd3FlushIndex(x);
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

}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3LOCKINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!x->shared() || x->lock_state) return set_code(0);
    st = DBd3LockIndex(*x);
    return st < 0 ? st : set_code(0);
  });
}

RECLIB_EXPORT int16_t DBD3UNLOCKINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!x->shared()) return set_code(0);
    st = DBd3UnLockIndex(*x);
    return st < 0 ? st : set_code(0);
  });
}
