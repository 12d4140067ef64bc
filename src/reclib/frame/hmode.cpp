// Work files that replace a file (packs) take over its permission bits and group.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "frame/files.hpp"
#include "platform/platform.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "hmode";
}  // namespace

Status os_take_mode(int os_handle, const char* original) {
  if (!original) return RL_FAIL(code::kNullPointer);
  struct stat from {};
  if (::stat(original, &from) != 0) return set_code(0);
  struct stat to {};
  if (::fstat(os_handle, &to) != 0) return RL_FAIL(code::from_os(platform::dos_error_from_errno(errno, original)));
  // The group first: changing it may clear set-group-id, which the mode then restores.
  if (to.st_gid != from.st_gid && ::fchown(os_handle, static_cast<uid_t>(-1), from.st_gid) != 0) {
    // Not a member of that group: the work file keeps the process's group.
  }
  const mode_t bits = from.st_mode & 07777;
  if ((to.st_mode & 07777) != bits && ::fchmod(os_handle, bits) != 0)
    return RL_FAIL(code::from_os(platform::dos_error_from_errno(errno, original)));
  return set_code(0);
}

}  // namespace reclib
