// The file system in memory behind the file operation table: the library's work on it leaves the
// same bytes as on disk, and sharing modes and locks keep their rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fileops.hpp"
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

// Writes far past the end, shrinking and growing leave the bytes (and holes of zeros) a disk
// leaves: the same steps on a real file and in memory end with the same content.
TEST(MemoryFiles, HolesShrinksAndGrowthReadAsOnDisk) {
  struct Step {
    char kind;  // 'w' write, 't' truncate
    off_t at;
    std::size_t n;
  };
  const std::vector<std::vector<Step>> cases = {
      {{'w', 5000000, 10}, {'w', 3, 4}},                  // a hole of megabytes before a write
      {{'w', 0, 9000}, {'t', 4100, 0}, {'t', 12000, 0}},  // shrink inside a page, grow again
      {{'w', 0, 100}, {'t', 50, 0}, {'w', 70, 5}},        // the cut bytes stay zero before a write
      {{'w', 4095, 2}, {'w', 8192, 0}},                   // across a page edge; writing nothing
      {{'t', 70000, 0}, {'w', 65536, 1}, {'t', 65537, 0}},
  };
  testutil::TempDir dir;
  const std::string disk_path = dir.file("holes");
  auto run = [](const platform::FileOps& ops, const char* path, const std::vector<Step>& steps) {
    int fd = ops.open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    std::string fill;
    for (const Step& s : steps) {
      fill.assign(s.n, static_cast<char>('A' + s.at % 26));
      if (s.kind == 'w') {
        EXPECT_EQ(ops.pwrite(fd, fill.data(), s.n, s.at), static_cast<ssize_t>(s.n));
      } else {
        EXPECT_EQ(ops.truncate(fd, s.at), 0);
      }
    }
    struct stat st{};
    EXPECT_EQ(ops.stat(fd, &st), 0);
    std::string bytes(static_cast<std::size_t>(st.st_size) + 16, '?');
    const ssize_t got = ops.pread(fd, bytes.data(), bytes.size(), 0);
    EXPECT_EQ(got, st.st_size);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    EXPECT_EQ(ops.close(fd), 0);
    return bytes;
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string on_disk = run(platform::system_file_ops(), disk_path.c_str(), cases[i]);
    MemoryFileSystem mem;
    const std::string in_memory = run(platform::file_ops(), "/mem/holes", cases[i]);
    std::string kept;
    EXPECT_TRUE(mem.get("/mem/holes", kept));
    EXPECT_EQ(in_memory.size(), on_disk.size()) << "case " << i;
    EXPECT_TRUE(in_memory == on_disk && kept == on_disk) << "case " << i;
  }
}

}  // namespace
