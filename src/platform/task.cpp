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

struct ThreadTask {
  std::uint16_t handle = registry().acquire();
  ~ThreadTask() {
    if (handle != 0) registry().release(handle);
  }
};

}  // namespace

std::uint16_t current_task() {
  thread_local ThreadTask task;
  return task.handle;
}

}  // namespace platform
