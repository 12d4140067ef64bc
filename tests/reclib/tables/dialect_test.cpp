// The dialects beyond the ten table types: refused as always without DB_OPEN_DIALECTS, read-only
// with it; tables of the ten types open with the bit exactly as without it.
#include <cstring>

#include "table_fixture.hpp"

namespace {

using namespace tabletest;

// Builds a small Visual FoxPro table byte by byte, writes it to disk and opens it with and without
// DB_OPEN_DIALECTS. put32 stores numbers low byte first, as the format needs, and vfp_table uses
// it for the record count, the integer field and the memo block number. The damage test patches
// single bytes of the same image, so its offsets depend on the field order and sizes in vfp_table
// and must change with them. One further test takes a table from DBCREATEFILE to show that the
// option bit leaves ordinary tables writable.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A Visual FoxPro table: ID I (autoincrement), NAME C 6, NOTES M (4-byte block), _NullFlags.
std::vector<std::uint8_t> vfp_table(std::uint8_t version) {
  // Four descriptors, the terminator and 263 further bytes give a header of 32 + 128 + 1 + 263 =
  // 424. A record takes 16 bytes, so the file has 424 + 32 + 1 = 457.
  const std::size_t n = 4, hl = 32 + 32 * n + 1 + 263, rl = 1 + 4 + 6 + 4 + 1;
  std::vector<std::uint8_t> b(hl + 2 * rl + 1, 0);
  b[0] = version;
  b[1] = 124;
  b[2] = 5;
  b[3] = 6;
  put32(b, 4, 2);
  b[8] = hl & 0xFF;
  b[9] = static_cast<std::uint8_t>(hl >> 8);
  b[10] = rl;
  b[28] = 0x02;
  b[29] = 0x03;
  struct F {
    const char* name;
    char type;
    std::uint8_t width, flags;
  } fields[n] = {{"ID", 'I', 4, 0x0C}, {"NAME", 'C', 6, 0}, {"NOTES", 'M', 4, 0}, {"_NullFlags", '0', 1, 0x05}};
  // Field data starts after the deletion flag at offset 0; the fields then lie at 1, 5, 11 and 15.
  std::size_t offset = 1;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* d = &b[32 + 32 * i];
    std::memcpy(d, fields[i].name, std::strlen(fields[i].name));
    d[11] = static_cast<std::uint8_t>(fields[i].type);
    d[12] = static_cast<std::uint8_t>(offset);
    d[16] = fields[i].width;
    d[18] = fields[i].flags;
    offset += fields[i].width;
  }
  b[32 + 32 * n] = 0x0D;
  for (std::size_t r = 0; r < 2; ++r) {
    std::uint8_t* rec = &b[hl + r * rl];
    rec[0] = ' ';
    put32(b, hl + r * rl + 1, static_cast<std::uint32_t>(r + 1));
    std::memcpy(rec + 5, r == 0 ? "alpha " : "beta  ", 6);
    // Offset 11 is the NOTES field, 1 + 4 + 6. The first record points to block 8 and the second
    // holds 0.
    put32(b, hl + r * rl + 11, r == 0 ? 8u : 0u);
  }
  b.back() = 0x1A;
  return b;
}

class Dialects : public TableTest {};

TEST_F(Dialects, RefusedWithoutTheOptInReadOnlyWithIt) {
  for (std::uint8_t version : {0x30, 0x31, 0x32}) {
    SCOPED_TRACE(version);
    write_file(path("v.dbf"), vfp_table(version));
    DBFileHandle h = 5;
    // No plain table type may let these versions in, and each refusal must set the handle to -1.
    for (std::uint16_t type : {0, 1, 4, 8}) {
      EXPECT_EQ(DBOPENFILE(&h, path("v.dbf").c_str(), type), -218) << type;
      EXPECT_EQ(h, -1);
    }
    ASSERT_EQ(DBOPENFILE(&h, path("v.dbf").c_str(), 4 | DB_OPEN_DIALECTS), 0);
    DBFILEINFO info{};
    ASSERT_EQ(DBGETFILEINFO(h, &info), 0);
    EXPECT_EQ(info.flags & 1, 1);  // read-only though not asked
    EXPECT_EQ(info.memo, 1);
    std::uint16_t widest = 0;
    DBFIELDDESC desc[4]{};
    ASSERT_EQ(DBGETFILEDESCRIPTION(h, &widest, desc), 0);
    EXPECT_EQ(desc[0].type, 'I' | 0x0C00);  // the autoincrement flags in the high byte
    EXPECT_EQ(desc[3].type, '0' | 0x0500);
    // The name is stored in mixed case and reported in upper case.
    EXPECT_STREQ(desc[3].name, "_NULLFLAGS");
    ASSERT_EQ(DBGETRECORD(h, 1), 0);
    std::uint8_t raw[8] = {};
    ASSERT_EQ(DBGETFIELDDATA(h, 0, raw), 0);  // the stored bytes of an integer
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[1] | raw[2] | raw[3], 0);
    std::uint32_t block = 0;
    ASSERT_EQ(DBGETFIELDDATA(h, 2, &block), 0);  // a 4-byte memo field: its block number
    EXPECT_EQ(block, 8u);
    char name[8] = {};
    ASSERT_EQ(DBGETFIELDDATA(h, 1, name), 0);
    EXPECT_STREQ(name, "alpha ");
    std::uint32_t rec = 0;
    EXPECT_EQ(DBPUTRECORD(h, &rec, DB_PUT_APPEND), -236);
    EXPECT_EQ(DBCLOSEFILE(h), 0);
  }
  // The last round of the loop wrote version 0x32, so that image is the one to compare with.
  EXPECT_EQ(read_file(path("v.dbf")), vfp_table(0x32));  // nothing written
}

TEST_F(Dialects, TheTenTypesOpenWithTheBitAsWithout) {
  DBFIELDDESC f[] = {field("NAME", 'C', 8)};
  ASSERT_EQ(DBCREATEFILE(path("t.dbf").c_str(), 1, f, 1), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBOPENFILE(&h, path("t.dbf").c_str(), 1 | DB_OPEN_DIALECTS), 0);
  ASSERT_EQ(DBPUTSTRFIELD(h, 0, "x"), 0);
  std::uint32_t rec = 0;
  EXPECT_EQ(DBPUTRECORD(h, &rec, DB_PUT_APPEND), 0);  // writable as ever
  EXPECT_EQ(DBCLOSEFILE(h), 0);
  // An unknown version stays refused with the bit too.
  auto bytes = read_file(path("t.dbf"));
  bytes[0] = 0x07;
  write_file(path("t.dbf"), bytes);
  EXPECT_EQ(DBOPENFILE(&h, path("t.dbf").c_str(), 1 | DB_OPEN_DIALECTS), -218);
}

TEST_F(Dialects, DamagedDescriptorsAreRefused) {
  struct Case {
    const char* what;
    // Descriptors start at 32, 64, 96 and 128 and the terminator is at 160. So 32 + 16 is the
    // width of ID, 32 + 64 + 16 that of NOTES, and 32 + 32 the first letter of NAME.
    std::size_t at;
    std::uint8_t value;
    std::int16_t code;
  } cases[] = {
      {"terminator missing", 32 + 128, 'X', -219},
      {"header length past the file", 9, 0x40, -219},
      {"integer of 5 bytes", 32 + 16, 5, -229},
      {"memo of 10 bytes", 32 + 64 + 16, 10, -229},
      {"unknown type", 32 + 32 + 11, 'Z', -231},
      {"empty name", 32 + 32, 0, -228},
      {"record length", 10, 17, -232},
  };
  for (const auto& c : cases) {
    // A fresh image for each case, so that one damage cannot hide another.
    auto b = vfp_table(0x30);
    b[c.at] = c.value;
    write_file(path("d.dbf"), b);
    // Handle 0 would be a valid number, so -1 afterwards must come from the failed open.
    DBFileHandle h = 0;
    EXPECT_EQ(DBOPENFILE(&h, path("d.dbf").c_str(), 4 | DB_OPEN_DIALECTS), c.code) << c.what;
    EXPECT_EQ(h, -1) << c.what;
  }
}

}  // namespace
