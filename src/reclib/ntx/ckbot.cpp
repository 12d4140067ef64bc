// DBCLGOLASTKEY and DBclGoLastKey.
#include "ntx/clayout.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "ckbot";
}  // namespace

Status DBclGoLastKey(NtxIndex& x) {
  Layout l{x};
  return index::tree::btree::go_end(l, true);
}

}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLGOLASTKEY(DBFileHandle handle, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status {
    if (!key || !record) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if ((st = refresh_if_stale(*x)) < 0) return st;
    st = DBclGoLastKey(*x);
    if (st == 0) st = return_current(*x, key, *record);
    if (st != 0) x->level = -1;
    if (st >= 0) save_position(*x, key, *record);
    DBclClearPageBuffer(*x);
    return st < 0 ? st : set_code(st);
  });
}
