// Task identity: the Windows task handle becomes a per-thread number.
#include "platform/platform.hpp"

#include <bitset>
#include <mutex>

namespace platform {
namespace {

// Handles in use by live threads; guarded by its own mutex because threads start and end outside
// any library call.
struct HandleRegistry {
  std::mutex mutex;
  std::bitset<65536> used;
  std::uint16_t next = 1;

  std::uint16_t acquire() {
    std::lock_guard lock(mutex);
    for (int tries = 0; tries < 65535; ++tries) {
      std::uint16_t h = next;
      next = static_cast<std::uint16_t>(next == 65535 ? 1 : next + 1);
      if (!used[h]) {
        used[h] = true;
        return h;
      }
    }
    return 0;  // more than 65535 live threads: no task
  }
  void release(std::uint16_t h) {
    std::lock_guard lock(mutex);
    used[h] = false;
  }
};

HandleRegistry& registry() {
  static HandleRegistry* r = new HandleRegistry;  // outlives thread-exit destructors
  return *r;
}

// The calling thread's handle, once given. Trivial and initial-exec: reading it is one
// thread-pointer-relative load even inside the shared object. `gone` marks a thread whose handle
// was released at exit: calls from later thread-exit destructors get no task.
struct ThreadHandle {
  std::uint16_t handle;
  bool gone;
};
thread_local constinit ThreadHandle this_thread __attribute__((tls_model("initial-exec"))) = {0, false};

// Owns the handle for the thread's lifetime and gives it back at thread exit.
struct ThreadTask {
  std::uint16_t handle = registry().acquire();
  ~ThreadTask() {
    this_thread = {0, true};
    if (handle != 0) registry().release(handle);
  }
};

std::uint16_t first_call() {
  if (this_thread.gone) return 0;
  thread_local ThreadTask task __attribute__((tls_model("initial-exec")));
  this_thread.handle = task.handle;
  return task.handle;
}

}  // namespace

std::uint16_t current_task() {
  if (std::uint16_t h = this_thread.handle; h != 0) [[likely]] return h;
  return first_call();
}

}  // namespace platform
