// The file services the program was written against (DOS handles, its error numbers, the
// case-insensitive names of a DOS directory) expressed on POSIX. A failure that stops the run is a
// RunError carrying the error number the program exits with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "clock.hpp"

namespace visitlog {

// Error numbers of the run-time error report (also the exit code).
namespace errnum {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kReadPastEnd = 100;   // a read ran past the end of the file
inline constexpr int kDiskWrite = 101;      // a write failed (disk full, I/O error)
inline constexpr int kInvalidNumber = 106;  // a number in a text file did not convert
}  // namespace errnum

class RunError : public std::runtime_error {
 public:
  RunError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Short description of an error number for the report.
std::string_view error_text(int code);

// errno of a failed open -> error number (a missing directory on the way is "path not found").
int error_from_open_errno(int err, const std::string& path);

// An open file descriptor, closed when it goes out of scope.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  ~File();

  // Existing file for reading; RunError when it cannot be opened.
  static File open_read(const std::string& path);
  // Existing file for reading; an invalid File (and the error number in `err`) when it cannot.
  static File try_open_read(const std::string& path, int& err);
  // Existing file for reading and writing, created empty when missing; `created` tells which.
  static File open_or_create(const std::string& path, bool& created);
  // Created or truncated for writing.
  static File create(const std::string& path);

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  std::uint64_t size() const;
  // Local calendar date of the last modification.
  Date modification_date() const;
  // Reads exactly buf.size() bytes at `offset`; RunError 100 when the file ends first.
  void read_exact(std::uint64_t offset, std::span<std::byte> buf) const;
  // Reads up to buf.size() bytes at `offset`; returns the count.
  std::size_t read_at(std::uint64_t offset, std::span<std::byte> buf) const;
  void write_at(std::uint64_t offset, std::span<const std::byte> buf) const;
  void truncate(std::uint64_t length) const;
  // Waits for an exclusive lock on the whole file (held until the descriptor is closed), so that
  // runs on two nodes at once take turns with the data files. The wait is bounded (about five
  // seconds): a run hung on a slow share must not stall every node's batch. False when the lock
  // was not had; the run then goes on without it, as the DOS program always did.
  bool lock_exclusive() const;

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  [[noreturn]] void fail(int code) const;

  int fd_ = -1;
  std::string path_;
};

// The name under which `literal` exists in the current directory, whatever its case (an exact
// match wins); `literal` itself when no such file exists.
std::string find_dos_name(std::string_view literal);

// Whole contents of a file, read in one go (for small files only).
std::string read_file(const std::string& path, std::size_t limit);

// Creates or overwrites `path` with `bytes`.
void write_file(const std::string& path, std::string_view bytes);

}  // namespace visitlog
