// DBFBBUILDINDEX over a table: the shape of the leaves, every record's key in order (by field and
// by expression, the keys DBFPMAKEKEY gives), unique builds, FoxBase builds of several levels,
// and the failures that leave no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "fox/fox.hpp"
#include "fox_util.hpp"
#include "platform/testing/faults.hpp"
#include "reclib/common/build_table.hpp"

namespace {
using namespace foxtest;

struct FoxBuild : testutil::BuildTable {
  std::string index = dir.file("T.IDX");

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

// ---- tags of a compound file built with DBFPBUILDINDEX -------------------------------------

struct FoxTagBuild : FoxBuild {
  std::string cdx = dir.file("T.CDX");
  DBFileHandle h = -1;
  void open_cdx() {
    char none[] = "";
    ASSERT_EQ(DBFBCREATEINDEX(cdx.c_str(), 'C' | DB_FP_COMPACT | DB_FP_COMPOUND, none, 10), 0);
    ASSERT_EQ(DBFBOPENINDEX(&h, cdx.c_str(), 0), 0);
  }
  void TearDown() override {
    if (h >= 0) DBFBCLOSEINDEX(h);
    FoxBuild::TearDown();
  }
  int16_t build_tag(const char* name, std::uint16_t type, const char* expr, std::uint16_t kl) {
    std::string e = expr;
    return DBFPBUILDINDEX(t, h, name, static_cast<std::uint16_t>(type | DB_FP_COMPACT | DB_FP_COMPOUND), e.data(), kl);
  }
  // The tag's entries walked, and the keys DBFPMAKEKEY gives for every record in order.
  void entries(const char* name, char type, std::vector<Entry>& walked, std::vector<Entry>* made) {
    DBTagHandle th = -1;
    ASSERT_EQ(DBFPOPENNAMEDTAG(&th, h, name), 0);
    ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(th, static_cast<std::uint16_t>(type)), 0);
    TagInfo info{};
    ASSERT_EQ(DBFPGETTAGINFO(th, &info), 0);
    walked = walk(th, info.key_length);
    if (made) {
      for (std::uint32_t r = 1; r <= records; ++r) {
        ASSERT_EQ(DBGETRECORD(t, r), 0);
        void* key = nullptr;
        ASSERT_EQ(DBFPMAKEKEY(t, th, &key), 0);
        std::string k(static_cast<const char*>(key), info.key_length);
        DBFREEMEMORY(key);
        made->push_back({k, r});
      }
      std::stable_sort(made->begin(), made->end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    }
    ASSERT_EQ(DBFPCLOSETAG(th), 0);
  }
  // Every node of the file is used exactly once: the first header, a tag's header or tree node,
  // a directory node or a node on the free list. Empty when so.
  std::string nodes_error() {
    using namespace reclib::fox;
    EXPECT_EQ(DBFBCLOSEINDEX(h), 0);
    EXPECT_EQ(DBFBOPENINDEX(&h, cdx.c_str(), 0), 0);
    FoxFile* f = nullptr;
    if (DBfpLockIndexPkt("test", h, f) < 0) return "lookup";
    std::string b = testutil::read_file(cdx);
    std::map<std::uint32_t, std::string> owner{{0, "first header"}, {512, "first header"}};
    auto claim = [&](std::uint32_t at, const std::string& who) {
      if (!owner.emplace(at, who).second) return "node " + std::to_string(at) + " of " + who + " and " + owner[at];
      return std::string();
    };
    std::vector<std::uint32_t> nodes;
    if (tree_nodes(*f, *f->tags[0], nodes) < 0) return "directory tree";
    for (std::uint32_t at : nodes)
      if (std::string e = claim(at, "directory"); !e.empty()) return e;
    // Each directory entry: the tag's header pair and its tree.
    std::vector<Entry> tags = walk(DB_TAG_HANDLE(h, 0), 10);
    for (const Entry& tag : tags) {
      FoxTag t;
      t.header_offset = tag.recno;
      t.root = reclib::get_le32(b.data() + tag.recno);
      t.key_length = reclib::get_le16(b.data() + tag.recno + 12);
      t.options = static_cast<std::uint8_t>(b[tag.recno + 14]);
      t.form = ItemForm{t.key_length, true};
      for (std::uint32_t at : {tag.recno, tag.recno + 512})
        if (std::string e = claim(at, tag.key + " header"); !e.empty()) return e;
      if (tree_nodes(*f, t, nodes) < 0) return "tree of " + tag.key;
      for (std::uint32_t at : nodes)
        if (std::string e = claim(at, tag.key); !e.empty()) return e;
    }
    for (std::uint32_t at = f->free_head; at != 0 && at != 0xFFFFFFFFu; at = reclib::get_le32(b.data() + at)) {
      if (at % 512 || at + 512 > b.size()) return "free node out of the file";
      if (std::string e = claim(at, "free list"); !e.empty()) return e;
    }
    if (owner.size() != b.size() / 512)
      return std::to_string(owner.size()) + " nodes accounted for of " + std::to_string(b.size() / 512);
    return "";
  }
};

TEST_F(FoxTagBuild, TagsOfOneCompoundFileByFieldAndExpression) {
  fill(2000, 12);
  reclib::fox::fox_sort_buffer_bytes() = 3000;
  open_cdx();
  struct Row {
    const char* name;
    char type;
    const char* expr;
    std::uint16_t kl;
  } rows[] = {{"NAME", 'C', "NAME", 10}, {"AMOUNT", 'N', "AMOUNT", 8}, {"BORN", 'D', "BORN", 8},
              {"LEFT6", 'C', "LEFT(NAME,6)", 6}, {"MIXED", 'C', "STR(AMOUNT,8,2)+NAME", 18}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(build_tag(row.name, static_cast<std::uint16_t>(row.type), row.expr, row.kl), 0) << DBGETERRORCODE();
  }
  ASSERT_EQ(build_tag("UNAME", 'C' | DB_FP_UNIQUE, "NAME", 10), 0);
  reclib::fox::fox_sort_buffer_bytes() = std::size_t{8} << 20;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Entry> ours, want;
    entries(row.name, row.type, ours, &want);
    EXPECT_TRUE(same_entries(ours, want));
    if (row.type == 'C' && std::strcmp(row.name, "MIXED") != 0) {
      // The peer reads the tag as this library walks it.
      ASSERT_EQ(DBFBCLOSEINDEX(h), 0);
      h = -1;
      std::vector<Dumped> theirs = index_dump(cdx, "char", row.name);
      ASSERT_EQ(theirs.size(), ours.size());
      for (std::size_t i = 0; i < ours.size(); ++i) {
        std::string k = ours[i].key;
        k.erase(k.find_last_not_of(' ') + 1);
        ASSERT_EQ(theirs[i].key, k) << i;
        ASSERT_EQ(theirs[i].recno, ours[i].recno) << i;
      }
      ASSERT_EQ(DBFBOPENINDEX(&h, cdx.c_str(), 0), 0);
    }
  }
  std::vector<Entry> unique, all;
  entries("UNAME", 'C', unique, nullptr);
  entries("NAME", 'C', all, nullptr);
  std::vector<Entry> firsts;
  for (const Entry& x : all)
    if (firsts.empty() || firsts.back().key != x.key) firsts.push_back(x);
  EXPECT_TRUE(same_entries(unique, firsts));
  // Every tag is in the directory, and a rebuild of a name replaces its tag.
  std::uint16_t count = 0;
  TagInfo* infos = nullptr;
  ASSERT_EQ(DBFPGETALLTAGINFO(h, &count, &infos), 0);
  EXPECT_EQ(count, std::size(rows) + 1);
  DBFREEMEMORY(infos);
  ASSERT_EQ(build_tag("NAME", 'C', "LEFT(NAME,2)", 2), 0);
  ASSERT_EQ(DBFPGETALLTAGINFO(h, &count, &infos), 0);
  EXPECT_EQ(count, std::size(rows) + 1);
  DBFREEMEMORY(infos);
  for (auto& e : std::filesystem::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".TMP") << e.path();
}

// A build that fails (a bad key type letter, a key the table cannot give, a write failing at any
// point) takes out only its tag: the others read as before, and the nodes it took return to the
// free list.
TEST_F(FoxTagBuild, AFailedBuildTakesOutOnlyItsTag) {
  fill(1200, 4);
  reclib::fox::fox_sort_buffer_bytes() = 3000;
  open_cdx();
  ASSERT_EQ(build_tag("KEEP", 'C', "NAME", 10), 0);
  std::vector<Entry> keep, want, got;
  entries("KEEP", 'C', keep, nullptr);
  ASSERT_EQ(build_tag("NEW", 'N', "AMOUNT", 8), 0);
  entries("NEW", 'N', want, nullptr);
  ASSERT_EQ(DBFPDELETETAG(h, "NEW"), 0);
  auto only_keep = [&]() {
    std::uint16_t count = 0;
    TagInfo* infos = nullptr;
    EXPECT_EQ(DBFPGETALLTAGINFO(h, &count, &infos), 0);
    EXPECT_EQ(count, 1);
    if (infos) DBFREEMEMORY(infos);
    std::vector<Entry> now;
    entries("KEEP", 'C', now, nullptr);
    EXPECT_TRUE(same_entries(now, keep));
  };
  EXPECT_EQ(build_tag("NEW", 'X', "AMOUNT", 8), -222);
  only_keep();
  EXPECT_LT(build_tag("NEW", 'N', "NOSUCHFIELD+1", 8), 0);
  only_keep();
  EXPECT_EQ(nodes_error(), "");
  int failures = 0;
  for (std::int64_t nth = 1; nth < 10000; ++nth) {
    SCOPED_TRACE(nth);
    int16_t st = 0;
    {
      platform::testing::FaultInjector faults;
      faults.arm(platform::testing::Call::Write, nth, platform::testing::Fault::Eio);
      st = build_tag("NEW", 'N', "AMOUNT", 8);
    }
    if (st == 0) break;
    ++failures;
    ASSERT_EQ(nodes_error(), "");
    only_keep();
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(failures, 10);
  entries("NEW", 'N', got, nullptr);
  EXPECT_TRUE(same_entries(got, want));
  EXPECT_EQ(nodes_error(), "");
  for (auto& e : std::filesystem::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".TMP") << e.path();
  reclib::fox::fox_sort_buffer_bytes() = std::size_t{8} << 20;
}

}  // namespace
