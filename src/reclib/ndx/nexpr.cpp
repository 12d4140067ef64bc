// DBD3GETINDEXKEYEXPR: the stored key expression.
#include <cstring>

#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

using namespace reclib;
using namespace reclib::ndx;

namespace {
// Copies the key expression out of the open index's header copy in memory.
constexpr const char kModule[] = "nexpr";
}  // namespace

RECLIB_EXPORT int16_t DBD3GETINDEXKEYEXPR(DBFileHandle handle, char* buffer) {
  return guarded(kModule, [&]() -> Status {
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!buffer) return RL_FAIL(code::kNullPointer);
    // The NUL is copied too: an expression of the 220 characters allowed at creation needs a
    // 221-byte buffer.
    std::memcpy(buffer, x->expression(), std::strlen(x->expression()) + 1);
    return set_code(0);
  });
}
