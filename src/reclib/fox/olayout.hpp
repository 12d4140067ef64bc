// The FoxPro node forms as the index engine sees them: every node decoded (compact leaves by
// their own header, interior and FoxBase nodes item by item) into the tag's node view; a B+ tree
// whose interior item i holds the greatest key below child i (n keys, n children).
#pragma once

#include <cstring>

#include "fox/fox.hpp"
#include "index/tree.hpp"

namespace reclib::fox {

struct Layout {
  static constexpr index::Shape kShape = index::Shape::kBPlusTree;
  static constexpr const char kModule[] = "oktree";

  struct Node {
    const FoxTag* t = nullptr;
    int count() const { return static_cast<int>(t->node_keys.size()); }
    int children() const { return count(); }
    bool leaf() const { return t->node_leaf; }
    std::uint32_t child(int i) const { return t->node_leaf ? 0 : t->node_children[static_cast<std::size_t>(i)]; }
    std::uint32_t recno(int i) const { return t->node_keys.records[static_cast<std::size_t>(i)]; }
    const std::uint8_t* key(int i) const { return t->node_keys.key(static_cast<std::size_t>(i)); }
  };

  FoxFile& f;
  FoxTag& x;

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
};

}  // namespace reclib::fox
