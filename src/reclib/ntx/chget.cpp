// DBCLGETINDEXHEADER and DBclGetIndexHeader: re-read version counter, root, free list and length.
#include "index/shared.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "chget";
}  // namespace

Status DBclGetIndexHeader(NtxIndex& x) {
  Status st = index::write_back_before_refresh(x, DBclFlushIndex);
  if (st < 0) return st;
  std::uint8_t fresh[10];
  st = os_read_at(x.os_handle, hdr::kVersion, fresh, sizeof fresh);
  if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
  std::uint32_t length = 0;
  st = DBosFileLength(x.os_handle, length);
  if (st < 0) return st;
  std::uint32_t root = get_le32(fresh + 2);
  // Another program's damage must not send later reads astray.
  if (root < kPageSize || root % kPageSize != 0 || root >= length) return RL_FAIL(code::kRootPage);
  // Pages cached before another program's update are stale; our own unwritten ones are newer.
  if (std::memcmp(fresh, x.header + hdr::kVersion, sizeof fresh) != 0 && !x.cache.any_changed()) forget_pages(x);
  std::memcpy(x.header + hdr::kVersion, fresh, sizeof fresh);
  x.file_length = length;
  return 0;
}

void forget_pages(NtxIndex& x) {
  index::forget_pages(x, [](NtxIndex& i, std::uint32_t& recno) { return return_current(i, i.saved_key.data(), recno) >= 0; });
}

Status refresh_if_stale(NtxIndex& x) {
  if (!(x.mode & bits::kHeaderStale)) return 0;
  Status st = DBclGetIndexHeader(x);
  if (st < 0) return st;
  x.mode = static_cast<std::uint8_t>(x.mode & ~bits::kHeaderStale);
  // Stale again at the next call unless the lock is held: others may write in between.
  if (x.shared() && !x.lock_state) x.mode |= bits::kHeaderStale;
  return 0;
}

}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLGETINDEXHEADER(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!x->shared()) return set_code(0);
    st = DBclGetIndexHeader(*x);
    return st < 0 ? st : set_code(0);
  });
}
