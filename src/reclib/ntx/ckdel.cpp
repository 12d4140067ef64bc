// DBCLDELETEKEY (the removal itself is the index engine's; the body is DBCLADDKEY's).
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "ckdel";
}  // namespace
}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLDELETEKEY(DBFileHandle handle, const char* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status { return update_export(kModule, handle, key, record, false); });
}
