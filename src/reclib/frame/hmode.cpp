// Work files that replace a file (packs) take over its permission bits and group.
#include <sys/stat.h>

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
  if (platform::stat_path(original, from) != 0) return set_code(0);
  if (platform::copy_mode(os_handle, from) != 0)
    return RL_FAIL(code::from_os(platform::dos_error_from_errno(errno, original)));
  return set_code(0);
}

}  // namespace reclib
