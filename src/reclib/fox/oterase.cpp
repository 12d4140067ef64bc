// DBFPDELETETAG: a tag's directory key removed, its header blocks and nodes put on the free list.
#include <strings.h>

#include "fox/olayout.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Deletes a tag in two stages: its key is removed from the directory through tag 0's cache, then
// its two header blocks and its nodes are chained onto the free list by direct writes. The export
// wraps both in an UpdateLock and refreshes the directory first.
constexpr const char kModule[] = "oterase";
}  // namespace

// Writes a zeroed block whose first word links to the old head. The head moves only after the
// write succeeds.
Status put_on_free_list(FoxFile& f, std::uint32_t at) {
  std::uint8_t page[kNodeSize] = {};
  put_le32(page, f.free_head);
  Status st = os_write_at(f.os_handle, at, page, kNodeSize, f.commit != 0);
  if (st < 0) return st == code::kWrite ? RL_FAIL(st) : st;
  f.free_head = at;
  return 0;
}

// Called once, after all the blocks are linked.
Status write_free_head(FoxFile& f) {
  std::uint8_t b[4];
  put_le32(b, f.free_head);
  Status st = os_write_at(f.os_handle, hdr::kFreeHead, b, 4, f.commit != 0);
  return st == code::kWrite ? RL_FAIL(st) : st;
}

Status delete_tag(FoxFile& f, const char* name) {
  // An open tag is refused, as its slot and cache would go on referring to blocks that are about
  // to be freed.
  for (std::size_t i = 1; i < kMaxTags; ++i)
    if (f.tags[i] && ::strncasecmp(f.tags[i]->name, name, kTagNameMax) == 0 &&
        std::strlen(f.tags[i]->name) == ::strnlen(name, kTagNameMax + 1))
      return RL_FAIL(code::kTagInUse);
  std::uint32_t header = 0;
  Status st = find_tag(f, name, header);
  if (st < 0) return st;
  if (st != 0) return RL_FAIL(code::kTagName);
  std::uint8_t key[kTagNameMax + 1];
  directory_name(name, key);
  FoxTag& dir = *f.tags[0];
  {
    Layout l{f, dir};
    st = index::tree::bplus::remove(l, key, header, false);
    dir.level = -1;
    // find_tag has just found this key, so a positive status here means the directory contradicts
    // itself.
    if (st != 0) return st < 0 ? st : RL_FAIL(code::kCorrupt);
    dir.changed = 1;
    f.changed = 1;
  }
  // The tag's nodes: its header read as a tag (not opened).
  FoxTag t;
  std::uint8_t h[16];
  if ((st = os_read_at(f.os_handle, header, h, sizeof h)) < 0) return st == code::kRead ? RL_FAIL(st) : st;
  t.header_offset = header;
  t.root = get_le32(h + hdr::kRoot);
  t.key_length = get_le16(h + hdr::kKeyLength);
  t.options = h[hdr::kOptions];
  if (t.key_length < 1 || t.key_length > kMaxKeyLength) return RL_FAIL(code::kCorrupt);
  // The true asks for compact items whatever the options byte says.
  t.form = ItemForm{t.key_length, true};
  std::vector<std::uint32_t> nodes;
  // The whole list is gathered before any block is freed, because freeing overwrites the child
  // links the walk depends on.
  if ((st = tree_nodes(f, t, nodes)) < 0) return st;
  // Nothing of the deleted tag may linger in the directory's cache (it holds only directory
  // nodes) or reach the file again: the blocks are rewritten directly.
  if ((st = put_on_free_list(f, header)) < 0) return st;
  if ((st = put_on_free_list(f, header + kNodeSize)) < 0) return st;
  for (std::uint32_t at : nodes)
    if ((st = put_on_free_list(f, at)) < 0) return st;
  return write_free_head(f);
}

}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

RECLIB_EXPORT int16_t DBFPDELETETAG(DBFileHandle handle, const char* name) {
  return guarded(kModule, [&]() -> Status {
    if (!name) return RL_FAIL(code::kNullPointer);
    const std::size_t n = ::strnlen(name, kTagNameMax + 1);
    if (n == 0 || n > kTagNameMax) return RL_FAIL(code::kTagName);
    FoxFile* f = nullptr;
    Status st = DBfpLockIndexPkt(kModule, handle, f);
    if (st < 0) return st;
    if (f->read_only()) return RL_FAIL(code::kReadOnly);
    UpdateLock lock(*f);
    if ((st = lock.take()) < 0) return st;
    // Done after taking the lock, so the directory can't be changed by others between the refresh
    // and the removal.
    if ((st = refresh_if_stale(*f, *f->tags[0])) < 0) return st;
    if ((st = delete_tag(*f, name)) < 0) return st;
    // Released explicitly so that a failure here reaches the caller.
    st = lock.release();
    return st < 0 ? st : set_code(0);
  });
}
