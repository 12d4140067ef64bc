// What add and delete share: the whole-index lock they take around an update in shared mode.
#pragma once

#include "index/shared.hpp"
#include "ndx/ndx.hpp"

namespace reclib::ndx {

// Taken for one update when the index is shared and the lock is not held yet (always, not only
// in lock-around-each-update mode: an update without the lock could overwrite another program's
// pages).
class UpdateLock : public index::UpdateLock<NdxIndex> {
 public:
  explicit UpdateLock(NdxIndex& x) : index::UpdateLock<NdxIndex>(x, x.shared(), DBd3LockIndex, DBd3UnLockIndex) {}
};

}  // namespace reclib::ndx
