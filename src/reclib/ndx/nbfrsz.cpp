// DBD3GETSETCACHESIZE: number of page buffers of an open index.
#include "index/cachesize.hpp"
#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

using namespace reclib;
using namespace reclib::ndx;

namespace {
// Looks up the open index and passes its page cache, the caller's value and the command to the
// index engine's shared routine.
constexpr const char kModule[] = "nbfrsz";
}  // namespace

RECLIB_EXPORT int16_t DBD3GETSETCACHESIZE(DBFileHandle handle, uint16_t* buffers, uint16_t command) {
  return guarded(kModule, [&]() -> Status {
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!buffers) return RL_FAIL(code::kNullPointer);
    // The callback flushes the index; a read-only one reports success without calling
    // DBd3FlushIndex.
    return index::cache_size_command(kModule, x->cache, x->write_through(), *buffers, command, 3,
                                     [&] { return x->read_only() ? Status{0} : DBd3FlushIndex(*x); });
  });
}
