// The NDX page layout as the index engine sees it: pages read in place (fixed items of child,
// record number and key), a B+ tree of n keys and n + 1 children per interior node.
#pragma once

#include "index/tree.hpp"
#include "index/treeupdate.hpp"
#include "ndx/ndx.hpp"

namespace reclib::ndx {

// Lets the index engine work on NDX pages in place: a Node only points at a page buffer, so reads
// decode its bytes and updates shift or overwrite them directly. An update edits a node's items
// and count, then calls write() with the page number, which writes the page out or marks it
// changed. save() and undo() bracket an update so that cached pages and header fields can go back
// together. Builds take page numbers from place() and write past the cache with write_page().
struct Layout {
  static constexpr index::Shape kShape = index::Shape::kBPlusTree;
  static constexpr const char kModule[] = "nktree";

  struct Node {
    const NdxIndex* x = nullptr;
    // Borrowed, not owned: a cache slot's buffer after read(), or the caller's own after
    // node_of().
    std::uint8_t* page = nullptr;
    int count() const { return NdxIndex::count(page); }
    // The last child stands in the slot after the last item, so child(count()) is valid while
    // recno(count()) and key(count()) are not.
    int children() const { return count() + 1; }
    bool leaf() const { return NdxIndex::is_leaf(page); }
    std::uint32_t child(int i) const { return x->child(page, i); }
    std::uint32_t recno(int i) const { return x->recno(page, i); }
    const std::uint8_t* key(int i) const { return x->key(page, i); }
  };

  NdxIndex& x;

  std::uint32_t root() const { return x.root(); }
  Status read(std::uint32_t page_no, Node& node) {
    node.x = &x;
    return read_checked(x, page_no, node.page);
  }
  int compare(const std::uint8_t* key, const Node& node, int i, int len) const {
    return compare_keys(key, node.key(i), x.key_type, len);
  }
  void deliver(const Node& node, int i, index::Out out) const {
    if (out.key) {
      auto* k = static_cast<std::uint8_t*>(out.key);
      std::memcpy(k, node.key(i), x.key_length);
      // A character key gets a terminator, so out.key needs room for key_length + 1 bytes.
      if (x.is_char()) k[x.key_length] = 0;
    }
    if (out.recno) *out.recno = node.recno(i);
  }
  // No more entries than full pages hold.
  std::uint64_t step_limit() const { return std::uint64_t{x.page_count()} * x.max_keys + 1; }

  // ---- updates: items moved in place ----
  using Item = index::tree::Item;
  static constexpr bool kInteriorRecno = false;  // interior items carry record number 0
  static constexpr bool kMaxSeparators = false;  // n keys, n + 1 children
  static constexpr bool kSiblingLinks = false;
  int key_length() const { return x.key_length; }
  std::uint32_t page_size() const { return kPageSize; }
  Node node_of(std::uint8_t* buffer) const { return Node{&x, buffer}; }
  // The key is copied, so the item stays usable while its page is shifted or overwritten.
  Item take(const Node& n, int i) const {
    return Item{n.child(i), n.recno(i), std::vector<std::uint8_t>(n.key(i), n.key(i) + x.key_length)};
  }
  void put(Node& n, int i, const Item& item) const {
    std::uint8_t* it = x.item(n.page, i);
    put_le32(it, item.child);
    put_le32(it + 4, item.recno);
    std::memcpy(it + 8, item.key.data(), x.key_length);
    // check_header() accepts only item sizes of at least key length + 8, so this length cannot go
    // negative; key length 5 with item size 14 leaves one byte to clear.
    std::memset(it + 8 + x.key_length, 0, x.item_size - 8u - x.key_length);
  }
  void set_child(Node& n, int i, std::uint32_t c) const { x.set_child(n.page, i, c); }
  void set_entry(Node& n, int i, std::uint32_t recno, const std::uint8_t* key) const {
    put_le32(x.item(n.page, i) + 4, recno);
    set_key(n, i, key);
  }
  void set_key(Node& n, int i, const std::uint8_t* key) const { std::memcpy(x.key(n.page, i), key, x.key_length); }
  void set_count(Node& n, int count) const { NdxIndex::set_count(n.page, count); }
  void open(Node& n, int i) const {
    // The extra 4 bytes carry the rightmost child along: with 5 keys and i = 2, items 2 to 4 and
    // child 5 move up one slot. The count must still be the old one here.
    std::memmove(x.item(n.page, i + 1), x.item(n.page, i), (n.count() - i) * std::size_t{x.item_size} + 4);
  }
  void close(Node& n, int i) const {
    // With 5 keys and i = 2, items 3 and 4 and child 5 move down, and child 2 is the one lost.
    // This too relies on the old count.
    std::memmove(x.item(n.page, i), x.item(n.page, i + 1), (n.count() - 1 - i) * std::size_t{x.item_size} + 4);
  }
  bool full(const Node& n, const Item&) const { return n.count() >= x.max_keys; }
  bool underfull(const Node& n) const { return n.count() < x.half; }
  // Strictly less leaves room for one more key, the separator that an interior merge brings down:
  // with max_keys 10, 4 + 5 may merge and 5 + 5 may not.
  bool can_merge(const Node& a, const Node& b) const { return a.count() + b.count() < x.max_keys; }
  // The page that splits keeps O + 1 of the M + 1 items (O = M - M / 2).
  int split_at(const Node&, const std::vector<Item>&, bool) const { return x.other; }
  Status allocate(std::uint32_t& page_no, Node& n) {
    n.x = &x;
    return allocate_page(x, page_no, n.page);
  }
  Status write(std::uint32_t page_no) { return DBd3WritePage(x, page_no); }
  Status release(std::uint32_t page_no) { return free_page(x, page_no); }
  Status set_root(std::uint32_t page_no) {
    // Page 0 is the header and cannot be a root; checking first leaves the old root in place on
    // failure.
    if (page_no < 1 || page_no >= x.page_count()) return fail(kModule, __LINE__, code::kCorrupt);
    x.set_root(page_no);
    x.cache.mark_header();
    return write_root_field(x);
  }
  void pin(int slot) { DBd3LockPage(x, slot); }

  // ---- a failed update taken back (index/treeupdate.hpp) ----
  struct Saved {
    std::uint8_t fields[8];  // root and page count
    std::uint32_t free_head;
    std::uint8_t changed;
  };
  index::PageCache& cache() { return x.cache; }
  Saved save() const {
    Saved s{{}, x.free_head, x.changed};
    std::memcpy(s.fields, x.header, sizeof s.fields);
    return s;
  }
  // Written through, the pages and the fields go back in the file too.
  Status undo(const Saved& s) {
    Status st = x.cache.roll_back(kModule, x.os_handle, x.commit != 0, x.write_through());
    // Compared before the copy below, which would make the two equal.
    const bool moved = std::memcmp(x.header, s.fields, sizeof s.fields) != 0;
    std::memcpy(x.header, s.fields, sizeof s.fields);
    x.free_head = s.free_head;
    x.changed = s.changed;
    if (!x.write_through() || st < 0 || !moved) return st;
    st = os_write_at(x.os_handle, 0, x.header, sizeof s.fields, x.commit != 0);
    return st == code::kWrite ? fail(kModule, __LINE__, st) : st;
  }

  // ---- builds: pages written straight to the file ----
  void blank(Node& n) const { std::memset(n.page, 0, kPageSize); }
  Status place(std::uint32_t& page_no) {
    // Only the count in memory goes up; the file grows when the page is written.
    page_no = x.page_count();
    x.set_page_count(page_no + 1);
    return 0;
  }
  Status write_page(std::uint32_t page_no, const Node& n) {
    // Computed in 64 bits, so a page beyond the 4 GB range is refused instead of wrapping round to
    // a low offset and overwriting the start of the file.
    std::uint64_t offset = std::uint64_t{page_no} * kPageSize;
    if (offset + kPageSize > 0xFFFFFFFFull) return fail(kModule, __LINE__, code::kSeek);
    Status st = os_write_at(x.os_handle, static_cast<std::uint32_t>(offset), n.page, kPageSize, false);
    return st == code::kWrite ? fail(kModule, __LINE__, st) : st;
  }
};

inline index::Out out_of(void* key, std::uint32_t& recno) { return index::Out{key, &recno}; }

}  // namespace reclib::ndx
