// Search types, walks, current key, percentages, splits and the key conversions.
#include <gtest/gtest.h>

#include "ntx_util.hpp"

using ntxtest::Entry;

namespace {

// Each test gets a new, empty index of character keys with length 10 that allows equal keys, and
// opens it itself through open().
class NtxNav : public ::testing::Test {
 protected:
  void SetUp() override { path_ = ntxtest::create(dir_, "n.ntx", 'C', 10); }
  DBFileHandle open(uint16_t mode = 0) {
    DBFileHandle h = -1;
    // EXPECT is used because a googletest ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(DBCLOPENINDEX(&h, path_.c_str(), mode), 0);
    return h;
  }
  // Members are destroyed in reverse order, so task_ ends before the directory that holds the
  // index files goes away.
  testutil::TempDir dir_;
  testutil::Task task_;
  std::string path_;
};

struct SearchCase {
  const char* key;
  uint32_t recno;
  uint16_t type;
  int16_t status;
  const char* found;  // key text at the end position (first characters)
  uint32_t found_recno;
};

TEST_F(NtxNav, SearchTypes) {
  DBFileHandle h = open();
  // BB has two entries; BB with record 5 was added first.
  const std::pair<const char*, uint32_t> keys[] = {{"ABC", 1}, {"ABD", 2}, {"BB", 5}, {"BB", 3}, {"CAT", 4}, {"DOG", 6}};
  for (auto [k, r] : keys) ASSERT_EQ(DBCLADDKEY(h, k, r), 0);
  // Type 1 matches by the given characters, so AB finds ABC; without a match it stops on the entry
  // before, with 204, or on the first entry, with 203. Type 2 also compares the record number.
  // Type 11 takes the last entry below the key, 12 the last at or below it, 14 the first at or
  // above it and 15 the first above it.
  const SearchCase cases[] = {
      {"ABC", 0, 1, 0, "ABC", 1},   {"AB", 0, 1, 0, "ABC", 1},    {"BB", 0, 1, 0, "BB", 5},
      {"BB", 3, 2, 0, "BB", 3},     {"BB", 9, 2, 204, "BB", 3},   {"B", 0, 1, 0, "BB", 5},
      {"BA", 0, 1, 204, "ABD", 2},  {"A", 0, 1, 0, "ABC", 1},     {"AA", 0, 1, 203, "ABC", 1},
      {"ZZ", 0, 1, 204, "DOG", 6},  {"CAT", 0, 11, 0, "BB", 3},   {"ABC", 0, 11, 204, "ABC", 1},
      {"BA", 0, 11, 0, "ABD", 2},   {"AA", 0, 11, 204, "ABC", 1}, {"BA", 0, 12, 0, "ABD", 2},
      {"CAT", 0, 12, 0, "CAT", 4},  {"AA", 0, 12, 204, "ABC", 1}, {"AA", 0, 13, 204, "ABC", 1},
      {"BA", 0, 13, 204, "ABD", 2}, {"AA", 0, 14, 0, "ABC", 1},   {"BA", 0, 14, 0, "BB", 5},
      {"ZZ", 0, 14, 204, "DOG", 6}, {"BB", 0, 15, 0, "CAT", 4},   {"DOG", 0, 15, 204, "DOG", 6},
      {"BA", 0, 15, 0, "BB", 5},    {"BB", 0, 3, 0, "BB", 5},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " type " + std::to_string(c.type));
    // The search overwrites the buffer with the found key, padded to 10 characters, so it needs 11
    // bytes and cannot be the constant from the table.
    char buf[11] = {};
    std::strcpy(buf, c.key);
    uint32_t rec = c.recno;
    EXPECT_EQ(DBCLKEYSEARCH(h, buf, &rec, c.type), c.status);
    EXPECT_EQ(std::string(buf), ntxtest::pad(c.found, 10));
    EXPECT_EQ(rec, c.found_recno);
  }
  uint32_t rec = 0;
  EXPECT_EQ(DBCLKEYSEARCH(h, nullptr, &rec, 1), -221);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
}

TEST_F(NtxNav, WalkEndsAndCurrentKey) {
  DBFileHandle h = open();
  char key[11];
  uint32_t rec = 0;
  EXPECT_EQ(DBCLGOFIRSTKEY(h, key, &rec), 202);
  EXPECT_EQ(DBCLGOLASTKEY(h, key, &rec), 202);
  EXPECT_EQ(DBCLGONEXTKEY(h, key, &rec), 202);
  EXPECT_EQ(DBCLGETCURRENTKEY(h, key, &rec), 204);
  std::strcpy(key, "A");
  EXPECT_EQ(DBCLKEYSEARCH(h, key, &rec, 1), 202);
  for (int i = 0; i < 300; ++i) {
    char k[11];
    // Leading zeros make text order equal to number order, so record i + 1 is also the place of
    // the key in the walk.
    std::snprintf(k, sizeof k, "%05d", i);
    ASSERT_EQ(DBCLADDKEY(h, k, static_cast<uint32_t>(i + 1)), 0);
  }
  EXPECT_EQ(DBCLGETCURRENTKEY(h, key, &rec), 204);  // no position after an add
  ASSERT_EQ(DBCLGOLASTKEY(h, key, &rec), 0);
  EXPECT_EQ(rec, 300u);
  EXPECT_EQ(DBCLGONEXTKEY(h, key, &rec), 203);
  // Stepping past the end gives 203 each time and leaves the position on the last key, so the
  // current key is still 00299 and the step back reaches record 299.
  EXPECT_EQ(DBCLGONEXTKEY(h, key, &rec), 203);
  EXPECT_EQ(rec, 300u);
  ASSERT_EQ(DBCLGETCURRENTKEY(h, key, &rec), 0);
  EXPECT_STREQ(key, "00299     ");
  ASSERT_EQ(DBCLGOPREVIOUSKEY(h, key, &rec), 0);
  EXPECT_EQ(rec, 299u);
  ASSERT_EQ(DBCLGOFIRSTKEY(h, key, &rec), 0);
  EXPECT_EQ(DBCLGOPREVIOUSKEY(h, key, &rec), 203);
  EXPECT_EQ(rec, 1u);
  // The failed step before the first key kept the position there, so the next key is the second
  // one.
  ASSERT_EQ(DBCLGONEXTKEY(h, key, &rec), 0);
  EXPECT_EQ(rec, 2u);
  // Deleting a key below every key changes nothing and says so.
  std::string before = (DBCLFLUSHINDEX(h), testutil::read_file(path_));
  // The key is padded with blanks, and a blank sorts below '0', so "0000" comes before "00000".
  EXPECT_EQ(DBCLDELETEKEY(h, "0000", 1), 203);
  // The key 00005 exists, but with record 6, and in an index with equal keys both must match.
  EXPECT_EQ(DBCLDELETEKEY(h, "00005", 99), 204);
  EXPECT_EQ(DBCLFLUSHINDEX(h), 0);
  EXPECT_EQ(testutil::read_file(path_), before);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
}

TEST_F(NtxNav, FiftyFirstKeySplitsIntoTwoHalves) {
  DBFileHandle h = open();
  // 50 is the most a page holds for keys of length 10, so the root is exactly full and the file
  // still has only the header and that one page.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(DBCLADDKEY(h, std::to_string(100 + i).c_str(), static_cast<uint32_t>(i + 1)), 0);
  ASSERT_EQ(DBCLFLUSHINDEX(h), 0);
  EXPECT_EQ(testutil::read_file(path_).size(), 2048u);
  ASSERT_EQ(DBCLADDKEY(h, "150", 51), 0);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
  std::string bytes = testutil::read_file(path_);
  // The split adds two pages, the new half at 2048 and the new root at 3072, while the old root
  // stays at 1024.
  ASSERT_EQ(bytes.size(), 4096u);
  auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  EXPECT_EQ(ntxtest::le32(b + 4), 3072u);  // the new root is the last page allocated
  EXPECT_EQ(ntxtest::le16(b + 3072), 1);
  EXPECT_EQ(ntxtest::le16(b + 2048), 25);  // the new page holds the lower half
  EXPECT_EQ(ntxtest::le16(b + 1024), 25);  // the old page keeps the upper half
  ntxtest::TreeReport rep = ntxtest::check_tree(path_);
  EXPECT_EQ(rep.error, "");
  EXPECT_EQ(rep.depth, 2);
  // The key in the root is an entry of its own and not a copy: 25 + 1 + 25 = 51.
  ASSERT_EQ(rep.entries.size(), 51u);
}

TEST_F(NtxNav, DuplicatesFollowEqualKeys) {
  DBFileHandle h = open();
  ASSERT_EQ(DBCLADDKEY(h, "SAME", 7), 0);
  // Even an index that allows equal keys refuses the same key with the same record number.
  EXPECT_EQ(DBCLADDKEY(h, "SAME", 7), 211);
  ASSERT_EQ(DBCLADDKEY(h, "SAME", 3), 0);
  ASSERT_EQ(DBCLADDKEY(h, "SAME", 9), 0);
  std::vector<Entry> walk = ntxtest::walk_forward(h, 10);
  ASSERT_EQ(walk.size(), 3u);
  // Equal keys come back in the order they were added, 7, 3, 9, and not in record order.
  EXPECT_EQ(walk[0].recno, 7u);
  EXPECT_EQ(walk[1].recno, 3u);
  EXPECT_EQ(walk[2].recno, 9u);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
  std::string upath = ntxtest::create(dir_, "u.ntx", 'C', 10, 0, true);
  ASSERT_EQ(DBCLOPENINDEX(&h, upath.c_str(), 0), 0);
  ASSERT_EQ(DBCLADDKEY(h, "SAME", 7), 0);
  // In a unique index the key alone decides, so another record number does not help.
  EXPECT_EQ(DBCLADDKEY(h, "SAME", 8), 211);
  ASSERT_EQ(DBCLDELETEKEY(h, "SAME", 1), 0);  // a unique index deletes by key alone
  char key[11];
  uint32_t rec = 0;
  EXPECT_EQ(DBCLGOFIRSTKEY(h, key, &rec), 202);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
}

TEST_F(NtxNav, Percentages) {
  DBFileHandle h = open();
  // The record number is the character code of the key, which lets the checks below name records
  // by letter.
  for (const char* k : {"A", "B", "C", "D"}) ASSERT_EQ(DBCLADDKEY(h, k, static_cast<uint32_t>(k[0])), 0);
  uint16_t p = 99;
  ASSERT_EQ(DBCLGETKEYPERCENT(h, &p, "A", 0), 0);
  EXPECT_EQ(p, 0);
  ASSERT_EQ(DBCLGETKEYPERCENT(h, &p, "C", 'C'), 0);
  // C has two of the four keys before it, and 2 / 4 is 50 percent.
  EXPECT_EQ(p, 50);
  char key[11];
  uint32_t rec = 0;
  ASSERT_EQ(DBCLGETKEYATPERCENT(h, 100, key, &rec), 0);
  EXPECT_EQ(rec, static_cast<uint32_t>('D'));
  ASSERT_EQ(DBCLGETKEYATPERCENT(h, 0, key, &rec), 0);
  EXPECT_EQ(rec, static_cast<uint32_t>('A'));
  ASSERT_EQ(DBCLGONEXTKEY(h, key, &rec), 0);  // the percentage position is current
  EXPECT_EQ(rec, static_cast<uint32_t>('B'));
  // Over many pages the two calls agree to within a page's share.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(DBCLADDKEY(h, ("K" + std::to_string(10000 + i)).c_str(), static_cast<uint32_t>(1000 + i)), 0);
  // (The estimate follows the tree's shape, not the count of keys: only its order is certain.)
  uint32_t last = 0;
  for (uint16_t want : {10, 25, 50, 75, 90}) {
    ASSERT_EQ(DBCLGETKEYATPERCENT(h, want, key, &rec), 0);
    ASSERT_EQ(DBCLGETKEYPERCENT(h, &p, key, rec), 0);
    EXPECT_NEAR(p, want, 3);
    // Records rise with the keys here, A to D first and then the K keys from 1000 up, so a higher
    // percentage must give a higher record.
    EXPECT_GT(rec, last);
    last = rec;
  }
  EXPECT_EQ(DBCLGETKEYPERCENT(h, nullptr, "A", 0), -221);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
  std::string empty = ntxtest::create(dir_, "e.ntx", 'C', 10);
  ASSERT_EQ(DBCLOPENINDEX(&h, empty.c_str(), 0), 0);
  EXPECT_EQ(DBCLGETKEYPERCENT(h, &p, "A", 0), 202);
  // On an empty index the call still stores 0, replacing the value left over from the loop.
  EXPECT_EQ(p, 0);
  EXPECT_EQ(DBCLGETKEYATPERCENT(h, 50, key, &rec), 202);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
}

TEST(NtxKeys, NumberAndDateConversions) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = ntxtest::create(dir, "num.ntx", 'N', 10, 2);
  DBFileHandle h = -1;
  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), 0), 0);
  char key[32];
  ASSERT_EQ(DBCLDOUBLETOKEY(h, key, 12.5), 0);
  EXPECT_STREQ(key, "0000012.50");
  ASSERT_EQ(DBCLDOUBLETOKEY(h, key, -12.5), 0);
  // A negative number gives a key one character shorter than the 10 of a positive one. Its text
  // must compare below that of zero, or the index would not run in number order.
  EXPECT_EQ(std::strlen(key), 9u);
  EXPECT_LT(std::string(key), std::string("0000000.00"));
  double v = 0;
  ASSERT_EQ(DBCLKEYTODOUBLE(&v, key), 0);
  EXPECT_DOUBLE_EQ(v, -12.5);
  std::strcpy(key, "0000012.50");
  ASSERT_EQ(DBCLKEYTODOUBLE(&v, key), 0);
  EXPECT_DOUBLE_EQ(v, 12.5);
  // With two decimals, 1e12 needs 13 digits, a point and 2 more digits, 16 characters for a key of
  // 10.
  EXPECT_EQ(DBCLDOUBLETOKEY(h, key, 1e12), -207);  // wider than the key
  EXPECT_EQ(DBCLKEYTODOUBLE(nullptr, key), -221);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);

  ASSERT_EQ(DBCLDATETOKEY(key, "19991231", 4), 0);
  EXPECT_STREQ(key, "19991231");
  // A blank date is valid and becomes a key of eight blanks, and the way back treats it the same.
  ASSERT_EQ(DBCLDATETOKEY(key, "        ", 1), 0);
  EXPECT_STREQ(key, "        ");
  char date[16];
  ASSERT_EQ(DBCLKEYTODATE(date, 4, "20240229"), 0);
  EXPECT_STREQ(date, "20240229");
  ASSERT_EQ(DBCLKEYTODATE(date, 4, "        "), 0);
  EXPECT_STREQ(date, "        ");
  // 2023 is not a leap year, so 29 February is refused, while the same day in 2024 was accepted
  // above.
  EXPECT_LT(DBCLKEYTODATE(date, 4, "20230229"), 0);
}

}  // namespace
