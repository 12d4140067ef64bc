// DBFBBUILDINDEX over a table: the shape of the leaves, every record's key in order (by field and
// by expression, the keys DBFPMAKEKEY gives), unique builds, FoxBase builds of several levels,
// and the failures that leave no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "fox/fox.hpp"
#include "fox_util.hpp"

namespace {
using namespace foxtest;

struct FoxBuild : ::testing::Test {
  testutil::TempDir dir;
  testutil::Task task;
  std::string table = dir.file("T.DBF");
  std::string index = dir.file("T.IDX");
  DBFileHandle t = -1;
  std::uint32_t records = 0;

  void SetUp() override {
    DBFIELDDESC f[3] = {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}};
    ASSERT_EQ(DBCREATEFILE(table.c_str(), 3, f, 1), 0);
    ASSERT_EQ(DBOPENFILE(&t, table.c_str(), 0), 0);
  }
  void TearDown() override {
    if (t >= 0) DBCLOSEFILE(t);
  }
  void add(const std::string& name, const std::string& amount, const std::string& born) {
    ASSERT_EQ(DBCLEARBUFFER(t), 0);
    ASSERT_EQ(DBPUTNAMEDSTR(t, "NAME", name.c_str()), 0);
    ASSERT_GE(DBPUTNAMEDSTR(t, "AMOUNT", amount.c_str()), 0);
    if (!born.empty()) {
      ASSERT_EQ(DBPUTNAMEDSTR(t, "BORN", born.c_str()), 0);
    }
    std::uint32_t r = 0;
    ASSERT_EQ(DBPUTRECORD(t, &r, DB_PUT_APPEND), 0);
    records = r;
  }
  void fill(int n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < n; ++i) {
      std::string name;
      for (int k = 0; k < 1 + static_cast<int>(rng() % 9); ++k) name.push_back(static_cast<char>('A' + rng() % 5));
      char amount[16], born[16];
      std::snprintf(amount, sizeof amount, "%.2f", (static_cast<int>(rng() % 20000) - 10000) / 100.0);
      std::snprintf(born, sizeof born, "%04d%02d%02d", 1900 + static_cast<int>(rng() % 100),
                    1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
      add(name, amount, rng() % 10 == 0 ? "" : born);
    }
  }
  // The keys DBFPMAKEKEY gives for every record, in key order (equal keys by record number).
  std::vector<Entry> made_keys(DBFileHandle h, std::uint16_t kl) {
    std::vector<Entry> out;
    for (std::uint32_t r = 1; r <= records; ++r) {
      EXPECT_EQ(DBGETRECORD(t, r), 0);
      void* key = nullptr;
      EXPECT_EQ(DBFBMAKEKEY(t, h, &key), 0);
      if (!key) continue;
      std::string k(static_cast<const char*>(key), kl);
      if (k.find('\0') != std::string::npos && kl != 8) k = std::string(k.c_str()) + std::string(kl - std::strlen(k.c_str()), ' ');
      out.push_back({k, r});
      DBFREEMEMORY(key);
    }
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return out;
  }
  // The entries of the built index read as a tag of this key type (the file does not say).
  std::vector<Entry> built(std::uint16_t& kl, char type = 'C') {
    DBFileHandle h = -1;
    EXPECT_EQ(DBFBOPENINDEX(&h, index.c_str(), DB_OPEN_READONLY), 0);
    EXPECT_EQ(DBFBSETDEFAULTKEYTYPE(h, static_cast<std::uint16_t>(type)), 0);
    IndexInfo info{};
    DBFBGETINDEXINFO(h, &info);
    kl = info.key_length;
    std::vector<Entry> out = walk(DB_TAG_HANDLE(h, 0), kl);
    DBFBCLOSEINDEX(h);
    return out;
  }
};

TEST_F(FoxBuild, CompactBuildsByFieldAndByExpressionGiveEveryKeyInOrder) {
  fill(1000, 5);
  reclib::fox::fox_sort_buffer_bytes() = 2000;  // many runs to merge
  struct Row {
    const char* expr;
    char type;
    std::uint16_t kl;
  } rows[] = {{"name", 'C', 10}, {"amount", 'N', 8}, {"born", 'D', 8}, {"LEFT(NAME,6)", 'C', 6},
              {"amount*2", 'N', 8}, {"born", 'd', 8}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expr);
    std::string e = row.expr;
    ASSERT_EQ(DBFBBUILDINDEX(t, index.c_str(), static_cast<std::uint16_t>(row.type | DB_FP_COMPACT), e.data(), row.kl), 0)
        << DBGETERRORCODE();
    std::uint16_t kl = 0;
    std::vector<Entry> ours = built(kl, row.type);
    ASSERT_EQ(kl, row.kl);
    DBFileHandle h = -1;
    ASSERT_EQ(DBFBOPENINDEX(&h, index.c_str(), DB_OPEN_READONLY), 0);
    ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, static_cast<std::uint16_t>(row.type)), 0);
    std::vector<Entry> want = made_keys(h, kl);
    DBFBCLOSEINDEX(h);
    EXPECT_TRUE(same_entries(ours, want));
    // 1000 records (10 bits): d = t = bits of the key length, e = (2d + 10 + 7) div 8, r = 8e - 2d:
    // 3 bytes and r = 16 for key lengths 8 to 15, 2 bytes and r = 10 for 6.
    const int e_want = row.kl >= 8 ? 3 : 2, r_want = row.kl >= 8 ? 16 : 10;
    std::string b = testutil::read_file(index);
    std::uint32_t node = reclib::get_le32(b.data());
    for (int depth = 0; depth < 10 && !(reclib::get_le16(b.data() + node) & 2); ++depth)
      node = reclib::get_be32(b.data() + node + 12 + kl + 4);
    EXPECT_EQ(b[node + 23], e_want);
    EXPECT_EQ(b[node + 20], r_want);
    EXPECT_EQ(reclib::get_le32(b.data() + node + 4), 0xFFFFFFFFu);  // the first leaf has no left sibling
  }
  reclib::fox::fox_sort_buffer_bytes() = std::size_t{8} << 20;
  EXPECT_EQ(std::filesystem::directory_iterator(dir.path())->path().extension() == ".TMP", false);
}

TEST_F(FoxBuild, UniqueAndFoxBaseBuilds) {
  fill(700, 8);
  std::string e = "name";
  ASSERT_EQ(DBFBBUILDINDEX(t, index.c_str(), 'C' | DB_FP_COMPACT | DB_FP_UNIQUE, e.data(), 10), 0);
  std::uint16_t kl = 0;
  std::vector<Entry> u = built(kl);
  for (std::size_t i = 1; i < u.size(); ++i) ASSERT_LT(u[i - 1].key, u[i].key);
  // The first record of each key.
  DBFileHandle h = -1;
  ASSERT_EQ(DBFBOPENINDEX(&h, index.c_str(), DB_OPEN_READONLY), 0);
  ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'C'), 0);
  std::vector<Entry> all = made_keys(h, 10);
  DBFBCLOSEINDEX(h);
  std::vector<Entry> firsts;
  for (const Entry& x : all)
    if (firsts.empty() || firsts.back().key != x.key) firsts.push_back(x);
  EXPECT_TRUE(same_entries(u, firsts));

  // FoxBase: 35 keys of length 10 per node, so 700 keys take three levels.
  e = "name";
  ASSERT_EQ(DBFBBUILDINDEX(t, index.c_str(), 'C', e.data(), 10), 0);
  std::vector<Entry> fb = built(kl);
  EXPECT_TRUE(same_entries(fb, all));
  std::string b = testutil::read_file(index);
  EXPECT_EQ(reclib::get_le32(b.data() + 8), b.size());  // the recorded end
  std::uint32_t root = reclib::get_le32(b.data());
  EXPECT_EQ(reclib::get_le16(b.data() + root), 1);  // an interior root
}

TEST_F(FoxBuild, FailuresLeaveNoFile) {
  fill(20, 3);
  std::string e = "name";
  EXPECT_EQ(DBFBBUILDINDEX(t, index.c_str(), 'X' | DB_FP_COMPACT, e.data(), 10), -222);
  EXPECT_FALSE(std::filesystem::exists(index));
  e = "NOSUCHFIELD+1";
  EXPECT_LT(DBFBBUILDINDEX(t, index.c_str(), 'C' | DB_FP_COMPACT, e.data(), 10), 0);
  EXPECT_FALSE(std::filesystem::exists(index));
  for (auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().extension(), ".TMP") << entry.path();
}

TEST_F(FoxBuild, EmptyTableGivesAnEmptyIndex) {
  std::string e = "name";
  ASSERT_EQ(DBFBBUILDINDEX(t, index.c_str(), 'C' | DB_FP_COMPACT, e.data(), 10), 0);
  std::uint16_t kl = 0;
  EXPECT_TRUE(built(kl).empty());
  EXPECT_EQ(testutil::read_file(index).size(), 1536u);
}

}  // namespace
