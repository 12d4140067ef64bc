// DBFPGOFIRSTKEY, and the body that every walk export shares.
#include "fox/okwalk.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Runs the walks over a tag's keys and holds the exports for the first one. walk_export moves the
// position, reads the entry there into the caller's buffers and saves it for the next call. Next,
// previous and current start from a saved position when there is one, otherwise from the live one.
constexpr const char kModule[] = "oktop";

}  // namespace

Status walk_export(const char* module, std::uint32_t tag_handle, Walk walk, char* key, std::uint32_t* record) {
  // The module name comes from the caller, so a failure is reported under the export that was
  // called.
  if (!key || !record) return fail(module, __LINE__, code::kNullPointer);
  return navigate(module, tag_handle, [&](FoxFile& f, FoxTag& t) -> Status {
    Status st = 0;
    switch (walk) {
      case Walk::kFirst:
        st = DBfpGoFirstKey(f, t);
        break;
      case Walk::kLast:
        st = DBfpGoLastKey(f, t);
        break;
      case Walk::kNext:
      case Walk::kPrevious: {
        const bool forward = walk == Walk::kNext;
        st = position_saved(f, t) ? step_from_saved(f, t, forward)
                                  : forward ? DBfpGoNextKey(f, t) : DBfpGoPreviousKey(f, t);
        if (st == code::kWarnKeyNotFound) {  // the saved entry is gone and nothing lies below it
          t.level = -1;
          return st;
        }
        break;
      }
      case Walk::kCurrent:
        if (position_saved(f, t)) {
          std::vector<std::uint8_t> saved(t.saved_key.begin(), t.saved_key.end());
          // Searches for the exact key and record number; a neighbour does not count as current,
          // so any other outcome drops the position.
          st = DBfpKeySearch(f, t, saved.data(), t.key_length, t.saved_recno, 2);
          t.refind_pending = false;
          if (st != 0) {
            t.level = -1;
            return st < 0 ? st : code::kWarnKeyNotFound;
          }
        }
        if (t.level < 0) return code::kWarnKeyNotFound;
        break;
    }
    // 203 goes on, so a step past either end still hands back the entry at the position along with
    // the code.
    if (st != 0 && st != code::kWarnNoMoreKeys) {
      if (st == code::kWarnEmpty) t.level = -1;
      return st;
    }
    Status r = return_current(f, t, key, *record);
    if (r < 0) return r;
    // Must follow return_current, as it copies the key and record number just delivered.
    save_position(f, t, key, *record);
    return st;
  });
}

}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

RECLIB_EXPORT int16_t DBFPGOFIRSTKEY(DBTagHandle tag, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, tag, Walk::kFirst, key, record); });
}
RECLIB_EXPORT int16_t DBFBGOFIRSTKEY(DBFileHandle handle, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status {
    return walk_export(kModule, make_tag_handle(handle, 0), Walk::kFirst, key, record);
  });
}
