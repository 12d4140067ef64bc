// DBfpReadPage: a node of the current tag through the tag's page cache, and its decoding.
#include "fox/fox.hpp"

namespace reclib::fox {
namespace {
// Fetches a node through the tag's page cache and unpacks it into keys and, for a branch, child
// offsets. DBfpReadPage checks the offset with valid_node and returns a pointer into the cache,
// which decode_node can then read.
constexpr const char kModule[] = "opget";
}  // namespace

bool valid_node(const FoxFile& f, std::uint32_t offset) {
  return offset >= kNodeSize && offset % kNodeSize == 0 && offset < f.file_length;
}

Status DBfpReadPage(FoxFile& f, FoxTag& t, std::uint32_t offset, std::uint8_t*& page) {
  page = nullptr;
  if (!valid_node(f, offset)) return RL_FAIL(code::kSeek);
  Status st = t.cache.read(kModule, f.os_handle, f.commit != 0, offset);
  if (st < 0) return st;
  // This is the cache's own buffer, not a copy, so edits to it change the cached node.
  page = t.cache.slot(0).buffer;
  return 0;
}

Status decode_node(const FoxTag& t, const std::uint8_t* page, NodeKeys& keys, std::vector<std::uint32_t>* children) {
  const bool leaf = node_attributes(page) & node::kLeaf;
  bool sound = false;
  // Only compact leaves have the packed shape; compact branches and all FoxBase nodes go through
  // decode_items.
  if (leaf && t.compact()) {
    LeafShape s;
    sound = read_shape(page, s) && decode_leaf(page, s, t.key_length, t.pad, keys);
    if (children) children->clear();
  } else {
    sound = decode_items(page, t.form, keys, leaf ? nullptr : children);
    if (leaf && children) children->clear();
  }
  return sound ? Status{0} : RL_FAIL(code::kCorrupt);
}

}  // namespace reclib::fox
