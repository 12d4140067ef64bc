// The node codec of the FoxPro family: compact leaves decoded to keys and record numbers and
// encoded back, interior and non-compact node items, and the key forms of numbers and dates.
//
// A compact leaf is read strictly by what its own header says (masks, bit counts, entry size),
// whatever this library would have written, and refused when its counts or byte totals do not
// add up: a damaged leaf never makes a reader overrun the node or loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fox/layout.hpp"

namespace reclib::fox {

// Bits needed to hold v (1 for 0 and 1).
int bits_for(std::uint32_t v);

// The bit layout of a compact leaf's entries (leaf header bytes 14 to 23).
struct LeafShape {
  std::uint32_t record_mask = 0;
  std::uint8_t dup_mask = 0;
  std::uint8_t trail_mask = 0;
  std::uint8_t record_bits = 0;
  std::uint8_t dup_bits = 0;
  std::uint8_t trail_bits = 0;
  std::uint8_t entry_bytes = 0;
  friend bool operator==(const LeafShape&, const LeafShape&) = default;
};

// The shape of a new empty root leaf: d = t = bits of the key length; e = 2 for d = 1, 3 for d
// of 2 to 5, 4 above, and 4 for a tag directory; r = 8e - 2d.
LeafShape shape_for_new(std::uint16_t key_length, bool directory);
// The shape that holds record numbers up to `greatest` (the build and the widening): e = (2d +
// bits of greatest + 7) div 8, r = 8e - 2d, the mask at most 2^31 - 1.
LeafShape shape_for_records(std::uint16_t key_length, std::uint32_t greatest);
// Whether entries of this shape can hold the record number.
inline bool holds(const LeafShape& s, std::uint32_t record) { return record <= s.record_mask; }

// Reads the leaf header; false when no entry of it could be decoded inside its own bytes (entry
// size 0 or above 6, fields wider than the entry, counts wider than 8 bits).
bool read_shape(const std::uint8_t* page, LeafShape& out);
void write_shape(std::uint8_t* page, const LeafShape& s);

// Keys and record numbers of one node, in order, keys stored side by side.
struct NodeKeys {
  std::uint16_t key_length = 0;
  std::vector<std::uint8_t> keys;        // size() x key_length bytes
  std::vector<std::uint32_t> records;    // host order
  std::size_t size() const { return records.size(); }
  const std::uint8_t* key(std::size_t i) const { return keys.data() + i * key_length; }
  void clear() {
    keys.clear();
    records.clear();
  }
  void push_back(const std::uint8_t* k, std::uint32_t record) {
    keys.insert(keys.end(), k, k + key_length);
    records.push_back(record);
  }
};

// Duplicate and trailing counts of `key` after `prev` (DBfpGetDupTrail), before the masks cut them.
struct DupTrail {
  std::uint16_t dup = 0;
  std::uint16_t trail = 0;
};
DupTrail count_dup_trail(const std::uint8_t* prev, const std::uint8_t* key, std::uint16_t key_length,
                         std::uint8_t pad);

// Decodes every entry of a compact leaf. False (the leaf is damaged) when the entries do not fit
// the entry area, a duplicate and trailing count exceed the key length, the stored bytes would
// cross into the entries, or the free-bytes field disagrees with what the entries use.
bool decode_leaf(const std::uint8_t* page, const LeafShape& s, std::uint16_t key_length, std::uint8_t pad,
                 NodeKeys& out);

// Bytes one key takes in a leaf of this shape after `prev` (its entry and stored bytes).
std::size_t entry_cost(const std::uint8_t* prev, const std::uint8_t* key, std::uint16_t key_length,
                       const LeafShape& s, std::uint8_t pad);

// Bytes the keys take in a leaf of this shape (entries plus stored bytes); the leaf holds them
// when this is at most 488 and every record number fits the shape.
std::size_t leaf_bytes(const NodeKeys& keys, const LeafShape& s, std::uint8_t pad);

// Writes the keys as a compact leaf: count, free bytes, shape, entries and stored bytes, the gap
// zeroed (attributes and links are left as they are). False, with the page untouched, when they
// do not fit.
bool encode_leaf(const NodeKeys& keys, const LeafShape& s, std::uint8_t pad, std::uint8_t* page);

// ---- interior nodes and the nodes of a FoxBase index --------------------------------------

// The item form of a tag's interior nodes (and of every node of a FoxBase index): key, then in
// a compact tag the record number and the child offset, in a FoxBase one a single pointer (the
// record number in a leaf, the child in an interior node); all big-endian.
struct ItemForm {
  std::uint16_t key_length = 0;
  bool compact = true;
  std::uint16_t item_size() const { return static_cast<std::uint16_t>(key_length + (compact ? 8 : 4)); }
  std::uint16_t max_items() const { return static_cast<std::uint16_t>(kNodeItemBytes / item_size()); }
  std::uint16_t record_at() const { return key_length; }
  std::uint16_t child_at() const { return static_cast<std::uint16_t>(compact ? key_length + 4 : key_length); }
};

std::uint16_t node_attributes(const std::uint8_t* page);
std::uint16_t node_count(const std::uint8_t* page);
std::uint32_t node_left(const std::uint8_t* page);
std::uint32_t node_right(const std::uint8_t* page);
void set_node_header(std::uint8_t* page, std::uint16_t attributes, std::uint16_t count, std::uint32_t left,
                     std::uint32_t right);

// Decodes the items of an interior (or FoxBase) node: keys, record numbers (the pointer of a
// FoxBase node) and, for interior nodes, child offsets. False when the count exceeds the node.
bool decode_items(const std::uint8_t* page, const ItemForm& f, NodeKeys& out, std::vector<std::uint32_t>* children);
// Writes items back (count and items; the rest of the item area zeroed). False when they do not fit.
bool encode_items(const NodeKeys& keys, const std::vector<std::uint32_t>* children, const ItemForm& f,
                  std::uint8_t* page);

// An empty root leaf: attributes 3, no keys, no siblings; compact ones with the shape and 488 free bytes.
void init_empty_root(std::uint8_t* page, const LeafShape* compact_shape);

// ---- key forms -------------------------------------------------------------------------------

// A double as 8 bytes that compare as unsigned bytes in numeric order: big-endian IEEE, the
// sign bit set for values that are not negative, every byte complemented for negative ones.
void double_to_key(double value, std::uint8_t* key);
double key_to_double(const std::uint8_t* key);
// The key of a blank date.
constexpr std::uint8_t kBlankDateKey[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};

}  // namespace reclib::fox
