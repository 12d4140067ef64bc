// A call of this process stopped at one of its reads while another process changes the file:
// the chosen read tells the other process through a socket pair and waits until that one is
// done. This is how a test puts another program's update exactly between two reads of a call.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#include "platform/fileops.hpp"
#include "reclib/common/process.hpp"

namespace testutil {

// The read that stops: of `count` bytes (any count when 0) at `offset`, once `skip` such reads
// went through; the stop comes before the read or after it.
struct PausePoint {
  off_t offset = 0;
  std::size_t count = 0;
  bool after = false;
  int skip = 0;
};

class PausedRead {
 public:
  PausedRead() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends_) != 0) std::abort();
  }
  ~PausedRead() {
    stop();
    for (int end : ends_)
      if (end >= 0) ::close(end);
  }
  PausedRead(const PausedRead&) = delete;
  PausedRead& operator=(const PausedRead&) = delete;

  // The other process (forked before start): waits until the read is reached, then lets it go on.
  bool wait_for_pause() {
    char c = 0;
    return ::recv(ends_[1], &c, 1, 0) == 1;
  }
  bool resume() {
    char c = 1;
    return ::send(ends_[1], &c, 1, MSG_NOSIGNAL) == 1;
  }

  // Once the other process is forked each side drops the other's end, so that a side whose
  // partner died stops waiting at once.
  void keep_own_end() { drop(1); }
  void keep_other_end() { drop(0); }
  // This process: the reads go through the pausing table until stop().
  void start(PausePoint point) {
    point_ = point;
    ops_ = platform::system_file_ops();
    ops_.pread = &pausing_pread;
    active() = this;
    previous_ = platform::install_file_ops(&ops_);
  }
  // Restores the reads. When the read was never reached, the other process is let run all the
  // same, so that it ends and can be waited for.
  void stop() {
    if (active() != this) return;
    platform::install_file_ops(previous_);
    active() = nullptr;
    if (!paused_) {
      char c = 1;
      (void)!::send(ends_[0], &c, 1, MSG_NOSIGNAL);
    }
  }
  // The read was reached and the other process ran there.
  bool paused() const { return paused_; }

 private:
  void drop(int end) {
    ::close(ends_[end]);
    ends_[end] = -1;
  }
  static PausedRead*& active() {
    static PausedRead* current = nullptr;
    return current;
  }
  bool is_the_point(std::size_t count, off_t offset) {
    if (paused_ || offset != point_.offset || (point_.count != 0 && count != point_.count)) return false;
    return point_.skip-- == 0;
  }
  void pause() {
    paused_ = true;
    char c = 1;
    // Nothing to wait for when the other process is gone: its exit status tells.
    if (::send(ends_[0], &c, 1, MSG_NOSIGNAL) == 1) (void)!::recv(ends_[0], &c, 1, 0);
  }
  static ssize_t pausing_pread(int fd, void* buffer, std::size_t count, off_t offset) {
    PausedRead* self = active();
    bool here = self && self->is_the_point(count, offset);
    if (here && !self->point_.after) self->pause();
    ssize_t r = platform::system_file_ops().pread(fd, buffer, count, offset);
    if (here && self->point_.after) self->pause();
    return r;
  }

  int ends_[2] = {-1, -1};  // this process's, the other's
  PausePoint point_;
  bool paused_ = false;
  platform::FileOps ops_{};
  const platform::FileOps* previous_ = nullptr;
};

struct PausedRun {
  bool paused;     // the call did stop at the chosen read
  int other_exit;  // exit status of the other process
};

// Runs `call` in this process, stopped at `point` while a child process (a task of its own) runs
// `other` (0 for success) to its end.
template <class Other, class Call>
PausedRun run_paused(PausePoint point, Other&& other, Call&& call) {
  PausedRead pause;
  pid_t pid = spawn_task([&]() -> int {
    pause.keep_other_end();
    if (!pause.wait_for_pause()) return 100;
    int rc = other();
    return pause.resume() ? rc : 101;
  });
  if (pid < 0) return {false, -1};
  pause.keep_own_end();
  pause.start(point);
  call();
  pause.stop();
  return {pause.paused(), wait_exit(pid)};
}

}  // namespace testutil
