// DBCLGETSETCACHESIZE: number of page buffers of an open index.
#include "index/cachesize.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
// Looks up the index and passes its page cache to the shared cache-size command, together with a
// flush routine for pages still unwritten.
constexpr const char kModule[] = "cbfrsz";
}  // namespace
}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLGETSETCACHESIZE(DBFileHandle handle, uint16_t* buffers, uint16_t command) {
  return guarded(kModule, [&]() -> Status {
    // Checked before the lookup because the command below takes the count by reference.
    if (!buffers) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    return index::cache_size_command(kModule, x->cache, x->write_through(), *buffers, command, 3,
                                     [&] { return DBclFlushIndex(*x); });
  });
}
