// DBD3LOCKINDEX / DBD3UNLOCKINDEX: the whole-index lock on the header page.
#include "index/shared.hpp"
#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
// Takes and gives back one lock over a fixed byte range of a shared index; for an index that is
// not shared, both exports succeed without doing anything. Locking re-reads the header and may
// drop the cached pages, while unlocking is given the flush routine for changes still in memory.
constexpr const char kModule[] = "nlock";
}  // namespace

Status DBd3LockIndex(NdxIndex& x) {
  return index::lock_index(x, {kLockOffset, kLockLength}, [](NdxIndex& i) {
    Status st = DBd3GetIndexHeader(i);
    // Nothing in the header tells whether another program changed pages: forget them all.
    if (st >= 0 && !i.cache.any_changed()) forget_pages(i);
    return st;
  });
}

Status DBd3UnLockIndex(NdxIndex& x) { return index::unlock_index(x, {kLockOffset, kLockLength}, DBd3FlushIndex); }

}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3LOCKINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    // Locks do not nest: a second call while the lock is held succeeds without taking another.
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
