// DBCLGETSETCACHESIZE: number of page buffers of an open index.
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "cbfrsz";
}  // namespace
}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLGETSETCACHESIZE(DBFileHandle handle, uint16_t* buffers, uint16_t command) {
  return guarded(kModule, [&]() -> Status {
    if (!buffers) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (command == 1) {
      *buffers = x->cache.buffers();
      return set_code(0);
    }
    if (command != 0) return RL_FAIL(code::kInvalidCommand);
    if (x->write_through()) return set_code(0);
    std::uint16_t wanted = *buffers;
    if (wanted < 3) return RL_FAIL(code::kInvalidCommand);
    if (wanted > x->cache.buffers()) {
      st = x->cache.grow(wanted);
      if (st != 0) {
        *buffers = x->cache.buffers();
        return set_code(code::kWarnPartialMemory);
      }
    } else if (wanted < x->cache.buffers()) {
      st = DBclFlushIndex(*x);
      if (st < 0) return st;
      x->cache.shrink(wanted);
    }
    return set_code(0);
  });
}
