// Adds and deletes: splits, separators, redistribution, merges, freed pages and the root.
#include <gtest/gtest.h>

#include "reclib/ndx/ndx_util.hpp"

namespace {

using ndxtest::le32;
using ndxtest::pad;

// Changes one index per test through the library and checks the outcome at two levels: the raw
// bytes of the 512-byte pages, and the keys that searches, walks or check_tree report. A test
// calls open(), adds and deletes through h, then takes the bytes with file(), which flushes first
// so that pending pages are included. With keys of length 100 a page holds four, so a handful of
// keys is enough to force a split, a redistribution or a merge.
struct Updates : ::testing::Test {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("U.NDX");
  DBFileHandle h = -1;

  // Mode 0 delays writes: a changed page can stay in the cache while the file still shows the old
  // one. A test that reads the file in this mode has to flush first, unless the delay is what it
  // checks.
  void open(uint16_t type, uint16_t length, uint16_t mode = 0) {
    char expr[] = "K";
    ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), type, expr, length), 0);
    ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), mode), 0);
  }
  // h is still -1 when the index was not opened. Otherwise the close is part of the test and has
  // to succeed too.
  void TearDown() override {
    if (h >= 0) {
      EXPECT_EQ(DBD3CLOSEINDEX(h), 0);
    }
  }
  std::string file() {
    EXPECT_EQ(DBD3FLUSHINDEX(h), 0);
    return testutil::read_file(path);
  }
  // Page 0 is the header, so page 1 starts at byte 512. The pointer reaches into f's own buffer: f
  // must outlive it, and after f is assigned again the page has to be looked up anew.
  static const unsigned char* page(const std::string& f, std::uint32_t n) {
    return reinterpret_cast<const unsigned char*>(f.data()) + n * 512;
  }
};

TEST_F(Updates, FirstKeyGoesIntoTheRootLeafAndDuplicatesAreRefused) {
  open('C', 10);
  EXPECT_EQ(DBD3ADDKEY(h, "ABC", 5), 0);
  EXPECT_EQ(DBD3ADDKEY(h, "ABC", 5), 211);
  EXPECT_EQ(DBD3ADDKEY(h, "ABC", 6), 0);
  std::string f = file();
  // Byte 0 of a page is its key count. Entries start at byte 4 with a child page number (zero in a
  // leaf), then a record number, then the key, which puts the first key at byte 12.
  const unsigned char* root = page(f, 1);
  EXPECT_EQ(root[0], 2);
  EXPECT_EQ(le32(root + 4), 0u);
  EXPECT_EQ(le32(root + 8), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(root + 12), 10), "ABC       ");
  char key[11] = "ABC";
  uint32_t r = 0;
  // Two entries now have the key ABC; the search stops at the one with the lower record number, 5.
  EXPECT_EQ(DBD3KEYSEARCH(h, key, &r, 1), 0);
  EXPECT_EQ(r, 5u);
}

TEST_F(Updates, UniqueIndexRefusesTheKeyUnderAnyRecordNumber) {
  open('C' | DB_D3_UNIQUE, 10);
  EXPECT_EQ(DBD3ADDKEY(h, "ABC", 1), 0);
  EXPECT_EQ(DBD3ADDKEY(h, "ABC", 2), 211);
  EXPECT_EQ(DBD3DELETEKEY(h, "ABC", 99), 0);  // the record number does not matter here
  // 202 means an empty index, so this also proves that the delete under record number 99 removed
  // the entry.
  EXPECT_EQ(DBD3DELETEKEY(h, "ABC", 1), 202);
}

TEST_F(Updates, DescendingInsertsEndAscending) {
  open('C', 8);
  // The keys run from 100300 down to 100001. All have six digits, so text order is numeric order
  // and the walk must return records 1 to 300.
  for (int i = 300; i > 0; --i) ASSERT_EQ(DBD3ADDKEY(h, std::to_string(100000 + i).c_str(), static_cast<uint32_t>(i)), 0);
  auto entries = ndxtest::walk_forward(h, 8);
  ASSERT_EQ(entries.size(), 300u);
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].recno, i + 1);
  // Needed for its flush: check_tree opens the file by path and would not see pages still pending
  // in h.
  std::string f = file();
  EXPECT_EQ(ndxtest::check_tree(path).error, "");
}

TEST_F(Updates, RootLeafSplitsAtTheFifthKeyOfLength100) {
  open('C', 100);
  // An entry takes 4 + 4 + 100 = 108 bytes, and the 508 bytes after the count hold four. The fifth
  // key splits the leaf into [1 2 3] and [4 5], with 3, the greatest key on the left, as separator
  // in a new root.
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(DBD3ADDKEY(h, std::to_string(i).c_str(), static_cast<uint32_t>(i)), 0);
  std::string f = file();
  const auto* hd = reinterpret_cast<const unsigned char*>(f.data());
  ASSERT_EQ(le32(hd + 4), 4u);  // header, old leaf, new leaf, new root
  EXPECT_EQ(le32(hd), 3u);
  const unsigned char* root = page(f, 3);
  EXPECT_EQ(root[0], 1);
  EXPECT_EQ(le32(root + 4), 1u);
  EXPECT_EQ(root[12], '3');
  // The root has one key but two children. The second child number stands where the next entry
  // would begin, at byte 4 + 108 = 112.
  EXPECT_EQ(le32(root + 4 + 108), 2u);
  EXPECT_EQ(page(f, 1)[0], 3);
  EXPECT_EQ(page(f, 2)[0], 2);
  EXPECT_EQ(page(f, 1)[12 + 2 * 108], '3');
  EXPECT_EQ(page(f, 2)[12], '4');
  EXPECT_EQ(page(f, 2)[12 + 108], '5');
}

TEST_F(Updates, DeleteResults) {
  open('C', 10);
  EXPECT_EQ(DBD3DELETEKEY(h, "A", 1), 202);
  ASSERT_EQ(DBD3ADDKEY(h, "M", 1), 0);
  ASSERT_EQ(DBD3ADDKEY(h, "P", 2), 0);
  // N lies between M and P, so a smaller key exists and the result is 204. A lies below every key
  // and gives 203.
  EXPECT_EQ(DBD3DELETEKEY(h, "N", 1), 204);
  EXPECT_EQ(DBD3DELETEKEY(h, "A", 1), 203);
  EXPECT_EQ(DBD3DELETEKEY(h, "M", 2), 204);  // right key, wrong record
  EXPECT_EQ(ndxtest::walk_forward(h, 10).size(), 2u);
  EXPECT_EQ(DBD3DELETEKEY(h, "M", 1), 0);
  EXPECT_EQ(DBD3DELETEKEY(h, "P", 2), 0);
  // Deleting the last key keeps page 1 as an empty root leaf instead of freeing it.
  std::string f = file();
  EXPECT_EQ(page(f, 1)[0], 0);
  EXPECT_EQ(DBD3DELETEKEY(h, nullptr, 2), -221);
}

TEST_F(Updates, DeletingAGreatestKeyRewritesTheSeparator) {
  open('C', 100);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(DBD3ADDKEY(h, std::to_string(i).c_str(), static_cast<uint32_t>(i)), 0);
  // The leaves become [1 2] and [4 5]. Two keys are still enough for a page, so nothing moves
  // between them and the separator alone has to change.
  ASSERT_EQ(DBD3DELETEKEY(h, "3", 3), 0);  // greatest key of the left leaf
  std::string f = file();
  EXPECT_EQ(page(f, 3)[12], '2');
  // A key equal to the separator belongs to the left child, so this search goes through the
  // rewritten entry.
  char key[101] = "2";
  uint32_t r = 0;
  EXPECT_EQ(DBD3KEYSEARCH(h, key, &r, 1), 0);
  EXPECT_EQ(r, 2u);
  EXPECT_EQ(ndxtest::check_tree(path).error, "");
}

TEST_F(Updates, RedistributionMergeAndPageReuse) {
  open('C', 100);
  // Leaves [1 2 3] [4 5] under root [3].
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(DBD3ADDKEY(h, std::to_string(i).c_str(), static_cast<uint32_t>(i)), 0);
  ASSERT_EQ(DBD3DELETEKEY(h, "5", 5), 0);  // [4] underfull, 4 keys together: redistribute
  std::string f = file();
  // The four keys are shared out as [1 2] and [3 4], and the separator drops from 3 to 2.
  EXPECT_EQ(page(f, 1)[0], 2);
  EXPECT_EQ(page(f, 2)[0], 2);
  EXPECT_EQ(page(f, 3)[12], '2');
  EXPECT_EQ(ndxtest::check_tree(path).error, "");
  ASSERT_EQ(DBD3DELETEKEY(h, "4", 4), 0);  // [3] underfull, 3 keys together: merge, root collapses
  f = file();
  const auto* hd = reinterpret_cast<const unsigned char*>(f.data());
  EXPECT_EQ(le32(hd), 1u);  // the surviving leaf is the root
  EXPECT_EQ(page(f, 1)[0], 3);
  EXPECT_EQ(page(f, 2)[0], 0xFF);  // freed
  EXPECT_EQ(page(f, 3)[0], 0xFF);
  EXPECT_EQ(ndxtest::check_tree(path).error, "");
  std::size_t length = f.size();
  // The next splits reuse the freed pages instead of growing the file.
  for (int i = 6; i <= 7; ++i) ASSERT_EQ(DBD3ADDKEY(h, std::to_string(i).c_str(), static_cast<uint32_t>(i)), 0);
  // Key 6 fills the leaf to [1 2 3 6]; key 7 splits it. That takes one new leaf and one new root,
  // exactly the two pages freed above.
  f = file();
  EXPECT_EQ(f.size(), length);
  EXPECT_EQ(ndxtest::check_tree(path).error, "");
  EXPECT_EQ(ndxtest::walk_forward(h, 100).size(), 5u);
}

TEST_F(Updates, FreedPagesAreNotReusedAfterReopen) {
  open('C', 100);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(DBD3ADDKEY(h, std::to_string(i).c_str(), static_cast<uint32_t>(i)), 0);
  ASSERT_EQ(DBD3DELETEKEY(h, "5", 5), 0);
  ASSERT_EQ(DBD3DELETEKEY(h, "4", 4), 0);
  ASSERT_EQ(DBD3CLOSEINDEX(h), 0);
  // Measured after the close, when nothing is pending. The leaf and root freed by the merge are
  // still part of this length.
  std::size_t length = testutil::read_file(path).size();
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0), 0);
  // Key 7 splits the leaf again, but the knowledge of which pages are free did not survive the
  // close, so the two pages it needs are added at the end.
  for (int i = 6; i <= 7; ++i) ASSERT_EQ(DBD3ADDKEY(h, std::to_string(i).c_str(), static_cast<uint32_t>(i)), 0);
  EXPECT_GT(file().size(), length);
}

TEST_F(Updates, ShrinkingTheCacheWritesChangedPagesFirst) {
  open('C', 10);
  ASSERT_EQ(DBD3ADDKEY(h, "X", 1), 0);
  // Byte 512 is the key count of page 1, the root leaf, which is still empty in the file.
  EXPECT_EQ(testutil::read_file(path)[512], 0);  // delayed
  uint16_t n = 3;
  ASSERT_EQ(DBD3GETSETCACHESIZE(h, &n, 0), 0);
  EXPECT_EQ(testutil::read_file(path)[512], 1);
}

TEST_F(Updates, WriteThroughWritesAtOnce) {
  open('C', 100, DB_OPEN_NOCOMMIT);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(DBD3ADDKEY(h, std::to_string(i).c_str(), static_cast<uint32_t>(i)), 0);
  // Read without file(), whose flush would hide a write that had been left pending.
  std::string f = testutil::read_file(path);
  EXPECT_EQ(le32(reinterpret_cast<const unsigned char*>(f.data())), 3u);
  EXPECT_EQ(ndxtest::check_tree(path).error, "");
}

TEST_F(Updates, DeletingEverythingLeavesAnEmptyRootLeaf) {
  open('N', 0);
  std::vector<double> values;
  // 7919 and 500 share no factor, so this visits each value from -250.5 to 248.5 once, in
  // scattered order and with both signs.
  for (int i = 0; i < 500; ++i) values.push_back((i * 7919 % 500) - 250.5);
  for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(DBD3ADDKEY(h, &values[i], static_cast<uint32_t>(i + 1)), 0);
  // The comma expression flushes through file() and then passes path on to check_tree.
  EXPECT_EQ(ndxtest::check_tree((file(), path)).error, "");
  for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(DBD3DELETEKEY(h, &values[i], static_cast<uint32_t>(i + 1)), 0) << i;
  std::string f = file();
  // Splits and merges move the root, so its page number has to come from the header.
  std::uint32_t root = le32(reinterpret_cast<const unsigned char*>(f.data()));
  EXPECT_EQ(page(f, root)[0], 0);
  EXPECT_EQ(le32(page(f, root) + 4), 0u);
  char key[9];
  uint32_t r;
  EXPECT_EQ(DBD3GOFIRSTKEY(h, key, &r), 202);
}

}  // namespace

namespace {

// A long run of one key spans many leaves; the search by key and record number walks them all,
// which a sound tree must allow however long the run (the adds, the deletes and the searches of
// both kinds).
TEST_F(Updates, LongRunsOfOneKeyStaySearchable) {
  open('C', 100);
  const std::uint32_t n = 600;  // about 300 leaves at 4 keys a page
  std::string k = pad("SAME", 100);
  for (std::uint32_t r = 1; r <= n; ++r) ASSERT_EQ(DBD3ADDKEY(h, k.c_str(), r), 0) << r;
  for (std::uint32_t r : {1u, 2u, 300u, 599u, 600u}) {
    std::vector<char> buf(k.begin(), k.end());
    buf.push_back(0);
    // In this kind of search the record number is an input as well, and picks one entry out of the
    // equal keys.
    uint32_t got = r;
    EXPECT_EQ(DBD3KEYSEARCH(h, buf.data(), &got, 2), 0) << r;
    EXPECT_EQ(got, r);
  }
  // Refusing the duplicate means finding the entry with record number 600 among 600 equal keys.
  EXPECT_EQ(DBD3ADDKEY(h, k.c_str(), n), 211);
  // Removes the even record numbers from 600 down to 302, 150 in all or n / 4, which leaves 450
  // entries.
  for (std::uint32_t r = n; r > n / 2; r -= 2) ASSERT_EQ(DBD3DELETEKEY(h, k.c_str(), r), 0) << r;
  ASSERT_EQ(DBD3FLUSHINDEX(h), 0);
  ndxtest::TreeReport rep = ndxtest::check_tree(path, false);
  ASSERT_EQ(rep.error, "");
  EXPECT_EQ(rep.entries.size(), n - n / 4);
  EXPECT_EQ(ndxtest::walk_forward(h, 100).size(), n - n / 4);
}

}  // namespace
