// Machinery shared by every index family: the page cache kept in order of use, the descent path
// and the library-wide PageContext through which an index operation reaches its pages.
//
// A family (NDX, NTX ...) owns one PageCache per open index and tells it how big a page is, how
// a page address becomes a file offset (page number x page size for NDX, the offset itself for
// NTX), and where a page keeps its item-offset table (NTX) if it has one. The family checks page
// addresses against its own file bounds before asking the cache; the cache only moves slots,
// reads, writes back and evicts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "frame/frame.hpp"

namespace reclib::index {

// State bits of a page slot.
constexpr std::uint8_t kSlotChanged = 0x02;
constexpr std::uint8_t kSlotLoaded = 0x20;
// A page freshly handed out by page allocation: loaded and changed (plus the spare bit 0x04 the
// file formats have always carried).
constexpr std::uint8_t kSlotNewPage = 0x26;

// One buffer of an index's page cache.
struct PageSlot {
  std::uint32_t address = 0;         // page number or file offset, as the family says
  std::uint16_t* offsets = nullptr;  // item-offset table inside the buffer (families that have one)
  std::uint8_t* buffer = nullptr;    // page_size bytes, owned by the cache
  std::uint8_t state = 0;
};

// One level of a descent path. Entry 0 is the root.
struct PathEntry {
  std::uint32_t address = 0;
  std::uint16_t item = 0;
  std::uint16_t spare = 0;
};

// Number of path levels for a tree whose pages hold at least `min_children` children:
// levels = 1, p = 1; while p < 2147483647 / divisor: p *= factor, levels += 1.
// NDX uses divisor = factor = half page + 1; NTX uses divisor = half + 1, factor = half.
// A factor below 2 would never end; it is treated as 2 (callers refuse such headers anyway).
std::uint16_t path_levels(std::uint32_t divisor, std::uint32_t factor);

// One entry of the PageContext table.
struct PageContextEntry {
  std::uint8_t* buffer = nullptr;
  std::uint8_t* state = nullptr;
  std::uint16_t* offsets = nullptr;
  std::uint32_t address = 0;
};

// The library-wide PageContext: entry 0 follows the latest page read, entries 1 to 3 are pinned
// by the families' lock-page calls while an update holds a page, its parent and a sibling. Like
// every piece of working state it is only touched under the library lock.
using PageContext = std::array<PageContextEntry, 4>;
PageContext& page_context();

// The page cache of one open index. Slots keep their place in storage; the order of use is a
// list threaded through them (most recently used first) and a table from page address to slot
// stands beside it, so that finding a page never scans the slots, however many there are.
class PageCache {
 public:
  // page_size: bytes per page; scale: file offset = address x scale; offsets_at: byte offset of
  // the item-offset table within a page, or -1 when pages carry none.
  PageCache(std::uint32_t page_size, std::uint32_t scale, int offsets_at = -1)
      : page_size_(page_size), scale_(scale), offsets_at_(offsets_at) {}
  ~PageCache();
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;
  // A cache moves with its owner (one per tag in files of many tags); buffers stay where they are.
  PageCache(PageCache&&) noexcept = default;

  // Allocates the slot array (capacity slots) and up to `wanted` buffers, stopping at the first
  // that cannot be had; returns the number of buffers obtained.
  std::uint16_t allocate(std::uint16_t capacity, std::uint16_t wanted);

  std::uint16_t buffers() const { return buffers_; }
  std::uint16_t loaded() const { return static_cast<std::uint16_t>(where_.size()); }
  std::uint16_t capacity() const { return static_cast<std::uint16_t>(slots_.size()); }
  std::uint32_t page_size() const { return page_size_; }
  // The i-th most recently used loaded page (i below loaded(); callers use the first few).
  PageSlot& slot(std::size_t i) { return slots_[nth(i)]; }

  // Whether a loaded slot holds `address`: 1 when it does, -1 when not.
  int find(std::uint32_t address) const { return where_.count(address) ? 1 : -1; }
  // Whether the page at `address` is loaded and changed.
  bool changed(std::uint32_t address) const {
    auto found = where_.find(address);
    return found != where_.end() && (slots_[found->second].state & kSlotChanged);
  }

  // Makes the page resident and most recently used (slot 0), reading it when it is not loaded;
  // an evicted changed page is written back first. Fills PageContext entry 0. On a failed read
  // the cache is as before, except that an evicted changed page has been written back.
  // Failures are logged under `module` when the file layer did not log them itself.
  Status read(const char* module, int os_handle, bool commit, std::uint32_t address);

  // Writes the loaded page at `address` to the file now (with the commit flag), clearing its
  // changed bit. -210 when it is not loaded.
  Status write_now(const char* module, int os_handle, bool commit, std::uint32_t address);

  // Marks a loaded page changed. -210 when it is not loaded.
  Status mark_changed(std::uint32_t address);
  // Marks a loaded page changed as a freed page: the write-back writes it after every other
  // (pages that still pointed to it are written first). -210 when it is not loaded.
  Status mark_freed(std::uint32_t address);

  // Drops a loaded page without writing it: its slot goes behind the loaded ones.
  void drop(std::uint32_t address);

  // Forgets every page (changed ones are lost: callers flush first where that matters).
  void clear();

  // Writes every changed page and clears its changed bit; stops at the first failure. Pages go
  // out in the order they were last marked changed, which is the order the tree updates ask for
  // (a new page, then the parent pointing to it, then the page that gave up keys, then the pages
  // freed). `header`, when given, writes the family's header fields: at the place where
  // mark_header() put them among the pages, else after the last page.
  Status write_back(const char* module, int os_handle, bool commit,
                    const std::function<Status()>& header = nullptr);

  // The family's header fields changed (a new root): at the next write-back they go out after
  // the pages changed so far and before those changed from now on.
  void mark_header() { header_mark_ = ++marks_; }

  // ---- the pages of one update ----
  // From begin_update() on, every page the cache hands out is remembered as it was before the
  // update could change it; end_update() forgets them. A failed update calls roll_back(): in a
  // delayed-write index the pages get their old contents and states back (a page the update had
  // to write back early, or gave up, gets its old contents written again), so that nothing
  // half-done reaches the file later; in a write-through index every page the update wrote or
  // gave up (a freed page's link is written outside the cache) gets its old contents back in the
  // file, the last written first, and its pages are dropped, to be read again. The family then
  // puts back its header fields (in the file too when written through).
  void begin_update();
  void end_update();
  Status roll_back(const char* module, int os_handle, bool commit, bool write_through);
  bool updating() const { return journal_on_; }

  // Grows to `wanted` buffers (growing the slot array when needed). Returns 0, or 209 with the
  // number of buffers reached when memory ran out.
  Status grow(std::uint16_t wanted);
  // Shrinks to `wanted` buffers, freeing those of the least recently used slots (callers write
  // changed pages back first).
  void shrink(std::uint16_t wanted);

  // Copies slot i (the i-th most recently used) into PageContext entry i (the families'
  // lock-page call).
  void pin(std::size_t i);

  // Any changed page in the cache.
  bool any_changed() const;

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  static constexpr std::uint64_t kFreedMarks = std::uint64_t{1} << 62;  // freed pages sort last
  // Where a slot sits in the order of use.
  struct Link {
    std::uint32_t prev = kNone;
    std::uint32_t next = kNone;
  };

  std::uint64_t offset_of(std::uint32_t address) const {
    return static_cast<std::uint64_t>(address) * scale_;
  }
  std::uint32_t nth(std::size_t i) const;
  void unlink(std::uint32_t s);
  void link_front(std::uint32_t s);
  void release(std::uint32_t s);  // a loaded slot becomes unloaded (keeps its buffer)
  void set_offsets(PageSlot& s) const;
  void publish_front();

  std::uint32_t page_size_;
  std::uint32_t scale_;
  int offsets_at_;
  std::vector<PageSlot> slots_;
  std::vector<Link> links_;                             // beside slots_, same indices
  std::unordered_map<std::uint32_t, std::uint32_t> where_;  // address -> slot, loaded ones only
  std::vector<std::uint32_t> idle_;                     // slots with a buffer and no page
  std::uint32_t head_ = kNone;                          // most recently used
  std::uint32_t tail_ = kNone;                          // least recently used
  std::vector<std::unique_ptr<std::uint8_t[]>> owned_;  // buffers, any order
  std::uint8_t* spare_ = nullptr;  // one of owned_: reads land here first
  std::uint16_t buffers_ = 0;

  // When each changed page was last marked (beside slots_), and the header's place among them.
  std::vector<std::uint64_t> marked_;
  std::uint64_t marks_ = 0;
  std::uint64_t header_mark_ = 0;

  // A page as it was before the running update.
  struct Before {
    std::uint32_t address;
    std::uint8_t state;
    std::uint64_t marked;
    bool spilled;  // written back by an eviction during the update
    std::vector<std::uint8_t> bytes;
    std::uint64_t out = 0;  // when the update last wrote or dropped it (0: never)
  };
  void remember(std::uint32_t s);
  void note_out(std::uint32_t address);  // the update wrote or dropped the page
  Status write_old(const char* module, int os_handle, bool commit, const Before& b);
  bool journal_on_ = false;
  std::uint64_t journal_header_mark_ = 0;
  std::vector<Before> journal_;
  std::uint64_t outs_ = 0;
};

}  // namespace reclib::index
