// The page cache shared by the index families.
#include "index/pagecache.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "frame/files.hpp"

namespace reclib::index {
namespace {
// File offsets are passed on as 32-bit values. The sums are made in 64 bits and checked against
// this limit, since the casts would otherwise wrap to the wrong place.
constexpr std::uint64_t kMaxOffset = 0xFFFFFFFFull;

// Returns null instead of throwing, which lets allocate and grow settle for fewer buffers.
std::unique_ptr<std::uint8_t[]> new_page(std::uint32_t size) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]());
}
}  // namespace

// Counts the levels until the powers of factor reach 2147483647 / divisor. With divisor 512 and
// factor 100 the limit is 4194303; p goes 100, 10000, 1000000, 100000000, which gives 5 levels. A
// factor of 0 or 1 would never end the loop, hence the minimum of 2.
std::uint16_t path_levels(std::uint32_t divisor, std::uint32_t factor) {
  if (divisor == 0) divisor = 1;
  if (factor < 2) factor = 2;
  std::uint32_t levels = 1;
  std::uint64_t p = 1;
  while (p < 2147483647u / divisor) {
    p *= factor;
    ++levels;
  }
  return static_cast<std::uint16_t>(levels);
}

PageContext& page_context() {
  static PageContext context{};  // library-wide, guarded by the library lock
  return context;
}

// Returns the number of buffers obtained, which may be below wanted. Pages held from an earlier
// call are dropped without being written.
std::uint16_t PageCache::allocate(std::uint16_t capacity, std::uint16_t wanted) {
  slots_.assign(std::max(capacity, wanted), PageSlot{});
  links_.assign(slots_.size(), Link{});
  marked_.assign(slots_.size(), 0);
  where_.clear();
  idle_.clear();
  head_ = tail_ = kNone;
  owned_.clear();
  buffers_ = 0;
  // The spare is not counted in buffers_, but read cannot work without it, so failing to get it
  // leaves the cache with no buffers.
  auto spare = new_page(page_size_);
  if (!spare) return 0;
  spare_ = spare.get();
  owned_.push_back(std::move(spare));
  while (buffers_ < wanted) {
    auto b = new_page(page_size_);
    if (!b) break;
    slots_[buffers_].buffer = b.get();
    owned_.push_back(std::move(b));
    ++buffers_;
  }
  where_.reserve(buffers_);
  // Idle slots are taken lowest first, as the slots were filled before the order was a list.
  for (std::uint32_t s = buffers_; s-- > 0;) idle_.push_back(s);
  return buffers_;
}

// Counts from the most recently used page, which is 0, and returns kNone past the end. The walk is
// linear.
std::uint32_t PageCache::nth(std::size_t i) const {
  std::uint32_t s = head_;
  while (i-- > 0 && s != kNone) s = links_[s].next;
  return s;
}

void PageCache::unlink(std::uint32_t s) {
  Link& l = links_[s];
  if (l.prev != kNone) links_[l.prev].next = l.next; else head_ = l.next;
  if (l.next != kNone) links_[l.next].prev = l.prev; else tail_ = l.prev;
  l = Link{};
}

// The slot must not be in the list already: read unlinks it first, and other slots come from
// idle_.
void PageCache::link_front(std::uint32_t s) {
  Link& l = links_[s];
  l.prev = kNone;
  l.next = head_;
  if (head_ != kNone) links_[head_].prev = s; else tail_ = s;
  head_ = s;
}

// The page's changes are lost, as nothing is written. The map entry has to go before the address
// is zeroed, since the address is its key. The slot joins the back of idle_, so the next read
// takes it first.
void PageCache::release(std::uint32_t s) {
  unlink(s);
  where_.erase(slots_[s].address);
  slots_[s].address = 0;
  slots_[s].state = 0;
  idle_.push_back(s);
}

// The pointer leads into the buffer itself, so it must be set again whenever the slot gets another
// buffer.
void PageCache::set_offsets(PageSlot& s) const {
  s.offsets = offsets_at_ >= 0 ? reinterpret_cast<std::uint16_t*>(s.buffer + offsets_at_) : nullptr;
}

// Copies pointers into the library-wide context, so the entry follows later changes to the
// buffer's bytes and state, but not a move of another page to the front. The list must not be
// empty.
void PageCache::publish_front() {
  PageContextEntry& e = page_context()[0];
  PageSlot& s = slots_[head_];
  e.buffer = s.buffer;
  e.state = &s.state;
  e.offsets = s.offsets;
  e.address = s.address;
}

// Points entry i at the i-th most recently used page. It does not hold the page in the cache: a
// later read may still evict it.
void PageCache::pin(std::size_t i) {
  if (i >= page_context().size() || i >= loaded()) return;
  PageContextEntry& e = page_context()[i];
  PageSlot& s = slots_[nth(i)];
  e.buffer = s.buffer;
  e.state = &s.state;
  e.offsets = s.offsets;
  e.address = s.address;
}

Status PageCache::read(const char* module, int os_handle, bool commit, std::uint32_t address) {
  if (buffers_ == 0) return fail(module, __LINE__, code::kNoPages);
  auto found = where_.find(address);
  if (found != where_.end()) {
    if (found->second != head_) {
      unlink(found->second);
      link_front(found->second);
    }
    if (journal_on_) remember(found->second);
    publish_front();
    return 0;
  }
  std::uint64_t offset = offset_of(address);
  if (offset + page_size_ > kMaxOffset) return fail(module, __LINE__, code::kSeek);
  bool evict = idle_.empty();
  // An idle slot is preferred; only when there is none does the least recently used page give way.
  std::uint32_t victim = evict ? tail_ : idle_.back();
  PageSlot& v = slots_[victim];
  if (evict && (v.state & kSlotChanged)) {
    // A write that fails may still have reached the file (its commit failed, or part of it).
    if (journal_on_)
      for (Before& b : journal_)
        if (b.address == v.address) b.spilled = true;
    Status st = os_write_at(os_handle, static_cast<std::uint32_t>(offset_of(v.address)), v.buffer,
                            page_size_, commit);
    if (st == code::kWrite) fail(module, __LINE__, st);
    if (st < 0) return st;
    // The page is now in the file, so if the read below fails it stays cached and need not be
    // written again.
    v.state = static_cast<std::uint8_t>(v.state & ~kSlotChanged);
  }
  // Read into the spare buffer so that a failed read leaves the victim as it was.
  Status st = os_read_at(os_handle, static_cast<std::uint32_t>(offset), spare_, page_size_);
  if (st < 0) {
    if (st == code::kRead) fail(module, __LINE__, st);
    return st;
  }
  // The victim's old buffer becomes the next spare without copying. The slot now has another
  // buffer, so set_offsets must follow.
  std::swap(v.buffer, spare_);
  if (evict) {
    where_.erase(v.address);
    unlink(victim);
  } else {
    idle_.pop_back();
  }
  v.address = address;
  v.state = kSlotLoaded;
  marked_[victim] = 0;
  set_offsets(v);
  where_.emplace(address, victim);
  link_front(victim);
  // Recorded as soon as it is loaded, before the caller can change it.
  if (journal_on_) remember(victim);
  publish_front();
  return 0;
}

Status PageCache::write_now(const char* module, int os_handle, bool commit, std::uint32_t address) {
  auto found = where_.find(address);
  if (found == where_.end()) return fail(module, __LINE__, code::kPageNotLoaded);
  PageSlot& s = slots_[found->second];
  std::uint64_t offset = offset_of(address);
  if (offset + page_size_ > kMaxOffset) return fail(module, __LINE__, code::kSeek);
  note_out(address);  // even a write that fails may have reached the file
  Status st = os_write_at(os_handle, static_cast<std::uint32_t>(offset), s.buffer, page_size_, commit);
  if (st == code::kWrite) fail(module, __LINE__, st);
  if (st < 0) return st;
  s.state = kSlotLoaded;
  return 0;
}

Status PageCache::mark_changed(std::uint32_t address) {
  auto found = where_.find(address);
  if (found == where_.end()) return code::kPageNotLoaded;
  slots_[found->second].state |= kSlotChanged | kSlotLoaded;
  // marks_ only rises, and write_back writes in the order of the marks. Marking a page again
  // therefore moves it behind the pages marked since.
  marked_[found->second] = ++marks_;
  return 0;
}

Status PageCache::mark_freed(std::uint32_t address) {
  auto found = where_.find(address);
  if (found == where_.end()) return code::kPageNotLoaded;
  slots_[found->second].state |= kSlotChanged | kSlotLoaded;
  // The added kFreedMarks pushes the page towards the end of write_back's order, while marks_
  // keeps freed pages in order among themselves.
  marked_[found->second] = kFreedMarks + ++marks_;
  return 0;
}

void PageCache::drop(std::uint32_t address) {
  auto found = where_.find(address);
  if (found == where_.end()) return;
  // During an update this gives the page's journal entry an out number, which is how roll_back
  // knows to write the old contents of a page no longer cached.
  note_out(address);
  release(found->second);
}

void PageCache::clear() {
  for (auto& s : slots_) {
    s.address = 0;
    s.state = 0;
  }
  for (auto& l : links_) l = Link{};
  where_.clear();
  idle_.clear();
  head_ = tail_ = kNone;
  // slots_ can be longer than the number of buffers, so only slots that have one become idle.
  // Going downwards leaves the lowest slot at the back, to be taken first.
  for (std::uint32_t s = static_cast<std::uint32_t>(slots_.size()); s-- > 0;)
    if (slots_[s].buffer) idle_.push_back(s);
}

Status PageCache::write_back(const char* module, int os_handle, bool commit,
                             const std::function<Status()>& header) {
  std::vector<std::uint32_t> changed;
  for (std::uint32_t i = head_; i != kNone; i = links_[i].next)
    if (slots_[i].state & kSlotChanged) changed.push_back(i);
  // Order of marking, not of use, decides what reaches the file first; pages with equal marks keep
  // their order of use.
  std::stable_sort(changed.begin(), changed.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return marked_[a] < marked_[b]; });
  bool header_out = !header, again = false;
  for (std::uint32_t i : changed) {
    // With header_mark_ 5 and changed pages marked 3, 4 and 7, the order is 3, 4, header, 7,
    // header again. With header_mark_ 0 the header goes out once, after the pages.
    if (!header_out && header_mark_ != 0 && marked_[i] > header_mark_) {
      if (Status st = header(); st < 0) return st;
      header_out = true;
    }
    // Pages written after the header (a freed page) may be named by it: it goes out once more.
    again = header_out && header;
    PageSlot& s = slots_[i];
    std::uint64_t offset = offset_of(s.address);
    if (offset + page_size_ > kMaxOffset) return fail(module, __LINE__, code::kSeek);
    Status st = os_write_at(os_handle, static_cast<std::uint32_t>(offset), s.buffer, page_size_, commit);
    if (st == code::kWrite) fail(module, __LINE__, st);
    if (st < 0) return st;
    s.state = static_cast<std::uint8_t>(s.state & ~kSlotChanged);
  }
  if (!header_out || again) {
    if (Status st = header(); st < 0) return st;
  }
  // Reached only when everything was written. After a failure the mark stays and the written pages
  // are no longer changed, so another call continues with the rest.
  header_mark_ = 0;
  return 0;
}

// The first copy of a page wins: it holds the contents from before the update, and a later read of
// the same page must not replace it. State and mark are kept too, so that roll_back can restore a
// page that was already changed.
void PageCache::remember(std::uint32_t s) {
  const PageSlot& slot = slots_[s];
  for (const Before& b : journal_)
    if (b.address == slot.address) return;
  journal_.push_back(Before{slot.address, slot.state, marked_[s], false,
                            std::vector<std::uint8_t>(slot.buffer, slot.buffer + page_size_)});
}

Status PageCache::write_old(const char* module, int os_handle, bool commit, const Before& b) {
  std::uint64_t offset = offset_of(b.address);
  Status st = offset + page_size_ > kMaxOffset
                  ? code::kSeek
                  : os_write_at(os_handle, static_cast<std::uint32_t>(offset), b.bytes.data(), page_size_, commit);
  if (st == code::kWrite || st == code::kSeek) fail(module, __LINE__, st);
  return st;
}

// Numbers the writes in sequence; a page written twice keeps the later number. roll_back sorts by
// it.
void PageCache::note_out(std::uint32_t address) {
  if (!journal_on_) return;
  for (Before& b : journal_)
    if (b.address == address) b.out = ++outs_;
}

// Saves the header mark along with the empty journal, since the update may move it. Each update
// ends with end_update to keep its changes or roll_back to undo them.
void PageCache::begin_update() {
  journal_.clear();
  journal_on_ = true;
  journal_header_mark_ = header_mark_;
}

void PageCache::end_update() {
  journal_on_ = false;
  journal_.clear();
}

Status PageCache::roll_back(const char* module, int os_handle, bool commit, bool write_through) {
  journal_on_ = false;
  Status result = 0;
  if (write_through) {
    std::vector<const Before*> out;
    for (const Before& b : journal_)
      if (b.out != 0) out.push_back(&b);
    // Latest write first: pages written as A, B, C are put back as C, B, A.
    std::sort(out.begin(), out.end(), [](const Before* a, const Before* b) { return a->out > b->out; });
    for (const Before* b : out) {
      Status st = write_old(module, os_handle, commit, *b);
      if (st < 0) {
        result = st;
        // The file is left alone after the first failure, but the loop below still removes the
        // journalled pages from the cache.
        break;
      }
    }
  }
  for (auto b = journal_.rbegin(); b != journal_.rend(); ++b) {
    auto found = where_.find(b->address);
    if (write_through) {
      // The file is the reference in write-through mode, so the cached copy is dropped and the
      // next read fetches the page again.
      if (found != where_.end()) release(found->second);
      continue;
    }
    if (found != where_.end()) {
      PageSlot& s = slots_[found->second];
      // Restored in place, so context entries that point at this buffer see the old contents.
      std::memcpy(s.buffer, b->bytes.data(), page_size_);
      s.state = b->state;
      marked_[found->second] = b->marked;
      // The file holds what the update wrote early: the old contents must go out again.
      if (b->spilled) {
        s.state |= kSlotChanged | kSlotLoaded;
        marked_[found->second] = ++marks_;
      }
    } else if ((b->spilled || b->out != 0) && result >= 0) {
      // Written early, or given up (a freed page's link went to the file): its old contents,
      // which may be newer than the file's, go out again.
      Status st = write_old(module, os_handle, commit, *b);
      // A failure here stops further writes through the test on result, while pages still in the
      // cache go on being restored.
      result = st;
    }
  }
  if (!write_through) header_mark_ = journal_header_mark_;
  journal_.clear();
  return result;
}

bool PageCache::any_changed() const {
  for (std::uint32_t i = head_; i != kNone; i = links_[i].next)
    if (slots_[i].state & kSlotChanged) return true;
  return false;
}

Status PageCache::grow(std::uint16_t wanted) {
  if (wanted > slots_.size()) {
    try {
      slots_.resize(wanted);
      links_.resize(wanted);
      marked_.resize(wanted);
    } catch (const std::bad_alloc&) {
      return code::kWarnPartialMemory;
    }
  }
  for (std::uint32_t s = 0; buffers_ < wanted && s < slots_.size(); ++s) {
    // Fills slots that have no buffer, whether shrink emptied them or allocate ran short of
    // memory.
    if (slots_[s].buffer) continue;
    auto b = new_page(page_size_);
    // The buffers added so far stay in use, and cache_size_command reports the number reached.
    if (!b) return code::kWarnPartialMemory;
    slots_[s] = PageSlot{};
    slots_[s].buffer = b.get();
    owned_.push_back(std::move(b));
    idle_.insert(idle_.begin(), s);  // behind the idle slots already waiting
    ++buffers_;
  }
  return 0;
}

// Pages are dropped without being written, so the caller must write the changed ones first, as
// cache_size_command does with flush.
void PageCache::shrink(std::uint16_t wanted) {
  while (buffers_ > wanted) {
    // Buffers holding no page go first, then those of the least recently used pages.
    std::uint32_t s = 0;
    if (!idle_.empty()) {
      s = idle_.front();
      idle_.erase(idle_.begin());
    } else {
      s = tail_;
      where_.erase(slots_[s].address);
      unlink(s);
    }
    PageSlot& slot = slots_[s];
    // The context must let go of the buffer before it is freed below.
    for (auto& e : page_context())
      if (e.buffer == slot.buffer) e = PageContextEntry{};
    // read swaps buffers between slots and the spare, so the position in owned_ says nothing about
    // the slot; the owner is found by its pointer.
    auto it = std::find_if(owned_.begin(), owned_.end(), [&](const auto& p) { return p.get() == slot.buffer; });
    if (it != owned_.end()) owned_.erase(it);
    slot = PageSlot{};
    --buffers_;
  }
}

// The context outlives each cache, so entries that point into its buffers are cleared before
// owned_ frees them. Changed pages are not written here.
PageCache::~PageCache() {
  for (auto& e : page_context())
    for (const auto& p : owned_)
      if (e.buffer == p.get()) e = PageContextEntry{};
}

}  // namespace reclib::index
