// DBd3WritePage, page allocation and page freeing.
#include "ndx/ndx.hpp"

namespace reclib::ndx {
namespace {
// Changes to a page go to the file at once in write-through mode and otherwise stay in the cache,
// marked for a later flush. New pages come from the free list first and from the end of the file
// when it is empty; freed pages become the new head of that list.
constexpr const char kModule[] = "npput";
}  // namespace

Status DBd3WritePage(NdxIndex& x, std::uint32_t page_no) {
  if (x.read_only()) return RL_FAIL(code::kReadOnly);
  if (page_no < 1 || page_no >= x.page_count()) return RL_FAIL(code::kSeek);
  if (x.cache.loaded() == 0) return RL_FAIL(code::kNoPages);
  if (x.cache.find(page_no) < 0) return RL_FAIL(code::kPageNotLoaded);
  if (!x.write_through()) {
    x.cache.mark_changed(page_no);
    x.changed = 1;
    return 0;
  }
  Status st = x.cache.write_now(kModule, x.os_handle, x.commit != 0, page_no);
  if (st < 0) return st;
  // Without the lock another program may change the page next, so the cached copy is not kept.
  if (x.shared() && !x.lock_state) x.cache.drop(page_no);
  return 0;
}

Status allocate_page(NdxIndex& x, std::uint32_t& page_no, std::uint8_t*& page) {
  bool from_list = x.free_head != 0;
  if (from_list) {
    page_no = x.free_head;
  } else {
    page_no = x.page_count();
    std::uint64_t size = (std::uint64_t{page_no} + 1) * kPageSize;
    if (size > 0xFFFFFFFFull) return RL_FAIL(code::kSeek);
    x.set_page_count(page_no + 1);
    Status st = os_grow_file(x.os_handle, page_no * kPageSize, static_cast<std::uint32_t>(size));
    if (st < 0) {
      // The count went up before the file grew, so it has to come back down when growing fails.
      x.set_page_count(page_no);
      return st;
    }
    if (x.write_through()) {
      st = os_write_at(x.os_handle, hdr::kPageCount, x.header + hdr::kPageCount, 4, x.commit != 0);
      if (st < 0) return st == code::kWrite ? RL_FAIL(st) : st;
    } else {
      x.changed = 1;
    }
  }
  Status st = DBd3ReadPage(x, page_no, page);
  if (st < 0) return st;
  // Bytes 4 to 7 of a free page hold the next free page number, which becomes the new head.
  if (from_list) x.free_head = get_le32(page + 4);
  x.cache.slot(0).state = index::kSlotNewPage;
  x.changed = 1;
  index::page_context()[0].state = &x.cache.slot(0).state;
  put_le32(page, 0);
  return 0;
}

Status free_page(NdxIndex& x, std::uint32_t page_no) {
  std::uint8_t* page = nullptr;
  // The page must be resident, because DBd3WritePage() refuses one that is not loaded.
  Status st = DBd3ReadPage(x, page_no, page);
  if (st < 0) return st;
  page[0] = 0xFF;
  put_le32(page + 4, x.free_head);
  x.free_head = page_no;
  st = DBd3WritePage(x, page_no);
  if (st >= 0 && !x.write_through()) x.cache.mark_freed(page_no);
  return st;
}

}  // namespace reclib::ndx
