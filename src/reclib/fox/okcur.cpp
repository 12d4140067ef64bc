// DBFPGETCURRENTKEY: the key at the position (204 when there is none).
#include "fox/okwalk.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
constexpr const char kModule[] = "okcur";
}  // namespace
}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

RECLIB_EXPORT int16_t DBFPGETCURRENTKEY(DBTagHandle tag, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, tag, Walk::kCurrent, key, record); });
}
RECLIB_EXPORT int16_t DBFBGETCURRENTKEY(DBFileHandle handle, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status {
    return walk_export(kModule, make_tag_handle(handle, 0), Walk::kCurrent, key, record);
  });
}
