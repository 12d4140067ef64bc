// The NTX page layout as the index engine sees it: pages read in place through their item-offset
// table, a B-tree whose interior keys are entries with their record numbers.
#pragma once

#include <cstring>

#include "index/tree.hpp"
#include "index/treeupdate.hpp"
#include "ntx/ntx.hpp"

namespace reclib::ntx {

struct Layout {
  static constexpr index::Shape kShape = index::Shape::kBTree;
  static constexpr const char kModule[] = "cktree";

  struct Node {
    std::uint8_t* page = nullptr;
    int count() const { return NtxIndex::count(page); }
    int children() const { return count() + 1; }
    bool leaf() const { return NtxIndex::is_leaf(page); }
    std::uint32_t child(int i) const { return NtxIndex::child(page, i); }
    std::uint32_t recno(int i) const { return NtxIndex::recno(page, i); }
    const std::uint8_t* key(int i) const { return NtxIndex::key(page, i); }
  };

  NtxIndex& x;

  std::uint32_t root() const { return x.root(); }
  Status read(std::uint32_t offset, Node& node) { return read_checked(x, offset, node.page); }
  int compare(const std::uint8_t* key, const Node& node, int i, int len) const {
    return std::memcmp(key, node.key(i), static_cast<std::size_t>(len));
  }
  void deliver(const Node& node, int i, index::Out out) const {
    if (out.key) {
      auto* k = static_cast<char*>(out.key);
      std::memcpy(k, node.key(i), x.key_length);
      k[x.key_length] = '\0';
    }
    if (out.recno) *out.recno = node.recno(i);
  }
  std::uint64_t step_limit() const { return key_capacity(x); }

  // ---- updates: items stay in their slots, the offset table moves ----
  using Item = index::tree::Item;
  static constexpr bool kInteriorRecno = true;  // interior keys are entries
  static constexpr bool kMaxSeparators = false;
  static constexpr bool kSiblingLinks = false;
  int key_length() const { return x.key_length; }
  std::uint32_t page_size() const { return kPageSize; }
  Node node_of(std::uint8_t* buffer) const { return Node{buffer}; }
  Item take(const Node& n, int i) const {
    return Item{n.child(i), n.recno(i), std::vector<std::uint8_t>(n.key(i), n.key(i) + x.key_length)};
  }
  void put(Node& n, int i, const Item& item) const {
    NtxIndex::set_child(n.page, i, item.child);
    set_entry(n, i, item.recno, item.key.data());
  }
  void set_child(Node& n, int i, std::uint32_t c) const { NtxIndex::set_child(n.page, i, c); }
  void set_entry(Node& n, int i, std::uint32_t recno, const std::uint8_t* key) const {
    NtxIndex::set_recno(n.page, i, recno);
    set_key(n, i, key);
  }
  void set_key(Node& n, int i, const std::uint8_t* key) const {
    std::memcpy(NtxIndex::key(n.page, i), key, x.key_length);
  }
  // The item after the last key carries only a child: its record number and key are cleared.
  void set_count(Node& n, int count) const {
    NtxIndex::set_count(n.page, count);
    x.clear_tail(n.page);
  }
  // A place at i: the spare slot (the table's last entry) moves to i.
  void open(Node& n, int i) const {
    std::uint16_t spare = NtxIndex::entry(n.page, x.max_items);
    for (int j = x.max_items; j > i; --j) NtxIndex::set_entry(n.page, j, NtxIndex::entry(n.page, j - 1));
    NtxIndex::set_entry(n.page, i, spare);
  }
  // Item i goes: its slot becomes the table's last entry.
  void close(Node& n, int i) const {
    std::uint16_t freed = NtxIndex::entry(n.page, i);
    for (int j = i; j < x.max_items; ++j) NtxIndex::set_entry(n.page, j, NtxIndex::entry(n.page, j + 1));
    NtxIndex::set_entry(n.page, x.max_items, freed);
  }
  bool full(const Node& n, const Item&) const { return n.count() >= x.max_items; }
  bool underfull(const Node& n) const { return n.count() < x.half; }
  bool can_merge(const Node& a, const Node& b) const { return a.count() + b.count() < x.max_items; }
  // The lower half of the max + 1 items goes to the new page, the next one up.
  int split_at(const Node&, const std::vector<Item>&, bool) const { return x.half; }
  Status allocate(std::uint32_t& offset, Node& n) { return allocate_page(x, offset, n.page); }
  Status write(std::uint32_t offset) { return DBclWritePage(x, offset); }
  Status release(std::uint32_t offset) { return free_page(x, offset); }
  Status set_root(std::uint32_t offset) {
    x.set_root(offset);
    x.cache.mark_header();
    return write_root_field(x);
  }
  void pin(int slot) { DBclLockPage(x, slot); }

  // ---- a failed update taken back (index/treeupdate.hpp) ----
  struct Saved {
    std::uint8_t fields[10];  // version, root and free list head
    std::uint32_t file_length;
    std::uint8_t changed;
  };
  index::PageCache& cache() { return x.cache; }
  Saved save() const {
    Saved s{{}, x.file_length, x.changed};
    std::memcpy(s.fields, x.header + hdr::kVersion, sizeof s.fields);
    return s;
  }
  // Written through, the pages and the fields go back in the file too.
  Status undo(const Saved& s) {
    Status st = x.cache.roll_back(kModule, x.os_handle, x.commit != 0, x.write_through());
    const bool moved = std::memcmp(x.header + hdr::kVersion, s.fields, sizeof s.fields) != 0;
    std::memcpy(x.header + hdr::kVersion, s.fields, sizeof s.fields);
    x.file_length = s.file_length;
    x.changed = s.changed;
    if (!x.write_through() || st < 0 || !moved) return st;
    st = os_write_at(x.os_handle, hdr::kVersion, x.header + hdr::kVersion, sizeof s.fields, x.commit != 0);
    return st == code::kWrite ? fail(kModule, __LINE__, st) : st;
  }

  // ---- builds: pages written straight to the file ----
  void blank(Node& n) const { x.init_page(n.page); }
  Status place(std::uint32_t& offset) {
    offset = x.file_length;
    x.file_length += kPageSize;
    return 0;
  }
  Status write_page(std::uint32_t offset, const Node& n) {
    x.clear_tail(n.page);
    Status st = os_write_at(x.os_handle, offset, n.page, kPageSize, false);
    return st == code::kWrite ? fail(kModule, __LINE__, st) : st;
  }
};

}  // namespace reclib::ntx
