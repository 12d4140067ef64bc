// A small DBF table for the make-key and build tests.
#pragma once

#include <algorithm>
#include <filesystem>

#include "ntx_util.hpp"
#include "reclib/common/build_table.hpp"

namespace ntxtest {

struct TableFixture : testutil::BuildTable {
  std::string index = dir.file("T.NTX");

  int16_t build(uint16_t type, const char* expression, uint16_t length = 10, uint16_t decimals = 0) {
    // The export takes a writable expression buffer, hence the local copy.
    std::string e = expression;
    return DBCLBUILDINDEX(t, index.c_str(), type, e.data(), length, decimals);
  }
  std::vector<Entry> entries(const std::string& path) {
    DBFileHandle h = -1;
    EXPECT_EQ(DBCLOPENINDEX(&h, path.c_str(), DB_OPEN_READONLY), 0);
    IndexInfo info{};
    DBCLGETINDEXINFO(h, &info);
    auto out = walk_forward(h, info.key_length);
    // walk_backward puts each entry at the front, so equality means both directions agree,
    // including the order of equal keys.
    EXPECT_EQ(walk_backward(h, info.key_length), out);
    DBCLCLOSEINDEX(h);
    return out;
  }
  std::vector<Entry> entries() { return entries(index); }
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    // Directory iteration has no fixed order; sorting lets a test compare the names with a fixed
    // list.
    for (auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The keys DBCLMAKEKEY gives for every record, with their record numbers, in key order.
  std::vector<Entry> made_keys(const std::string& path) {
    DBFileHandle h = -1;
    EXPECT_EQ(DBCLOPENINDEX(&h, path.c_str(), DB_OPEN_READONLY), 0);
    IndexInfo info{};
    DBCLGETINDEXINFO(h, &info);
    std::vector<Entry> out;
    // Record numbers start at 1, and the key is made from the record just read.
    for (uint32_t r = 1; r <= records; ++r) {
      EXPECT_EQ(DBGETRECORD(t, r), 0);
      void* key = nullptr;
      EXPECT_EQ(DBCLMAKEKEY(t, h, &key), 0);
      if (!key) continue;
      // Padding or cutting to the key length makes these entries comparable with walked ones; pad
      // copies the text, so the key can be freed next.
      out.push_back({pad(static_cast<const char*>(key), info.key_length), r});
      DBFREEMEMORY(key);
    }
    DBCLCLOSEINDEX(h);
    // Sorting by key alone, and stably, keeps equal keys in ascending record order, as a build
    // does: (B,1), (A,2), (A,3) becomes (A,2), (A,3), (B,1).
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return out;
  }
};

}  // namespace ntxtest
