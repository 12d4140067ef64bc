// DBD3GOFIRSTKEY, the first or last key, and the body of the walk exports.
#include "index/shared.hpp"
#include "ndx/ndx.hpp"
#include "ndx/nlayout.hpp"
#include "ndx/nwalk.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nktop";
}  // namespace

Status go_end(NdxIndex& x, bool last, void* key, std::uint32_t& recno) {
  Layout l{x};
  return index::tree::bplus::go_end(l, last, out_of(key, recno));
}

Status DBd3GoFirstKey(NdxIndex& x, void* key, std::uint32_t& recno) { return go_end(x, false, key, recno); }

Status walk_export(const char* module, FileHandle handle, void* key, std::uint32_t* recno,
                   Status (*step)(NdxIndex&, void*, std::uint32_t&), bool refind) {
  NdxIndex* x = nullptr;
  Status st = DBd3LockIndexStruc(module, handle, x);
  if (st < 0) return st;
  if (!key || !recno) return fail(module, __LINE__, code::kNullPointer);
  if ((st = refresh_if_stale(*x)) < 0) return st;
  bool saved = x->shared_write_through() ? x->saved_recno != 0 : x->refind_pending;
  if (refind && saved) {
    // The position did not survive (shared write-through mode keeps none between calls, and a
    // lock or refresh forgets the cached pages): find it again by key and record number first.
    // A saved entry that is gone makes the move report 204.
    static constexpr index::LostRule kLost{true, false};
    st = index::refind_then_step(
        step == &DBd3GoNextKey, kLost,
        [&]() -> Status {
          std::uint32_t r = 0;
          Status found = DBd3GetCurrentKey(*x, key, r);
          // A search that met the empty index left no position to move from.
          return found == code::kWarnEmpty || (found > 0 && x->level < 0) ? code::kWarnEmpty : found;
        },
        [&]() -> Status { return step(*x, key, *recno); },
        [&]() -> Status { return key_at_position(*x, key, *recno); });
    if (st == code::kWarnEmpty) {
      DBd3ClearPageBuffer(*x);
      return set_code(code::kWarnKeyNotFound);
    }
  } else {
    st = step(*x, key, *recno);
  }
  if (st >= 0 && st != code::kWarnEmpty) save_position(*x, key, *recno);
  DBd3ClearPageBuffer(*x);
  return st < 0 ? st : set_code(st);
}

}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3GOFIRSTKEY(DBFileHandle handle, void* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, handle, key, record, &DBd3GoFirstKey, false); });
}
