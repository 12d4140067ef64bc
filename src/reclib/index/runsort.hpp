// External merge sort of fixed-size records for the index builds: records are collected in a
// buffer, each full buffer is sorted (byte order over the whole record) and appended to a work
// file as a run, and the runs are merged back in order. Comparing whole records as bytes lets a
// family order by key and then by a big-endian record number without a comparison callback.
//
// Records that arrive already in order (a table whose keys follow its record order) pass
// through: no buffer is sorted and the runs are read back one after another, without the merge.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "frame/frame.hpp"

namespace reclib::index {

class RunSorter {
 public:
  // `work_fd`: the open work file (runs are written from offset 0); `record_size` bytes per
  // record; `buffer_bytes`: the sort buffer (at least one record).
  RunSorter(const char* module, int work_fd, std::size_t record_size, std::size_t buffer_bytes);

  // Room for the next record in the buffer (spilling a full buffer as a run first).
  Status next_slot(std::uint8_t*& slot);

  // Hands every record to `emit` in ascending order; stops at the first failure.
  Status finish(const std::function<Status(const std::uint8_t*)>& emit);

  std::uint32_t runs_written() const { return static_cast<std::uint32_t>(runs_.size()); }
  // Whether every record so far arrived in order (then nothing is sorted or merged).
  bool in_order() const { return in_order_; }

 private:
  struct Run {
    std::uint64_t file_pos = 0;  // next unread record in the work file
    std::uint64_t left = 0;      // records not yet read
    std::uint8_t* window = nullptr;
    std::uint32_t valid = 0;
    std::uint32_t current = 0;
  };
  void sort_buffer(std::uint8_t* out);
  // Checks the records added since the last check against their predecessors.
  void check_order();
  Status spill();
  Status load(Run& r, std::uint32_t window_records);

  const char* module_;
  int fd_;
  std::size_t size_;
  std::vector<std::uint8_t> buffer_;
  std::size_t capacity_;  // records per buffer
  std::size_t used_ = 0;
  std::uint64_t file_end_ = 0;
  std::vector<Run> runs_;
  bool in_order_ = true;
  std::size_t checked_ = 0;              // records of the buffer already checked
  std::vector<std::uint8_t> last_;       // the last record of the previous buffer
};

}  // namespace reclib::index
