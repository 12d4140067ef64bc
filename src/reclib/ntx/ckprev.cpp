// DBCLGOPREVIOUSKEY and DBclGoPreviousKey.
#include "ntx/clayout.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "ckprev";
}  // namespace

Status DBclGoPreviousKey(NtxIndex& x) {
  Layout l{x};
  return index::tree::btree::previous(l);
}

}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLGOPREVIOUSKEY(DBFileHandle handle, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status {
    if (!key || !record) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if ((st = refresh_if_stale(*x)) < 0) return st;
    st = position_saved(*x) ? step_from_saved(*x, false) : DBclGoPreviousKey(*x);
    if (st == code::kWarnKeyNotFound) {  // the saved entry is gone and nothing lies below it
      x->level = -1;
      DBclClearPageBuffer(*x);
      return set_code(st);
    }
    if (st != code::kWarnEmpty) {
      Status r = return_current(*x, key, *record);
      if (r < 0) st = r;
    }
    if (st >= 0) save_position(*x, key, *record);
    DBclClearPageBuffer(*x);
    return st < 0 ? st : set_code(st);
  });
}
