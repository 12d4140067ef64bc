// DBCLADDKEY: insert with page splits.
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "ckadd";

// One item taken out of a page while a split redistributes them.
struct Carried {
  std::uint32_t child = 0;
  std::uint32_t recno = 0;
  std::vector<std::uint8_t> key;
};

void store(const NtxIndex& x, std::uint8_t* page, int i, const Carried& c) {
  NtxIndex::set_child(page, i, c.child);
  NtxIndex::set_recno(page, i, c.recno);
  std::memcpy(NtxIndex::key(page, i), c.key.data(), x.key_length);
}

Carried take(const NtxIndex& x, const std::uint8_t* page, int i) {
  Carried c;
  c.child = NtxIndex::child(page, i);
  c.recno = NtxIndex::recno(page, i);
  c.key.assign(NtxIndex::key(page, i), NtxIndex::key(page, i) + x.key_length);
  return c;
}

// Inserts `item` (with `right` as the child of the item after it) at `idx` in the page of
// path level `lv`, splitting upward as needed.
Status insert(NtxIndex& x, int lv, int idx, Carried item, std::uint32_t right) {
  for (;;) {
    std::uint32_t addr = x.path[static_cast<std::size_t>(lv)].address;
    std::uint8_t* page = nullptr;
    Status st = read_checked(x, addr, page);
    if (st < 0) return st;
    int n = NtxIndex::count(page);
    if (idx > n) return RL_FAIL(code::kCorrupt);
    const int max = x.max_items;
    if (n < max) {
      std::uint16_t spare = NtxIndex::entry(page, max);
      for (int j = max; j > idx; --j) NtxIndex::set_entry(page, j, NtxIndex::entry(page, j - 1));
      NtxIndex::set_entry(page, idx, spare);
      store(x, page, idx, item);
      NtxIndex::set_child(page, idx + 1, right);
      NtxIndex::set_count(page, n + 1);
      x.clear_tail(page);
      return DBclWritePage(x, addr);
    }
    // Full: the max + 1 keys in order, then the lower half to a new page, the middle key up.
    std::vector<Carried> all;
    all.reserve(static_cast<std::size_t>(max) + 1);
    for (int j = 0; j < max; ++j) {
      if (j == idx) all.push_back(item);
      all.push_back(take(x, page, j));
    }
    if (idx == max) all.push_back(item);
    std::uint32_t rightmost = NtxIndex::child(page, max);
    if (idx < max)
      all[static_cast<std::size_t>(idx) + 1].child = right;
    else
      rightmost = right;
    const int half = x.half;
    std::uint32_t fresh_addr = 0;
    std::uint8_t* fresh = nullptr;
    if ((st = allocate_page(x, fresh_addr, fresh)) < 0) return st;
    for (int j = 0; j < half; ++j) store(x, fresh, j, all[static_cast<std::size_t>(j)]);
    NtxIndex::set_child(fresh, half, all[static_cast<std::size_t>(half)].child);
    NtxIndex::set_count(fresh, half);
    x.clear_tail(fresh);
    if ((st = read_checked(x, addr, page)) < 0) return st;
    for (int j = 0; j < max - half; ++j) store(x, page, j, all[static_cast<std::size_t>(half + 1 + j)]);
    NtxIndex::set_child(page, max - half, rightmost);
    NtxIndex::set_count(page, max - half);
    x.clear_tail(page);
    if ((st = DBclWritePage(x, addr)) < 0) return st;
    if ((st = DBclWritePage(x, fresh_addr)) < 0) return st;
    item = std::move(all[static_cast<std::size_t>(half)]);
    item.child = fresh_addr;
    right = addr;
    if (lv == 0) {
      std::uint32_t root_addr = 0;
      std::uint8_t* root = nullptr;
      if ((st = allocate_page(x, root_addr, root)) < 0) return st;
      store(x, root, 0, item);
      NtxIndex::set_child(root, 1, right);
      NtxIndex::set_count(root, 1);
      x.clear_tail(root);
      if ((st = DBclWritePage(x, root_addr)) < 0) return st;
      x.set_root(root_addr);
      return 0;
    }
    --lv;
    idx = x.path[static_cast<std::size_t>(lv)].item;
  }
}

Status add_key(NtxIndex& x, const char* key, std::uint32_t recno) {
  std::vector<std::uint8_t> k(x.key_length + 1u);
  prepare_key(x, key, k.data());
  Status st = DBclKeySearch(x, k.data(), x.key_length, recno, x.unique ? 1 : 2);
  if (st < 0) return st;
  if (st == 0) return code::kWarnExists;
  int idx = 0;
  if (st == code::kWarnKeyNotFound) {
    std::uint8_t* page = nullptr;
    const index::PathEntry& e = x.path[static_cast<std::size_t>(x.level)];
    if ((st = read_checked(x, e.address, page)) < 0) return st;
    if (NtxIndex::child(page, e.item) == 0) {
      idx = e.item + 1;
    } else {
      st = DBclGoNextKey(x);
      if (st < 0) return st;
      idx = x.path[static_cast<std::size_t>(x.level)].item + (st == code::kWarnNoMoreKeys ? 1 : 0);
    }
  } else {
    idx = x.path[static_cast<std::size_t>(x.level)].item;  // 203: first leaf, 202: empty root
  }
  Carried item;
  item.recno = recno;
  item.key.assign(k.begin(), k.begin() + x.key_length);
  st = insert(x, x.level, idx, std::move(item), 0);
  if (st < 0) return st;
  return finish_update(x);
}

}  // namespace
}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLADDKEY(DBFileHandle handle, const char* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status {
    if (!key) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (x->read_only()) return RL_FAIL(code::kReadOnly);
    UpdateLock lock(*x);
    if ((st = lock.take()) < 0) return st;
    if ((st = refresh_if_stale(*x)) < 0) return st;
    st = add_key(*x, key, record);
    start_position(*x);
    DBclClearPageBuffer(*x);
    return st < 0 ? st : set_code(st);
  });
}
