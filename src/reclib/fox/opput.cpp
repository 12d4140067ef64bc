// DBfpWritePage, node allocation and the free list.
#include "fox/fox.hpp"
#include "fox/olayout.hpp"

namespace reclib::fox {
namespace {
// Writes nodes, hands them out, takes them back, and restores the saved state when an update is
// undone. Free nodes form a chain: f.free_head names the first, and the first four bytes of each
// name the next, with 0 or kNoLink as the end. In write-through mode the header words go to the
// file at once; otherwise the tag and file are marked changed and a later flush writes them.
constexpr const char kModule[] = "opput";

// at is an absolute file offset: undo also passes the root word of a tag's own header.
Status write_first_header_word(FoxFile& f, std::uint32_t at, std::uint32_t value) {
  std::uint8_t b[4];
  put_le32(b, value);
  Status st = os_write_at(f.os_handle, at, b, 4, f.commit != 0);
  return st == code::kWrite ? RL_FAIL(st) : st;
}
}  // namespace

Status DBfpWritePage(FoxFile& f, FoxTag& t, std::uint32_t offset) {
  if (f.read_only()) return RL_FAIL(code::kReadOnly);
  if (!valid_node(f, offset)) return RL_FAIL(code::kSeek);
  // The caller edits the cached buffer in place, so the node must still be in the cache to be
  // written.
  if (t.cache.find(offset) < 0) return RL_FAIL(code::kPageNotLoaded);
  if (!f.write_through()) {
    t.cache.mark_changed(offset);
    t.changed = 1;
    f.changed = 1;
    return 0;
  }
  Status st = t.cache.write_now(kModule, f.os_handle, f.commit != 0, offset);
  if (st < 0) return st;
  // Without the lock other programs may change the node once it is written, so the cached copy is
  // not kept.
  if (f.shared() && !f.lock_state) t.cache.drop(offset);
  return 0;
}

// Another tag may still cache a node it freed. A pending change is written first, since it can
// hold the free list link, and the copy is then dropped so that it can't overwrite the node's new
// content later.
Status claim_node(FoxFile& f, const FoxTag* keep, std::uint32_t offset) {
  for (auto& u : f.tags) {
    if (!u || u.get() == keep || u->cache.find(offset) < 0) continue;
    if (u->cache.changed(offset)) {
      Status st = u->cache.write_now(kModule, f.os_handle, f.commit != 0, offset);
      if (st < 0) return st;
    }
    u->cache.drop(offset);
  }
  return 0;
}

Status allocate_node(FoxFile& f, FoxTag& t, std::uint32_t& offset, std::uint8_t*& page) {
  const bool from_list = f.free_head != 0 && f.free_head != kNoLink;
  if (from_list) {
    offset = f.free_head;
    // A bad list head skips the claim and is refused by DBfpReadPage below.
    Status st = valid_node(f, offset) ? claim_node(f, &t, offset) : Status{0};
    if (st < 0) return st;
  } else {
    offset = f.file_length;
    // The sum is made in 64 bits so it can't wrap. The new node must end at or before the lock
    // region.
    if (std::uint64_t{offset} + kNodeSize > f.lock_region().offset) return RL_FAIL(code::kSeek);
    Status st = os_grow_file(f.os_handle, offset, offset + kNodeSize);
    if (st < 0) return st;
    f.file_length = offset + kNodeSize;
    // A FoxBase header records the end of the file in use; in a compact one that word counts
    // the tag's changes (otflush).
    if (!f.compact()) {
      t.end = f.file_length;
      if (f.write_through() && (st = write_first_header_word(f, hdr::kEnd, f.file_length)) < 0) return st;
    }
  }
  Status st = DBfpReadPage(f, t, offset, page);
  if (st < 0) return st;
  if (from_list) {
    // The link has to be read before the page is cleared below.
    std::uint32_t next = get_le32(page);
    // A damaged list must not hand out a header or a block outside the file.
    if (next != 0 && next != kNoLink && !valid_node(f, next)) return RL_FAIL(code::kCorrupt);
    f.free_head = next;
    if (f.write_through()) {
      st = write_first_header_word(f, hdr::kFreeHead, next);
      if (st < 0) return st;
    }
  }
  std::memset(page, 0, kNodeSize);
  t.cache.slot(0).state = index::kSlotNewPage;
  index::page_context()[0].state = &t.cache.slot(0).state;
  t.changed = 1;
  f.changed = 1;
  return 0;
}

Status free_node(FoxFile& f, FoxTag& t, std::uint32_t offset) {
  std::uint8_t* page = nullptr;
  Status st = DBfpReadPage(f, t, offset, page);
  if (st < 0) return st;
  // If the head is A and B is freed, B's first word becomes A and free_head becomes B.
  put_le32(page, f.free_head);
  f.free_head = offset;
  if (f.write_through()) {
    st = write_first_header_word(f, hdr::kFreeHead, offset);
    if (st < 0) return st;
  } else {
    f.changed = 1;
    t.changed = 1;
  }
  return DBfpWritePage(f, t, offset);
}

Status Layout::undo(const Saved& s) {
  Status st = x.cache.roll_back(kModule, f.os_handle, f.commit != 0, f.write_through());
  // Both comparisons must be made before the saved values overwrite the current ones.
  const bool root_moved = x.root != s.root;
  const bool space_moved = f.free_head != s.free_head || f.file_length != s.file_length;
  f.free_head = s.free_head;
  f.file_length = s.file_length;
  x.root = s.root;
  x.end = s.end;
  x.changed = s.tag_changed;
  f.changed = s.file_changed;
  // The fields in memory are restored even when the roll back fails. A buffered file stops here,
  // because allocating and freeing wrote no header words.
  if (!f.write_through() || st < 0) return st;
  if (space_moved) {
    if ((st = write_first_header_word(f, hdr::kFreeHead, f.free_head)) < 0) return st;
    if (!f.compact() && (st = write_first_header_word(f, hdr::kEnd, f.file_length)) < 0) return st;
  }
  return root_moved ? write_first_header_word(f, x.header_offset + hdr::kRoot, x.root) : 0;
}

}  // namespace reclib::fox
