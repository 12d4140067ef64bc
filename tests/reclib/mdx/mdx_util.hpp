// Helpers of the MDX tests: an independent reader of the file header, tag table and tag headers
// (decoded by the format's own offsets), a checker of the free list, and small wrappers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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
