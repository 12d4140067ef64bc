// DBFPDELETEKEY: a key removed through the engine's B+ update (204, 203, 202: not there).
#include "fox/fox.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
constexpr const char kModule[] = "okdel";
}  // namespace
}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

RECLIB_EXPORT int16_t DBFPDELETEKEY(DBTagHandle tag, const char* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status { return update_key(kModule, tag, key, record, false); });
}
RECLIB_EXPORT int16_t DBFBDELETEKEY(DBFileHandle handle, const char* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status { return update_key(kModule, make_tag_handle(handle, 0), key, record, false); });
}
