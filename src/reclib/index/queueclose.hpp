// The queue-close that the index families share: write pending pages, release the whole-index
// lock, close the system handle, and forget what another program may change while it is closed.
#pragma once

#include <cstdint>

#include "frame/files.hpp"
#include "frame/frame.hpp"

namespace reclib::index {

// `Index` has read_only(), write_through(), shared(), lock_state, os_handle and mode; `flush`,
// `unlock` and `forget` are the family's own routines (`forget` empties the cache and keeps a
// current position by key, to be found again after the reopen).
template <class Index, class Flush, class Unlock, class Forget>
Status queue_close_index(FileHandle handle, Index& x, std::uint8_t header_stale_bit, Flush flush,
                         Unlock unlock, Forget forget) {
  FilePacket* p = packet(handle);
  if (p && p->closed_by_queue) return set_code(0);
  Status st = 0;
  if (!x.write_through() && !x.read_only()) {
    st = flush(x);
    if (st < 0) return st;
  }
  if (x.lock_state) {
    st = unlock(x);
    if (st < 0) return st;
  }
  // Another program may change the file while it is closed.
  if (x.shared()) forget(x);
  st = DBosCloseFile(x.os_handle);
  if (st < 0) return st;
  x.os_handle = -1;
  if (x.shared()) x.mode |= header_stale_bit;
  return set_code(0);
}

}  // namespace reclib::index
