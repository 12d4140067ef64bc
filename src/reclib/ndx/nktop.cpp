// DBD3GOFIRSTKEY and the descent to the first or last key below a page.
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
  x.level = -1;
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
  bool lost = false;
  if (refind && x->shared_write_through() && x->saved_recno != 0) {
    // The position does not survive a call in this mode: find it again first. A saved key that
    // is gone leaves the position on the greatest key below it; the step starts there and the
    // call reports 204.
    std::uint32_t r = 0;
    st = DBd3GetCurrentKey(*x, key, r);
    if (st == code::kWarnNoMoreKeys) st = code::kWarnKeyNotFound;
    if (st != 0 && st != code::kWarnKeyNotFound) {
      DBd3ClearPageBuffer(*x);
      return st < 0 ? st : set_code(st);
    }
    if (st == code::kWarnKeyNotFound && x->level < 0) {
      DBd3ClearPageBuffer(*x);
      return set_code(st);
    }
    lost = st == code::kWarnKeyNotFound;
  }
  st = step(*x, key, *recno);
  if (lost && st == 0) st = code::kWarnKeyNotFound;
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
