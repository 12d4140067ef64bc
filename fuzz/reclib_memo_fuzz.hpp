// Shared part of the memo fuzz targets: the input becomes a memo file (in memory), the
// target opens it with the library and reads every memo it can reach, then writes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "reclib.h"
#include "memory_files.hpp"
#include "scratch_dir.hpp"

namespace memofuzz {

inline const std::string& directory() { return fuzzscratch::scratch_dir("reclib-memo-fuzz"); }

// Writes the input as `name` in the private directory and registers the task once.
inline std::string stage(const char* name, const uint8_t* data, size_t size) {
  static const bool registered = DBINITIALIZE(20, 0) == 0;
  if (!registered) std::abort();
  std::string path = directory() + "/" + name;
  fuzzfiles::put(path, data, size);
  return path;
}

}  // namespace memofuzz
