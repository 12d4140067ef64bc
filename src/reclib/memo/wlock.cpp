// DBFPLOCKMEMO and DBFPUNLOCKMEMO: the header lock of an FPT file, one byte at 0x40000000, far
// beyond any data. Taking it re-reads the next-free field.
#include "memo/memo.hpp"

namespace reclib {
namespace {
// Pairs the header lock with the freshness of next_free: locking re-reads the field and clears
// kStale, unlocking a shared file sets it again. Both exported calls do nothing, successfully, on
// an unshared file.
constexpr const char kModule[] = "wlock";
}  // namespace

Status DBfpLockMemo(FptMemo& m) {
  // Locks are not counted: after two locks a single unlock releases the file.
  if (m.lock_state == kHeaderLocked) return set_code(0);
  m.lock_state = 0;
  Status st = DBosLockData(m.os_handle, 0, kFptLockOffset, kFptLockLength);
  if (st < 0) return st;
  // Recorded before the re-read, so if that fails the lock is still known as held and an unlock or
  // close can release it.
  m.lock_state = kHeaderLocked;
  st = DBfpGetMemoHeader(m);
  if (st < 0) return st;
  m.mode &= static_cast<std::uint8_t>(~mmode::kStale);
  return set_code(0);
}

Status DBfpUnLockMemo(FptMemo& m) {
  if (m.lock_state != kHeaderLocked) return set_code(0);
  Status st = DBosLockData(m.os_handle, 1, kFptLockOffset, kFptLockLength);
  if (st < 0) return st;
  m.lock_state = 0;
  m.write_holds_lock = false;
  if (m.write.remaining > 0 && m.write_under_lock) m.write_lock_lost = true;
  // From here on another program may move the next-free field.
  if (m.shared()) m.mode |= mmode::kStale;
  return set_code(0);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBFPLOCKMEMO(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    FptMemo* m = nullptr;
    Status st = DBfpLockMemoStruc(handle, m);
    if (st < 0) return st;
    if (!m->shared()) return set_code(0);
    return DBfpLockMemo(*m);
  });
}

RECLIB_EXPORT int16_t DBFPUNLOCKMEMO(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    FptMemo* m = nullptr;
    Status st = DBfpLockMemoStruc(handle, m);
    if (st < 0) return st;
    if (!m->shared()) return set_code(0);
    return DBfpUnLockMemo(*m);
  });
}
