// DBD3GETSETCACHESIZE: number of page buffers of an open index.
#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

using namespace reclib;
using namespace reclib::ndx;

namespace {
constexpr const char kModule[] = "nbfrsz";
}  // namespace

RECLIB_EXPORT int16_t DBD3GETSETCACHESIZE(DBFileHandle handle, uint16_t* buffers, uint16_t command) {
  return guarded(kModule, [&]() -> Status {
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!buffers) return RL_FAIL(code::kNullPointer);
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
      if (st == code::kWarnPartialMemory) {
        *buffers = x->cache.buffers();
        return set_code(st);
      }
    } else if (wanted < x->cache.buffers()) {
      if (!x->read_only()) {
        st = DBd3FlushIndex(*x);
        if (st < 0) return st;
      }
      x->cache.shrink(wanted);
    }
    return set_code(0);
  });
}
