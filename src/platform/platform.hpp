// The stand-in for the DOS and Windows 3.x services the engine was written against: task
// identity, files with DOS sharing modes, byte-range locks, commit, the clock and handle counts.
// Everything here speaks DOS error numbers so that the callers keep their original error maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct stat;

namespace platform {

// DOS error numbers the engine maps to its own codes.
namespace dos {
constexpr int kInvalidFunction = 1;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kNotEnoughMemory = 8;
constexpr int kInvalidAccess = 12;
constexpr int kWriteFault = 29;
constexpr int kReadFault = 30;
constexpr int kGeneralFailure = 31;
constexpr int kSharingViolation = 32;
constexpr int kLockViolation = 33;
constexpr int kSharingBufferExceeded = 36;
constexpr int kFileExists = 80;
}  // namespace dos

// errno -> DOS error; `path` (may be empty) tells a missing file from a missing directory.
int dos_error_from_errno(int err, std::string_view path = {});

// Task identity: every thread is one task with a non-zero 16-bit handle, unique among live threads.
std::uint16_t current_task();

// The byte whose open-file-description lock carries a handle's DOS sharing mode: a read lock for a
// shared open, a write lock for an exclusive one. Every xBase lock range lies below 2^33 (32-bit
// offset plus 32-bit length), so no record, header or file lock of any dialect reaches it.
constexpr std::int64_t kSharingLockOffset = std::int64_t{1} << 40;

// Opens an existing file. read_only/shared give the DOS access and sharing mode; an exclusive open
// conflicts with every other open of the file, a shared one only with exclusive ones.
// Returns the descriptor, or -1 with the DOS error in `dos_error`.
int open_file(const char* path, bool read_only, bool shared, int& dos_error);

// Creates a file or truncates an existing one, open read-write and held exclusively. A file that
// another handle holds exclusively is left intact (sharing violation).
int create_file(const char* path, int& dos_error);

// Holds a freshly created file exclusively, as an exclusive open does. 0 or the DOS error.
int hold_exclusive(int fd);

// Closes a descriptor (also releasing its sharing lock and byte-range locks).
int close_file(int fd);  // 0 or DOS error

// Byte-range lock (op 0) or unlock (op 1) that excludes every other handle, also other handles
// of this process. Never waits. 0 or a DOS error (33 conflict, 36 no lock resources).
int lock_range(int fd, int op, std::uint32_t offset, std::uint32_t length);

// Commit to disk. 0 or DOS error.
int commit_file(int fd);

// The byte transfers, seeks and name operations below go through the file operations in force
// (platform/fileops.hpp) and report failures as -1 with errno. Interrupted calls and short
// transfers are retried here, so no caller ever sees either.

// Reads `count` bytes at `offset`, or at the current position when `offset` is negative. Returns
// the bytes read (fewer only at the end of the file) or -1.
std::int64_t read_full(int fd, void* buffer, std::size_t count, std::int64_t offset);

// Writes `count` bytes likewise. Returns the bytes written, fewer only when the system refused
// the rest (errno tells why), or -1 when nothing was written.
std::int64_t write_full(int fd, const void* buffer, std::size_t count, std::int64_t offset);

std::int64_t seek_file(int fd, std::int64_t offset, int whence);  // the new position or -1
int truncate_file(int fd, std::int64_t length);                    // 0 or -1
int stat_file(int fd, struct stat& st);                            // 0 or -1
int stat_path(const char* path, struct stat& st);                  // 0 or -1
// Gives a file the permission bits and group of another; 0 or -1. A group the process does not
// belong to is left as it is.
int copy_mode(int fd, const struct stat& from);
int rename_file(const char* from, const char* to);                 // never replaces; 0 or -1
int replace_file(const char* from, const char* to);                // replaces `to` at once; 0 or -1
int delete_file(const char* path);                                 // 0 or -1
bool path_exists(const char* path);

// Creates a file that must not exist yet (a work file), open read-write; the descriptor or -1.
int create_new_file(const char* path);

// Absolute form of a path as resolved now (the file may not exist yet); empty when it cannot be
// resolved.
std::string absolute_path(const char* path);

// Raises the soft descriptor limit to at least `wanted` within the hard limit; returns how many
// descriptors are available.
int set_handle_count(int wanted);

struct LocalTime {
  int year;        // e.g. 2026
  int month;       // 1..12
  int day;         // 1..31
  int hour;        // 0..23
  int minute;      // 0..59
  int second;      // 0..59
  int hundredths;  // 0..99
  int weekday;     // 0 = Sunday
};
LocalTime local_now();

}  // namespace platform
