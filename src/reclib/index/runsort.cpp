// The external merge sort shared by the index builds.
#include "index/runsort.hpp"

#include <algorithm>
#include <cstring>
#include <queue>

#include "frame/files.hpp"

namespace reclib::index {

RunSorter::RunSorter(const char* module, int work_fd, std::size_t record_size, std::size_t buffer_bytes)
    : module_(module), fd_(work_fd), size_(record_size) {
  capacity_ = std::max<std::size_t>(1, buffer_bytes / record_size);
  buffer_.resize(capacity_ * size_);
}

void RunSorter::check_order() {
  if (!in_order_) return;
  const std::uint8_t* base = buffer_.data();
  for (std::size_t i = checked_; i < used_; ++i) {
    const std::uint8_t* prev = i > 0 ? base + (i - 1) * size_ : (last_.empty() ? nullptr : last_.data());
    if (prev && std::memcmp(prev, base + i * size_, size_) > 0) {
      in_order_ = false;
      return;
    }
  }
  checked_ = used_;
}

Status RunSorter::next_slot(std::uint8_t*& slot) {
  if (used_ == capacity_) {
    Status st = spill();
    if (st < 0) return st;
  }
  slot = buffer_.data() + used_++ * size_;
  return 0;
}

void RunSorter::sort_buffer(std::uint8_t* out) {
  // Sort references by an 8-byte prefix first: most comparisons end there.
  struct Ref {
    std::uint64_t prefix;
    std::uint32_t index;
  };
  std::vector<Ref> refs(used_);
  const std::size_t head = std::min<std::size_t>(8, size_);
  for (std::size_t i = 0; i < used_; ++i) {
    const std::uint8_t* r = buffer_.data() + i * size_;
    std::uint64_t p = 0;
    for (std::size_t b = 0; b < 8; ++b) p = (p << 8) | (b < head ? r[b] : 0);
    refs[i] = Ref{p, static_cast<std::uint32_t>(i)};
  }
  const std::size_t tail = size_ - head;
  const std::uint8_t* base = buffer_.data();
  const std::size_t sz = size_;
  std::sort(refs.begin(), refs.end(), [&](const Ref& a, const Ref& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return tail && std::memcmp(base + a.index * sz + head, base + b.index * sz + head, tail) < 0;
  });
  for (std::size_t i = 0; i < used_; ++i) std::memcpy(out + i * sz, base + refs[i].index * sz, sz);
}

Status RunSorter::spill() {
  check_order();
  std::vector<std::uint8_t> out;
  if (in_order_) {
    out.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_ * size_));
    if (used_) last_.assign(out.end() - static_cast<std::ptrdiff_t>(size_), out.end());
  } else {
    out.resize(used_ * size_);
    sort_buffer(out.data());
  }
  if (file_end_ + out.size() > 0xFFFFFFFFull) return fail(module_, __LINE__, code::kSeek);
  Status st = os_write_at(fd_, static_cast<std::uint32_t>(file_end_), out.data(), static_cast<std::uint32_t>(out.size()), false);
  if (st < 0) return st == code::kWrite ? fail(module_, __LINE__, st) : st;
  Run r;
  r.file_pos = file_end_;
  r.left = used_;
  runs_.push_back(r);
  file_end_ += out.size();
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

Status RunSorter::finish(const std::function<Status(const std::uint8_t*)>& emit) {
  check_order();
  if (runs_.empty()) {
    // Everything fitted in one buffer: no work file traffic at all.
    std::vector<std::uint8_t> sorted;
    const std::uint8_t* out = buffer_.data();
    if (!in_order_) {
      sorted.resize(used_ * size_);
      sort_buffer(sorted.data());
      out = sorted.data();
    }
    for (std::size_t i = 0; i < used_; ++i) {
      Status st = emit(out + i * size_);
      if (st < 0) return st;
    }
    return 0;
  }
  if (used_ > 0) {
    Status st = spill();
    if (st < 0) return st;
  }
  if (in_order_) {
    // The runs follow one another: read them back in turn through the whole buffer.
    const std::uint32_t window = static_cast<std::uint32_t>(capacity_);
    for (Run& run : runs_) {
      run.window = buffer_.data();
      while (run.left > 0) {
        Status st = load(run, window);
        if (st < 0) return st;
        for (std::uint32_t i = 0; i < run.valid; ++i)
          if ((st = emit(run.window + std::size_t{i} * size_)) < 0) return st;
      }
    }
    return 0;
  }
  // Each run gets an equal window of the buffer (at least one record).
  std::uint32_t window = static_cast<std::uint32_t>(std::max<std::size_t>(1, capacity_ / runs_.size()));
  if (std::size_t{window} * runs_.size() * size_ > buffer_.size()) buffer_.resize(std::size_t{window} * runs_.size() * size_);
  const std::size_t sz = size_;
  auto rec = [&](std::uint32_t r) { return runs_[r].window + std::size_t{runs_[r].current} * sz; };
  auto greater = [&](std::uint32_t a, std::uint32_t b) { return std::memcmp(rec(a), rec(b), sz) > 0; };
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, decltype(greater)> heap(greater);
  for (std::uint32_t r = 0; r < runs_.size(); ++r) {
    runs_[r].window = buffer_.data() + std::size_t{r} * window * sz;
    Status st = load(runs_[r], window);
    if (st < 0) return st;
    if (runs_[r].valid) heap.push(r);
  }
  while (!heap.empty()) {
    std::uint32_t r = heap.top();
    heap.pop();
    Status st = emit(rec(r));
    if (st < 0) return st;
    Run& run = runs_[r];
    if (++run.current == run.valid) {
      if (run.left == 0) continue;
      if ((st = load(run, window)) < 0) return st;
    }
    heap.push(r);
  }
  return 0;
}

}  // namespace reclib::index
