// File format, create, open, info, cache size, flush and the damaged-header checks.
#include <gtest/gtest.h>

#include "reclib/ndx/ndx_util.hpp"

namespace {

using ndxtest::le16;
using ndxtest::le32;

// Creates a small index in a temporary directory and either compares its bytes with the expected
// header or alters them and checks what DBD3OPENINDEX answers. DBD3CREATEINDEX leaves no handle
// open, so the tests can rewrite the file straight after it and open it afterwards. The
// parameterised suites share these members and take their numbers from tables of cases. Negative
// results are refusals that leave the handle at -1, while a positive one such as 207 comes with a
// usable handle.
struct Fixture : ::testing::Test {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("T.NDX");
};

// max_keys is 504 divided by the entry size, which is the stored length plus 8: a 10-byte key
// gives 504 / 18 = 28. Number and date keys store 8 bytes whatever length is asked for. When
// status is not 0, the fields after it are unused.
struct CreateCase {
  uint16_t key_type;
  uint16_t key_length;
  int16_t status;
  uint16_t stored_length;
  uint16_t max_keys;
  uint16_t code;
};

class CreateTable : public Fixture, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateTable, HeaderFields) {
  const CreateCase& c = GetParam();
  // The array has to be writable, because the call removes the blanks in place.
  char expr[] = "NAME + CITY";
  ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), c.key_type, expr, c.key_length), c.status);
  // Checked before the status, since the expression is rewritten even when the type or length is
  // refused.
  EXPECT_STREQ(expr, "NAME+CITY");
  if (c.status != 0) return;
  std::string f = testutil::read_file(path);
  // One header page and one empty root page of 512 bytes each.
  ASSERT_EQ(f.size(), 1024u);
  auto* b = reinterpret_cast<const unsigned char*>(f.data());
  EXPECT_EQ(le32(b), 1u);
  EXPECT_EQ(le32(b + 4), 2u);
  EXPECT_EQ(le16(b + 12), c.stored_length);
  EXPECT_EQ(le16(b + 14), c.max_keys);
  EXPECT_EQ(le16(b + 16), c.code);
  EXPECT_EQ(le16(b + 18), c.stored_length + 8);
  // The 0x80 bit of the key type is kept in this byte and does not appear in the type code at
  // offset 16.
  EXPECT_EQ(b[23], (c.key_type & 0x80) ? 1 : 0);
  EXPECT_EQ(std::string(f.data() + 24), "NAME+CITY");
  EXPECT_EQ(f.substr(512), std::string(512, '\0'));
}

INSTANTIATE_TEST_SUITE_P(Types, CreateTable,
                         ::testing::Values(CreateCase{'C', 100, 0, 100, 4, 0}, CreateCase{'C', 1, 0, 1, 56, 0},
                                           CreateCase{'C', 101, -223, 0, 0, 0}, CreateCase{'C', 0, -223, 0, 0, 0},
                                           CreateCase{'N', 3, 0, 8, 31, 1}, CreateCase{'d', 50, 0, 8, 31, 1},
                                           CreateCase{'c' | 0x80, 10, 0, 10, 28, 0}, CreateCase{1, 0, 0, 8, 31, 1},
                                           CreateCase{3, 0, 0, 4, 42, 3}, CreateCase{6, 0, 0, 2, 50, 6},
                                           CreateCase{7, 10, -222, 0, 0, 0}, CreateCase{'X', 10, -222, 0, 0, 0}));

TEST_F(Fixture, LongExpressionRefused) {
  // The type and key length are valid, so only the length of the expression can cause the refusal.
  std::string e(221, 'A');
  EXPECT_EQ(DBD3CREATEINDEX(path.c_str(), 'C', e.data(), 10), -207);
  EXPECT_EQ(DBD3CREATEINDEX(path.c_str(), 'C', nullptr, 10), -221);
}

TEST_F(Fixture, OpenInfoAndExpression) {
  char expr[] = "upper(name)";
  ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), 'N', expr, 0), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0), 0);
  NdxIndexInfo info{};
  // A marker in the upper bits: the call must fill in the mode without clearing them.
  info.mode = 0xF0;
  ASSERT_EQ(DBD3GETINDEXINFO(h, &info), 0);
  EXPECT_EQ(info.key_type, 'N');
  EXPECT_EQ(info.key_length, 8);
  EXPECT_EQ(info.mode, 0xF0);
  EXPECT_EQ(info.key_flags, 0);
  EXPECT_STREQ(info.expression, "UPPER(NAME)");
  EXPECT_EQ(info.expression_length, 11);
  EXPECT_EQ(std::string(info.file_name), path);
  char buf[221];
  ASSERT_EQ(DBD3GETINDEXKEYEXPR(h, buf), 0);
  EXPECT_STREQ(buf, "UPPER(NAME)");
  uint16_t n = 0;
  // A last argument of 1 reads the size into n and 0 sets it from n; 5 is refused.
  ASSERT_EQ(DBD3GETSETCACHESIZE(h, &n, 1), 0);
  EXPECT_EQ(n, 10);
  n = 2;
  EXPECT_EQ(DBD3GETSETCACHESIZE(h, &n, 0), -212);
  EXPECT_EQ(DBD3GETSETCACHESIZE(h, &n, 5), -212);
  n = 20;
  EXPECT_EQ(DBD3GETSETCACHESIZE(h, &n, 0), 0);
  n = 0;
  ASSERT_EQ(DBD3GETSETCACHESIZE(h, &n, 1), 0);
  EXPECT_EQ(n, 20);
  EXPECT_EQ(DBD3FLUSHINDEX(h), 0);
  EXPECT_EQ(DBD3CLOSEINDEX(h), 0);
  // The first close gave the handle up, so the second finds no index behind it.
  EXPECT_EQ(DBD3CLOSEINDEX(h), -213);
}

TEST_F(Fixture, OpenModes) {
  char expr[] = "K";
  ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), 'C', expr, 10), 0);
  // Starts from a plausible handle to show that a failed open resets it.
  DBFileHandle h = 5;
  EXPECT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0x0003), -218);
  EXPECT_EQ(h, -1);
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0x0800), 0);
  NdxIndexInfo info{};
  ASSERT_EQ(DBD3GETINDEXINFO(h, &info), 0);
  EXPECT_EQ(info.mode & 7, 0x06);  // shared, write-through
  uint16_t n = 0;
  ASSERT_EQ(DBD3GETSETCACHESIZE(h, &n, 1), 0);
  EXPECT_EQ(n, 3);
  n = 8;
  EXPECT_EQ(DBD3GETSETCACHESIZE(h, &n, 0), 0);  // write-through: nothing changes
  ASSERT_EQ(DBD3GETSETCACHESIZE(h, &n, 1), 0);
  EXPECT_EQ(n, 3);
  // The positive 208 tells that there was nothing to flush in this mode; callers that test for
  // negative codes do not take it as an error.
  EXPECT_EQ(DBD3FLUSHINDEX(h), 208);
  ASSERT_EQ(DBD3CLOSEINDEX(h), 0);
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0x0100), 0);
  // An index opened with 0x0100 refuses flushing, adding and deleting alike with -236.
  EXPECT_EQ(DBD3FLUSHINDEX(h), -236);
  EXPECT_EQ(DBD3ADDKEY(h, "A", 1), -236);
  EXPECT_EQ(DBD3DELETEKEY(h, "A", 1), -236);
  ASSERT_EQ(DBD3CLOSEINDEX(h), 0);
}

TEST_F(Fixture, FileLengthWarning) {
  char expr[] = "K";
  ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), 'C', expr, 10), 0);
  std::string f = testutil::read_file(path);
  // The header counts two pages but the file now has three. That is only a warning, so the handle
  // is valid and has to be closed.
  testutil::write_file(path, f + std::string(512, '\0'));
  DBFileHandle h = -1;
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0), 207);
  EXPECT_GE(h, 0);
  EXPECT_EQ(DBD3CLOSEINDEX(h), 0);
}

// Header damage: the byte offset, the 16-bit value written there, the expected code.
struct Damage {
  const char* what;
  std::size_t offset;
  uint32_t value;
  // Number of bytes overwritten: 2 for the lengths, counts and types, 4 for the root page number.
  int width;
  int16_t status;
};

class DamagedHeader : public Fixture, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedHeader, Refused) {
  const Damage& d = GetParam();
  char expr[] = "K";
  ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), 'C', expr, 10), 0);
  std::string f = testutil::read_file(path);
  // The value goes in low byte first, so 101 with width 2 is written as 65 00.
  for (int i = 0; i < d.width; ++i) f[d.offset + static_cast<std::size_t>(i)] = static_cast<char>((d.value >> (8 * i)) & 0xFF);
  testutil::write_file(path, f);
  DBFileHandle h = 3;
  EXPECT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0), d.status) << d.what;
  EXPECT_EQ(h, -1);
}

// The sound header has key length 10, entry size 18, 28 keys a page and two pages, and each case
// breaks one field. Key length 101 also disagrees with the entry size, yet gives -223, so the
// length is judged before the size.
INSTANTIATE_TEST_SUITE_P(
    Fields, DamagedHeader,
    ::testing::Values(Damage{"key length 0", 12, 0, 2, -223}, Damage{"key length 101", 12, 101, 2, -223},
                      Damage{"item size 19", 18, 19, 2, -224}, Damage{"root 0", 0, 0, 4, -225},
                      Damage{"root past the end", 0, 3, 4, -225}, Damage{"max keys 29", 14, 29, 2, -226},
                      Damage{"max keys 1", 14, 1, 2, -226}, Damage{"key type 7", 16, 7, 2, -222}));

TEST_F(Fixture, ItemSizesAccepted) {
  // Key length 10: 18 and 20 are accepted; key length 11: 19, 20 and 22.
  for (auto [kl, is, ok] : std::vector<std::tuple<int, int, bool>>{{10, 18, true}, {10, 20, true}, {10, 19, false},
                                                                  {11, 19, true}, {11, 20, true}, {11, 22, true},
                                                                  {11, 21, false}}) {
    char expr[] = "K";
    ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), 'C', expr, static_cast<uint16_t>(kl)), 0);
    std::string f = testutil::read_file(path);
    f[18] = static_cast<char>(is);
    // The key maximum must match the new entry size, or the open could fail for that instead. For
    // size 20 it is 504 / 20 = 25. Both values fit in the low byte, and the high bytes are already
    // zero.
    f[14] = static_cast<char>(504 / is);
    testutil::write_file(path, f);
    DBFileHandle h = -1;
    int16_t st = DBD3OPENINDEX(&h, path.c_str(), 0);
    EXPECT_EQ(st, ok ? 0 : -224) << kl << " " << is;
    // Closes the index before the next round creates the file again under the same name.
    if (st == 0) DBD3CLOSEINDEX(h);
  }
}

TEST_F(Fixture, ExpressionOf221CharactersRefused) {
  char expr[] = "K";
  ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), 'C', expr, 10), 0);
  std::string f = testutil::read_file(path);
  // Fills the expression area from offset 24 with 221 characters, so the open meets a text that
  // DBD3CREATEINDEX would have refused with the same code.
  for (std::size_t i = 24; i < 24 + 221; ++i) f[i] = 'A';
  testutil::write_file(path, f);
  DBFileHandle h = -1;
  EXPECT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0), -207);
}

// No index is open in this test, so even 0, which could be a valid handle, is refused.
TEST_F(Fixture, BadHandles) {
  char key[16];
  uint32_t r = 0;
  EXPECT_EQ(DBD3GOFIRSTKEY(-1, key, &r), -213);
  EXPECT_EQ(DBD3GOFIRSTKEY(39, key, &r), -213);
  EXPECT_EQ(DBD3ADDKEY(0, key, 1), -213);
}

}  // namespace
