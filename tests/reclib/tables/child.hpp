// Running test code in a second process with real file locks.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace tabletest {

// Forks; the child runs `body` on a thread of its own (a task of its own: the parent's inherited
// registration and its locks stay untouched) and exits with its result. Returns the child's pid.
inline pid_t spawn(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int result = 99;
    std::thread t([&] { result = body(); });
    t.join();
    _exit(result);
  }
  return pid;
}

inline int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

inline int run_child(const std::function<int()>& body) { return wait_exit(spawn(body)); }

// True when another open file description holds a lock on the byte at `offset`.
inline bool byte_locked(int fd, std::uint64_t offset) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// True when exactly [offset, offset + length) is locked by someone else: both ends inside, the
// bytes just outside free.
inline bool exactly_locked(const char* path, std::uint64_t offset, std::uint64_t length) {
  int fd = open(path, O_RDWR);
  if (fd < 0) return false;
  bool ok = byte_locked(fd, offset) && byte_locked(fd, offset + length - 1) &&
            (offset == 0 || !byte_locked(fd, offset - 1)) && !byte_locked(fd, offset + length);
  close(fd);
  return ok;
}

}  // namespace tabletest
