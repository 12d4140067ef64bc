// The FoxPro node forms as the index engine sees them: a B+ tree whose interior item i holds the
// greatest key below child i (n keys, n children) and whose nodes name their neighbours. Every
// node read is decoded (compact leaves by their own header, interior and FoxBase nodes item by
// item); the engine's edits change the decoded items, which are encoded into the page bytes after
// each edit that leaves them fitting (a split fills a copy before cutting it to size).
#pragma once

#include <cstring>
#include <memory>

#include "fox/fox.hpp"
#include "index/tree.hpp"
#include "index/treeupdate.hpp"

namespace reclib::fox {

struct DecodedNode {
  NodeKeys keys;
  std::vector<std::uint32_t> children;
  bool leaf = false;
  bool encoded = true;   // the page holds the items (an edit may leave more than fit)
  std::size_t used = 0;  // bytes of a compact leaf being filled by a build
};

struct Layout {
  static constexpr index::Shape kShape = index::Shape::kBPlusTree;
  static constexpr const char kModule[] = "oktree";
  static constexpr bool kInteriorRecno = true;
  static constexpr bool kMaxSeparators = true;
  static constexpr bool kSiblingLinks = true;
  static constexpr std::uint32_t kNoLink = fox::kNoLink;
  using Item = index::tree::Item;

  using Decoded = DecodedNode;

  struct Node {
    std::uint8_t* page = nullptr;
    std::shared_ptr<Decoded> d;
    int count() const { return static_cast<int>(d->keys.size()); }
    int children() const { return count(); }
    bool leaf() const { return d->leaf; }
    std::uint32_t child(int i) const { return d->leaf ? 0 : d->children[static_cast<std::size_t>(i)]; }
    std::uint32_t recno(int i) const { return d->keys.records[static_cast<std::size_t>(i)]; }
    const std::uint8_t* key(int i) const { return d->keys.key(static_cast<std::size_t>(i)); }
  };

  FoxFile& f;
  FoxTag& x;
  // Searches and walks only read nodes: they may share the tag's decoded views (updates decode
  // afresh, since they edit what they read).
  bool reuse = false;

  // ---- walks ----
  std::uint32_t root() const { return x.root; }
  Status read(std::uint32_t offset, Node& node);
  int compare(const std::uint8_t* key, const Node& node, int i, int len) const {
    return std::memcmp(key, node.key(i), static_cast<std::size_t>(len));
  }
  void deliver(const Node& node, int i, index::Out out) const {
    if (out.key) {
      auto* k = static_cast<std::uint8_t*>(out.key);
      std::memcpy(k, node.key(i), x.key_length);
      if (x.pad == ' ') k[x.key_length] = 0;
    }
    if (out.recno) *out.recno = node.recno(i);
  }
  // No more entries than the smallest entries could fill the file's nodes with.
  std::uint64_t step_limit() const { return std::uint64_t{f.file_length / kNodeSize} * leaf::kArea + 1; }

  // ---- updates ----
  int key_length() const { return x.key_length; }
  std::uint32_t page_size() const { return kNodeSize; }
  Node node_of(std::uint8_t* buffer) const;
  Item take(const Node& n, int i) const {
    return Item{n.child(i), n.recno(i), std::vector<std::uint8_t>(n.key(i), n.key(i) + x.key_length)};
  }
  void put(Node& n, int i, const Item& it) const;
  void set_child(Node& n, int i, std::uint32_t c) const;
  void set_entry(Node& n, int i, std::uint32_t recno, const std::uint8_t* key) const;
  void set_key(Node& n, int i, const std::uint8_t* key) const;
  void set_count(Node& n, int c) const;
  void open(Node& n, int i) const;
  void close(Node& n, int i) const;
  bool full(const Node& n, const Item& adding) const;
  // Nodes are never rebalanced: only an emptied one goes (into its neighbour).
  bool underfull(const Node& n) const { return n.count() == 0; }
  bool can_merge(const Node& a, const Node& b) const;
  // Interior and FoxBase nodes by count; compact leaves by their encoded bytes, each half within
  // a leaf (-1 when no division fits).
  int split_at(const Node& n, const std::vector<Item>& all, bool leaf) const;
  bool fits(const Node& n) const { return n.d->encoded; }
  // The new node of a split takes the old one's attributes and compact-leaf shape; neither stays
  // the root.
  void split_header(Node& kept, Node& fresh) const;
  void make_leaf(Node& n, bool leaf) const;
  std::uint32_t left_of(const Node& n) const { return node_left(n.page); }
  std::uint32_t right_of(const Node& n) const { return node_right(n.page); }
  void set_links(Node& n, std::uint32_t left, std::uint32_t right) const {
    put_le32(n.page + node::kLeft, left);
    put_le32(n.page + node::kRight, right);
  }
  Status allocate(std::uint32_t& address, Node& n);
  Status write(std::uint32_t address) { return DBfpWritePage(f, x, address); }
  Status release(std::uint32_t address) { return free_node(f, x, address); }
  Status set_root(std::uint32_t address);
  void pin(int slot) { x.cache.pin(static_cast<std::size_t>(slot)); }

  // ---- a failed update taken back (index/treeupdate.hpp) ----
  // The free list and length are the file's, shared by every tag: they go back with the tag's
  // root, in the file too when it is written through.
  struct Saved {
    std::uint32_t free_head, file_length, root, end;
    std::uint8_t tag_changed, file_changed;
  };
  index::PageCache& cache() { return x.cache; }
  Saved save() const { return Saved{f.free_head, f.file_length, x.root, x.end, x.changed, f.changed}; }
  Status undo(const Saved& s);

  // ---- builds (otindex): pages filled item by item, each written once ----
  // New compact leaves take the tag's shape (x.shape), which the build sizes for its record numbers.
  void blank(Node& n) const;
  // A compact leaf fills while its bytes last, other pages up to the maximum items.
  bool room(const Node& n, const Item& it) const;
  void push(Node& n, const Item& it) const;
  void mark_root(Node& n) const { put_le16(n.page + node::kAttributes, static_cast<std::uint16_t>(node_attributes(n.page) | node::kRoot)); }
  // The next node: from the free list, else at the end of the file; every node taken is kept in
  // `placed`, so that a failed build gives them back.
  Status place(std::uint32_t& address);
  Status write_page(std::uint32_t address, Node& n) const;
  Status set_built_root(std::uint32_t address) {
    x.root = address;
    x.changed = 1;
    f.changed = 1;
    return 0;
  }
  std::vector<std::uint32_t> placed{};

 private:
  // Encodes the decoded items into the page when they fit; false when they do not (yet).
  bool encode(Node& n) const;
};

}  // namespace reclib::fox
