// The build skeleton shared by the index families.
#include "index/build.hpp"

#include <cstring>
#include <string>

#include "frame/files.hpp"
#include "reclib/tables.h"

namespace reclib::index {
namespace {

// Restores the table after the build whatever happened.
struct TablePrep {
  FileHandle handle;
  DataStruc* ds;
  bool locked = false;
  bool made_buffered = false;
  // The order matters: the cache is given up while the file lock is still held, and the lock goes
  // last.
  ~TablePrep() {
    if (made_buffered) {
      DBFreeCache(*ds);
      ds->mode |= tmode::kUnbuffered;
    }
    if (locked) DBUNLOCKALL(handle);
  }
};

// Keeps the slash, so a name can be appended directly: "data/a.ndx" gives "data/", and "a.ndx"
// gives an empty string, which leaves the work file in the current directory.
std::string directory_of(const char* path) {
  std::string p(path);
  std::size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

}  // namespace

Status PageRun::write(std::uint32_t offset, const void* page) {
  const auto size = static_cast<std::uint32_t>(bytes_.size());
  // With 1024-byte pages, start_ 0 and used_ 2048, offset 1024 rewrites a gathered page and 2048
  // extends the run, but 3072 would leave a gap and forces a flush. The last test keeps the page
  // within the buffer. Testing offset >= start_ first keeps the unsigned differences from
  // wrapping.
  const bool inside = used_ > 0 && offset >= start_ && offset - start_ <= used_ && offset - start_ + page_size_ <= size;
  if (!inside) {
    if (Status st = flush(); st < 0) return st;
    start_ = offset;
  }
  const std::uint32_t at = offset - start_;
  std::memcpy(bytes_.data() + at, page, page_size_);
  used_ = std::max(used_, at + page_size_);
  return 0;
}

Status PageRun::flush() {
  if (used_ == 0) return 0;
  Status st = os_write_at(fd_, start_, bytes_.data(), used_, false);
  // Reset after a failed write too: the gathered pages are given up, not tried again.
  used_ = 0;
  return st == code::kWrite ? fail(module_, __LINE__, st) : st;
}

Status build_over_table(const char* module, FileHandle table, const char* file_name, const BuildSteps& steps) {
  DataStruc* ds = nullptr;
  Status st = 0;
  Status result = 0;
  {
    // The inner block ends before the result is reported, so the table is restored first and
    // set_code has the last word on the task's code.
    TablePrep prep{table, ds};
    if ((st = DBLockDataStruc(table, ds)) < 0) result = st;
    prep.ds = ds;
    if (result == 0 && ds->shared()) {
      if ((st = DBLOCKFILE(table)) < 0) {
        result = st;
      } else {
        prep.locked = true;
        // Another process may have added records before the lock was granted, so the count is read
        // again under it.
        if ((st = DBLockDataStruc(table, ds)) >= 0) st = refresh_count(*ds);
        if (st < 0) result = st;
      }
    }
    // An empty table needs no run: the index stays as it was created and the call succeeds.
    if (result == 0 && ds->record_count() > 0) {
      if (ds->unbuffered()) {
        ds->mode = static_cast<std::uint8_t>(ds->mode & ~tmode::kUnbuffered);
        prep.made_buffered = true;
        if ((st = DBAllocCache(*ds)) < 0) result = st;
      }
      int work_fd = -1;
      std::string work_name;
      if (result == 0 && os_create_unique(work_fd, directory_of(file_name) + "STKS", 0, ".TMP", work_name) < 0)
        result = fail(module, __LINE__, code::kCannotOpen);
      if (result == 0) {
        FileHandle ih = -1;
        st = steps.open(ih);
        if (st < 0) {
          result = st;
        } else {
          if ((st = DBLockDataStruc(table, ds)) < 0)
            result = st;
          else
            result = steps.run(ih, *ds, work_fd);
          // Runs after a failed run as well, since the index must be closed before it is
          // discarded. Its own error counts only when there was none before.
          st = steps.close(ih);
          if (result == 0 && st < 0) result = st;
        }
      }
      if (work_fd >= 0) {
        DBosCloseFile(work_fd);
        DBosDeleteFile(work_name.c_str());
      }
    }
  }
  if (result < 0) {
    if (steps.discard)
      steps.discard();
    else
      DBosDeleteFile(file_name);
    return set_code(result);
  }
  return set_code(0);
}

}  // namespace reclib::index
