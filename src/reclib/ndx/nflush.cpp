// DBD3FLUSHINDEX and DBd3FlushIndex: write changed pages and the header's root and page count.
#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nflush";

Status write_back(NdxIndex& x) {
  Status st = x.cache.write_back(kModule, x.os_handle, x.commit != 0);
  if (st < 0) return st;
  st = os_write_at(x.os_handle, 0, x.header, 8, true);
  if (st < 0) return st == code::kWrite ? RL_FAIL(st) : st;
  x.changed = 0;
  return 0;
}
}  // namespace

Status DBd3FlushIndex(NdxIndex& x) {
  Status result = 0;
  if (x.changed) {
    bool locked_here = false;
    if (x.shared() && !x.lock_state) {
      // Take the region lock only: re-reading the header now would lose our own root and count.
      Status st = DBosLockData(x.os_handle, 0, kLockOffset, kLockLength);
      if (st < 0) return st;
      locked_here = true;
    }
    result = write_back(x);
    if (locked_here) {
      Status st = DBosLockData(x.os_handle, 1, kLockOffset, kLockLength);
      if (result >= 0 && st < 0) result = st;
    }
    if (result < 0) return result;
  }
  return DBosFlushFile(x.os_handle);
}

}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3FLUSHINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (x->write_through()) return set_code(code::kWarnNotBuffered);
    if (x->read_only()) return RL_FAIL(code::kReadOnly);
    st = DBd3FlushIndex(*x);
    if (st < 0) return st;
    if (x->shared()) forget_pages(*x);
    return set_code(0);
  });
}
