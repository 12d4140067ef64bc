// The table of file operations every file access of the libraries goes through. The system table
// calls the kernel; a test or a fuzz target installs its own table (a fault injector, a file
// system in memory) at run time, so the product code has one path and no test switches. Each
// operation follows its POSIX counterpart: -1 with errno on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

struct FileOps {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  ssize_t (*write)(int fd, const void* buffer, std::size_t count);
  ssize_t (*pread)(int fd, void* buffer, std::size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, std::size_t count, off_t offset);
  off_t (*seek)(int fd, off_t offset, int whence);
  int (*truncate)(int fd, off_t length);
  int (*sync)(int fd);
  int (*stat)(int fd, struct stat* st);
  int (*stat_path)(const char* path, struct stat* st);
  int (*chmod)(int fd, mode_t mode);
  int (*chown)(int fd, uid_t owner, gid_t group);
  // An open-file-description lock command (F_OFD_SETLK).
  int (*lock)(int fd, int command, struct flock* range);
  // Renames without ever replacing an existing file (EEXIST then).
  int (*rename)(const char* from, const char* to);
  // Renames over an existing file at once (a work file taking the place of the file it replaces).
  int (*replace)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // 0 when the path names an existing file or directory.
  int (*exists)(const char* path);
};

// The kernel's operations.
const FileOps& system_file_ops();

// The operations in force; the system's unless a test installed others.
const FileOps& file_ops();

// Installs `ops` (nullptr restores the system's) and returns the table it replaced. The table must
// outlive its use; install it while no other thread works on files.
const FileOps* install_file_ops(const FileOps* ops);

}  // namespace platform
