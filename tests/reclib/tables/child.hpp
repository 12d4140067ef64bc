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

// A second process that takes something (a lock) with `hold`, then keeps it until release().
// ready() is true when `hold` returned 0; release() returns the child's exit code.
class Holder {
 public:
  explicit Holder(const std::function<int()>& hold) {
    if (pipe(ready_) != 0 || pipe(go_) != 0) return;
    pid_ = spawn([&] {
      int result = hold();
      char c = result == 0 ? 'y' : 'n';
      if (write(ready_[1], &c, 1) != 1) return 98;
      char g = 0;
      if (read(go_[0], &g, 1) != 1) return 97;
      return result;
    });
    char c = 0;
    ready_ok_ = read(ready_[0], &c, 1) == 1 && c == 'y';
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() { release(); }
  bool ready() const { return ready_ok_; }
  int release() {
    if (pid_ <= 0) return -1;
    char g = 'g';
    int result = write(go_[1], &g, 1) == 1 ? wait_exit(pid_) : -1;
    pid_ = -1;
    for (int fd : {ready_[0], ready_[1], go_[0], go_[1]}) close(fd);
    return result;
  }

 private:
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool ready_ok_ = false;
};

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
