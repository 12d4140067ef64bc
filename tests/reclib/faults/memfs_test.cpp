// The file system in memory behind the file operation table: the library's work on it leaves the
// same bytes as on disk, and sharing modes and locks keep their rules.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/testing/memfs.hpp"
#include "reclib/memo/table_util.hpp"

namespace {

using platform::testing::MemoryFileSystem;

// A table with memos and an NDX over it, built under `dir`; returns the bytes of the three files.
std::string build_files(const std::string& dir, const std::function<std::string(const std::string&)>& read) {
  const std::string table = dir + "/T.DBF", memo = dir + "/T.DBT", index = dir + "/T.NDX";
  EXPECT_EQ(memotest::create_memo_table(table, memotest::Kind::Dbt4), 0);
  memotest::Memo m{memotest::Kind::Dbt4};
  EXPECT_EQ(m.create(memo), 0);
  EXPECT_EQ(m.open(memo), 0);
  char expr[] = "NAME";
  EXPECT_EQ(DBD3CREATEINDEX(index.c_str(), 'C', expr, 10), 0);
  DBFileHandle t = -1, x = -1;
  EXPECT_EQ(DBOPENFILE(&t, table.c_str(), 2), 0);
  EXPECT_EQ(DBD3OPENINDEX(&x, index.c_str(), 0), 0);
  for (int i = 0; i < 200; ++i) {
    int16_t st = 0;
    std::uint32_t b = m.put(std::string(static_cast<std::size_t>(10 + i * 7 % 900), static_cast<char>('a' + i % 26)), st);
    EXPECT_EQ(st, 0);
    const std::string name = "k" + std::to_string(i * 7919 % 1000);
    EXPECT_EQ(memotest::append_record(t, name, b), 0);
    const std::string key = name + std::string(10 - name.size(), ' ');
    EXPECT_EQ(DBD3ADDKEY(x, key.c_str(),
                         static_cast<uint32_t>(i + 1)),
              0);
  }
  EXPECT_EQ(DBMARKRECORDINACTIVE(t, 3), 0);
  EXPECT_EQ(m.pack(t), 0);
  EXPECT_EQ(DBPACKFILE(&t), 0);
  EXPECT_EQ(DBD3CLOSEINDEX(x), 0);
  EXPECT_EQ(m.close(), 0);
  EXPECT_EQ(DBCLOSEFILE(t), 0);
  return read(table) + "|" + read(memo) + "|" + read(index);
}

TEST(MemoryFiles, HoldTheBytesTheDiskWould) {
  testutil::TempDir dir;
  testutil::Task task;
  const std::string on_disk = build_files(dir.path().string(), testutil::read_file);
  MemoryFileSystem mem;
  const std::string in_memory = build_files(dir.path().string() + "/mem", [&](const std::string& p) {
    std::string b;
    EXPECT_TRUE(mem.get(p, b)) << p;
    return b;
  });
  EXPECT_EQ(in_memory.size(), on_disk.size());
  EXPECT_TRUE(in_memory == on_disk);
  EXPECT_FALSE(std::filesystem::exists(dir.file("mem")));
}

TEST(MemoryFiles, SharingModesAndLocksKeepTheirRules) {
  testutil::Task task;
  MemoryFileSystem mem;
  const std::string table = "/nowhere/S.DBF";
  DBFIELDDESC f[1]{};
  std::strcpy(f[0].name, "NAME");
  f[0].type = 'C';
  f[0].width = 10;
  ASSERT_EQ(DBCREATEFILE(table.c_str(), 1, f, 1), 0);
  DBFileHandle a = -1, b = -1;
  ASSERT_EQ(DBOPENFILE(&a, table.c_str(), 1), 0);
  EXPECT_EQ(DBOPENFILE(&b, table.c_str(), DB_OPEN_SHARED | 1), -16352);  // held exclusively
  ASSERT_EQ(DBCLOSEFILE(a), 0);
  ASSERT_EQ(DBOPENFILE(&a, table.c_str(), DB_OPEN_SHARED | 1), 0);
  ASSERT_EQ(DBOPENFILE(&b, table.c_str(), DB_OPEN_SHARED | 1), 0);
  EXPECT_EQ(DBLOCKRECORD(a, 1), 0);
  EXPECT_EQ(DBLOCKRECORD(b, 1), -237);  // another handle holds it
  EXPECT_EQ(DBUNLOCKRECORD(a, 1), 0);
  EXPECT_EQ(DBLOCKRECORD(b, 1), 0);
  EXPECT_EQ(DBCLOSEFILE(a), 0);
  EXPECT_EQ(DBCLOSEFILE(b), 0);
  DBFileHandle missing = -1;
  EXPECT_EQ(DBOPENFILE(&missing, "/nowhere/NONE.DBF", 1), -239);  // no such directory on disk
}

}  // namespace
