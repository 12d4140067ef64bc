// The tree algorithms of every index family, written once: the descent search, first and last
// key, next and previous, the percentage position, and the updates (add with split, delete with
// borrow and merge). They run over a *layout* the family supplies; the family keeps its file
// header, key forms, exports and codes.
//
// Two shapes of tree are served:
//  - Shape::kBPlusTree: every entry lives in a leaf; interior keys only guide the descent. A
//    family either has n keys and n + 1 children per interior node, the last item carrying only a
//    child (NDX, MDX), or n keys and n children where interior key i is the greatest key below
//    child i (FoxPro IDX/CDX); the node's children() says which.
//  - Shape::kBTree: interior keys are real entries with their record numbers, n keys and n + 1
//    children (NTX).
//
// What a layout L supplies (a small class bound to one open index; see ndx/nlayout.hpp and
// ntx/clayout.hpp):
//
//   using Node = ...;                 a view of one page, valid until the next read: either the
//                                     page itself (fixed items, read in place: the fast path) or
//                                     a decoded form (compact leaves, bit-packed items)
//   static constexpr Shape kShape;
//   static constexpr const char kModule[];   the log module of the engine's failures
//   Index& x;                         the open index: `path` (vector<PathEntry>), `level`
//                                     (int16_t, -1 = no position), `refind_pending`
//   std::uint32_t root() const;
//   Status read(std::uint32_t address, Node& node);   checked read (-206 for a damaged page)
//   int compare(const std::uint8_t* key, const Node&, int i, int len) const;
//                                     the search key against item i's key over len bytes
//   void deliver(const Node&, int i, Out out);        the family's form of a result (key, record)
//   std::uint64_t step_limit() const;  how many entries a sound file of this size can hold:
//                                     bounds every scan over a damaged file
//
//   Node: int count() const           keys in the node
//         int children() const        children of an interior node (count() + 1, or count())
//         bool leaf() const
//         std::uint32_t child(int i) const    (0 <= i < children(); 0 in a leaf)
//         std::uint32_t recno(int i) const
//         const std::uint8_t* key(int i) const
//
// Updates (index/treeupdate.hpp) additionally need the node edits of the family's page format;
// see there.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "frame/frame.hpp"
#include "index/pagecache.hpp"

namespace reclib::index {

enum class Shape { kBTree, kBPlusTree };

// Where an operation hands its result: the key (in the family's form) and record number. Either
// may be null when the caller reads the position afterwards.
struct Out {
  void* key = nullptr;
  std::uint32_t* recno = nullptr;
};

namespace tree {

// A new position is being made: nothing is left to re-find.
template <class Index>
void start_position(Index& x) {
  x.level = -1;
  x.refind_pending = false;
}

// Adds a level to the descent path: -206 when the tree is deeper than any sound one, or when a
// page would be its own descendant.
template <class L>
Status push_level(L& l, std::uint32_t address, int item) {
  auto& x = l.x;
  std::size_t next = static_cast<std::size_t>(x.level + 1);
  if (next >= x.path.size()) return fail(L::kModule, __LINE__, code::kCorrupt);
  for (std::size_t i = 0; i < next; ++i)
    if (x.path[i].address == address) return fail(L::kModule, __LINE__, code::kCorrupt);
  x.path[next] = PathEntry{address, static_cast<std::uint16_t>(item), 0};
  x.level = static_cast<std::int16_t>(next);
  return 0;
}

template <class Index>
PathEntry& at_level(Index& x, int level) {
  return x.path[static_cast<std::size_t>(level)];
}

// ---- B+ trees: entries in the leaves --------------------------------------------------------

namespace bplus {

// From `node` (the page at the current level) down to the first or last entry of its subtree.
template <class L>
Status descend(L& l, typename L::Node node, bool last, Out out) {
  auto& x = l.x;
  for (;;) {
    int n = node.count();
    auto& entry = at_level(x, x.level);
    if (node.leaf()) {
      if (n == 0) {
        if (x.level == 0) return code::kWarnEmpty;
        return fail(L::kModule, __LINE__, code::kCorrupt);  // only the root leaf may be empty
      }
      entry.item = static_cast<std::uint16_t>(last ? n - 1 : 0);
      l.deliver(node, entry.item, out);
      return 0;
    }
    // An interior node without children (a damaged file) has neither a first nor a last.
    if (node.children() <= 0) return fail(L::kModule, __LINE__, code::kCorrupt);
    int item = last ? node.children() - 1 : 0;
    entry.item = static_cast<std::uint16_t>(item);
    std::uint32_t child = node.child(item);
    Status st = push_level(l, child, 0);
    if (st < 0) return st;
    if ((st = l.read(child, node)) < 0) return st;
  }
}

// The first (last = false) or last entry of the index; 202 when it is empty.
template <class L>
Status go_end(L& l, bool last, Out out) {
  auto& x = l.x;
  typename L::Node node{};
  start_position(x);
  Status st = l.read(l.root(), node);
  if (st < 0) return st;
  if (node.count() == 0) return code::kWarnEmpty;
  x.level = 0;
  x.path[0] = PathEntry{l.root(), 0, 0};
  st = descend(l, node, last, out);
  if (st != 0) x.level = -1;
  return st;
}

// The next entry; 203 past the last (the position then on the last entry).
template <class L>
Status next(L& l, Out out) {
  auto& x = l.x;
  if (x.level < 0) return go_end(l, false, out);
  typename L::Node node{};
  Status st = l.read(at_level(x, x.level).address, node);
  if (st < 0) return st;
  if (!node.leaf()) return fail(L::kModule, __LINE__, code::kCorrupt);
  auto* entry = &at_level(x, x.level);
  int item = entry->item + 1;
  if (item < node.count()) {
    entry->item = static_cast<std::uint16_t>(item);
    l.deliver(node, item, out);
    return 0;
  }
  for (;;) {
    if (x.level == 0) {
      st = go_end(l, true, out);
      return st < 0 ? st : code::kWarnNoMoreKeys;
    }
    --x.level;
    entry = &at_level(x, x.level);
    if ((st = l.read(entry->address, node)) < 0) return st;
    item = entry->item + 1;
    if (item < node.children()) break;
  }
  entry->item = static_cast<std::uint16_t>(item);
  std::uint32_t child = node.child(item);
  if ((st = push_level(l, child, 0)) < 0) return st;
  if ((st = l.read(child, node)) < 0) return st;
  return descend(l, node, false, out);
}

// The previous entry; 203 before the first (the position then on the first entry).
template <class L>
Status previous(L& l, Out out) {
  auto& x = l.x;
  if (x.level < 0) return go_end(l, true, out);
  typename L::Node node{};
  Status st = l.read(at_level(x, x.level).address, node);
  if (st < 0) return st;
  if (!node.leaf()) return fail(L::kModule, __LINE__, code::kCorrupt);
  auto* entry = &at_level(x, x.level);
  if (entry->item > 0 && entry->item <= node.count()) {
    --entry->item;
    l.deliver(node, entry->item, out);
    return 0;
  }
  for (;;) {
    if (x.level == 0) {
      st = go_end(l, false, out);
      return st < 0 ? st : code::kWarnNoMoreKeys;
    }
    --x.level;
    entry = &at_level(x, x.level);
    if ((st = l.read(entry->address, node)) < 0) return st;
    if (entry->item > 0) break;
  }
  int item = std::min<int>(entry->item, node.children()) - 1;
  if (item < 0) return fail(L::kModule, __LINE__, code::kCorrupt);
  entry->item = static_cast<std::uint16_t>(item);
  std::uint32_t child = node.child(item);
  if ((st = push_level(l, child, 0)) < 0) return st;
  if ((st = l.read(child, node)) < 0) return st;
  return descend(l, node, true, out);
}

// The descent search for `key` compared over `len` bytes. mode 2 looks for the key with record
// number `target`; other modes for the first entry of the key. 0 on a match; 204 not found, the
// position on the greatest entry below it (or on the first entry above it when none is below:
// then 204 as well unless the index ends first, 203); 202 empty.
template <class L>
Status search(L& l, const std::uint8_t* key, int len, std::uint32_t target, int mode, Out out) {
  auto& x = l.x;
  typename L::Node node{};
  start_position(x);
  Status st = l.read(l.root(), node);
  if (st < 0) return st;
  if (node.count() == 0) return code::kWarnEmpty;
  x.level = 0;
  x.path[0] = PathEntry{l.root(), 0, 0};
  // A search by key and record number walks the leaves of a run of equal keys (their interior
  // items carry no record number), so it may step through as many leaves as the file can hold,
  // and no more unless the tree loops.
  std::uint64_t steps = 0;
  const std::uint64_t limit = l.step_limit();
  for (;;) {
    int n = node.count();
    bool interior = !node.leaf();
    int lo = 0, hi = n - 1, mid = 0;
    bool match = false;
    while (lo <= hi) {
      mid = (lo + hi) / 2;
      int c = l.compare(key, node, mid, len);
      if (c == 0) {
        if (interior) {
          c = -1;
        } else if (mode == 2) {
          std::uint32_t r = node.recno(mid);
          c = target < r ? -1 : target > r ? 1 : 0;
          if (c == 0) {
            match = true;
            break;
          }
        } else if (mid != lo) {
          hi = mid;
          continue;
        } else {
          match = true;
          break;
        }
      }
      if (c > 0)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    auto& entry = at_level(x, x.level);
    if (match) {
      entry.item = static_cast<std::uint16_t>(mid);
      l.deliver(node, mid, out);
      return 0;
    }
    if (interior) {
      // Above every separator: the last child (where separators are greatest keys, the key is
      // then above every entry and the leaf walk below reports it).
      int c = std::min(lo, node.children() - 1);
      if (c < 0) return fail(L::kModule, __LINE__, code::kCorrupt);
      entry.item = static_cast<std::uint16_t>(c);
      std::uint32_t child = node.child(c);
      if ((st = push_level(l, child, 0)) < 0) return st;
      if ((st = l.read(child, node)) < 0) return st;
      continue;
    }
    entry.item = static_cast<std::uint16_t>(mid);
    if (lo == n) {
      if (++steps > limit) return fail(L::kModule, __LINE__, code::kCorrupt);
      st = next(l, out);
      if (st == code::kWarnNoMoreKeys) return code::kWarnKeyNotFound;
      if (st < 0) return st;
      if ((st = l.read(at_level(x, x.level).address, node)) < 0) return st;
      continue;
    }
    if (hi >= 0) {
      entry.item = static_cast<std::uint16_t>(hi);
      l.deliver(node, hi, out);
      return code::kWarnKeyNotFound;
    }
    st = previous(l, out);
    if (st == 0) return code::kWarnKeyNotFound;
    return st;
  }
}

}  // namespace bplus

// ---- B-trees: entries in every node ---------------------------------------------------------

namespace btree {

// From `address` down through the first (or last) child to a leaf; the position on the leaf's
// first (or last) key. 202 when the root is an empty leaf.
template <class L>
Status descend(L& l, std::uint32_t address, bool last) {
  auto& x = l.x;
  for (;;) {
    typename L::Node node{};
    Status st = l.read(address, node);
    if (st < 0) return st;
    int n = node.count();
    if (x.level == -1 && n == 0 && node.leaf()) return code::kWarnEmpty;
    if ((st = push_level(l, address, last ? n : 0)) < 0) return st;
    std::uint32_t c = node.child(last ? n : 0);
    if (c == 0) {
      if (n == 0) return fail(L::kModule, __LINE__, code::kCorrupt);
      if (last) at_level(x, x.level).item = static_cast<std::uint16_t>(n - 1);
      return 0;
    }
    address = c;
  }
}

template <class L>
Status go_end(L& l, bool last) {
  start_position(l.x);
  return descend(l, l.root(), last);
}

// The next key; 203 past the last (the position then on the last key).
template <class L>
Status next(L& l) {
  auto& x = l.x;
  if (x.level < 0) return go_end(l, false);
  typename L::Node node{};
  std::size_t lv = static_cast<std::size_t>(x.level);
  Status st = l.read(x.path[lv].address, node);
  if (st < 0) return st;
  int n = node.count();
  int i = x.path[lv].item + 1;
  if (i > n) return fail(L::kModule, __LINE__, code::kCorrupt);
  x.path[lv].item = static_cast<std::uint16_t>(i);
  std::uint32_t c = node.child(i);
  if (c) return descend(l, c, false);
  if (i < n) return 0;
  while (lv > 0) {
    --lv;
    if ((st = l.read(x.path[lv].address, node)) < 0) return st;
    if (x.path[lv].item < node.count()) {
      x.level = static_cast<std::int16_t>(lv);
      return 0;
    }
  }
  st = go_end(l, true);
  return st < 0 ? st : code::kWarnNoMoreKeys;
}

// The previous key; 203 before the first (the position then on the first key).
template <class L>
Status previous(L& l) {
  auto& x = l.x;
  if (x.level < 0) return go_end(l, true);
  typename L::Node node{};
  std::size_t lv = static_cast<std::size_t>(x.level);
  Status st = l.read(x.path[lv].address, node);
  if (st < 0) return st;
  int n = node.count();
  int i = x.path[lv].item;
  if (i > n) return fail(L::kModule, __LINE__, code::kCorrupt);
  std::uint32_t c = node.child(i);
  if (c) return descend(l, c, true);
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
  st = go_end(l, false);
  return st < 0 ? st : code::kWarnNoMoreKeys;
}

// Past the last key of a leaf: steps forward over keys equal to `key` (over len bytes).
template <class L>
Status scan_forward(L& l, const std::uint8_t* key, int len, std::uint32_t want, int mode) {
  auto& x = l.x;
  std::uint64_t limit = l.step_limit();
  for (std::uint64_t steps = 0; steps <= limit; ++steps) {
    Status st = next(l);
    if (st == code::kWarnNoMoreKeys) return code::kWarnKeyNotFound;
    if (st < 0) return st;
    typename L::Node node{};
    const auto& e = at_level(x, x.level);
    if ((st = l.read(e.address, node)) < 0) return st;
    if (e.item >= node.count()) return fail(L::kModule, __LINE__, code::kCorrupt);
    if (l.compare(key, node, e.item, len) != 0) {
      st = previous(l);
      return st < 0 ? st : code::kWarnKeyNotFound;
    }
    if (mode != 2 || node.recno(e.item) == want) return 0;
  }
  return fail(L::kModule, __LINE__, code::kCorrupt);
}

// The descent search (same codes as bplus::search). An interior key equal to the search key is
// the entry itself unless a lower one may exist (mode 1: the first of equal keys lies left;
// mode 2 with another record number: left in interior nodes, right in leaves).
template <class L>
Status search(L& l, const std::uint8_t* key, int len, std::uint32_t want, int mode) {
  auto& x = l.x;
  start_position(x);
  std::uint32_t addr = l.root();
  typename L::Node node{};
  Status st = l.read(addr, node);
  if (st < 0) return st;
  if (node.count() == 0) {
    push_level(l, addr, 0);
    return code::kWarnEmpty;
  }
  if ((st = push_level(l, addr, 0)) < 0) return st;
  for (;;) {
    int n = node.count();
    PathEntry& e = at_level(x, x.level);
    int i = 0;
    bool descended = false;
    for (; i < n; ++i) {
      int c = l.compare(key, node, i, len);
      std::uint32_t child = node.child(i);
      if (c == 0) {
        if (mode == 2 && node.recno(i) != want)
          c = child ? -1 : 1;
        else if (mode != 2 && child)
          c = -1;
        else {
          e.item = static_cast<std::uint16_t>(i);
          return 0;
        }
      }
      if (c > 0) continue;
      e.item = static_cast<std::uint16_t>(i);
      if (child) {
        addr = child;
        if ((st = l.read(addr, node)) < 0) return st;
        if ((st = push_level(l, addr, 0)) < 0) return st;
        if (node.count() == 0) return fail(L::kModule, __LINE__, code::kCorrupt);
        descended = true;
        break;
      }
      st = previous(l);
      if (st < 0) return st;
      return st == code::kWarnNoMoreKeys ? code::kWarnNoMoreKeys : code::kWarnKeyNotFound;
    }
    if (descended) continue;
    std::uint32_t right = node.child(n);
    if (right) {
      e.item = static_cast<std::uint16_t>(n);
      addr = right;
      if ((st = l.read(addr, node)) < 0) return st;
      if ((st = push_level(l, addr, 0)) < 0) return st;
      if (node.count() == 0) return fail(L::kModule, __LINE__, code::kCorrupt);
      continue;
    }
    e.item = static_cast<std::uint16_t>(n - 1);
    return scan_forward(l, key, len, want, mode);
  }
}

}  // namespace btree

// ---- both shapes ----------------------------------------------------------------------------

// The search types of the key-search exports, applied to the result `st` of the search by key
// (0 on the first entry of the key, 204 on the greatest entry below it, 203 when none is
// below): 11 the entry before the key, 12 the key or else the entry before it, 13 the key or
// 204, 14 the key or else the entry after it, 15 the first entry after the key's run. `next` and
// `previous` move the position; `same` tells whether the entry at the position has the key found
// first. Other types leave the result as it is.
template <class L, class Next, class Previous, class Same>
Status apply_search_type(L& l, int type, Status st, Next next, Previous previous, Same same) {
  switch (type) {
    case 11:
    case 12:
      if (type == 11 && st == 0 && (st = previous()) < 0) return st;
      return st == code::kWarnKeyNotFound ? 0 : st == code::kWarnNoMoreKeys ? code::kWarnKeyNotFound : st;
    case 13: return st == code::kWarnNoMoreKeys ? code::kWarnKeyNotFound : st;
    case 14:
    case 15:
      if (type == 15 && st == 0) {
        const std::uint64_t limit = l.step_limit();
        for (std::uint64_t steps = 0;; ++steps) {
          if (steps > limit) return fail(L::kModule, __LINE__, code::kCorrupt);
          st = next();
          if (st == code::kWarnNoMoreKeys) return code::kWarnKeyNotFound;
          if (st < 0) return st;
          if (!same()) return 0;
        }
      }
      if (st == code::kWarnNoMoreKeys) return 0;
      if (st == code::kWarnKeyNotFound) {
        st = next();
        return st == code::kWarnNoMoreKeys ? code::kWarnKeyNotFound : st;
      }
      return st;
    default: return st;
  }
}

// The place of the current position as a percentage: each level divides its share among its
// slots (entries of a leaf, children of an interior node).
template <class L>
Status position_percent(L& l, std::uint16_t& percent) {
  auto& x = l.x;
  double width = 100.0, sum = 0.0;
  for (int level = 0; level <= x.level; ++level) {
    typename L::Node node{};
    const auto& e = at_level(x, level);
    Status st = l.read(e.address, node);
    if (st < 0) return st;
    int n = node.leaf() ? node.count() : node.children();
    if (n <= 0) return fail(L::kModule, __LINE__, code::kCorrupt);
    width /= n;
    sum += e.item * width;
  }
  percent = static_cast<std::uint16_t>(std::trunc(sum + 0.49));
  return 0;
}

// The entry at a percentage (beyond 100: the end): the position on it, delivered; 202 empty.
template <class L>
Status at_percent(L& l, std::uint16_t percent, Out out) {
  auto& x = l.x;
  std::int64_t p = std::min<std::uint16_t>(percent, 100);
  start_position(x);
  std::uint32_t address = l.root();
  for (;;) {
    typename L::Node node{};
    Status st = l.read(address, node);
    if (st < 0) return st;
    std::int64_t n = node.count();
    if (node.leaf()) {
      if (n == 0) {
        if (x.level == -1) return code::kWarnEmpty;
        return fail(L::kModule, __LINE__, code::kCorrupt);
      }
      std::int64_t i = std::min(p * n / 100, n - 1);
      if ((st = push_level(l, address, static_cast<int>(i))) < 0) return st;
      l.deliver(node, static_cast<int>(i), out);
      return 0;
    }
    std::int64_t nc = node.children();
    if (nc <= 0) return fail(L::kModule, __LINE__, code::kCorrupt);
    std::int64_t i = std::min(p * nc / 100, nc - 1);
    if ((st = push_level(l, address, static_cast<int>(i))) < 0) return st;
    p = std::clamp<std::int64_t>(((p * 100 - i * 10000 / nc) * nc) / 100, 0, 100);
    address = node.child(static_cast<int>(i));
    if (address == 0) return fail(L::kModule, __LINE__, code::kCorrupt);
  }
}

}  // namespace tree
}  // namespace reclib::index
