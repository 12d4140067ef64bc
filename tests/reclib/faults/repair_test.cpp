// `reclib index check` and `reclib index repair` on the states a crash between the page writes of
// a split leaves: made on purpose from the files before and after one split, so that every run
// meets them (the crash tests meet them only now and then).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "fox/codec.hpp"
#include "fox/layout.hpp"
#include "frame/frame.hpp"
#include "reclib.h"
#include "reclib/common/testutil.hpp"
#include "reclib/mdx/mdx_util.hpp"
#include "reclib/ndx/ndx_util.hpp"
#include "reclib/ntx/ntx_util.hpp"

namespace {

constexpr int kWidth = 20;

int run_reclib_cmd(const std::string& prefix, const std::string& args, std::string& out) {
  std::string cmd = prefix + std::string(TEST_BINARY_DIR) + "/bin/reclib " + args + " 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int rc = ::pclose(p);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

int run_reclib(const std::string& args, std::string& out) { return run_reclib_cmd("", args, out); }

// The same, stopped after `seconds` (exit status 124 then).
int run_reclib_within(int seconds, const std::string& args, std::string& out) {
  return run_reclib_cmd("timeout " + std::to_string(seconds) + " ", args, out);
}

std::uint32_t le32(const std::string& f, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(f[at + static_cast<std::size_t>(i)]);
  return v;
}

std::string key_of(int i) { return ntxtest::pad("K" + std::to_string((i * 7919) % 10007), kWidth); }

// `reclib index check` on a damaged index (`args`: the index, the table and any tag): it fails and
// names each kind of damage.
void expect_check_reports(const std::string& args, std::initializer_list<const char*> damage) {
  std::string out;
  EXPECT_EQ(run_reclib("index check " + args, out), 1) << out;
  for (const char* d : damage) EXPECT_NE(out.find(d), std::string::npos) << out;
}

// `reclib index repair` mends the index (its output in `out`); with `again`, a second repair of
// the mended file changes nothing.
void expect_repair(const std::string& index, std::string& out, bool again) {
  ASSERT_EQ(run_reclib("index repair '" + index + "'", out), 0) << out;
  if (!again) return;
  const std::string mended = testutil::read_file(index);
  std::string second;
  ASSERT_EQ(run_reclib("index repair '" + index + "'", second), 0) << second;
  EXPECT_EQ(testutil::read_file(index), mended) << second;
}

// The table of the keys: one character field as wide as the keys.
void create_table(const std::string& path) {
  DBFIELDDESC f[1]{};
  std::strcpy(f[0].name, "NAME");
  f[0].type = 'C';
  f[0].width = kWidth;
  ASSERT_EQ(DBCREATEFILE(path.c_str(), 1, f, 1), 0);
}

// Appends the record that holds key i.
void append(DBFileHandle t, int i, std::uint32_t& r) {
  ASSERT_EQ(DBCLEARBUFFER(t), 0);
  ASSERT_EQ(DBPUTSTRFIELD(t, 0, key_of(i).c_str()), 0);
  ASSERT_EQ(DBPUTRECORD(t, &r, DB_PUT_APPEND), 0);
}

struct Repair : ::testing::TestWithParam<bool> {
  testutil::Task task;
  testutil::TempDir dir;
  bool ndx = GetParam();
  std::string table = dir.file("T.DBF");
  std::string index = dir.file(ndx ? "I.NDX" : "I.NTX");
  std::size_t page = ndx ? 512 : 1024;
  int added = 0;

  // The table's records hold the keys; the index gets them one by one until an add splits a
  // leaf below the root: the files before and after that add.
  void split_once(std::string& before, std::string& after) {
    create_table(table);
    ASSERT_FALSE(HasFailure());
    char expr[] = "NAME";
    ASSERT_EQ(ndx ? DBD3CREATEINDEX(index.c_str(), 'C', expr, kWidth) : DBCLCREATEINDEX(index.c_str(), 'C', expr, kWidth, 0), 0);
    DBFileHandle t = -1;
    ASSERT_EQ(DBOPENFILE(&t, table.c_str(), 1), 0);
    for (int i = 0; i < 2000; ++i) {
      std::uint32_t r = 0;
      append(t, i, r);
      ASSERT_FALSE(HasFailure());
      before = testutil::read_file(index);
      DBFileHandle x = -1;
      ASSERT_EQ(ndx ? DBD3OPENINDEX(&x, index.c_str(), 0) : DBCLOPENINDEX(&x, index.c_str(), 0), 0);
      std::string k = key_of(i);
      ASSERT_EQ(ndx ? DBD3ADDKEY(x, k.data(), r) : DBCLADDKEY(x, k.data(), r), 0);
      ASSERT_EQ(ndx ? DBD3CLOSEINDEX(x) : DBCLCLOSEINDEX(x), 0);
      after = testutil::read_file(index);
      added = i + 1;
      // A split below the root: one new page, and at least two old pages changed (the page that
      // gave up keys and its parent).
      if (after.size() == before.size() + page && before.size() >= 4 * page && changed_old_pages(before, after).size() >= 2)
        break;
    }
    ASSERT_EQ(DBCLOSEFILE(t), 0);
  }
  std::vector<std::size_t> changed_old_pages(const std::string& b, const std::string& a) const {
    std::vector<std::size_t> out;
    for (std::size_t at = page; at + page <= b.size(); at += page)
      if (b.compare(at, page, a, at, page) != 0) out.push_back(at);
    return out;
  }
  bool leaf(const std::string& f, std::size_t at) const {
    std::size_t item = ndx ? at + 4 : at + (static_cast<unsigned char>(f[at + 2]) | (static_cast<unsigned char>(f[at + 3]) << 8));
    return f.compare(item, 4, std::string(4, '\0')) == 0;
  }
  std::string tree_error() const {
    return ndx ? ndxtest::check_tree(index, false).error : ntxtest::check_tree(index, false, false).error;
  }
  std::multiset<std::pair<std::string, std::uint32_t>> entries() const {
    std::multiset<std::pair<std::string, std::uint32_t>> out;
    if (ndx)
      for (auto& e : ndxtest::check_tree(index, false).entries) out.insert({e.key, e.recno});
    else
      for (auto& e : ntxtest::check_tree(index, false, false).entries) out.insert({e.key, e.recno});
    return out;
  }
  // Every key added before the split's add, once.
  void expect_keys_before_the_split() const {
    auto have = entries();
    for (int i = 0; i + 1 < added; ++i)
      EXPECT_EQ(have.count({key_of(i), static_cast<std::uint32_t>(i + 1)}), 1u) << "key " << i;
  }
};

// The new page and the parent are written, the page that gave up keys is not: it still holds the
// entries that moved. The check reports them, the repair removes them.
TEST_P(Repair, StaleEntriesOfASplitCutShort) {
  std::string before, after;
  split_once(before, after);
  ASSERT_FALSE(HasFailure());
  std::string torn = after;
  int givers = 0;
  for (std::size_t at : changed_old_pages(before, after))
    if (leaf(before, at)) torn.replace(at, page, before, at, page), ++givers;
  ASSERT_EQ(givers, 1) << "the split to cut short was not found";
  testutil::write_file(index, torn);
  ASSERT_NE(tree_error(), "");

  expect_check_reports("'" + index + "' '" + table + "'", {"stale entries"});
  std::string out;
  expect_repair(index, out, true);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(tree_error(), "") << out;
  expect_keys_before_the_split();
  // The split's own key was in a page that was written, or went with the page that was not.
  EXPECT_LE(entries().size(), static_cast<std::size_t>(added));
}

// Only the new page was written (the file grew): nothing points to it. The check reports the
// unused page, the repair gives it back (NDX: the file ends before it; NTX: onto the free list).
TEST_P(Repair, UnusedPageOfASplitCutShort) {
  std::string before, after;
  split_once(before, after);
  ASSERT_FALSE(HasFailure());
  std::string torn = before + after.substr(before.size());
  if (ndx) torn.replace(4, 4, after, 4, 4);  // the page count that the allocation wrote
  testutil::write_file(index, torn);

  expect_check_reports("'" + index + "' '" + table + "'", {"unused pages"});
  std::string out;
  expect_repair(index, out, false);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(tree_error(), "") << out;
  expect_keys_before_the_split();
  if (ndx) {
    EXPECT_EQ(testutil::read_file(index), before);
  }
  out.clear();
  EXPECT_EQ(run_reclib("index check '" + index + "' '" + table + "'", out), 1) << out;  // the last record has no key
  EXPECT_EQ(out.find("unused pages"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Families, Repair, ::testing::Values(true, false),
                         [](const auto& i) { return std::string(i.param ? "Ndx" : "Ntx"); });

// NTX files made page by page (keys of 16 bytes, items of 24) for damage no crash leaves.
struct NtxPages : ::testing::Test {
  testutil::Task task;
  testutil::TempDir dir;
  std::string index = dir.file("I.NTX");
  std::string file;  // the header, root 1024, then the pages the test adds
  std::size_t max = 0;
  struct Item {
    std::uint32_t child, recno;
    std::string key;
  };

  void SetUp() override {
    char expr[] = "NAME";
    ASSERT_EQ(DBCLCREATEINDEX(index.c_str(), 'C', expr, 16, 0), 0);
    file = testutil::read_file(index).substr(0, 1024);
    max = ntxtest::le16(reinterpret_cast<const unsigned char*>(file.data()) + 18);
    ASSERT_EQ(ntxtest::le16(reinterpret_cast<const unsigned char*>(file.data()) + 12), 24u);
    put32(file, 4, 1024);
  }
  static void put16(std::string& p, std::size_t at, unsigned v) { reclib::put_le16(&p[at], static_cast<std::uint16_t>(v)); }
  static void put32(std::string& p, std::size_t at, std::uint32_t v) { reclib::put_le32(&p[at], v); }
  // A page in the usual layout: items (child, record, key) and the last child after them.
  std::string page(const std::vector<Item>& items, std::uint32_t last) const {
    std::string p(1024, '\0');
    for (std::size_t i = 0; i <= max; ++i) put16(p, 2 + 2 * i, static_cast<unsigned>(2 * max + 4 + 24 * i));
    std::size_t i = 0;
    for (const Item& it : items) {
      const std::size_t at = 2 * max + 4 + 24 * i++;
      put32(p, at, it.child), put32(p, at + 4, it.recno);
      p.replace(at + 8, 16, ntxtest::pad(it.key, 16));
    }
    put16(p, 0, static_cast<unsigned>(i));
    put32(p, 2 * max + 4 + 24 * i, last);
    return p;
  }
  // `reclib index repair`, stopped after a minute if it runs on: its exit status and output.
  int repair(std::string& out) const { return run_reclib_within(60, "index repair '" + index + "'", out); }
};

// An interior page whose last item lies over its own offset table, below a root that makes one
// of its keys stale. Taking the stale key out writes the page's last child into that item, which
// would rewrite the table's entries and send the walk 60 KB past the page. The repair calls the
// page damaged instead, and leaves it as it was (not on the free list: the root still names it).
TEST_F(NtxPages, ItemOverTheOffsetTable) {
  std::string inner = page({{4096, 1, "C"}, {0xF0, 2, "Z"}}, 5120);
  put16(inner, 2 + 2 * 2, 3);  // item 2, the last child, starts inside the table
  file += page({{2048, 3, "M"}}, 3072) + inner + page({{0, 4, "N"}}, 0) + page({{0, 1, "C"}}, 0) +
          page({{0, 5, "D"}}, 0);
  testutil::write_file(index, file);

  std::string out;
  EXPECT_EQ(repair(out), 1) << out;
  EXPECT_NE(out.find("page 2048 is damaged"), std::string::npos) << out;
  EXPECT_EQ(testutil::read_file(index).substr(2048, 1024), inner);
}

// A stale last child whose subtree names one page from every item, and that page names itself
// from every item: the entries taken out are gathered once per page, not once per path (39 to
// the 40th power of them). The repair ends, adds every such entry back once and frees both pages.
TEST_F(NtxPages, TakenOutSubtreeThatNamesItself) {
  std::vector<Item> many, self;
  for (std::size_t i = 0; i < max; ++i) {
    many.push_back({6144, static_cast<std::uint32_t>(10 + i), "Q" + std::to_string(100 + i)});
    self.push_back({6144, static_cast<std::uint32_t>(100 + i), "R" + std::to_string(100 + i)});
  }
  file += page({{2048, 1, "M"}}, 3072) + page({{4096, 2, "C"}, {7168, 3, "Z"}}, 5120) + page({{8192, 4, "N"}}, 9216) +
          page({{0, 5, "A"}}, 0) + page(many, 6144) + page(self, 6144) + page({{0, 6, "D"}}, 0) +
          page({{0, 7, "MZ"}}, 0) + page({{0, 8, "T"}}, 0);
  testutil::write_file(index, file);

  std::string out;
  ASSERT_EQ(repair(out), 0) << out;
  const std::string taken = std::to_string(1 + 2 * max);
  EXPECT_NE(out.find(taken + " stale entries removed, " + taken + " added back, 2 unused pages given back"), std::string::npos)
      << out;
  EXPECT_EQ(ntxtest::check_tree(index, false, false).error, "");
}

// An NDX interior page that claims one key more than fits before its last child's number (keys
// of 15 bytes, items of 23: 22 items end at byte 510). The repair calls it damaged; it must not
// read that child from past the page.
TEST(NdxPages, MoreKeysThanTheLastChildLeavesRoomFor) {
  testutil::Task task;
  testutil::TempDir dir;
  const std::string index = dir.file("I.NDX");
  char expr[] = "NAME";
  ASSERT_EQ(DBD3CREATEINDEX(index.c_str(), 'C', expr, 15), 0);
  std::string file = testutil::read_file(index);
  ASSERT_EQ(file.size(), 1024u);
  std::string root(512, '\0');
  root[0] = 22;
  for (int i = 0; i < 22; ++i) {
    const std::size_t at = 4 + 23 * static_cast<std::size_t>(i);
    root[at] = 2;  // every child page 2 (beyond the file: damaged too)
    root.replace(at + 8, 15, ndxtest::pad(std::string(1, static_cast<char>('A' + i)), 15));
  }
  file.replace(512, 512, root);
  testutil::write_file(index, file);

  std::string out;
  EXPECT_EQ(run_reclib("index repair '" + index + "'", out), 1) << out;
  EXPECT_NE(out.find("page 1 is damaged"), std::string::npos) << out;
  EXPECT_EQ(testutil::read_file(index), file);
}

// The same states in a tag of an MDX file (pages of one block, the tag's keys of 20 bytes, items
// of 24): the files before and after the add that splits a leaf below the root.
struct MdxRepair : ::testing::Test {
  testutil::Task task;
  testutil::TempDir dir;
  std::string table = dir.file("T.DBF");
  std::string index = dir.file("I.MDX");
  static constexpr std::size_t kPage = 512, kFirstPage = 4 * 512, kItem = 24;
  int added = 0;

  void split_once(std::string& before, std::string& after) {
    create_table(table);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(DBD4CREATEINDEX(index.c_str(), 1, 0), 0);
    DBFileHandle x = -1;
    ASSERT_EQ(DBD4OPENINDEX(&x, index.c_str(), 0), 0);
    ASSERT_EQ(mdxtest::create_tag(x, "A", 'C', "NAME", kWidth), 0);
    ASSERT_EQ(DBD4CLOSEINDEX(x), 0);
    DBFileHandle t = -1;
    ASSERT_EQ(DBOPENFILE(&t, table.c_str(), 1), 0);
    for (int i = 0; i < 2000; ++i) {
      std::uint32_t r = 0;
      append(t, i, r);
      ASSERT_FALSE(HasFailure());
      before = testutil::read_file(index);
      DBTagHandle tag = -1;
      ASSERT_EQ(DBD4OPENINDEX(&x, index.c_str(), 0), 0);
      ASSERT_EQ(DBD4OPENTAG(&tag, x, 1), 0);
      std::string k = key_of(i);
      ASSERT_EQ(DBD4ADDKEY(tag, k.data(), r), 0);
      ASSERT_EQ(DBD4CLOSEINDEX(x), 0);
      after = testutil::read_file(index);
      added = i + 1;
      if (after.size() == before.size() + kPage && before.size() >= kFirstPage + 5 * kPage &&
          changed_pages(before, after).size() >= 2)
        break;
    }
    ASSERT_EQ(DBCLOSEFILE(t), 0);
  }
  // Tree pages the add changed (the tag header, which holds the root, left out).
  std::vector<std::size_t> changed_pages(const std::string& b, const std::string& a) const {
    std::vector<std::size_t> out;
    const std::size_t header = std::size_t{mdxtest::view(index).entry(1).header_block} * 512;
    for (std::size_t at = kFirstPage; at + kPage <= b.size(); at += kPage)
      if (at != header && b.compare(at, kPage, a, at, kPage) != 0) out.push_back(at);
    return out;
  }
  static bool leaf(const std::string& f, std::size_t at) { return mdxtest::le32(f, at + 8 + mdxtest::le16(f, at) * kItem) == 0; }
  std::string tree_error() const {
    mdxtest::FileView f = mdxtest::view(index);
    std::string e = mdxtest::check_tree(f, 1, false).error;
    return e.empty() ? mdxtest::check_pages(f) : e;
  }
  void expect_keys_before_the_split() const {
    std::multiset<std::pair<std::string, std::uint32_t>> have;
    for (auto& e : mdxtest::check_tree(mdxtest::view(index), 1, false).entries) have.insert({e.key, e.recno});
    for (int i = 0; i + 1 < added; ++i)
      EXPECT_EQ(have.count({key_of(i), static_cast<std::uint32_t>(i + 1)}), 1u) << "key " << i;
    EXPECT_LE(have.size(), static_cast<std::size_t>(added));
  }
};

TEST_F(MdxRepair, StaleEntriesOfASplitCutShort) {
  std::string before, after;
  split_once(before, after);
  ASSERT_FALSE(HasFailure());
  std::string torn = after;
  int givers = 0;
  for (std::size_t at : changed_pages(before, after))
    if (leaf(before, at)) torn.replace(at, kPage, before, at, kPage), ++givers;
  ASSERT_EQ(givers, 1) << "the split to cut short was not found";
  testutil::write_file(index, torn);
  ASSERT_NE(tree_error(), "");

  expect_check_reports("'" + index + "' '" + table + "' --tag A", {"stale entries"});
  std::string out;
  expect_repair(index, out, true);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(tree_error(), "") << out;
  expect_keys_before_the_split();
}

// Only the new page and the header's next free block were written: the repair puts the page on
// the file's free list.
TEST_F(MdxRepair, UnusedPageOfASplitCutShort) {
  std::string before, after;
  split_once(before, after);
  ASSERT_FALSE(HasFailure());
  std::string torn = before + after.substr(before.size());
  torn.replace(32, 4, after, 32, 4);
  testutil::write_file(index, torn);
  ASSERT_NE(tree_error(), "");

  expect_check_reports("'" + index + "' '" + table + "' --tag A", {"unused pages"});
  std::string out;
  expect_repair(index, out, false);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(tree_error(), "") << out;
  EXPECT_EQ(mdxtest::view(index).free_count(), 1u);
  expect_keys_before_the_split();
}

// The same states in the FoxPro family (nodes of 512 bytes that name their neighbours): a split
// writes the new right node, then the right neighbour's left link, then the parent, then the
// node that gave up its upper entries. Compact IDX, a CDX tag and a FoxBase IDX; and a CDX tag
// whose host never set the key type (keys compressed against zeros, not blanks) with keys that
// begin with blanks, so that a leaf written back with the wrong pad reads differently.
enum class Fox { Idx, Cdx, FoxBase, CdxUntyped };

struct FoxRepair : ::testing::TestWithParam<Fox> {
  testutil::Task task;
  testutil::TempDir dir;
  Fox form = GetParam();
  bool cdx = form == Fox::Cdx || form == Fox::CdxUntyped;
  std::string table = dir.file("T.DBF");
  std::string index = dir.file(cdx ? "I.CDX" : "I.IDX");
  std::string tag_args = cdx ? " --tag A" : "";
  static constexpr std::size_t kNode = 512;
  std::size_t first_node() const { return form == Fox::FoxBase ? kNode : 2 * kNode; }
  int added = 0;
  using Entries = std::vector<std::pair<std::string, std::uint32_t>>;

  int16_t open(DBFileHandle& x, DBTagHandle& tag) const {
    int16_t st = DBFPOPENINDEX(&x, index.c_str(), 0);
    if (st < 0) return st;
    if (cdx)
      st = DBFPOPENNAMEDTAG(&tag, x, "A");
    else
      tag = DB_TAG_HANDLE(x, 0);
    return st < 0 || form == Fox::CdxUntyped ? st : DBFPSETDEFAULTKEYTYPE(tag, 'C');
  }
  std::string key(int i) const {
    std::string k = key_of(i);
    if (form == Fox::CdxUntyped) std::reverse(k.begin(), k.end());
    return k;
  }
  static std::uint16_t word(const std::string& f, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(f[at]) | (static_cast<unsigned char>(f[at + 1]) << 8));
  }
  static bool leaf(const std::string& f, std::size_t at) { return (word(f, at) & 2) != 0; }

  void split_once(std::string& before, std::string& after) {
    create_table(table);
    ASSERT_FALSE(HasFailure());
    DBFileHandle t = -1, x = -1;
    ASSERT_EQ(DBOPENFILE(&t, table.c_str(), 1), 0);
    char expr[] = "NAME";
    if (cdx) {
      ASSERT_EQ(DBFPCREATEINDEX(index.c_str()), 0);
      ASSERT_EQ(DBFPOPENINDEX(&x, index.c_str(), 0), 0);
      ASSERT_EQ(DBFPCREATETAG(x, "A", 'C' | DB_FP_COMPOUND, expr, kWidth), 0);
      ASSERT_EQ(DBFPCLOSEINDEX(x), 0);
    } else {
      ASSERT_EQ(DBFBBUILDINDEX(t, index.c_str(), 'C' | (form == Fox::Idx ? DB_FP_COMPACT : 0), expr, kWidth), 0);
    }
    for (int i = 0; i < 4000; ++i) {
      std::uint32_t r = 0;
      append(t, i, r);
      ASSERT_FALSE(HasFailure());
      before = testutil::read_file(index);
      DBTagHandle tag = -1;
      ASSERT_EQ(open(x, tag), 0);
      std::string k = key(i);
      ASSERT_EQ(DBFPADDKEY(tag, k.data(), r), 0);
      ASSERT_EQ(DBFPCLOSEINDEX(x), 0);
      after = testutil::read_file(index);
      added = i + 1;
      // A leaf split below the root, beside a right neighbour: one new node, and the node that
      // gave up keys, its parent and its neighbour changed.
      if (after.size() == before.size() + kNode && before.size() >= first_node() + 6 * kNode && giver(before, after) &&
          neighbour(before, after))
        break;
    }
    ASSERT_EQ(DBCLOSEFILE(t), 0);
  }
  std::vector<std::size_t> changed(const std::string& b, const std::string& a) const {
    std::vector<std::size_t> out;
    for (std::size_t at = first_node(); at + kNode <= b.size(); at += kNode)
      if (b.compare(at, kNode, a, at, kNode) != 0) out.push_back(at);
    return out;
  }
  // The leaf that gave up keys (fewer after) and its right neighbour (only its links changed).
  std::size_t giver(const std::string& b, const std::string& a) const {
    for (std::size_t at : changed(b, a))
      if (leaf(b, at) && word(a, at + 2) < word(b, at + 2)) return at;
    return 0;
  }
  std::size_t neighbour(const std::string& b, const std::string& a) const {
    for (std::size_t at : changed(b, a))
      if (leaf(b, at) && word(a, at + 2) == word(b, at + 2)) return at;
    return 0;
  }
  // The tag walked forward and back through the library: empty when both walks meet the same
  // entries, strictly in order.
  std::string walk_error(Entries* out = nullptr) const {
    DBFileHandle x = -1;
    DBTagHandle tag = -1;
    if (open(x, tag) != 0) return "the index does not open";
    Entries fwd, back;
    char k[kWidth + 1];
    std::uint32_t r = 0;
    for (int16_t st = DBFPGOFIRSTKEY(tag, k, &r); st == 0 && fwd.size() < 10000; st = DBFPGONEXTKEY(tag, k, &r))
      fwd.push_back({std::string(k, kWidth), r});
    for (int16_t st = DBFPGOLASTKEY(tag, k, &r); st == 0 && back.size() < 10000; st = DBFPGOPREVIOUSKEY(tag, k, &r))
      back.push_back({std::string(k, kWidth), r});
    DBFPCLOSEINDEX(x);
    std::reverse(back.begin(), back.end());
    if (fwd != back) return "the walks forward and back differ";
    for (std::size_t i = 1; i < fwd.size(); ++i)
      if (!(fwd[i - 1] < fwd[i])) return "out of order or twice at record " + std::to_string(fwd[i].second);
    if (out) *out = fwd;
    return "";
  }
  void expect_keys_before_the_split() const {
    Entries have;
    ASSERT_EQ(walk_error(&have), "");
    for (int i = 0; i + 1 < added; ++i)
      EXPECT_TRUE(std::binary_search(have.begin(), have.end(), std::make_pair(key(i), static_cast<std::uint32_t>(i + 1))))
          << "key " << i;
    EXPECT_LE(have.size(), static_cast<std::size_t>(added));
  }
  std::string check_args() const { return "'" + index + "' '" + table + "'" + tag_args; }
};

// The parent and the new node are written, the node that gave up keys is not: it still holds
// them and still names its old neighbour, whose left link names the new node.
TEST_P(FoxRepair, StaleEntriesOfASplitCutShort) {
  std::string before, after;
  split_once(before, after);
  ASSERT_FALSE(HasFailure());
  const std::size_t at = giver(before, after);
  ASSERT_NE(at, 0u) << "the split to cut short was not found";
  std::string torn = after;
  torn.replace(at, kNode, before, at, kNode);
  testutil::write_file(index, torn);
  ASSERT_NE(walk_error(), "");

  expect_check_reports(check_args(), {"stale entries", "neighbour links"});
  std::string out;
  expect_repair(index, out, true);
  ASSERT_FALSE(HasFailure());
  expect_keys_before_the_split();
}

// Only the new node and the neighbour's left link were written: nothing points to the node, and
// the neighbour names it. The repair puts it on the free list and links the neighbour again.
TEST_P(FoxRepair, UnusedNodeOfASplitCutShort) {
  std::string before, after;
  split_once(before, after);
  ASSERT_FALSE(HasFailure());
  std::string torn = before + after.substr(before.size());
  torn.replace(8, 4, after, 8, 4);  // the end a FoxBase index records
  const std::size_t right = neighbour(before, after);
  ASSERT_NE(right, 0u);
  torn.replace(right, kNode, after, right, kNode);
  testutil::write_file(index, torn);

  expect_check_reports(check_args(), {"unused nodes", "neighbour links"});
  std::string out;
  expect_repair(index, out, true);
  ASSERT_FALSE(HasFailure());
  expect_keys_before_the_split();
  // The node went onto the free list: the next split takes it and the file does not grow.
  const std::string mended = testutil::read_file(index);
  EXPECT_EQ(mended.size(), torn.size());
  EXPECT_EQ(static_cast<std::size_t>(le32(mended, 4)), before.size());
}

std::string fox_name(const ::testing::TestParamInfo<Fox>& i) {
  static const char* const kNames[] = {"CompactIdx", "Cdx", "FoxBaseIdx", "CdxUntyped"};
  return kNames[static_cast<int>(i.param)];
}
INSTANTIATE_TEST_SUITE_P(Families, FoxRepair, ::testing::Values(Fox::Idx, Fox::Cdx, Fox::FoxBase, Fox::CdxUntyped), fox_name);

// FoxBase indexes made node by node (keys of 20 bytes; items of key and child or record number)
// for damage no crash leaves.
struct FoxPages : ::testing::Test {
  using Items = std::vector<std::pair<std::string, std::uint32_t>>;
  static constexpr std::uint32_t kNone = reclib::fox::kNoLink;
  static constexpr std::uint16_t kInterior = 0, kLeaf = reclib::fox::node::kLeaf, kRootNode = reclib::fox::node::kRoot;
  testutil::Task task;
  testutil::TempDir dir;
  std::string table = dir.file("T.DBF"), index = dir.file("I.IDX");
  std::string file;  // the header, then the nodes the test adds
  const reclib::fox::ItemForm form{kWidth, false};

  void SetUp() override {
    create_table(table);
    ASSERT_FALSE(HasFailure());
    DBFileHandle t = -1;
    ASSERT_EQ(DBOPENFILE(&t, table.c_str(), 1), 0);
    char expr[] = "NAME";
    ASSERT_EQ(DBFBBUILDINDEX(t, index.c_str(), 'C', expr, kWidth), 0);
    ASSERT_EQ(DBCLOSEFILE(t), 0);
    file = testutil::read_file(index).substr(0, reclib::fox::kNodeSize);
  }
  // A node at `at` of items (key, child or record number), with its neighbours.
  void node(std::uint32_t at, std::uint16_t attributes, const Items& items, std::uint32_t left, std::uint32_t right) {
    namespace fx = reclib::fox;
    fx::NodeKeys keys;
    keys.key_length = kWidth;
    std::vector<std::uint32_t> children;
    for (const auto& [k, p] : items) {
      const std::string key = ntxtest::pad(k, kWidth);
      keys.push_back(reinterpret_cast<const std::uint8_t*>(key.data()), p);
      children.push_back(p);
    }
    std::string page(fx::kNodeSize, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(page.data());
    ASSERT_TRUE(fx::encode_items(keys, (attributes & fx::node::kLeaf) ? nullptr : &children, form, bytes));
    fx::set_node_header(bytes, attributes, static_cast<std::uint16_t>(items.size()), left, right);
    if (file.size() < at + fx::kNodeSize) file.resize(at + fx::kNodeSize, '\0');
    file.replace(at, fx::kNodeSize, page);
  }
  // The header names the root and the file's end; the file is written.
  void write(std::uint32_t root) {
    reclib::put_le32(&file[reclib::fox::hdr::kRoot], root);
    reclib::put_le32(&file[reclib::fox::hdr::kEnd], static_cast<std::uint32_t>(file.size()));
    testutil::write_file(index, file);
  }
};

// An interior node with a stale last child whose subtree names one node from every item, and
// that node itself. The entries taken out are gathered once per node, not once per path; the
// repair ends, adds the one leaf entry below them back and frees the three nodes.
TEST_F(FoxPages, TakenOutSubtreeThatNamesItself) {
  Items many(form.max_items(), {"Q", 3584}), self(form.max_items() - 1u, {"R", 3584});
  self.push_back({"Y", 5120});
  node(512, kRootNode, {{"M", 1024}, {"ZZ", 1536}}, kNone, kNone);
  node(1024, kInterior, {{"C", 2048}, {"M", 2560}, {"Z", 3072}}, kNone, 1536);  // "Z" is above the root's "M"
  node(1536, kInterior, {{"N", 4096}, {"ZZ", 4608}}, 1024, kNone);
  node(2048, kLeaf, {{"A", 1}, {"C", 2}}, kNone, 2560);
  node(2560, kLeaf, {{"D", 3}, {"M", 4}}, 2048, 4096);
  node(3072, kInterior, many, kNone, kNone);
  node(3584, kInterior, self, kNone, kNone);
  node(4096, kLeaf, {{"N", 5}}, 2560, 4608);
  node(4608, kLeaf, {{"ZZ", 6}}, 4096, kNone);
  node(5120, kLeaf, {{"Y", 7}}, kNone, kNone);
  ASSERT_FALSE(HasFailure());
  write(512);

  std::string out;
  ASSERT_EQ(run_reclib_within(60, "index repair '" + index + "'", out), 0) << out;
  EXPECT_NE(out.find("1 stale entries removed, 1 added back, 3 unused pages given back"), std::string::npos) << out;
}

// A node the root names that does not decode (more items than the node holds): the repair calls
// it damaged and leaves it where it is, not on the free list.
TEST_F(FoxPages, DamagedNodeStaysInUse) {
  node(512, kRootNode, {{"M", 1024}, {"ZZ", 1536}}, kNone, kNone);
  node(1024, kLeaf, {{"A", 1}, {"M", 2}}, kNone, 1536);
  node(1536, kLeaf, {{"N", 3}, {"ZZ", 4}}, 1024, kNone);
  ASSERT_FALSE(HasFailure());
  file[1024 + reclib::fox::node::kCount] = static_cast<char>(form.max_items() + 1);
  write(512);
  const std::string damaged = file.substr(1024, reclib::fox::kNodeSize);

  std::string out;
  EXPECT_EQ(run_reclib_within(60, "index repair '" + index + "'", out), 1) << out;
  EXPECT_NE(out.find("node 1024 is damaged"), std::string::npos) << out;
  EXPECT_EQ(testutil::read_file(index).substr(1024, reclib::fox::kNodeSize), damaged);
}

}  // namespace
