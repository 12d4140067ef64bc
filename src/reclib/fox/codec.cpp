// The node codec: compact leaves, interior and FoxBase nodes, numeric key forms.
#include "fox/codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "frame/frame.hpp"

namespace reclib::fox {
namespace {

// Entry work area: six entry bytes, and room to read a 32-bit window from any bit position.
constexpr std::size_t kWork = 12;

// Shifting a 32-bit value by 32 is undefined, so widths of 32 and up take the full mask; 4 bits
// give 15.
std::uint32_t low_mask(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }

LeafShape make_shape(int d, int e) {
  LeafShape s;
  s.dup_bits = s.trail_bits = static_cast<std::uint8_t>(d);
  // The mask fields are one byte wide, so d must be at most 8, which covers key lengths up to 255.
  s.dup_mask = s.trail_mask = static_cast<std::uint8_t>(low_mask(d));
  s.entry_bytes = static_cast<std::uint8_t>(e);
  // The record number gets the bits the two counts leave: e = 3 and d = 4 give 24 - 8 = 16, so
  // records up to 65535.
  s.record_bits = static_cast<std::uint8_t>(8 * e - 2 * d);
  s.record_mask = std::min<std::uint32_t>(low_mask(s.record_bits), leaf::kMaxRecord);
  return s;
}

// Counts cut to what the shape's masks can say; the bytes they cannot cover are stored.
DupTrail fit_counts(DupTrail c, const LeafShape& s) {
  // With a mask of 15, a duplicate count of 20 becomes 15 and the five further matching bytes are
  // stored again; a reader still rebuilds the same key.
  c.dup = std::min<std::uint16_t>(c.dup, s.dup_mask);
  c.trail = std::min<std::uint16_t>(c.trail, s.trail_mask);
  return c;
}

// Packs the record number lowest, then the duplicate count, then the trailing count, low byte
// first. With 16 record bits and 4-bit counts, record 5, dup 3, trail 2 make 0x230005, stored as
// 05 00 23. The value is built in 64 bits because an entry can be wider than 32.
void put_entry(std::uint8_t* at, const LeafShape& s, std::uint32_t record, DupTrail c) {
  std::uint64_t v = (std::uint64_t{record} & s.record_mask & low_mask(s.record_bits)) |
                    (std::uint64_t{c.dup} << s.record_bits) |
                    (std::uint64_t{c.trail} << (s.record_bits + s.dup_bits));
  for (int i = 0; i < s.entry_bytes; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

int bits_for(std::uint32_t v) { return v == 0 ? 1 : std::bit_width(v); }

// Key length 10 gives d = 4, e = 3, r = 16; key length 32 gives d = 6, e = 4, r = 20.
LeafShape shape_for_new(std::uint16_t key_length, bool directory) {
  int d = bits_for(key_length);
  int e = directory ? 4 : d == 1 ? 2 : d <= 5 ? 3 : 4;
  return make_shape(d, e);
}

LeafShape shape_for_records(std::uint16_t key_length, std::uint32_t greatest) {
  int d = bits_for(key_length);
  // Adding 7 rounds up to whole bytes, and the spare bits go to the record number. For key length
  // 10, a greatest record of 65535 needs (8 + 16 + 7) / 8 = 3 bytes, while 70000 needs (8 + 17 +
  // 7) / 8 = 4.
  return make_shape(d, (2 * d + bits_for(greatest) + 7) / 8);
}

bool read_shape(const std::uint8_t* page, LeafShape& out) {
  LeafShape s;
  s.record_mask = get_le32(page + leaf::kRecordMask);
  s.dup_mask = page[leaf::kDupMask];
  s.trail_mask = page[leaf::kTrailMask];
  s.record_bits = page[leaf::kRecordBits];
  s.dup_bits = page[leaf::kDupBits];
  s.trail_bits = page[leaf::kTrailBits];
  s.entry_bytes = page[leaf::kEntryBytes];
  if (s.entry_bytes < 1 || s.entry_bytes > leaf::kMaxEntryBytes) return false;
  if (s.dup_bits > 8 || s.trail_bits > 8) return false;
  // This also keeps record_bits within the entry, on which decode_leaf relies when it reads its
  // 32-bit window from the work area.
  if (s.record_bits + s.dup_bits + s.trail_bits > 8 * s.entry_bytes) return false;
  // Assigned only after every check, so a refused header leaves the caller's shape as it was.
  out = s;
  return true;
}

void write_shape(std::uint8_t* page, const LeafShape& s) {
  put_le32(page + leaf::kRecordMask, s.record_mask);
  page[leaf::kDupMask] = s.dup_mask;
  page[leaf::kTrailMask] = s.trail_mask;
  page[leaf::kRecordBits] = s.record_bits;
  page[leaf::kDupBits] = s.dup_bits;
  page[leaf::kTrailBits] = s.trail_bits;
  page[leaf::kEntryBytes] = s.entry_bytes;
}

DupTrail count_dup_trail(const std::uint8_t* prev, const std::uint8_t* key, std::uint16_t key_length,
                         std::uint8_t pad) {
  // Duplicates are counted first and the trailing run stops where they end, so no byte is counted
  // twice. With blank padding, "ABXY  " after "ABCD  " gives dup 2 and trail 2, leaving "XY" to
  // store. A key equal to its predecessor is all duplicate, with trail 0.
  DupTrail c;
  while (c.dup < key_length && prev[c.dup] == key[c.dup]) ++c.dup;
  if (c.dup == key_length) return c;
  while (key_length - c.trail > c.dup && key[key_length - c.trail - 1] == pad) ++c.trail;
  return c;
}

bool decode_leaf(const std::uint8_t* page, const LeafShape& s, std::uint16_t key_length, std::uint8_t pad,
                 NodeKeys& out) {
  out.clear();
  out.key_length = key_length;
  const std::uint32_t n = node_count(page);
  const std::uint32_t entries_end = leaf::kEntries + n * s.entry_bytes;
  // Checked before anything is reserved or read, so a damaged count cannot lead past the node.
  if (s.entry_bytes == 0 || entries_end > kNodeSize) return false;
  out.keys.reserve(std::size_t{n} * key_length);
  out.records.reserve(n);
  std::uint8_t key[kMaxKeyLength + 1];
  if (key_length > kMaxKeyLength) return false;
  // The first entry's duplicate count refers to a key made wholly of pad bytes; encode_leaf starts
  // from the same one.
  std::memset(key, pad, key_length);
  std::uint32_t cursor = kNodeSize;  // stored bytes grow down from the end of the node
  const std::uint8_t* entry = page + leaf::kEntries;
  for (std::uint32_t i = 0; i < n; ++i, entry += s.entry_bytes) {
    std::uint8_t work[kWork] = {};
    std::memcpy(work, entry, s.entry_bytes);
    std::uint32_t record = get_le32(work) & s.record_mask;
    // Reads from the byte in which the counts begin and shifts off the record bits before them: 14
    // record bits mean byte 1, shift 6. At least 25 bits remain, enough for two 8-bit counts.
    std::uint32_t counts = (get_le32(work + s.record_bits / 8) >> (s.record_bits % 8)) & 0xFFFFu;
    std::uint32_t dup = counts & s.dup_mask;
    std::uint32_t trail = (counts >> s.dup_bits) & s.trail_mask;
    if (dup + trail > key_length) return false;
    std::uint32_t stored = key_length - dup - trail;
    // The cursor starts at or above entries_end and this test keeps it there, so the unsigned
    // subtraction cannot wrap.
    if (cursor - entries_end < stored) return false;
    cursor -= stored;
    // The first dup bytes of the buffer still hold the previous key, so entries have to be decoded
    // in order from the first.
    std::memcpy(key + dup, page + cursor, stored);
    std::memset(key + key_length - trail, pad, trail);
    out.push_back(key, record);
  }
  return get_le16(page + leaf::kFreeBytes) == cursor - entries_end;
}

// The cost depends on the predecessor, so inserting or removing a key also changes the cost of the
// key after it. With 3-byte entries and key length 10, dup 3 and trail 4 cost 3 + 3 = 6 bytes.
std::size_t entry_cost(const std::uint8_t* prev, const std::uint8_t* key, std::uint16_t key_length,
                       const LeafShape& s, std::uint8_t pad) {
  DupTrail c = fit_counts(count_dup_trail(prev, key, key_length, pad), s);
  return s.entry_bytes + key_length - c.dup - c.trail;
}

std::size_t leaf_bytes(const NodeKeys& keys, const LeafShape& s, std::uint8_t pad) {
  // Stands in as predecessor of the first key, so the key length must not exceed kMaxKeyLength;
  // encode_leaf checks that before calling.
  std::uint8_t pads[kMaxKeyLength];
  std::memset(pads, pad, sizeof pads);
  std::size_t total = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    total += entry_cost(i ? keys.key(i - 1) : pads, keys.key(i), keys.key_length, s, pad);
  }
  return total;
}

bool encode_leaf(const NodeKeys& keys, const LeafShape& s, std::uint8_t pad, std::uint8_t* page) {
  const std::uint16_t kl = keys.key_length;
  if (kl > kMaxKeyLength || s.entry_bytes == 0 || s.entry_bytes > leaf::kMaxEntryBytes) return false;
  if (leaf_bytes(keys, s, pad) > leaf::kArea) return false;
  // Both limits matter: a shape read from a page may have a mask wider than its bit count, and
  // put_entry would then silently cut the number.
  for (std::uint32_t r : keys.records)
    if (!holds(s, r) || r > low_mask(s.record_bits)) return false;
  std::uint8_t pads[kMaxKeyLength];
  std::memset(pads, pad, sizeof pads);
  // The leaf is built here and copied at the end; entries grow up from the start and stored bytes
  // down from the end. The size check above keeps the two from meeting.
  std::uint8_t area[leaf::kArea] = {};
  std::uint32_t cursor = leaf::kArea;
  std::uint8_t* entry = area;
  for (std::size_t i = 0; i < keys.size(); ++i, entry += s.entry_bytes) {
    DupTrail c = fit_counts(count_dup_trail(i ? keys.key(i - 1) : pads, keys.key(i), kl, pad), s);
    std::uint32_t stored = kl - c.dup - c.trail;
    cursor -= stored;
    std::memcpy(area + cursor, keys.key(i) + c.dup, stored);
    put_entry(entry, s, keys.records[i], c);
  }
  put_le16(page + node::kCount, static_cast<std::uint16_t>(keys.size()));
  // The gap between entries and stored bytes, which decode_leaf compares exactly. In a 488-byte
  // area, two 3-byte entries storing 6 and 4 bytes leave 478 - 6 = 472.
  put_le16(page + leaf::kFreeBytes, static_cast<std::uint16_t>(cursor - keys.size() * s.entry_bytes));
  write_shape(page, s);
  std::memcpy(page + leaf::kEntries, area, leaf::kArea);
  return true;
}

std::uint16_t node_attributes(const std::uint8_t* page) { return get_le16(page + node::kAttributes); }
std::uint16_t node_count(const std::uint8_t* page) { return get_le16(page + node::kCount); }
std::uint32_t node_left(const std::uint8_t* page) { return get_le32(page + node::kLeft); }
std::uint32_t node_right(const std::uint8_t* page) { return get_le32(page + node::kRight); }

// Header fields are little-endian, unlike the big-endian pointers inside the items.
void set_node_header(std::uint8_t* page, std::uint16_t attributes, std::uint16_t count, std::uint32_t left,
                     std::uint32_t right) {
  put_le16(page + node::kAttributes, attributes);
  put_le16(page + node::kCount, count);
  put_le32(page + node::kLeft, left);
  put_le32(page + node::kRight, right);
}

bool decode_items(const std::uint8_t* page, const ItemForm& f, NodeKeys& out, std::vector<std::uint32_t>* children) {
  out.clear();
  out.key_length = f.key_length;
  if (children) children->clear();
  const std::uint16_t n = node_count(page);
  // Bounds the loop below, whose items then stay within the node's item space.
  if (f.key_length == 0 || f.key_length > kMaxKeyLength || n > f.max_items()) return false;
  const std::uint8_t* item = page + node::kItems;
  for (std::uint16_t i = 0; i < n; ++i, item += f.item_size()) {
    // In the non-compact form record_at and child_at are the same offset, so records and children
    // receive the same pointer.
    out.push_back(item, get_be32(item + f.record_at()));
    if (children) children->push_back(get_be32(item + f.child_at()));
  }
  return true;
}

bool encode_items(const NodeKeys& keys, const std::vector<std::uint32_t>* children, const ItemForm& f,
                  std::uint8_t* page) {
  if (keys.size() > f.max_items() || keys.key_length != f.key_length) return false;
  if (children && children->size() != keys.size()) return false;
  // Cleared only after the checks, so a refusal leaves the page unchanged. Attributes and sibling
  // links are not written here.
  std::memset(page + node::kItems, 0, kNodeSize - node::kItems);
  std::uint8_t* item = page + node::kItems;
  for (std::size_t i = 0; i < keys.size(); ++i, item += f.item_size()) {
    std::memcpy(item, keys.key(i), f.key_length);
    // A non-compact interior item has a single pointer slot, which belongs to the child, so its
    // record number is dropped.
    if (f.compact || !children) put_be32(item + f.record_at(), keys.records[i]);
    if (children) put_be32(item + f.child_at(), (*children)[i]);
  }
  put_le16(page + node::kCount, static_cast<std::uint16_t>(keys.size()));
  return true;
}

void init_empty_root(std::uint8_t* page, const LeafShape* compact_shape) {
  std::memset(page, 0, kNodeSize);
  set_node_header(page, node::kRoot | node::kLeaf, 0, kNoLink, kNoLink);
  if (!compact_shape) return;
  write_shape(page, *compact_shape);
  // An empty compact leaf must state the whole area as free, or decode_leaf would reject it.
  put_le16(page + leaf::kFreeBytes, static_cast<std::uint16_t>(leaf::kArea));
}

// 1.0 (3F F0 ...) becomes BF F0 ..., -1.0 (BF F0 ...) becomes 40 0F FF ... and -2.0 becomes 3F FF
// FF ..., so they sort -2, -1, 1. Negative zero gives 7F FF ... and sorts just below zero's 80 00
// ..., as a different key.
void double_to_key(double value, std::uint8_t* key) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) key[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  if (key[0] & 0x80) {
    for (int i = 0; i < 8; ++i) key[i] = static_cast<std::uint8_t>(~key[i]);
  } else {
    key[0] |= 0x80;
  }
}

// A set top bit marks a value that was not negative, so only that bit is cleared; otherwise all 64
// bits are complemented back. This restores the exact bits double_to_key was given.
double key_to_double(const std::uint8_t* key) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | key[i];
  if (key[0] & 0x80)
    bits &= ~(std::uint64_t{1} << 63);
  else
    bits = ~bits;
  return std::bit_cast<double>(bits);
}

}  // namespace reclib::fox
