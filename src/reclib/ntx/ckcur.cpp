// DBCLGETCURRENTKEY and DBclGetCurrentKey.
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
// Returns the entry the index stands on. Where the position may no longer hold, refind_saved first
// searches for the saved entry again; otherwise a level below 0 means there is no current key.
constexpr const char kModule[] = "ckcur";
}  // namespace
}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLGETCURRENTKEY(DBFileHandle handle, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status {
    if (!key || !record) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if ((st = refresh_if_stale(*x)) < 0) return st;
    if (x->shared_write_through() || x->refind_pending) {
      st = refind_saved(*x);
      // Every warning from the new search, an empty index included, reaches the caller as
      // kWarnKeyNotFound, with key and record untouched.
      if (st != 0) {
        DBclClearPageBuffer(*x);
        return st < 0 ? st : set_code(code::kWarnKeyNotFound);
      }
    } else if (x->level < 0) {
      return set_code(code::kWarnKeyNotFound);
    }
    st = return_current(*x, key, *record);
    if (st >= 0) save_position(*x, key, *record);
    DBclClearPageBuffer(*x);
    return st < 0 ? st : set_code(st);
  });
}
