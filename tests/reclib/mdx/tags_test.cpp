// Tags: open by number and by name, information, replacement, deletion and the free list they share.
#include "reclib/mdx/mdx_util.hpp"

namespace {

using mdxtest::create_tag;
using mdxtest::view;

// Fixture for the tests below. SetUp builds a new index file with three tags whose numbers follow
// creation order: A is 1, B is 2, C is 3. The tests depend on those numbers and on the key types
// and lengths given here. Helpers named view read the file itself, so a test can compare what a
// call returns with what is stored. A test that closes h must open it again or leave it for
// TearDown to close successfully.
class Tags : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  testutil::Task task;
  // The initializer calls dir.file, so dir has to stay declared above this member.
  std::string path = dir.file("T.MDX");
  // Stays -1 if SetUp fails before the open, and TearDown then skips the close.
  DBFileHandle h = -1;

  void SetUp() override {
    ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), 1, 0), 0);
    ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
    ASSERT_EQ(create_tag(h, "A", 'C', "NAME", 10), 0);
    // No length is passed for B and C; the tests read back 12 for this numeric key and 8 for the
    // date key.
    ASSERT_EQ(create_tag(h, "B", 'N', "AMOUNT"), 0);
    ASSERT_EQ(create_tag(h, "C", 'D', "BORN"), 0);
  }
  void TearDown() override {
    if (h >= 0) {
      EXPECT_EQ(DBD4CLOSEINDEX(h), 0);
    }
  }
  std::string expression(DBTagHandle t) {
    // Room for 220 characters and the terminator; RefusedNamesAndHandles shows that an expression
    // of 221 characters is refused.
    char buf[221] = {};
    EXPECT_EQ(DBD4GETINDEXKEYEXPR(t, buf), 0);
    return buf;
  }
};

TEST_F(Tags, OpenByNumberAndByNameInAnyCase) {
  DBTagHandle t = -1;
  ASSERT_EQ(DBD4OPENTAG(&t, h, 2), 0);
  // A tag handle packs the file handle in the low 16 bits and the tag number above them: with h =
  // 0, tag 2 is 0x20000.
  EXPECT_EQ(t & 0xFFFF, h);
  EXPECT_EQ(t >> 16, 2);
  // Opening by name a tag that is already open succeeds and gives the same handle, whatever the
  // case of the name.
  for (const char* n : {"b", "B"}) {
    DBTagHandle u = -1;
    ASSERT_EQ(DBD4OPENNAMEDTAG(&u, h, n), 0) << n;
    EXPECT_EQ(u, t);
  }
  EXPECT_EQ(expression(t), "AMOUNT");
  TagInfo info{};
  ASSERT_EQ(DBD4GETTAGINFO(t, &info), 0);
  EXPECT_STREQ(info.name, "B");
  EXPECT_EQ(info.key_length, 12);
  EXPECT_EQ(info.key_type, 'N');
  EXPECT_EQ(info.expression_length, 6);
  EXPECT_STREQ(info.expression, "AMOUNT");
  uint16_t buffers = 0;
  // The last argument picks the direction: 1 reads the buffer count into the variable, 0 sets it
  // from there.
  ASSERT_EQ(DBD4GETSETCACHESIZE(t, &buffers, 1), 0);
  EXPECT_EQ(buffers, 10);
  buffers = 20;
  ASSERT_EQ(DBD4GETSETCACHESIZE(t, &buffers, 0), 0);
  ASSERT_EQ(DBD4GETSETCACHESIZE(t, &buffers, 1), 0);
  EXPECT_EQ(buffers, 20);
  EXPECT_EQ(DBD4FLUSHINDEX(t), 0);
  EXPECT_EQ(DBD4GETINDEXHEADER(t), 0);
  // One close is enough after three opens of B: opens are not counted, as the next flush shows.
  ASSERT_EQ(DBD4CLOSETAG(t), 0);
  // A closed tag takes no tree calls.
  EXPECT_EQ(DBD4FLUSHINDEX(t), -248);
}

TEST_F(Tags, RefusedNamesAndHandles) {
  // A value other than -1, so that the check after the refused open proves the call overwrote it.
  DBTagHandle t = 5;
  EXPECT_EQ(DBD4OPENTAG(&t, h, 4), -250);
  EXPECT_EQ(t, -1);
  EXPECT_EQ(DBD4OPENTAG(&t, h, 0), -250);
  EXPECT_EQ(DBD4OPENNAMEDTAG(&t, h, "D"), -250);
  EXPECT_EQ(DBD4OPENNAMEDTAG(&t, h, ""), -250);
  // Eleven characters. A name of ten can be opened, see ATenCharacterNameWrittenElsewhereOpens,
  // though creating one is refused below.
  EXPECT_EQ(DBD4OPENNAMEDTAG(&t, h, "ABCDEFGHIJK"), -250);
  EXPECT_EQ(DBD4OPENNAMEDTAG(nullptr, h, "A"), -221);
  EXPECT_EQ(DBD4OPENTAG(&t, static_cast<DBFileHandle>(h + 1), 1), -213);
  EXPECT_EQ(DBD4CLOSETAG(DB_D4_TAG_HANDLE(h, 0)), -248);
  EXPECT_EQ(DBD4CLOSETAG(DB_D4_TAG_HANDLE(h, 4)), -248);
  // Number 48 is one past the 47 tags a file can hold. The bad number is reported even though the
  // info pointer is null as well.
  EXPECT_EQ(DBD4GETTAGINFO(DB_D4_TAG_HANDLE(h, 48), nullptr), -248);
  EXPECT_EQ(create_tag(h, "ABCDEFGHIJ", 'C', "X"), -250);
  EXPECT_EQ(create_tag(h, "", 'C', "X"), -250);
  EXPECT_EQ(create_tag(h, "X", 'L', "X"), -222);
  EXPECT_EQ(create_tag(h, "X", 'C', "X", 0), -223);
  EXPECT_EQ(create_tag(h, "X", 'C', "X", 101), -223);
  EXPECT_EQ(create_tag(h, "X", 'C', std::string(221, 'A').c_str()), -207);
  EXPECT_EQ(DBD4CREATETAG(h, "X", 'C', nullptr, 10), -221);
  EXPECT_EQ(DBD4DELETETAG(h, "X"), -250);
  // Read from the file: none of the refused creates and deletes above changed the number of tags.
  EXPECT_EQ(view(path).tag_count(), 3u);
}

TEST_F(Tags, TheCallersExpressionLosesItsBlanks) {
  // A writable array, because the call removes the blanks in the caller's own buffer.
  char expr[] = "  upper ( name ) + city ";
  ASSERT_EQ(DBD4CREATETAG(h, "D", 'C', expr, 30), 0);
  // The caller's text keeps its lower case; the upper-case form is found in the file's tag header,
  // checked next.
  EXPECT_STREQ(expr, "upper(name)+city");
  EXPECT_EQ(view(path).tag_header(view(path).entry(4).header_block).expression, "UPPER(NAME)+CITY");
}

TEST_F(Tags, AllTagInfo) {
  uint16_t n = 0;
  TagInfo* infos = nullptr;
  ASSERT_EQ(DBD4GETALLTAGINFO(h, &n, &infos), 0);
  // The array is indexed by tag number, so it has n + 1 elements: 0 is all zeros and 1 to 3 are A,
  // B and C.
  ASSERT_EQ(n, 3);
  TagInfo zero{};
  EXPECT_EQ(std::memcmp(&infos[0], &zero, sizeof zero), 0);
  EXPECT_STREQ(infos[1].name, "A");
  EXPECT_EQ(infos[1].key_type, 'C');
  EXPECT_EQ(infos[1].key_length, 10);
  EXPECT_STREQ(infos[2].expression, "AMOUNT");
  EXPECT_EQ(infos[3].key_type, 'D');
  EXPECT_EQ(infos[3].key_length, 8);
  // The library allocated the array, and the caller gives it back through the library's own call.
  DBFREEMEMORY(infos);
  IndexFileInfo fi{};
  // Bits set before the call must come back unchanged, so the field is not simply overwritten.
  fi.mode = 0xF0;
  ASSERT_EQ(DBD4GETINDEXINFO(h, &fi), 0);
  EXPECT_EQ(fi.tag_count, 3);
  EXPECT_EQ(fi.mode, 0xF0);
  EXPECT_STREQ(fi.file_name, path.c_str());
  EXPECT_EQ(DBD4GETINDEXINFO(h, nullptr), -221);
}

TEST_F(Tags, FlagsOfUniqueAndDescendingTags) {
  // The flags travel in the same argument as the key type. The lower-case type is accepted and
  // reads back as 'C', with the flags reported apart in key_flags.
  ASSERT_EQ(create_tag(h, "U", 'c' | DB_D4_UNIQUE | DB_D4_DESCENDING, "NAME", 5), 0);
  DBTagHandle t = -1;
  ASSERT_EQ(DBD4OPENNAMEDTAG(&t, h, "u"), 0);
  TagInfo info{};
  ASSERT_EQ(DBD4GETTAGINFO(t, &info), 0);
  EXPECT_EQ(info.key_flags, 0x180);
  EXPECT_EQ(info.key_type, 'C');
  EXPECT_EQ(view(path).tag_header(view(path).entry(4).header_block).format, 0x58u);
}

TEST_F(Tags, ReplacingATagKeepsEveryNumber) {
  DBTagHandle c = -1;
  // C stays open throughout, to show that replacing B neither needs it closed nor disturbs its
  // handle.
  ASSERT_EQ(DBD4OPENTAG(&c, h, 3), 0);
  auto before = view(path);
  // The name matches B without regard to case, so this replaces tag 2 instead of adding a fourth.
  ASSERT_EQ(create_tag(h, "b", 'C', "CITY", 20), 0);
  auto after = view(path);
  EXPECT_EQ(after.tag_count(), 3u);
  EXPECT_EQ(after.links_error(), "");
  EXPECT_EQ(after.entry(1).header_block, before.entry(1).header_block);
  EXPECT_EQ(after.entry(3).header_block, before.entry(3).header_block);
  EXPECT_EQ(after.entry(2).name, "B");
  EXPECT_EQ(after.entry(2).type, 'C');
  // The new tag's pages are taken before the table names it and the old tag's pages are freed
  // after: at every moment the table names one whole tag. The file grew by two pages (the free
  // list was empty), and the old tag's two are on the free list for the next pages taken.
  EXPECT_EQ(after.next_free(), before.next_free() + 2);
  std::string error;
  std::vector<std::uint32_t> list = after.free_list(error);
  EXPECT_EQ(error, "");
  // Taken from the earlier view, since the table entry now names the new header page.
  const std::uint32_t old_header = before.entry(2).header_block;
  // Compared as sets: which of the two pages heads the list is not part of this check.
  EXPECT_EQ(std::set<std::uint32_t>(list.begin(), list.end()),
            (std::set<std::uint32_t>{old_header, before.tag_header(old_header).root}));
  EXPECT_EQ(mdxtest::check_pages(after), "");
  EXPECT_EQ(after.tag_header(after.entry(2).header_block).expression, "CITY");
  // C is still open under its number.
  EXPECT_EQ(expression(c), "BORN");
  DBTagHandle b = -1;
  ASSERT_EQ(DBD4OPENTAG(&b, h, 2), 0);
  EXPECT_EQ(expression(b), "CITY");
  // An open tag is not replaced.
  EXPECT_EQ(create_tag(h, "B", 'C', "OTHER", 20), -257);
  // A bad key type leaves the existing tag and the file as they were.
  ASSERT_EQ(DBD4CLOSETAG(b), 0);
  // Taken after the close, so the byte comparison covers the refused create alone.
  auto kept = view(path);
  EXPECT_EQ(create_tag(h, "B", 'X', "OTHER", 20), -222);
  EXPECT_EQ(view(path).bytes, kept.bytes);
}

TEST_F(Tags, DeletingAMiddleTagRenumbersTheLast) {
  DBTagHandle c = -1;
  ASSERT_EQ(DBD4OPENTAG(&c, h, 3), 0);
  auto before = view(path);
  ASSERT_EQ(DBD4DELETETAG(h, "b"), 0);
  auto after = view(path);
  EXPECT_EQ(after.tag_count(), 2u);
  EXPECT_EQ(after.links_error(), "");
  EXPECT_EQ(after.entry(2).name, "C");
  // The last tag moves into the gap in the table, but its header page stays where it was.
  EXPECT_EQ(after.entry(2).header_block, before.entry(3).header_block);
  // Its tag header page and its root are on the free list, head first.
  std::string error;
  auto list = after.free_list(error);
  EXPECT_EQ(error, "");
  std::uint32_t b_header = before.entry(2).header_block;
  EXPECT_EQ(list, (std::vector<std::uint32_t>{before.tag_header(b_header).root, b_header}));
  // The open tag C is now tag 2.
  EXPECT_EQ(expression(DB_D4_TAG_HANDLE(h, 2)), "BORN");
  TagInfo info{};
  // Number 3 no longer exists, so the handle in c is stale; a caller has to use the new number
  // after such a delete.
  EXPECT_EQ(DBD4GETTAGINFO(DB_D4_TAG_HANDLE(h, 3), &info), -248);
  // Open tags are not deleted.
  EXPECT_EQ(DBD4DELETETAG(h, "C"), -257);
  EXPECT_EQ(view(path).bytes, after.bytes);
  // A new tag takes the freed pages first; after a reopen too, the list being in the file.
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
  ASSERT_EQ(create_tag(h, "NEW", 'C', "X", 4), 0);
  auto reused = view(path);
  EXPECT_EQ(reused.next_free(), after.next_free());
  // Pages come off the head of the list: the new header takes B's old root page and the new root
  // takes B's old header page. That empties the list and next_free does not move.
  EXPECT_EQ(reused.entry(3).header_block, list[0]);
  EXPECT_EQ(reused.tag_header(list[0]).root, list[1]);
  EXPECT_EQ(reused.free_count(), 0u);
  EXPECT_EQ(reused.links_error(), "");
}

TEST_F(Tags, FortySevenTagsAtMost) {
  // A, B and C are already there, so 44 more tags, T4 to T47, fill the table.
  for (int i = 4; i <= 47; ++i) ASSERT_EQ(create_tag(h, ("T" + std::to_string(i)).c_str(), 'C', "X", 1), 0) << i;
  EXPECT_EQ(create_tag(h, "T48", 'C', "X", 1), -208);
  auto f = view(path);
  EXPECT_EQ(f.tag_count(), 47u);
  EXPECT_EQ(f.links_error(), "");
  DBTagHandle t = -1;
  ASSERT_EQ(DBD4OPENNAMEDTAG(&t, h, "t47"), 0);
  EXPECT_EQ(t >> 16, 47);
  // Replacing the last one still works: it needs no new number.
  ASSERT_EQ(DBD4CLOSETAG(t), 0);
  EXPECT_EQ(create_tag(h, "T47", 'N', "Y"), 0);
}

TEST_F(Tags, ATenCharacterNameWrittenElsewhereOpens) {
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  std::string bytes = testutil::read_file(path);
  // Writes over the name of tag 1 at byte 548 of the closed file, because create_tag refuses ten
  // characters. The count of 11 includes the terminator.
  std::memcpy(bytes.data() + 512 + 32 + 4, "ABCDEFGHIJ", 11);
  testutil::write_file(path, bytes);
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
  DBTagHandle t = -1;
  ASSERT_EQ(DBD4OPENNAMEDTAG(&t, h, "abcdefghij"), 0);
  EXPECT_EQ(t >> 16, 1);
  // Refused while the tag is open; the same call succeeds after the close.
  ASSERT_EQ(DBD4DELETETAG(h, "ABCDEFGHIJ"), -257);
  ASSERT_EQ(DBD4CLOSETAG(t), 0);
  ASSERT_EQ(DBD4DELETETAG(h, "ABCDEFGHIJ"), 0);
}

TEST_F(Tags, ReadOnlyFiles) {
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), DB_OPEN_READONLY), 0);
  EXPECT_EQ(create_tag(h, "D", 'C', "X"), -236);
  // A exists and is not open, so the code comes from the read-only mode.
  EXPECT_EQ(DBD4DELETETAG(h, "A"), -236);
  DBTagHandle t = -1;
  ASSERT_EQ(DBD4OPENTAG(&t, h, 1), 0);
  // Opening a tag is allowed here, but a flush is refused even with no change pending.
  EXPECT_EQ(DBD4FLUSHINDEX(t), -236);
}

}  // namespace
