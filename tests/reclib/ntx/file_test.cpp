// The file format, create, open, close, info, cache size, flush and damaged headers.
#include <gtest/gtest.h>

#include "ntx_util.hpp"

using ntxtest::le16;
using ntxtest::le32;

namespace {

// max is compared only when status is 0, so the refused rows carry 0 there.
struct SizeCase {
  char type;
  int key_length;
  int decimals;
  int16_t status;
  int max;  // expected maximum items when created
};

TEST(NtxCreate, HeaderSizesAndRefusals) {
  // A page has a 2-byte count and max + 1 slots, each taking 2 bytes in the offset table and key
  // length + 8 for the item. The expected max is the largest even number that fits. For length 8,
  // 1022 / 18 gives 56 slots, so 55 items, rounded down to 54; for length 10, 1022 / 20 gives 51
  // slots and 50 items.
  const SizeCase cases[] = {
      {'C', 1, 0, 0, 90},   {'C', 8, 0, 0, 54},     {'c', 10, 0, 0, 50},   {'C', 100, 0, 0, 8},
      {'C', 101, 0, -223, 0}, {'C', 0, 0, -223, 0}, {'D', 3, 0, 0, 54},    {'N', 10, 8, 0, 50},
      {'N', 10, 9, -230, 0}, {'N', 19, 16, -230, 0}, {'N', 20, 0, -223, 0}, {'n', 19, 15, 0, 34},
      {'X', 10, 0, -222, 0}, {'L', 1, 0, -222, 0},
  };
  testutil::TempDir dir;
  testutil::Task task;
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + std::to_string(c.key_length) + "." + std::to_string(c.decimals));
    std::string path = dir.file("s.ntx");
    std::remove(path.c_str());
    // The expression must be a writable array, because create removes blanks from it in place.
    char expr[] = "KEY";
    int16_t st = DBCLCREATEINDEX(path.c_str(), static_cast<uint16_t>(c.type), expr, static_cast<uint16_t>(c.key_length),
                                 static_cast<uint16_t>(c.decimals));
    ASSERT_EQ(st, c.status);
    if (st != 0) continue;
    std::string bytes = testutil::read_file(path);
    // One 1024-byte header page and one empty root page.
    ASSERT_EQ(bytes.size(), 2048u);
    auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // A date key is stored with length 8 whatever length was asked for; the D row asks for 3.
    int kl = c.type == 'D' ? 8 : c.key_length;
    EXPECT_EQ(le16(b), 6);
    EXPECT_EQ(le16(b + 2), 1);
    EXPECT_EQ(le32(b + 4), 1024u);
    EXPECT_EQ(le32(b + 8), 0u);
    // An item is a 4-byte child offset, a 4-byte record number and the key text, hence the 8 extra
    // bytes.
    EXPECT_EQ(le16(b + 12), kl + 8);
    EXPECT_EQ(le16(b + 14), kl);
    EXPECT_EQ(le16(b + 16), (c.type == 'N' || c.type == 'n') ? c.decimals : 0);
    EXPECT_EQ(le16(b + 18), c.max);
    EXPECT_EQ(le16(b + 20), c.max / 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 22)), "KEY");
    // The unique flag follows the 256 bytes kept for the expression: 22 + 256 = 278.
    EXPECT_EQ(b[278], 0);
    for (std::size_t i = 279; i < 1024; ++i) ASSERT_EQ(b[i], 0) << i;
    // The empty root: count 0, offset table in slot order, items zero.
    const unsigned char* r = b + 1024;
    EXPECT_EQ(le16(r), 0);
    // The table has one entry more than max, for a spare slot. With length 8 the first slot is at
    // 2 * 54 + 4 = 112 and the last at 112 + 54 * 16 = 976.
    for (int i = 0; i <= c.max; ++i) ASSERT_EQ(le16(r + 2 + 2 * i), 2 * c.max + 4 + i * (kl + 8));
    for (std::size_t i = 2 + 2 * (static_cast<std::size_t>(c.max) + 1); i < 1024; ++i) ASSERT_EQ(r[i], 0);
  }
}

TEST(NtxCreate, ExpressionLosesBlanksAndIsUpperCased) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("e.ntx");
  char expr[] = "name + city";
  ASSERT_EQ(DBCLCREATEINDEX(path.c_str(), 'C' | DB_CL_UNIQUE, expr, 20, 0), 0);
  // The caller's buffer loses its blanks but keeps its case; only the copy in the file is
  // upper-cased.
  EXPECT_STREQ(expr, "name+city");
  std::string bytes = testutil::read_file(path);
  EXPECT_STREQ(bytes.data() + 22, "NAME+CITY");
  EXPECT_EQ(bytes[278], 1);
  // The field of 256 bytes must also hold the closing zero, so 256 characters are one too many.
  std::string long_expr(256, 'A');
  EXPECT_EQ(DBCLCREATEINDEX(path.c_str(), 'C', long_expr.data(), 20, 0), -207);
  EXPECT_EQ(DBCLCREATEINDEX(nullptr, 'C', expr, 20, 0), -221);
  EXPECT_EQ(DBCLCREATEINDEX(path.c_str(), 'C', nullptr, 20, 0), -221);
}

TEST(NtxOpen, ModesInfoAndExpression) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = ntxtest::create(dir, "o.ntx", 'C', 12, 0, true, "DESCEND(NAME)");
  struct ModeCase {
    uint16_t mode;
    int16_t status;
    uint8_t info_mode;
  } cases[] = {
      {0, 0, 0},
      {5, 0, 0},
      {6, 0, 0},
      {1, -218, 0},
      {DB_OPEN_READONLY, 0, 0x01},
      {DB_OPEN_SHARED, 0, 0x02},
      {DB_OPEN_WRITETHROUGH, 0, 0x04},
      {DB_OPEN_NOCOMMIT, 0, 0x04},
      {DB_OPEN_NETWORK, 0, 0x06},
      {DB_OPEN_NETWORK | DB_OPEN_READONLY, 0, 0x07},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    // The handle starts as 7 so that the -1 expected after a refused open can only have been
    // written by the call.
    DBFileHandle h = 7;
    ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), c.mode), c.status);
    if (c.status < 0) {
      EXPECT_EQ(h, -1);
      continue;
    }
    IndexInfo info;
    // The fill pattern shows which bytes the call leaves alone: reserved must still be 0xAB
    // afterwards.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(DBCLGETINDEXINFO(h, &info), 0);
    // Bit 0x01 stands for read-only, 0x02 for shared and 0x04 for either write-through or
    // no-commit. Network mode reports 0x06, the last two together.
    EXPECT_EQ(info.mode, c.info_mode);
    EXPECT_EQ(info.reserved, 0xAB);
    EXPECT_STREQ(info.file_name, path.c_str());
    EXPECT_EQ(info.key_length, 12);
    // The header checks in HeaderSizesAndRefusals expect the same bytes for a C key of length 8
    // and a D key, so the type letter cannot be read back from the file.
    EXPECT_EQ(info.key_type, '?');
    EXPECT_EQ(info.key_flags, 0x180);
    EXPECT_EQ(info.decimals, 0);
    EXPECT_EQ(info.lock_state, 0);
    EXPECT_EQ(info.expression_length, 13);
    EXPECT_STREQ(info.expression, "DESCEND(NAME)");
    char expr[256];
    ASSERT_EQ(DBCLGETINDEXKEYEXPR(h, expr), 0);
    EXPECT_STREQ(expr, "DESCEND(NAME)");
    uint16_t n = 0;
    ASSERT_EQ(DBCLGETSETCACHESIZE(h, &n, 1), 0);
    // A last argument of 1 reads the cache size and 0 sets it. The default is 10 pages, or 3 when
    // mode bit 0x04 is set.
    EXPECT_EQ(n, (c.info_mode & 0x04) ? 3 : 10);
    ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
  }
  DBFileHandle h = 0;
  EXPECT_EQ(DBCLOPENINDEX(&h, dir.file("missing.ntx").c_str(), 0) < 0, true);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(DBCLOPENINDEX(nullptr, path.c_str(), 0), -221);
  EXPECT_EQ(DBCLCLOSEINDEX(h), -213);
}

// Headers damaged one field at a time give their own codes, in the documented order.
TEST(NtxOpen, DamagedHeaders) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = ntxtest::create(dir, "d.ntx", 'C', 8);
  const std::string good = testutil::read_file(path);
  struct Damage {
    std::size_t at;
    uint16_t value;
    bool wide;
    int16_t status;
  } cases[] = {
      {14, 0, false, -223},    {14, 101, false, -223}, {12, 17, false, -224},  {4, 0, true, -225},
      {4, 2048, true, -225},   {4, 1000, true, -225},  {18, 56, false, -226},  {20, 26, false, -244},
  };
  // Each row breaks one rule: key length within 1 to 100, item size equal to key length + 8 (17 is
  // not 16), root on a page inside the file (2048 is its very end), max small enough for the page,
  // and half equal to max / 2 (26 is not 27).
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.at);
    std::string bad = good;
    bad[d.at] = static_cast<char>(d.value & 0xFF);
    bad[d.at + 1] = static_cast<char>(d.value >> 8);
    // The root offset is four bytes wide, so its upper half is cleared as well.
    if (d.wide) bad[d.at + 2] = bad[d.at + 3] = 0;
    testutil::write_file(path, bad);
    DBFileHandle h = 0;
    EXPECT_EQ(DBCLOPENINDEX(&h, path.c_str(), 0), d.status);
    EXPECT_EQ(h, -1);
  }
  std::string bad = good;
  // Filling all 256 bytes leaves no closing zero, which counts as an expression that is too long.
  std::memset(bad.data() + 22, 'A', 256);
  testutil::write_file(path, bad);
  DBFileHandle h = 0;
  EXPECT_EQ(DBCLOPENINDEX(&h, path.c_str(), 0), -207);
  testutil::write_file(path, good + "x");
  // A file size that is not a whole number of pages gives the positive 207, a warning with a valid
  // handle, unlike the error -207 above.
  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), 0), 207);
  EXPECT_GE(h, 0);
  EXPECT_EQ(DBCLCLOSEINDEX(h), 0);
  testutil::write_file(path, good.substr(0, 100));
  EXPECT_LT(DBCLOPENINDEX(&h, path.c_str(), 0), 0);
  EXPECT_EQ(h, -1);
}

TEST(NtxOpen, FlushRaisesTheVersionOnlyWhenChanged) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = ntxtest::create(dir, "f.ntx", 'C', 8);
  DBFileHandle h = -1;
  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), 0), 0);
  ASSERT_EQ(DBCLFLUSHINDEX(h), 0);
  // The version at offset 2 is still 1, because nothing had changed when the flush came.
  EXPECT_EQ(le16(reinterpret_cast<const unsigned char*>(testutil::read_file(path).data()) + 2), 1);
  ASSERT_EQ(DBCLADDKEY(h, "ABC", 1), 0);
  ASSERT_EQ(DBCLFLUSHINDEX(h), 0);
  std::string bytes = testutil::read_file(path);
  EXPECT_EQ(le16(reinterpret_cast<const unsigned char*>(bytes.data()) + 2), 2);
  // The first key takes the spare slot named by the last offset-table entry.
  const auto* root = reinterpret_cast<const unsigned char*>(bytes.data()) + 1024;
  EXPECT_EQ(le16(root), 1);
  // The new item goes to slot 54, at 976, and that offset moves to the front of the table. The
  // other entries shift up by one, so the last now names slot 53, at 960, as the next spare.
  EXPECT_EQ(le16(root + 2), 2 * 54 + 4 + 54 * 16);
  EXPECT_EQ(le16(root + 2 + 2 * 54), 2 * 54 + 4 + 53 * 16);
  // The key text starts 8 bytes into the item and is padded with blanks to the key length.
  EXPECT_EQ(std::string(bytes.data() + 1024 + 2 * 54 + 4 + 54 * 16 + 8, 8), "ABC     ");
  EXPECT_EQ(le32(root + 2 * 54 + 4 + 54 * 16 + 4), 1u);
  ASSERT_EQ(DBCLFLUSHINDEX(h), 0);
  EXPECT_EQ(testutil::read_file(path), bytes);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
  EXPECT_EQ(testutil::read_file(path), bytes);

  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), DB_OPEN_READONLY), 0);
  EXPECT_EQ(DBCLFLUSHINDEX(h), -236);
  EXPECT_EQ(DBCLADDKEY(h, "X", 2), -236);
  EXPECT_EQ(DBCLDELETEKEY(h, "ABC", 1), -236);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), DB_OPEN_WRITETHROUGH), 0);
  // With write-through there is nothing left to flush, and the call says so with the positive 208
  // instead of an error.
  EXPECT_EQ(DBCLFLUSHINDEX(h), 208);
  // Write-through: the key is in the file at once, with the version raised.
  ASSERT_EQ(DBCLADDKEY(h, "ABD", 2), 0);
  bytes = testutil::read_file(path);
  EXPECT_EQ(le16(reinterpret_cast<const unsigned char*>(bytes.data()) + 2), 3);
  EXPECT_EQ(ntxtest::check_tree(path).entries.size(), 2u);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
}

TEST(NtxCache, SetAndGet) {
  testutil::TempDir dir;
  testutil::Task task;
  // Keys of length 100 allow only 8 items a page, so 200 keys need at least 25 pages, more than
  // the default cache of 10.
  std::string path = ntxtest::create(dir, "c.ntx", 'C', 100);
  DBFileHandle h = -1;
  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), 0), 0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(DBCLADDKEY(h, ("K" + std::to_string(i * 7919 % 1000)).c_str(), static_cast<uint32_t>(i + 1)), 0);
  uint16_t n = 2;
  // 2 is refused and 3 is accepted further down, so 3 is the smallest size.
  EXPECT_EQ(DBCLGETSETCACHESIZE(h, &n, 0), -212);
  EXPECT_EQ(DBCLGETSETCACHESIZE(h, &n, 2), -212);
  EXPECT_EQ(DBCLGETSETCACHESIZE(h, nullptr, 1), -221);
  n = 40;
  ASSERT_EQ(DBCLGETSETCACHESIZE(h, &n, 0), 0);
  ASSERT_EQ(DBCLGETSETCACHESIZE(h, &n, 1), 0);
  EXPECT_EQ(n, 40);
  // Shrinking writes changed pages back first.
  n = 3;
  std::string before = testutil::read_file(path);
  ASSERT_EQ(DBCLGETSETCACHESIZE(h, &n, 0), 0);
  EXPECT_NE(testutil::read_file(path), before);
  // The file is checked while the index is still open and without a flush, so the shrink alone
  // must have left a whole tree on disk.
  ntxtest::TreeReport rep = ntxtest::check_tree(path);
  EXPECT_EQ(rep.error, "");
  EXPECT_EQ(rep.entries.size(), 200u);
  // Some of these texts may already be stored, but with records 1 to 200. The index is not unique
  // and these records start at 201, so every add succeeds.
  for (int i = 200; i < 400; ++i) ASSERT_EQ(DBCLADDKEY(h, ("K" + std::to_string(i)).c_str(), static_cast<uint32_t>(i + 1)), 0);
  EXPECT_EQ(ntxtest::walk_forward(h, 100).size(), 400u);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
  EXPECT_EQ(ntxtest::check_tree(path).entries.size(), 400u);
}

}  // namespace
