// Several processes on the same files: a child process registered as a task of its own, its exit
// status, and the retry a host makes when a call meets another process's lock.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "reclib.h"

namespace testutil {

// Exit status of a child whose registration as a task failed.
constexpr int kChildWithoutTask = 90;

// How a child leaves: deregistered (what it left open is flushed and closed), or stopping dead
// like a program that ends without it (what the files hold is only what its calls wrote).
enum class ChildEnd { kTerminate, kNoTerminate };

// Forks a child that registers as a task of its own (with `handles`), runs `body` and exits with
// what it returns. Returns the child's pid (-1 when the fork failed).
template <class Body>
pid_t spawn_task(Body&& body, std::uint16_t handles = 40, ChildEnd end = ChildEnd::kTerminate) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (DBINITIALIZE(handles, 0) != 0) ::_exit(kChildWithoutTask);
    int rc = body();
    if (end == ChildEnd::kTerminate) DBTERMINATE();
    ::_exit(rc);
  }
  return pid;
}

// Waits for a child: its exit status, 128 + the signal that ended it, or -1 when there is no such
// child to wait for.
inline int wait_exit(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// How a host waits for another process's lock: the library does not wait, so the host pauses a
// little and tries again.
struct LockRetry {
  bool sharing_buffer_too = false;  // -238 (the system had no room for the lock) is busy as well as -237
  int attempts = 20000;             // tries before giving up with -237; 0: no end
  useconds_t pause_us = 200;
};

// The host that waits as long as it takes, on either code.
constexpr LockRetry kUntilFree{true, 0, 500};

// Runs `op` until it no longer meets another process's lock; its last status.
inline std::int16_t retry_locked(const std::function<std::int16_t()>& op, LockRetry rule = {}) {
  for (int attempt = 0; rule.attempts == 0 || attempt < rule.attempts; ++attempt) {
    std::int16_t st = op();
    if (st != -237 && !(rule.sharing_buffer_too && st == -238)) return st;
    ::usleep(rule.pause_us);
  }
  return -237;
}

}  // namespace testutil
