// The bottom-up tree writer of every index family's build: sorted items fill pages from the left,
// level by level, each page written straight to the file once it is full, with no search and no
// page cache. Written once over the family's layout (index/tree.hpp, index/treeupdate.hpp).
//
// A full page hands one item up: in a B-tree (and in the interior levels of a B+ tree) the item
// that arrives goes up with the full page as its child, the page keeping the item's own child
// as its last; a full B+ leaf hands up a copy of its greatest key and the arriving item starts
// the next leaf. At the end the right edge is mended: in a B+ tree an interior page left without
// a key takes the last subtree of the full page before it; in a B-tree a last page below half
// shares the keys of the full page before it evenly, through their separator.
//
// Where interior keys are the greatest key below each child and nodes name their neighbours
// (kMaxSeparators with kSiblingLinks: FoxPro), a full page goes out linked to the next page of its
// level, whose address is taken first; its greatest item goes up with the page as its child, and
// the item that did not fit starts the next page. At the end each level hands the greatest item
// of its last page up, so no level ends with an empty page. Such a layout keeps the items of a
// page being filled itself (a compact leaf fills by encoded bytes).
//
// Besides the node edits, a layout supplies for builds:
//   void blank(Node&);                              an empty page
//   Status place(std::uint32_t& address);            the next page (at the end of the file, or
//                                                    where the family takes pages)
//   Status write_page(std::uint32_t address, Node&); the page straight to the file
// and, with kMaxSeparators:
//   bool room(const Node&, const Item&) const;       the item still goes into the page
//   void push(Node&, const Item&);                   the item after the last
//   void mark_root(Node&);                           the page is the root
//   Status set_built_root(std::uint32_t address);    the index's root, once every page is out
#pragma once

#include <cstdint>
#include <vector>

#include "index/tree.hpp"
#include "index/treeupdate.hpp"

namespace reclib::index::tree {

template <class L>
class BottomUp {
  static_assert(L::kMaxSeparators == L::kSiblingLinks, "greatest-key separators come with neighbour links");

 public:
  // The root of the index as it stands (the empty root of a new one) is the first leaf.
  explicit BottomUp(L& l) : l_(l) {
    levels_.emplace_back(l_);
    levels_[0].address = l_.root();
    if constexpr (L::kMaxSeparators) open_level(0);
  }

  Status add(const std::uint8_t* key, std::uint32_t recno) {
    // One item reused for every key: a build adds millions.
    Item& item = item_;
    item.child = 0;
    item.recno = recno;
    item.key.assign(key, key + l_.key_length());
    if constexpr (L::kMaxSeparators) {
      return push_up(0, item);
    } else if constexpr (L::kShape == Shape::kBPlusTree) {
      Level& leaf = levels_[0];
      typename L::Node node = leaf.node(l_);
      if (l_.full(node, item)) {
        Item up = l_.take(node, leaf.count - 1);
        up.child = leaf.address;
        up.recno = 0;
        Status st = l_.write_page(leaf.address, node);
        if (st < 0) return st;
        if ((st = promote(1, up)) < 0) return st;
        if ((st = restart(0)) < 0) return st;
      }
      return append(0, item);
    } else {
      return add_at(0, item);
    }
  }

  // Writes the pages still open and names the top one the root.
  Status finish() {
    if constexpr (L::kMaxSeparators)
      return finish_greatest();
    else
      return finish_edges();
  }

 private:
  Status finish_edges() {
    const std::size_t top = levels_.size() - 1;
    Status st = 0;
    if constexpr (L::kShape == Shape::kBPlusTree) {
      for (std::size_t lv = top; lv-- > 1;)
        if (levels_[lv].count == 0 && (st = borrow_subtree(lv)) < 0) return st;
      set_last_children();
    } else {
      set_last_children();
      for (std::size_t lv = top; lv-- > 0;) {
        typename L::Node node = levels_[lv].node(l_);
        if (l_.underfull(node) && (st = share_edge(lv)) < 0) return st;
      }
    }
    for (Level& lv : levels_) {
      typename L::Node node = lv.node(l_);
      if ((st = l_.write_page(lv.address, node)) < 0) return st;
    }
    return l_.set_root(levels_[top].address);
  }

  struct Level {
    explicit Level(L& l) : page(l.page_size()) {
      typename L::Node n = l.node_of(page.data());
      l.blank(n);
    }
    typename L::Node node(L& l) { return l.node_of(page.data()); }
    std::uint32_t address = 0;
    std::vector<std::uint8_t> page;
    int count = 0;
    std::uint32_t last_full_address = 0;
    std::vector<std::uint8_t> last_full;  // the last full page written on this level
    // kMaxSeparators: the page being filled (its items kept by the layout) and its left neighbour.
    typename L::Node held{};
    std::uint32_t left = 0;
  };

  // ---- kMaxSeparators ----
  void open_level(std::size_t lv) {
    Level& level = levels_[lv];
    level.held = l_.node_of(level.page.data());
    l_.blank(level.held);
    l_.make_leaf(level.held, lv == 0);
    level.left = L::kNoLink;
  }

  // The item goes into the page of level lv (a new level gets its page); a full page goes first.
  Status push_up(std::size_t lv, const Item& item) {
    Status st = 0;
    if (lv >= levels_.size()) {
      if (lv >= l_.x.path.size()) return fail(L::kModule, __LINE__, code::kCorrupt);
      levels_.emplace_back(l_);
      open_level(lv);
      if ((st = l_.place(levels_[lv].address)) < 0) return st;
    }
    if (!l_.room(levels_[lv].held, item) && (st = close_full(lv)) < 0) return st;
    l_.push(levels_[lv].held, item);
    return 0;
  }

  Status write_level(std::size_t lv, std::uint32_t right) {
    Level& level = levels_[lv];
    l_.set_links(level.held, level.left, right);
    return l_.write_page(level.address, level.held);
  }

  // The page of level lv is full: out it goes, linked to the next page of the level (taken now),
  // and its greatest item goes up with it as the child; the next page starts empty.
  Status close_full(std::size_t lv) {
    std::uint32_t next = 0;
    Status st = l_.place(next);
    if (st < 0) return st;
    Level& level = levels_[lv];
    Item up = l_.take(level.held, level.held.count() - 1);
    up.child = level.address;
    if ((st = write_level(lv, next)) < 0) return st;
    l_.blank(level.held);
    l_.make_leaf(level.held, lv == 0);
    level.left = level.address;
    level.address = next;
    return push_up(lv + 1, up);
  }

  // Each level hands the greatest item of its last page up and writes it; the top page is the root.
  Status finish_greatest() {
    Status st = 0;
    for (std::size_t lv = 1; lv < levels_.size(); ++lv) {
      Item up = l_.take(levels_[lv - 1].held, levels_[lv - 1].held.count() - 1);
      up.child = levels_[lv - 1].address;
      if ((st = push_up(lv, up)) < 0) return st;
      if ((st = write_level(lv - 1, L::kNoLink)) < 0) return st;
    }
    const std::size_t top = levels_.size() - 1;
    l_.mark_root(levels_[top].held);
    if ((st = write_level(top, L::kNoLink)) < 0) return st;
    return l_.set_built_root(levels_[top].address);
  }

  Status append(std::size_t lv, const Item& item) {
    Level& level = levels_[lv];
    typename L::Node node = level.node(l_);
    l_.put(node, level.count, item);
    l_.set_count(node, ++level.count);
    return 0;
  }

  // A new empty page at level lv, placed at the end of the file.
  Status restart(std::size_t lv) {
    Level& level = levels_[lv];
    typename L::Node node = level.node(l_);
    l_.blank(node);
    level.count = 0;
    return l_.place(level.address);
  }

  // The item goes into level lv; a full page there is written and hands the item up.
  Status add_at(std::size_t lv, const Item& item) {
    if (lv >= levels_.size()) {
      if (lv >= l_.x.path.size()) return fail(L::kModule, __LINE__, code::kCorrupt);
      levels_.emplace_back(l_);
      Status st = l_.place(levels_[lv].address);
      if (st < 0) return st;
    }
    Level& level = levels_[lv];
    typename L::Node node = level.node(l_);
    if (!l_.full(node, item)) return append(lv, item);
    l_.set_child(node, level.count, item.child);
    Status st = l_.write_page(level.address, node);
    if (st < 0) return st;
    level.last_full = level.page;
    level.last_full_address = level.address;
    Item up = item;
    up.child = level.address;
    if ((st = add_at(lv + 1, up)) < 0) return st;
    return restart(lv);  // the level table may have grown: index it again
  }

  Status promote(std::size_t lv, const Item& item) { return add_at(lv, item); }

  void set_last_children() {
    for (std::size_t lv = 0; lv < levels_.size(); ++lv) {
      typename L::Node node = levels_[lv].node(l_);
      l_.set_child(node, levels_[lv].count, lv == 0 ? 0 : levels_[lv - 1].address);
    }
  }

  // B+ right edge: an interior page without a key takes the last subtree of the full page before
  // it, whose greatest separator moves up in place of the parent's last one.
  Status borrow_subtree(std::size_t lv) {
    Level& level = levels_[lv];
    Level& parent = levels_[lv + 1];
    if (level.last_full.empty() || parent.count == 0) return fail(L::kModule, __LINE__, code::kCorrupt);
    typename L::Node full = l_.node_of(level.last_full.data());
    typename L::Node node = level.node(l_);
    typename L::Node up = parent.node(l_);
    const int m = full.count();
    l_.put(node, 0, Item{full.child(m), 0, std::vector<std::uint8_t>(up.key(parent.count - 1), up.key(parent.count - 1) + l_.key_length())});
    level.count = 1;
    l_.set_count(node, 1);
    l_.set_count(full, m - 1);
    Status st = l_.write_page(level.last_full_address, full);
    if (st < 0) return st;
    l_.set_key(up, parent.count - 1, full.key(m - 1));
    return 0;
  }

  // B-tree right edge: the keys of the last full page of level lv, their separator (the last key
  // of the page above) and the short last page, shared evenly between the two pages.
  Status share_edge(std::size_t lv) {
    Level& e = levels_[lv];
    Level& up = levels_[lv + 1];
    if (e.last_full.empty() || up.count == 0) return fail(L::kModule, __LINE__, code::kCorrupt);
    typename L::Node left = l_.node_of(e.last_full.data());
    typename L::Node right = e.node(l_);
    typename L::Node parent = up.node(l_);
    std::vector<Item> keys;
    std::vector<std::uint32_t> children;
    for (int i = 0; i < left.count(); ++i) {
      keys.push_back(l_.take(left, i));
      children.push_back(left.child(i));
    }
    children.push_back(left.child(left.count()));
    keys.push_back(l_.take(parent, up.count - 1));
    for (int i = 0; i < e.count; ++i) {
      keys.push_back(l_.take(right, i));
      children.push_back(right.child(i));
    }
    children.push_back(right.child(e.count));
    const int total = static_cast<int>(keys.size());
    const int a = (total - 1) / 2;  // keys left in the left page; the next one goes up
    auto fill = [&](std::vector<std::uint8_t>& page, int from, int to) {
      page.assign(l_.page_size(), 0);
      typename L::Node n = l_.node_of(page.data());
      l_.blank(n);
      for (int i = from; i < to; ++i) {
        Item it = keys[static_cast<std::size_t>(i)];
        it.child = children[static_cast<std::size_t>(i)];
        l_.put(n, i - from, it);
      }
      l_.set_child(n, to - from, children[static_cast<std::size_t>(to)]);
      l_.set_count(n, to - from);
    };
    std::vector<std::uint8_t> new_left, new_right;
    fill(new_left, 0, a);
    fill(new_right, a + 1, total);
    const Item& sep = keys[static_cast<std::size_t>(a)];
    l_.set_entry(parent, up.count - 1, sep.recno, sep.key.data());
    e.page = std::move(new_right);
    e.count = total - a - 1;
    typename L::Node nl = l_.node_of(new_left.data());
    Status st = l_.write_page(e.last_full_address, nl);
    if (st < 0) return st;
    e.last_full = std::move(new_left);
    return 0;
  }

  L& l_;
  std::vector<Level> levels_;
  Item item_;
};

}  // namespace reclib::index::tree
