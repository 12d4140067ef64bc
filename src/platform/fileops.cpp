// The system's file operations and the one pointer that selects the table in force.
#include "platform/fileops.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int sys_lock(int fd, int command, struct flock* range) { return ::fcntl(fd, command, range); }

int sys_rename(const char* from, const char* to) {
  long r = ::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1 /* RENAME_NOREPLACE */);
  if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // File systems without the no-replace flag: check first, as closely as they allow.
    if (::access(to, F_OK) == 0) {
      errno = EEXIST;
      return -1;
    }
    return ::rename(from, to);
  }
  return static_cast<int>(r);
}

int sys_exists(const char* path) { return ::access(path, F_OK); }

constexpr FileOps kSystem{
    sys_open,  ::close,    ::read,  ::write,  ::pread,     ::pwrite,   ::lseek,
    ::ftruncate, ::fsync, ::fstat, ::stat, ::fchmod, ::fchown, sys_lock, sys_rename, ::rename, ::unlink, sys_exists,
};

// The library-wide selection; a relaxed load costs nothing next to the system call it precedes.
std::atomic<const FileOps*> g_ops{&kSystem};

}  // namespace

const FileOps& system_file_ops() { return kSystem; }

const FileOps& file_ops() { return *g_ops.load(std::memory_order_acquire); }

const FileOps* install_file_ops(const FileOps* ops) {
  return g_ops.exchange(ops ? ops : &kSystem, std::memory_order_acq_rel);
}

}  // namespace platform
