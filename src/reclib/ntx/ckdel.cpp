// DBCLDELETEKEY: delete with borrowing and merging.
#include "ntx/clayout.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "ckdel";

void copy_item(const NtxIndex& x, std::uint8_t* to, int ti, const std::uint8_t* from, int fi, bool with_child) {
  if (with_child) NtxIndex::set_child(to, ti, NtxIndex::child(from, fi));
  NtxIndex::set_recno(to, ti, NtxIndex::recno(from, fi));
  std::memcpy(NtxIndex::key(to, ti), NtxIndex::key(from, fi), x.key_length);
}

// Takes entry i out of the offset table: later entries move down, the freed slot goes last.
void remove_entry(const NtxIndex& x, std::uint8_t* page, int i) {
  std::uint16_t saved = NtxIndex::entry(page, i);
  for (int j = i; j < x.max_items; ++j) NtxIndex::set_entry(page, j, NtxIndex::entry(page, j + 1));
  NtxIndex::set_entry(page, x.max_items, saved);
  NtxIndex::set_count(page, NtxIndex::count(page) - 1);
  x.clear_tail(page);
}

// Opens entry 0 of the offset table with the spare slot.
void open_front(const NtxIndex& x, std::uint8_t* page) {
  std::uint16_t spare = NtxIndex::entry(page, x.max_items);
  for (int j = x.max_items; j > 0; --j) NtxIndex::set_entry(page, j, NtxIndex::entry(page, j - 1));
  NtxIndex::set_entry(page, 0, spare);
}

// Removes item i from the page at level lv and mends underflow upward.
Status remove_at(NtxIndex& x, int lv, int i) {
  for (;;) {
    std::uint32_t addr = x.path[static_cast<std::size_t>(lv)].address;
    std::uint8_t* page = nullptr;
    Status st = read_checked(x, addr, page);
    if (st < 0) return st;
    if (i >= NtxIndex::count(page)) return RL_FAIL(code::kCorrupt);
    remove_entry(x, page, i);
    int n = NtxIndex::count(page);
    if (lv == 0 || n >= x.half) return DBclWritePage(x, addr);
    std::uint32_t parent_addr = x.path[static_cast<std::size_t>(lv) - 1].address;
    int j = x.path[static_cast<std::size_t>(lv) - 1].item;
    std::uint8_t* parent = nullptr;
    if ((st = read_checked(x, parent_addr, parent)) < 0) return st;
    int pn = NtxIndex::count(parent);
    if (j > pn || pn == 0 || NtxIndex::child(parent, j) != addr) return RL_FAIL(code::kCorrupt);
    bool left = j == pn;
    int sep = left ? j - 1 : j;
    std::uint32_t sib_addr = NtxIndex::child(parent, left ? j - 1 : j + 1);
    std::uint8_t* sib = nullptr;
    if (sib_addr == addr || sib_addr == parent_addr) return RL_FAIL(code::kCorrupt);
    if ((st = read_checked(x, sib_addr, sib)) < 0) return st;
    // Three distinct pages are resident now (at least three buffers): page, parent, sibling.
    DBclLockPage(x, 0);
    DBclLockPage(x, 1);
    DBclLockPage(x, 2);
    if ((st = read_checked(x, addr, page)) < 0) return st;
    if ((st = read_checked(x, parent_addr, parent)) < 0) return st;
    if ((st = read_checked(x, sib_addr, sib)) < 0) return st;
    int sn = NtxIndex::count(sib);
    if (sn == 0) return RL_FAIL(code::kCorrupt);
    if (sn + n < x.max_items) {
      std::uint8_t* lp = left ? sib : page;
      std::uint8_t* rp = left ? page : sib;
      std::uint32_t l_addr = left ? sib_addr : addr;
      std::uint32_t r_addr = left ? addr : sib_addr;
      int ln = NtxIndex::count(lp), rn = NtxIndex::count(rp);
      copy_item(x, lp, ln, parent, sep, false);
      for (int k = 0; k < rn; ++k) copy_item(x, lp, ln + 1 + k, rp, k, true);
      NtxIndex::set_child(lp, ln + 1 + rn, NtxIndex::child(rp, rn));
      NtxIndex::set_count(lp, ln + 1 + rn);
      x.clear_tail(lp);
      NtxIndex::set_child(parent, sep + 1, l_addr);
      NtxIndex::set_child(parent, sep, 0);
      if ((st = DBclWritePage(x, l_addr)) < 0) return st;
      if ((st = free_page(x, r_addr)) < 0) return st;
      --lv;
      i = sep;
      continue;
    }
    if (left) {
      open_front(x, page);
      copy_item(x, page, 0, parent, sep, false);
      NtxIndex::set_child(page, 0, NtxIndex::child(sib, sn));
      NtxIndex::set_count(page, n + 1);
      x.clear_tail(page);
      copy_item(x, parent, sep, sib, sn - 1, false);
      NtxIndex::set_count(sib, sn - 1);
      x.clear_tail(sib);
    } else {
      copy_item(x, page, n, parent, sep, false);
      NtxIndex::set_count(page, n + 1);
      NtxIndex::set_child(page, n + 1, NtxIndex::child(sib, 0));
      x.clear_tail(page);
      copy_item(x, parent, sep, sib, 0, false);
      remove_entry(x, sib, 0);
    }
    if ((st = DBclWritePage(x, sib_addr)) < 0) return st;
    if ((st = DBclWritePage(x, parent_addr)) < 0) return st;
    return DBclWritePage(x, addr);
  }
}

Status delete_key(NtxIndex& x, const char* key, std::uint32_t recno) {
  std::vector<std::uint8_t> k(x.key_length + 1u);
  prepare_key(x, key, k.data());
  Status st = DBclKeySearch(x, k.data(), x.key_length, recno, x.unique ? 1 : 2);
  if (st != 0) return st;
  int lv = x.level;
  int i = x.path[static_cast<std::size_t>(lv)].item;
  std::uint32_t found_addr = x.path[static_cast<std::size_t>(lv)].address;
  std::uint8_t* page = nullptr;
  if ((st = read_checked(x, found_addr, page)) < 0) return st;
  std::uint32_t c = NtxIndex::child(page, i);
  if (c) {
    // An interior key: its predecessor (the greatest key of its left subtree) takes its place.
    x.level = static_cast<std::int16_t>(lv);
    Layout l{x};
    std::uint32_t addr = c;
    for (;;) {
      std::uint8_t* p = nullptr;
      if ((st = read_checked(x, addr, p)) < 0) return st;
      int n = NtxIndex::count(p);
      if ((st = index::tree::push_level(l, addr, n)) < 0) return st;
      std::uint32_t next = NtxIndex::child(p, n);
      if (!next) {
        if (n == 0) return RL_FAIL(code::kCorrupt);
        x.path[static_cast<std::size_t>(x.level)].item = static_cast<std::uint16_t>(n - 1);
        break;
      }
      addr = next;
    }
    std::uint8_t* leaf = nullptr;
    const index::PathEntry& e = x.path[static_cast<std::size_t>(x.level)];
    if ((st = read_checked(x, e.address, leaf)) < 0) return st;
    std::vector<std::uint8_t> pred(NtxIndex::key(leaf, e.item), NtxIndex::key(leaf, e.item) + x.key_length);
    std::uint32_t pred_recno = NtxIndex::recno(leaf, e.item);
    if ((st = read_checked(x, found_addr, page)) < 0) return st;
    NtxIndex::set_recno(page, i, pred_recno);
    std::memcpy(NtxIndex::key(page, i), pred.data(), x.key_length);
    if ((st = DBclWritePage(x, found_addr)) < 0) return st;
    lv = x.level;
    i = x.path[static_cast<std::size_t>(lv)].item;
  }
  if ((st = remove_at(x, lv, i)) < 0) return st;
  // A root left with no keys but a child hands the tree to that child.
  std::uint32_t root_addr = x.root();
  std::uint8_t* root = nullptr;
  if ((st = read_checked(x, root_addr, root)) < 0) return st;
  if (NtxIndex::count(root) == 0 && NtxIndex::child(root, 0) != 0) {
    x.set_root(NtxIndex::child(root, 0));
    if ((st = free_page(x, root_addr)) < 0) return st;
  }
  return finish_update(x);
}

}  // namespace
}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLDELETEKEY(DBFileHandle handle, const char* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status {
    if (!key) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (x->read_only()) return RL_FAIL(code::kReadOnly);
    UpdateLock lock(*x);
    if ((st = lock.take()) < 0) return st;
    if ((st = refresh_if_stale(*x)) < 0) return st;
    st = delete_key(*x, key, record);
    start_position(*x);
    DBclClearPageBuffer(*x);
    return st < 0 ? st : set_code(st);
  });
}
