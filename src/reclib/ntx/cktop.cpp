// DBCLGOFIRSTKEY and DBclGoFirstKey; the position saved between calls in shared write-through mode.
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "cktop";
}  // namespace

// Descends from `addr` through the child of item 0 (first) or item n (last) down to a leaf.
Status descend_edge(NtxIndex& x, std::uint32_t addr, bool last) {
  for (;;) {
    std::uint8_t* page = nullptr;
    Status st = read_checked(x, addr, page);
    if (st < 0) return st;
    int n = NtxIndex::count(page);
    if (x.level == -1 && n == 0 && NtxIndex::child(page, 0) == 0) return code::kWarnEmpty;
    if ((st = push_level(x, addr, last ? n : 0)) < 0) return st;
    std::uint32_t c = NtxIndex::child(page, last ? n : 0);
    if (c == 0) {
      if (n == 0) return RL_FAIL(code::kCorrupt);
      if (last) x.path[static_cast<std::size_t>(x.level)].item = static_cast<std::uint16_t>(n - 1);
      return 0;
    }
    addr = c;
  }
}

Status DBclGoFirstKey(NtxIndex& x) {
  x.level = -1;
  return descend_edge(x, x.root(), false);
}

void save_position(NtxIndex& x, const void* key, std::uint32_t recno) {
  if (!x.shared_write_through()) return;
  if (x.level < 0) {
    x.saved_recno = 0;
    return;
  }
  std::memcpy(x.saved_key.data(), key, x.key_length);
  x.saved_key[x.key_length] = '\0';
  x.saved_recno = recno;
}

Status refind_saved(NtxIndex& x) {
  if (x.saved_recno == 0) return code::kWarnNoMoreKeys;
  return DBclKeySearch(x, x.saved_key.data(), x.key_length, x.saved_recno, 2);
}

}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLGOFIRSTKEY(DBFileHandle handle, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status {
    if (!key || !record) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if ((st = refresh_if_stale(*x)) < 0) return st;
    st = DBclGoFirstKey(*x);
    if (st == 0) st = return_current(*x, key, *record);
    if (st != 0) x->level = -1;
    if (st >= 0) save_position(*x, key, *record);
    DBclClearPageBuffer(*x);
    return st < 0 ? st : set_code(st);
  });
}
