// DBD3GOFIRSTKEY and the descent to the first or last key below a page.
#include "index/shared.hpp"
#include "ndx/ndx.hpp"
#include "ndx/nwalk.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nktop";
}  // namespace

Status descend(NdxIndex& x, std::uint8_t* page, bool last, void* key, std::uint32_t& recno) {
  for (;;) {
    int n = NdxIndex::count(page);
    auto& entry = x.path[static_cast<std::size_t>(x.level)];
    if (NdxIndex::is_leaf(page)) {
      if (n == 0) {
        if (x.level == 0) return code::kWarnEmpty;
        return RL_FAIL(code::kCorrupt);  // only the root leaf may be empty
      }
      entry.item = static_cast<std::uint16_t>(last ? n - 1 : 0);
      return_current(x, page, key, recno);
      return 0;
    }
    int item = last ? n : 0;
    entry.item = static_cast<std::uint16_t>(item);
    std::uint32_t child = x.child(page, item);
    Status st = push_level(x, child, 0);
    if (st < 0) return st;
    if ((st = read_checked(x, child, page)) < 0) return st;
  }
}

Status go_end(NdxIndex& x, bool last, void* key, std::uint32_t& recno) {
  std::uint8_t* page = nullptr;
  start_position(x);
  Status st = read_checked(x, x.root(), page);
  if (st < 0) return st;
  if (NdxIndex::count(page) == 0) return code::kWarnEmpty;
  x.level = 0;
  x.path[0] = index::PathEntry{x.root(), 0, 0};
  st = descend(x, page, last, key, recno);
  if (st != 0) x.level = -1;
  return st;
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
