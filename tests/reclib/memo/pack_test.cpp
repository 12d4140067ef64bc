// The packs of both memo kinds: renumbering in record order, deleted records skipped, the ".BKT"
// backup, the reopened handle, and the memo file kept intact when the copy fails.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "reclib/memo/table_util.hpp"

using namespace memotest;

namespace {

struct Pack : ::testing::TestWithParam<Kind> {
  Env env;
  Kind kind = GetParam();
  std::string table_path = env.file("ORDERS.DBF");
  std::string memo_path = env.file(std::string("ORDERS") + memo_ext(kind));
  std::string backup_path = env.file("ORDERS.BKT");
  Memo memo{kind};
  DBFileHandle table = -1;
  std::vector<std::string> texts;  // by record, 1-based in use
  std::vector<std::uint32_t> blocks;

  // Five records; record 2's memo rewritten longer (leaving unused space), record 3 deleted,
  // record 4 without memo.
  void build(uint16_t table_options = 0, uint16_t memo_options = 0) {
    ASSERT_EQ(create_memo_table(table_path, kind), 0);
    ASSERT_EQ(memo.create(memo_path), 0);
    ASSERT_EQ(memo.open(memo_path), 0);
    ASSERT_EQ(DBOPENFILE(&table, table_path.c_str(), table_type(kind)), 0);
    texts = {"", "first memo", "second", "third, deleted", "", std::string(1500, 'e')};
    blocks.assign(6, 0);
    int16_t st = 0;
    for (int r = 1; r <= 5; ++r) {
      if (!texts[r].empty()) {
        blocks[r] = memo.put(texts[r], st);
        ASSERT_EQ(st, 0);
      }
      if (r == 2) {
        texts[r] = std::string(3000, 's');
        blocks[r] = memo.put(texts[r], st, blocks[r], 256);
        ASSERT_EQ(st, 0);
      }
      ASSERT_EQ(append_record(table, "rec" + std::to_string(r), blocks[r]), 0);
    }
    ASSERT_EQ(DBMARKRECORDINACTIVE(table, 3), 0);
    if (table_options || memo_options) {
      ASSERT_EQ(DBCLOSEFILE(table), 0);
      ASSERT_EQ(memo.close(), 0);
      ASSERT_EQ(DBOPENFILE(&table, table_path.c_str(), static_cast<uint16_t>(table_type(kind) | table_options)), 0);
      ASSERT_EQ(memo.open(memo_path, memo_options), 0);
    }
  }
};

TEST_P(Pack, RenumbersActiveRecordsInOrder) {
  build();
  const std::string before = read_file(memo_path);
  const std::string deleted_field = memo_field(table, 3);
  DBFileHandle old = memo.h;
  ASSERT_EQ(memo.pack(table), 0);
  EXPECT_GE(memo.h, 0);
  (void)old;
  EXPECT_EQ(read_file(backup_path), before);
  EXPECT_LT(read_file(memo_path).size(), before.size());
  EXPECT_EQ(memo_field(table, 3), deleted_field);
  EXPECT_EQ(memo_field(table, 4), std::string(10, ' '));
  // Records 1, 2 and 5 hold consecutive memos from the first block on.
  std::uint32_t b1 = 0, b2 = 0, b5 = 0;
  ASSERT_EQ(DBGETRECORD(table, 1), 0);
  ASSERT_EQ(DBGETFIELDDATA(table, 1, &b1), 0);
  ASSERT_EQ(DBGETRECORD(table, 2), 0);
  ASSERT_EQ(DBGETFIELDDATA(table, 1, &b2), 0);
  ASSERT_EQ(DBGETRECORD(table, 5), 0);
  ASSERT_EQ(DBGETFIELDDATA(table, 1, &b5), 0);
  EXPECT_EQ(b1, 1u);
  EXPECT_GT(b2, b1);
  EXPECT_GT(b5, b2);
  EXPECT_EQ(memo_field(table, 1), "         1");
  int16_t st = 0;
  EXPECT_EQ(memo.get(b1, st), texts[1]);
  EXPECT_EQ(memo.get(b2, st), texts[2]);
  EXPECT_EQ(memo.get(b5, st), texts[5]);
  // The packed memo file keeps working.
  std::uint32_t more = memo.put("after the pack", st);
  EXPECT_EQ(st, 0);
  EXPECT_GT(more, b5);
  EXPECT_EQ(DBCLOSEFILE(table), 0);
  EXPECT_EQ(memo.close(), 0);
}

TEST_P(Pack, WorkNameSkipsExistingFilesAndReplacesOldBackup) {
  build();
  const std::string taken = env.file(std::string("0") + memo_ext(kind));
  write_file(taken, "somebody else's file");
  write_file(backup_path, "old backup");
  ASSERT_EQ(memo.pack(table), 0);
  EXPECT_EQ(read_file(taken), "somebody else's file");
  EXPECT_FALSE(std::filesystem::exists(env.file(std::string("1") + memo_ext(kind))));
  EXPECT_NE(read_file(backup_path), "old backup");
}

TEST_P(Pack, SharedTableIsLockedOnlyDuringThePack) {
  build(0x400, 0x400);
  ASSERT_EQ(memo.pack(table), 0);
  uint16_t held = 9, capacity = 0;
  DBGETLOCKCOUNT(&held, &capacity);
  EXPECT_EQ(held, 0);
  // Reopened shared: a put needs the header lock.
  int16_t st = 0;
  memo.put("x", st);
  EXPECT_EQ(st, -242);
}

TEST_P(Pack, Refusals) {
  build();
  EXPECT_EQ(kind == Kind::Fpt ? DBFPPACKMEMO(table, nullptr) : DBXBPACKMEMO(table, nullptr), -221);
  DBFileHandle not_table = memo.h;
  EXPECT_EQ(memo.pack(not_table), -213);
  ASSERT_EQ(memo.close(), 0);
  ASSERT_EQ(memo.open(memo_path, 0x100), 0);
  EXPECT_EQ(memo.pack(table), -236);
  EXPECT_FALSE(std::filesystem::exists(backup_path));
}

TEST_P(Pack, FailedCopyLeavesEverythingAsItWas) {
  build();
  ASSERT_EQ(memo.close(), 0);
  // Record 5's memo claims more bytes than the file holds.
  std::string raw = read_file(memo_path);
  std::size_t at = static_cast<std::size_t>(blocks[5]) * 512 + 4;
  if (kind == Kind::Fpt) {
    put_be32(raw, at, 0x7FFFFFFF);
  } else if (kind == Kind::Dbt4) {
    put_le32(raw, at, 0x7FFFFFFF);
  } else {
    raw.resize(static_cast<std::size_t>(blocks[5]) * 512 + 100);  // terminator cut off
  }
  write_file(memo_path, raw);
  ASSERT_EQ(memo.open(memo_path), 0);
  std::vector<std::string> fields;
  for (std::uint32_t r = 1; r <= 5; ++r) fields.push_back(memo_field(table, r));
  EXPECT_EQ(memo.pack(table), -206);
  for (std::uint32_t r = 1; r <= 5; ++r) EXPECT_EQ(memo_field(table, r), fields[r - 1]) << r;
  EXPECT_EQ(read_file(memo_path), raw);
  EXPECT_FALSE(std::filesystem::exists(backup_path));
  EXPECT_FALSE(std::filesystem::exists(env.file(std::string("0") + memo_ext(kind))));
  int16_t st = 0;
  EXPECT_EQ(memo.get(blocks[1], st), texts[1]);
}

// The packed memo file replaces the memo file: it has its permission bits (and group), so that
// the other accounts sharing the table can still open it.
TEST_P(Pack, PackedFileKeepsThePermissionBits) {
  build();
  // Another group where the process may give one (root): the packed file has it too.
  if (chown(memo_path.c_str(), static_cast<uid_t>(-1), 4242) == 0) SUCCEED();
  ASSERT_EQ(chmod(memo_path.c_str(), 0664), 0);
  struct stat before {};
  ASSERT_EQ(stat(memo_path.c_str(), &before), 0);
  ASSERT_EQ(memo.pack(table), 0);
  struct stat after {};
  ASSERT_EQ(stat(memo_path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_NE(after.st_ino, before.st_ino);  // the packed file, not the old one
  std::uint32_t b5 = 0;
  ASSERT_EQ(DBGETRECORD(table, 5), 0);
  ASSERT_EQ(DBGETFIELDDATA(table, 1, &b5), 0);
  int16_t st = 0;
  EXPECT_EQ(memo.get(b5, st), texts[5]);
}

INSTANTIATE_TEST_SUITE_P(Memo, Pack, ::testing::Values(Kind::Dbt3, Kind::Dbt4, Kind::Fpt),
                         [](const auto& info) { return kind_name(info.param); });

}  // namespace
