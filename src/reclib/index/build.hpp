// The build skeleton shared by the index families: the table prepared for the build (locked
// when shared, buffered when it was not), the work file of the run sort ("STKS<n>.TMP" in the
// index's directory, created exclusively), the new index opened for the build, the family's
// key extraction and tree, and the clean-up on every path: after a failure the index file is
// deleted, or, for a tag of a file of several tags, only that tag is removed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "frame/frame.hpp"
#include "tables/table.hpp"

namespace reclib::index {

struct BuildSteps {
  // Opens the freshly created index for the build (exclusively, delayed writes, 3 buffers).
  std::function<Status(FileHandle& index)> open;
  // Extracts the keys of every record, sorts them through `work_fd` and writes the tree.
  std::function<Status(FileHandle index, DataStruc& ds, int work_fd)> run;
  // Closes the index (which writes its header).
  std::function<Status(FileHandle index)> close;
  // Undoes the creation after a failure, once the index is closed. Unset, the index file is
  // deleted; a tag of a file of several tags takes the tag out of the file instead (its entry and
  // its pages back to the free list), leaving the file and every other tag as they were.
  std::function<void()> discard;
};

// The pages of a build on their way to the file: a page that continues the pages gathered so
// far (or rewrites one of them) joins them, and each run of consecutive pages goes out in one
// write. The tree writer writes its leaves one after another, so a build makes a write call per
// run rather than per page (each call, not the bytes, was a fifth of an NDX build). Nothing
// reads the file through `fd` while pages wait: flush() before the index is read or closed.
class PageRun {
 public:
  PageRun(const char* module, int fd, std::uint32_t page_size, std::uint32_t max_bytes = 64 * 1024)
      : module_(module), fd_(fd), page_size_(page_size), bytes_(std::max(max_bytes, page_size)) {}
  Status write(std::uint32_t offset, const void* page);
  Status flush();

 private:
  const char* module_;
  int fd_;
  std::uint32_t page_size_;
  std::vector<std::uint8_t> bytes_;
  std::uint32_t start_ = 0;  // file offset of bytes_[0]
  std::uint32_t used_ = 0;   // bytes gathered
};

// Runs the build over `table` for the index just created in `file_name` (whose directory takes
// the work file); returns 0 or the first error, set as the task's code.
Status build_over_table(const char* module, FileHandle table, const char* file_name, const BuildSteps& steps);

}  // namespace reclib::index
