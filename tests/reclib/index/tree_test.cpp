// The tree engine over a layout unlike NDX and NTX: interior keys that are the greatest key of
// their child (n keys, n children) with record numbers, and left/right links in every node, the
// shape of the FoxPro families. Random adds and deletes against a model; after each batch the
// walks, the searches and every structural rule of such a tree are checked.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "index/tree.hpp"
#include "index/treeupdate.hpp"

namespace {

using reclib::Status;
namespace tree = reclib::index::tree;

// Lays out a small B+ tree in memory and runs the engine's add, remove, walks and search over it.
// Index owns the pages and the state that outlives a call, while GreatestKeyLayout refers to it
// and turns requests into byte operations on a page. Each update goes to the tree and to a sorted
// set of entries. After each round a recursive check collects the leaves from left to right, and
// their order is then the measure for the links and the walks.
constexpr int kKey = 6;
constexpr int kCap = 5;  // items per node
constexpr std::size_t kItem = 8 + kKey;
constexpr std::size_t kItems = 12;  // byte 0 leaf, 1 count, 4-7 left, 8-11 right
// There is room for one item more than kCap, so opening a gap in a page of five stays inside it:
// 12 + 6 * 14 = 96 bytes.
constexpr std::uint32_t kPage = kItems + (kCap + 1) * kItem;

struct Index {
  std::vector<reclib::index::PathEntry> path = std::vector<reclib::index::PathEntry>(24);
  std::int16_t level = -1;
  bool refind_pending = false;
  std::vector<std::vector<std::uint8_t>> pages{1};  // page 0 unused
  std::uint32_t root = 0;
  // The vector gives the next page to reuse and the set below tells whether a page is released.
  // Both hold the same pages and must change together.
  std::vector<std::uint32_t> free;
  std::set<std::uint32_t> freed;
};

// The top byte is widened before its shift, since as an int a value of 0x80 or more would run into
// the sign bit.
std::uint32_t get32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24); }
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct GreatestKeyLayout {
  [[maybe_unused]] static constexpr reclib::index::Shape kShape = reclib::index::Shape::kBPlusTree;
  static constexpr const char kModule[] = "treetest";
  static constexpr bool kInteriorRecno = true;
  static constexpr bool kMaxSeparators = true;
  static constexpr bool kSiblingLinks = true;
  static constexpr std::uint32_t kNoLink = 0xFFFFFFFFu;
  using Item = tree::Item;

  struct Node {
    std::uint8_t* page = nullptr;
    std::uint8_t* item(int i) const { return page + kItems + static_cast<std::size_t>(i) * kItem; }
    int count() const { return page[1]; }
    int children() const { return count(); }
    bool leaf() const { return page[0] != 0; }
    // A leaf has no children, so it answers 0, a page number that read refuses.
    std::uint32_t child(int i) const { return leaf() ? 0 : get32(item(i)); }
    std::uint32_t recno(int i) const { return get32(item(i) + 4); }
    const std::uint8_t* key(int i) const { return item(i) + 8; }
  };

  Index& x;

  std::uint32_t root() const { return x.root; }
  Status read(std::uint32_t a, Node& n) {
    // Refusing released pages makes a link or child number left pointing to one show up as an
    // error instead of as old contents.
    if (a == 0 || a >= x.pages.size() || x.freed.count(a)) return reclib::code::kCorrupt;
    // The node points into the page's own buffer. That buffer stays in place when the outer vector
    // grows, because the inner vectors are moved, so nodes remain usable across an allocate.
    n.page = x.pages[a].data();
    return 0;
  }
  int compare(const std::uint8_t* k, const Node& n, int i, int len) const {
    return std::memcmp(k, n.key(i), static_cast<std::size_t>(len));
  }
  void deliver(const Node& n, int i, reclib::index::Out out) const {
    if (out.key) std::memcpy(out.key, n.key(i), kKey);
    if (out.recno) *out.recno = n.recno(i);
  }
  std::uint64_t step_limit() const { return x.pages.size() * kCap; }

  int key_length() const { return kKey; }
  std::uint32_t page_size() const { return kPage; }
  Node node_of(std::uint8_t* b) const { return Node{b}; }
  // The key is copied, so the item stays intact while the page it came from is shifted or
  // overwritten.
  Item take(const Node& n, int i) const {
    return Item{get32(n.item(i)), n.recno(i), std::vector<std::uint8_t>(n.key(i), n.key(i) + kKey)};
  }
  void put(Node& n, int i, const Item& it) const {
    put32(n.item(i), it.child);
    set_entry(n, i, it.recno, it.key.data());
  }
  void set_child(Node& n, int i, std::uint32_t c) const { put32(n.item(i), c); }
  void set_entry(Node& n, int i, std::uint32_t r, const std::uint8_t* k) const {
    put32(n.item(i) + 4, r);
    set_key(n, i, k);
  }
  void set_key(Node& n, int i, const std::uint8_t* k) const { std::memcpy(n.item(i) + 8, k, kKey); }
  void set_count(Node& n, int c) const { n.page[1] = static_cast<std::uint8_t>(c); }
  // Moves items i and up by one place and leaves the count alone, so it must run while the count
  // is still the old one. With four items and i = 1, three items move.
  void open(Node& n, int i) const { std::memmove(n.item(i + 1), n.item(i), (n.count() - i) * kItem); }
  // Overwrites item i with those after it, again by the old count: with four items and i = 1, two
  // items move.
  void close(Node& n, int i) const { std::memmove(n.item(i), n.item(i + 1), (n.count() - 1 - i) * kItem); }
  bool full(const Node& n, const Item&) const { return n.count() >= kCap; }
  // The least fill is 5 / 2 = 2 items, so a page with one item is underfull.
  bool underfull(const Node& n) const { return n.count() < kCap / 2; }
  bool can_merge(const Node& a, const Node& b) const { return a.count() + b.count() <= kCap; }
  int split_at(const Node&, const std::vector<Item>& all, bool) const { return static_cast<int>(all.size()) / 2 - 1; }
  void make_leaf(Node& n, bool leaf) const { n.page[0] = leaf ? 1 : 0; }
  std::uint32_t left_of(const Node& n) const { return get32(n.page + 4); }
  std::uint32_t right_of(const Node& n) const { return get32(n.page + 8); }
  void set_links(Node& n, std::uint32_t l, std::uint32_t r) const {
    put32(n.page + 4, l);
    put32(n.page + 8, r);
  }
  // Takes the page released last, or adds a new one. Either way the page comes back zeroed and
  // marked as a leaf, with both links 0 rather than kNoLink, so the caller has to set them.
  Status allocate(std::uint32_t& a, Node& n) {
    if (!x.free.empty()) {
      a = x.free.back();
      x.free.pop_back();
      x.freed.erase(a);
    } else {
      a = static_cast<std::uint32_t>(x.pages.size());
      x.pages.emplace_back(kPage, 0);
    }
    x.pages[a].assign(kPage, 0);
    n.page = x.pages[a].data();
    n.page[0] = 1;
    return 0;
  }
  // The page was already changed in place, so nothing is copied here; the call only catches a
  // write to a released page.
  Status write(std::uint32_t a) { return x.freed.count(a) ? reclib::code::kCorrupt : 0; }
  Status release(std::uint32_t a) {
    x.freed.insert(a);
    x.free.push_back(a);
    return 0;
  }
  Status set_root(std::uint32_t a) {
    x.root = a;
    return 0;
  }
  void pin(int) {}
};

using Entry = std::pair<std::string, std::uint32_t>;

// Checks the tree below `a`: greatest keys above, one leaf depth, fill, and collects the leaves.
std::string check(GreatestKeyLayout& l, std::uint32_t a, int depth, int& leaf_depth, std::vector<std::uint32_t>& leaves,
                  std::vector<Entry>& out, Entry& greatest) {
  // Children are visited in item order, so out and leaves fill from left to right across the whole
  // tree.
  GreatestKeyLayout::Node n;
  if (l.read(a, n) != 0) return "bad page " + std::to_string(a);
  // The root alone may hold fewer than two items, and only it may be empty.
  if (a != l.x.root && n.count() < kCap / 2) return "underfull page " + std::to_string(a);
  if (n.count() == 0) return a == l.x.root ? "" : "empty page";
  for (int i = 0; i < n.count(); ++i) {
    Entry e{std::string(reinterpret_cast<const char*>(n.key(i)), kKey), n.recno(i)};
    if (n.leaf()) {
      out.push_back(e);
      // Each item overwrites the last one, so after the loop the caller has the entry at the end
      // of this subtree.
      greatest = e;
      continue;
    }
    Entry below;
    std::string err = check(l, n.child(i), depth + 1, leaf_depth, leaves, out, below);
    if (!err.empty()) return err;
    // Key and record number must both match, so a separator left stale by a delete is found even
    // when its key text is still right.
    if (below != e) return "interior key not the greatest of its child in page " + std::to_string(a);
    greatest = e;
  }
  if (n.leaf()) {
    // The depth is -1 until the first leaf sets it; every later leaf must agree.
    if (leaf_depth >= 0 && leaf_depth != depth) return "leaves at two depths";
    leaf_depth = depth;
    leaves.push_back(a);
  }
  return "";
}

TEST(GreatestKeyTree, AddsAndDeletesKeepEveryRuleOfTheShape) {
  Index x;
  GreatestKeyLayout l{x};
  GreatestKeyLayout::Node r;
  ASSERT_EQ(l.allocate(x.root, r), 0);
  l.set_links(r, GreatestKeyLayout::kNoLink, GreatestKeyLayout::kNoLink);
  std::set<Entry> model;
  std::mt19937 rng(11);
  auto key_of = [](unsigned v) {
    char b[16];
    // Zero padding to six digits makes byte order equal to numeric order: 42 becomes 000042 and
    // sorts before 000300.
    std::snprintf(b, sizeof b, "%06u", v);
    return std::string(b, kKey);
  };
  for (int round = 0; round < 60; ++round) {
    // Four rounds of adds are followed by two of deletes, so each cycle of six tries 240 adds and
    // then 120 deletes, and the tree both grows and shrinks.
    bool growing = round % 6 < 4;
    for (int op = 0; op < 60; ++op) {
      if (growing || model.empty()) {
        // With 300 keys and 50 record numbers, equal keys with different records are common, and
        // now and then a whole pair repeats, which must be refused as existing.
        Entry e{key_of(rng() % 300), static_cast<std::uint32_t>(rng() % 50 + 1)};
        Status st = tree::bplus::add(l, reinterpret_cast<const std::uint8_t*>(e.first.data()), e.second, false);
        ASSERT_EQ(st, model.count(e) ? reclib::code::kWarnExists : 0);
        model.insert(e);
      } else {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        Entry e = *it;
        ASSERT_EQ(tree::bplus::remove(l, reinterpret_cast<const std::uint8_t*>(e.first.data()), e.second, false), 0);
        model.erase(it);
      }
    }
    // Structure.
    int leaf_depth = -1;
    std::vector<std::uint32_t> leaves;
    std::vector<Entry> entries;
    Entry greatest;
    ASSERT_EQ(check(l, x.root, 0, leaf_depth, leaves, entries, greatest), "") << "round " << round;
    // The set sorts by key and then by record number, so the leaves must hold equal keys in rising
    // record order too.
    ASSERT_EQ(entries, std::vector<Entry>(model.begin(), model.end())) << "round " << round;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      GreatestKeyLayout::Node n;
      ASSERT_EQ(l.read(leaves[i], n), 0);
      EXPECT_EQ(l.left_of(n), i == 0 ? GreatestKeyLayout::kNoLink : leaves[i - 1]) << "round " << round;
      EXPECT_EQ(l.right_of(n), i + 1 == leaves.size() ? GreatestKeyLayout::kNoLink : leaves[i + 1]) << "round " << round;
    }
    // The walks both ways and a search for every entry.
    std::vector<Entry> walked;
    char k[kKey];
    std::uint32_t rec = 0;
    // Any status other than 0 ends the walk, an error as well as the end of the tree; a walk cut
    // short shows up in the comparison below.
    for (Status st = tree::bplus::go_end(l, false, {k, &rec}); st == 0; st = tree::bplus::next(l, {k, &rec}))
      walked.emplace_back(std::string(k, kKey), rec);
    ASSERT_EQ(walked, entries);
    std::vector<Entry> back;
    for (Status st = tree::bplus::go_end(l, true, {k, &rec}); st == 0; st = tree::bplus::previous(l, {k, &rec}))
      back.emplace_back(std::string(k, kKey), rec);
    // Reading the backward walk from its end must give the forward order again.
    ASSERT_EQ(std::vector<Entry>(back.rbegin(), back.rend()), entries);
    for (const Entry& e : model) {
      std::uint32_t got = 0;
      ASSERT_EQ(tree::bplus::search(l, reinterpret_cast<const std::uint8_t*>(e.first.data()), kKey, e.second, 2,
                                    {k, &got}),
                0);
      // Several records may share the key, so the record number shows that the search stopped on
      // this very entry.
      EXPECT_EQ(got, e.second);
    }
  }
}

}  // namespace
