// Damaged files give error codes, never a crash or an endless loop: the header and tag table at
// open, a tag header at tag open, and nodes on every operation.
#include <algorithm>
#include <functional>
#include <random>

#include "reclib/mdx/mdx_util.hpp"

namespace {

// A file of two tags, the first with a tree of three levels or more (key length 100: four keys a node).
std::string sound_file(const std::string& path) {
  EXPECT_EQ(DBD4CREATEINDEX(path.c_str(), 1, 0), 0);
  DBFileHandle h = -1;
  EXPECT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
  EXPECT_EQ(mdxtest::create_tag(h, "K", 'C', "K", 100), 0);
  EXPECT_EQ(mdxtest::create_tag(h, "N", 'N', "N"), 0);
  DBTagHandle t = -1, n = -1;
  EXPECT_EQ(DBD4OPENTAG(&t, h, 1), 0);
  EXPECT_EQ(DBD4OPENTAG(&n, h, 2), 0);
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(DBD4ADDKEY(t, std::to_string(1000 + i).c_str(), static_cast<uint32_t>(i + 1)), 0);
    EXPECT_EQ(DBD4ADDKEY(n, mdxtest::numeric_key(i).data(), static_cast<uint32_t>(i + 1)), 0);
  }
  EXPECT_EQ(DBD4CLOSEINDEX(h), 0);
  return testutil::read_file(path);
}

// Every reading and writing operation on every tag (each must simply return).
void exercise(const std::string& path) {
  DBFileHandle h = -1;
  if (DBD4OPENINDEX(&h, path.c_str(), 0) < 0) return;
  uint16_t count = 0;
  TagInfo* infos = nullptr;
  if (DBD4GETALLTAGINFO(h, &count, &infos) >= 0) DBFREEMEMORY(infos);
  for (uint16_t n = 1; n <= 3; ++n) {
    DBTagHandle t = -1;
    if (DBD4OPENTAG(&t, h, n) < 0) continue;
    std::vector<char> key(101);
    uint32_t r = 0;
    int steps = 0;
    for (int16_t st = DBD4GOFIRSTKEY(t, key.data(), &r); st == 0 && steps < 1000; ++steps) st = DBD4GONEXTKEY(t, key.data(), &r);
    for (int16_t st = DBD4GOLASTKEY(t, key.data(), &r); st == 0 && steps < 2000; ++steps) st = DBD4GOPREVIOUSKEY(t, key.data(), &r);
    for (int i = 0; i < 70; i += 7) {
      std::snprintf(key.data(), key.size(), "%d", 1000 + i);
      DBD4KEYSEARCH(t, key.data(), &r, static_cast<uint16_t>(i % 2 ? 1 : 15));
      uint16_t pc = 0;
      DBD4GETKEYPERCENT(t, &pc, key.data(), 0);
      DBD4GETKEYATPERCENT(t, static_cast<uint16_t>(i), key.data(), &r);
      std::snprintf(key.data(), key.size(), "%d", 1000 + i);
      DBD4DELETEKEY(t, key.data(), static_cast<uint32_t>(i + 1));
      std::snprintf(key.data(), key.size(), "9999");
      DBD4ADDKEY(t, key.data(), 99);
    }
    DBD4CLOSETAG(t);
  }
  DBD4DELETETAG(h, "K");
  mdxtest::create_tag(h, "NEW", 'C', "X", 10);
  DBD4CLOSEINDEX(h);
}

struct Patch {
  const char* what;
  int where;  // 0 the file header, 1 tag 1's table entry, 2 tag 1's header, 3 tag 1's root node
  std::size_t offset;
  std::vector<unsigned char> bytes;
  int16_t open_status;      // of DBD4OPENINDEX
  int16_t tag_status;       // of DBD4OPENTAG for tag 1
  int16_t first_status;     // of DBD4GOFIRSTKEY
};

class Damaged : public ::testing::TestWithParam<Patch> {};

TEST_P(Damaged, GivesAnErrorCode) {
  const Patch& p = GetParam();
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("D.MDX");
  std::string f = sound_file(path);
  mdxtest::FileView v{f};
  std::uint32_t header = v.entry(1).header_block;
  std::size_t base = p.where == 0 ? 0 : p.where == 1 ? 512 + 32 : p.where == 2 ? header * 512u : v.tag_header(header).root * 512u;
  for (std::size_t i = 0; i < p.bytes.size(); ++i) f[base + p.offset + i] = static_cast<char>(p.bytes[i]);
  testutil::write_file(path, f);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), p.open_status) << p.what;
  if (p.open_status >= 0) {
    DBTagHandle t = -1;
    ASSERT_EQ(DBD4OPENTAG(&t, h, 1), p.tag_status) << p.what;
    if (p.tag_status == 0) {
      std::vector<char> key(101);
      uint32_t r = 0;
      EXPECT_EQ(DBD4GOFIRSTKEY(t, key.data(), &r), p.first_status) << p.what;
    }
    EXPECT_GE(DBD4CLOSEINDEX(h), -300);
  } else {
    EXPECT_EQ(h, -1);
  }
  exercise(path);
}

INSTANTIATE_TEST_SUITE_P(
    Patches, Damaged,
    ::testing::Values(
        Patch{"version", 0, 0, {3}, -218, 0, 0},
        Patch{"month 0", 0, 2, {0}, -220, 0, 0},
        Patch{"day 32", 0, 3, {32}, -220, 0, 0},
        Patch{"page size 0", 0, 20, {0, 0}, -249, 0, 0},
        Patch{"page size 33", 0, 20, {33, 0}, -249, 0, 0},
        Patch{"page bytes", 0, 22, {0, 4}, -251, 0, 0},
        Patch{"table entries", 0, 25, {47}, -252, 0, 0},
        Patch{"entry length", 0, 26, {16}, -253, 0, 0},
        Patch{"tag count 48", 0, 28, {48, 0}, -254, 0, 0},
        Patch{"tag count huge", 0, 28, {0xFF, 0xFF}, -254, 0, 0},
        Patch{"next free 3", 0, 32, {3, 0, 0, 0}, -219, 0, 0},
        Patch{"next free beyond any offset", 0, 32, {0, 0, 0, 0x80}, -219, 0, 0},
        Patch{"next free beyond the file", 0, 32, {0, 1, 0, 0}, 207, 0, 0},
        Patch{"tag header block 0", 1, 0, {0, 0, 0, 0}, 0, -204, 0},
        Patch{"tag header past the end", 1, 0, {0, 0, 1, 0}, 0, -204, 0},
        Patch{"key length 0", 2, 12, {0, 0}, 0, -223, 0},
        Patch{"key length 101", 2, 12, {101, 0}, 0, -223, 0},
        Patch{"item length", 2, 18, {100, 0}, 0, -224, 0},
        Patch{"root in the tag table", 2, 0, {2, 0, 0, 0}, 0, -225, 0},
        Patch{"root past the end", 2, 0, {0, 0, 1, 0}, 0, -225, 0},
        Patch{"maximum keys", 2, 14, {5, 0}, 0, -226, 0},
        Patch{"maximum keys 1", 2, 14, {1, 0}, 0, -226, 0},
        Patch{"expression without end", 2, 24, std::vector<unsigned char>(224, 'A'), 0, -207, 0},
        Patch{"format bits", 2, 8, {0x01}, 0, -255, 0},
        Patch{"type letter", 2, 9, {'L'}, 0, -222, 0},
        Patch{"secondary type", 2, 16, {2, 0}, 0, -222, 0},
        Patch{"root count above the maximum", 3, 0, {9, 0}, 0, 0, -206},
        Patch{"root count huge", 3, 0, {0xFF, 0xFF}, 0, 0, -206},
        Patch{"child past the end", 3, 8, {0, 0, 1, 0}, 0, 0, -204},
        Patch{"child in the tag table", 3, 8, {1, 0, 0, 0}, 0, 0, -204},
        Patch{"root its own child", 3, 8, {0xFF, 0xFF, 0xFF, 0xFF}, 0, 0, -204}));

// A tree that loops (a node that is its own descendant) stops walks and tag deletion.
TEST(DamagedTree, ALoopIsReportedAndTheFreeListStaysSound) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("L.MDX");
  std::string f = sound_file(path);
  mdxtest::FileView v{f};
  std::uint32_t root = v.tag_header(v.entry(1).header_block).root;
  std::uint32_t child = mdxtest::le32(f, root * 512u + 8);
  mdxtest::put32(f, child * 512u + 8, root);  // the first child's first child is the root again
  testutil::write_file(path, f);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
  DBTagHandle t = -1;
  ASSERT_EQ(DBD4OPENTAG(&t, h, 1), 0);
  char key[101];
  uint32_t r = 0;
  EXPECT_EQ(DBD4GOFIRSTKEY(t, key, &r), -206);
  ASSERT_EQ(DBD4CLOSETAG(t), 0);
  EXPECT_EQ(DBD4DELETETAG(h, "K"), -206);
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  std::string error;
  mdxtest::view(path).free_list(error);
  EXPECT_EQ(error, "");
}

// Deleting a tag of a deep tree puts every page of it on the free list: the count grows by
// its pages plus the tag header, and the other tag is untouched.
TEST(DeleteTag, EveryPageOfAThreeLevelTreeIsFreed) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("T.MDX");
  std::string before = sound_file(path);
  mdxtest::FileView v{before};
  mdxtest::TreeReport tree = mdxtest::check_tree(v, 1);
  ASSERT_EQ(tree.error, "");
  ASSERT_GE(tree.depth, 3);
  mdxtest::TreeReport other = mdxtest::check_tree(v, 2);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
  ASSERT_EQ(DBD4DELETETAG(h, "k"), 0);
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  auto after = mdxtest::view(path);
  EXPECT_EQ(after.free_count(), v.free_count() + tree.pages.size());
  EXPECT_EQ(after.tag_count(), 1u);
  EXPECT_EQ(after.links_error(), "");
  EXPECT_EQ(mdxtest::check_pages(after), "");
  mdxtest::TreeReport moved = mdxtest::check_tree(after, 1);
  EXPECT_EQ(moved.entries, other.entries);
  // A replacement built by adds takes the freed pages before growing the file.
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
  ASSERT_EQ(mdxtest::create_tag(h, "K2", 'C', "K", 100), 0);
  DBTagHandle t = -1;
  ASSERT_EQ(DBD4OPENNAMEDTAG(&t, h, "K2"), 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(DBD4ADDKEY(t, std::to_string(i).c_str(), static_cast<uint32_t>(i + 1)), 0);
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  auto rebuilt = mdxtest::view(path);
  EXPECT_EQ(rebuilt.next_free(), after.next_free());
  EXPECT_EQ(mdxtest::check_pages(rebuilt), "");
  EXPECT_EQ(mdxtest::check_tree(rebuilt, 1).entries, other.entries);
  EXPECT_EQ(mdxtest::check_tree(rebuilt, 2).entries.size(), 20u);
}

// Replacing a tag whose tree is damaged: the new tag takes the table entry before any page of
// the old one is freed, so that the freeing, stopped by the damage, leaves no entry over free
// pages. The old tree's pages not reached stay out of use; the other tag is untouched, and more
// work on both tags keeps the file sound.
TEST(ReplaceTag, ADamagedOldTreeLeavesTheNewTagOverPagesOfItsOwn) {
  struct Damage {
    const char* what;
    int16_t status;
    std::function<void(std::string&, std::uint32_t root)> apply;
  } cases[] = {
      // The first child's first child is the root again.
      {"a loop", -206,
       [](std::string& f, std::uint32_t root) {
         mdxtest::put32(f, mdxtest::le32(f, root * 512u + 8) * 512u + 8, root);
       }},
      // The last child of the root's first child: the pages before it are freed first.
      {"a child past the end", -204,
       [](std::string& f, std::uint32_t root) {
         std::uint32_t first = mdxtest::le32(f, root * 512u + 8);
         mdxtest::put32(f, first * 512u + 8 + mdxtest::le16(f, first * 512u) * 104u, 0x10000);
       }},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    testutil::TempDir dir;
    testutil::Task task;
    std::string path = dir.file("R.MDX");
    std::string f = sound_file(path);
    mdxtest::FileView v{f};
    const std::vector<mdxtest::Entry> numbers = mdxtest::check_tree(v, 2).entries;
    d.apply(f, v.tag_header(v.entry(1).header_block).root);
    testutil::write_file(path, f);
    DBFileHandle h = -1;
    ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
    EXPECT_EQ(mdxtest::create_tag(h, "K", 'C', "NEWK", 10), d.status);
    auto after = mdxtest::view(path);
    EXPECT_EQ(after.tag_count(), 2u);
    EXPECT_EQ(after.entry(1).name, "K");
    EXPECT_EQ(after.tag_header(after.entry(1).header_block).expression, "NEWK");
    EXPECT_EQ(mdxtest::check_pages(after, false), "");
    DBTagHandle k = -1, n = -1;
    ASSERT_EQ(DBD4OPENTAG(&k, h, 1), 0);
    ASSERT_EQ(DBD4OPENTAG(&n, h, 2), 0);
    for (int i = 0; i < 80; ++i) {
      ASSERT_EQ(DBD4ADDKEY(k, ("R" + std::to_string(i)).c_str(), static_cast<uint32_t>(i + 1)), 0);
      ASSERT_EQ(DBD4ADDKEY(n, mdxtest::numeric_key(1000 + i).data(), static_cast<uint32_t>(i + 100)), 0);
    }
    ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
    after = mdxtest::view(path);
    EXPECT_EQ(mdxtest::check_pages(after, false), "");
    EXPECT_EQ(mdxtest::check_tree(after, 1).entries.size(), 80u);
    std::vector<mdxtest::Entry> grown = mdxtest::check_tree(after, 2).entries;
    ASSERT_EQ(grown.size(), numbers.size() + 80);
    EXPECT_TRUE(std::equal(numbers.begin(), numbers.end(), grown.begin()));
  }
}

}  // namespace
