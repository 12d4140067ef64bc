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
  owned_.clear();
  buffers_ = 0;
  loaded_ = 0;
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
  return buffers_;
}

int PageCache::find(std::uint32_t address) const {
  for (std::uint16_t i = 0; i < loaded_; ++i)
    if (slots_[i].address == address) return i;
  return -1;
}

void PageCache::to_front(std::size_t i) {
  if (i == 0) return;
  PageSlot s = slots_[i];
  std::move_backward(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(i),
                     slots_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  slots_[0] = s;
}

void PageCache::set_offsets(PageSlot& s) const {
  s.offsets = offsets_at_ >= 0 ? reinterpret_cast<std::uint16_t*>(s.buffer + offsets_at_) : nullptr;
}

void PageCache::publish_front() {
  PageContextEntry& e = page_context()[0];
  e.buffer = slots_[0].buffer;
  e.state = &slots_[0].state;
  e.offsets = slots_[0].offsets;
  e.address = slots_[0].address;
}

void PageCache::pin(std::size_t i) {
  if (i >= page_context().size() || i >= loaded_) return;
  PageContextEntry& e = page_context()[i];
  e.buffer = slots_[i].buffer;
  e.state = &slots_[i].state;
  e.offsets = slots_[i].offsets;
  e.address = slots_[i].address;
}

Status PageCache::read(const char* module, int os_handle, bool commit, std::uint32_t address) {
  if (buffers_ == 0) return fail(module, __LINE__, code::kNoPages);
  int found = find(address);
  if (found >= 0) {
    to_front(static_cast<std::size_t>(found));
    publish_front();
    return 0;
  }
  std::uint64_t offset = offset_of(address);
  if (offset + page_size_ > kMaxOffset) return fail(module, __LINE__, code::kSeek);
  std::size_t victim = loaded_ < buffers_ ? loaded_ : buffers_ - 1u;
  PageSlot& v = slots_[victim];
  if (victim < loaded_ && (v.state & kSlotChanged)) {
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
  v.address = address;
  set_offsets(v);
  if (victim >= loaded_) {
    ++loaded_;
    v.state = kSlotLoaded;
  } else {
    v.state = kSlotLoaded;
  }
  to_front(victim);
  publish_front();
  return 0;
}

Status PageCache::write_now(const char* module, int os_handle, bool commit, std::uint32_t address) {
  int i = find(address);
  if (i < 0) return fail(module, __LINE__, code::kPageNotLoaded);
  PageSlot& s = slots_[static_cast<std::size_t>(i)];
  std::uint64_t offset = offset_of(address);
  if (offset + page_size_ > kMaxOffset) return fail(module, __LINE__, code::kSeek);
  Status st = os_write_at(os_handle, static_cast<std::uint32_t>(offset), s.buffer, page_size_, commit);
  if (st == code::kWrite) fail(module, __LINE__, st);
  if (st < 0) return st;
  s.state = kSlotLoaded;
  return 0;
}

Status PageCache::mark_changed(std::uint32_t address) {
  int i = find(address);
  if (i < 0) return code::kPageNotLoaded;
  slots_[static_cast<std::size_t>(i)].state |= kSlotChanged | kSlotLoaded;
  return 0;
}

void PageCache::drop(std::uint32_t address) {
  int i = find(address);
  if (i < 0) return;
  PageSlot s = slots_[static_cast<std::size_t>(i)];
  std::move(slots_.begin() + i + 1, slots_.begin() + loaded_, slots_.begin() + i);
  s.address = 0;
  s.state = 0;
  slots_[loaded_ - 1u] = s;
  --loaded_;
}

void PageCache::clear() {
  for (auto& s : slots_) {
    s.address = 0;
    s.state = 0;
  }
  loaded_ = 0;
}

Status PageCache::write_back(const char* module, int os_handle, bool commit) {
  for (std::uint16_t i = 0; i < loaded_; ++i) {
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
  for (std::uint16_t i = 0; i < loaded_; ++i)
    if (slots_[i].state & kSlotChanged) return true;
  return false;
}

Status PageCache::grow(std::uint16_t wanted) {
  if (wanted > slots_.size()) {
    try {
      slots_.resize(wanted);
    } catch (const std::bad_alloc&) {
      return code::kWarnPartialMemory;
    }
  }
  while (buffers_ < wanted) {
    auto b = new_page(page_size_);
    if (!b) return code::kWarnPartialMemory;
    PageSlot& s = slots_[buffers_];
    s = PageSlot{};
    s.buffer = b.get();
    owned_.push_back(std::move(b));
    ++buffers_;
  }
  return 0;
}

void PageCache::shrink(std::uint16_t wanted) {
  while (buffers_ > wanted) {
    PageSlot& s = slots_[buffers_ - 1u];
    for (auto& e : page_context())
      if (e.buffer == s.buffer) e = PageContextEntry{};
    auto it = std::find_if(owned_.begin(), owned_.end(), [&](const auto& p) { return p.get() == s.buffer; });
    if (it != owned_.end()) owned_.erase(it);
    s = PageSlot{};
    --buffers_;
  }
  if (loaded_ > buffers_) loaded_ = buffers_;
}

PageCache::~PageCache() {
  for (auto& e : page_context())
    for (const auto& p : owned_)
      if (e.buffer == p.get()) e = PageContextEntry{};
}

}  // namespace reclib::index
