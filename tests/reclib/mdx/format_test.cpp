// The file byte for byte: header, tag table entries and their links, tag headers and empty roots,
// for every page size.
#include <ctime>

#include "reclib/mdx/mdx_util.hpp"

namespace {

using mdxtest::view;

TEST(MdxCreate, HeaderOfANewFile) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("file.mdx");
  ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), 2, DB_D4_PRODUCTION), 0);
  auto f = view(path);
  ASSERT_EQ(f.bytes.size(), 2048u);
  EXPECT_EQ(f.version(), 2u);
  EXPECT_EQ(f.name(), "FILE");
  EXPECT_EQ(f.blocks(), 2u);
  EXPECT_EQ(f.page_bytes(), 1024u);
  EXPECT_EQ(mdxtest::byte(f.bytes, 24), 1u);  // production
  EXPECT_EQ(mdxtest::byte(f.bytes, 25), 48u);
  EXPECT_EQ(mdxtest::byte(f.bytes, 26), 32u);
  EXPECT_EQ(f.tag_count(), 0u);
  EXPECT_EQ(f.next_free(), 4u);
  EXPECT_EQ(f.free_head(), 0u);
  EXPECT_EQ(f.free_count(), 0u);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  for (std::size_t at : {std::size_t{1}, std::size_t{44}}) {
    EXPECT_EQ(mdxtest::byte(f.bytes, at), static_cast<unsigned>(tm.tm_year));
    EXPECT_EQ(mdxtest::byte(f.bytes, at + 1), static_cast<unsigned>(tm.tm_mon + 1));
    EXPECT_EQ(mdxtest::byte(f.bytes, at + 2), static_cast<unsigned>(tm.tm_mday));
  }
  // Everything else is zero: the rest of block 0 and the whole tag table.
  for (std::size_t i = 47; i < 2048; ++i) ASSERT_EQ(f.bytes[i], 0) << i;
  for (std::size_t i = 27; i < 28; ++i) EXPECT_EQ(f.bytes[i], 0);
}

TEST(MdxCreate, RefusedArguments) {
  testutil::TempDir dir;
  testutil::Task task;
  struct Case {
    std::string name;
    uint16_t blocks;
    int16_t status;
  } cases[] = {{"C:\\DATA\\CUSTOMERS.MDX", 2, -214}, {dir.file("customers.mdx"), 2, -214}, {dir.file("A.MDX"), 0, -249},
               {dir.file("A.MDX"), 33, -249},          {dir.file("ABCDEFGH.X.MDX"), 1, -214}};
  for (const auto& c : cases) EXPECT_EQ(DBD4CREATEINDEX(c.name.c_str(), c.blocks, 0), c.status) << c.name;
  EXPECT_EQ(DBD4CREATEINDEX(nullptr, 1, 0), -221);
  EXPECT_FALSE(std::filesystem::exists(dir.file("customers.mdx")));
  // A base name of exactly 8 characters, after a directory with a dot in it.
  std::filesystem::create_directory(dir.file("d.x"));
  ASSERT_EQ(DBD4CREATEINDEX(dir.file("d.x/abcdefgh").c_str(), 1, 0), 0);
  EXPECT_EQ(view(dir.file("d.x/abcdefgh")).name(), "ABCDEFGH");
  EXPECT_EQ(mdxtest::byte(view(dir.file("d.x/abcdefgh")).bytes, 24), 0u);
}

TEST(MdxCreate, FirstTagsOfAFileWithTwoBlockPages) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("FILE.MDX");
  ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), 2, 0), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
  ASSERT_EQ(mdxtest::create_tag(h, "name", 'c', "upper( name )", 10), 0);
  auto f = view(path);
  ASSERT_EQ(f.bytes.size(), 4096u);
  EXPECT_EQ(f.tag_count(), 1u);
  EXPECT_EQ(f.next_free(), 8u);
  mdxtest::TagEntry e = f.entry(1);
  EXPECT_EQ(e.header_block, 4u);
  EXPECT_EQ(e.name, "NAME");
  EXPECT_EQ(e.type, 'C');
  mdxtest::TagHeader th = f.tag_header(4);
  EXPECT_EQ(th.root, 6u);
  EXPECT_EQ(th.type, 'C');
  EXPECT_EQ(th.key_length, 10u);
  EXPECT_EQ(th.item_length, 16u);
  EXPECT_EQ(th.max_keys, 63u);
  EXPECT_EQ(th.secondary, 0u);
  EXPECT_EQ(th.format, 0x10u);
  EXPECT_EQ(th.expression, "UPPER(NAME)");
  // The empty root is a zero page; the tag header is zero after its expression.
  for (std::size_t i = 6 * 512; i < 8 * 512; ++i) ASSERT_EQ(f.bytes[i], 0) << i;
  for (std::size_t i = 4 * 512 + 24 + 12; i < 6 * 512; ++i) ASSERT_EQ(f.bytes[i], 0) << i;

  ASSERT_EQ(mdxtest::create_tag(h, "AMOUNT", 'N' | DB_D4_UNIQUE, "AMOUNT"), 0);
  ASSERT_EQ(mdxtest::create_tag(h, "BORN", 'D' | DB_D4_DESCENDING, "DTOC(BORN)"), 0);
  f = view(path);
  EXPECT_EQ(f.tag_count(), 3u);
  EXPECT_EQ(f.bytes.size(), 16u * 512);
  th = f.tag_header(f.entry(2).header_block);
  EXPECT_EQ(f.entry(2).header_block, 8u);
  EXPECT_EQ(th.root, 10u);
  EXPECT_EQ(th.key_length, 12u);
  EXPECT_EQ(th.item_length, 16u);
  EXPECT_EQ(th.format, 0x50u);
  th = f.tag_header(f.entry(3).header_block);
  EXPECT_EQ(th.key_length, 8u);
  EXPECT_EQ(th.item_length, 12u);
  EXPECT_EQ(th.max_keys, 84u);
  EXPECT_EQ(th.secondary, 1u);
  EXPECT_EQ(th.format, 0x08u);  // DTOC( keeps bit 0x10 off
  EXPECT_EQ(f.links_error(), "");
  EXPECT_EQ(mdxtest::byte(f.bytes, 512 + 19), 2u);  // the head entry too
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  // Nothing was pending: the close leaves the file as it was.
  EXPECT_EQ(testutil::read_file(path), f.bytes);
}

// For every page size the tag header and root take one page each, and the maximum key count
// follows the page.
TEST(MdxCreate, EveryPageSize) {
  testutil::TempDir dir;
  testutil::Task task;
  for (uint16_t b = 1; b <= 32; ++b) {
    std::string path = dir.file("P" + std::to_string(b) + ".MDX");
    ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), b, 0), 0);
    DBFileHandle h = -1;
    ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
    ASSERT_EQ(mdxtest::create_tag(h, "K", 'C', "K", 100), 0);
    ASSERT_EQ(mdxtest::create_tag(h, "D", 'D', "D"), 0);
    DBTagHandle t = -1;
    ASSERT_EQ(DBD4OPENTAG(&t, h, 2), 0) << b;
    ASSERT_EQ(DBD4CLOSETAG(t), 0);
    ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
    auto f = view(path);
    EXPECT_EQ(f.page_bytes(), b * 512u);
    EXPECT_EQ(f.next_free(), 4u + 4u * b);
    EXPECT_EQ(f.bytes.size(), f.next_free() * 512u);
    EXPECT_EQ(f.entry(1).header_block, 4u);
    EXPECT_EQ(f.tag_header(4).root, 4u + b);
    EXPECT_EQ(f.tag_header(4).max_keys, (b * 512u - 12) / 104);
    EXPECT_EQ(f.entry(2).header_block, 4u + 2 * b);
    EXPECT_EQ(f.tag_header(4 + 2 * b).max_keys, (b * 512u - 12) / 12);
  }
}

}  // namespace
