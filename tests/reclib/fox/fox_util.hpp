// Helpers of the FoxPro tests: files with trees of any depth composed node by node from sorted
// entries (leaves packed by the codec up to a chosen count, interior nodes up to a chosen
// fan-out), and the model of a tag's entries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fox/codec.hpp"
#include "frame/frame.hpp"
#include "reclib.h"
#include "reclib/common/index_dump.hpp"
#include "reclib/common/testutil.hpp"

namespace foxtest {

using reclib::fox::LeafShape;
using reclib::fox::NodeKeys;

// Entries sort by key and then by record number, so equal keys keep a fixed order: ("A", 2) comes
// before ("A", 10). std::string compares its characters as unsigned bytes, so a key byte of 0x80
// sorts above all ASCII, as binary keys need.
struct Entry {
  std::string key;
  std::uint32_t recno;
  bool operator==(const Entry&) const = default;
  bool operator<(const Entry& o) const { return key != o.key ? key < o.key : recno < o.recno; }
  // GoogleTest finds this by argument lookup and uses it in failure messages. Bytes outside
  // printable ASCII appear as hex, and the unsigned char keeps c >> 4 within 0 to 15.
  friend void PrintTo(const Entry& e, std::ostream* os) {
    *os << "{";
    for (unsigned char c : e.key) {
      if (c >= 0x20 && c < 0x7F) {
        *os << c;
      } else {
        static const char hex[] = "0123456789ABCDEF";
        *os << "\\x" << hex[c >> 4] << hex[c & 15];
      }
    }
    *os << " #" << e.recno << "}";
  }
};

// Small limits give deep trees from few entries: 8 entries with leaf_max 2 and fanout 2 make 4
// leaves, 2 interior nodes and a root. leaf_max must be at least 1 and fanout at least 2, or the
// loops of compose_tree never finish.
struct TreeForm {
  std::uint16_t key_length = 10;
  bool compact = true;
  LeafShape shape{};      // compact leaves
  std::uint8_t pad = ' ';
  int leaf_max = 1000;    // most keys per leaf (fewer when the bytes run out)
  int fanout = 1000;      // most items per interior node (fewer when the node is full)
};

// The new node starts at the old size, so the image must be a multiple of 512 long for nodes to
// stay aligned. Growing may move the buffer, which ends every pointer taken with node_at before.
inline std::uint32_t append_node(std::string& image) {
  std::uint32_t at = static_cast<std::uint32_t>(image.size());
  image.append(512, '\0');
  return at;
}

inline std::uint8_t* node_at(std::string& image, std::uint32_t at) {
  return reinterpret_cast<std::uint8_t*>(image.data()) + at;
}

// Appends the nodes of a tree holding `sorted` to the image; returns the root's offset.
inline std::uint32_t compose_tree(std::string& image, const TreeForm& form, const std::vector<Entry>& sorted) {
  using namespace reclib::fox;
  const ItemForm items{form.key_length, form.compact};
  struct Up {
    std::string key;
    std::uint32_t recno;
    std::uint32_t child;
  };
  // One item for each finished node: its highest key with that key's record number, and its
  // offset. The next level up is built from these.
  std::vector<Up> level;
  // Leaves.
  std::vector<std::uint32_t> offsets;
  std::size_t i = 0;
  // The body runs at least once, so an empty list still yields one empty leaf as the root.
  do {
    NodeKeys keys;
    keys.key_length = form.key_length;
    std::uint32_t at = append_node(image);
    while (i < sorted.size() && static_cast<int>(keys.size()) < form.leaf_max) {
      // The size of a packed leaf is measured for the whole set of keys, so each entry is tried on
      // a copy. If the copy is too large, keys still holds the last set that fitted.
      NodeKeys trial = keys;
      trial.push_back(reinterpret_cast<const std::uint8_t*>(sorted[i].key.data()), sorted[i].recno);
      if (form.compact ? leaf_bytes(trial, form.shape, form.pad) > leaf::kArea : trial.size() > items.max_items())
        break;
      keys = std::move(trial);
      ++i;
    }
    std::uint8_t* p = node_at(image, at);
    set_node_header(p, node::kLeaf, 0, offsets.empty() ? kNoLink : offsets.back(), kNoLink);
    bool ok = form.compact ? encode_leaf(keys, form.shape, form.pad, p) : encode_items(keys, nullptr, items, p);
    EXPECT_TRUE(ok);
    // The right link can only be filled in once the next leaf has an offset; the last leaf keeps
    // kNoLink.
    if (!offsets.empty()) reclib::put_le32(node_at(image, offsets.back()) + node::kRight, at);
    offsets.push_back(at);
    if (keys.size())
      level.push_back({std::string(reinterpret_cast<const char*>(keys.key(keys.size() - 1)), form.key_length),
                       keys.records.back(), at});
  } while (i < sorted.size());
  // A single leaf is root and leaf at once. Returning here also covers the empty tree, for which
  // level has no element to read.
  if (offsets.size() == 1) {
    reclib::put_le16(node_at(image, offsets[0]), node::kRoot | node::kLeaf);
    return offsets[0];
  }
  // Interior levels.
  const int per_node = std::min<int>(form.fanout, items.max_items());
  // Each pass builds one level until a single node is left. Five children with a fan-out of 2 give
  // 3 nodes, then 2, then 1.
  while (level.size() > 1) {
    std::vector<Up> up;
    offsets.clear();
    for (std::size_t j = 0; j < level.size(); j += static_cast<std::size_t>(per_node)) {
      NodeKeys keys;
      keys.key_length = form.key_length;
      std::vector<std::uint32_t> children;
      for (std::size_t k = j; k < std::min(level.size(), j + per_node); ++k) {
        keys.push_back(reinterpret_cast<const std::uint8_t*>(level[k].key.data()), level[k].recno);
        children.push_back(level[k].child);
      }
      std::uint32_t at = append_node(image);
      std::uint8_t* p = node_at(image, at);
      set_node_header(p, 0, 0, offsets.empty() ? kNoLink : offsets.back(), kNoLink);
      EXPECT_TRUE(encode_items(keys, &children, items, p));
      if (!offsets.empty()) reclib::put_le32(node_at(image, offsets.back()) + node::kRight, at);
      offsets.push_back(at);
      // The last group may be short, so the index is clamped to the end of the level. The parent
      // gets the last key of the group, its highest.
      up.push_back({level[std::min(level.size(), j + per_node) - 1].key, level[std::min(level.size(), j + per_node) - 1].recno, at});
    }
    level = std::move(up);
  }
  reclib::put_le16(node_at(image, level[0].child), node::kRoot);
  return level[0].child;
}

// A single index (compact or FoxBase) holding the entries, written at `path`.
inline void make_idx(const std::string& path, const TreeForm& form, char type, std::vector<Entry> entries) {
  std::sort(entries.begin(), entries.end());
  char expr[] = "KEY";
  ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), static_cast<std::uint16_t>(type | (form.compact ? DB_FP_COMPACT : 0)), expr,
                            form.key_length),
            0);
  std::string image = testutil::read_file(path);
  // Cuts off the empty root that create wrote and keeps only the header, so the composed tree
  // starts right after it.
  image.resize(form.compact ? 1024 : 512);
  std::uint32_t root = compose_tree(image, form, entries);
  reclib::put_le32(image.data(), root);
  // The FoxBase header records the length of the file at offset 8. Left at the old value, it would
  // make the open return the warning 207.
  if (!form.compact) reclib::put_le32(image.data() + 8, static_cast<std::uint32_t>(image.size()));
  testutil::write_file(path, image);
}

struct TagSpec {
  std::string name;
  TreeForm form;
  std::vector<Entry> entries;
};

// A compound index with these tags (each tag's header, then its tree; the directory last).
inline void make_cdx(const std::string& path, std::vector<TagSpec> tags) {
  using namespace reclib::fox;
  ASSERT_EQ(DBFPCREATEINDEX(path.c_str()), 0);
  std::string image = testutil::read_file(path);
  std::vector<Entry> directory;
  for (TagSpec& t : tags) {
    std::sort(t.entries.begin(), t.entries.end());
    // Taken before the append, this is the offset of the tag's header, which the directory later
    // stores as a record number.
    std::uint32_t header = static_cast<std::uint32_t>(image.size());
    image.append(1024, '\0');
    auto* h = node_at(image, header);
    reclib::put_le16(h + hdr::kKeyLength, t.form.key_length);
    h[hdr::kOptions] = opt::kCompact | opt::kCompound;
    std::string expr = t.name + "_EXPR";
    // The count includes the NUL, which the zeros appended above supply: T1_EXPR has 7 characters
    // and is recorded as 8.
    reclib::put_le16(h + hdr::kExprLength, static_cast<std::uint16_t>(expr.size() + 1));
    reclib::put_le16(h + hdr::kExprStart, 1);
    reclib::put_le16(h + hdr::kExprRead, static_cast<std::uint16_t>(expr.size() + 1));
    std::memcpy(h + hdr::kExprCompact, expr.data(), expr.size());
    std::uint32_t root = compose_tree(image, t.form, t.entries);
    // The address is taken anew because compose_tree has grown the image and h may no longer be
    // valid.
    reclib::put_le32(node_at(image, header), root);
    std::string name = t.name;
    // Directory keys are exactly 10 bytes: shorter names are filled with blanks and longer ones
    // cut.
    name.resize(10, ' ');
    directory.push_back({name, header});
  }
  // The tags come in the caller's order, but compose_tree expects its entries sorted.
  std::sort(directory.begin(), directory.end());
  TreeForm dir;
  dir.shape = shape_for_new(10, true);
  std::uint32_t root = compose_tree(image, dir, directory);
  reclib::put_le32(image.data(), root);
  testutil::write_file(path, image);
}

// The first difference of two entry lists, or none.
inline ::testing::AssertionResult same_entries(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  // The common part is compared first, so a missing entry in the middle is reported at its
  // position and not just as a difference in count.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (!(a[i] == b[i]))
      return ::testing::AssertionFailure() << "entry " << i << ": " << ::testing::PrintToString(a[i]) << " vs "
                                           << ::testing::PrintToString(b[i]);
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " entries vs " << b.size();
  return ::testing::AssertionSuccess();
}

// The entries of a tag walked forward with the exports.
inline std::vector<Entry> walk(DBTagHandle tag, std::uint16_t key_length) {
  std::vector<Entry> out;
  std::vector<char> key(key_length + 1u);
  std::uint32_t r = 0;
  // Any nonzero status ends the walk, an error as well as the end of the keys, so callers should
  // compare the entries and not only expect the walk to stop.
  for (int16_t st = DBFPGOFIRSTKEY(tag, key.data(), &r); st == 0; st = DBFPGONEXTKEY(tag, key.data(), &r)) {
    out.push_back({std::string(key.data(), key_length), r});
    // Stops the walk if faulty links lead round in a circle.
    if (out.size() > 2000000) break;
  }
  return out;
}

// Debian's index_dump (libdbd-xbase-perl) on one tag of a file; keys without their pad.
using testutil::Dumped;
// The quotes keep a path with blanks together as one argument, and 2>&1 puts the tool's error
// messages into the output that is read.
inline std::vector<Dumped> index_dump(const std::string& path, const char* type, const std::string& tag) {
  return testutil::index_dump(std::string("--type=") + type + " '" + path + "' " + tag + " 2>&1", true);
}

}  // namespace foxtest
