// The page cache shared by the index families.
#include "index/pagecache.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "frame/files.hpp"

namespace reclib::index {
namespace {
constexpr std::uint64_t kMaxOffset = 0xFFFFFFFFull;

std::unique_ptr<std::uint8_t[]> new_page(std::uint32_t size) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]());
}
}  // namespace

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

std::uint16_t PageCache::allocate(std::uint16_t capacity, std::uint16_t wanted) {
  slots_.assign(std::max(capacity, wanted), PageSlot{});
  links_.assign(slots_.size(), Link{});
  where_.clear();
  idle_.clear();
  head_ = tail_ = kNone;
  owned_.clear();
  buffers_ = 0;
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

void PageCache::link_front(std::uint32_t s) {
  Link& l = links_[s];
  l.prev = kNone;
  l.next = head_;
  if (head_ != kNone) links_[head_].prev = s; else tail_ = s;
  head_ = s;
}

void PageCache::release(std::uint32_t s) {
  unlink(s);
  where_.erase(slots_[s].address);
  slots_[s].address = 0;
  slots_[s].state = 0;
  idle_.push_back(s);
}

void PageCache::set_offsets(PageSlot& s) const {
  s.offsets = offsets_at_ >= 0 ? reinterpret_cast<std::uint16_t*>(s.buffer + offsets_at_) : nullptr;
}

void PageCache::publish_front() {
  PageContextEntry& e = page_context()[0];
  PageSlot& s = slots_[head_];
  e.buffer = s.buffer;
  e.state = &s.state;
  e.offsets = s.offsets;
  e.address = s.address;
}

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
    publish_front();
    return 0;
  }
  std::uint64_t offset = offset_of(address);
  if (offset + page_size_ > kMaxOffset) return fail(module, __LINE__, code::kSeek);
  bool evict = idle_.empty();
  std::uint32_t victim = evict ? tail_ : idle_.back();
  PageSlot& v = slots_[victim];
  if (evict && (v.state & kSlotChanged)) {
    Status st = os_write_at(os_handle, static_cast<std::uint32_t>(offset_of(v.address)), v.buffer,
                            page_size_, commit);
    if (st == code::kWrite) fail(module, __LINE__, st);
    if (st < 0) return st;
    v.state = static_cast<std::uint8_t>(v.state & ~kSlotChanged);
  }
  // Read into the spare buffer so that a failed read leaves the victim as it was.
  Status st = os_read_at(os_handle, static_cast<std::uint32_t>(offset), spare_, page_size_);
  if (st < 0) {
    if (st == code::kRead) fail(module, __LINE__, st);
    return st;
  }
  std::swap(v.buffer, spare_);
  if (evict) {
    where_.erase(v.address);
    unlink(victim);
  } else {
    idle_.pop_back();
  }
  v.address = address;
  v.state = kSlotLoaded;
  set_offsets(v);
  where_.emplace(address, victim);
  link_front(victim);
  publish_front();
  return 0;
}

Status PageCache::write_now(const char* module, int os_handle, bool commit, std::uint32_t address) {
  auto found = where_.find(address);
  if (found == where_.end()) return fail(module, __LINE__, code::kPageNotLoaded);
  PageSlot& s = slots_[found->second];
  std::uint64_t offset = offset_of(address);
  if (offset + page_size_ > kMaxOffset) return fail(module, __LINE__, code::kSeek);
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
  return 0;
}

void PageCache::drop(std::uint32_t address) {
  auto found = where_.find(address);
  if (found == where_.end()) return;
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
  for (std::uint32_t s = static_cast<std::uint32_t>(slots_.size()); s-- > 0;)
    if (slots_[s].buffer) idle_.push_back(s);
}

Status PageCache::write_back(const char* module, int os_handle, bool commit) {
  for (std::uint32_t i = head_; i != kNone; i = links_[i].next) {
    PageSlot& s = slots_[i];
    if (!(s.state & kSlotChanged)) continue;
    std::uint64_t offset = offset_of(s.address);
    if (offset + page_size_ > kMaxOffset) return fail(module, __LINE__, code::kSeek);
    Status st = os_write_at(os_handle, static_cast<std::uint32_t>(offset), s.buffer, page_size_, commit);
    if (st == code::kWrite) fail(module, __LINE__, st);
    if (st < 0) return st;
    s.state = static_cast<std::uint8_t>(s.state & ~kSlotChanged);
  }
  return 0;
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
    } catch (const std::bad_alloc&) {
      return code::kWarnPartialMemory;
    }
  }
  for (std::uint32_t s = 0; buffers_ < wanted && s < slots_.size(); ++s) {
    if (slots_[s].buffer) continue;
    auto b = new_page(page_size_);
    if (!b) return code::kWarnPartialMemory;
    slots_[s] = PageSlot{};
    slots_[s].buffer = b.get();
    owned_.push_back(std::move(b));
    idle_.insert(idle_.begin(), s);  // behind the idle slots already waiting
    ++buffers_;
  }
  return 0;
}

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
    for (auto& e : page_context())
      if (e.buffer == slot.buffer) e = PageContextEntry{};
    auto it = std::find_if(owned_.begin(), owned_.end(), [&](const auto& p) { return p.get() == slot.buffer; });
    if (it != owned_.end()) owned_.erase(it);
    slot = PageSlot{};
    --buffers_;
  }
}

PageCache::~PageCache() {
  for (auto& e : page_context())
    for (const auto& p : owned_)
      if (e.buffer == p.get()) e = PageContextEntry{};
}

}  // namespace reclib::index
