// DBD3ADDKEY: insertion with page splits and root growth.
#include <cstring>
#include <vector>

#include "ndx/ndx.hpp"
#include "ndx/nupdate.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nkadd";

// The insertion's work state for one call.
struct Pending {
  std::vector<std::uint8_t> key;
  std::uint32_t recno = 0;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  bool pending = false;
};

void write_item(const NdxIndex& x, std::uint8_t* item, std::uint32_t child, std::uint32_t recno,
                const std::uint8_t* key) {
  put_le32(item, child);
  put_le32(item + 4, recno);
  std::memcpy(item + 8, key, x.key_length);
  std::memset(item + 8 + x.key_length, 0, x.item_size - 8u - x.key_length);
}

// Splits the full page P (M keys) while inserting the pending entry at idx.
Status split(NdxIndex& x, std::uint32_t p_no, std::uint8_t* p, int idx, bool leaf, Pending& w) {
  const int M = x.max_keys, O = x.other, H = x.half;
  const std::size_t is = x.item_size;
  // All M + 1 entries in key order, then the rightmost child.
  std::vector<std::uint8_t> all((M + 1) * is + 4);
  std::memcpy(all.data(), x.item(p, 0), idx * is);
  write_item(x, all.data() + idx * is, w.left, w.recno, w.key.data());
  std::memcpy(all.data() + (idx + 1) * is, x.item(p, idx), (M - idx) * is + 4);
  put_le32(all.data() + (idx + 1) * is, w.right);

  std::uint32_t n_no = 0;
  std::uint8_t* n = nullptr;
  Status st = allocate_page(x, n_no, n);
  if (st < 0) return st;
  DBd3LockPage(x, 1);  // P was read just before N

  std::memcpy(x.item(p, 0), all.data(), (O + 1) * is);
  std::memcpy(x.item(n, 0), all.data() + (O + 1) * is, H * is + 4);
  NdxIndex::set_count(n, H);
  std::memcpy(w.key.data(), all.data() + O * is + 8, x.key_length);
  if (leaf) {
    x.set_child(p, O + 1, 0);
    put_le32(p, static_cast<std::uint32_t>(O + 1));
  } else {
    put_le32(p, static_cast<std::uint32_t>(O));
  }
  w.left = p_no;
  w.right = n_no;
  if ((st = DBd3WritePage(x, n_no)) < 0) return st;
  return DBd3WritePage(x, p_no);
}

Status write_root_now(NdxIndex& x) {
  if (!x.write_through()) {
    x.changed = 1;
    return 0;
  }
  Status st = os_write_at(x.os_handle, hdr::kRoot, x.header + hdr::kRoot, 4, x.commit != 0);
  return st == code::kWrite ? RL_FAIL(st) : st;
}

Status add(NdxIndex& x, const void* key, std::uint32_t recno) {
  Pending w;
  w.key.assign(x.key_length + 1u, 0);
  prepare_key(x, key, w.key.data(), nullptr);
  std::vector<std::uint8_t> found(w.key);
  std::uint32_t r = recno;
  Status st = DBd3KeySearch(x, found.data(), r, x.unique ? 1 : 2);
  if (st < 0) return st;
  if (st == 0) return code::kWarnExists;
  if (st == code::kWarnKeyNotFound) {
    Status s2 = DBd3GoNextKey(x, found.data(), r);
    if (s2 < 0) return s2;
    if (s2 == code::kWarnNoMoreKeys) ++x.path[static_cast<std::size_t>(x.level)].item;
  } else if (st == code::kWarnEmpty) {
    x.level = 0;
    x.path[0] = index::PathEntry{x.root(), 0, 0};
  }
  w.recno = recno;
  w.pending = true;
  bool leaf = true;
  while (w.pending && x.level >= 0) {
    const auto& e = x.path[static_cast<std::size_t>(x.level)];
    std::uint8_t* page = nullptr;
    if ((st = read_checked(x, e.address, page)) < 0) return st;
    int n = NdxIndex::count(page);
    int idx = e.item;
    if (idx > n || NdxIndex::is_leaf(page) != leaf) return RL_FAIL(code::kCorrupt);
    if (n < x.max_keys) {
      std::memmove(x.item(page, idx + 1), x.item(page, idx), (n - idx) * std::size_t{x.item_size} + 4);
      write_item(x, x.item(page, idx), w.left, w.recno, w.key.data());
      x.set_child(page, idx + 1, w.right);
      NdxIndex::set_count(page, n + 1);
      if ((st = DBd3WritePage(x, e.address)) < 0) return st;
      w.pending = false;
    } else if ((st = split(x, e.address, page, idx, leaf, w)) < 0) {
      return st;
    }
    w.recno = 0;
    --x.level;
    leaf = false;
  }
  if (w.pending) {
    std::uint32_t root_no = 0;
    std::uint8_t* root = nullptr;
    if ((st = allocate_page(x, root_no, root)) < 0) return st;
    write_item(x, x.item(root, 0), w.left, 0, w.key.data());
    x.set_child(root, 1, w.right);
    NdxIndex::set_count(root, 1);
    if ((st = DBd3WritePage(x, root_no)) < 0) return st;
    x.set_root(root_no);
    if ((st = write_root_now(x)) < 0) return st;
  }
  return 0;
}
}  // namespace

Status write_root_field(NdxIndex& x) { return write_root_now(x); }

}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3ADDKEY(DBFileHandle handle, const void* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status {
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!key) return RL_FAIL(code::kNullPointer);
    if (x->read_only()) return RL_FAIL(code::kReadOnly);
    UpdateLock lock(*x);
    if ((st = lock.take()) < 0) return st;
    st = add(*x, key, record);
    start_position(*x);
    Status released = lock.release();
    DBd3ClearPageBuffer(*x);
    start_position(*x);
    if (st < 0) return st;
    if (released < 0) return released;
    return set_code(st);
  });
}
