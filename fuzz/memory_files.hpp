// The file-format fuzz targets keep their files in memory: the library reaches them through the
// file operation table, so no input is ever written to disk and a run costs what its parsing does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/testing/memfs.hpp"

namespace fuzzfiles {

inline platform::testing::MemoryFileSystem& files() {
  static platform::testing::MemoryFileSystem fs;
  return fs;
}

// Makes `path` hold exactly the input bytes.
inline void put(const std::string& path, const std::uint8_t* data, std::size_t size) {
  files().put(path, std::string_view(reinterpret_cast<const char*>(data), size));
}

inline void remove(const std::string& path) { files().remove(path); }

}  // namespace fuzzfiles
