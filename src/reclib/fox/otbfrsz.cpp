// DBFPGETSETCACHESIZE: the number of node buffers of a tag's cache (at least 4).
#include "fox/fox.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
constexpr const char kModule[] = "otbfrsz";
constexpr std::uint16_t kMinBuffers = 4;
}  // namespace
}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

namespace {
Status cache_size(std::uint32_t tag_handle, std::uint16_t* buffers, std::uint16_t command) {
  if (!buffers) return RL_FAIL(code::kNullPointer);
  FoxFile* f = nullptr;
  FoxTag* t = nullptr;
  Status st = DBfpLockIndexStruc(kModule, tag_handle, f, t);
  if (st < 0) return st;
  if (command == 1) {
    *buffers = t->cache.buffers();
    return set_code(0);
  }
  if (command != 0) return RL_FAIL(code::kInvalidCommand);
  if (f->write_through()) return set_code(0);
  const std::uint16_t wanted = *buffers;
  if (wanted < kMinBuffers) return RL_FAIL(code::kInvalidCommand);
  if (wanted > t->cache.buffers()) {
    if (t->cache.grow(wanted) != 0) {
      *buffers = t->cache.buffers();
      return set_code(code::kWarnPartialMemory);
    }
  } else if (wanted < t->cache.buffers()) {
    st = DBfpFlushIndex(*f, *t);
    if (st < 0) return st;
    t->cache.shrink(wanted);
  }
  return set_code(0);
}
}  // namespace

RECLIB_EXPORT int16_t DBFPGETSETCACHESIZE(DBTagHandle tag, uint16_t* buffers, uint16_t command) {
  return guarded(kModule, [&]() -> Status { return cache_size(tag, buffers, command); });
}

RECLIB_EXPORT int16_t DBFBGETSETCACHESIZE(DBFileHandle handle, uint16_t* buffers, uint16_t command) {
  return guarded(kModule, [&]() -> Status { return cache_size(make_tag_handle(handle, 0), buffers, command); });
}
