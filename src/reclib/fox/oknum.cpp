// DBFPDOUBLETOKEY and DBFPKEYTODOUBLE: numeric keys as 8-byte transformed doubles.
#include "fox/fox.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Converts between a double and its 8-byte key form in buffers the caller supplies. Each DBFP
// export and its DBFB twin share one body, and no index handle is involved.
constexpr const char kModule[] = "oknum";
}  // namespace
}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

namespace {
Status to_key(char* key, double value) {
  if (!key) return RL_FAIL(code::kNullPointer);
  DBLoadTask();
  // Writes the key bytes without adding a terminator, unlike make_key, which sets a ninth byte.
  // The caller's buffer needs room for all eight.
  double_to_key(value, reinterpret_cast<std::uint8_t*>(key));
  return set_code(0);
}

Status from_key(double* value, const char* key) {
  // Both pointers are checked before any work, so a null one leaves the output untouched.
  if (!value || !key) return RL_FAIL(code::kNullPointer);
  DBLoadTask();
  *value = key_to_double(reinterpret_cast<const std::uint8_t*>(key));
  return set_code(0);
}
}  // namespace

RECLIB_EXPORT int16_t DBFPDOUBLETOKEY(char* key, double value) {
  return guarded(kModule, [&]() -> Status { return to_key(key, value); });
}
RECLIB_EXPORT int16_t DBFBDOUBLETOKEY(char* key, double value) {
  return guarded(kModule, [&]() -> Status { return to_key(key, value); });
}
RECLIB_EXPORT int16_t DBFPKEYTODOUBLE(double* value, const char* key) {
  return guarded(kModule, [&]() -> Status { return from_key(value, key); });
}
RECLIB_EXPORT int16_t DBFBKEYTODOUBLE(double* value, const char* key) {
  return guarded(kModule, [&]() -> Status { return from_key(value, key); });
}
