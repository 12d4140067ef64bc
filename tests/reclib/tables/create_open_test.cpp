// Create, open, close, flush and the file information calls.
#include "table_fixture.hpp"

using namespace tabletest;

namespace {

// Exercises the DB* calls on real files and checks each result from two sides: the returned code
// and the raw bytes that read_file brings back. Zero means success and a negative code a refusal,
// while a positive code such as 205 or 207 reports a condition although the call took effect. The
// creation cases compare field rules across table types. The damage cases start from a valid
// table, patch one byte, write it back and open it. Offsets in the checks count from the file
// start: a 32-byte header, then one 32-byte descriptor per field.
class CreateOpen : public TableTest {};

TEST_F(CreateOpen, TwoFieldTableLayout) {
  std::string p = make_simple("T.DBF");
  auto b = read_file(p);
  // 32 header bytes, two descriptors of 32, the 0x0D terminator and the 0x1A end mark: 32 + 64 + 1
  // + 1 = 98.
  ASSERT_EQ(b.size(), 98u);
  EXPECT_EQ(b[0], 0x03);
  EXPECT_EQ(le32(b, 4), 0u);
  EXPECT_EQ(le16(b, 8), 97);
  // One deletion-flag byte plus the field widths 20 and 10.
  EXPECT_EQ(le16(b, 10), 31);
  EXPECT_EQ(b[96], 0x0D);
  EXPECT_EQ(b[97], 0x1A);
  // The string ends at the first NUL, so this also needs the name to be NUL-terminated inside its
  // 11-byte slot.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[32])), "NAME");
  EXPECT_EQ(b[32 + 11], 'C');
  EXPECT_EQ(b[32 + 16], 20);
  EXPECT_EQ(b[64 + 16], 10);
  EXPECT_EQ(b[64 + 17], 2);
  // The year byte counts from 1900, so 120 stands for 2020.
  EXPECT_GE(b[1], 120);  // stamped today, 2020 or later
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  EXPECT_EQ(DBCLOSEFILE(h), 0);
}

}  // namespace

namespace {

// One DBCREATEFILE call and the code it must return; the call gets count fields that share one
// type, width and number of decimals.
struct CreateCase {
  const char* what;
  // The low byte is the table type; the test passes just that byte on to DBOPENFILE.
  std::uint16_t options;
  int count;
  std::uint8_t type;
  std::uint16_t width;
  std::uint16_t decimals;
  int16_t expected;
};

class CreateRules : public TableTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateRules, ChecksFieldsByTableType) {
  const CreateCase& c = GetParam();
  std::vector<DBFIELDDESC> f;
  f.push_back(field("F", c.type, c.width, c.decimals));
  f.clear();
  // Distinct names F0, F1 and so on leave the count, type and width as what a case varies.
  for (int i = 0; i < c.count; ++i) f.push_back(field(("F" + std::to_string(i)).c_str(), c.type, c.width, c.decimals));
  std::string p = path("R.DBF");
  // With count 0 the vector is empty but keeps its storage, so the call gets an array pointer and
  // has to judge the count itself.
  f.reserve(1);
  EXPECT_EQ(DBCREATEFILE(p.c_str(), static_cast<int16_t>(c.count), f.data(), c.options), c.expected) << c.what;
  if (c.expected == 0) {
    DBFileHandle h;
    EXPECT_EQ(DBOPENFILE(&h, p.c_str(), c.options & 0xFF), 0) << c.what;
    EXPECT_EQ(DBCLOSEFILE(h), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CreateRules,
    ::testing::Values(CreateCase{"129 fields type 1", 1, 129, 'C', 1, 0, -227},
                      CreateCase{"128 fields type 1", 1, 128, 'C', 1, 0, 0},
                      CreateCase{"255 fields type 2", 2, 255, 'C', 1, 0, 0},
                      CreateCase{"256 fields type 2", 2, 256, 'C', 1, 0, -227},
                      CreateCase{"1023 fields type 5", 5, 1023, 'C', 1, 0, 0},
                      CreateCase{"no fields", 1, 0, 'C', 1, 0, -227},
                      CreateCase{"N 5.4", 1, 1, 'N', 5, 4, -230},
                      CreateCase{"N 5.3", 1, 1, 'N', 5, 3, 0},
                      CreateCase{"N 20 type 1", 1, 1, 'N', 20, 0, -229},
                      CreateCase{"N 20 type 2", 2, 1, 'N', 20, 0, 0},
                      CreateCase{"N 19.16 type 1", 1, 1, 'N', 19, 16, -230},
                      CreateCase{"N 19.16 type 4", 4, 1, 'N', 19, 16, 0},
                      CreateCase{"N 0", 1, 1, 'N', 0, 0, -229},
                      CreateCase{"F type 1", 1, 1, 'F', 10, 2, -231},
                      CreateCase{"F type 4", 4, 1, 'F', 10, 2, 0},
                      CreateCase{"C 2048 type 6", 6, 1, 'C', 2048, 0, 0},
                      CreateCase{"C 2048 type 1", 1, 1, 'C', 2048, 0, -229},
                      CreateCase{"C 255 type 1", 1, 1, 'C', 255, 0, -229},
                      CreateCase{"C 0", 1, 1, 'C', 0, 0, -229},
                      CreateCase{"record too long", 1, 16, 'C', 254, 0, -232},
                      CreateCase{"type 10", 10, 1, 'C', 1, 0, -218},
                      CreateCase{"unknown type X", 1, 1, 'X', 1, 0, -231},
                      CreateCase{"lower case d", 1, 1, 'd', 0, 0, 0}));

// DBCREATEFILE writes its corrections back into the caller's array, so a caller can read the final
// widths and upper-case names from it after the call.
TEST_F(CreateOpen, UpdatesCallerArrayAndFixesWidths) {
  // The widths 3, 9, 1 and 2 do not suit their types; they are replaced by 8, 1, 10 and 8 instead
  // of being refused. The decimals given for the date and character fields become 0.
  DBFIELDDESC f[5] = {field("when", 'd', 3, 4), field("ok", 'l', 9), field("notes", 'm', 1),
                      field("bin", 13, 2), field("name", 'c', 10, 5)};
  std::string p = path("U.DBF");
  ASSERT_EQ(DBCREATEFILE(p.c_str(), 5, f, 1), 0);
  EXPECT_STREQ(f[0].name, "WHEN");
  EXPECT_EQ(f[0].type, 'D');
  EXPECT_EQ(f[0].width, 8);
  EXPECT_EQ(f[0].decimals, 0);
  EXPECT_EQ(f[1].width, 1);
  EXPECT_EQ(f[2].width, 10);
  EXPECT_EQ(f[3].width, 8);
  EXPECT_EQ(f[4].decimals, 0);
  auto b = read_file(p);
  // The memo field turns the plain version byte 0x03 into 0x83.
  EXPECT_EQ(b[0], 0x83);
  EXPECT_EQ(le16(b, 10), 1 + 8 + 1 + 10 + 8 + 10);
}

// The version byte of a table with a memo field depends on the table type, but not uniquely: types
// 1 and 6 share 0x83, and types 4 and 8 share 0xF5.
TEST_F(CreateOpen, MemoVersionByType) {
  const std::pair<std::uint16_t, std::uint8_t> cases[] = {{1, 0x83}, {2, 0x8B}, {4, 0xF5}, {8, 0xF5}, {6, 0x83}};
  for (auto [type, version] : cases) {
    // Built anew in each round, because DBCREATEFILE writes into the array it is given.
    DBFIELDDESC f[2] = {field("NAME", 'C', 20), field("NOTES", 'M')};
    std::string p = path("M" + std::to_string(type) + ".DBF");
    ASSERT_EQ(DBCREATEFILE(p.c_str(), 2, f, type), 0);
    EXPECT_EQ(read_file(p)[0], version) << type;
    DBFileHandle h;
    ASSERT_EQ(DBOPENFILE(&h, p.c_str(), type), 0) << type;
    DBFILEINFO info{};
    ASSERT_EQ(DBGETFILEINFO(h, &info), 0);
    EXPECT_EQ(info.memo, 1);
    EXPECT_EQ(DBCLOSEFILE(h), 0);
  }
}

// For type 9 the header is padded with zeros from 97 to 128 bytes, so records start at 128 and an
// empty table takes 129 bytes with its end mark.
TEST_F(CreateOpen, TypeNineTerminatorBlockAndDetection) {
  std::string p = make_simple("T9.DBF", 9);
  auto b = read_file(p);
  ASSERT_EQ(b.size(), 129u);
  EXPECT_EQ(le16(b, 8), 128);
  EXPECT_EQ(b[96], 0x0D);
  for (int i = 97; i < 128; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[128], 0x1A);
  DBFileHandle h;
  // Opened as type 1 although created as type 9; the info call must still report 9, so the type
  // comes from the file.
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  DBFILEINFO info{};
  ASSERT_EQ(DBGETFILEINFO(h, &info), 0);
  EXPECT_EQ(info.table_type, 9);
  uint16_t widest = 0;
  DBFIELDDESC d[2];
  ASSERT_EQ(DBGETFILEDESCRIPTION(h, &widest, d), 0);
  EXPECT_EQ(widest, 20);
  EXPECT_STREQ(d[1].name, "AMOUNT");
  EXPECT_EQ(d[1].decimals, 2);
  append_row(h, 1);
  EXPECT_EQ(DBCLOSEFILE(h), 0);
  b = read_file(p);
  // The new record follows the padded header and the end mark moves behind it: 128 + 31 + 1 = 160.
  EXPECT_EQ(b.size(), 128u + 31 + 1);
  EXPECT_EQ(le32(b, 4), 1u);
}

TEST_F(CreateOpen, TypeSevenEndMarkerIsWholeRecord) {
  std::string p = make_filled("T7.DBF", 2, 7);
  auto b = read_file(p);
  // Two records of 31 bytes, then an end marker as long as a third: 97 + 93 = 190.
  ASSERT_EQ(b.size(), 97u + 3 * 31);
  for (std::size_t i = 97 + 62; i < b.size(); ++i) EXPECT_EQ(b[i], 0x1A);
  DBFileHandle h;
  EXPECT_EQ(DBOPENFILE(&h, p.c_str(), 7), 0);  // one record longer: accepted
  EXPECT_EQ(DBCLOSEFILE(h), 0);
}

// A width above 255 needs two bytes, and the high one takes the place of the decimals byte: 2048
// is 0x0800, so byte 48 holds 0 and byte 49 holds 8.
TEST_F(CreateOpen, LongCharacterFieldWidthBytes) {
  DBFIELDDESC f[1] = {field("TEXT", 'C', 2048)};
  std::string p = path("L.DBF");
  ASSERT_EQ(DBCREATEFILE(p.c_str(), 1, f, 6), 0);
  auto b = read_file(p);
  EXPECT_EQ(b[48], 0);
  EXPECT_EQ(b[49], 8);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 6), 0);
  DBFIELDDESC d{};
  ASSERT_EQ(DBGETFIELDDESCRIPTION(h, 0, &d), 0);
  EXPECT_EQ(d.width, 2048);
  // The decimals byte is reported as stored, even though here it is the high half of the width.
  EXPECT_EQ(d.decimals, 8);
  std::string big(2100, 'x');
  // 2100 characters do not fit into 2048; code 205 reports the cut, and the record can still be
  // stored.
  EXPECT_EQ(DBPUTSTRFIELD(h, 0, big.c_str()), 205);
  uint32_t r;
  EXPECT_EQ(DBPUTRECORD(h, &r, 0), 0);
  EXPECT_EQ(DBCLOSEFILE(h), 0);
}

// Damaged headers are refused with their codes, and the slot is freed.
struct DamageCase {
  const char* what;
  // Position in the file: 0 to 31 is the header, 32 to 63 the NAME descriptor.
  std::size_t offset;
  std::uint8_t value;
  std::uint16_t open_type;
  int16_t expected;
};

class Damage : public TableTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(Damage, RefusedWithCode) {
  const DamageCase& c = GetParam();
  // Three rows make 97 + 3 * 31 + 1 = 191 bytes, the length that the damaged header values are
  // measured against.
  std::string p = make_filled("D.DBF", 3);
  auto b = read_file(p);
  b[c.offset] = c.value;
  write_file(p, b);
  // Starts at a value other than -1, so the check below proves that the failed open stored -1
  // itself.
  DBFileHandle h = 7;
  EXPECT_EQ(DBOPENFILE(&h, p.c_str(), c.open_type), c.expected) << c.what;
  if (c.expected < 0) {
    EXPECT_EQ(h, -1);
    // The slot is free again: the next open takes slot 0.
    std::string q = make_simple("OK.DBF");
    ASSERT_EQ(DBOPENFILE(&h, q.c_str(), 1), 0);
    EXPECT_EQ(h, 0);
  }
  // Closes either the damaged table that opened with 0 or 207, or the good one opened after a
  // refusal.
  DBCLOSEFILE(h);
}

// 0x40 in the high byte of the header length turns 97 into 16481, far past the end of the file. An
// X in the last name byte does no harm, because NAME already ends at an earlier NUL. Index flag 2
// is refused under type 2 but accepted under type 1. A false record count gives 207, and the table
// still opens.
INSTANTIATE_TEST_SUITE_P(
    Header, Damage,
    ::testing::Values(DamageCase{"month 13", 2, 13, 1, -220}, DamageCase{"day 0", 3, 0, 1, -220},
                      DamageCase{"month 0", 2, 0, 1, -220},
                      DamageCase{"version 0x30", 0, 0x30, 1, -218},
                      DamageCase{"F5 under type 1", 0, 0xF5, 1, -218},
                      DamageCase{"header length 100", 8, 100, 1, -219},
                      DamageCase{"header length lies large", 9, 0x40, 1, -219},
                      DamageCase{"record length 30", 10, 30, 1, -232},
                      DamageCase{"record length high byte", 11, 1, 1, -232},
                      DamageCase{"field type Q", 32 + 11, 'Q', 1, -231},
                      DamageCase{"name without NUL", 32 + 10, 'X', 1, 0},
                      DamageCase{"type 10", 0, 0x03, 10, -212},
                      DamageCase{"type 2 index flag 2", 28, 2, 2, -235},
                      DamageCase{"type 1 index flag 2", 28, 2, 1, 0},
                      DamageCase{"year 1970", 1, 70, 1, 0},
                      DamageCase{"count lies", 4, 200, 1, 207}));

// Eleven letters fill the whole name slot and leave no room for the terminating NUL.
TEST_F(CreateOpen, NameOfElevenCharactersRefused) {
  std::string p = make_filled("N.DBF", 1);
  auto b = read_file(p);
  for (int i = 0; i < 11; ++i) b[32 + i] = 'A';
  write_file(p, b);
  DBFileHandle h;
  EXPECT_EQ(DBOPENFILE(&h, p.c_str(), 1), -228);
}

TEST_F(CreateOpen, FileLengthsAccepted) {
  std::string p = make_filled("F.DBF", 2);
  auto b = read_file(p);  // 97 + 62 + 1
  // With 160 bytes as the full length, 159 lacks just the end mark and 190 has one whole record
  // length after the data; both pass. 161 and 158 match no accepted length and give 207.
  const std::pair<std::size_t, int16_t> cases[] = {{b.size(), 0}, {b.size() - 1, 0}, {b.size() - 1 + 31, 0},
                                                   {b.size() + 1, 207}, {b.size() - 2, 207}};
  for (auto [size, expected] : cases) {
    auto c = b;
    c.resize(size, ' ');
    write_file(p, c);
    DBFileHandle h;
    EXPECT_EQ(DBOPENFILE(&h, p.c_str(), 1), expected) << size;
    if (expected == 207) {
      EXPECT_EQ(DBGETERRORCODE(), 207);
    }
    // The handle is live after 207 too, so it has to be closed in each round.
    EXPECT_EQ(DBCLOSEFILE(h), 0);
  }
}

// A missing file and a missing directory have different codes, while an empty name and one of 90
// characters share -214. A handle that is not open gives -213 on close.
TEST_F(CreateOpen, OpenErrors) {
  DBFileHandle h = 3;
  EXPECT_EQ(DBOPENFILE(&h, path("MISSING.DBF").c_str(), 1), -205);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(DBOPENFILE(&h, path("NO/WHERE.DBF").c_str(), 1), -239);
  EXPECT_EQ(DBOPENFILE(&h, "", 1), -214);
  EXPECT_EQ(DBOPENFILE(nullptr, "x", 1), -221);
  std::string longname(90, 'a');
  EXPECT_EQ(DBOPENFILE(&h, longname.c_str(), 1), -214);
  EXPECT_EQ(DBCREATEFILE(nullptr, 1, nullptr, 1), -221);
  EXPECT_EQ(DBCLOSEFILE(5), -213);
  EXPECT_EQ(DBCLOSEFILE(-1), -213);
}

TEST_F(CreateOpen, FlushAndInfo) {
  std::string p = make_filled("I.DBF", 2);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1 | DB_OPEN_NOCOMMIT), 0);
  EXPECT_EQ(DBFLUSHFILE(h), 208);
  DBFILEINFO info{};
  // A bit set beforehand must survive, which shows that DBGETFILEINFO adds its flags to those
  // already in the structure. A caller who wants clean flags has to zero the field first.
  info.flags = 0x80;
  ASSERT_EQ(DBGETFILEINFO(h, &info), 0);
  EXPECT_EQ(info.flags, 0x80 | 4);
  EXPECT_STREQ(info.name, p.c_str());
  EXPECT_EQ(info.table_type, 1);
  EXPECT_EQ(DBCLOSEFILE(h), 0);
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1 | DB_OPEN_READONLY), 0);
  EXPECT_EQ(DBFLUSHFILE(h), -236);
  uint32_t r = 1;
  EXPECT_EQ(DBPUTRECORD(h, &r, DB_PUT_REWRITE), -236);
  char text[16];
  // Style 4 puts the four-digit year first, hence eight characters that begin with 2.
  ASSERT_EQ(DBGETLASTUPDATE(h, text, 4), 0);
  EXPECT_EQ(std::strlen(text), 8u);
  EXPECT_EQ(text[0], '2');
  EXPECT_EQ(DBGETLASTUPDATE(h, text, 16), -212);
  EXPECT_EQ(DBCLOSEFILE(h), 0);
}

// Order matters: a field can be marked as indexed once the table has its production index flag,
// and before that the call gives -218. Type 1 refuses the flag itself.
TEST_F(CreateOpen, ProductionIndexAndIndexedFields) {
  std::string p = make_simple("P.DBF", 2);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 2), 0);
  EXPECT_EQ(DBSETFIELDINDEXED(h, 0), -218);
  EXPECT_EQ(DBSETPRODUCTIONINDEX(h), 0);
  EXPECT_EQ(DBSETFIELDINDEXED(h, 5), -227);
  EXPECT_EQ(DBSETFIELDINDEXED(h, 1), 0);
  DBFIELDDESC d{};
  ASSERT_EQ(DBGETFIELDDESCRIPTION(h, 1, &d), 0);
  // The indexed mark is reported as 0x100 on top of the type letter.
  EXPECT_EQ(d.type, 0x100 | 'N');
  EXPECT_EQ(DBCLOSEFILE(h), 0);
  auto b = read_file(p);
  EXPECT_EQ(b[28], 1);
  // The last byte of the second descriptor, 64 + 31 = 95; byte 63 is its counterpart in the first.
  EXPECT_EQ(b[32 * 1 + 63], 1);
  EXPECT_EQ(b[63], 0);

  std::string q = make_simple("Q.DBF", 1);
  ASSERT_EQ(DBOPENFILE(&h, q.c_str(), 1), 0);
  EXPECT_EQ(DBSETPRODUCTIONINDEX(h), -218);
  EXPECT_EQ(DBCLOSEFILE(h), 0);

  DBFIELDDESC f[2] = {field("A", 'C', 5), field("B", 'C', 5)};
  // The same 0x100 bit works as input: creating with DB_CREATE_PRODUCTION stores the mark for
  // field B alone.
  f[1].type |= 0x100;
  std::string r = path("R.DBF");
  ASSERT_EQ(DBCREATEFILE(r.c_str(), 2, f, 2 | DB_CREATE_PRODUCTION), 0);
  b = read_file(r);
  EXPECT_EQ(b[28], 1);
  EXPECT_EQ(b[63], 0);
  EXPECT_EQ(b[95], 1);
}

// After DBCLOSEQUEUE the old handle still reads records without another DBOPENFILE, and the shared
// and read-only flags are kept.
TEST_F(CreateOpen, QueueCloseReopensTransparently) {
  std::string p = make_filled("Q.DBF", 3);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1 | DB_OPEN_SHARED | DB_OPEN_READONLY), 0);
  ASSERT_EQ(DBCLOSEQUEUE(), 0);
  EXPECT_EQ(DBGETRECORD(h, 2), 0);
  char text[32];
  ASSERT_EQ(DBGETSTRFIELD(h, 0, text), 0);
  EXPECT_EQ(std::string(text), "R2" + std::string(18, ' '));
  DBFILEINFO info{};
  ASSERT_EQ(DBGETFILEINFO(h, &info), 0);
  EXPECT_EQ(info.flags & 3, 3);
  EXPECT_EQ(DBCLOSEFILE(h), 0);
}

}  // namespace
