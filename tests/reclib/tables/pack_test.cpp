// Pack: active records kept in order, backup file, temporary names, shared tables, failures.
#include <sys/stat.h>

#include "table_fixture.hpp"

using namespace tabletest;

namespace {

class Pack : public TableTest {
 protected:
  std::vector<double> amounts(DBFileHandle h) {
    std::vector<double> out;
    uint32_t count = 0;
    DBGETRECORDCOUNT(h, &count);
    for (uint32_t r = 1; r <= count; ++r) {
      EXPECT_GE(DBGETRECORD(h, r), 0);
      double v = 0;
      DBGETFIELDDATA(h, 1, &v);
      out.push_back(v);
    }
    return out;
  }
};

TEST_F(Pack, KeepsActiveRecordsAndBackup) {
  std::string p = make_filled("ORDERS.DBF", 5);
  write_file(path("0.DBF"), {1, 2, 3});  // the temporary name moves on to 1.DBF
  write_file(path("ORDERS.BAK"), {9});   // replaced
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  ASSERT_EQ(DBMARKRECORDINACTIVE(h, 2), 0);
  ASSERT_EQ(DBMARKRECORDINACTIVE(h, 4), 0);
  uint16_t cap = 20;
  ASSERT_EQ(DBGETSETCACHESIZE(h, &cap, 0), 0);
  ASSERT_EQ(DBPACKFILE(&h), 0);
  EXPECT_EQ(amounts(h), (std::vector<double>{1, 3, 5}));
  ASSERT_EQ(DBGETSETCACHESIZE(h, &cap, 1), 0);
  EXPECT_EQ(cap, 20);
  uint32_t n = 9;
  ASSERT_EQ(DBCLOSEFILE(h), 0);
  auto b = read_file(p);
  EXPECT_EQ(b.size(), 97u + 3 * 31);
  EXPECT_EQ(le32(b, 4), 3u);
  auto bak = read_file(path("ORDERS.BAK"));
  EXPECT_EQ(bak.size(), 97u + 5 * 31 + 1);
  EXPECT_EQ(bak[97 + 31], '*');
  EXPECT_EQ(read_file(path("0.DBF")).size(), 3u);
  struct stat st {};
  EXPECT_NE(stat(path("1.DBF").c_str(), &st), 0);
  (void)n;
}

TEST_F(Pack, NoActiveRecordGivesEmptyTable) {
  std::string p = make_filled("E", 20);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1 | DB_OPEN_WRITETHROUGH), 0);
  for (uint32_t r = 1; r <= 20; ++r) ASSERT_EQ(DBMARKRECORDINACTIVE(h, r), 0);
  ASSERT_EQ(DBPACKFILE(&h), 0);
  uint32_t count = 9;
  ASSERT_EQ(DBGETRECORDCOUNT(h, &count), 0);
  EXPECT_EQ(count, 0u);
  DBFILEINFO fi{};
  ASSERT_EQ(DBGETFILEINFO(h, &fi), 0);
  EXPECT_EQ(fi.flags & 4, 4);  // unbuffered comes back unbuffered
  ASSERT_EQ(DBCLOSEFILE(h), 0);
  EXPECT_EQ(read_file(p).size(), 97u);
  EXPECT_EQ(read_file(path("E.BAK")).size(), 97u + 20 * 31 + 1);
}

TEST_F(Pack, ManyRecordsAndOddFlags) {
  std::string p = make_filled("BIG.DBF", 3000);
  auto b = read_file(p);
  for (int r = 0; r < 3000; ++r)
    if (r % 3 == 1) b[97 + r * 31] = (r % 2) ? '*' : '#';
  write_file(p, b);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1 | DB_OPEN_SHARED), 0);
  ASSERT_EQ(DBPACKFILE(&h), 0);
  auto v = amounts(h);
  ASSERT_EQ(v.size(), 2000u);
  std::vector<double> expected;
  for (int r = 0; r < 3000; ++r)
    if (r % 3 != 1) expected.push_back(r + 1);
  EXPECT_EQ(v, expected);
  DBFILEINFO fi{};
  ASSERT_EQ(DBGETFILEINFO(h, &fi), 0);
  EXPECT_EQ(fi.flags & 2, 2);
  EXPECT_EQ(fi.lock_count, 0);
  ASSERT_EQ(DBCLOSEFILE(h), 0);
}

TEST_F(Pack, FailuresLeaveTheTableUsable) {
  std::string p = make_filled("RO.DBF", 4);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1 | DB_OPEN_READONLY), 0);
  EXPECT_EQ(DBPACKFILE(&h), -236);
  EXPECT_EQ(DBPACKFILE(nullptr), -221);
  ASSERT_EQ(DBCLOSEFILE(h), 0);

  // The directory refuses new files: the temporary table cannot be made.
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  ASSERT_EQ(DBMARKRECORDINACTIVE(h, 1), 0);
  if (geteuid() != 0) {
    chmod(dir_.c_str(), 0555);
    EXPECT_LT(DBPACKFILE(&h), 0);
    chmod(dir_.c_str(), 0755);
    EXPECT_EQ(amounts(h).size(), 4u);
  }
  // Another process holds the file lock of a shared table: the lock's error, table intact.
  ASSERT_EQ(DBCLOSEFILE(h), 0);
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1 | DB_OPEN_SHARED), 0);
  DBFileHandle other;
  ASSERT_EQ(DBOPENFILE(&other, p.c_str(), 1 | DB_OPEN_SHARED), 0);
  ASSERT_EQ(DBLOCKRECORD(other, 2), 0);
  EXPECT_EQ(DBPACKFILE(&h), -237);
  EXPECT_EQ(amounts(h).size(), 4u);
  ASSERT_EQ(DBCLOSEFILE(other), 0);
  ASSERT_EQ(DBPACKFILE(&h), 0);
  EXPECT_EQ(amounts(h), (std::vector<double>{2, 3, 4}));
  ASSERT_EQ(DBCLOSEFILE(h), 0);
}

TEST_F(Pack, CopyFailureRemovesTemporaryAndKeepsSource) {
  // A header that claims more records than the file holds: the copy fails reading.
  std::string p = make_filled("LIE.DBF", 30);
  auto b = read_file(p);
  b[4] = 60;
  write_file(p, b);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 207);
  EXPECT_EQ(DBPACKFILE(&h), -202);
  ASSERT_EQ(DBGETRECORD(h, 31), -202);
  struct stat st {};
  EXPECT_NE(stat(path("0.DBF").c_str(), &st), 0);
  EXPECT_NE(stat(path("LIE.BAK").c_str(), &st), 0);
  ASSERT_EQ(DBGETRECORD(h, 30), 0);
  ASSERT_EQ(DBCLOSEFILE(h), 0);
}

}  // namespace
