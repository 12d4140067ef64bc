// DBCLFLUSHINDEX and DBclFlushIndex: changed pages, then version counter, root and free list.
#include "index/shared.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "cflush";

Status write_back(NtxIndex& x) {
  // Version, root and free list go out where a new root put them among the pages.
  x.set_version(static_cast<std::uint16_t>(x.version() + 1));
  Status st = x.cache.write_back(kModule, x.os_handle, x.commit != 0, [&]() -> Status {
    Status h = os_write_at(x.os_handle, hdr::kVersion, x.header + hdr::kVersion, 10, x.commit != 0);
    return h == code::kWrite ? RL_FAIL(h) : h;
  });
  if (st < 0) return st;
  x.changed = 0;
  return 0;
}
}  // namespace

Status DBclFlushIndex(NtxIndex& x) {
  return index::flush_index(x, {kLockOffset, kLockLength}, write_back);
}

}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLFLUSHINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (x->write_through()) return set_code(code::kWarnNotBuffered);
    if (x->read_only()) return RL_FAIL(code::kReadOnly);
    st = DBclFlushIndex(*x);
    if (st < 0) return st;
    if (x->shared()) forget_pages(*x);
    return set_code(0);
  });
}
