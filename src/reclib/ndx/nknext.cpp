// DBD3GONEXTKEY and DBd3GoNextKey.
#include "ndx/ndx.hpp"
#include "ndx/nwalk.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nknext";
}  // namespace

Status DBd3GoNextKey(NdxIndex& x, void* key, std::uint32_t& recno) {
  if (x.level < 0) return DBd3GoFirstKey(x, key, recno);
  std::uint8_t* page = nullptr;
  Status st = read_checked(x, x.path[static_cast<std::size_t>(x.level)].address, page);
  if (st < 0) return st;
  if (!NdxIndex::is_leaf(page)) return RL_FAIL(code::kCorrupt);
  auto* entry = &x.path[static_cast<std::size_t>(x.level)];
  int item = entry->item + 1;
  if (item < NdxIndex::count(page)) {
    entry->item = static_cast<std::uint16_t>(item);
    return_current(x, page, key, recno);
    return 0;
  }
  for (;;) {
    if (x.level == 0) {
      st = DBd3GoLastKey(x, key, recno);
      return st < 0 ? st : code::kWarnNoMoreKeys;
    }
    --x.level;
    entry = &x.path[static_cast<std::size_t>(x.level)];
    if ((st = read_checked(x, entry->address, page)) < 0) return st;
    item = entry->item + 1;
    if (item <= NdxIndex::count(page)) break;
  }
  entry->item = static_cast<std::uint16_t>(item);
  std::uint32_t child = x.child(page, item);
  if ((st = push_level(x, child, 0)) < 0) return st;
  if ((st = read_checked(x, child, page)) < 0) return st;
  return descend(x, page, false, key, recno);
}

}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3GONEXTKEY(DBFileHandle handle, void* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, handle, key, record, &DBd3GoNextKey, true); });
}
