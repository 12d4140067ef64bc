// The external merge sort shared by the index builds.
#include "index/runsort.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "frame/files.hpp"

namespace reclib::index {
namespace {
// Sorted records leave through a staging area of this size (it stays in the second-level cache).
constexpr std::size_t kStageBytes = std::size_t{256} << 10;
// Buffers of fewer records are sorted by comparison; larger ones by radix.
constexpr std::size_t kRadixFrom = 4096;
}  // namespace

SortMemory::SortMemory(std::size_t bytes) : bytes_(bytes) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (bytes < (std::size_t{1} << 20)) {
    data_ = static_cast<std::uint8_t*>(::operator new(std::max<std::size_t>(bytes, 1)));
    return;
  }
  // Room to start on a 2 MiB boundary, where a huge page can back it.
  mapped_ = bytes + kHuge;
  void* m = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  mapping_ = m;
  const auto at = (reinterpret_cast<std::uintptr_t>(m) + kHuge - 1) & ~(kHuge - 1);
  data_ = reinterpret_cast<std::uint8_t*>(at);
  ::madvise(data_, bytes, MADV_HUGEPAGE);  // a hint: without it the pages are small
}

SortMemory::~SortMemory() {
  if (mapping_) {
    ::munmap(mapping_, mapped_);
  } else {
    ::operator delete(data_);
  }
}

RunSorter::RunSorter(const char* module, int work_fd, std::size_t record_size, std::size_t buffer_bytes)
    : module_(module), fd_(work_fd), size_(record_size), head_(std::min<std::size_t>(8, record_size)) {
  capacity_ = std::max<std::size_t>(1, buffer_bytes / record_size);
  // Left uninitialised: a small table touches only the pages it fills.
  buffer_memory_ = SortMemory(capacity_ * size_);
  buffer_ = buffer_memory_.get();
}

std::uint64_t RunSorter::prefix(const std::uint8_t* r) const {
  std::uint64_t p = 0;
  if (head_ == 8) {
    std::memcpy(&p, r, 8);
    if constexpr (std::endian::native == std::endian::little) p = __builtin_bswap64(p);
    return p;
  }
  for (std::size_t b = 0; b < 8; ++b) p = (p << 8) | (b < head_ ? r[b] : 0);
  return p;
}

void RunSorter::sort_refs() {
  // Sized to the first sort: a spill's (the whole buffer) or the only one's.
  if (refs_.size() < used_ * sizeof(Ref)) refs_ = SortMemory(used_ * sizeof(Ref));
  const std::uint8_t* base = buffer_;
  const std::size_t sz = size_;
  const std::size_t n = used_;
  Ref* refs = this->refs();
  for (std::size_t i = 0; i < n; ++i) refs[i] = Ref{prefix(base + i * sz), static_cast<std::uint32_t>(i)};
  const std::size_t head = head_;
  const std::size_t tail = sz - head;
  auto less = [base, sz, head, tail](const Ref& a, const Ref& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const std::uint8_t* x = base + a.index * sz + head;
    const std::uint8_t* y = base + b.index * sz + head;
    if (tail == 4) return get_be32(x) < get_be32(y);  // a record number after an 8-byte key
    return tail && std::memcmp(x, y, tail) < 0;
  };
  if (n < kRadixFrom) {
    std::sort(refs, refs + n, less);
    return;
  }
  // The prefixes by a least-significant-digit radix sort, eleven bits a pass (a digit that is
  // the same in every prefix costs no pass); it is stable, so equal prefixes stay in buffer order.
  constexpr int kBits = 11;
  constexpr int kPasses = (64 + kBits - 1) / kBits;
  constexpr std::uint64_t kMask = (1u << kBits) - 1;
  if (spare_.size() < refs_.size()) spare_ = SortMemory(refs_.size());
  std::vector<std::uint32_t> counts(std::size_t{kPasses} << kBits, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t p = refs[i].prefix;
    for (int d = 0; d < kPasses; ++d) ++counts[(std::size_t{static_cast<unsigned>(d)} << kBits) + ((p >> (kBits * d)) & kMask)];
  }
  for (int d = 0; d < kPasses; ++d) {
    std::uint32_t* c = counts.data() + (std::size_t{static_cast<unsigned>(d)} << kBits);
    const int shift = kBits * d;
    if (c[(refs[0].prefix >> shift) & kMask] == n) continue;
    std::uint32_t at = 0;
    for (std::size_t v = 0; v <= kMask; ++v) {
      const std::uint32_t k = c[v];
      c[v] = at;
      at += k;
    }
    Ref* to = reinterpret_cast<Ref*>(spare_.get());
    for (std::size_t i = 0; i < n; ++i) to[c[(refs[i].prefix >> shift) & kMask]++] = refs[i];
    refs_.swap(spare_);
    refs = this->refs();
  }
  if (!tail) return;
  // Records of equal prefixes are ordered by the rest of their bytes.
  Ref* r = refs;
  for (std::size_t i = 0; i + 1 < n;) {
    std::size_t j = i + 1;
    while (j < n && r[j].prefix == r[i].prefix) ++j;
    if (j - i > 1) std::sort(r + i, r + j, less);
    i = j;
  }
}

std::size_t RunSorter::gather(std::size_t from) {
  const std::size_t per_stage = std::max<std::size_t>(1, kStageBytes / size_);
  if (!stage_) stage_.reset(new std::uint8_t[std::min(per_stage, capacity_) * size_]);
  const std::size_t n = std::min(per_stage, used_ - from);
  const std::uint8_t* base = buffer_;
  std::uint8_t* out = stage_.get();
  for (std::size_t k = 0; k < n; ++k) std::memcpy(out + k * size_, base + std::size_t{refs()[from + k].index} * size_, size_);
  return n;
}

void RunSorter::check_order() {
  if (!in_order_) return;
  const std::uint8_t* base = buffer_;
  for (std::size_t i = checked_; i < used_; ++i) {
    const std::uint8_t* prev = i > 0 ? base + (i - 1) * size_ : (last_.empty() ? nullptr : last_.data());
    if (prev && std::memcmp(prev, base + i * size_, size_) > 0) {
      in_order_ = false;
      return;
    }
  }
  checked_ = used_;
}

Status RunSorter::spill() {
  check_order();
  const std::size_t bytes = used_ * size_;
  if (file_end_ + bytes > 0xFFFFFFFFull) return fail(module_, __LINE__, code::kSeek);
  auto write = [&](std::uint64_t at, const std::uint8_t* data, std::size_t n) -> Status {
    Status st = os_write_at(fd_, static_cast<std::uint32_t>(at), data, static_cast<std::uint32_t>(n), false);
    return st < 0 && st == code::kWrite ? fail(module_, __LINE__, st) : st;
  };
  if (in_order_) {
    // The buffer is already a run.
    Status st = write(file_end_, buffer_, bytes);
    if (st < 0) return st;
    if (used_) last_.assign(buffer_ + bytes - size_, buffer_ + bytes);
  } else {
    sort_refs();
    std::uint64_t at = file_end_;
    for (std::size_t i = 0; i < used_;) {
      const std::size_t n = gather(i);
      Status st = write(at, stage_.get(), n * size_);
      if (st < 0) return st;
      at += n * size_;
      i += n;
    }
  }
  Run r;
  r.file_pos = file_end_;
  r.left = used_;
  runs_.push_back(r);
  file_end_ += bytes;
  used_ = 0;
  checked_ = 0;
  return 0;
}

Status RunSorter::load(Run& r, std::uint32_t window_records) {
  std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(window_records, r.left));
  Status st = os_read_at(fd_, static_cast<std::uint32_t>(r.file_pos), r.window, static_cast<std::uint32_t>(n * size_));
  if (st < 0) return st == code::kRead ? fail(module_, __LINE__, st) : st;
  r.file_pos += n * size_;
  r.left -= n;
  r.valid = n;
  r.current = 0;
  return 0;
}

bool RunSorter::head_less(const Head& a, const Head& b) const {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  if (size_ == head_) return false;
  const Run& x = runs_[a.run];
  const Run& y = runs_[b.run];
  return std::memcmp(x.window + std::size_t{x.current} * size_ + head_, y.window + std::size_t{y.current} * size_ + head_,
                     size_ - head_) < 0;
}

void RunSorter::sift_down(std::size_t i) {
  const std::size_t n = heap_.size();
  const Head moving = heap_[i];
  for (;;) {
    std::size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && head_less(heap_[child + 1], heap_[child])) ++child;
    if (!head_less(heap_[child], moving)) break;
    heap_[i] = heap_[child];
    i = child;
  }
  heap_[i] = moving;
}

Status RunSorter::start_runs() {
  if (used_ > 0) {
    Status st = spill();
    if (st < 0) return st;
  }
  turn_ = 0;
  if (in_order_) {
    // The runs follow one another: read them back in turn through the whole buffer.
    window_ = static_cast<std::uint32_t>(capacity_);
    for (Run& run : runs_) run.window = buffer_;
    return 0;
  }
  // Each run gets an equal window of the buffer (at least one record).
  window_ = static_cast<std::uint32_t>(std::max<std::size_t>(1, capacity_ / runs_.size()));
  const std::size_t need = std::size_t{window_} * runs_.size() * size_;
  if (need > buffer_memory_.size()) {
    buffer_memory_ = SortMemory(need);
    buffer_ = buffer_memory_.get();
  }
  heap_.clear();
  heap_.reserve(runs_.size());
  for (std::uint32_t r = 0; r < runs_.size(); ++r) {
    Run& run = runs_[r];
    run.window = buffer_ + std::size_t{r} * window_ * size_;
    Status st = load(run, window_);
    if (st < 0) return st;
    if (run.valid) heap_.push_back(Head{prefix(run.window), r});
  }
  for (std::size_t i = heap_.size() / 2; i-- > 0;) sift_down(i);
  current_out_ = false;
  return 0;
}

Status RunSorter::next_from_runs(const std::uint8_t*& rec) {
  rec = nullptr;
  if (in_order_) {
    while (turn_ < runs_.size()) {
      Run& run = runs_[turn_];
      if (run.current < run.valid) {
        rec = run.window + std::size_t{run.current++} * size_;
        return 0;
      }
      if (run.left == 0) {
        ++turn_;
        continue;
      }
      Status st = load(run, window_);
      if (st < 0) return st;
    }
    return 0;
  }
  if (current_out_) {
    // The top's record was handed out: move its run on.
    Head& top = heap_.front();
    Run& run = runs_[top.run];
    if (++run.current == run.valid && run.left > 0) {
      Status st = load(run, window_);
      if (st < 0) return st;
    }
    if (run.current < run.valid) {
      top.prefix = prefix(run.window + std::size_t{run.current} * size_);
    } else {
      top = heap_.back();
      heap_.pop_back();
    }
    if (!heap_.empty()) sift_down(0);
    current_out_ = false;
  }
  if (heap_.empty()) return 0;
  const Run& run = runs_[heap_.front().run];
  rec = run.window + std::size_t{run.current} * size_;
  current_out_ = true;
  return 0;
}

}  // namespace reclib::index
