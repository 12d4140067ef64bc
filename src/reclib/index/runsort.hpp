// External merge sort of fixed-size records for the index builds: records are collected in a
// buffer, each full buffer is sorted (byte order over the whole record) and appended to a work
// file as a run, and the runs are merged back in order. Comparing whole records as bytes lets a
// family order by key and then by a big-endian record number without a comparison callback.
//
// Records that arrive already in order (a table whose keys follow its record order) pass
// through: no buffer is sorted and the runs are read back one after another, without the merge.
//
// The buffer is sorted through references (an 8-byte big-endian prefix and the record's index;
// a radix sort of the prefixes, then the rest of the bytes where prefixes are equal), so the
// records themselves move once: into the work file, or straight to the caller when
// everything fitted in one buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "frame/frame.hpp"

namespace reclib::index {

// Memory for the sort's large arrays: below 1 MiB from the heap; above, mapped on its own and
// offered transparent huge pages, so that filling it costs a page fault per 2 MiB rather than
// per 4 KiB (the faults were a fifth of a build's time), and returned whole when released.
class SortMemory {
 public:
  SortMemory() = default;
  explicit SortMemory(std::size_t bytes);
  SortMemory(SortMemory&& o) noexcept { swap(o); }
  SortMemory& operator=(SortMemory&& o) noexcept {
    SortMemory(std::move(o)).swap(*this);
    return *this;
  }
  SortMemory(const SortMemory&) = delete;
  SortMemory& operator=(const SortMemory&) = delete;
  ~SortMemory();
  void swap(SortMemory& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(mapping_, o.mapping_);
    std::swap(mapped_, o.mapped_);
    std::swap(bytes_, o.bytes_);
  }
  std::uint8_t* get() const { return data_; }
  std::size_t size() const { return bytes_; }

 private:
  std::uint8_t* data_ = nullptr;
  void* mapping_ = nullptr;  // the whole mapping when mapped
  std::size_t mapped_ = 0;
  std::size_t bytes_ = 0;
};

class RunSorter {
 public:
  // `work_fd`: the open work file (runs are written from offset 0); `record_size` bytes per
  // record; `buffer_bytes`: the sort buffer (at least one record).
  RunSorter(const char* module, int work_fd, std::size_t record_size, std::size_t buffer_bytes);

  // Room for the next record in the buffer (spilling a full buffer as a run first).
  Status next_slot(std::uint8_t*& slot) {
    if (used_ == capacity_) {
      Status st = spill();
      if (st < 0) return st;
    }
    slot = buffer_ + used_++ * size_;
    return 0;
  }

  // Hands every record to `emit` (Status(const std::uint8_t*)) in ascending order; stops at the
  // first failure.
  template <class Emit>
  Status finish(Emit&& emit);

  std::uint32_t runs_written() const { return static_cast<std::uint32_t>(runs_.size()); }
  // Whether every record so far arrived in order (then nothing is sorted or merged).
  bool in_order() const { return in_order_; }

 private:
  struct Ref {
    std::uint64_t prefix;
    std::uint32_t index;
  };
  struct Run {
    std::uint64_t file_pos = 0;  // next unread record in the work file
    std::uint64_t left = 0;      // records not yet read
    std::uint8_t* window = nullptr;
    std::uint32_t valid = 0;
    std::uint32_t current = 0;
  };
  struct Head {  // a run's current record in the merge heap
    std::uint64_t prefix;
    std::uint32_t run;
  };

  std::uint64_t prefix(const std::uint8_t* r) const;
  void sort_refs();
  // Copies the sorted records from the `from`th on into the stage; returns how many.
  std::size_t gather(std::size_t from);
  // Checks the records added since the last check against their predecessors.
  void check_order();
  Status spill();
  Status load(Run& r, std::uint32_t window_records);
  // Spills what is left and prepares the read-back of the runs (in turn, or merged).
  Status start_runs();
  // The next record of the runs in order, or nullptr after the last.
  Status next_from_runs(const std::uint8_t*& rec);
  bool head_less(const Head& a, const Head& b) const;
  void sift_down(std::size_t i);

  const char* module_;
  int fd_;
  std::size_t size_;
  std::size_t head_;                     // bytes of a record held by its prefix
  SortMemory buffer_memory_;
  std::uint8_t* buffer_;
  std::size_t capacity_;  // records per buffer
  std::size_t used_ = 0;
  Ref* refs() const { return reinterpret_cast<Ref*>(refs_.get()); }
  SortMemory refs_;                      // allocated at the first sort
  SortMemory spare_;                     // the radix sort's other half
  std::unique_ptr<std::uint8_t[]> stage_;  // sorted records on their way out
  std::uint64_t file_end_ = 0;
  std::vector<Run> runs_;
  bool in_order_ = true;
  std::size_t checked_ = 0;              // records of the buffer already checked
  std::vector<std::uint8_t> last_;       // the last record of the previous buffer
  // Read-back of the runs.
  std::uint32_t window_ = 0;
  std::size_t turn_ = 0;                 // the run being read when they follow one another
  std::vector<Head> heap_;
  bool current_out_ = false;             // the heap top's record was handed out
};

template <class Emit>
Status RunSorter::finish(Emit&& emit) {
  check_order();
  if (runs_.empty()) {
    // Everything fitted in one buffer: no work file traffic and no copy.
    const std::uint8_t* base = buffer_;
    if (in_order_) {
      for (std::size_t i = 0; i < used_; ++i)
        if (Status st = emit(base + i * size_); st < 0) return st;
      return 0;
    }
    // Gathered a stage at a time: the loads of the copy overlap, the caller's reads hit the cache.
    sort_refs();
    for (std::size_t i = 0; i < used_;) {
      const std::size_t n = gather(i);
      for (std::size_t k = 0; k < n; ++k)
        if (Status st = emit(stage_.get() + k * size_); st < 0) return st;
      i += n;
    }
    return 0;
  }
  Status st = start_runs();
  if (st < 0) return st;
  const std::uint8_t* rec = nullptr;
  while ((st = next_from_runs(rec)) == 0 && rec)
    if ((st = emit(rec)) < 0) return st;
  return st;
}

}  // namespace reclib::index
