// Pack: active records kept in order, backup file, temporary names, shared tables, failures.
#include <sys/stat.h>

#include "child.hpp"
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

// A pack refused because another process holds a record lock leaves an unbuffered shared table
// exactly as it was: unbuffered, its own locks still held, and automatic-lock appends that each
// get their own record number and reach the file.
TEST_F(Pack, RefusedLockLeavesUnbufferedSharedTableAsItWas) {
  std::string p = make_filled("NET.DBF", 4);
  Holder other([&] {
    if (DBINITIALIZE(20, 0) != 0) return 10;
    DBFileHandle o;
    if (DBOPENFILE(&o, p.c_str(), 1 | DB_OPEN_SHARED) != 0) return 11;
    return DBLOCKRECORD(o, 2) == 0 ? 0 : 12;
  });
  ASSERT_TRUE(other.ready());
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1 | DB_OPEN_NETWORK | DB_OPEN_MULTILOCK), 0);
  ASSERT_EQ(DBLOCKRECORD(h, 3), 0);
  const DBFileHandle before = h;
  EXPECT_EQ(DBPACKFILE(&h), -237);
  EXPECT_EQ(h, before);
  DBFILEINFO fi{};
  ASSERT_EQ(DBGETFILEINFO(h, &fi), 0);
  EXPECT_EQ(fi.flags & 4, 4);  // still unbuffered
  EXPECT_EQ(fi.lock_count, 1);
  EXPECT_EQ(DBISRECORDLOCKED(h, 3), 1);
  EXPECT_EQ(run_child([&] {
              int fd = open(p.c_str(), O_RDWR);
              bool held = byte_locked(fd, 97 + 2 * 31);
              close(fd);
              return held ? 0 : 1;
            }),
            0);
  uint16_t cache = 9;
  ASSERT_EQ(DBGETSETCACHESIZE(h, &cache, 1), 0);
  EXPECT_EQ(cache, 0);
  append_row(h, 5);
  append_row(h, 6);
  EXPECT_EQ(le32(read_file(p), 4), 6u);  // on disk at once
  ASSERT_EQ(DBCLOSEFILE(h), 0);
  EXPECT_EQ(other.release(), 0);
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  EXPECT_EQ(amounts(h), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(DBCLOSEFILE(h), 0);
  EXPECT_EQ(read_file(p).size(), 97u + 6 * 31 + 1);
}

// D, L, M and binary fields of widths other than the standard ones (written by other programs,
// accepted at open): the packed table keeps every field's width and every record's bytes.
TEST_F(Pack, KeepsNonStandardFieldWidths) {
  struct Desc {
    const char* name;
    std::uint8_t type, width;
  };
  const Desc desc[] = {{"NAME", 'C', 5}, {"WHEN", 'D', 6}, {"OK", 'L', 2}, {"NOTE", 'M', 4}, {"RAW", 4, 3}};
  const std::size_t n = std::size(desc);
  const std::uint16_t hl = static_cast<std::uint16_t>(32 * n + 33), rl = 1 + 5 + 6 + 2 + 4 + 3;
  std::vector<std::uint8_t> file(hl, 0);
  file[0] = 0x83;
  file[1] = 124;
  file[2] = 1;
  file[3] = 2;
  file[4] = 3;
  file[8] = static_cast<std::uint8_t>(hl);
  file[9] = static_cast<std::uint8_t>(hl >> 8);
  file[10] = static_cast<std::uint8_t>(rl);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* d = &file[32 + 32 * i];
    std::memcpy(d, desc[i].name, std::strlen(desc[i].name));
    d[11] = desc[i].type;
    d[16] = desc[i].width;
  }
  file[hl - 1] = 0x0D;
  const std::string recs[3] = {std::string(" ALPHA920101T  123AB\x01", 21), std::string("*BRAVO920202F  456CD\x02", 21),
                               std::string(" DELTA920303?  789EF\x03", 21)};
  std::vector<std::vector<std::uint8_t>> rows;
  for (const std::string& r : recs) {
    std::vector<std::uint8_t> row(r.begin(), r.end());
    row.resize(rl, ' ');
    rows.push_back(row);
    file.insert(file.end(), row.begin(), row.end());
  }
  file.push_back(0x1A);
  std::string p = path("WIDE.DBF");
  write_file(p, file);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  ASSERT_EQ(DBPACKFILE(&h), 0);
  uint32_t count = 0;
  ASSERT_EQ(DBGETRECORDCOUNT(h, &count), 0);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(DBGETRECORD(h, 2), 0);
  char text[16] = {};
  ASSERT_EQ(DBGETSTRFIELD(h, 3, text), 0);
  EXPECT_STREQ(text, " 789");
  ASSERT_EQ(DBCLOSEFILE(h), 0);
  auto b = read_file(p);
  ASSERT_EQ(b.size(), hl + 2u * rl);
  EXPECT_EQ(le16(b, 10), rl);
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(b[32 + 32 * i + 16], desc[i].width) << desc[i].name;
  EXPECT_TRUE(std::equal(rows[0].begin(), rows[0].end(), b.begin() + hl));
  EXPECT_TRUE(std::equal(rows[2].begin(), rows[2].end(), b.begin() + hl + rl));
}

// The packed table, which replaces the table's file, has the table's permission bits, so that
// the other accounts sharing it can still open it.
TEST_F(Pack, PackedTableKeepsThePermissionBits) {
  for (mode_t bits : {0664, 0640, 0604}) {
    SCOPED_TRACE(bits);
    std::string p = make_filled("M" + std::to_string(bits) + ".DBF", 3);
    // Another group where the process may give one (root): the packed table has it too.
    if (chown(p.c_str(), static_cast<uid_t>(-1), 4242) == 0) SUCCEED();
    ASSERT_EQ(chmod(p.c_str(), bits), 0);
    struct stat before {};
    ASSERT_EQ(stat(p.c_str(), &before), 0);
    DBFileHandle h;
    ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
    ASSERT_EQ(DBMARKRECORDINACTIVE(h, 2), 0);
    ASSERT_EQ(DBPACKFILE(&h), 0);
    ASSERT_EQ(DBCLOSEFILE(h), 0);
    struct stat after {};
    ASSERT_EQ(stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, bits);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_NE(after.st_ino, before.st_ino);  // the packed file, not the old one
  }
}

}  // namespace
