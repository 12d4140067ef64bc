// Test harness: a private temporary directory, running the real program as a child process, and
// another process that holds a file with a flock(2) lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace portspd_test {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> entries() const;  // names in the directory, sorted

 private:
  std::string path_;
};

struct RunOptions {
  std::string cwd;                       // empty: inherit
  bool drop_root = false;  // started as root: without the rights to override permission bits
};

struct RunResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

inline RunOptions in_dir(const std::string& cwd) {
  RunOptions o;
  o.cwd = cwd;
  return o;
}
inline RunOptions without_root() {
  RunOptions o;
  o.drop_root = true;
  return o;
}

RunResult run_portspd(const std::vector<std::string>& args, const RunOptions& options = {});

// A child process that opens `path` and holds it with flock(`operation`) until destroyed.
class LockHolder {
 public:
  LockHolder(const std::string& path, int operation);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool holding_ = false;
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);
// A record-sized pattern with no blanks and no zero bytes, so that any stray write shows.
Bytes patterned(std::size_t size);
std::string usage_text();

}  // namespace portspd_test
