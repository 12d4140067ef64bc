// The node edits of the engine's updates over FoxPro nodes: decoded items changed, encoded back.
#include "fox/olayout.hpp"

namespace reclib::fox {
namespace {
// Failures here are logged under the layout's module (Layout::kModule).

void grow_to(NodeKeys& k, std::size_t n, std::uint16_t kl) {
  // Only ever grows: a longer list keeps its items, and added ones start as zero keys with record
  // number 0.
  if (k.size() >= n) return;
  k.keys.resize(n * kl, 0);
  k.records.resize(n, 0);
}
}  // namespace

// Builds the image in a scratch buffer and copies it over the page only when the items fit. On
// failure the page keeps its old bytes while n.d holds the new items, and fits() answers false
// until a later edit encodes.
bool Layout::encode(Node& n) const {
  std::uint8_t out[kNodeSize];
  if (n.d->leaf && x.compact()) {
    LeafShape s;
    // The leaf's own shape comes first; the tag's shape serves only when the page's cannot be
    // read.
    if (!read_shape(n.page, s)) s = x.shape;
    std::memcpy(out, n.page, kNodeSize);
    n.d->encoded = encode_leaf(n.d->keys, s, x.pad, out);
  } else {
    std::memcpy(out, n.page, node::kItems);
    n.d->encoded = encode_items(n.d->keys, n.d->leaf ? nullptr : &n.d->children, x.form, out);
  }
  if (n.d->encoded) std::memcpy(n.page, out, kNodeSize);
  return n.d->encoded;
}

// Decodes the buffer afresh instead of using the tag's shared views, so edits to this node reach
// no other reader. A buffer that does not decode becomes a node with no keys.
Layout::Node Layout::node_of(std::uint8_t* buffer) const {
  Node n;
  n.page = buffer;
  n.d = std::make_shared<Decoded>();
  n.d->leaf = node_attributes(buffer) & node::kLeaf;
  if (decode_node(x, buffer, n.d->keys, &n.d->children) < 0) n.d->keys.clear();
  n.d->keys.key_length = x.key_length;
  return n;
}

// Overwrites item i, or extends the node to reach it with zero items in any gap. Later items are
// not shifted, so an insertion needs open first. The item's key must hold x.key_length bytes.
void Layout::put(Node& n, int i, const Item& it) const {
  const auto at = static_cast<std::size_t>(i);
  grow_to(n.d->keys, at + 1, x.key_length);
  if (n.d->children.size() < at + 1) n.d->children.resize(at + 1, 0);
  std::memcpy(n.d->keys.keys.data() + at * x.key_length, it.key.data(), x.key_length);
  n.d->keys.records[at] = it.recno;
  n.d->children[at] = it.child;
  encode(n);
}

void Layout::set_child(Node& n, int i, std::uint32_t c) const {
  const auto at = static_cast<std::size_t>(i);
  if (n.d->leaf || at >= n.d->keys.size()) return;  // no trailing child in this shape
  if (n.d->children.size() < n.d->keys.size()) n.d->children.resize(n.d->keys.size(), 0);
  n.d->children[at] = c;
  encode(n);
}

void Layout::set_entry(Node& n, int i, std::uint32_t recno, const std::uint8_t* key) const {
  const auto at = static_cast<std::size_t>(i);
  if (at >= n.d->keys.size()) return;
  n.d->keys.records[at] = recno;
  std::memcpy(n.d->keys.keys.data() + at * x.key_length, key, x.key_length);
  encode(n);
}

// The record number stays as it was; set_entry replaces both.
void Layout::set_key(Node& n, int i, const std::uint8_t* key) const {
  const auto at = static_cast<std::size_t>(i);
  if (at >= n.d->keys.size()) return;
  std::memcpy(n.d->keys.keys.data() + at * x.key_length, key, x.key_length);
  encode(n);
}

void Layout::set_count(Node& n, int c) const {
  const auto count = static_cast<std::size_t>(c);
  if (n.d->keys.size() > count) {
    n.d->keys.keys.resize(count * x.key_length);
    n.d->keys.records.resize(count);
  }
  grow_to(n.d->keys, count, x.key_length);
  // Leaves get zero children too, which keeps the lists the same length for later inserts and
  // erases.
  n.d->children.resize(count, 0);
  encode(n);  // items that do not fit fail the update where the engine writes the node
}

// Makes a blank item at i, from 0 to the count inclusive, without encoding: until put fills the
// gap, the page still holds the items from before.
void Layout::open(Node& n, int i) const {
  const auto at = static_cast<std::size_t>(i);
  NodeKeys& k = n.d->keys;
  k.keys.insert(k.keys.begin() + static_cast<std::ptrdiff_t>(at * x.key_length), x.key_length, 0);
  k.records.insert(k.records.begin() + static_cast<std::ptrdiff_t>(at), 0);
  // The keys have already grown, so size() - 1 is the old count. A shorter child list is padded to
  // it, or the insert position could lie past its end.
  if (n.d->children.size() < k.size() - 1) n.d->children.resize(k.size() - 1, 0);
  n.d->children.insert(n.d->children.begin() + static_cast<std::ptrdiff_t>(at), 0);
}

void Layout::close(Node& n, int i) const {
  const auto at = static_cast<std::size_t>(i);
  NodeKeys& k = n.d->keys;
  if (at >= k.size()) return;
  k.keys.erase(k.keys.begin() + static_cast<std::ptrdiff_t>(at * x.key_length),
               k.keys.begin() + static_cast<std::ptrdiff_t>((at + 1) * x.key_length));
  k.records.erase(k.records.begin() + static_cast<std::ptrdiff_t>(at));
  if (at < n.d->children.size()) n.d->children.erase(n.d->children.begin() + static_cast<std::ptrdiff_t>(at));
  encode(n);
}

// Compact leaves are judged on the worst case, whatever the new key is: with 10-byte keys and
// 3-byte entries, 3 + 20 = 23 bytes must still fit. Other nodes go by item count.
bool Layout::full(const Node& n, const Item&) const {
  if (!(n.d->leaf && x.compact())) return n.count() >= x.form.max_items();
  LeafShape s;
  if (!read_shape(n.page, s)) s = x.shape;
  // The new key may store all its bytes and make its follower store up to all of its own.
  return leaf_bytes(n.d->keys, s, x.pad) + s.entry_bytes + 2u * x.key_length > leaf::kArea;
}

// Compact leaves are measured joined, not added up, because b's first key is then stored after a's
// last key instead of starting a leaf. The shape used is a's.
bool Layout::can_merge(const Node& a, const Node& b) const {
  if (!(a.d->leaf && x.compact())) return a.count() + b.count() <= x.form.max_items();
  NodeKeys both = a.d->keys;
  for (int i = 0; i < b.count(); ++i) both.push_back(b.key(i), b.recno(i));
  LeafShape s;
  if (!read_shape(a.page, s)) s = x.shape;
  return leaf_bytes(both, s, x.pad) <= leaf::kArea;
}

// Returns the index of the last item of the lower half. By count, 5 items give (5 - 1) / 2 = 2, so
// items 0 to 2 stay and 3 and 4 move.
int Layout::split_at(const Node& n, const std::vector<Item>& all, bool leaf) const {
  const int total = static_cast<int>(all.size());
  if (!(leaf && x.compact())) return (total - 1) / 2;
  LeafShape s;
  if (!read_shape(n.page, s)) s = x.shape;
  std::uint8_t pads[kMaxKeyLength];
  std::memset(pads, x.pad, x.key_length);
  // Bytes of the keys up to each one, and of each key as the first of a leaf.
  std::vector<std::size_t> upto(static_cast<std::size_t>(total));
  std::size_t sum = 0;
  for (int i = 0; i < total; ++i) {
    const std::uint8_t* prev = i ? all[static_cast<std::size_t>(i) - 1].key.data() : pads;
    sum += entry_cost(prev, all[static_cast<std::size_t>(i)].key.data(), x.key_length, s, x.pad);
    upto[static_cast<std::size_t>(i)] = sum;
  }
  int best = -1;
  std::size_t best_larger = 0;
  for (int i = 0; i + 1 < total; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const std::size_t lower = upto[at];
    // The first upper key is costed again as the start of a leaf. If four keys cost 12, 10, 10 and
    // 10 in sequence and 12 as a first key, upto is 12, 22, 32, 42; the larger halves are 32, 22
    // and 32, so item 1 wins. On a tie the earlier division stays.
    const std::size_t upper = entry_cost(pads, all[at + 1].key.data(), x.key_length, s, x.pad) + sum - upto[at + 1];
    const std::size_t larger = std::max(lower, upper);
    if (lower <= leaf::kArea && upper <= leaf::kArea && (best < 0 || larger < best_larger)) {
      best = i;
      best_larger = larger;
    }
  }
  return best;
}

void Layout::split_header(Node& kept, Node& fresh) const {
  const auto attributes = static_cast<std::uint16_t>(node_attributes(kept.page) & ~node::kRoot);
  put_le16(kept.page + node::kAttributes, attributes);
  put_le16(fresh.page + node::kAttributes, attributes);
  LeafShape s;
  // The new leaf needs its shape before its first encode, which reads it from the page and would
  // otherwise fall back to the tag's.
  if (kept.d->leaf && x.compact() && read_shape(kept.page, s)) write_shape(fresh.page, s);
}

// Keeps the root bit, sets or clears the leaf bit and drops every other attribute. The decoded
// items are left alone.
void Layout::make_leaf(Node& n, bool leaf) const {
  n.d->leaf = leaf;
  n.d->keys.key_length = x.key_length;
  const auto root = static_cast<std::uint16_t>(node_attributes(n.page) & node::kRoot);
  put_le16(n.page + node::kAttributes, static_cast<std::uint16_t>(root | (leaf ? node::kLeaf : 0)));
  if (leaf && x.compact()) {
    write_shape(n.page, x.shape);
    put_le16(n.page + leaf::kFreeBytes, static_cast<std::uint16_t>(leaf::kArea));
  }
}

// The node starts with no items, no neighbours and no leaf bit; make_leaf turns it into a leaf.
Status Layout::allocate(std::uint32_t& address, Node& n) {
  std::uint8_t* page = nullptr;
  Status st = allocate_node(f, x, address, page);
  if (st < 0) return st;
  n.page = page;
  n.d = std::make_shared<Decoded>();
  n.d->keys.key_length = x.key_length;
  set_node_header(page, 0, 0, kNoLink, kNoLink);
  return 0;
}

// x.root changes only after both nodes have been written without error, so an early return leaves
// the tag on its old root.
Status Layout::set_root(std::uint32_t address) {
  // The root attribute moves with the root.
  std::uint8_t* page = nullptr;
  Status st = DBfpReadPage(f, x, x.root, page);
  if (st >= 0) {
    put_le16(page, static_cast<std::uint16_t>(node_attributes(page) & ~node::kRoot));
    st = DBfpWritePage(f, x, x.root);
  }
  if (st < 0) return st;
  if ((st = DBfpReadPage(f, x, address, page)) < 0) return st;
  put_le16(page, static_cast<std::uint16_t>(node_attributes(page) | node::kRoot));
  if ((st = DBfpWritePage(f, x, address)) < 0) return st;
  x.root = address;
  x.changed = 1;
  f.changed = 1;
  // Without write-through the changed flags alone record the move here; with it, the new address
  // also goes straight into the tag's header in the file.
  if (!f.write_through()) return 0;
  std::uint8_t b[4];
  put_le32(b, address);
  st = os_write_at(f.os_handle, x.header_offset, b, 4, f.commit != 0);
  return st == code::kWrite ? RL_FAIL(st) : st;
}

}  // namespace reclib::fox
