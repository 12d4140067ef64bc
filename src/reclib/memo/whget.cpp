// DBFPGETMEMOHEADER: re-reads the next-free field of a shared FPT file.
#include "memo/memo.hpp"

namespace reclib {
namespace {
// Refreshes next_free in memory from the big-endian number in the file's first four bytes.
// DBfpLockMemo does this right after locking; the exported call does it without taking the lock.
constexpr const char kModule[] = "whget";
}  // namespace

Status DBfpGetMemoHeader(FptMemo& m) {
  std::uint8_t next[4];
  Status st = os_read_at(m.os_handle, 0, next, sizeof next);
  if (st < 0) return pass_on(kModule, __LINE__, st);
  m.next_free = get_be32(next);
  return set_code(0);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBFPGETMEMOHEADER(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    FptMemo* m = nullptr;
    Status st = DBfpLockMemoStruc(handle, m);
    if (st < 0) return st;
    // An unshared file keeps its next_free in memory, and the call succeeds unread.
    if (!m->shared()) return set_code(0);
    return DBfpGetMemoHeader(*m);
  });
}
