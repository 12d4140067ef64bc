// DBclWritePage, page allocation and freeing, and the header fields an update changes.
#include "ntx/ntx.hpp"

namespace reclib::ntx {
namespace {
// Changes to pages and header fields follow one of two routes: write-through mode sends them to
// the file at once, and otherwise they are marked in memory for the flush. Freed pages form a
// linked list whose head is in the header and whose links are the first four bytes of each page.
// Allocation takes from that list before growing the file.
constexpr const char kModule[] = "cpput";

Status write_header_bytes(NtxIndex& x, std::size_t at, std::size_t count) {
  Status st = os_write_at(x.os_handle, static_cast<std::uint32_t>(at), x.header + at,
                          static_cast<std::uint32_t>(count), x.commit != 0);
  return st == code::kWrite ? RL_FAIL(st) : st;
}
}  // namespace

// The page must already be in the cache, as this writes the cached copy and takes no buffer.
Status DBclWritePage(NtxIndex& x, std::uint32_t offset) {
  if (x.read_only()) return RL_FAIL(code::kReadOnly);
  if (offset < kPageSize || offset % kPageSize != 0 || offset >= x.file_length) return RL_FAIL(code::kSeek);
  if (x.cache.loaded() == 0) return RL_FAIL(code::kNoPages);
  if (x.cache.find(offset) < 0) return RL_FAIL(code::kPageNotLoaded);
  if (!x.write_through()) {
    x.cache.mark_changed(offset);
    x.changed = 1;
    return 0;
  }
  Status st = x.cache.write_now(kModule, x.os_handle, x.commit != 0, offset);
  if (st < 0) return st;
  // Without the index lock another program may change the page next, so the cached copy is not
  // kept.
  if (x.shared() && !x.lock_state) x.cache.drop(offset);
  return 0;
}

Status allocate_page(NtxIndex& x, std::uint32_t& offset, std::uint8_t*& page) {
  bool from_list = x.free_head() != 0;
  if (from_list) {
    offset = x.free_head();
  } else {
    offset = x.file_length;
    // Keeps pages below the lock byte. The last page that fits starts at 999998464; the next would
    // end at 1000000512 and is refused.
    if (std::uint64_t{offset} + kPageSize > kLockOffset) return RL_FAIL(code::kSeek);
    Status st = os_grow_file(x.os_handle, offset, offset + kPageSize);
    if (st < 0) return st;
    x.file_length = offset + kPageSize;
  }
  Status st = DBclReadPage(x, offset, page);
  if (st < 0) return st;
  if (from_list) {
    // The link must be read before init_page clears the page.
    std::uint32_t next = get_le32(page);
    // A damaged list must not hand out the header or a page outside the file.
    if (next != 0 && (next < kPageSize || next % kPageSize != 0 || next >= x.file_length))
      return RL_FAIL(code::kCorrupt);
    x.set_free_head(next);
    if (x.write_through()) {
      st = write_header_bytes(x, hdr::kFreeHead, 4);
      if (st < 0) return st;
    } else {
      x.changed = 1;
    }
  }
  x.init_page(page);
  // The new page is only marked changed here, so the caller fills it and passes it to
  // DBclWritePage.
  x.cache.slot(0).state = index::kSlotLoaded | index::kSlotChanged;
  index::page_context()[0].state = &x.cache.slot(0).state;
  x.changed = 1;
  return 0;
}

Status free_page(NtxIndex& x, std::uint32_t offset) {
  std::uint8_t* page = nullptr;
  Status st = DBclReadPage(x, offset, page);
  if (st < 0) return st;
  // With the head at 3072, freeing 5120 stores 3072 in that page and makes 5120 the head. In
  // write-through mode, a stop between the two writes leaves the file's old head in place.
  put_le32(page, x.free_head());
  x.set_free_head(offset);
  // The page with its link first, then the header that names it.
  if ((st = DBclWritePage(x, offset)) < 0) return st;
  if (!x.write_through()) {
    x.cache.mark_freed(offset);
    x.changed = 1;
    return 0;
  }
  return write_header_bytes(x, hdr::kFreeHead, 4);
}

Status write_root_field(NtxIndex& x) {
  if (!x.write_through()) {
    x.changed = 1;
    return 0;
  }
  return write_header_bytes(x, hdr::kRoot, 4);
}

Status finish_update(NtxIndex& x) {
  if (!x.write_through()) {
    x.changed = 1;
    return 0;
  }
  // The counter wraps from 65535 to 0. The six bytes written from offset 2 cover the version and
  // the root at offset 4.
  x.set_version(static_cast<std::uint16_t>(x.version() + 1));
  return write_header_bytes(x, hdr::kVersion, 6);
}

}  // namespace reclib::ntx
