// Helpers of the NTX tests: an independent reader of the file that checks every tree invariant
// and lists the entries in key order, and small wrappers over the exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "reclib/common/testutil.hpp"
#include "reclib.h"

namespace ntxtest {

inline std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

struct Entry {
  std::string key;
  std::uint32_t recno;
  bool operator==(const Entry&) const = default;
  bool operator<(const Entry& o) const { return key != o.key ? key < o.key : recno < o.recno; }
};

struct TreeReport {
  std::string error;  // empty when the tree is sound
  std::vector<Entry> entries;
  int depth = 0;
  std::size_t pages_used = 0;
  std::size_t pages_free = 0;
};

// Reads an NTX file and checks: the header's sizes agree with the key length, every page's
// offset table is a permutation of its item slots, counts within 0..max and at least half in
// every page but the root, all leaves at one depth, keys ascending (equal keys by ascending
// record number in a non-unique index, no equal keys in a unique one), the keys of each subtree
// between the keys around it, no page reached twice, the free list disjoint from the tree, every
// page of the file either in the tree or on the free list, and the rightmost-child item of every
// page carrying record number 0.
// `recno_order`: equal keys must come by ascending record number (true of a build, not of adds,
// which put a new duplicate after the equal keys already present).
inline TreeReport check_tree(const std::string& path, bool check_fill = true, bool recno_order = true) {
  TreeReport rep;
  std::string bytes = testutil::read_file(path);
  if (bytes.size() < 2048 || bytes.size() % 1024) {
    rep.error = "bad file length";
    return rep;
  }
  auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  std::uint32_t root = le32(b + 4), free_head = le32(b + 8);
  int is = le16(b + 12), kl = le16(b + 14), max = le16(b + 18), half = le16(b + 20);
  bool unique = b[278] != 0;
  if (le16(b) != 6 || is != kl + 8 || max != (((1020 / (kl + 10)) - 1) & ~1) || half != max / 2) {
    rep.error = "bad header";
    return rep;
  }
  std::size_t pages = bytes.size() / 1024;
  std::set<std::uint32_t> seen;
  auto page_at = [&](std::uint32_t off) -> const unsigned char* {
    if (off < 1024 || off % 1024 || off / 1024 >= pages) return nullptr;
    return b + off;
  };
  int leaf_depth = -1;
  bool have_prev = false;
  Entry prev;
  std::function<bool(std::uint32_t, int)> walk = [&](std::uint32_t off, int depth) -> bool {
    const unsigned char* p = page_at(off);
    if (!p) return rep.error = "page outside the file", false;
    if (!seen.insert(off).second) return rep.error = "page reached twice", false;
    int n = le16(p);
    if (n > max) return rep.error = "count above max", false;
    if (off != root && check_fill && n < half) return rep.error = "page below half full", false;
    if (off != root && n == 0) return rep.error = "empty page", false;
    std::vector<bool> used(static_cast<std::size_t>(max) + 1);
    std::vector<const unsigned char*> items;
    for (int i = 0; i <= max; ++i) {
      int e = le16(p + 2 + 2 * i);
      int base = 2 * max + 4;
      if (e < base || (e - base) % is || (e - base) / is > max || used[static_cast<std::size_t>((e - base) / is)])
        return rep.error = "offset table not a permutation", false;
      used[static_cast<std::size_t>((e - base) / is)] = true;
      items.push_back(p + e);
    }
    bool leaf = le32(items[0]) == 0;
    if (le32(items[static_cast<std::size_t>(n)] + 4) != 0) return rep.error = "rightmost item carries a record", false;
    for (int i = 0; i <= n; ++i) {
      std::uint32_t child = le32(items[static_cast<std::size_t>(i)]);
      if (leaf != (child == 0)) return rep.error = "mixed leaf and interior items", false;
      if (!leaf && !walk(child, depth + 1)) return false;
      if (i == n) break;
      Entry e{std::string(reinterpret_cast<const char*>(items[static_cast<std::size_t>(i)] + 8), static_cast<std::size_t>(kl)),
              le32(items[static_cast<std::size_t>(i)] + 4)};
      if (have_prev) {
        if (e.key < prev.key) return rep.error = "keys out of order", false;
        if (e.key == prev.key && unique) return rep.error = "duplicate key in a unique index", false;
        if (e.key == prev.key && recno_order && e.recno <= prev.recno) return rep.error = "equal keys not by record number", false;
      }
      prev = e;
      have_prev = true;
      rep.entries.push_back(e);
    }
    if (leaf) {
      if (leaf_depth < 0) leaf_depth = depth;
      if (leaf_depth != depth) return rep.error = "leaves at different depths", false;
    }
    return true;
  };
  if (!walk(root, 1)) return rep;
  rep.depth = leaf_depth;
  rep.pages_used = seen.size();
  for (std::uint32_t f = free_head; f; f = le32(b + f)) {
    if (!page_at(f)) return rep.error = "free page outside the file", rep;
    if (!seen.insert(f).second) return rep.error = "free page in use or listed twice", rep;
    ++rep.pages_free;
  }
  if (seen.size() != pages - 1) rep.error = "pages lost";
  return rep;
}

// Walks the index forward with the exports.
inline std::vector<Entry> walk_forward(DBFileHandle h, int key_length) {
  std::vector<Entry> out;
  std::vector<char> key(static_cast<std::size_t>(key_length) + 1);
  uint32_t rec = 0;
  int16_t st = DBCLGOFIRSTKEY(h, key.data(), &rec);
  while (st == 0) {
    out.push_back({std::string(key.data(), static_cast<std::size_t>(key_length)), rec});
    st = DBCLGONEXTKEY(h, key.data(), &rec);
  }
  return out;
}

inline std::vector<Entry> walk_backward(DBFileHandle h, int key_length) {
  std::vector<Entry> out;
  std::vector<char> key(static_cast<std::size_t>(key_length) + 1);
  uint32_t rec = 0;
  int16_t st = DBCLGOLASTKEY(h, key.data(), &rec);
  while (st == 0) {
    out.insert(out.begin(), {std::string(key.data(), static_cast<std::size_t>(key_length)), rec});
    st = DBCLGOPREVIOUSKEY(h, key.data(), &rec);
  }
  return out;
}

// A key of the key length: the text padded with blanks.
inline std::string pad(const std::string& s, int key_length) {
  std::string k = s.substr(0, static_cast<std::size_t>(key_length));
  k.resize(static_cast<std::size_t>(key_length), ' ');
  return k;
}

inline std::string create(const testutil::TempDir& dir, const std::string& name, char type, int key_length,
                          int decimals = 0, bool unique = false, std::string expr = "KEY") {
  std::string path = dir.file(name);
  int16_t st = DBCLCREATEINDEX(path.c_str(), static_cast<uint16_t>(type | (unique ? DB_CL_UNIQUE : 0)), expr.data(),
                               static_cast<uint16_t>(key_length), static_cast<uint16_t>(decimals));
  EXPECT_EQ(st, 0);
  return path;
}

}  // namespace ntxtest

namespace ntxtest {
inline void PrintTo(const Entry& e, std::ostream* os) { *os << "{\"" << e.key << "\", " << e.recno << "}"; }
}  // namespace ntxtest
