// DBD4BUILDINDEX over a table: every record's key in order in a sound tree (by field and by
// expression, checked against DBD4MAKEKEY), the file byte for byte for a small build, unique and
// descending tags, a tag replaced by a build, and the failed build that must take out only its
// own tag: its pages back on the free list, the other tags and the file sound.
#include <algorithm>
#include <filesystem>
#include <random>

#include "mdx/mdx.hpp"
#include "platform/testing/faults.hpp"
#include "reclib/common/build_table.hpp"
#include "reclib/mdx/mdx_util.hpp"

namespace {
using mdxtest::Entry;
using mdxtest::FileView;

struct MdxBuild : testutil::BuildTable {
  std::string path = dir.file("T.MDX");
  DBFileHandle h = -1;

  MdxBuild() : BuildTable(0) {}
  void TearDown() override {
    if (h >= 0) DBD4CLOSEINDEX(h);
    BuildTable::TearDown();
    reclib::mdx::build_sort_buffer_bytes() = std::size_t{16} << 20;
  }
  void open_mdx(std::uint16_t blocks) {
    ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), blocks, 0), 0);
    ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
  }
  int16_t build(const char* tag, std::uint16_t type, const char* expr, std::uint16_t length) {
    std::string e = expr;
    return DBD4BUILDINDEX(t, h, tag, type, e.data(), length);
  }
  // The keys DBD4MAKEKEY gives for every record, in the tag's order (equal keys by record
  // number; a unique tag keeps the first record of each key).
  std::vector<Entry> made_keys(const char* tag) {
    DBTagHandle th = -1;
    EXPECT_EQ(DBD4OPENNAMEDTAG(&th, h, tag), 0);
    TagInfo info{};
    EXPECT_EQ(DBD4GETTAGINFO(th, &info), 0);
    const char type = static_cast<char>(info.key_type);
    std::vector<Entry> out;
    for (std::uint32_t r = 1; r <= records; ++r) {
      EXPECT_EQ(DBGETRECORD(t, r), 0);
      void* key = nullptr;
      EXPECT_EQ(DBD4MAKEKEY(t, th, &key), 0);
      if (!key) continue;
      std::string k(static_cast<const char*>(key), type == 'C' ? std::strlen(static_cast<const char*>(key)) : info.key_length);
      if (k.size() < info.key_length) k.append(info.key_length - k.size(), ' ');
      k.resize(info.key_length);
      out.push_back({k, r});
      DBFREEMEMORY(key);
    }
    EXPECT_EQ(DBD4CLOSETAG(th), 0);
    std::stable_sort(out.begin(), out.end(),
                     [&](const Entry& a, const Entry& b) { return mdxtest::compare(a.key, b.key, type) < 0; });
    if (info.key_flags & 0x80) {
      std::vector<Entry> firsts;
      for (const Entry& x : out)
        if (firsts.empty() || mdxtest::compare(firsts.back().key, x.key, type) != 0) firsts.push_back(x);
      out = firsts;
    }
    return out;
  }
  // The tag's entries as the library walks them.
  std::vector<Entry> walked(const char* tag) {
    DBTagHandle th = -1;
    EXPECT_EQ(DBD4OPENNAMEDTAG(&th, h, tag), 0);
    TagInfo info{};
    EXPECT_EQ(DBD4GETTAGINFO(th, &info), 0);
    std::vector<char> k(info.key_length + 1);
    std::uint32_t r = 0;
    std::vector<Entry> out;
    for (int16_t st = DBD4GOFIRSTKEY(th, k.data(), &r); st == 0; st = DBD4GONEXTKEY(th, k.data(), &r))
      out.push_back({std::string(k.data(), info.key_length), r});
    EXPECT_EQ(DBD4CLOSETAG(th), 0);
    return out;
  }
  FileView closed_view() {
    EXPECT_EQ(DBD4CLOSEINDEX(h), 0);
    h = -1;
    FileView v = mdxtest::view(path);
    EXPECT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);  // 207 would mean a length that disagrees
    return v;
  }
  unsigned tag_number(const FileView& v, const char* name) {
    for (unsigned n = 1; n <= v.tag_count(); ++n)
      if (v.entry(n).name == name) return n;
    return 0;
  }
};

TEST_F(MdxBuild, ByFieldAndByExpressionEveryKeyInOrderInASoundTree) {
  fill(3000, 5);
  reclib::mdx::build_sort_buffer_bytes() = 4000;  // many runs to merge
  open_mdx(2);
  struct Row {
    const char* tag;
    std::uint16_t type;
    const char* expr;
    std::uint16_t length;
  } rows[] = {{"NAME", 'C', "name", 10},          {"AMOUNT", 'N', "AMOUNT", 12},  {"BORN", 'D', "BORN", 8},
              {"LEFT4", 'c', "LEFT(NAME,4)", 4},  {"DOUBLE", 'N', "AMOUNT+AMOUNT", 12}, {"MIXED", 'C', "STR(AMOUNT,8,2)+NAME", 18},
              {"UNAME", 'C' | DB_D4_UNIQUE, "NAME", 10}, {"DAMT", 'N' | DB_D4_DESCENDING, "AMOUNT", 12}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    ASSERT_EQ(build(row.tag, row.type, row.expr, row.length), 0) << DBGETERRORCODE();
    std::vector<Entry> want = made_keys(row.tag);
    EXPECT_TRUE(walked(row.tag) == want);
    FileView v = closed_view();
    unsigned n = tag_number(v, row.tag);
    ASSERT_NE(n, 0u);
    mdxtest::TreeReport rep = mdxtest::check_tree(v, n, false);
    EXPECT_EQ(rep.error, "");
    EXPECT_TRUE(rep.entries == want);
    // Leaves are filled to the maximum, all but the last.
    mdxtest::TagHeader th = v.tag_header(v.entry(n).header_block);
    std::size_t leaves = (want.size() + th.max_keys - 1) / th.max_keys;
    std::size_t leaf_pages = 0;
    for (std::uint32_t p : rep.pages)
      if (p != v.entry(n).header_block && mdxtest::le32(v.bytes, std::size_t{p} * 512 + 8 + mdxtest::le16(v.bytes, std::size_t{p} * 512) * th.item_length) == 0)
        ++leaf_pages;
    EXPECT_EQ(leaf_pages, std::max<std::size_t>(leaves, 1));
    EXPECT_EQ(th.format & 0x48u, (row.type & DB_D4_UNIQUE ? 0x40u : 0u) | (row.type & DB_D4_DESCENDING ? 0x08u : 0u));
  }
  FileView v = closed_view();
  EXPECT_EQ(v.tag_count(), std::size(rows));
  EXPECT_EQ(v.links_error(), "");
  EXPECT_EQ(mdxtest::check_pages(v), "");
  EXPECT_EQ(v.bytes.size(), std::size_t{v.next_free()} * 512);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".TMP");
}

// Ten 100-byte keys on one-block pages (4 keys a page): the first leaf is the tag's root page of
// the creation, the interior page comes next, then the two other leaves; every byte as laid out.
TEST_F(MdxBuild, SmallBuildByteForByte) {
  const char* names[] = {"JUDY", "ALAN", "MAUD", "BEN", "CARL", "ALAN", "ZOE", "IDA", "GUS", "EVE"};
  for (const char* n : names) add(n, "1", "");
  open_mdx(1);
  ASSERT_EQ(build("NAMES", 'C', "NAME", 100), 0) << DBGETERRORCODE();
  FileView v = closed_view();
  // Header at block 4, the creation's root at 5; then interior 6 and leaves 7 and 8.
  ASSERT_EQ(v.tag_count(), 1u);
  EXPECT_EQ(v.entry(1).header_block, 4u);
  EXPECT_EQ(v.next_free(), 9u);
  EXPECT_EQ(v.free_head(), 0u);
  EXPECT_EQ(v.bytes.size(), 9u * 512);
  mdxtest::TagHeader th = v.tag_header(4);
  EXPECT_EQ(th.root, 6u);
  EXPECT_EQ(th.max_keys, 4u);
  EXPECT_EQ(th.item_length, 104u);
  // The order: ALAN 2, ALAN 6, BEN 4, CARL 5 | EVE 10, GUS 9, IDA 8, JUDY 1 | MAUD 3, ZOE 7.
  auto key = [](const char* k) {
    std::string s(k);
    s.resize(100, ' ');
    return s;
  };
  auto page = [&](std::uint32_t block, std::uint16_t count, const std::vector<std::pair<std::uint32_t, std::string>>& items,
                  std::uint32_t last_number) {
    std::string b(512, '\0');
    mdxtest::put16(b, 0, count);
    for (std::size_t i = 0; i < items.size(); ++i) {
      mdxtest::put32(b, 8 + i * 104, items[i].first);
      b.replace(8 + i * 104 + 4, items[i].second.size(), items[i].second);
    }
    mdxtest::put32(b, 8 + count * 104, last_number);
    EXPECT_TRUE(v.bytes.substr(std::size_t{block} * 512, 512) == b) << "block " << block;
  };
  page(5, 4, {{2, key("ALAN")}, {6, key("ALAN")}, {4, key("BEN")}, {5, key("CARL")}}, 0);
  page(6, 2, {{5, key("CARL")}, {7, key("JUDY")}}, 8);
  page(7, 4, {{10, key("EVE")}, {9, key("GUS")}, {8, key("IDA")}, {1, key("JUDY")}}, 0);
  page(8, 2, {{3, key("MAUD")}, {7, key("ZOE")}}, 0);
  // The tag header: root, format (no RIGHT( LEFT( DTOC(), type, lengths, the expression.
  std::string header = v.bytes.substr(4 * 512, 512);
  std::string want(512, '\0');
  mdxtest::put32(want, 0, 6);
  want[8] = 0x10;
  want[9] = 'C';
  mdxtest::put16(want, 12, 100);
  mdxtest::put16(want, 14, 4);
  mdxtest::put16(want, 18, 104);
  want.replace(24, 4, "NAME");
  EXPECT_TRUE(header == want);
  mdxtest::TagEntry e = v.entry(1);
  EXPECT_EQ(e.name, "NAMES");
  EXPECT_EQ(e.type, 'C');
  EXPECT_EQ(e.forward, 0u);
  EXPECT_EQ(e.backward, 0u);
}

TEST_F(MdxBuild, NumericTagOrdersByValueAndEmptyTableKeepsTheEmptyTag) {
  open_mdx(2);
  ASSERT_EQ(build("EMPTY", 'N', "AMOUNT", 12), 0);
  EXPECT_TRUE(walked("EMPTY").empty());
  for (const char* a : {"2.5", "-1", "0", "-10", "-0.5", "100", "0.05"}) add("X", a, "");
  ASSERT_EQ(build("AMOUNT", 'N', "AMOUNT", 12), 0);
  std::vector<double> got;
  for (const Entry& e : walked("AMOUNT")) {
    double d = 0;
    ASSERT_EQ(DBD4KEYTODOUBLE(&d, e.key.data()), 0);
    got.push_back(d);
  }
  EXPECT_EQ(got, (std::vector<double>{-10, -1, -0.5, 0, 0.05, 2.5, 100}));
}

// A numeric field's text may have more zeros after the point than "%lf" writes, which gives an
// exponent below that of the key of zero: the built tag still orders such values by value around
// zero, as the tag's comparison does, and adds and searches agree with it.
TEST_F(MdxBuild, SmallNumbersAroundZeroInValueOrder) {
  const std::string small = dir.file("SMALL.DBF");
  DBFIELDDESC f[1] = {{"TINY", 'N', 19, 12}};
  ASSERT_EQ(DBCREATEFILE(small.c_str(), 1, f, 0), 0);
  DBFileHandle s = -1;
  ASSERT_EQ(DBOPENFILE(&s, small.c_str(), 0), 0);
  for (const char* v : {"0.0000000100", "0", "-0.0000000100", "0.0500000000", "-5", "0.0000000001", "0.0000"}) {
    ASSERT_EQ(DBCLEARBUFFER(s), 0);
    ASSERT_GE(DBPUTNAMEDSTR(s, "TINY", v), 0);
    std::uint32_t r = 0;
    ASSERT_EQ(DBPUTRECORD(s, &r, DB_PUT_APPEND), 0);
  }
  open_mdx(1);
  std::string e = "TINY";
  ASSERT_EQ(DBD4BUILDINDEX(s, h, "TINY", 'N', e.data(), 12), 0);
  ASSERT_EQ(DBCLOSEFILE(s), 0);
  std::vector<std::uint32_t> records;
  for (const Entry& x : walked("TINY")) records.push_back(x.recno);
  EXPECT_EQ(records, (std::vector<std::uint32_t>{5, 3, 2, 7, 6, 1, 4}));
  FileView v = closed_view();
  EXPECT_EQ(mdxtest::check_tree(v, 1).error, "");
  DBTagHandle t = -1;
  ASSERT_EQ(DBD4OPENNAMEDTAG(&t, h, "TINY"), 0);
  const std::string zero = mdxtest::numeric_key(0);
  char k[13] = {};
  std::memcpy(k, zero.data(), 12);
  std::uint32_t r = 0;
  ASSERT_EQ(DBD4KEYSEARCH(t, k, &r, 1), 0);
  EXPECT_EQ(r, 2u);
  ASSERT_EQ(DBD4ADDKEY(t, zero.data(), 8), 0);
  ASSERT_EQ(DBD4CLOSETAG(t), 0);
  records.clear();
  for (const Entry& x : walked("TINY")) records.push_back(x.recno);
  EXPECT_EQ(records, (std::vector<std::uint32_t>{5, 3, 2, 7, 8, 6, 1, 4}));
}

// A build of an existing name replaces that tag; the others keep their numbers and entries.
TEST_F(MdxBuild, ReplacesATagOfTheSameName) {
  fill(500, 9);
  open_mdx(2);
  ASSERT_EQ(build("A", 'C', "NAME", 10), 0);
  ASSERT_EQ(build("B", 'N', "AMOUNT", 12), 0);
  ASSERT_EQ(build("C", 'D', "BORN", 8), 0);
  std::vector<Entry> c = walked("C");
  ASSERT_EQ(build("B", 'C', "LEFT(NAME,2)", 2), 0);
  EXPECT_TRUE(walked("B") == made_keys("B"));
  EXPECT_TRUE(walked("C") == c);
  FileView v = closed_view();
  EXPECT_EQ(v.tag_count(), 3u);
  EXPECT_EQ(tag_number(v, "B"), 2u);
  EXPECT_EQ(mdxtest::check_pages(v), "");
}

// A key whose type the tag cannot take fails the build: the tag is gone, nothing else changed.
TEST_F(MdxBuild, AKeyOfTheWrongTypeRemovesOnlyTheNewTag) {
  fill(300, 3);
  open_mdx(2);
  ASSERT_EQ(build("A", 'C', "NAME", 10), 0);
  std::vector<Entry> a = walked("A");
  FileView before = closed_view();
  for (const char* expr : {"NAME", "AMOUNT+AMOUNT"}) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(build("BAD", 'D', expr, 8), -207);
    EXPECT_EQ(DBGETERRORCODE(), -207);
    FileView v = closed_view();
    EXPECT_EQ(v.tag_count(), 1u);
    EXPECT_EQ(tag_number(v, "BAD"), 0u);
    EXPECT_EQ(v.links_error(), "");
    EXPECT_EQ(mdxtest::check_pages(v), "");
    EXPECT_TRUE(walked("A") == a);
  }
}

// A write that fails at each point of a build in turn (work file, pages, the root, the header):
// the build reports it, and the file is left with the other tags intact and every page either in
// a tag or on the free list; the pages the failed build took are reused by the next one.
TEST_F(MdxBuild, AFailedWriteAnywhereTakesOutOnlyTheNewTag) {
  fill(1500, 7);
  reclib::mdx::build_sort_buffer_bytes() = 3000;
  open_mdx(2);
  ASSERT_EQ(build("KEEP", 'C', "NAME", 10), 0);
  std::vector<Entry> keep = walked("KEEP");
  std::vector<Entry> want;
  {
    ASSERT_EQ(build("NEW", 'N', "AMOUNT", 12), 0);
    want = walked("NEW");
    ASSERT_EQ(DBD4DELETETAG(h, "NEW"), 0);
  }
  FileView start = closed_view();
  int failures = 0;
  for (std::int64_t nth = 1; nth < 10000; ++nth) {
    SCOPED_TRACE(nth);
    platform::testing::FaultInjector faults;
    faults.arm(platform::testing::Call::Write, nth, platform::testing::Fault::Eio);
    int16_t st = build("NEW", 'N', "AMOUNT", 12);
    faults.disarm();
    if (st == 0) {
      ASSERT_GT(failures, 10);  // the sweep did reach the build's writes
      EXPECT_TRUE(walked("NEW") == want);
      FileView v = closed_view();
      EXPECT_EQ(mdxtest::check_pages(v), "");
      // The pages freed by the failures were taken again: the file did not grow.
      EXPECT_EQ(v.next_free(), start.next_free());
      break;
    }
    ++failures;
    ASSERT_LT(st, 0);
    FileView v = closed_view();
    ASSERT_EQ(v.tag_count(), 1u);
    ASSERT_EQ(tag_number(v, "NEW"), 0u);
    ASSERT_EQ(v.links_error(), "");
    ASSERT_EQ(mdxtest::check_pages(v), "");
    ASSERT_EQ(v.bytes.size(), std::size_t{v.next_free()} * 512);
    ASSERT_EQ(v.next_free(), start.next_free());
    ASSERT_TRUE(walked("KEEP") == keep);
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) ASSERT_NE(e.path().extension(), ".TMP");
  }
  EXPECT_GT(failures, 10);
}

// In a shared file (network mode: the lock taken around each update) the build runs under the
// file's lock; a second handle sees the built tag, and a failed build leaves the file sound.
TEST_F(MdxBuild, SharedFileBuildsUnderTheLock) {
  fill(800, 21);
  ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), 2, 0), 0);
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), DB_OPEN_NETWORK), 0);
  ASSERT_EQ(build("NAME", 'C', "NAME", 10), 0) << DBGETERRORCODE();
  EXPECT_EQ(build("BAD", 'D', "NAME", 8), -207);
  ASSERT_EQ(build("AMOUNT", 'N', "AMOUNT", 12), 0) << DBGETERRORCODE();
  std::vector<Entry> name = walked("NAME"), amount = walked("AMOUNT");
  EXPECT_TRUE(name == made_keys("NAME"));
  EXPECT_TRUE(amount == made_keys("AMOUNT"));
  DBFileHandle other = -1;
  ASSERT_EQ(DBD4OPENINDEX(&other, path.c_str(), DB_OPEN_NETWORK), 0);
  std::swap(h, other);
  EXPECT_TRUE(walked("NAME") == name);
  EXPECT_TRUE(walked("AMOUNT") == amount);
  std::swap(h, other);
  ASSERT_EQ(DBD4CLOSEINDEX(other), 0);
  FileView v = closed_view();
  EXPECT_EQ(v.tag_count(), 2u);
  EXPECT_EQ(v.links_error(), "");
  EXPECT_EQ(mdxtest::check_pages(v), "");
}

}  // namespace
