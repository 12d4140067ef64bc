// Helpers of the MDX tests: an independent reader of the file header, tag table and tag headers
// (decoded by the format's own offsets), a checker of the free list, and small wrappers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "reclib/common/testutil.hpp"
#include "reclib.h"

namespace mdxtest {

inline std::uint32_t le32(const std::string& b, std::size_t at) {
  auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint16_t le16(const std::string& b, std::size_t at) {
  auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline unsigned byte(const std::string& b, std::size_t at) { return static_cast<unsigned char>(b.at(at)); }

struct TagEntry {
  std::uint32_t header_block;
  std::string name;
  unsigned forward, backward, marker;
  char type;
};

struct TagHeader {
  std::uint32_t root;
  unsigned format;
  char type;
  unsigned key_length, max_keys, secondary, item_length;
  std::string expression;
};

struct FileView {
  std::string bytes;
  unsigned version() const { return byte(bytes, 0); }
  std::string name() const { return std::string(bytes.c_str() + 4, ::strnlen(bytes.c_str() + 4, 16)); }
  unsigned blocks() const { return le16(bytes, 20); }
  unsigned page_bytes() const { return le16(bytes, 22); }
  unsigned tag_count() const { return le16(bytes, 28); }
  std::uint32_t next_free() const { return le32(bytes, 32); }
  std::uint32_t free_head() const { return le32(bytes, 36); }
  std::uint32_t free_count() const { return le32(bytes, 40); }
  TagEntry entry(unsigned t) const {
    std::size_t e = 512 + 32 * t;
    return {le32(bytes, e), std::string(bytes.c_str() + e + 4, ::strnlen(bytes.c_str() + e + 4, 11)),
            byte(bytes, e + 17), byte(bytes, e + 18), byte(bytes, e + 19), static_cast<char>(byte(bytes, e + 20))};
  }
  TagHeader tag_header(std::uint32_t block) const {
    std::size_t h = std::size_t{block} * 512;
    return {le32(bytes, h), byte(bytes, h + 8), static_cast<char>(byte(bytes, h + 9)), le16(bytes, h + 12),
            le16(bytes, h + 14), le16(bytes, h + 16), le16(bytes, h + 18),
            std::string(bytes.c_str() + h + 24, ::strnlen(bytes.c_str() + h + 24, 221))};
  }
  // The pages on the free list, in list order; empty string error when the list is sound.
  std::vector<std::uint32_t> free_list(std::string& error) const {
    std::vector<std::uint32_t> out;
    std::set<std::uint32_t> seen;
    for (std::uint32_t p = free_head(); p != 0; p = le32(bytes, std::size_t{p} * 512 + 4)) {
      if (p < 4 || p >= next_free() || std::size_t{p} * 512 + 8 > bytes.size()) {
        error = "free page out of range " + std::to_string(p);
        return out;
      }
      if (!seen.insert(p).second) {
        error = "free list loops at " + std::to_string(p);
        return out;
      }
      out.push_back(p);
    }
    if (out.size() != free_count()) error = "free count " + std::to_string(free_count()) + " for " + std::to_string(out.size());
    return out;
  }
  // The links form one chain from the head entry through tags 1 to the tag count, in order.
  std::string links_error() const {
    unsigned n = tag_count();
    if (entry(0).forward != (n ? 1u : 0u)) return "head forward link";
    for (unsigned t = 1; t <= n; ++t) {
      TagEntry e = entry(t);
      if (e.backward != t - 1) return "backward link of tag " + std::to_string(t);
      if (e.forward != (t < n ? t + 1 : 0u)) return "forward link of tag " + std::to_string(t);
      if (e.marker != 2) return "byte 19 of tag " + std::to_string(t);
    }
    return "";
  }
};

inline FileView view(const std::string& path) { return {testutil::read_file(path)}; }

inline void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

struct Entry {
  std::string key;  // key length bytes
  std::uint32_t recno;
  bool operator==(const Entry&) const = default;
};

// Orders two stored keys of a tag type as the format says: characters as unsigned bytes, dates
// as NDX date keys, numbers by their value.
inline int compare(const std::string& a, const std::string& b, char type) {
  if (type == 'D') return _DBD3COMPAREKEYS(a.data(), b.data(), 1, 8);
  if (type == 'N') {
    double x = 0, y = 0;
    DBD4KEYTODOUBLE(&x, a.data());
    DBD4KEYTODOUBLE(&y, b.data());
    return x < y ? -1 : x > y ? 1 : 0;
  }
  int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

struct TreeReport {
  std::string error;  // empty when sound
  std::vector<Entry> entries;
  std::set<std::uint32_t> pages;
  int depth = 0;
};

// Reads tag `tag`'s tree from the file and checks: counts within the maximum, leaves (item n's
// number 0) all at one depth, no page reached twice or outside the pages, every interior key
// not below its left subtree's keys and below none of its right neighbour's, entries in order
// (by record number among equal keys of a non-unique tag), no empty page but the root, and (when
// `check_fill`) every other page at least half full.
inline TreeReport check_tree(const FileView& f, unsigned tag, bool check_fill = true) {
  TreeReport rep;
  const std::string& b = f.bytes;
  std::uint32_t header = f.entry(tag).header_block;
  TagHeader th = f.tag_header(header);
  std::uint32_t root = th.root;
  rep.pages.insert(header);
  int leaf_depth = -1;
  auto key_at = [&](std::size_t base, int i) { return b.substr(base + 8 + i * th.item_length + 4, th.key_length); };
  auto num_at = [&](std::size_t base, int i) { return le32(b, base + 8 + i * th.item_length); };
  std::function<bool(std::uint32_t, int, std::string&)> walk = [&](std::uint32_t page, int depth, std::string& greatest) {
    if (page < 4 || page >= f.next_free() || std::size_t{page} * 512 + f.page_bytes() > b.size())
      return rep.error = "page out of range " + std::to_string(page), false;
    if (!rep.pages.insert(page).second) return rep.error = "page reached twice " + std::to_string(page), false;
    std::size_t base = std::size_t{page} * 512;
    int n = le16(b, base);
    if (n > static_cast<int>(th.max_keys)) return rep.error = "count above the maximum in " + std::to_string(page), false;
    if (check_fill && page != root && n < static_cast<int>(th.max_keys / 2))
      return rep.error = "underfull page " + std::to_string(page), false;
    bool leaf = num_at(base, n) == 0;
    if (leaf) {
      if (leaf_depth < 0) leaf_depth = depth;
      if (depth != leaf_depth) return rep.error = "leaves at different depths", false;
      if (n == 0 && page != root) return rep.error = "empty leaf", false;
      for (int i = 0; i < n; ++i) rep.entries.push_back({key_at(base, i), num_at(base, i)});
      if (n > 0) greatest = key_at(base, n - 1);
      return true;
    }
    if (n == 0 && page != root) return rep.error = "empty interior page", false;
    for (int i = 0; i <= n; ++i) {
      std::size_t before = rep.entries.size();
      std::string g;
      if (!walk(num_at(base, i), depth + 1, g)) return false;
      if (i < n && rep.entries.size() > before && compare(g, key_at(base, i), th.type) > 0)
        return rep.error = "interior key below its subtree in " + std::to_string(page), false;
      if (i > 0 && rep.entries.size() > before && compare(rep.entries[before].key, key_at(base, i - 1), th.type) < 0)
        return rep.error = "subtree below the separator on its left in " + std::to_string(page), false;
      if (!g.empty()) greatest = g;
    }
    return true;
  };
  std::string g;
  if (!walk(root, 0, g)) return rep;
  rep.depth = leaf_depth + 1;
  bool unique = th.format & 0x40;
  for (std::size_t i = 1; i < rep.entries.size(); ++i) {
    int c = compare(rep.entries[i - 1].key, rep.entries[i].key, th.type);
    if (c > 0 || (c == 0 && unique) || (c == 0 && rep.entries[i - 1].recno >= rep.entries[i].recno)) {
      rep.error = "entries out of order at " + std::to_string(i);
      return rep;
    }
  }
  return rep;
}

// Every page of the file is a tag's header or tree page or on the free list, exactly once. A call
// that failed half way may leave pages that nothing uses: `all_used` false lets them pass.
inline std::string check_pages(const FileView& f, bool all_used = true) {
  std::string error;
  std::vector<std::uint32_t> list = f.free_list(error);
  if (!error.empty()) return error;
  std::set<std::uint32_t> seen(list.begin(), list.end());
  for (unsigned t = 1; t <= f.tag_count(); ++t) {
    TreeReport rep = check_tree(f, t, false);
    if (!rep.error.empty()) return "tag " + std::to_string(t) + ": " + rep.error;
    for (std::uint32_t p : rep.pages)
      if (!seen.insert(p).second) return "page " + std::to_string(p) + " used twice";
  }
  std::uint32_t expected = (f.next_free() - 4) / f.blocks();
  if (all_used && seen.size() != expected)
    return std::to_string(seen.size()) + " pages accounted for of " + std::to_string(expected);
  return "";
}

// Writes a tree of `entries` (in key order) for tag `tag` of a closed file the way the format
// lays it out, independently of the library: `per_leaf` keys per leaf and `fanout` children per
// interior node, pages appended at the end of the file, the tag's root and the next free block
// set. Interior keys are the greatest key of the child on their left.
inline void write_tree(const std::string& path, unsigned tag, const std::vector<Entry>& entries, unsigned per_leaf,
                       unsigned fanout) {
  FileView f = view(path);
  std::string& b = f.bytes;
  std::uint32_t page = f.page_bytes(), blocks = f.blocks();
  std::uint32_t header = f.entry(tag).header_block;
  TagHeader th = f.tag_header(header);
  std::uint32_t next = f.next_free();
  struct Made {
    std::uint32_t block;
    std::string greatest;
  };
  auto new_page = [&]() {
    std::uint32_t at = next;
    next += blocks;
    b.resize(std::size_t{next} * 512, '\0');
    return at;
  };
  std::vector<Made> level;
  for (std::size_t i = 0; i < entries.size() || level.empty(); i += per_leaf) {
    std::uint32_t at = new_page();
    std::size_t base = std::size_t{at} * 512;
    std::size_t n = std::min<std::size_t>(per_leaf, entries.size() - std::min(i, entries.size()));
    put16(b, base, static_cast<std::uint16_t>(n));
    for (std::size_t j = 0; j < n; ++j) {
      std::size_t item = base + 8 + j * th.item_length;
      put32(b, item, entries[i + j].recno);
      b.replace(item + 4, th.key_length, entries[i + j].key);
    }
    level.push_back({at, n ? entries[i + n - 1].key : std::string()});
    if (entries.empty()) break;
  }
  while (level.size() > 1) {
    std::vector<Made> up;
    for (std::size_t i = 0; i < level.size(); i += fanout) {
      std::size_t children = std::min<std::size_t>(fanout, level.size() - i);
      std::uint32_t at = new_page();
      std::size_t base = std::size_t{at} * 512;
      put16(b, base, static_cast<std::uint16_t>(children - 1));
      for (std::size_t j = 0; j < children; ++j) {
        std::size_t item = base + 8 + j * th.item_length;
        put32(b, item, level[i + j].block);
        if (j + 1 < children) b.replace(item + 4, th.key_length, level[i + j].greatest);
      }
      up.push_back({at, level[i + children - 1].greatest});
    }
    level = up;
  }
  put32(b, std::size_t{header} * 512, level[0].block);
  put32(b, 32, next);
  (void)page;
  testutil::write_file(path, b);
}

inline int16_t create_tag(DBFileHandle h, const char* name, uint16_t type, const char* expr, uint16_t length = 10) {
  std::string e = expr;
  return DBD4CREATETAG(h, name, type, e.data(), length);
}

inline std::string numeric_key(double v) {
  std::string k(12, '\0');
  DBD4DOUBLETOKEY(k.data(), v);
  return k;
}

}  // namespace mdxtest
