// Indexes written here, by adds and deletes and by the build, read by an independent NTX reader:
// Debian's libdbd-xbase-perl index_dump must list exactly the entries this library walks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "reclib/common/index_dump.hpp"
#include "table_fixture.hpp"

namespace {

using ntxtest::Entry;

using testutil::Dumped;

// The path is put in single quotes for the shell, and stderr is thrown away, so a failing tool
// shows only through what it lists.
std::vector<Dumped> index_dump(const std::string& path, const char* type) {
  return testutil::index_dump(std::string("--type=") + type + " '" + path + "' x 2>/dev/null");
}

// The peer's listing must be this library's walk, entry for entry.
void expect_same(const std::string& path, const char* type) {
  DBFileHandle h = -1;
  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), DB_OPEN_READONLY), 0);
  IndexInfo info{};
  ASSERT_EQ(DBCLGETINDEXINFO(h, &info), 0);
  std::vector<Entry> ours = ntxtest::walk_forward(h, info.key_length);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
  // An empty walk would equal the empty listing of a tool that failed, so it must not count as
  // agreement.
  ASSERT_FALSE(ours.empty());
  std::vector<Dumped> theirs = index_dump(path, type);
  ASSERT_EQ(theirs.size(), ours.size()) << (theirs.empty() ? "" : theirs.front().key);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i) + " key [" + ours[i].key + "]");
    ASSERT_EQ(theirs[i].recno, ours[i].recno);
    if (std::string(type) == "num") {
      std::string k = ours[i].key;
      // A numeric key is stored encoded, so both sides are compared as doubles, with a tolerance
      // for the peer's decimal text.
      double v = 0;
      ASSERT_EQ(DBCLKEYTODOUBLE(&v, k.data()), 0);
      ASSERT_NEAR(std::strtod(theirs[i].key.c_str(), nullptr), v, 1e-9) << theirs[i].key;
    } else {
      // Our key has the full key length, so the peer must return the padding blanks as well.
      ASSERT_EQ(theirs[i].key, ours[i].key);
    }
  }
}

// By the limit in check_tree, a page holds 50, 90, 8 and 54 keys for these four lengths. The
// second case therefore stays on one page, while the third keeps 267 keys, more than the 80 that
// two levels can hold.
TEST(NtxPeer, AddsAndDeletesReadByIndexDump) {
  testutil::TempDir dir;
  testutil::Task task;
  struct Case {
    const char* name;
    int key_length;
    bool unique;
    int keys;
  } cases[] = {{"a.ntx", 10, false, 3000}, {"b.ntx", 1, true, 90}, {"c.ntx", 100, false, 400}, {"d.ntx", 8, true, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = ntxtest::create(dir, c.name, 'C', c.key_length, 0, c.unique);
    DBFileHandle h = -1;
    ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), 0), 0);
    // The fixed seed, used with plain remainders, repeats the same adds and deletes on every run.
    std::mt19937 rng(7);
    std::vector<std::pair<std::string, uint32_t>> added;
    for (int i = 0; i < c.keys; ++i) {
      std::string k;
      if (c.key_length == 1) {
        k = std::string(1, static_cast<char>('!' + i));
      } else {
        k = "W" + std::to_string(rng() % 100000);
      }
      // Only accepted adds are remembered. A key refused by a unique index is skipped, so the
      // deletes below name only entries that are present.
      if (DBCLADDKEY(h, k.c_str(), static_cast<uint32_t>(i + 1)) == 0) added.emplace_back(k, i + 1);
      if (i % 3 == 2 && !added.empty()) {
        std::size_t at = rng() % added.size();
        ASSERT_EQ(DBCLDELETEKEY(h, added[at].first.c_str(), added[at].second), 0);
        added.erase(added.begin() + static_cast<long>(at));
      }
    }
    // The close must come first, because expect_same reopens the file by path and the peer reads
    // it from disk.
    ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
    expect_same(path, "char");
  }
}

struct NtxPeerBuild : ntxtest::TableFixture {};

TEST_F(NtxPeerBuild, BuiltIndexesReadByIndexDump) {
  for (int i = 0; i < 4000; ++i) {
    char born[9];
    // Days stop at 28, so the date is valid in every month; row 3999 gives 19390424.
    std::snprintf(born, sizeof born, "%04d%02d%02d", 1900 + i % 120, 1 + i % 12, 1 + i % 28);
    char amount[16];
    // Amounts run from -125.00 to 125.00 and repeat after 2001 rows, which gives negative, zero
    // and equal keys.
    std::snprintf(amount, sizeof amount, "%.2f", ((i * 37) % 2001 - 1000) / 8.0);
    // 7919 and 5000 share no factor, so the 4000 names are distinct but arrive unsorted: P0,
    // P2919, P838.
    add("P" + std::to_string((i * 7919) % 5000), amount, born);
  }
  // Every build writes to the same path, so each index is compared before the next one replaces
  // it.
  ASSERT_EQ(build('C', "NAME", 10), 0);
  expect_same(index, "char");
  ASSERT_EQ(build('D', "BORN", 8), 0);
  expect_same(index, "char");
  ASSERT_EQ(build('N', "AMOUNT", 8, 2), 0);
  expect_same(index, "num");
  ASSERT_EQ(build('N', "AMOUNT+AMOUNT", 10, 3), 0);
  expect_same(index, "num");
}

}  // namespace
