// What every index family's open makes of its mode word and file name.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "index/shared.hpp"
#include "reclib/frame.h"

namespace reclib::index {

// Network mode adds write-through and shared; given with read-only it is dropped again (a file
// nobody writes through this handle takes no locks around updates).
constexpr std::uint16_t expand_mode_word(std::uint16_t mode_word) {
  if (mode_word & DB_OPEN_NETWORK) {
    mode_word |= DB_OPEN_WRITETHROUGH | DB_OPEN_SHARED;
    if (mode_word & DB_OPEN_READONLY) mode_word = static_cast<std::uint16_t>(mode_word & ~DB_OPEN_NETWORK);
  }
  return mode_word;
}

// The mode bits of an opened index beyond the pool's (read-only, shared): write-through for 0x200
// and 0x1000 (whether its writes are committed is the family's), the lock around each update in
// network mode, and a shared file's header stale until it is read.
template <class Index>
void set_mode_bits(Index& x, std::uint16_t mode_word) {
  if (mode_word & (DB_OPEN_WRITETHROUGH | DB_OPEN_NOCOMMIT)) x.mode |= bits::kWriteThrough;
  if ((mode_word & DB_OPEN_NETWORK) && x.shared()) x.mode |= bits::kLockEach;
  if (x.shared()) x.mode |= bits::kHeaderStale;
}

// The mode byte of the information records: 0x01 read-only, 0x02 shared, 0x04 write-through,
// beside the other bits of `others`.
template <class Index>
std::uint8_t info_mode(const Index& x, std::uint8_t others = 0) {
  std::uint8_t m = static_cast<std::uint8_t>(others & ~0x07);
  if (x.read_only()) m |= 0x01;
  if (x.shared()) m |= 0x02;
  if (x.write_through()) m |= 0x04;
  return m;
}

// A key expression read from a file, as the library works with it: blanks out and upper case (in
// memory only; the file keeps its text).
inline void normalise_expression(char* e) {
  char* out = e;
  for (char* in = e; *in; ++in)
    if (*in != ' ') *out++ = static_cast<char>(std::toupper(static_cast<unsigned char>(*in)));
  *out = '\0';
}

// The name the file was opened under, in its field: longer names keep their first characters.
template <std::size_t N>
void keep_name(char (&field)[N], const char* file_name) {
  std::size_t length = ::strnlen(file_name, N - 1);
  std::memcpy(field, file_name, length);
  field[length] = '\0';
}

}  // namespace reclib::index
