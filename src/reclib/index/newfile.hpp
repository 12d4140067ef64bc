// The last step of every family's create: the new index file written whole and closed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "frame/files.hpp"
#include "frame/frame.hpp"

namespace reclib::index {

// Creates the file and writes `pieces` one after the other (the first failed write, logged under
// `module`, stops them); the file is closed in every case.
inline Status write_new_file(const char* module, const char* file_name,
                             std::initializer_list<std::span<const std::uint8_t>> pieces) {
  int fd = -1;
  Status st = DBosCreateFile(fd, file_name);
  if (st < 0) return st;
  for (std::span<const std::uint8_t> piece : pieces) {
    st = DBosWriteData(fd, piece.data(), static_cast<std::uint32_t>(piece.size()), false);
    if (st == code::kWrite) fail(module, __LINE__, st);
    if (st < 0) break;
  }
  Status closed = DBosCloseFile(fd);
  if (st < 0) return set_code(st);
  if (closed < 0) return closed;
  return set_code(0);
}

}  // namespace reclib::index
