// Files written here by sequences of adds and deletes, with character, numeric and date tags,
// read by an independent MDX reader: Debian's libdbd-xbase-perl index_dump must list exactly
// the entries this library walks, tag by tag.
//
// index_dump prints each entry as its key's stored bytes (numeric and date keys raw: it does
// not decode them), a blank and the record number. It reads files of one-block pages only up to the second-to-last block (a node in the
// file's last block is "no page" to it), so the files here use the usual two-block pages.
#include <cstdio>
#include <random>

#include "reclib/common/index_dump.hpp"
#include "reclib/mdx/mdx_util.hpp"

namespace {

using mdxtest::Entry;

std::string index_dump(const std::string& path, const char* tag) {
  return testutil::command_output("/usr/bin/index_dump '" + path + "' " + tag + " 2>&1");
}

std::string as_listed(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& e : entries) {
    out += e.key + " " + std::to_string(e.recno) + "\n";
  }
  return out;
}

TEST(Peer, IndexDumpListsWhatWeWalk) {
  if (!testutil::read_file("/usr/bin/index_dump").size()) GTEST_SKIP() << "index_dump is not installed";
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("PEER.MDX");
  ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), 2, 0), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
  struct Tag {
    const char* name;
    uint16_t type, length;
    DBTagHandle handle;
    std::size_t key_length;
    std::vector<Entry> model;
  } tags[] = {{"NAME", 'C', 10, -1, 10, {}}, {"AMOUNT", 'N', 12, -1, 12, {}}, {"BORN", 'D', 8, -1, 8, {}},
              {"CODE", 'C' | DB_D4_UNIQUE, 30, -1, 30, {}}};
  for (auto& t : tags) {
    ASSERT_EQ(mdxtest::create_tag(h, t.name, t.type, t.name, t.length), 0);
    ASSERT_EQ(DBD4OPENNAMEDTAG(&t.handle, h, t.name), 0);
  }
  std::mt19937 rng(77);
  for (uint32_t r = 1; r <= 1500; ++r) {
    unsigned v = static_cast<unsigned>(rng() % 700);
    std::string name = "N" + std::to_string(v % 97);
    ASSERT_EQ(DBD4ADDKEY(tags[0].handle, name.c_str(), r), 0);
    ASSERT_EQ(DBD4ADDKEY(tags[1].handle, mdxtest::numeric_key((static_cast<double>(v) - 350) / 4).data(), r), 0);
    char date[9], dk[8];
    std::snprintf(date, sizeof date, "%04u%02u15", 1900 + v % 199, 1 + v % 12);
    ASSERT_EQ(DBD4DATETOKEY(dk, date, 4), 0);
    ASSERT_EQ(DBD4ADDKEY(tags[2].handle, dk, r), 0);
    ASSERT_GE(DBD4ADDKEY(tags[3].handle, ("C" + std::to_string(v)).c_str(), r), 0);
  }
  // Deletes thin out every tag (merges, borrowing, freed pages reused by the other tags' adds).
  for (auto& t : tags) {
    std::vector<char> k(t.key_length + 1);
    uint32_t r = 0;
    std::vector<Entry> all;
    for (int16_t st = DBD4GOFIRSTKEY(t.handle, k.data(), &r); st == 0; st = DBD4GONEXTKEY(t.handle, k.data(), &r))
      all.push_back({std::string(k.data(), t.key_length), r});
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (i % 3 != 0) {
        ASSERT_EQ(DBD4DELETEKEY(t.handle, all[i].key.data(), all[i].recno), 0);
      }
    }
    for (std::size_t i = 0; i < all.size(); i += 3) t.model.push_back(all[i]);
  }
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  EXPECT_EQ(mdxtest::check_pages(mdxtest::view(path)), "");
  for (auto& t : tags) {
    SCOPED_TRACE(t.name);
    std::string theirs = index_dump(path, t.name);
    ASSERT_EQ(theirs.size(), as_listed(t.model).size());
    EXPECT_TRUE(theirs == as_listed(t.model));
  }
}

// Tags built from a table (by field and by expression, unique among them) read by index_dump
// entry for entry as this library walks them.
TEST(Peer, IndexDumpListsBuiltTags) {
  if (!testutil::read_file("/usr/bin/index_dump").size()) GTEST_SKIP() << "index_dump is not installed";
  testutil::TempDir dir;
  testutil::Task task;
  std::string table = dir.file("PEOPLE.DBF"), path = dir.file("PEOPLE.MDX");
  DBFIELDDESC f[3] = {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}};
  ASSERT_EQ(DBCREATEFILE(table.c_str(), 3, f, 0), 0);
  DBFileHandle t = -1;
  ASSERT_EQ(DBOPENFILE(&t, table.c_str(), 0), 0);
  std::mt19937 rng(31);
  for (int i = 0; i < 2500; ++i) {
    unsigned v = static_cast<unsigned>(rng() % 900);
    ASSERT_EQ(DBCLEARBUFFER(t), 0);
    ASSERT_EQ(DBPUTNAMEDSTR(t, "NAME", ("N" + std::to_string(v % 211)).c_str()), 0);
    ASSERT_GE(DBPUTNAMEDSTR(t, "AMOUNT", std::to_string((static_cast<int>(v) - 450) / 4.0).c_str()), 0);
    char date[9];
    std::snprintf(date, sizeof date, "%04u%02u%02u", 1900 + v % 150, 1 + v % 12, 1 + v % 28);
    ASSERT_EQ(DBPUTNAMEDSTR(t, "BORN", date), 0);
    std::uint32_t r = 0;
    ASSERT_EQ(DBPUTRECORD(t, &r, DB_PUT_APPEND), 0);
  }
  ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), 2, DB_D4_PRODUCTION), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
  struct Tag {
    const char* name;
    std::uint16_t type;
    const char* expr;
    std::uint16_t length;
  } tags[] = {{"NAME", 'C', "NAME", 10}, {"AMOUNT", 'N', "AMOUNT", 12}, {"BORN", 'D', "BORN", 8},
              {"UNAME", 'C' | DB_D4_UNIQUE, "NAME", 10}, {"MIXED", 'C', "LEFT(NAME,3)+DTOC(BORN)", 11}};
  for (const Tag& tag : tags) {
    std::string e = tag.expr;
    ASSERT_EQ(DBD4BUILDINDEX(t, h, tag.name, tag.type, e.data(), tag.length), 0) << tag.name;
  }
  std::vector<std::vector<Entry>> walked;
  for (const Tag& tag : tags) {
    DBTagHandle th = -1;
    ASSERT_EQ(DBD4OPENNAMEDTAG(&th, h, tag.name), 0);
    TagInfo info{};
    ASSERT_EQ(DBD4GETTAGINFO(th, &info), 0);
    std::vector<char> k(info.key_length + 1);
    std::uint32_t r = 0;
    walked.emplace_back();
    for (int16_t st = DBD4GOFIRSTKEY(th, k.data(), &r); st == 0; st = DBD4GONEXTKEY(th, k.data(), &r))
      walked.back().push_back({std::string(k.data(), info.key_length), r});
    ASSERT_EQ(DBD4CLOSETAG(th), 0);
  }
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  ASSERT_EQ(DBCLOSEFILE(t), 0);
  EXPECT_EQ(mdxtest::check_pages(mdxtest::view(path)), "");
  for (std::size_t i = 0; i < std::size(tags); ++i) {
    SCOPED_TRACE(tags[i].name);
    ASSERT_GT(walked[i].size(), 200u);
    std::string theirs = index_dump(path, tags[i].name);
    EXPECT_EQ(theirs.size(), as_listed(walked[i]).size());
    EXPECT_TRUE(theirs == as_listed(walked[i]));
  }
}

}  // namespace
