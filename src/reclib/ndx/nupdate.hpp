// What add and delete share: the whole-index lock they take around an update in shared mode.
#pragma once

#include "ndx/ndx.hpp"

namespace reclib::ndx {

// Takes the whole-index lock for one update when the index is shared and the lock is not held
// yet (always in lock-around-each-update mode; in plain shared mode too, since an update without
// the lock could overwrite another program's pages). Releases it, after writing back delayed
// pages, when the update ends.
class UpdateLock {
 public:
  explicit UpdateLock(NdxIndex& x) : x_(x) {}
  ~UpdateLock() { release(); }
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

  Status take() {
    if (!x_.shared() || x_.lock_state) return 0;
    Status st = DBd3LockIndex(x_);
    if (st >= 0) taken_ = true;
    return st;
  }
  // Releases a lock taken here; the first failure is returned.
  Status release() {
    if (!taken_) return 0;
    taken_ = false;
    Status result = 0;
    if (!x_.write_through() && x_.changed) result = DBd3FlushIndex(x_);
    Status st = DBd3UnLockIndex(x_);
    return result < 0 ? result : st;
  }

 private:
  NdxIndex& x_;
  bool taken_ = false;
};

}  // namespace reclib::ndx
