// Reading, writing, seeking, lengths and commit.
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/files.hpp"
#include "frame/frame.hpp"
#include "platform/platform.hpp"

namespace reclib {
namespace {
// Moves bytes between open OS handles and caller buffers and turns each outcome into a library
// status code. Sequential and positioned reads both end in finish_read, and non-empty writes in
// finish_write, so errors and short transfers are reported alike. The last read length and the
// error code are shared state, so calls belong under the library lock.
constexpr const char kModule[] = "hio";

// Bytes the last read returned; library-wide like the rest of the working state and guarded by
// the library lock.
std::uint32_t g_last_read = 0;

Status seek_error(int e) {
  if (e == EBADF) return code::kInvalidHandle;
  if (e == EINVAL) return code::kInvalidCommand;
  return code::kSeek;
}

// A read of 512 bytes that yields 100 stores 100 and returns -202 without a log line. A failed
// read stores 0 and returns the same -202, but logged.
Status finish_read(std::int64_t got, std::uint32_t count) {
  if (got < 0) {
    g_last_read = 0;
    return RL_FAIL(code::kRead);
  }
  g_last_read = static_cast<std::uint32_t>(got);
  if (got < count) return quiet(code::kRead);
  return set_code(0);
}

Status finish_write(int fd, std::int64_t put, std::uint32_t count, bool commit) {
  if (put < 0) {
    // errno still belongs to the write_full call evaluated as this function's argument, so nothing
    // that might change it may come before this test.
    if (errno == EBADF) return RL_FAIL(code::kInvalidHandle);
    return RL_FAIL(code::kWrite);
  }
  if (put < count) return quiet(code::kWrite);
  // The flush result becomes the result of the write: a commit that fails is reported even though
  // every byte was accepted.
  if (commit) return DBosFlushFile(fd);
  return set_code(0);
}
}  // namespace

std::uint32_t last_read_length() { return g_last_read; }

Status DBosReadData(int os_handle, void* buffer, std::uint32_t count) {
  if (!buffer) return RL_FAIL(code::kNullPointer);
  // The -1 in place of an offset selects the current file position.
  return finish_read(platform::read_full(os_handle, buffer, count, -1), count);
}

Status os_read_at(int os_handle, std::uint32_t offset, void* buffer, std::uint32_t count) {
  if (!buffer) return RL_FAIL(code::kNullPointer);
  return finish_read(platform::read_full(os_handle, buffer, count, offset), count);
}

Status DBosWriteData(int os_handle, const void* buffer, std::uint32_t count, bool commit) {
  if (count == 0) {
    // Writing nothing sets the file's length to the current position.
    std::int64_t pos = platform::seek_file(os_handle, 0, SEEK_CUR);
    if (pos < 0) return RL_FAIL(seek_error(errno));
    if (platform::truncate_file(os_handle, pos) != 0) return RL_FAIL(code::kWrite);
    return commit ? DBosFlushFile(os_handle) : set_code(0);
  }
  if (!buffer) return RL_FAIL(code::kNullPointer);
  return finish_write(os_handle, platform::write_full(os_handle, buffer, count, -1), count, commit);
}

Status os_write_at(int os_handle, std::uint32_t offset, const void* buffer, std::uint32_t count,
                   bool commit) {
  // Unlike DBosWriteData, a count of 0 does nothing here, not even a commit, and leaves the file's
  // length alone.
  if (count == 0) return set_code(0);
  if (!buffer) return RL_FAIL(code::kNullPointer);
  return finish_write(os_handle, platform::write_full(os_handle, buffer, count, offset), count, commit);
}

Status DBosFlushFile(int os_handle) {
  int dos = platform::commit_file(os_handle);
  if (dos == 0) return set_code(0);
  if (dos == platform::dos::kInvalidHandle) return RL_FAIL(code::kInvalidHandle);
  return RL_FAIL(code::from_os(dos));
}

Status DBosFileLength(int os_handle, std::uint32_t& length) {
  struct stat st {};
  if (platform::stat_file(os_handle, st) != 0) return RL_FAIL(code::kSeek);
  // Without this check the cast below would wrap: a length of 4294967296 would be reported as 0.
  if (st.st_size > 0xFFFFFFFFLL) return RL_FAIL(code::kSeek);  // beyond a 32-bit offset
  length = static_cast<std::uint32_t>(st.st_size);
  return set_code(0);
}

Status DBosEndOfFile(int os_handle, std::uint8_t& flag) {
  std::int64_t pos = platform::seek_file(os_handle, 0, SEEK_CUR);
  if (pos < 0) return RL_FAIL(seek_error(errno));
  struct stat st {};
  if (platform::stat_file(os_handle, st) != 0) return RL_FAIL(code::kSeek);
  // A seek can leave the position past the end, hence >= and not ==. An empty file is at its end
  // from position 0.
  flag = pos >= st.st_size ? 1 : 0;
  return set_code(0);
}

Status DBosSetFilePosition(int os_handle, std::uint32_t position) {
  if (platform::seek_file(os_handle, position, SEEK_SET) < 0) return RL_FAIL(seek_error(errno));
  return set_code(0);
}

Status DBosGetFilePosition(int os_handle, std::uint32_t& position) {
  std::int64_t pos = platform::seek_file(os_handle, 0, SEEK_CUR);
  if (pos < 0) {
    int e = errno;
    if (e == EINVAL) return RL_FAIL(code::kInvalidCommand);
    if (e == EBADF) return RL_FAIL(code::kInvalidHandle);
    return RL_FAIL(code::from_os(platform::dos_error_from_errno(e)));
  }
  position = static_cast<std::uint32_t>(pos);
  return set_code(0);
}

Status DBosSetFileSize(int os_handle, std::uint32_t size) {
  // The zero-count write below takes the new length from the current position, so the seek must
  // come first. The position stays at `size` afterwards.
  Status st = DBosSetFilePosition(os_handle, size);
  if (st != 0) return st;
  return DBosWriteData(os_handle, nullptr, 0, false);
}

Status os_grow_file(int os_handle, std::uint32_t from, std::uint32_t to) {
  static constexpr std::uint8_t kZeros[4096] = {};
  for (std::uint32_t at = from; at < to;) {
    // Capping at the remainder keeps `at` from passing `to`. Growing from 1000 to 10000 writes
    // 4096, 4096 and 808 bytes.
    const std::uint32_t n = std::min<std::uint32_t>(to - at, sizeof kZeros);
    Status st = os_write_at(os_handle, at, kZeros, n, false);
    // os_write_at leaves a short write unlogged, so -201 is logged here; its other codes already
    // have their log line.
    if (st < 0) return st == code::kWrite ? RL_FAIL(st) : st;
    at += n;
  }
  // When `from` is not below `to` the loop writes nothing and this call alone sets the length. It
  // also moves the file position to `to`, which the positioned writes do not.
  return DBosSetFileSize(os_handle, to);
}

}  // namespace reclib
