// A flat file system in memory behind the file operation table, as the fuzz targets use it: no
// file of the library reaches the disk, so a target runs as fast as its parsing. Paths are plain
// keys (no directories); locks follow the open-file-description rules of the system (a lock
// excludes every other descriptor, read locks share). A file grows to 16 MiB at most (EFBIG
// beyond) and keeps only the pages written: a hole reads as zeros and costs nothing. One instance at a time.
#pragma once

#include <string>
#include <string_view>

namespace platform::testing {

class MemoryFileSystem {
 public:
  MemoryFileSystem();   // installs itself over the table in force
  ~MemoryFileSystem();  // restores that table and forgets every file
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  void put(const std::string& path, std::string_view bytes);  // creates or replaces a file
  bool get(const std::string& path, std::string& bytes) const;
  void remove(const std::string& path);
  void remove_all();  // forgets every file (open descriptors keep theirs)
};

}  // namespace platform::testing
