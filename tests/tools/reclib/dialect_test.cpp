// Dialects beyond the ten table types (FoxBase, Visual FoxPro, dBASE 7), read through the
// library's opt-in and compared value by value with python3-dbfread.
#include <gtest/gtest.h>

#include <cstring>

#include "cli_support.hpp"

namespace {

using namespace cli;

// Python: reclib's JSON lines against dbfread's records, field by field. Numbers compare as
// numbers, dates and times as ISO text, bytes as 0x + hex; dbfread's _NULLFLAGS is not a value.
std::string compare_with_dbfread(const std::string& table, const std::string& jsonl, const std::string& extra = "") {
  // The paths are pasted into single-quoted Python literals, so a name with a quote or backslash
  // would break the script, and extra must start with a comma because it follows the last
  // argument. The lengths are compared first, since zip stops at the shorter list and would hide
  // lost records. Comparing list(o) with list(t) checks the field names and their order. Both
  // sides turn numbers into float, so 12.50 from JSON equals dbfread's 12.5. A failed assert gives
  // a nonzero exit status, and the callers expect 0.
  return "import dbfread, json, datetime, decimal\n"
         "ours = [json.loads(l) for l in open('" + jsonl + "', encoding='utf-8') if l.strip()]\n"
         "theirs = list(dbfread.DBF('" + table + "', char_decode_errors='strict'" + extra + "))\n"
         "assert len(ours) == len(theirs), (len(ours), len(theirs))\n"
         "def norm(v):\n"
         "    if isinstance(v, (bytes, bytearray)): return '0x' + v.hex()\n"
         "    if isinstance(v, datetime.datetime): return v.isoformat()\n"
         "    if isinstance(v, datetime.date): return v.isoformat()\n"
         "    if isinstance(v, decimal.Decimal): return float(v)\n"
         "    if isinstance(v, bool): return v\n"
         "    if isinstance(v, (int, float)): return float(v)\n"
         "    return v\n"
         "for n, (o, t) in enumerate(zip(ours, theirs)):\n"
         "    t = {k: v for k, v in t.items() if k != '_NULLFLAGS'}\n"
         "    assert list(o) == list(t), (n, list(o), list(t))\n"
         "    for k in o:\n"
         "        a, b = o[k], norm(t[k])\n"
         "        if isinstance(a, (int, float)) and not isinstance(a, bool): a = float(a)\n"
         "        assert a == b, (n, k, a, b)\n";
}

// Low word first, so that the two little-endian halves join into one little-endian 64-bit value.
std::string le64(uint64_t v) { return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32)); }
// High word first, the mirror of le64: 1 becomes seven zero bytes and then 0x01.
std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }
// Because it uses resize, this also cuts: text longer than n loses its end without notice, so
// callers keep their values within the field or block width.
std::string pad(std::string s, std::size_t n, char fill = ' ') {
  s.resize(n, fill);
  return s;
}
// memcpy takes the bit pattern without breaking the aliasing rules. The byte order then comes from
// the shifts in le64 and not from the host.
std::string dbl_le(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return le64(u);
}
// dBASE 7's sortable forms.
std::string dbase7_int(int32_t v) { return be32(static_cast<uint32_t>(v) ^ 0x80000000u); }
// A non-negative value gets its sign bit set and a negative one has all its bits inverted, so the
// big-endian bytes sort in numeric order. 1.0 (0x3FF0000000000000) becomes 0xBFF0000000000000, and
// -2.5 (0xC004000000000000) becomes 0x3FFBFFFFFFFFFFFF, which sorts below it.
std::string dbase7_double(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  u = (u & 0x8000000000000000ULL) ? ~u : (u | 0x8000000000000000ULL);
  return be64(u);
}

TEST(VisualFoxPro, TableWrittenByPythonDbf) {
  TempDir d;
  // The second record holds the edge cases: negative numbers, None for WHEN, BORN and NN, and a
  // memo with a line break, which would split its JSON line if it were not escaped.
  ASSERT_EQ(python_status(d,
                          "import dbf, datetime\n"
                          "from decimal import Decimal\n"
                          "t = dbf.Table('vfp.dbf', 'NAME C(20); AMOUNT N(10,2); QTY I; PRICE Y; RATE B; WHEN T; BORN D; OK L;"
                          " NOTES M; NN C(5) NULL', dbf_type='vfp', codepage='cp1252')\n"
                          "t.open(dbf.READ_WRITE)\n"
                          "t.append(('Caf\\u00e9', 12.5, 42, Decimal('3.1416'), 2.25, datetime.datetime(2001,2,3,4,5,6),"
                          " datetime.date(1999,12,31), True, 'a memo \\u20ac text', 'x'))\n"
                          "t.append(('second', -1, -7, Decimal('-12.5'), -0.5, None, None, False, 'line\\r\\ntwo', None))\n"
                          "t.close()\n"),
            0)
      << slurp(d.root / "peer.out");
  auto r = run(d, {"info", "vfp.dbf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("version byte   0x30 (Visual FoxPro"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("code page      cp1252"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("memo file      vfp.fpt (FPT, present)"), std::string::npos) << r.out;
  // NN is declared NULL, so the table carries a hidden column of null bits. It is bookkeeping and
  // must not be listed as a field.
  EXPECT_EQ(r.out.find("_NULLFLAGS"), std::string::npos) << r.out;
  r = run(d, {"dump", "vfp.dbf", "--format", "jsonl", "-o", "out.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(slurp(d.work / "out.jsonl").find("\"WHEN\":\"2001-02-03T04:05:06\""), std::string::npos);
  EXPECT_EQ(python_status(d, compare_with_dbfread("vfp.dbf", "out.jsonl")), 0) << slurp(d.root / "peer.out");
  // Into SQLite with typed columns.
  r = run(d, {"dump", "vfp.dbf", "--format", "sqlite", "-o", "v.db"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The slice types[2:6] covers QTY, PRICE, RATE and WHEN in table order. WHEN is quoted in the
  // SELECT because it is an SQL keyword, and the table name vfp comes from the file name.
  EXPECT_EQ(python_status(d,
                          "import sqlite3\n"
                          "db = sqlite3.connect('v.db')\n"
                          "rows = list(db.execute('SELECT NAME, QTY, PRICE, \"WHEN\", NOTES FROM vfp'))\n"
                          "assert rows[0] == ('Caf\\u00e9', 42, 3.1416, '2001-02-03T04:05:06', 'a memo \\u20ac text'), rows\n"
                          "types = [r[2] for r in db.execute('PRAGMA table_info(vfp)')]\n"
                          "assert types[2:6] == ['INTEGER', 'REAL', 'REAL', 'TEXT'], types\n"),
            0)
      << slurp(d.root / "peer.out");
}

// Hand-made Visual FoxPro table (0x32) in cp850 with the dialect's own types, nulls, varchar
// lengths, autoincrement and an FPT memo file with text and picture memos.
TEST(VisualFoxPro, HandMadeEveryType) {
  TempDir d;
  // The bits of _NullFlags are handed out in field order: each V or Q field takes a length bit and
  // each nullable field a null bit. Inserting such a field before another shifts the later bits,
  // and the last byte of r1 and r2 must then change too. The widths plus the deletion flag add up
  // to 78 bytes, which both records must match exactly.
  std::vector<HandField> f = {
      {"ID", 'I', 4, 0, 0x0C, 3, 1},     // autoincrement, next value 3
      {"NAME", 'C', 10},
      {"QTY", 'I', 4},
      {"RATE", 'B', 8, 2},
      {"PRICE", 'Y', 8, 4},
      {"WHEN", 'T', 8},
      {"VNAME", 'V', 10},                // length bit 0
      {"VBIN", 'Q', 6},                  // length bit 1
      {"NUM", 'N', 6, 2, 0x02},          // null bit 2
      {"NOTES", 'M', 4},
      {"PIC", 'G', 4},
      {"BLOB", 'W', 4},
      {"_NullFlags", '0', 1, 0, 0x05},
  };
  // 2451604 is 2000-02-29 as a Julian day; 45296789 ms is 12:34:56.789.
  std::string r1 = std::string(" ") + le32(1) + pad("\x8e" "rger", 10) + le32(static_cast<uint32_t>(-5)) + dbl_le(1.5) +
                   le64(123450000) + le32(2451604) + le32(45296789) + pad("\x99l", 9, '\0') + "\x02" +
                   std::string("\x01\x02\x03", 3) + std::string(2, '\0') + "\x03" + "  1.25" + le32(8) + le32(9) + le32(0) + "\x03";
  // Here VNAME and VBIN fill their whole width, so their length bits are clear and the last byte
  // is data. In r1 both bits are set (0x03), and the last byte of each field gives the length, 2
  // and 3. The flag byte 0x04 sets only bit 2, which makes NUM null. PRICE is an integer of
  // ten-thousandths, so -5000 reads as -0.5000. A zero day and time and a zero memo block stand
  // for null.
  std::string r2 = std::string(" ") + le32(2) + pad("plain", 10) + le32(7) + dbl_le(-0.25) + le64(static_cast<uint64_t>(-5000)) +
                   le32(0) + le32(0) + pad("full width", 10) + std::string("\xff\xfe\xfd\xfc\xfb\xfa", 6) + "      " + le32(0) +
                   le32(0) + le32(10) + "\x04";
  spit(d.work / "h.dbf", hand_dbf(0x32, 0x02, f, {r1, r2}, Layout::VisualFoxPro));
  // FPT: block size 64, memos at blocks 8 (text), 9 (picture), 10 (text in a W field: bytes).
  std::string fpt = be32(11) + be32(64) + std::string(504, '\0');
  // A memo block is a big-endian type and length followed by the data. Data over 56 bytes would be
  // cut by pad, while the length field would still give the full size.
  auto block = [](uint32_t type, const std::string& data) { return pad(be32(type) + be32(static_cast<uint32_t>(data.size())) + data, 64, '\0'); };
  // The order fixes the block numbers the records refer to. The header fills 512 bytes, or eight
  // blocks of 64, so the first memo is block 8. The picture data contains a NUL and needs its
  // explicit length of 6.
  fpt += block(1, "M\x81ller's memo") + block(0, std::string("\x89PNG\0\x01", 6)) + block(1, "raw");
  spit(d.work / "h.fpt", fpt);
  auto r = run(d, {"dump", "h.dbf", "--format", "jsonl", "-o", "out.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string out = slurp(d.work / "out.jsonl");
  // The match is on the raw text, so the digits count as well: PRICE must keep four decimals
  // (12345.0000). BLOB points to a text memo but must come out as hex, 0x726177 for "raw", because
  // the field type decides and not the block type.
  for (const char* want :
       {"{\"ID\":1,\"NAME\":\"\xc3\x84rger\",\"QTY\":-5,\"RATE\":1.5,\"PRICE\":12345.0000,\"WHEN\":\"2000-02-29T12:34:56.789\","
        "\"VNAME\":\"\xc3\x96l\",\"VBIN\":\"0x010203\",\"NUM\":1.25,\"NOTES\":\"M\xc3\xbcller's memo\",\"PIC\":\"0x89504e470001\",\"BLOB\":null}",
        "{\"ID\":2,\"NAME\":\"plain\",\"QTY\":7,\"RATE\":-0.25,\"PRICE\":-0.5000,\"WHEN\":null,\"VNAME\":\"full width\","
        "\"VBIN\":\"0xfffefdfcfbfa\",\"NUM\":null,\"NOTES\":null,\"PIC\":null,\"BLOB\":\"0x726177\"}"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  r = run(d, {"info", "h.dbf"});
  EXPECT_NE(r.out.find("code page      cp850"), std::string::npos) << r.out;
  // Writing is refused: the dialect is read-only.
  r = run(d, {"pack", "h.dbf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(-236)"), std::string::npos) << r.err;
}

// One table variant for the parameterized test. The version byte, language driver and layout all
// go to hand_dbf, and driver also selects the sample text and its expected UTF-8 form.
struct HandCase {
  // Used as the test's name suffix, so only letters, digits and underscores are allowed.
  const char* name;
  uint8_t version;
  uint8_t driver;
  Layout layout;
};

class HandMade : public ::testing::TestWithParam<HandCase> {};

// The same values in each dialect's own layout and code page: reclib and dbfread agree.
TEST_P(HandMade, HandMadeTableReadsAsDbfreadReadsIt) {
  TempDir d;
  const auto c = GetParam();
  std::vector<HandField> f = {{"NAME", 'C', 12}, {"QTY", 'N', 5}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}};
  // "Grüße" in cp437, "Ørsted" in cp850, "Привет" in cp1251, "Café €" in cp1252.
  std::string text = c.driver == 0x01 ? "Gr\x81\xe1" "e" : c.driver == 0x02 ? "\x9drsted" : c.driver == 0xC9 ? "\xcf\xf0\xe8\xe2\xe5\xf2" : "Caf\xe9 \x80";
  // A live record, a deleted one ("*") and a blank one, each 35 bytes: the flag plus widths 12, 5,
  // 8, 8 and 1. The blank record checks that empty numbers, dates and logicals read as null on
  // both sides.
  std::vector<std::string> recs = {" " + pad(text, 12) + "   42" + "  -12.50" + "19991231" + "T",
                                   "*" + pad("gone", 12) + "    1" + "    1.00" + "20000101" + "F",
                                   " " + pad("", 12) + "     " + "        " + "        " + " "};
  // The extra fields are appended to the descriptors and to every record in the same order.
  // Otherwise the record bytes would no longer line up with the fields.
  if (c.layout == Layout::DBase7) {
    f.push_back({"COUNTER", 'I', 4});
    f.push_back({"SEQ", '+', 4});
    f.push_back({"REAL", 'O', 8});
    // In the sortable form -3 (0xFFFFFFFD) is stored as 0x7FFFFFFD and 1 as 0x80000001, so a
    // reader that forgets to flip the sign bit back returns huge wrong values.
    recs[0] += dbase7_int(-3) + dbase7_int(1) + dbase7_double(-2.5);
    recs[1] += dbase7_int(0) + dbase7_int(2) + dbase7_double(0.125);
    recs[2] += dbase7_int(2000000000) + dbase7_int(3) + dbase7_double(1e10);
  }
  spit(d.work / "h.dbf", hand_dbf(c.version, c.driver, f, recs, c.layout));
  auto r = run(d, {"dump", "h.dbf", "--format", "jsonl", "--deleted", "-o", "all.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(d, {"dump", "h.dbf", "--format", "jsonl", "-o", "out.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string out = slurp(d.work / "out.jsonl");
  // There is one line per record, and of the three the deleted one is left out without --deleted.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  EXPECT_NE(out.find("\"QTY\":42,\"AMOUNT\":-12.50,\"BORN\":\"1999-12-31\",\"OK\":true"), std::string::npos) << out;
  if (c.layout != Layout::DBase7) {
    EXPECT_EQ(python_status(d, compare_with_dbfread("h.dbf", "out.jsonl")), 0) << slurp(d.root / "peer.out");
  } else {
    // python3-dbfread reads only 32-byte descriptors: dBASE 7 is checked against the layout.
    EXPECT_NE(out.find("\"OK\":true,\"COUNTER\":-3,\"SEQ\":1,\"REAL\":-2.5}"), std::string::npos) << out;
    EXPECT_NE(out.find("\"OK\":null,\"COUNTER\":2000000000,\"SEQ\":3,\"REAL\":1e+10}"), std::string::npos) << out;
    // These are the values of the deleted record, so they can appear only in the dump made with
    // --deleted.
    EXPECT_NE(slurp(d.work / "all.jsonl").find("\"COUNTER\":0,\"SEQ\":2,\"REAL\":0.125}"), std::string::npos);
  }
  // The chain tests driver in the same order as the one that picks the stored text; a new code
  // page needs a branch in both. The literal is split before "e" because a hex escape would
  // otherwise take that letter as another digit.
  const char* utf8 = c.driver == 0x01 ? "Gr\xc3\xbc\xc3\x9f" "e" : c.driver == 0x02 ? "\xc3\x98rsted"
                     : c.driver == 0xC9 ? "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82" : "Caf\xc3\xa9 \xe2\x82\xac";
  EXPECT_NE(out.find(std::string("{\"NAME\":\"") + utf8 + "\""), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Layouts, HandMade,
                         ::testing::Values(HandCase{"FoxBase_cp437", 0x02, 0x01, Layout::Classic},
                                           HandCase{"VisualFoxPro_cp850", 0x30, 0x02, Layout::VisualFoxPro},
                                           HandCase{"VisualFoxPro_cp1252", 0x31, 0x03, Layout::VisualFoxPro},
                                           HandCase{"dBase7_cp1251", 0x04, 0xC9, Layout::DBase7}),
                         [](const auto& info) { return std::string(info.param.name); });

// dBASE 7 with a DBT memo file (dBASE IV layout) and a timestamp.
TEST(DBase7, MemoAndTimestamp) {
  TempDir d;
  std::vector<HandField> f = {{"NAME", 'C', 8}, {"NOTES", 'M', 10}, {"STAMP", '@', 8}};
  // The memo reference is the block number as ten right-aligned digits, here block 1. The
  // timestamp is a big-endian pair of Julian day and milliseconds: 45296000 ms is 12:34:56.
  std::string r1 = " " + pad("one", 8) + "         1" + be32(2451604) + be32(45296000);
  // A blank memo reference and eight zero bytes for the timestamp must both read as null.
  std::string r2 = " " + pad("two", 8) + "          " + std::string(8, '\0');
  spit(d.work / "m.dbf", hand_dbf(0x8C, 0xC9, f, {r1, r2}, Layout::DBase7));
  // The header gives 2 as the next free block and, at offset 20, a block length of 512.
  std::string dbt = le32(2) + std::string(4, '\0') + pad("M", 8, '\0') + std::string(2, '\0') + "\x02\x01" + le16(512) +
                    std::string(2, '\0');
  // Padding the header to a full block puts the memo at block 1, where the first record looks for
  // it.
  dbt = pad(dbt, 512, '\0');
  std::string memo = "\xcf\xf0\xe8\xe2\xe5\xf2 memo";
  // The length counts the 8 bytes of the block's own header: 11 bytes of text are stored as 19.
  // The marker ends in a NUL, hence its explicit length.
  dbt += pad(std::string("\xff\xff\x08\x00", 4) + le32(static_cast<uint32_t>(memo.size() + 8)) + memo, 512, '\0');
  spit(d.work / "m.dbt", dbt);
  auto r = run(d, {"dump", "m.dbf", "--format", "jsonl", "-o", "out.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(d.work / "out.jsonl"),
            "{\"NAME\":\"one\",\"NOTES\":\"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 memo\",\"STAMP\":\"2000-02-29T12:34:56\"}\n"
            "{\"NAME\":\"two\",\"NOTES\":null,\"STAMP\":null}\n");
}

// Damaged dialect headers are refused with an error code, never read past.
TEST(DialectDamage, IsRefused) {
  TempDir d;
  std::vector<HandField> f = {{"NAME", 'C', 8}, {"QTY", 'I', 4}};
  // The offsets below rest on this layout: a 32-byte header, NAME's descriptor at 32, QTY's at 64
  // and the terminator at 96. Adding or moving a field means recomputing them.
  std::string good = hand_dbf(0x30, 0x03, f, {" " + pad("a", 8) + le32(1)}, Layout::VisualFoxPro);
  struct Case {
    const char* what;
    std::size_t at;
    std::string bytes;
  } cases[] = {
      {"no terminator", 32 + 64, "\x20"},           // the 0x0D becomes a descriptor byte
      {"wrong integer width", 32 + 32 + 16, "\x05"},  // I must be 4 bytes
      {"unknown type", 32 + 32 + 11, "Z"},
      {"record length", 10, "\x20"},
  };
  // Each round damages a fresh copy in one place, so a refusal can be traced to that byte alone.
  // The replacement has the same length as what it overwrites, which keeps the rest of the file in
  // position.
  for (const auto& c : cases) {
    std::string bad = good;
    bad.replace(c.at, c.bytes.size(), c.bytes);
    spit(d.work / "bad.dbf", bad);
    auto r = run(d, {"dump", "bad.dbf"});
    EXPECT_EQ(r.status, 1) << c.what;
    // The message must come from opening the table. That shows the header was rejected before any
    // record was read.
    EXPECT_NE(r.err.find("opening table bad.dbf: ERROR"), std::string::npos) << c.what << ": " << r.err;
  }
}

}  // namespace
