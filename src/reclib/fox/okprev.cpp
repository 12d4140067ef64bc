// DBFPGOPREVIOUSKEY: the key before the position (203 before the first).
#include "fox/okwalk.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Both exports move one key back through walk_export, which does the stepping and returns the key
// and record number.
constexpr const char kModule[] = "okprev";
}  // namespace
}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

RECLIB_EXPORT int16_t DBFPGOPREVIOUSKEY(DBTagHandle tag, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, tag, Walk::kPrevious, key, record); });
}
RECLIB_EXPORT int16_t DBFBGOPREVIOUSKEY(DBFileHandle handle, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status {
    // Tag 0 of the file, since this form takes no tag handle.
    return walk_export(kModule, make_tag_handle(handle, 0), Walk::kPrevious, key, record);
  });
}
