// DBFPGOLASTKEY: the last key of a tag.
#include "fox/okwalk.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Both exports hand the move to walk_export with Walk::kLast; the file-handle form first builds
// the handle of tag 0, which in a single-index file is the index itself.
constexpr const char kModule[] = "okbot";
}  // namespace
}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

RECLIB_EXPORT int16_t DBFPGOLASTKEY(DBTagHandle tag, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, tag, Walk::kLast, key, record); });
}
RECLIB_EXPORT int16_t DBFBGOLASTKEY(DBFileHandle handle, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status {
    return walk_export(kModule, make_tag_handle(handle, 0), Walk::kLast, key, record);
  });
}
