// DBCLLOCKINDEX / DBCLUNLOCKINDEX: the whole-index lock, one byte at offset 1,000,000,000.
#include "index/shared.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
// Takes and gives back the lock on a whole index. The two inner functions bind the shared lock
// code to this format's byte range, header reader and flush; the exports add the handle lookup,
// and DBCLKEYSEARCH hands the same inner pair to its search.
constexpr const char kModule[] = "clock";
}  // namespace

Status DBclLockIndex(NtxIndex& x) { return index::lock_index(x, {kLockOffset, kLockLength}, DBclGetIndexHeader); }

Status DBclUnLockIndex(NtxIndex& x) { return index::unlock_index(x, {kLockOffset, kLockLength}, DBclFlushIndex); }

}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLLOCKINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    // Success without a new lock when the index is not shared or already locked, so repeated calls
    // do not nest.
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
    // An index that is not shared was never locked by DBCLLOCKINDEX, so there is nothing to give
    // back.
    if (!x->shared()) return set_code(0);
    st = DBclUnLockIndex(*x);
    return st < 0 ? st : set_code(0);
  });
}
