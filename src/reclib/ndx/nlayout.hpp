// The NDX page layout as the index engine sees it: pages read in place (fixed items of child,
// record number and key), a B+ tree of n keys and n + 1 children per interior node.
#pragma once

#include "index/tree.hpp"
#include "ndx/ndx.hpp"

namespace reclib::ndx {

struct Layout {
  static constexpr index::Shape kShape = index::Shape::kBPlusTree;
  static constexpr const char kModule[] = "nktree";

  struct Node {
    const NdxIndex* x = nullptr;
    std::uint8_t* page = nullptr;
    int count() const { return NdxIndex::count(page); }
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
      if (x.is_char()) k[x.key_length] = 0;
    }
    if (out.recno) *out.recno = node.recno(i);
  }
  // A run of equal keys is walked leaf by leaf: no more leaves than pages.
  std::uint64_t step_limit() const { return x.page_count(); }
};

inline index::Out out_of(void* key, std::uint32_t& recno) { return index::Out{key, &recno}; }

}  // namespace reclib::ndx
