// The NTX page layout as the index engine sees it: pages read in place through their item-offset
// table, a B-tree whose interior keys are entries with their record numbers.
#pragma once

#include <cstring>

#include "index/tree.hpp"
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
};

}  // namespace reclib::ntx
