// The private directory of a fuzz target: made once, and removed with everything in it when the
// process ends normally (libFuzzer leaves through exit() after -max_total_time or -runs).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzscratch {

class ScratchDir {
 public:
  explicit ScratchDir(const char* prefix) {
    path_ = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(path_.data())) std::abort();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One directory per process, named after the target.
inline const std::string& scratch_dir(const char* prefix) {
  static const ScratchDir dir(prefix);
  return dir.path();
}

}  // namespace fuzzscratch
