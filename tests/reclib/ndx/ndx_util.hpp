// Helpers of the NDX tests: an independent reader of the file that checks every tree invariant
// and lists the entries in key order, and small wrappers over the exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "reclib/common/testutil.hpp"
#include "reclib.h"

namespace ndxtest {

inline std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

struct Entry {
  std::string key;  // key length bytes
  std::uint32_t recno;
  bool operator==(const Entry&) const = default;
};

// What the checker found.
struct TreeReport {
  std::string error;  // empty when the tree is sound
  std::vector<Entry> entries;
  int depth = 0;
  std::uint32_t pages_used = 0;
};

// Compares two stored keys of a header key type the way the index orders them.
inline int compare(const std::string& a, const std::string& b, int type) {
  return _DBD3COMPAREKEYS(a.data(), b.data(), static_cast<uint16_t>(type), static_cast<uint16_t>(a.size()));
}

// Reads an NDX file and checks: counts within 0..M, all leaves at one depth, keys ascending
// (equal keys by record number in a non-unique index), every interior key not below any key of
// its child's subtree, the keys of child i+1 not below interior key i, no page reached twice,
// every page inside the file, and (when `check_fill`) every non-root page holding at least M / 2
// keys.
inline TreeReport check_tree(const std::string& path, bool check_fill = true) {
  TreeReport rep;
  std::string bytes = testutil::read_file(path);
  if (bytes.size() < 1024) {
    rep.error = "file too short";
    return rep;
  }
  auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  std::uint32_t root = le32(b), count = le32(b + 4);
  int kl = le16(b + 12), m = le16(b + 14), type = le16(b + 16), is = le16(b + 18);
  bool unique = b[23] != 0;
  if (std::uint64_t{count} * 512 > bytes.size()) {
    rep.error = "page count beyond the file";
    return rep;
  }
  std::set<std::uint32_t> seen;
  int leaf_depth = -1;
  // Returns the greatest key of the subtree.
  std::function<bool(std::uint32_t, int, std::string&)> walk = [&](std::uint32_t page, int depth,
                                                                   std::string& greatest) -> bool {
    if (page < 1 || page >= count) return rep.error = "page out of range " + std::to_string(page), false;
    if (!seen.insert(page).second) return rep.error = "page reached twice " + std::to_string(page), false;
    const unsigned char* p = b + std::size_t{page} * 512;
    int n = static_cast<std::int8_t>(p[0]);
    if (n < 0 || n > m) return rep.error = "bad count in page " + std::to_string(page), false;
    bool leaf = le32(p + 4) == 0;
    if (check_fill && page != root && n < m / 2)
      return rep.error = "underfull page " + std::to_string(page) + " n=" + std::to_string(n), false;
    auto key = [&](int i) { return std::string(reinterpret_cast<const char*>(p + 4 + i * is + 8), kl); };
    auto child = [&](int i) { return le32(p + 4 + i * is); };
    auto recno = [&](int i) { return le32(p + 4 + i * is + 4); };
    if (leaf) {
      if (leaf_depth < 0) leaf_depth = depth;
      if (depth != leaf_depth) return rep.error = "leaves at different depths", false;
      if (n == 0 && page != root) return rep.error = "empty leaf", false;
      for (int i = 0; i < n; ++i) {
        if (child(i) != 0) return rep.error = "child in a leaf", false;
        rep.entries.push_back({key(i), recno(i)});
      }
      if (n > 0) greatest = key(n - 1);
      return true;
    }
    if (n == 0 && page != root) return rep.error = "empty interior page", false;
    for (int i = 0; i <= n; ++i) {
      if (child(i) == 0) return rep.error = "missing child in page " + std::to_string(page), false;
      std::size_t before = rep.entries.size();
      std::string g;
      if (!walk(child(i), depth + 1, g)) return false;
      if (i < n && rep.entries.size() > before && compare(g, key(i), type) > 0)
        return rep.error = "interior key below its subtree in page " + std::to_string(page), false;
      if (i > 0 && rep.entries.size() > before && compare(rep.entries[before].key, key(i - 1), type) < 0)
        return rep.error = "subtree key below the separator on its left in page " + std::to_string(page), false;
      if (!g.empty()) greatest = g;
    }
    return true;
  };
  std::string g;
  if (!walk(root, 0, g)) return rep;
  rep.depth = leaf_depth + 1;
  rep.pages_used = static_cast<std::uint32_t>(seen.size());
  for (std::size_t i = 1; i < rep.entries.size(); ++i) {
    int c = compare(rep.entries[i - 1].key, rep.entries[i].key, type);
    if (c > 0 || (c == 0 && unique) || (c == 0 && rep.entries[i - 1].recno >= rep.entries[i].recno)) {
      rep.error = "entries out of order at " + std::to_string(i);
      return rep;
    }
  }
  return rep;
}

// Every entry through the exports, first to last.
inline std::vector<Entry> walk_forward(DBFileHandle h, int key_length) {
  std::vector<Entry> out;
  std::vector<char> k(static_cast<std::size_t>(key_length) + 1);
  uint32_t r = 0;
  int16_t st = DBD3GOFIRSTKEY(h, k.data(), &r);
  while (st == 0) {
    out.push_back({std::string(k.data(), static_cast<std::size_t>(key_length)), r});
    st = DBD3GONEXTKEY(h, k.data(), &r);
  }
  return out;
}

inline std::vector<Entry> walk_backward(DBFileHandle h, int key_length) {
  std::vector<Entry> out;
  std::vector<char> k(static_cast<std::size_t>(key_length) + 1);
  uint32_t r = 0;
  int16_t st = DBD3GOLASTKEY(h, k.data(), &r);
  while (st == 0) {
    out.insert(out.begin(), {std::string(k.data(), static_cast<std::size_t>(key_length)), r});
    st = DBD3GOPREVIOUSKEY(h, k.data(), &r);
  }
  return out;
}

// A character key of the index's length, blank padded.
inline std::string pad(std::string s, std::size_t length) {
  s.resize(length, ' ');
  return s;
}

inline std::string dkey(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}

}  // namespace ndxtest
