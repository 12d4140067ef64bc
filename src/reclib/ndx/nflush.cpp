// DBD3FLUSHINDEX and DBd3FlushIndex: write changed pages and the header's root and page count.
#include "index/shared.hpp"
#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nflush";

Status write_back(NdxIndex& x) {
  // The root and page count go out where a new root put them among the pages.
  Status st = x.cache.write_back(kModule, x.os_handle, x.commit != 0, [&]() -> Status {
    Status h = os_write_at(x.os_handle, 0, x.header, 8, x.commit != 0);
    return h == code::kWrite ? RL_FAIL(h) : h;
  });
  if (st < 0) return st;
  x.changed = 0;
  return 0;
}
}  // namespace

Status DBd3FlushIndex(NdxIndex& x) {
  return index::flush_index(x, {kLockOffset, kLockLength}, write_back);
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
