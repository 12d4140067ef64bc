// DBCLGOPREVIOUSKEY and DBclGoPreviousKey.
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "ckprev";
}  // namespace

Status descend_edge(NtxIndex& x, std::uint32_t addr, bool last);

Status DBclGoPreviousKey(NtxIndex& x) {
  if (x.level < 0) return DBclGoLastKey(x);
  std::uint8_t* page = nullptr;
  std::size_t lv = static_cast<std::size_t>(x.level);
  Status st = read_checked(x, x.path[lv].address, page);
  if (st < 0) return st;
  int n = NtxIndex::count(page);
  int i = x.path[lv].item;
  if (i > n) return RL_FAIL(code::kCorrupt);
  std::uint32_t c = NtxIndex::child(page, i);
  if (c) return descend_edge(x, c, true);
  if (i >= 1) {
    x.path[lv].item = static_cast<std::uint16_t>(i - 1);
    return 0;
  }
  while (lv > 0) {
    --lv;
    if (x.path[lv].item >= 1) {
      x.path[lv].item = static_cast<std::uint16_t>(x.path[lv].item - 1);
      x.level = static_cast<std::int16_t>(lv);
      return 0;
    }
  }
  st = DBclGoFirstKey(x);
  return st < 0 ? st : code::kWarnNoMoreKeys;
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
