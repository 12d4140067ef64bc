// DBCLGETINDEXKEYEXPR: the whole key expression with its terminator.
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
// Copies the key expression from the header copy in memory to the caller's buffer.
constexpr const char kModule[] = "cexpr";
}  // namespace
}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLGETINDEXKEYEXPR(DBFileHandle handle, char* buffer) {
  return guarded(kModule, [&]() -> Status {
    if (!buffer) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    // The scan is bounded in case the field has no terminator; the caller's buffer needs up to
    // kExprField bytes.
    std::size_t len = ::strnlen(x->expression(), kExprField - 1);
    std::memcpy(buffer, x->expression(), len);
    buffer[len] = '\0';
    return set_code(0);
  });
}
