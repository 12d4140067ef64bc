// DBD3DELETEKEY: removal with separator updates, redistribution, merges and root collapse.
#include <cstring>
#include <vector>

#include "ndx/ndx.hpp"
#include "ndx/nupdate.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nkdel";

void set_key(const NdxIndex& x, std::uint8_t* page, int i, const std::uint8_t* key) {
  std::memcpy(x.key(page, i), key, x.key_length);
}

// Removes the current item of the leaf at the current level; keeps the separator that carries
// the leaf's greatest key up to date.
Status remove_item(NdxIndex& x) {
  auto& e = x.path[static_cast<std::size_t>(x.level)];
  std::uint32_t leaf_no = e.address;
  std::uint8_t* leaf = nullptr;
  Status st = read_checked(x, leaf_no, leaf);
  if (st < 0) return st;
  int n = NdxIndex::count(leaf);
  int idx = e.item;
  if (n == 0 || idx >= n || !NdxIndex::is_leaf(leaf)) return RL_FAIL(code::kCorrupt);
  NdxIndex::set_count(leaf, n - 1);
  const std::size_t is = x.item_size;
  if (idx < n - 1) {
    std::memmove(x.item(leaf, idx), x.item(leaf, idx + 1), (n - 1 - idx) * is + 4);
    return DBd3WritePage(x, leaf_no);
  }
  e.item = static_cast<std::uint16_t>(idx > 0 ? idx - 1 : 0);
  if ((st = DBd3WritePage(x, leaf_no)) < 0) return st;
  if (n - 1 == 0) return 0;
  std::vector<std::uint8_t> greatest(x.key(leaf, n - 2), x.key(leaf, n - 2) + x.key_length);
  for (int level = x.level - 1; level >= 0; --level) {
    const auto& pe = x.path[static_cast<std::size_t>(level)];
    std::uint8_t* page = nullptr;
    if ((st = read_checked(x, pe.address, page)) < 0) return st;
    if (pe.item < NdxIndex::count(page)) {
      set_key(x, page, pe.item, greatest.data());
      if ((st = DBd3WritePage(x, pe.address)) < 0) return st;
      break;
    }
  }
  std::uint8_t* again = nullptr;
  return read_checked(x, leaf_no, again);
}

// Merges the current page and its sibling into the left one of the two.
Status merge(NdxIndex& x, bool leaf, std::uint32_t parent_no, std::uint8_t* parent, std::uint32_t cur_no,
             std::uint8_t* cur, std::uint32_t sib_no, std::uint8_t* sib, bool sib_right) {
  auto& pe = x.path[static_cast<std::size_t>(x.level - 1)];
  if (!sib_right) --pe.item;
  int pidx = pe.item;
  std::uint32_t a_no = sib_right ? cur_no : sib_no, b_no = sib_right ? sib_no : cur_no;
  std::uint8_t* a = sib_right ? cur : sib;
  std::uint8_t* b = sib_right ? sib : cur;
  int an = NdxIndex::count(a), bn = NdxIndex::count(b), pn = NdxIndex::count(parent);
  const std::size_t is = x.item_size;
  if (leaf) {
    std::memmove(x.item(a, an), x.item(b, 0), bn * is + 4);
    NdxIndex::set_count(a, an + bn);
  } else {
    put_le32(x.item(a, an) + 4, 0);
    set_key(x, a, an, x.key(parent, pidx));
    std::memmove(x.item(a, an + 1), x.item(b, 0), bn * is + 4);
    NdxIndex::set_count(a, an + bn + 1);
  }
  std::memmove(x.item(parent, pidx) + 4, x.item(parent, pidx + 1) + 4, (pn - pidx - 1) * is);
  NdxIndex::set_count(parent, pn - 1);
  Status st = DBd3WritePage(x, a_no);
  if (st >= 0) st = DBd3WritePage(x, parent_no);
  if (st >= 0) st = free_page(x, b_no);
  return st;
}

// Moves entries from the sibling so that the current page ends with half of the two.
Status redistribute(NdxIndex& x, bool leaf, std::uint32_t parent_no, std::uint8_t* parent, std::uint32_t cur_no,
                    std::uint8_t* cur, std::uint32_t sib_no, std::uint8_t* sib, bool sib_right) {
  const auto& pe = x.path[static_cast<std::size_t>(x.level - 1)];
  int c = NdxIndex::count(cur), d = NdxIndex::count(sib);
  int e = (c + d) / 2;
  int diff = e - c;
  if (diff <= 0) return 0;
  const std::size_t is = x.item_size;
  if (sib_right) {
    int sep = pe.item;
    if (leaf) {
      std::memcpy(x.item(cur, c), x.item(sib, 0), diff * is);
      set_key(x, parent, sep, x.key(sib, diff - 1));
    } else {
      put_le32(x.item(cur, c) + 4, 0);
      set_key(x, cur, c, x.key(parent, sep));
      std::memcpy(x.item(cur, c + 1), x.item(sib, 0), (diff - 1) * is);
      x.set_child(cur, c + diff, x.child(sib, diff - 1));
      set_key(x, parent, sep, x.key(sib, diff - 1));
    }
    std::memmove(x.item(sib, 0), x.item(sib, diff), (d - diff) * is + 4);
  } else {
    int sep = pe.item - 1;
    std::memmove(x.item(cur, diff), x.item(cur, 0), c * is + 4);
    if (leaf) {
      std::memcpy(x.item(cur, 0), x.item(sib, d - diff), diff * is);
      set_key(x, parent, sep, x.key(sib, d - diff - 1));
      x.set_child(sib, d - diff, 0);
    } else {
      std::uint32_t sib_right_child = x.child(sib, d);
      std::memcpy(x.item(cur, 0), x.item(sib, d - diff + 1), (diff - 1) * is);
      x.set_child(cur, diff - 1, sib_right_child);
      put_le32(x.item(cur, diff - 1) + 4, 0);
      set_key(x, cur, diff - 1, x.key(parent, sep));
      set_key(x, parent, sep, x.key(sib, d - diff));
    }
  }
  if (leaf) x.set_child(cur, e, 0);
  NdxIndex::set_count(sib, d - diff);
  NdxIndex::set_count(cur, e);
  Status st = DBd3WritePage(x, sib_no);
  if (st >= 0) st = DBd3WritePage(x, parent_no);
  if (st >= 0) st = DBd3WritePage(x, cur_no);
  return st;
}

Status rebalance(NdxIndex& x) {
  bool leaf = true;
  while (x.level > 0) {
    std::uint32_t cur_no = x.path[static_cast<std::size_t>(x.level)].address;
    std::uint8_t* cur = nullptr;
    Status st = read_checked(x, cur_no, cur);
    if (st < 0) return st;
    if (NdxIndex::count(cur) >= x.half) break;
    auto& pe = x.path[static_cast<std::size_t>(x.level - 1)];
    std::uint8_t* parent = nullptr;
    if ((st = read_checked(x, pe.address, parent)) < 0) return st;
    int pn = NdxIndex::count(parent);
    if (pe.item > pn || (pe.item == pn && pn == 0)) return RL_FAIL(code::kCorrupt);
    bool sib_right = pe.item < pn;
    std::uint32_t sib_no = x.child(parent, sib_right ? pe.item + 1 : pe.item - 1);
    if (sib_no == cur_no || sib_no == pe.address) return RL_FAIL(code::kCorrupt);
    std::uint8_t* sib = nullptr;
    if ((st = read_checked(x, sib_no, sib)) < 0) return st;
    if (NdxIndex::is_leaf(sib) != leaf || NdxIndex::is_leaf(cur) != leaf) return RL_FAIL(code::kCorrupt);
    DBd3LockPage(x, 1);
    DBd3LockPage(x, 2);
    bool merged = NdxIndex::count(sib) + NdxIndex::count(cur) < x.max_keys;
    st = merged ? merge(x, leaf, pe.address, parent, cur_no, cur, sib_no, sib, sib_right)
                : redistribute(x, leaf, pe.address, parent, cur_no, cur, sib_no, sib, sib_right);
    if (st < 0) return st;
    --x.level;
    leaf = false;
    if (!merged) break;
  }
  return 0;
}

Status collapse_root(NdxIndex& x) {
  std::uint8_t* root = nullptr;
  std::uint32_t root_no = x.root();
  Status st = read_checked(x, root_no, root);
  if (st < 0) return st;
  if (NdxIndex::count(root) != 0 || NdxIndex::is_leaf(root)) return 0;
  std::uint32_t child = x.child(root, 0);
  if (child < 1 || child >= x.page_count() || child == root_no) return RL_FAIL(code::kCorrupt);
  x.set_root(child);
  if ((st = free_page(x, root_no)) < 0) return st;
  return write_root_field(x);
}

Status remove(NdxIndex& x, const void* key, std::uint32_t recno) {
  std::vector<std::uint8_t> k(x.key_length + 1u, 0);
  prepare_key(x, key, k.data(), nullptr);
  std::uint32_t r = recno;
  Status st = DBd3KeySearch(x, k.data(), r, x.unique ? 1 : 2);
  if (st != 0) return st;
  if ((st = remove_item(x)) < 0) return st;
  if ((st = rebalance(x)) < 0) return st;
  return collapse_root(x);
}
}  // namespace
}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3DELETEKEY(DBFileHandle handle, const void* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status {
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!key) return RL_FAIL(code::kNullPointer);
    if (x->read_only()) return RL_FAIL(code::kReadOnly);
    UpdateLock lock(*x);
    if ((st = lock.take()) < 0) return st;
    st = remove(*x, key, record);
    start_position(*x);
    Status released = lock.release();
    DBd3ClearPageBuffer(*x);
    start_position(*x);
    if (st < 0) return st;
    if (released < 0) return released;
    return set_code(st);
  });
}
