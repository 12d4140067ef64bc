// The queue-close that the index families share: write pending pages, release the whole-index
// lock, close the system handle, and forget what another program may change while it is closed,
// for a file of one index or of many tags.
#pragma once

#include <cstdint>

#include "frame/files.hpp"
#include "frame/frame.hpp"

namespace reclib::index {

// The queue-close of a file of many tags (MDX, CDX), each tag with its own page cache and
// position: `File` has read_only(), write_through(), shared(), lock_state, os_handle and mode
// for the whole file; `flush` writes every tag's pending pages and the file's headers, `unlock`
// releases the whole-file lock, and `forget_tag` empties one tag's cache and keeps its current
// position by key, to be found again after the reopen. The one system handle is closed once.
template <class File, class Tags, class Flush, class Unlock, class ForgetTag>
Status queue_close_tags(FileHandle handle, File& f, Tags& tags, std::uint8_t header_stale_bit, Flush flush,
                        Unlock unlock, ForgetTag forget_tag) {
  FilePacket* p = packet(handle);
  if (p && p->closed_by_queue) return set_code(0);
  Status st = 0;
  if (!f.write_through() && !f.read_only()) {
    st = flush(f);
    if (st < 0) return st;
  }
  if (f.lock_state) {
    st = unlock(f);
    if (st < 0) return st;
  }
  // Another program may change the file while it is closed.
  if (f.shared())
    for (auto& tag : tags) forget_tag(tag);
  st = DBosCloseFile(f.os_handle);
  if (st < 0) return st;
  f.os_handle = -1;
  if (f.shared()) f.mode |= header_stale_bit;
  return set_code(0);
}

// A file of one index: the file is its only tag.
template <class Index, class Flush, class Unlock, class Forget>
Status queue_close_index(FileHandle handle, Index& x, std::uint8_t header_stale_bit, Flush flush,
                         Unlock unlock, Forget forget) {
  Index* only[] = {&x};
  return queue_close_tags(handle, x, only, header_stale_bit, flush, unlock, [&](Index* i) { forget(*i); });
}

}  // namespace reclib::index
