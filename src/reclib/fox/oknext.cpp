// DBFPGONEXTKEY: the key after the position (203 past the last).
#include "fox/okwalk.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Both exports move one key forward through walk_export, which does the stepping and returns the
// key and record number.
constexpr const char kModule[] = "oknext";
}  // namespace
}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

RECLIB_EXPORT int16_t DBFPGONEXTKEY(DBTagHandle tag, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, tag, Walk::kNext, key, record); });
}
RECLIB_EXPORT int16_t DBFBGONEXTKEY(DBFileHandle handle, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status {
    // A bare file handle stands for tag 0 of that file, as in the other DBFB exports.
    return walk_export(kModule, make_tag_handle(handle, 0), Walk::kNext, key, record);
  });
}
