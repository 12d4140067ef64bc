// What add and delete share: the whole-index lock they take around an update in shared mode, and
// the body of their exports.
#pragma once

#include "index/shared.hpp"
#include "ndx/ndx.hpp"
#include "ndx/nlayout.hpp"

namespace reclib::ndx {

// Taken for one update when the index is shared and the lock is not held yet (always, not only
// in lock-around-each-update mode: an update without the lock could overwrite another program's
// pages).
class UpdateLock : public index::UpdateLock<NdxIndex> {
 public:
  explicit UpdateLock(NdxIndex& x) : index::UpdateLock<NdxIndex>(x, x.shared(), DBd3LockIndex, DBd3UnLockIndex) {}
};

// The add and delete exports: lookup, null check, the lock of one update, the engine's update of
// the prepared key, the end of the position.
using Update = Status (*)(Layout&, const std::uint8_t* key, std::uint32_t recno, bool unique);
Status update_export(const char* module, FileHandle handle, const void* key, std::uint32_t recno, Update update);

}  // namespace reclib::ndx
