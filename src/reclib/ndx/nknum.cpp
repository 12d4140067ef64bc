// DBD3DOUBLETOKEY and DBD3KEYTODOUBLE: numeric keys are the 8 bytes of the double.
#include <cstring>

#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

using namespace reclib;

namespace {
// Converts between a double and its key by copying the bytes unchanged, in the machine's own byte
// order. No open index is involved, the key buffer needs 8 bytes but no alignment, and null
// pointers are refused.
constexpr const char kModule[] = "nknum";
}  // namespace

RECLIB_EXPORT int16_t DBD3DOUBLETOKEY(void* key, double value) {
  return guarded(kModule, [&]() -> Status {
    if (!key) return RL_FAIL(code::kNullPointer);
    std::memcpy(key, &value, sizeof value);
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBD3KEYTODOUBLE(double* value, const void* key) {
  return guarded(kModule, [&]() -> Status {
    if (!value || !key) return RL_FAIL(code::kNullPointer);
    std::memcpy(value, key, sizeof *value);
    return set_code(0);
  });
}
