// The updates of every index family, written once over the family's layout (index/tree.hpp):
// add with page splits and a new root, delete with borrowing from a sibling, merging and the
// collapse of an emptied root.
//
// Besides what the walks need, a layout supplies for updates:
//
//   int key_length() const;
//   Node node_of(std::uint8_t* buffer);      a view of a copy of a page (a split prepares the
//                                            page that gives up keys in such a copy)
//   std::uint32_t page_size() const;
//   Item take(const Node&, int i) const;     item i: child, record number, key
//   void put(Node&, int i, const Item&);     item i written whole (child, record number, key)
//   void set_child(Node&, int i, std::uint32_t);
//   void set_entry(Node&, int i, std::uint32_t recno, const std::uint8_t* key);  child kept
//   void set_key(Node&, int i, const std::uint8_t* key);
//   void set_count(Node&, int n);
//   void open(Node&, int i);                 a place at i: items i .. count - 1 and the trailing
//                                            child move up one (count unchanged)
//   void close(Node&, int i);                item i goes: later items and the trailing child
//                                            move down one (count unchanged)
//   bool full(const Node&, const Item& adding) const;    no room for one more item
//   bool underfull(const Node&) const;       a non-root node below its minimum fill
//   bool can_merge(const Node& a, const Node& b) const;  a and b (with a separator) fit in one
//   int split_at(const Node& n, const std::vector<Item>& all, bool leaf) const;
//                                            the item that goes up when `all` (the items of n
//                                            and the one added) must be split; -1 when no
//                                            division fits two pages
//   static constexpr bool kInteriorRecno;    interior items keep the record number of their key
//   static constexpr bool kMaxSeparators;    (B+) interior key i is the greatest key below child i
//                                            and n keys have n children (FoxPro); else n keys
//                                            have n + 1 children, the last item a child only
//   static constexpr bool kSiblingLinks;     (B+) every node names its left and right neighbour:
//     std::uint32_t left_of(const Node&) const; std::uint32_t right_of(const Node&) const;
//     void set_links(Node&, std::uint32_t left, std::uint32_t right);
//     static constexpr std::uint32_t kNoLink;   the family's "no neighbour"
//   void make_leaf(Node&, bool leaf);        (kMaxSeparators) marks a fresh node leaf or interior
//                                            (a root keeps its root mark)
//   Status allocate(std::uint32_t& address, Node&);   a fresh page, resident and changed
//   Status write(std::uint32_t address);     the changed page out (at once in write-through mode)
//   Status release(std::uint32_t address);   the page onto the free list
//   Status set_root(std::uint32_t address);  the header's root field (at once in write-through)
//   void pin(int slot);                      the family's lock-page call (PageContext)
//
// The order of page writes keeps every completed key reachable at every moment (it matters where
// pages reach the file at once): a new page first, then the parent that points to it, up to the
// header's root when the root changed, and only then the pages that gave up keys (kept unchanged
// until then, their new contents waiting in a copy) and the pages freed.
//
// A failed update is taken back where the layout can do it: it then supplies
//   index::PageCache& cache();               the index's page cache
//   Saved save() const;                      the header fields an update changes, as they are
//   Status undo(const Saved&);               the cache rolled back (PageCache::roll_back) and,
//                                            in a delayed-write index, the fields restored
// so that no half-done split or merge waits in the cache for the next write-back.
//
// A family of compact nodes (items of varying encoded size) keeps the decoded items of a node
// beside its page while the engine edits it, and encodes them when the count is set; its fill
// rules count encoded bytes. `Node` has a `page` member: the page bytes. Such a family also says
//   bool fits(const Node&) const;            the edited items are encoded in the page
// (a delete can make a compact page larger: the key after the one removed is counted again
// against an earlier key) and may supply
//   void split_header(Node& kept, Node& fresh) const;   a split's new page takes the header of
//                                            the page it comes from; neither is the root
// Where interior keys are greatest keys (kMaxSeparators), an emptied page below the root goes
// at once (its neighbours linked past it, its item taken from its parent, level by level), and a
// root left with one child hands the tree down.
#pragma once

#include <concepts>
#include <cstring>
#include <utility>
#include <vector>

#include "index/tree.hpp"

namespace reclib::index::tree {

// One item carried between pages.
struct Item {
  std::uint32_t child = 0;
  std::uint32_t recno = 0;
  std::vector<std::uint8_t> key;
};

// Whether an edited page still holds its items (compact families can say no).
template <class L>
bool fits(const L& l, const typename L::Node& n) {
  if constexpr (requires { l.fits(n); })
    return l.fits(n);
  else
    return true;
}

// Writes a page the update edited. Items that no longer fit fail the update, which is then taken
// back, rather than leave the page as it was and report success.
template <class L>
Status write_edited(L& l, std::uint32_t address, const typename L::Node& n) {
  if (!fits(l, n)) return fail(L::kModule, __LINE__, code::kCorrupt);
  return l.write(address);
}

// The pages of one update that wait to be written until the pages pointing past them are out.
template <class L>
class LaterWrites {
 public:
  explicit LaterWrites(L& l) : l_(l) {}
  // A page that gives up keys: `copy` holds its new contents.
  void give(std::uint32_t address, std::vector<std::uint8_t> copy) {
    givers_.emplace_back(address, std::move(copy));
  }
  void release(std::uint32_t address) { freed_.push_back(address); }
  // Upper pages first: a lower giver is reached through them.
  Status finish() {
    for (auto it = givers_.rbegin(); it != givers_.rend(); ++it) {
      typename L::Node node{};
      Status st = l_.read(it->first, node);
      if (st < 0) return st;
      std::memcpy(node.page, it->second.data(), it->second.size());
      if ((st = l_.write(it->first)) < 0) return st;
    }
    givers_.clear();
    for (std::uint32_t address : freed_) {
      Status st = l_.release(address);
      if (st < 0) return st;
    }
    freed_.clear();
    return 0;
  }

 private:
  L& l_;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> givers_;
  std::vector<std::uint32_t> freed_;
};

template <class L>
concept Undoable = requires(L& l, const L& c) {
  { l.cache() } -> std::same_as<PageCache&>;
  { l.undo(c.save()) } -> std::same_as<Status>;
};

// Runs one update; a failure takes back its changes where the layout can (the failure's own
// code is kept: what the undo met is logged by it).
template <class L, class Work>
Status undoable(L& l, Work work) {
  if constexpr (Undoable<L>) {
    const auto saved = l.save();
    l.cache().begin_update();
    Status st = work();
    if (st < 0)
      l.undo(saved);
    else
      l.cache().end_update();
    return st;
  } else {
    return work();
  }
}

namespace bplus {

// Separator i of `parent` becomes item j's key of `node` (with its record number where interior
// items keep one).
template <class L>
void copy_separator(L& l, typename L::Node& parent, int i, const typename L::Node& node, int j) {
  if constexpr (L::kInteriorRecno)
    l.set_entry(parent, i, node.recno(j), node.key(j));
  else
    l.set_key(parent, i, node.key(j));
}

// Where interior keys are the greatest key of each child: after the greatest entry of the page at
// `level` changed to `item`, the keys naming it change upward for as long as it stays greatest.
template <class L>
Status carry_greatest(L& l, int level, const Item& item) {
  auto& x = l.x;
  for (int up = level - 1; up >= 0; --up) {
    const auto& pe = at_level(x, up);
    typename L::Node page{};
    Status st = l.read(pe.address, page);
    if (st < 0) return st;
    if (pe.item >= page.count()) return fail(L::kModule, __LINE__, code::kCorrupt);
    l.set_entry(page, pe.item, item.recno, item.key.data());
    if ((st = write_edited(l, pe.address, page)) < 0) return st;
    if (pe.item + 1 < page.count()) break;
  }
  return 0;
}

// Where nodes name their neighbours: the left link of the page right of a changed one.
template <class L>
Status relink_left(L& l, std::uint32_t right, std::uint32_t left) {
  if (right == L::kNoLink) return 0;
  typename L::Node node{};
  Status st = l.read(right, node);
  if (st < 0) return st;
  l.set_links(node, left, l.right_of(node));
  return l.write(right);
}

// Splits the page at `address` whose items are now `all` (`trailing`: the child after the last,
// where interior pages have one): the lower part stays (written later), the upper part goes to a
// new page (written now); `w` and `right` become the separator and the new page for the parent,
// `greatest` the new page's greatest item (for a new root above both).
template <class L>
Status split_items(L& l, LaterWrites<L>& later, std::uint32_t address, typename L::Node node, std::vector<Item> all,
                   std::uint32_t trailing, bool leaf, Item& w, std::uint32_t& right, Item& greatest) {
  std::uint32_t old_right = 0;
  if constexpr (L::kSiblingLinks) old_right = l.right_of(node);
  std::vector<std::uint8_t> copy(node.page, node.page + l.page_size());
  const int s = l.split_at(node, all, leaf);
  const int total = static_cast<int>(all.size());
  if (s < 0 || s >= total - (L::kMaxSeparators ? 1 : 0)) return fail(L::kModule, __LINE__, code::kCorrupt);

  std::uint32_t fresh_no = 0;
  typename L::Node fresh{};
  Status st = l.allocate(fresh_no, fresh);
  if (st < 0) return st;
  l.pin(1);
  typename L::Node kept = l.node_of(copy.data());
  if constexpr (L::kMaxSeparators) l.make_leaf(fresh, leaf);
  if constexpr (requires { l.split_header(kept, fresh); }) l.split_header(kept, fresh);
  for (int i = 0; i <= s; ++i) l.put(kept, i, all[static_cast<std::size_t>(i)]);
  for (int i = s + 1; i < total; ++i) l.put(fresh, i - s - 1, all[static_cast<std::size_t>(i)]);
  if constexpr (!L::kMaxSeparators) l.set_child(fresh, total - s - 1, trailing);
  l.set_count(fresh, total - s - 1);
  if constexpr (L::kMaxSeparators) {
    l.set_count(kept, s + 1);  // every item stays an entry: the greatest names the page above
  } else if (leaf) {
    l.set_child(kept, s + 1, 0);
    l.set_count(kept, s + 1);
  } else {
    l.set_count(kept, s);
  }
  greatest = all.back();
  if constexpr (L::kSiblingLinks) {
    l.set_links(fresh, address, old_right);
    l.set_links(kept, l.left_of(kept), fresh_no);
  }
  if (!fits(l, kept)) return fail(L::kModule, __LINE__, code::kCorrupt);
  w.key = all[static_cast<std::size_t>(s)].key;
  w.recno = all[static_cast<std::size_t>(s)].recno;
  w.child = address;
  right = fresh_no;
  later.give(address, std::move(copy));
  Status st2 = write_edited(l, fresh_no, fresh);
  if constexpr (L::kSiblingLinks) {
    if (st2 >= 0) st2 = relink_left(l, old_right, fresh_no);
  }
  return st2;
}

// Splits the full page at `address` while inserting `w` at idx (with `right` as the child after
// it).
template <class L>
Status split(L& l, LaterWrites<L>& later, std::uint32_t address, typename L::Node node, int idx, bool leaf,
             Item& w, std::uint32_t& right, Item& greatest) {
  const int n = node.count();
  std::vector<Item> all;
  all.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i < n; ++i) {
    if (i == idx) all.push_back(w);
    all.push_back(l.take(node, i));
  }
  if (idx == n) all.push_back(w);
  std::uint32_t trailing = 0;
  if constexpr (L::kMaxSeparators) {
    if (idx < n) all[static_cast<std::size_t>(idx) + 1].child = right;
  } else {
    trailing = node.child(n);
    if (idx < n)
      all[static_cast<std::size_t>(idx) + 1].child = right;
    else
      trailing = right;
  }
  return split_items(l, later, address, node, std::move(all), trailing, leaf, w, right, greatest);
}

// Inserts `w` (with `right` as the child after it) at the path's place on level x.level, and on
// upward while pages split; a root that splits gets a new root above it, whose second item is
// `greatest` (the greatest item of the last split's new page).
template <class L>
Status insert_up(L& l, LaterWrites<L>& later, Item w, std::uint32_t right, bool leaf, Item greatest) {
  auto& x = l.x;
  Status st = 0;
  bool pending = true;
  while (pending && x.level >= 0) {
    const PathEntry e = at_level(x, x.level);
    typename L::Node node{};
    if ((st = l.read(e.address, node)) < 0) return st;
    int n = node.count();
    int idx = e.item;
    if (idx > n || node.leaf() != leaf) return fail(L::kModule, __LINE__, code::kCorrupt);
    if (!l.full(node, w)) {
      l.open(node, idx);
      l.put(node, idx, w);
      l.set_child(node, idx + 1, right);
      l.set_count(node, n + 1);
      if ((st = write_edited(l, e.address, node)) < 0) return st;
      pending = false;
    } else if ((st = split(l, later, e.address, node, idx, leaf, w, right, greatest)) < 0) {
      return st;
    }
    if (!L::kInteriorRecno) w.recno = 0;
    --x.level;
    leaf = false;
  }
  if (!pending) return 0;
  std::uint32_t root_no = 0;
  typename L::Node root{};
  if ((st = l.allocate(root_no, root)) < 0) return st;
  l.put(root, 0, w);
  if constexpr (L::kMaxSeparators) {
    l.make_leaf(root, false);
    greatest.child = right;
    if (!L::kInteriorRecno) greatest.recno = 0;
    l.put(root, 1, greatest);
    l.set_count(root, 2);
  } else {
    l.set_child(root, 1, right);
    l.set_count(root, 1);
  }
  if constexpr (L::kSiblingLinks) l.set_links(root, L::kNoLink, L::kNoLink);
  if ((st = write_edited(l, root_no, root)) < 0) return st;
  return l.set_root(root_no);
}

// Adds `key` (key length bytes, in stored form) with record number `recno`. 207 when a unique
// index has the key, or any index has this key and record number.
template <class L>
Status add_steps(L& l, const std::uint8_t* key, std::uint32_t recno, bool unique) {
  auto& x = l.x;
  const int kl = l.key_length();
  std::vector<std::uint8_t> found(key, key + kl);
  found.push_back(0);
  std::uint32_t r = recno;
  Status st = search(l, key, kl, recno, unique ? 1 : 2, Out{found.data(), &r});
  if (st < 0) return st;
  if (st == 0) return code::kWarnExists;
  if (st == code::kWarnKeyNotFound) {
    Status s2 = next(l, Out{found.data(), &r});
    if (s2 < 0) return s2;
    if (s2 == code::kWarnNoMoreKeys) ++at_level(x, x.level).item;
  } else if (st == code::kWarnEmpty) {
    x.level = 0;
    x.path[0] = PathEntry{l.root(), 0, 0};
  }
  Item w{0, recno, std::vector<std::uint8_t>(key, key + kl)};
  LaterWrites<L> later(l);
  if constexpr (L::kMaxSeparators) {
    // A new greatest entry of its leaf: the keys above that name the leaf rise first.
    typename L::Node node{};
    if ((st = l.read(at_level(x, x.level).address, node)) < 0) return st;
    if (at_level(x, x.level).item >= node.count() && (st = carry_greatest(l, x.level, w)) < 0) return st;
  }
  if ((st = insert_up(l, later, std::move(w), 0, true, Item{})) < 0) return st;
  return later.finish();
}

// Removes the entry at the position (a leaf); keeps the separator that carries the leaf's
// greatest key up to date. A compact leaf that the removal makes larger (the next key counted
// again against an earlier one stores more than the removed key gave back) splits as on an add:
// `grew` says so, and the tree needs no mending below the root then.
template <class L>
Status remove_at_position(L& l, LaterWrites<L>& later, bool& grew) {
  auto& x = l.x;
  auto& e = at_level(x, x.level);
  std::uint32_t leaf_no = e.address;
  typename L::Node leaf{};
  Status st = l.read(leaf_no, leaf);
  if (st < 0) return st;
  int n = leaf.count();
  int idx = e.item;
  grew = false;
  if (n == 0 || idx >= n || !leaf.leaf()) return fail(L::kModule, __LINE__, code::kCorrupt);
  if (idx < n - 1) {
    l.close(leaf, idx);
    l.set_count(leaf, n - 1);
    if (fits(l, leaf)) return l.write(leaf_no);
    std::vector<Item> all;
    for (int i = 0; i < n - 1; ++i) all.push_back(l.take(leaf, i));
    Item w, greatest;
    std::uint32_t right = 0;
    if ((st = split_items(l, later, leaf_no, leaf, std::move(all), 0, true, w, right, greatest)) < 0) return st;
    grew = true;
    if (!L::kInteriorRecno) w.recno = 0;
    --x.level;
    return insert_up(l, later, std::move(w), right, false, std::move(greatest));
  }
  l.set_count(leaf, n - 1);
  e.item = static_cast<std::uint16_t>(idx > 0 ? idx - 1 : 0);
  // Where an emptied page below the root leaves the tree (greatest-key separators), it is never
  // written empty: a reader meeting it would take the index for damaged.
  if (n - 1 == 0 && L::kMaxSeparators && x.level > 0) return 0;
  if ((st = write_edited(l, leaf_no, leaf)) < 0) return st;
  if (n - 1 == 0) return 0;
  if constexpr (L::kMaxSeparators) {
    Item g = l.take(leaf, n - 2);
    if ((st = carry_greatest(l, x.level, g)) < 0) return st;
    return l.read(leaf_no, leaf);
  }
  std::vector<std::uint8_t> greatest(leaf.key(n - 2), leaf.key(n - 2) + l.key_length());
  for (int level = x.level - 1; level >= 0; --level) {
    const auto& pe = at_level(x, level);
    typename L::Node page{};
    if ((st = l.read(pe.address, page)) < 0) return st;
    if (pe.item < page.count()) {
      l.set_key(page, pe.item, greatest.data());
      if ((st = write_edited(l, pe.address, page)) < 0) return st;
      break;
    }
  }
  return l.read(leaf_no, leaf);
}

// Where interior keys are the greatest key of each child, an emptied page below the root simply
// goes: its neighbours are linked past it and its parent loses its item (when that was the
// parent's last, the parent's new greatest key rises). A parent emptied in turn goes the same way,
// and a root emptied so becomes the empty root leaf. No emptied page is ever written (a reader
// meeting one would take the index for damaged), and the pages go to the free list only after the
// update, once the first page above that keeps items is out. The page at the position (x.level,
// below the root) is the emptied one, the most recent page read.
template <class L>
Status drop_empty(L& l, LaterWrites<L>& later) {
  auto& x = l.x;
  std::uint32_t cur_no = at_level(x, x.level).address;
  std::uint32_t left = 0, right = 0;
  {
    typename L::Node cur{};
    Status st = l.read(cur_no, cur);
    if (st < 0) return st;
    if constexpr (L::kSiblingLinks) {
      left = l.left_of(cur);
      right = l.right_of(cur);
    }
  }
  for (;;) {
    Status st = 0;
    if constexpr (L::kSiblingLinks) {
      if (left == cur_no || right == cur_no) return fail(L::kModule, __LINE__, code::kCorrupt);
      if (left != L::kNoLink) {
        typename L::Node n{};
        if ((st = l.read(left, n)) < 0) return st;
        l.set_links(n, l.left_of(n), right);
        if ((st = l.write(left)) < 0) return st;
      }
      if ((st = relink_left(l, right, left)) < 0) return st;
    }
    const auto& pe = at_level(x, x.level - 1);
    typename L::Node parent{};
    if ((st = l.read(pe.address, parent)) < 0) return st;
    const int pn = parent.count();
    if (pe.item >= pn || parent.child(pe.item) != cur_no) return fail(L::kModule, __LINE__, code::kCorrupt);
    later.release(cur_no);
    --x.level;
    if (pn == 1 && x.level > 0) {
      cur_no = pe.address;
      if constexpr (L::kSiblingLinks) {
        left = l.left_of(parent);
        right = l.right_of(parent);
      }
      continue;
    }
    const bool last = pe.item == pn - 1;
    l.close(parent, pe.item);
    l.set_count(parent, pn - 1);
    if (pn == 1) {
      l.make_leaf(parent, true);
      l.set_count(parent, 0);
      return write_edited(l, pe.address, parent);
    }
    Item g;
    if (last) g = l.take(parent, pn - 2);
    if ((st = write_edited(l, pe.address, parent)) < 0) return st;
    return last ? carry_greatest(l, x.level, g) : Status{0};
  }
}

// Merges the current page and its sibling into the left one of the two: the left page, then the
// parent that no longer points to the right one, and the right one freed after the update. A root
// left with one child is not written: the merged page becomes the root at once (a reader must
// never meet a root without keys that still has children).
template <class L>
Status merge(L& l, LaterWrites<L>& later, bool leaf, std::uint32_t parent_no, typename L::Node parent, std::uint32_t cur_no,
             typename L::Node cur, std::uint32_t sib_no, typename L::Node sib, bool sib_right) {
  auto& x = l.x;
  auto& pe = at_level(x, x.level - 1);
  if (!sib_right) --pe.item;
  int pidx = pe.item;
  std::uint32_t a_no = sib_right ? cur_no : sib_no, b_no = sib_right ? sib_no : cur_no;
  typename L::Node a = sib_right ? cur : sib;
  typename L::Node b = sib_right ? sib : cur;
  int an = a.count(), bn = b.count(), pn = parent.count();
  int at = an;
  if (!leaf && !L::kMaxSeparators) l.set_entry(a, at++, 0, parent.key(pidx));
  for (int k = 0; k < bn; ++k) l.put(a, at + k, l.take(b, k));
  if constexpr (!L::kMaxSeparators) l.set_child(a, at + bn, b.child(bn));
  l.set_count(a, at + bn);
  std::uint32_t b_right = 0;
  if constexpr (L::kSiblingLinks) {
    b_right = l.right_of(b);
    l.set_links(a, l.left_of(a), b_right);
  }
  // The parent keeps the separator of b (the greater) for the merged page.
  l.close(parent, pidx);
  l.set_child(parent, pidx, a_no);
  l.set_count(parent, pn - 1);
  Status st = l.write(a_no);
  const bool root_goes = x.level - 1 == 0 && parent.children() == 1;
  if (st >= 0 && !root_goes) st = l.write(parent_no);
  if constexpr (L::kSiblingLinks) {
    if (st >= 0) st = relink_left(l, b_right, a_no);
  }
  if (st >= 0 && root_goes) {
    st = l.set_root(a_no);
    later.release(parent_no);
  }
  later.release(b_no);
  return st;
}

// Moves entries from the sibling so that the current page ends with half of the two: the page
// that gains them is written first, then the parent, then the sibling that gave them.
template <class L>
Status redistribute(L& l, bool leaf, std::uint32_t parent_no, typename L::Node parent, std::uint32_t cur_no,
                    typename L::Node cur, std::uint32_t sib_no, typename L::Node sib, bool sib_right) {
  auto& x = l.x;
  const auto& pe = at_level(x, x.level - 1);
  int c = cur.count(), d = sib.count();
  int e = (c + d) / 2;
  int diff = e - c;
  if (diff <= 0) return 0;
  // Where interior keys are greatest keys, interior items move like entries of a leaf.
  const bool as_leaf = leaf || L::kMaxSeparators;
  if (sib_right) {
    int sep = pe.item;
    if (as_leaf) {
      for (int k = 0; k < diff; ++k) l.put(cur, c + k, l.take(sib, k));
    } else {
      l.set_entry(cur, c, 0, parent.key(sep));
      for (int k = 0; k < diff - 1; ++k) l.put(cur, c + 1 + k, l.take(sib, k));
      l.set_child(cur, c + diff, sib.child(diff - 1));
    }
    copy_separator(l, parent, sep, sib, diff - 1);
    for (int k = 0; k < d - diff; ++k) l.put(sib, k, l.take(sib, diff + k));
    if constexpr (!L::kMaxSeparators) l.set_child(sib, d - diff, sib.child(d));
  } else {
    int sep = pe.item - 1;
    if constexpr (!L::kMaxSeparators) l.set_child(cur, c + diff, cur.child(c));
    for (int k = c - 1; k >= 0; --k) l.put(cur, diff + k, l.take(cur, k));
    if (as_leaf) {
      for (int k = 0; k < diff; ++k) l.put(cur, k, l.take(sib, d - diff + k));
      copy_separator(l, parent, sep, sib, d - diff - 1);
      if constexpr (!L::kMaxSeparators) l.set_child(sib, d - diff, 0);
    } else {
      std::uint32_t sib_last_child = sib.child(d);
      for (int k = 0; k < diff - 1; ++k) l.put(cur, k, l.take(sib, d - diff + 1 + k));
      l.set_child(cur, diff - 1, sib_last_child);
      l.set_entry(cur, diff - 1, 0, parent.key(sep));
      l.set_key(parent, sep, sib.key(d - diff));
    }
  }
  if (leaf && !L::kMaxSeparators) l.set_child(cur, e, 0);
  l.set_count(sib, d - diff);
  l.set_count(cur, e);
  Status st = l.write(cur_no);
  if (st >= 0) st = l.write(parent_no);
  if (st >= 0) st = l.write(sib_no);
  return st;
}

// Mends underfull pages from the position upward.
template <class L>
Status rebalance(L& l, LaterWrites<L>& later) {
  auto& x = l.x;
  bool leaf = true;
  while (x.level > 0) {
    std::uint32_t cur_no = at_level(x, x.level).address;
    typename L::Node cur{};
    Status st = l.read(cur_no, cur);
    if (st < 0) return st;
    if (!l.underfull(cur)) break;
    if constexpr (L::kMaxSeparators) {
      if (cur.count() == 0) return drop_empty(l, later);
    }
    auto& pe = at_level(x, x.level - 1);
    typename L::Node parent{};
    if ((st = l.read(pe.address, parent)) < 0) return st;
    if (pe.item >= parent.children() || parent.children() < 2) return fail(L::kModule, __LINE__, code::kCorrupt);
    bool sib_right = pe.item + 1 < parent.children();
    std::uint32_t sib_no = parent.child(sib_right ? pe.item + 1 : pe.item - 1);
    if (sib_no == cur_no || sib_no == pe.address) return fail(L::kModule, __LINE__, code::kCorrupt);
    typename L::Node sib{};
    if ((st = l.read(sib_no, sib)) < 0) return st;
    if (sib.leaf() != leaf || cur.leaf() != leaf) return fail(L::kModule, __LINE__, code::kCorrupt);
    l.pin(1);
    l.pin(2);
    bool merged = l.can_merge(cur, sib);
    st = merged ? merge(l, later, leaf, pe.address, parent, cur_no, cur, sib_no, sib, sib_right)
                : redistribute(l, leaf, pe.address, parent, cur_no, cur, sib_no, sib, sib_right);
    if (st < 0) return st;
    --x.level;
    leaf = false;
    if (!merged) break;
  }
  return 0;
}

// A root left with no key but a child hands the tree to that child, as often as that holds: the
// header first, then the old root freed. Where interior keys are greatest keys, an interior root
// left with no child at all becomes the empty root leaf.
template <class L>
Status collapse_root(L& l) {
  for (;;) {
    typename L::Node root{};
    std::uint32_t root_no = l.root();
    Status st = l.read(root_no, root);
    if (st < 0) return st;
    if (root.leaf()) return 0;
    if constexpr (L::kMaxSeparators) {
      if (root.children() == 0) {
        l.make_leaf(root, true);
        l.set_count(root, 0);
        return write_edited(l, root_no, root);
      }
    }
    if (root.children() != 1) return 0;
    std::uint32_t child = root.child(0);
    if (child == 0 || child == root_no) return fail(L::kModule, __LINE__, code::kCorrupt);
    if ((st = l.set_root(child)) < 0) return st;
    if ((st = l.release(root_no)) < 0) return st;
  }
}

// Removes `key` with record number `recno` (any record number in a unique index); 204 when it
// is not there.
template <class L>
Status remove_steps(L& l, const std::uint8_t* key, std::uint32_t recno, bool unique) {
  const int kl = l.key_length();
  std::vector<std::uint8_t> found(key, key + kl);
  found.push_back(0);
  std::uint32_t r = recno;
  Status st = search(l, key, kl, recno, unique ? 1 : 2, Out{found.data(), &r});
  if (st != 0) return st;
  LaterWrites<L> later(l);
  bool grew = false;
  if ((st = remove_at_position(l, later, grew)) < 0) return st;
  if (!grew) {
    if ((st = rebalance(l, later)) < 0) return st;
    if ((st = collapse_root(l)) < 0) return st;
  }
  return later.finish();
}

template <class L>
Status add(L& l, const std::uint8_t* key, std::uint32_t recno, bool unique) {
  return undoable(l, [&] { return add_steps(l, key, recno, unique); });
}
template <class L>
Status remove(L& l, const std::uint8_t* key, std::uint32_t recno, bool unique) {
  return undoable(l, [&] { return remove_steps(l, key, recno, unique); });
}

}  // namespace bplus

namespace btree {

// Splits the full page at `address` while inserting `w` at idx (with `right` as the child after
// it): the lower half stays (written later), the upper half goes to a new page (written now), the
// middle item goes up with the old page as its child and the new page after it. So while the old
// page still holds every item (a split cut short), it lies left of the middle item: a search that
// goes left finds any of its entries there, one that goes right finds the upper half in the new
// page, and no stale lower entry lies inside a run of equal keys that a search walks through.
template <class L>
Status split(L& l, LaterWrites<L>& later, std::uint32_t address, typename L::Node node, int idx, Item& w,
             std::uint32_t& right) {
  const int n = node.count();
  std::vector<Item> all;
  all.reserve(static_cast<std::size_t>(n) + 1);
  for (int j = 0; j < n; ++j) {
    if (j == idx) all.push_back(w);
    all.push_back(l.take(node, j));
  }
  if (idx == n) all.push_back(w);
  std::uint32_t rightmost = node.child(n);
  if (idx < n)
    all[static_cast<std::size_t>(idx) + 1].child = right;
  else
    rightmost = right;
  std::vector<std::uint8_t> copy(node.page, node.page + l.page_size());
  const int s = l.split_at(node, all, node.leaf());
  const int total = static_cast<int>(all.size());
  if (s < 0 || s >= total) return fail(L::kModule, __LINE__, code::kCorrupt);

  std::uint32_t fresh_no = 0;
  typename L::Node fresh{};
  Status st = l.allocate(fresh_no, fresh);
  if (st < 0) return st;
  for (int j = 0; j < total - s - 1; ++j) l.put(fresh, j, all[static_cast<std::size_t>(s + 1 + j)]);
  l.set_child(fresh, total - s - 1, rightmost);
  l.set_count(fresh, total - s - 1);
  typename L::Node kept = l.node_of(copy.data());
  for (int j = 0; j < s; ++j) l.put(kept, j, all[static_cast<std::size_t>(j)]);
  l.set_child(kept, s, all[static_cast<std::size_t>(s)].child);
  l.set_count(kept, s);
  w = std::move(all[static_cast<std::size_t>(s)]);
  w.child = address;
  right = fresh_no;
  later.give(address, std::move(copy));
  return l.write(fresh_no);
}

// Adds `key` (key length bytes) with record number `recno`: 207 when a unique index has the key,
// or any index has this key and record number.
template <class L>
Status add_steps(L& l, const std::uint8_t* key, std::uint32_t recno, bool unique) {
  auto& x = l.x;
  const int kl = l.key_length();
  Status st = search(l, key, kl, recno, unique ? 1 : 2);
  if (st < 0) return st;
  if (st == 0) return code::kWarnExists;
  int idx = 0;
  if (st == code::kWarnKeyNotFound) {
    typename L::Node node{};
    const PathEntry& e = at_level(x, x.level);
    if ((st = l.read(e.address, node)) < 0) return st;
    if (node.child(e.item) == 0) {
      idx = e.item + 1;
    } else {
      st = next(l);
      if (st < 0) return st;
      idx = at_level(x, x.level).item + (st == code::kWarnNoMoreKeys ? 1 : 0);
    }
  } else {
    idx = at_level(x, x.level).item;  // 203: first leaf, 202: empty root
  }
  Item w{0, recno, std::vector<std::uint8_t>(key, key + kl)};
  std::uint32_t right = 0;
  LaterWrites<L> later(l);
  for (int lv = x.level;;) {
    std::uint32_t addr = at_level(x, lv).address;
    typename L::Node node{};
    if ((st = l.read(addr, node)) < 0) return st;
    int n = node.count();
    if (idx > n) return fail(L::kModule, __LINE__, code::kCorrupt);
    if (!l.full(node, w)) {
      l.open(node, idx);
      l.put(node, idx, w);
      l.set_child(node, idx + 1, right);
      l.set_count(node, n + 1);
      if ((st = l.write(addr)) < 0) return st;
      break;
    }
    if ((st = split(l, later, addr, node, idx, w, right)) < 0) return st;
    if (lv == 0) {
      std::uint32_t root_no = 0;
      typename L::Node root{};
      if ((st = l.allocate(root_no, root)) < 0) return st;
      l.put(root, 0, w);
      l.set_child(root, 1, right);
      l.set_count(root, 1);
      if ((st = l.write(root_no)) < 0) return st;
      if ((st = l.set_root(root_no)) < 0) return st;
      break;
    }
    --lv;
    idx = at_level(x, lv).item;
  }
  return later.finish();
}

// Removes item i from the page at level lv and mends underflow upward: a merge writes the page
// that takes the keys, then (at the next level up) the parent, and frees the emptied page after
// the update; a borrow writes the page that gains a key, the parent, then the sibling.
template <class L>
Status remove_item(L& l, LaterWrites<L>& later, int lv, int i) {
  auto& x = l.x;
  for (;;) {
    std::uint32_t addr = at_level(x, lv).address;
    typename L::Node page{};
    Status st = l.read(addr, page);
    if (st < 0) return st;
    int n = page.count();
    if (i >= n) return fail(L::kModule, __LINE__, code::kCorrupt);
    l.close(page, i);
    l.set_count(page, --n);
    if (lv == 0 && n == 0 && page.child(0) != 0) {
      // A root left with no key hands the tree to its one child at once, never written empty: a
      // reader meeting it would take the index for empty.
      const std::uint32_t child = page.child(0);
      if (child == addr) return fail(L::kModule, __LINE__, code::kCorrupt);
      later.release(addr);
      return l.set_root(child);
    }
    if (lv == 0 || !l.underfull(page)) return l.write(addr);
    std::uint32_t parent_addr = at_level(x, lv - 1).address;
    int j = at_level(x, lv - 1).item;
    typename L::Node parent{};
    if ((st = l.read(parent_addr, parent)) < 0) return st;
    int pn = parent.count();
    if (j > pn || pn == 0 || parent.child(j) != addr) return fail(L::kModule, __LINE__, code::kCorrupt);
    bool left = j == pn;
    int sep = left ? j - 1 : j;
    std::uint32_t sib_addr = parent.child(left ? j - 1 : j + 1);
    typename L::Node sib{};
    if (sib_addr == addr || sib_addr == parent_addr) return fail(L::kModule, __LINE__, code::kCorrupt);
    if ((st = l.read(sib_addr, sib)) < 0) return st;
    // Three distinct pages are resident now (at least three buffers): page, parent, sibling.
    l.pin(0);
    l.pin(1);
    l.pin(2);
    if ((st = l.read(addr, page)) < 0) return st;
    if ((st = l.read(parent_addr, parent)) < 0) return st;
    if ((st = l.read(sib_addr, sib)) < 0) return st;
    int sn = sib.count();
    if (sn == 0) return fail(L::kModule, __LINE__, code::kCorrupt);
    if (l.can_merge(page, sib)) {
      typename L::Node lp = left ? sib : page;
      typename L::Node rp = left ? page : sib;
      std::uint32_t l_addr = left ? sib_addr : addr;
      std::uint32_t r_addr = left ? addr : sib_addr;
      int ln = lp.count(), rn = rp.count();
      l.set_entry(lp, ln, parent.recno(sep), parent.key(sep));
      for (int k = 0; k < rn; ++k) l.put(lp, ln + 1 + k, l.take(rp, k));
      l.set_child(lp, ln + 1 + rn, rp.child(rn));
      l.set_count(lp, ln + 1 + rn);
      l.set_child(parent, sep + 1, l_addr);
      l.set_child(parent, sep, 0);
      if ((st = l.write(l_addr)) < 0) return st;
      later.release(r_addr);
      --lv;
      i = sep;
      continue;
    }
    if (left) {
      l.open(page, 0);
      l.set_entry(page, 0, parent.recno(sep), parent.key(sep));
      l.set_child(page, 0, sib.child(sn));
      l.set_count(page, n + 1);
      l.set_entry(parent, sep, sib.recno(sn - 1), sib.key(sn - 1));
      l.set_count(sib, sn - 1);
    } else {
      l.set_entry(page, n, parent.recno(sep), parent.key(sep));
      l.set_count(page, n + 1);
      l.set_child(page, n + 1, sib.child(0));
      l.set_entry(parent, sep, sib.recno(0), sib.key(0));
      l.close(sib, 0);
      l.set_count(sib, sn - 1);
    }
    if ((st = l.write(addr)) < 0) return st;
    if ((st = l.write(parent_addr)) < 0) return st;
    return l.write(sib_addr);
  }
}

// Removes `key` with record number `recno` (any record number in a unique index); 204 when it
// is not there. An interior key gives way to its predecessor, the greatest key of its left
// subtree, which is then removed from its leaf.
template <class L>
Status remove_steps(L& l, const std::uint8_t* key, std::uint32_t recno, bool unique) {
  auto& x = l.x;
  const int kl = l.key_length();
  Status st = search(l, key, kl, recno, unique ? 1 : 2);
  if (st != 0) return st;
  int lv = x.level;
  int i = at_level(x, lv).item;
  std::uint32_t found_addr = at_level(x, lv).address;
  typename L::Node page{};
  if ((st = l.read(found_addr, page)) < 0) return st;
  std::uint32_t c = page.child(i);
  if (c) {
    std::uint32_t addr = c;
    for (;;) {
      typename L::Node p{};
      if ((st = l.read(addr, p)) < 0) return st;
      int n = p.count();
      if ((st = push_level(l, addr, n)) < 0) return st;
      std::uint32_t down = p.child(n);
      if (!down) {
        if (n == 0) return fail(L::kModule, __LINE__, code::kCorrupt);
        at_level(x, x.level).item = static_cast<std::uint16_t>(n - 1);
        break;
      }
      addr = down;
    }
    typename L::Node leaf{};
    const PathEntry& e = at_level(x, x.level);
    if ((st = l.read(e.address, leaf)) < 0) return st;
    std::vector<std::uint8_t> pred(leaf.key(e.item), leaf.key(e.item) + kl);
    std::uint32_t pred_recno = leaf.recno(e.item);
    if ((st = l.read(found_addr, page)) < 0) return st;
    l.set_entry(page, i, pred_recno, pred.data());
    if ((st = l.write(found_addr)) < 0) return st;
    lv = x.level;
    i = at_level(x, lv).item;
  }
  LaterWrites<L> later(l);
  if ((st = remove_item(l, later, lv, i)) < 0) return st;
  // A root left with no keys but a child hands the tree to that child.
  std::uint32_t root_addr = l.root();
  typename L::Node root{};
  if ((st = l.read(root_addr, root)) < 0) return st;
  if (root.count() == 0 && root.child(0) != 0) {
    if ((st = l.set_root(root.child(0))) < 0) return st;
    later.release(root_addr);
  }
  return later.finish();
}

template <class L>
Status add(L& l, const std::uint8_t* key, std::uint32_t recno, bool unique) {
  return undoable(l, [&] { return add_steps(l, key, recno, unique); });
}
template <class L>
Status remove(L& l, const std::uint8_t* key, std::uint32_t recno, bool unique) {
  return undoable(l, [&] { return remove_steps(l, key, recno, unique); });
}

}  // namespace btree
}  // namespace reclib::index::tree
