// DBXBLOCKMEMO and DBXBUNLOCKMEMO: the header lock of a DBT file (bytes 0-23). Taking it re-reads
// the header, so that a writer always works from the current next-free field and block count.
#include "memo/memo.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "tlock";
}  // namespace

Status DBxbLockMemo(DbtMemo& m) {
  if (m.lock_state == kHeaderLocked) return set_code(0);
  m.lock_state = 0;
  Status st = DBosLockData(m.os_handle, 0, kDbtLockOffset, kDbtLockLength);
  if (st < 0) return st;
  m.lock_state = kHeaderLocked;
  st = DBxbGetMemoHeader(m);
  if (st < 0) return st;
  m.mode &= static_cast<std::uint8_t>(~mmode::kStale);
  return set_code(0);
}

Status DBxbUnLockMemo(DbtMemo& m) {
  if (m.lock_state != kHeaderLocked) return set_code(0);
  Status st = DBosLockData(m.os_handle, 1, kDbtLockOffset, kDbtLockLength);
  if (st < 0) return st;
  m.lock_state = 0;
  if (m.shared()) m.mode |= mmode::kStale;
  return set_code(0);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBXBLOCKMEMO(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    DbtMemo* m = nullptr;
    Status st = DBxbLockMemoStruc(handle, m);
    if (st < 0) return st;
    if (!m->shared()) return set_code(0);
    return DBxbLockMemo(*m);
  });
}

RECLIB_EXPORT int16_t DBXBUNLOCKMEMO(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    DbtMemo* m = nullptr;
    Status st = DBxbLockMemoStruc(handle, m);
    if (st < 0) return st;
    if (!m->shared()) return set_code(0);
    return DBxbUnLockMemo(*m);
  });
}
