// Byte-range locks with retry, and the task's table of the ranges it holds.
#include <algorithm>

#include "frame/files.hpp"
#include "frame/frame.hpp"
#include "platform/platform.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "hlock";

bool overlaps(const LockEntry& e, int fd, std::uint32_t offset, std::uint32_t length) {
  if (e.os_handle != fd) return false;
  std::uint64_t a0 = e.offset, a1 = a0 + e.length, b0 = offset, b1 = b0 + length;
  return a0 < b1 && b0 < a1;
}
}  // namespace

Status DBosLockData(int os_handle, std::uint16_t op, std::uint32_t offset, std::uint32_t length) {
  Task* t = current_task();
  if (!t) return set_code(code::kTaskLookup);
  if (op == 0 && t->locks.size() >= t->lock_capacity) return RL_FAIL(code::kLockOverflow);
  auto held = [&] {
    return std::find_if(t->locks.begin(), t->locks.end(), [&](const LockEntry& e) {
      return e.offset == offset && e.length == length && e.os_handle == os_handle;
    });
  };
  // DOS unlocks only a range locked exactly so; the system would unlock whatever part of it is
  // held and so punch a hole into a larger lock of this handle.
  if (op == 1 && held() == t->locks.end()) return RL_FAIL(code::kLockViolation);
  int attempts = std::max<int>(1, t->retry_count);
  int dos = 0;
  for (int i = 0; i < attempts; ++i) {
    // The system merges overlapping locks of one handle; DOS refuses them, and so do we.
    if (op == 0 && std::any_of(t->locks.begin(), t->locks.end(),
                               [&](const LockEntry& e) { return overlaps(e, os_handle, offset, length); })) {
      dos = platform::dos::kLockViolation;
      continue;
    }
    dos = platform::lock_range(os_handle, op, offset, length);
    if (dos == 0) break;
  }
  if (dos == 0) {
    if (op == 0) {
      t->locks.push_back(LockEntry{offset, length, os_handle});
    } else {
      if (auto it = held(); it != t->locks.end()) t->locks.erase(it);
    }
    return set_code(0);
  }
  switch (dos) {
    case platform::dos::kInvalidFunction: return RL_FAIL(code::kInvalidCommand);
    case platform::dos::kInvalidHandle: return RL_FAIL(code::kInvalidHandle);
    case platform::dos::kLockViolation: return RL_FAIL(code::kLockViolation);
    case platform::dos::kSharingBufferExceeded: return RL_FAIL(code::kSharingBuffer);
    default: return RL_FAIL(code::from_os(dos));
  }
}

bool DBosTestLock(int os_handle, std::uint32_t offset, std::uint32_t length) {
  Task* t = current_task();
  if (!t) return false;
  return std::any_of(t->locks.begin(), t->locks.end(), [&](const LockEntry& e) {
    return e.os_handle == os_handle && e.offset == offset && e.length == length;
  });
}

}  // namespace reclib
