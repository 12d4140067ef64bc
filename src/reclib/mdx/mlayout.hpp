// The MDX node layout as the index engine sees it: pages read in place, a 16-bit key count,
// items of (32-bit number, key) from offset 8, and a B+ tree of n keys and n + 1 children per
// interior node (item n carries only the rightmost child; 0 there marks a leaf).
#pragma once

#include "index/tree.hpp"
#include "index/treeupdate.hpp"
#include "mdx/mdx.hpp"

namespace reclib::mdx {

// Orders a search key against a stored key of the tag's type over `len` bytes.
int compare_keys(const MdxTag& t, const std::uint8_t* a, const std::uint8_t* b, int len);

struct Layout {
  static constexpr index::Shape kShape = index::Shape::kBPlusTree;
  static constexpr const char kModule[] = "mktree";

  struct Node {
    const MdxTag* t = nullptr;
    std::uint8_t* page = nullptr;
    const std::uint8_t* item(int i) const { return page + t->item_offsets[static_cast<std::size_t>(i)]; }
    int count() const { return get_le16(page); }
    int children() const { return count() + 1; }
    bool leaf() const { return get_le32(item(count())) == 0; }
    std::uint32_t child(int i) const { return get_le32(item(i)); }
    std::uint32_t recno(int i) const { return get_le32(item(i)); }
    const std::uint8_t* key(int i) const { return item(i) + 4; }
  };

  MdxFile& f;
  MdxTag& x;

  std::uint32_t root() const { return x.root; }
  Status read(std::uint32_t block, Node& node);
  int compare(const std::uint8_t* key, const Node& node, int i, int len) const {
    return compare_keys(x, key, node.key(i), len);
  }
  void deliver(const Node& node, int i, index::Out out) const {
    if (out.key) {
      auto* k = static_cast<std::uint8_t*>(out.key);
      std::memcpy(k, node.key(i), x.key_length);
      if (x.type == 'C') k[x.key_length] = 0;
    }
    if (out.recno) *out.recno = node.recno(i);
  }
  // A run of equal keys is walked leaf by leaf: no more leaves than pages in the file.
  std::uint64_t step_limit() const { return f.next_free() / f.blocks_per_page() + 1; }

  // ---- updates: items moved in place ----
  // An item's one number is a record number in a leaf and a child in an interior node, and the
  // number after the last item is 0 exactly in a leaf. So an item carries its number as both
  // child and record number, a zero child is the leaf's end mark, and that mark is written when
  // the count settles (set_count), where the engine's order of edits is complete.
  using Item = index::tree::Item;
  static constexpr bool kInteriorRecno = false;
  static constexpr bool kMaxSeparators = false;  // n keys, n + 1 children
  static constexpr bool kSiblingLinks = false;
  int key_length() const { return x.key_length; }
  std::uint32_t page_size() const { return f.page_bytes(); }
  Node node_of(std::uint8_t* buffer) const { return Node{&x, buffer}; }
  std::uint8_t* at(const Node& n, int i) const { return n.page + kNodeItems + static_cast<std::size_t>(i) * x.item_length; }
  Item take(const Node& n, int i) const {
    std::uint32_t number = get_le32(at(n, i));
    return Item{number, number, std::vector<std::uint8_t>(at(n, i) + 4, at(n, i) + 4 + x.key_length)};
  }
  void put(Node& n, int i, const Item& item) const {
    std::uint8_t* it = at(n, i);
    put_le32(it, item.child ? item.child : item.recno);
    std::memcpy(it + 4, item.key.data(), x.key_length);
    std::memset(it + 4 + x.key_length, 0, x.item_length - 4u - x.key_length);
  }
  void set_child(Node& n, int i, std::uint32_t c) {
    if (c != 0) put_le32(at(n, i), c);
    else end_marks.push_back({n.page, i});
  }
  // Interior items carry no record number: only the key changes.
  void set_entry(Node& n, int i, std::uint32_t, const std::uint8_t* key) const { set_key(n, i, key); }
  void set_key(Node& n, int i, const std::uint8_t* key) const { std::memcpy(at(n, i) + 4, key, x.key_length); }
  void set_count(Node& n, int count);
  void open(Node& n, int i) const {
    std::memmove(at(n, i + 1), at(n, i), static_cast<std::size_t>(n.count() - i) * x.item_length + 4);
  }
  void close(Node& n, int i) const {
    std::memmove(at(n, i), at(n, i + 1), static_cast<std::size_t>(n.count() - 1 - i) * x.item_length + 4);
  }
  bool full(const Node& n, const Item&) const { return n.count() >= x.max_keys; }
  bool underfull(const Node& n) const { return n.count() < x.half; }
  bool can_merge(const Node& a, const Node& b) const { return a.count() + b.count() < x.max_keys; }
  // The page that splits keeps O + 1 of the M + 1 items (O = M - M / 2).
  int split_at(const Node&, const std::vector<Item>&, bool) const { return x.other; }
  Status allocate(std::uint32_t& block, Node& n);
  Status write(std::uint32_t block) { return DBd4WritePage(f, x, block); }
  Status release(std::uint32_t block);
  Status set_root(std::uint32_t block);
  void pin(int slot) { DBd4LockPage(x, slot); }

  // ---- a failed update taken back (index/treeupdate.hpp) ----
  // The file's free list and end are shared by every tag: they go back with the tag's root,
  // in the file too when it is written through.
  struct Saved {
    std::uint8_t space[12];  // next free block, free-list head and count
    std::uint32_t root;
    std::uint8_t tag_changed;
    std::uint8_t file_changed;
  };
  index::PageCache& cache() { return *x.cache; }
  Saved save() const;
  Status undo(const Saved& s);

  // ---- builds: pages written straight to the file ----
  void blank(Node& n) const { std::memset(n.page, 0, f.page_bytes()); }
  // The next page of a build: the free list first, else the next free block. Every page taken
  // is kept in `placed`, so that a failed build gives them back.
  Status place(std::uint32_t& block);
  Status write_page(std::uint32_t block, const Node& n);
  std::vector<std::uint32_t> placed{};

  struct EndMark {
    std::uint8_t* page;
    int at;
  };
  std::vector<EndMark> end_marks{};  // leaf ends asked for, written when the count settles
};

inline index::Out out_of(void* key, std::uint32_t& recno) { return index::Out{key, &recno}; }

// ---- mkfind, the walks ----------------------------------------------------------------------
// Copies the caller's key into `out` (key length bytes): a character key ends at its NUL or at
// the key length and is padded with blanks; other keys are copied whole.
void prepare_key(const MdxTag& t, const void* key, std::uint8_t* out, std::size_t* text_length);
Status DBd4KeySearch(MdxFile& f, MdxTag& t, std::uint8_t* key, std::uint32_t& recno, int mode);
Status DBd4GoFirstKey(MdxFile& f, MdxTag& t, void* key, std::uint32_t& recno);
Status DBd4GoLastKey(MdxFile& f, MdxTag& t, void* key, std::uint32_t& recno);
Status DBd4GoNextKey(MdxFile& f, MdxTag& t, void* key, std::uint32_t& recno);
Status DBd4GoPreviousKey(MdxFile& f, MdxTag& t, void* key, std::uint32_t& recno);
Status DBd4GetCurrentKey(MdxFile& f, MdxTag& t, void* key, std::uint32_t& recno);
// The key and record number at the position of the descent path (203 when there is none).
Status key_at_position(MdxFile& f, MdxTag& t, void* key, std::uint32_t& recno);
// The add and delete exports: lookup, the lock of a shared file, the engine's update, the end
// of the position.
using Update = Status (*)(Layout&, const std::uint8_t* key, std::uint32_t recno, bool unique);
Status update_export(const char* module, std::int32_t tag_handle, const void* key, std::uint32_t recno, Update update);
// A shared file's stale header is read again before a tag's tree is used.
Status refresh_if_stale(MdxFile& f, MdxTag& t);
// Stores a result as the saved position (shared write-through mode).
void save_position(MdxTag& t, const void* key, std::uint32_t recno);

using Step = Status (*)(MdxFile&, MdxTag&, void*, std::uint32_t&);
// The body of the walk exports: lookup, null checks, stale header, the re-finding of a saved
// position before a relative move, the step, the saved position.
Status walk_export(const char* module, std::int32_t tag_handle, void* key, std::uint32_t* recno, Step step,
                   bool refind);

}  // namespace reclib::mdx
