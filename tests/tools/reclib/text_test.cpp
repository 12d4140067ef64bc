// Text in the table's code page, and memo fields whose memo file is missing.
#include <gtest/gtest.h>

#include "cli_support.hpp"

namespace {

using namespace cli;

// One code page with a sample text in both forms. The encoding string serves as the --encoding
// argument, as the name info must print and as the test name, so it may hold only letters and
// digits.
struct CodepageCase {
  const char* encoding;
  uint8_t driver;      // the language-driver byte a new table gets
  const char* utf8;    // the text as UTF-8
  const char* stored;  // the same text in the code page
  bool peer;           // python3-dbfread knows the driver byte
};

class CodePages : public ::testing::TestWithParam<CodepageCase> {};

TEST_P(CodePages, LoadStoresTheCodePageAndDumpGivesUtf8Back) {
  TempDir d;
  const auto c = GetParam();
  // The sample goes into a character field and a memo, since both must be converted. CRLF line
  // ends and the empty last memo match what dump writes, which lets the output be compared with
  // this string byte for byte.
  std::string csv = std::string("NAME,NOTES\r\n") + c.utf8 + "," + c.utf8 + " memo\r\nplain,\r\n";
  spit(d.work / "in.csv", csv);
  auto r = run(d, {"load", "t.dbf", "--encoding", c.encoding, "--schema", "NAME C 20, NOTES M", "--from", "in.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string bytes = slurp(d.work / "t.dbf");
  // Guards the read of byte 29 below, which would run past the end of a truncated file.
  ASSERT_GT(bytes.size(), 32u);
  // Plain char may be signed, and then 0xC9 would compare as a negative number without the cast.
  EXPECT_EQ(static_cast<uint8_t>(bytes[29]), c.driver);
  EXPECT_NE(bytes.find(c.stored), std::string::npos) << "text not stored in " << c.encoding;
  EXPECT_NE(slurp(d.work / "t.dbt").find(std::string(c.stored) + " memo"), std::string::npos);
  // The byte alone names the code page: no --encoding on the way out.
  r = run(d, {"dump", "t.dbf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, csv);
  // A language driver set in the table outranks --encoding. The cp1252 given here must not change
  // the text, whatever code page the table has.
  r = run(d, {"dump", "t.dbf", "--format", "jsonl", "--encoding", "cp1252"});
  EXPECT_NE(r.out.find(std::string("{\"NAME\":\"") + c.utf8 + "\""), std::string::npos) << r.out;
  r = run(d, {"info", "t.dbf"});
  EXPECT_NE(r.out.find(std::string("code page      ") + c.encoding), std::string::npos) << r.out;
  if (c.peer) {
    // The expected text travels as hex digits, so the script stays plain ASCII and needs no
    // quoting or escaping of the sample.
    int st = python_status(d, std::string("import dbfread\n") +
                                  "rows = list(dbfread.DBF('t.dbf'))\n"
                                  "want = bytes.fromhex('" + [&] {
                                    std::string hex;
                                    // Taking the bytes as unsigned matters for %02x: a negative
                                    // char would be widened to something like ffffffc3, and b has
                                    // room for just two digits and the terminator.
                                    for (unsigned char ch : std::string(c.utf8)) {
                                      char b[3];
                                      std::snprintf(b, sizeof b, "%02x", ch);
                                      hex += b;
                                    }
                                    return hex;
                                  }() + "').decode('utf-8')\n"
                                        "assert rows[0]['NAME'] == want, (rows, want)\n"
                                        "assert rows[0]['NOTES'] == want + ' memo', rows\n"
                                        "assert rows[1]['NAME'] == 'plain', rows\n");
    EXPECT_EQ(st, 0) << slurp(d.root / "peer.out");
  }
}

// Each case gives the same text as UTF-8 and in the code page, so the two literals must be changed
// together. Some are split because a following letter such as "e" or "d" would be read as part of
// the hex escape. For mazovia the comparison with dbfread is switched off.
INSTANTIATE_TEST_SUITE_P(
    Pages, CodePages,
    ::testing::Values(CodepageCase{"cp437", 0x01, "Gr\xc3\xbc\xc3\x9f" "e", "Gr\x81\xe1" "e", true},
                      CodepageCase{"cp850", 0x02, "\xc3\x98rsted \xc3\xb8", "\x9drsted \x9b", true},
                      CodepageCase{"cp852", 0x1F, "\xc4\x8c" "e\xc5\xa1tina", "\xac" "e\xe7tina", true},
                      CodepageCase{"cp866", 0x26, "\xd0\x94\xd0\xb0", "\x84\xa0", true},
                      CodepageCase{"cp1251", 0xC9, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "\xcf\xf0\xe8\xe2\xe5\xf2", true},
                      CodepageCase{"cp1252", 0x03, "Caf\xc3\xa9 \xe2\x82\xac" "5", "Caf\xe9 \x80" "5", true},
                      CodepageCase{"cp1250", 0xC8, "\xc5\x81\xc3\xb3" "d\xc5\xba", "\xa3\xf3" "d\x9f", true},
                      CodepageCase{"mazovia", 0x69, "\xc5\x81\xc3\xb3" "d\xc5\xba", "\x9c\xa2" "d\xa6", false}),
    [](const auto& info) { return std::string(info.param.encoding); });

TEST(CodePages, LoadRefusesACharacterTheCodePageCannotHold) {
  TempDir d;
  spit(d.work / "in.csv", "NAME,CITY\r\nok,Paris\r\nok,\xc5\x81\xc3\xb3" "d\xc5\xba\r\n");
  auto r = run(d, {"load", "t.dbf", "--schema", "NAME C 10, CITY C 10", "--from", "in.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("in.csv: line 3, field CITY: character U+0141 (\xc5\x81) cannot be stored in code page cp437 (record 2)"),
            std::string::npos)
      << r.err;
  // A refused load must leave no partial table behind, so the input is the only file in the
  // directory.
  EXPECT_EQ(listing(d.work), std::vector<std::string>{"in.csv"});
  // Not UTF-8 at all.
  spit(d.work / "in.csv", "NAME\r\nRen\xe9\r\n");
  // The byte 0xE9 starts a three-byte UTF-8 sequence, but a carriage return follows it, so the
  // text is malformed.
  r = run(d, {"load", "t.dbf", "--schema", "NAME C 10", "--from", "in.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("field NAME: text is not UTF-8"), std::string::npos) << r.err;
  // The same text goes into a code page that has the letters.
  spit(d.work / "in.csv", "NAME,CITY\r\nok,\xc5\x81\xc3\xb3" "d\xc5\xba\r\n");
  // The bare number 852 is accepted as a code page name as well.
  r = run(d, {"load", "t.dbf", "--encoding", "852", "--schema", "NAME C 10, CITY C 10", "--from", "in.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  // An unknown code page has to fail before the table file is left on disk.
  r = run(d, {"load", "u.dbf", "--encoding", "cp999", "--schema", "NAME C 10", "--from", "in.csv"});
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(fs::exists(d.work / "u.dbf"));
}

// A table whose language-driver byte is 0 is read in the code page --encoding names (cp437 by
// default); field names are converted as well.
TEST(CodePages, ByteZeroUsesTheEncodingOption) {
  TempDir d;
  // Field ИМЯ holding "При" in cp1251, written by hand with no language driver.
  spit(d.work / "z.dbf", hand_dbf(0x03, 0, {{"\xc8\xcc\xdf", 'C', 5}}, {std::string(" \xcf\xf0\xe8  ")}));
  // The expected output covers the header line too: the field name is converted with the same code
  // page as the value.
  auto r = run(d, {"dump", "z.dbf", "--encoding", "cp1251"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\xd0\x98\xd0\x9c\xd0\xaf\r\n\xd0\x9f\xd1\x80\xd0\xb8\r\n");
  r = run(d, {"dump", "z.dbf"});  // cp437: box drawing and Greek letters
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\xe2\x95\x9a\xe2\x95\xa0\xe2\x96\x80\r\n\xe2\x95\xa7\xe2\x89\xa1\xce\xa6\r\n");
  r = run(d, {"info", "z.dbf", "--encoding", "cp1251"});
  EXPECT_NE(r.out.find("code page      cp1251 (no language driver; --encoding)"), std::string::npos) << r.out;
  // dbfread gets the encoding explicitly, as the table itself names none.
  int st = python_status(d,
                         "import dbfread\n"
                         "t = dbfread.DBF('z.dbf', encoding='cp1251')\n"
                         "assert t.field_names == ['\\u0418\\u041c\\u042f'], t.field_names\n"
                         "assert list(t)[0]['\\u0418\\u041c\\u042f'] == '\\u041f\\u0440\\u0438', list(t)\n");
  EXPECT_EQ(st, 0) << slurp(d.root / "peer.out");
}

// The deleted row gives pack something to remove. The language driver has to survive the rewrite,
// because the later dump has no --encoding and finds cp1251 only through byte 29.
TEST(CodePages, PackKeepsTheLanguageDriver) {
  TempDir d;
  spit(d.work / "in.csv", "_DELETED,NAME\r\nT,gone\r\nF,\xd0\x94\xd0\xb0\r\n");
  ASSERT_EQ(run(d, {"load", "t.dbf", "--encoding", "cp1251", "--schema", "NAME C 10", "--from", "in.csv"}).status, 0);
  auto r = run(d, {"pack", "t.dbf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(static_cast<uint8_t>(slurp(d.work / "t.dbf")[29]), 0xC9);
  EXPECT_EQ(run(d, {"dump", "t.dbf"}).out, "NAME\r\n\xd0\x94\xd0\xb0\r\n");
}

// A missing memo file: memo values are null (empty in CSV) and one warning says so; the block
// numbers never appear as values.
TEST(MissingMemo, ValuesAreNullWithOneWarning) {
  TempDir d;
  std::string csv = "NAME,NOTES\r\n";
  for (int i = 0; i < 20; ++i) csv += "n" + std::to_string(i) + ",memo number " + std::to_string(i) + "\r\n";
  spit(d.work / "in.csv", csv);
  // The two types keep memos in different files, .dbt for 1 and .fpt for 4. --force lets the
  // second round replace the table of the first.
  for (const char* type : {"1", "4"}) {
    ASSERT_EQ(run(d, {"load", "t.dbf", "--force", "--type", type, "--schema", "NAME C 10, NOTES M", "--from", "in.csv"}).status, 0);
    const char* memo = std::string(type) == "1" ? "t.dbt" : "t.fpt";
    fs::remove(d.work / memo);
    auto r = run(d, {"dump", "t.dbf"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = "NAME,NOTES\r\n";
    for (int i = 0; i < 20; ++i) want += "n" + std::to_string(i) + ",\r\n";
    EXPECT_EQ(r.out, want) << type;
    // Twenty records have a memo but only one line may reach the error output: the warning is
    // given per table, not per value.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(std::string(memo) + ": memo file not found"), std::string::npos) << r.err;
    r = run(d, {"dump", "t.dbf", "--format", "jsonl"});
    EXPECT_NE(r.out.find("{\"NAME\":\"n7\",\"NOTES\":null}"), std::string::npos) << r.out;
    // --no-memo still asks for the block numbers.
    r = run(d, {"dump", "t.dbf", "--format", "jsonl", "--no-memo"});
    // With --no-memo the field shows the stored reference and not the text, so it is not null even
    // though the memo file is gone.
    EXPECT_EQ(r.out.find("\"NOTES\":null"), std::string::npos) << r.out;
  }
}

}  // namespace

namespace {

// Index keys are in the table's code page: seek takes UTF-8, dump shows UTF-8.
TEST(CodePages, IndexSeekAndDumpSpeakUtf8) {
  TempDir d;
  spit(d.work / "in.csv", "NAME\r\nZeta\r\n\xc3\x84rger\r\nAlpha\r\n");
  ASSERT_EQ(run(d, {"load", "t.dbf", "--encoding", "cp850", "--schema", "NAME C 10", "--from", "in.csv"}).status, 0);
  // The seek key is only the start of the name, given in UTF-8. It must be converted to cp850
  // before it is compared, because the index holds the single byte 0x8E for the first letter.
  for (const char* ix : {"n.ndx", "n.ntx"}) {
    ASSERT_EQ(run(d, {"index", "build", "t.dbf", ix, "-e", "NAME"}).status, 0) << ix;
    auto r = run(d, {"index", "seek", ix, "t.dbf", "\xc3\x84r"});
    ASSERT_EQ(r.status, 0) << ix << r.err;
    EXPECT_NE(r.out.find("\"NAME\":\"\xc3\x84rger\""), std::string::npos) << r.out;
    r = run(d, {"index", "dump", ix, "t.dbf"});
    // Each dump line is the record number, a tab and the key. The name is the second row of the
    // CSV, hence record 2, and its padding blanks are not shown.
    EXPECT_NE(r.out.find("2\t\xc3\x84rger\n"), std::string::npos) << r.out;
  }
}

}  // namespace
