// DBCLGETKEYPERCENT and DBCLGETKEYATPERCENT: a key's place as a percentage and back.
#include <cmath>

#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "ckperc";

Status key_percent(NtxIndex& x, std::uint16_t& percent, const char* key, std::uint32_t recno) {
  std::vector<std::uint8_t> k(x.key_length + 1u);
  std::size_t len = prepare_key(x, key, k.data());
  int mode = recno != 0 ? 2 : 1;
  if (mode == 2) len = x.key_length;
  Status st = DBclKeySearch(x, k.data(), len, recno, mode);
  if (st < 0) return st;
  if (st == code::kWarnEmpty) {
    // An empty index has no place to measure: 0 with the warning that says why.
    percent = 0;
    return st;
  }
  double share = 100.0, position = 0.0;
  for (int lv = 0; lv <= x.level; ++lv) {
    const index::PathEntry& e = x.path[static_cast<std::size_t>(lv)];
    std::uint8_t* page = nullptr;
    if ((st = read_checked(x, e.address, page)) < 0) return st;
    int n = NtxIndex::count(page);
    int slots = NtxIndex::is_leaf(page) ? n : n + 1;
    if (slots == 0) return RL_FAIL(code::kCorrupt);
    share /= slots;
    position += e.item * share;
  }
  percent = static_cast<std::uint16_t>(std::trunc(position + 0.49));
  return 0;
}

Status key_at_percent(NtxIndex& x, std::uint16_t percent, void* key, std::uint32_t& recno) {
  // Beyond 100 means the end.
  std::int32_t p = percent > 100 ? 100 : percent;
  start_position(x);
  std::uint32_t addr = x.root();
  for (;;) {
    std::uint8_t* page = nullptr;
    Status st = read_checked(x, addr, page);
    if (st < 0) return st;
    std::int32_t n = NtxIndex::count(page);
    if (x.level == -1 && n == 0 && NtxIndex::child(page, 0) == 0) return code::kWarnEmpty;
    if (NtxIndex::is_leaf(page)) {
      if (n == 0) return RL_FAIL(code::kCorrupt);
      std::int32_t h = (p * n) / 100;
      if (h == n) --h;
      if ((st = push_level(x, addr, h)) < 0) return st;
      return return_current(x, key, recno);
    }
    std::int32_t l = n + 1;
    std::int32_t h = (p * l) / 100;
    if (h == l) h = l - 1;
    if ((st = push_level(x, addr, h)) < 0) return st;
    addr = NtxIndex::child(page, h);
    if (addr == 0) return RL_FAIL(code::kCorrupt);
    p = (l * (100 * p - (10000 * h) / l)) / 100;
    if (p > 100) p = 100;
    if (p < 0) p = 0;
  }
}
}  // namespace
}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLGETKEYPERCENT(DBFileHandle handle, uint16_t* percent, const char* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status {
    if (!percent || !key) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if ((st = refresh_if_stale(*x)) < 0) return st;
    st = key_percent(*x, *percent, key, record);
    DBclClearPageBuffer(*x);
    return st < 0 ? st : set_code(st);
  });
}

RECLIB_EXPORT int16_t DBCLGETKEYATPERCENT(DBFileHandle handle, uint16_t percent, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status {
    if (!key || !record) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if ((st = refresh_if_stale(*x)) < 0) return st;
    st = key_at_percent(*x, percent, key, *record);
    if (st != 0) x->level = -1;
    if (st >= 0) save_position(*x, key, *record);
    DBclClearPageBuffer(*x);
    return st < 0 ? st : set_code(st);
  });
}
