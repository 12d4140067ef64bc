// Files from other programs and machines: memo and index files named in another case, SQL of
// tables with repeated or no field names, numbers of 16 to 20 digits, the blank markers of GDAL,
// .cpg code pages, key expressions with xBase functions, and a CDX written byte by byte as FoxPro
// lays it out, with UPPER and DTOS tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "cli_support.hpp"

namespace {

using namespace cli;

// ---- 1. Memo and production index files in upper case

struct CaseCase {
  int type;
  const char* memo_written;  // the name load gives the memo file beside "T.dbf"
  const char* memo_renamed;  // its name as a DOS machine left it
};

class UpperCaseNames : public ::testing::TestWithParam<CaseCase> {};

TEST_P(UpperCaseNames, TheMemoFileIsFoundInAnyCase) {
  const auto c = GetParam();
  TempDir d;
  spit(d.work / "in.csv", "NAME,NOTES\r\nAnn,first memo\r\nBob,\"two\nlines\"\r\n");
  ASSERT_EQ(run(d, {"load", "T.dbf", "--type", std::to_string(c.type), "--schema", "NAME C 10, NOTES M", "--from", "in.csv"}).status, 0);
  fs::rename(d.work / c.memo_written, d.work / c.memo_renamed);
  auto r = run(d, {"dump", "T.dbf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "NAME,NOTES\r\nAnn,first memo\r\nBob,\"two\nlines\"\r\n");
  EXPECT_EQ(r.err.find("not found"), std::string::npos) << r.err;
  r = run(d, {"info", "T.dbf"});
  EXPECT_NE(r.out.find(std::string(c.memo_renamed) + " ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("present"), std::string::npos) << r.out;
  // The production index too: an MDX or CDX named in upper case beside the table.
  const bool fox = c.type == 4;
  const std::string index = fox ? "T.CDX" : "T.MDX";
  ASSERT_EQ(run(d, {"index", "build", "T.dbf", index, "--tag", "NAME", "-e", "NAME"}).status, 0);
  r = run(d, {"info", "T.dbf"});
  EXPECT_NE(r.out.find(index + " (" + (fox ? "CDX" : "MDX") + ", present)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("NAME\tC\t10"), std::string::npos) << r.out;
  // pack finds the memo file in its case as well.
  r = run(d, {"pack", "T.dbf"});
  EXPECT_EQ(r.status, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Memo, UpperCaseNames,
                         ::testing::Values(CaseCase{1, "T.dbt", "T.DBT"}, CaseCase{4, "T.fpt", "T.FPT"},
                                           CaseCase{2, "T.dbt", "t.Dbt"}));

// ---- 2. SQL of tables with a repeated field name and with no fields

TEST(SqlNames, RepeatedNamesGetNumbersAndAFieldlessTableItsRecordNumber) {
  TempDir d;
  // Two fields named POINT_ID (and a third that already is POINT_ID_2), as GIS exports leave them.
  spit(d.work / "dup.dbf", hand_dbf(0x03, 0, {{"POINT_ID", 'N', 4}, {"POINT_ID", 'C', 3}, {"POINT_ID_2", 'C', 2}},
                                    {"    7abcxy", "   12de zz"}));
  auto r = run(d, {"dump", "dup.dbf", "--format", "sqlite", "-o", "o.db"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(d, {"dump", "dup.dbf", "--format", "sql", "-o", "o.sql"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string cmd = "cd '" + d.work.string() + "' && sqlite3 s.db < o.sql";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // A shapefile's DBF without attributes: header, terminator, one byte (the deletion flag) a record.
  spit(d.work / "none.dbf", hand_dbf(0x03, 0, {}, {" ", "*", " "}));
  r = run(d, {"dump", "none.dbf", "--format", "sqlite", "-o", "o.db"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(d, {"dump", "none.dbf", "--format", "sql", "-o", "n.sql", "--deleted"});
  ASSERT_EQ(r.status, 0) << r.err;
  cmd = "cd '" + d.work.string() + "' && sqlite3 s.db < n.sql";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(python_status(d,
                          "import sqlite3\n"
                          "for db in ('o.db', 's.db'):\n"
                          "    c = sqlite3.connect(db)\n"
                          "    cols = [r[1] for r in c.execute('PRAGMA table_info(dup)')]\n"
                          "    assert cols == ['POINT_ID', 'POINT_ID_3', 'POINT_ID_2'], cols\n"
                          "    rows = list(c.execute('SELECT * FROM dup'))\n"
                          "    assert rows == [(7, 'abc', 'xy'), (12, 'de', 'zz')], rows\n"
                          "c = sqlite3.connect('o.db')\n"
                          "assert [r[1] for r in c.execute('PRAGMA table_info(none)')] == ['_RECORD']\n"
                          "assert list(c.execute('SELECT * FROM none')) == [(1,), (3,)]\n"
                          "c = sqlite3.connect('s.db')\n"
                          "assert list(c.execute('SELECT * FROM none')) == [(0, 1), (1, 2), (0, 3)], list(c.execute('SELECT * FROM none'))\n"),
            0)
      << slurp(d.root / "peer.out");
}

// ---- 3. Numbers are stored as their decimal text, never through a double

TEST(ExactNumbers, LoadStoresEveryDigitAndCountsWhatItRounds) {
  TempDir d;
  struct Case {
    const char* schema;
    const char* in;      // the CSV cell
    const char* stored;  // the field's bytes
    bool rounded;
  };
  const Case cases[] = {
      {"X N 18 0", "9007199254740993", "  9007199254740993", false},  // 2^53 + 1: no double holds it
      {"X N 18 2", "99999999999999.99", " 99999999999999.99", false},
      {"X N 20 0", "-9999999999999999999", "-9999999999999999999", false},
      {"X N 10 2", "1.005", "      1.01", true},  // half away from zero on the digits (a double says 1.00)
      {"X N 10 2", "-0.004", "      0.00", true},
      {"X N 10 2", ".5", "      0.50", false},
      {"X N 10 0", "1e3", "      1000", false},
      {"X N 10 2", "12.50000", "     12.50", false},  // only zeros dropped: not rounded
      {"X F 20 4", "123456789012345.6789", "123456789012345.6789", false},
  };
  for (const auto& c : cases) {
    spit(d.work / "in.csv", std::string("X\r\n") + c.in + "\r\n");
    auto r = run(d, {"load", "n.dbf", "--force", "--type", "2", "--schema", c.schema, "--from", "in.csv"});
    ASSERT_EQ(r.status, 0) << c.in << ": " << r.err;
    EXPECT_EQ(r.err.find("rounded") != std::string::npos, c.rounded) << c.in << ": " << r.err;
    const std::string bytes = slurp(d.work / "n.dbf");
    const std::string stored = c.stored;
    EXPECT_NE(bytes.find(" " + stored + "\x1A"), std::string::npos) << c.in;
    r = run(d, {"dump", "n.dbf", "--format", "jsonl"});
    std::string digits = stored.substr(stored.find_first_not_of(' '));
    EXPECT_EQ(r.out, "{\"X\":" + digits + "}\n") << c.in;
  }
  for (const char* wide : {"100000000.00", "99999999999999999999"}) {
    spit(d.work / "in.csv", std::string("X\r\n") + wide + "\r\n");
    auto r = run(d, {"load", "w.dbf", "--force", "--schema", "X N 10 2", "--from", "in.csv"});
    EXPECT_EQ(r.status, 1) << wide;
    EXPECT_NE(r.err.find("does not fit N 10,2"), std::string::npos) << r.err;
  }
  spit(d.work / "in.csv", "X\r\n12abc\r\n");
  EXPECT_EQ(run(d, {"load", "w.dbf", "--force", "--schema", "X N 10 2", "--from", "in.csv"}).status, 1);
  // JSON numbers are taken as written too (a JSON parser's double would make ...99.98 of them).
  spit(d.work / "in.jsonl", "{\"X\":99999999999999.99}\n{\"X\":12345678901234567.5}\n{\"X\":-1.5e2}\n");
  spit(d.work / "in.json", "[{\"X\":99999999999999.99},{\"X\":12345678901234567.5},{\"X\":-1.5e2}]");
  for (const char* from : {"in.jsonl", "in.json"}) {
    auto r = run(d, {"load", "j.dbf", "--force", "--type", "2", "--schema", "X N 20 2", "--from", from});
    ASSERT_EQ(r.status, 0) << from << ": " << r.err;
    EXPECT_EQ(run(d, {"dump", "j.dbf"}).out, "X\r\n99999999999999.99\r\n12345678901234567.50\r\n-150.00\r\n") << from;
  }
}

// ---- 4. GDAL's blank markers, and load reads back what dump writes

TEST(BlankMarkers, AsterisksAndZeroDatesAreNullAndLoadTakesTheDumpBack) {
  TempDir d;
  // As GDAL writes a null number and a null date (checked against ogr2ogr in tests/interop).
  spit(d.work / "g.dbf", hand_dbf(0x03, 0x57, {{"NAME", 'C', 4}, {"AMT", 'N', 8, 2}, {"BORN", 'D', 8}},
                                  {" Ann    12.5019700501", " Bob ********00000000"}));
  for (const char* format : {"csv", "jsonl", "json"}) {
    auto r = run(d, {"dump", "g.dbf", "--format", format, "-o", std::string("out.") + format});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(slurp(d.work / "out.csv"), "NAME,AMT,BORN\r\nAnn,12.50,1970-05-01\r\nBob,,\r\n");
  EXPECT_EQ(slurp(d.work / "out.jsonl"),
            "{\"NAME\":\"Ann\",\"AMT\":12.50,\"BORN\":\"1970-05-01\"}\n{\"NAME\":\"Bob\",\"AMT\":null,\"BORN\":null}\n");
  for (const char* format : {"csv", "jsonl", "json"}) {
    auto r = run(d, {"load", "back.dbf", "--force", "--schema", "NAME C 4, AMT N 8 2, BORN D", "--from", std::string("out.") + format});
    ASSERT_EQ(r.status, 0) << format << ": " << r.err;
    r = run(d, {"dump", "back.dbf"});
    EXPECT_EQ(r.out, slurp(d.work / "out.csv")) << format;
  }
  auto r = run(d, {"dump", "g.dbf", "--format", "sqlite", "-o", "g.db"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("NULL"), std::string::npos) << r.err;  // nulls, not values that do not fit
}

// ---- 5. .cpg files

TEST(CpgFiles, TheCodePageOfATableWithoutALanguageDriverByte) {
  TempDir d;
  // "Привет" in cp1251, byte 29 left 0 as GIS programs leave it.
  const std::string stored = "\xCF\xF0\xE8\xE2\xE5\xF2";
  spit(d.work / "R.DBF", hand_dbf(0x03, 0, {{"NAME", 'C', 8}}, {" " + stored + "  "}));
  struct Named {
    const char* cpg;
    const char* text;  // UTF-8
  };
  const Named names[] = {{"ANSI 1251\r\n", "Привет"}, {"1251", "Привет"}, {"CP1251", "Привет"},
                         {"windows-1251", "Привет"}, {"ISO-8859-1", "Ïðèâåò"}, {"88591", "Ïðèâåò"},
                         {"KOI8-R", "оПХБЕР"},
                         {"UTF-8", "\xEF\xBF\xBD"}};
  for (const auto& n : names) {
    spit(d.work / "r.cpg", n.cpg);
    auto r = run(d, {"dump", "R.DBF", "--format", "jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(n.text), std::string::npos) << n.cpg << ": " << r.out;
  }
  spit(d.work / "r.cpg", "1251");
  auto r = run(d, {"info", "R.DBF"});
  EXPECT_NE(r.out.find("cp1251 (no language driver; from r.cpg)"), std::string::npos) << r.out;
  // --encoding, given, wins over the file; a name the file cannot mean is reported.
  r = run(d, {"dump", "R.DBF", "--encoding", "cp866"});
  EXPECT_EQ(r.out.find("Привет"), std::string::npos) << r.out;
  spit(d.work / "r.cpg", "KLINGON");
  r = run(d, {"dump", "R.DBF"});
  EXPECT_NE(r.err.find("\"KLINGON\" of the .cpg file is not known"), std::string::npos) << r.err;
  // A byte 29 wins over the .cpg file.
  spit(d.work / "b.dbf", hand_dbf(0x03, 0xC9, {{"NAME", 'C', 8}}, {" " + stored + "  "}));
  spit(d.work / "b.cpg", "UTF-8");
  EXPECT_NE(run(d, {"dump", "b.dbf"}).out.find("Привет"), std::string::npos);

  // load: UTF-8 has no language-driver byte, so its .cpg is written; --cpg writes one for the others.
  spit(d.work / "in.csv", "NAME\r\nGrüße €\r\n");
  r = run(d, {"load", "u.dbf", "--encoding", "utf-8", "--schema", "NAME C 12", "--from", "in.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(d.work / "u.cpg"), "UTF-8\n");
  EXPECT_EQ(slurp(d.work / "u.dbf")[29], '\0');
  EXPECT_EQ(run(d, {"dump", "u.dbf"}).out, "NAME\r\nGrüße €\r\n");
  r = run(d, {"load", "u.dbf", "--force", "--encoding", "cp1252", "--cpg", "--schema", "NAME C 12", "--from", "in.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(d.work / "u.cpg"), "1252\n");
  // Replaced without --cpg: the old .cpg would tell GIS programs a wrong code page, so it goes.
  r = run(d, {"load", "u.dbf", "--force", "--encoding", "cp850", "--schema", "NAME C 12", "--from", "in.csv"});
  ASSERT_EQ(r.status, 1);  // € is not in cp850: the old table and its .cpg stay
  EXPECT_TRUE(fs::exists(d.work / "u.cpg"));
  spit(d.work / "in.csv", "NAME\r\nGrüße\r\n");
  r = run(d, {"load", "u.dbf", "--force", "--encoding", "cp850", "--schema", "NAME C 12", "--from", "in.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(d.work / "u.cpg"));
}

// ---- 6 and 7. Key expressions with functions

const char kPeople[] =
    "LAST,FIRST,BORN,AMOUNT\r\n"
    "smith,john,1961-04-12,12.50\r\n"
    "Smith,Anna,,3\r\n"
    "meyer,karl,2000-02-29,-7.25\r\n"
    "SMITH,john,1961-04-12,0\r\n"
    "Zahn,ute,1999-12-31,100\r\n"
    "ab,,1900-01-01,\r\n";
const char kPeopleSchema[] = "LAST C 10, FIRST C 10, BORN D, AMOUNT N 8 2";

struct FamilyCase {
  const char* file;
  const char* tag;  // empty: a single index
};

class FunctionKeys : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(FunctionKeys, BuildCheckAndSeekWithUpperDtosAndStr) {
  const auto c = GetParam();
  TempDir d;
  spit(d.work / "in.csv", kPeople);
  ASSERT_EQ(run(d, {"load", "p.dbf", "--type", "4", "--schema", kPeopleSchema, "--from", "in.csv"}).status, 0);
  struct Expr {
    const char* expression;
    const char* first;  // the first key in order, as index dump shows it
  };
  for (const Expr& e : {Expr{"UPPER(LAST+FIRST)", "AB"}, Expr{"DTOS(BORN)+UPPER(LEFT(FIRST,3))", "        ANN"},
                        Expr{"STR(AMOUNT,8,2)+LOWER(LAST)", "    0.00ab"}, Expr{"IIF(EMPTY(BORN),\"99999999\",DTOS(BORN))", "19000101"}}) {
    std::vector<std::string> build = {"index", "build", "p.dbf", c.file, "-e", e.expression};
    std::vector<std::string> tail;
    if (*c.tag) tail = {"--tag", c.tag};
    build.insert(build.end(), tail.begin(), tail.end());
    auto r = run(d, build);
    ASSERT_EQ(r.status, 0) << e.expression << ": " << r.err;
    std::vector<std::string> check = {"index", "check", c.file, "p.dbf"};
    check.insert(check.end(), tail.begin(), tail.end());
    r = run(d, check);
    EXPECT_EQ(r.status, 0) << e.expression << ": " << r.out;
    std::vector<std::string> dump = {"index", "dump", c.file, "p.dbf"};
    dump.insert(dump.end(), tail.begin(), tail.end());
    r = run(d, dump);
    ASSERT_EQ(r.status, 0) << r.err;
    auto tab = r.out.find('\t');
    ASSERT_NE(tab, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(tab + 1, r.out.find('\n') - tab - 1), e.first) << e.expression << "\n" << r.out;
  }
  // Seek on the upper-cased key finds all three Smiths, whatever case they were written in.
  std::vector<std::string> build = {"index", "build", "p.dbf", c.file, "-e", "UPPER(LAST)"};
  std::vector<std::string> seek = {"index", "seek", c.file, "p.dbf", "SMITH", "--all"};
  if (*c.tag) {
    for (auto* v : {&build, &seek}) {
      v->push_back("--tag");
      v->push_back(c.tag);
    }
  }
  ASSERT_EQ(run(d, build).status, 0);
  auto r = run(d, seek);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Families, FunctionKeys,
                         ::testing::Values(FamilyCase{"k.ndx", ""}, FamilyCase{"k.ntx", ""}, FamilyCase{"k.mdx", "K"},
                                           FamilyCase{"k.idx", ""}, FamilyCase{"k.cdx", "K"}));

// A CDX as FoxPro writes one, composed here from the file format (not by the library): a tag
// directory and two tags, "upper(last + first)" and "dtos(born)" as typed (FoxPro keeps the
// expression's case and blanks), each a single compact root leaf.
struct CdxTag {
  std::string name;
  std::string expression;
  int key_length;
  std::vector<std::pair<std::string, uint32_t>> keys;  // key (key_length bytes), record
};

int bits_for(int n) {
  int b = 0;
  while ((1 << b) <= n) ++b;
  return b;
}

// One compact leaf node (root and leaf), blank-padded keys.
std::string compact_leaf(int key_length, std::vector<std::pair<std::string, uint32_t>> keys) {
  std::sort(keys.begin(), keys.end());
  const int d = bits_for(key_length), t = d;
  const int e = (2 * d + 16 + 7) / 8, r = 8 * e - 2 * d;
  std::string node(512, '\0');
  auto put16 = [&](std::size_t at, unsigned v) { node.replace(at, 2, le16(v)); };
  auto put32 = [&](std::size_t at, uint32_t v) { node.replace(at, 4, le32(v)); };
  put16(0, 3);
  put16(2, static_cast<unsigned>(keys.size()));
  put32(4, 0xFFFFFFFF);
  put32(8, 0xFFFFFFFF);
  put32(14, (1u << r) - 1);
  node[18] = static_cast<char>((1 << d) - 1);
  node[19] = static_cast<char>((1 << t) - 1);
  node[20] = static_cast<char>(r);
  node[21] = static_cast<char>(d);
  node[22] = static_cast<char>(t);
  node[23] = static_cast<char>(e);
  std::size_t end = 512, used = 0;
  std::string prev;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& k = keys[i].first;
    int trail = 0;
    while (trail < key_length && k[static_cast<std::size_t>(key_length - 1 - trail)] == ' ') ++trail;
    int dup = 0;
    while (i > 0 && dup < key_length - trail && k[static_cast<std::size_t>(dup)] == prev[static_cast<std::size_t>(dup)]) ++dup;
    const std::string stored = k.substr(static_cast<std::size_t>(dup), static_cast<std::size_t>(key_length - dup - trail));
    end -= stored.size();
    node.replace(end, stored.size(), stored);
    used += stored.size();
    uint64_t entry = keys[i].second | (static_cast<uint64_t>(dup) << r) | (static_cast<uint64_t>(trail) << (r + d));
    for (int b = 0; b < e; ++b) node[24 + i * static_cast<std::size_t>(e) + static_cast<std::size_t>(b)] = static_cast<char>((entry >> (8 * b)) & 0xFF);
    prev = k;
  }
  put16(12, static_cast<unsigned>(488 - keys.size() * static_cast<std::size_t>(e) - used));
  return node;
}

std::string compact_header(uint32_t root, int key_length, uint8_t options, const std::string& expression, uint32_t file_end) {
  std::string h(1024, '\0');
  h.replace(0, 4, le32(root));
  h.replace(8, 4, le32(file_end));
  h.replace(12, 2, le16(static_cast<unsigned>(key_length)));
  h[14] = static_cast<char>(options);
  const unsigned n = static_cast<unsigned>(expression.size()) + 1;
  h.replace(504, 2, le16(n));
  h.replace(506, 2, le16(1));
  h.replace(510, 2, le16(n));
  h.replace(512, expression.size(), expression);
  return h;
}

std::string compose_cdx(const std::vector<CdxTag>& tags) {
  // Directory header at 0, then each tag's header (1024) and leaf (512), the directory's leaf last.
  std::string body;
  std::vector<std::pair<std::string, uint32_t>> directory;
  uint32_t at = 1024;
  for (const auto& t : tags) {
    const uint32_t header = at;
    body += compact_header(header + 1024, t.key_length, 0x60, t.expression, 0);
    body += compact_leaf(t.key_length, t.keys);
    std::string name = t.name;
    name.resize(10, ' ');
    directory.push_back({name, header});
    at += 1536;
  }
  body += compact_leaf(10, directory);
  const uint32_t end = at + 512;
  return compact_header(at, 10, 0xE0, "", end) + body;
}

std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}
std::string upper(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

TEST(ForeignCdx, TagsWithUpperAndDtosAreCheckedListedAndRebuilt) {
  TempDir d;
  spit(d.work / "in.csv", kPeople);
  ASSERT_EQ(run(d, {"load", "p.dbf", "--type", "4", "--schema", kPeopleSchema, "--from", "in.csv"}).status, 0);
  // The keys FoxPro makes: UPPER of the blank-padded fields, DTOS as yyyymmdd or 8 blanks.
  struct Row {
    const char *last, *first, *born;
  };
  const Row rows[] = {{"smith", "john", "19610412"}, {"Smith", "Anna", "        "}, {"meyer", "karl", "20000229"},
                      {"SMITH", "john", "19610412"}, {"Zahn", "ute", "19991231"},   {"ab", "", "19000101"}};
  auto tags_for = [&](bool lower_one) {
    CdxTag names{"NAMES", "upper(last + first)", 20, {}}, born{"BORN", "dtos(born)", 8, {}};
    uint32_t rec = 0;
    for (const auto& row : rows) {
      ++rec;
      std::string key = pad(row.last, 10) + pad(row.first, 10);
      names.keys.push_back({lower_one && rec == 3 ? key : upper(key), rec});  // a program that forgot UPPER
      born.keys.push_back({row.born, rec});
    }
    return std::vector<CdxTag>{names, born};
  };
  spit(d.work / "P.CDX", compose_cdx(tags_for(false)));
  for (const char* tag : {"NAMES", "BORN"}) {
    auto r = run(d, {"index", "check", "P.CDX", "p.dbf", "--tag", tag});
    EXPECT_EQ(r.status, 0) << tag << ": " << r.out << r.err;
  }
  // 7: the type column comes from the expressions' values on the table beside the file; the
  // expression is shown as the file holds it.
  auto r = run(d, {"index", "tags", "P.CDX"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("NAMES\tC\t20\t-\tupper(last + first)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("BORN\tC\t8\t-\tdtos(born)"), std::string::npos) << r.out;
  r = run(d, {"info", "p.dbf"});
  EXPECT_NE(r.out.find("P.CDX (CDX, present)"), std::string::npos) << r.out;
  // The keys read from the file, then rebuilt by the library: the same keys in the same order.
  r = run(d, {"index", "dump", "P.CDX", "p.dbf", "--tag", "NAMES"});
  const std::string names_before = r.out;
  EXPECT_EQ(names_before.substr(0, names_before.find('\n')), "6\tAB") << names_before;
  const std::string born_before = run(d, {"index", "dump", "P.CDX", "p.dbf", "--tag", "BORN"}).out;
  r = run(d, {"pack", "p.dbf", "--reindex", "P.CDX"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run(d, {"index", "dump", "P.CDX", "p.dbf", "--tag", "NAMES"}).out, names_before);
  EXPECT_EQ(run(d, {"index", "dump", "P.CDX", "p.dbf", "--tag", "BORN"}).out, born_before);
  EXPECT_EQ(run(d, {"index", "check", "P.CDX", "p.dbf", "--tag", "NAMES"}).status, 0);
  // A tag whose key disagrees with its expression is found.
  spit(d.work / "P.CDX", compose_cdx(tags_for(true)));
  r = run(d, {"index", "check", "P.CDX", "p.dbf", "--tag", "NAMES"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("record 3"), std::string::npos) << r.out;
  // The MDX keeps each tag's type in its header.
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "p.mdx", "--tag", "BORN", "-e", "BORN"}).status, 0);
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "p.mdx", "--tag", "AMT", "-e", "AMOUNT"}).status, 0);
  r = run(d, {"index", "tags", "p.mdx"});
  EXPECT_NE(r.out.find("BORN\tD\t8"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("AMT\tN\t12"), std::string::npos) << r.out;
}

}  // namespace
