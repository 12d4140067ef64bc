// The few DOS file services the program needs, on Linux. The program talks DOS error numbers
// throughout because its messages name them; this layer is the only place that sees errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace portspd {

namespace dos {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kWriteFault = 29;
inline constexpr int kReadFault = 30;
inline constexpr int kGeneralFailure = 31;
inline constexpr int kSharingViolation = 32;
inline constexpr int kDiskFull = 39;
}  // namespace dos

// What a DOS program would have been told for this errno. `path` (may be empty) tells a missing
// file (2) from a missing directory (3) when the error is ENOENT; `writing` picks the write fault
// over the read fault for EIO.
int dos_error_from_errno(int err, std::string_view path = {}, bool writing = false);

// The device an empty file name stands for ("Nul" on DOS).
inline constexpr const char* kNullDevice = "/dev/null";

// The file services the run needs, behind an interface so that the sequence of tries can be
// exercised with failures a real file system will not produce on demand.
class FileService {
 public:
  virtual ~FileService() = default;
  // The directory search: true for a file that a DOS search for normal, read-only and archive
  // files would find. Directories and special files are not found.
  virtual bool exists(const std::string& path) = 0;
  // Opens for reading and writing, sharing allowed (deny none). 0 and a handle, or a DOS error.
  virtual int open(const std::string& path, int& handle) = 0;
  // Reads from the start until `buffer` is full or the file ends. 0 or a DOS error.
  virtual int read_start(int handle, std::span<std::uint8_t> buffer, std::size_t& got) = 0;
  // Writes all of `data` at the start of the file. 0 or a DOS error.
  virtual int write_start(int handle, std::span<const std::uint8_t> data) = 0;
  // Failures of close are of no interest to the caller: the data went out with the write.
  virtual void close(int handle) = 0;
  // Between two tries of an open, so that a program holding the file briefly can let go.
  virtual void pause_between_tries() = 0;
};

// The real thing: POSIX files, deny-none sharing as a shared flock(2) lock, which fails only
// while another program holds the file exclusively (an exclusive flock lock).
class PosixFileService final : public FileService {
 public:
  bool exists(const std::string& path) override;
  int open(const std::string& path, int& handle) override;
  int read_start(int handle, std::span<std::uint8_t> buffer, std::size_t& got) override;
  int write_start(int handle, std::span<const std::uint8_t> data) override;
  void close(int handle) override;
  void pause_between_tries() override;
};

}  // namespace portspd
