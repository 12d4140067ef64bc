// DBFPGETSETCACHESIZE: the number of node buffers of a tag's cache (at least 4).
#include "fox/fox.hpp"
#include "index/cachesize.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Lets a caller run cache size commands on one tag, through code shared with other index kinds.
// The file variant works on tag 0.
constexpr const char kModule[] = "otbfrsz";
// Agrees with open_tag, which refuses a cache of 3 buffers or fewer.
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
  // The flush is passed as a callback bound to this file and tag, so the shared code can have
  // changed nodes written without knowing the fox types.
  return index::cache_size_command(kModule, t->cache, f->write_through(), *buffers, command, kMinBuffers,
                                   [&] { return DBfpFlushIndex(*f, *t); });
}
}  // namespace

RECLIB_EXPORT int16_t DBFPGETSETCACHESIZE(DBTagHandle tag, uint16_t* buffers, uint16_t command) {
  return guarded(kModule, [&]() -> Status { return cache_size(tag, buffers, command); });
}

RECLIB_EXPORT int16_t DBFBGETSETCACHESIZE(DBFileHandle handle, uint16_t* buffers, uint16_t command) {
  return guarded(kModule, [&]() -> Status { return cache_size(make_tag_handle(handle, 0), buffers, command); });
}
