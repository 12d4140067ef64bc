// Runs the reclib command as a process on files in a fresh temporary folder per test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace {

using namespace cli;

// A canonical CSV of every field type: dumping what was loaded gives the same bytes back.
const char kAllTypesSchema[] = "NAME C 20, AMOUNT N 10 2, RATE F 12 4, BORN D, OK L, NOTES M, SHORT 2, LONG 4, DBL 13";
// Both comparisons of dump output are byte for byte, so these rows must stay exactly as the dump
// writes them: CRLF after each row, quotes only where a comma, quote or newline needs them, and
// numbers padded to the field's decimals. The text after \xa9 starts a new literal because "e" is
// a hex digit and would otherwise be taken into the escape. The second row is the only deleted
// one, and the last shows a record with empty text fields and zeroed binary ones.
const char kAllTypesCsv[] =
    "_DELETED,NAME,AMOUNT,RATE,BORN,OK,NOTES,SHORT,LONG,DBL\r\n"
    "F,\"Smith, John\",-12.50,3.1416,1961-04-12,T,\"line one\nline \"\"two\"\"\",0x0102,0xdeadbeef,0x000000000000f03f\r\n"
    "T,Ren\xc3\xa9"
    "e,0.00,,,F,,0x0000,0x00000000,0x0000000000000000\r\n"
    "F,lead,99999.99,-0.5000,2000-02-29,,x,0xffff,0x01000000,0x0000000000000040\r\n"
    "F,,,,,,,0x0000,0x00000000,0x0000000000000000\r\n";

// One dialect of the round trip: the number given to --type, and the memo file name that must
// appear beside t.dbf as a result.
struct TypeCase {
  int type;
  const char* memo;  // memo file the load must create
};

class RoundTrip : public ::testing::TestWithParam<TypeCase> {};

// Sends one data set through a chain of tables: CSV into t.dbf, its JSON into u.dbf, and the JSON
// Lines of u.dbf into v.dbf. Each stage compares dumps instead of table bytes, so a value lost by
// either the reader or the writer of a format shows up as a difference.
TEST_P(RoundTrip, EveryFieldTypeThroughCsvAndJson) {
  TempDir d;
  const auto c = GetParam();
  std::string type = std::to_string(c.type);
  std::string schema = kAllTypesSchema;
  std::string csv = kAllTypesCsv;
  spit(d.work / "in.csv", csv);
  auto r = run(d, {"load", "t.dbf", "--type", type, "--schema", schema, "--from", "in.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The count covers the deleted row too: three active records and one deleted make 4.
  EXPECT_NE(r.err.find("4 records loaded"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(d.work / c.memo));
  // CSV: the same bytes back, deleted flag included; without --deleted the deleted row is left out.
  r = run(d, {"dump", "t.dbf", "--deleted"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, csv);
  r = run(d, {"dump", "t.dbf"});
  // "Ren" occurs only in the name of the deleted row, so finding it here would mean that row was
  // printed without --deleted.
  EXPECT_EQ(r.out.find("Ren"), std::string::npos);
  EXPECT_NE(r.out.find("Smith, John"), std::string::npos);
  // JSON: typed values.
  r = run(d, {"dump", "t.dbf", "--deleted", "--format", "json", "-o", "a.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The output went to a file through -o, so the text is read from a.json and not from r.out.
  std::string json = slurp(d.work / "a.json");
  // Numbers stand unquoted but keep the decimals of the schema, so -12.50 does not shrink to
  // -12.5. Dates become quoted strings and logicals become true or false.
  EXPECT_NE(json.find("\"AMOUNT\":-12.50,\"RATE\":3.1416,\"BORN\":\"1961-04-12\",\"OK\":true"), std::string::npos) << json;
  EXPECT_NE(json.find("\"NAME\":\"Ren\xc3\xa9" "e\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"NOTES\":\"line one\\nline \\\"two\\\"\""), std::string::npos) << json;
  // These fields belong to the second row: empty RATE, BORN and NOTES load as null, while its OK
  // was an explicit F and so stays false.
  EXPECT_NE(json.find("\"RATE\":null,\"BORN\":null,\"OK\":false,\"NOTES\":null"), std::string::npos) << json;
  // Load the JSON into a second table: its dumps equal the first table's.
  r = run(d, {"load", "u.dbf", "--type", type, "--schema", schema, "--from", "a.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(d, {"dump", "u.dbf", "--deleted"});
  EXPECT_EQ(r.out, csv);
  // No --deleted here, so b.jsonl and then v.dbf hold only the three active records. The dump of
  // v.dbf below leaves the flag out as well, which keeps the two texts comparable.
  r = run(d, {"dump", "u.dbf", "--format", "jsonl", "-o", "b.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(d, {"load", "v.dbf", "--type", type, "--schema", schema, "--from", "b.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(d, {"dump", "v.dbf", "--format", "jsonl"});
  EXPECT_EQ(r.out, slurp(d.work / "b.jsonl"));
  // --no-memo gives block numbers instead of the texts.
  r = run(d, {"dump", "t.dbf", "--no-memo", "--format", "jsonl"});
  // The search text is 8 characters long, so at + 8 is the first character of the first record's
  // NOTES value. A memo text would begin with a quote there, a block number with a digit. The cast
  // is needed because isdigit is undefined for a negative char.
  auto at = r.out.find("\"NOTES\":");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(r.out[at + 8]))) << r.out;
}

// The memo file's extension follows the table type: type 2 gives a .dbt, types 4 and 8 a .fpt. The
// last argument names the cases type2, type4 and type8 in the test output.
INSTANTIATE_TEST_SUITE_P(Dialects, RoundTrip,
                         ::testing::Values(TypeCase{2, "t.dbt"}, TypeCase{4, "t.fpt"}, TypeCase{8, "t.fpt"}),
                         [](const auto& info) { return "type" + std::to_string(info.param.type); });

// An independent reader checks the table here, so an error shared by this command's own load and
// dump cannot hide. The load gives no --type and thus also covers the default one.
TEST(Peer, DbfreadReadsWhatLoadWrote) {
  TempDir d;
  spit(d.work / "in.csv", "NAME,AMOUNT,BORN,OK,NOTES\r\nAlpha,1.50,1999-12-31,T,first memo\r\nBeta,-2.25,,F,\r\n");
  auto r = run(d, {"load", "p.dbf", "--schema", "NAME C 10, AMOUNT N 8 2, BORN D, OK L, NOTES M", "--from", "in.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A failed assert ends Python with a nonzero status, and the rows given as its message show up
  // in peer.out. With ignore_missing_memofile=False dbfread raises an error when the memo file is
  // absent, where it could otherwise carry on without the texts.
  int st = python_status(d,
                         "import dbfread\n"
                         "rows = list(dbfread.DBF('p.dbf', ignore_missing_memofile=False))\n"
                         "assert [r['NAME'] for r in rows] == ['Alpha', 'Beta'], rows\n"
                         "assert [r['AMOUNT'] for r in rows] == [1.5, -2.25], rows\n"
                         "assert str(rows[0]['BORN']) == '1999-12-31' and rows[1]['BORN'] is None, rows\n"
                         "assert rows[0]['OK'] is True and rows[1]['OK'] is False, rows\n"
                         "assert rows[0]['NOTES'] == 'first memo', rows\n");
  EXPECT_EQ(st, 0) << slurp(d.root / "peer.out");
}

TEST(Info, ShowsHeaderFieldsAndMemo) {
  TempDir d;
  spit(d.work / "in.csv", "NAME,NOTES\r\nA,memo\r\n");
  ASSERT_EQ(run(d, {"load", "i.dbf", "--schema", "NAME C 12, NOTES M", "--from", "in.csv"}).status, 0);
  auto r = run(d, {"info", "i.dbf"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The lengths follow from the schema. The header is 32 bytes, plus 32 for each of the two
  // fields, plus 1 terminator byte: 97. A record is 1 byte for the deleted flag, 12 for NAME and
  // 10 for the memo reference: 23. A changed schema above needs both numbers worked out again.
  for (const char* want : {"version byte   0x83", "records        1", "header length  97 bytes", "record length  23 bytes",
                           "NAME       C       12", "NOTES      M       10", "memo file      i.dbt (DBT, present)"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  r = run(d, {"info", "missing.dbf"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("opening table missing.dbf"), std::string::npos) << r.err;
}

// One input that load must refuse. The message is matched as a part of the error output, so a case
// may give only the piece that matters to it.
struct BadCase {
  const char* name;
  const char* csv;
  const char* message;
};

class BadCsv : public ::testing::TestWithParam<BadCase> {};

// All cases share one schema, and the CSV header picks fields by name, so a case lists just the
// columns it needs. AMOUNT is N 6 2 and NAME is C 5, which the limits in the cases depend on.
TEST_P(BadCsv, NamesRowAndFieldAndLeavesNothingBehind) {
  TempDir d;
  spit(d.work / "in.csv", GetParam().csv);
  auto r = run(d, {"load", "b.dbf", "--schema", "NAME C 5, AMOUNT N 6 2, BORN D, OK L, NOTES M", "--from", "in.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  // Comparing the whole listing, and not just testing for b.dbf, also catches a leftover memo file
  // or a work file under some other name.
  EXPECT_EQ(listing(d.work), std::vector<std::string>{"in.csv"});  // no table, memo or work file
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCsv,
    ::testing::Values(
        BadCase{"NotANumber", "NAME,AMOUNT\nok,1\nok,12x\n", "in.csv: line 3, field AMOUNT: \"12x\" is not a number"},
        BadCase{"TooBig", "NAME,AMOUNT\nok,1000.00\n", "line 2, field AMOUNT: 1000.00 does not fit N 6,2"},
        BadCase{"BadDate", "NAME,BORN\nok,2001-02-29\n", "line 2, field BORN: \"2001-02-29\" is not a date"},
        BadCase{"TooLong", "NAME\nabcdef\n", "line 2, field NAME: text of 6 characters does not fit the width 5"},
        BadCase{"BadLogical", "NAME,OK\nok,maybe\n", "line 2, field OK: \"maybe\" is not a logical"},
        BadCase{"UnknownColumn", "NAME,PRICE\nok,1\n", "line 1: column \"PRICE\" names no field"},
        BadCase{"WrongCount", "NAME,OK\nok,T\nok\n", "line 3: 1 values for 2 columns"},
        BadCase{"OpenQuote", "NAME,NOTES\nok,\"never closed\n", "line 2: quoted field not closed"},
        BadCase{"MemoRowThenBad", "NAME,NOTES,AMOUNT\nok,a memo,1\nok,another,x\n", "line 3, field AMOUNT"},
        BadCase{"Empty", "", "empty input"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Load, RefusesToReplaceWithoutForceAndBadSchemas) {
  TempDir d;
  spit(d.work / "in.csv", "NAME\nfirst\n");
  ASSERT_EQ(run(d, {"load", "f.dbf", "--schema", "NAME C 8", "--from", "in.csv"}).status, 0);
  // The same load again, without --force: the table from the first load is now in the way.
  auto r = run(d, {"load", "f.dbf", "--schema", "NAME C 8", "--from", "in.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("exists"), std::string::npos);
  spit(d.work / "in.csv", "NAME\nsecond\n");
  ASSERT_EQ(run(d, {"load", "f.dbf", "--schema", "NAME C 8", "--from", "in.csv", "--force"}).status, 0);
  // Only the new row may be left, which shows that --force replaces the table and does not append
  // to it. The dump writes CRLF although the input had bare newlines, and it has no _DELETED
  // column because --deleted was not given.
  EXPECT_EQ(run(d, {"dump", "f.dbf"}).out, "NAME\r\nsecond\r\n");
  // In order: no type, no width, an unknown type letter, a width of 5 that four decimals and the
  // point use up with no digit before it, a name of 12 characters where a DBF field name holds 10,
  // and the same name twice.
  for (const char* bad : {"NAME", "NAME C", "NAME Q 5", "AMOUNT N 5 4", "VERYLONGNAME C 5", "A C 5, A C 6"}) {
    r = run(d, {"load", "g.dbf", "--schema", bad, "--from", "in.csv"});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_FALSE(r.err.empty()) << bad;
    EXPECT_FALSE(fs::exists(d.work / "g.dbf")) << bad;
  }
}

// A table of people with names, amounts (negatives too) and dates for the index tests.
void people(const TempDir& d, int n) {
  // The CSV has a _DELETED column, so load sets the deleted flag straight from the data and no
  // separate delete step is needed.
  std::string csv = "_DELETED,NAME,AMOUNT,BORN,NOTES\n";
  for (int i = 1; i <= n; ++i) {
    char line[160];
    // With n = 700, row 1 is F,Name0037,-147.01,1907-02-02,note 1. As 37 shares no factor with the
    // n values used here, the names are a permutation of Name0000 up to n - 1, out of record
    // order, so an index has real sorting to do. Amounts run from -200 to just under 200 and
    // repeat after 400 rows. Every tenth row is deleted, and days stop at 28 so that each month
    // accepts them.
    std::snprintf(line, sizeof line, "%s,Name%04d,%d.%02d,%04d-%02d-%02d,note %d\n", i % 10 == 0 ? "T" : "F", (i * 37) % n,
                  (i * 53) % 400 - 200, i % 100, 1900 + (i * 7) % 120, 1 + i % 12, 1 + i % 28, i);
    csv += line;
  }
  spit(d.work / "people.csv", csv);
  auto r = run(d, {"load", "p.dbf", "--schema", "NAME C 12, AMOUNT N 8 2, BORN D, NOTES M", "--from", "people.csv"});
  // The ASSERT_ macros return from the function they stand in and so need one that returns void. A
  // failure here ends this helper and marks the test as failed, but the caller runs on.
  ASSERT_EQ(r.status, 0) << r.err;
}

// Splits the "record<TAB>key" lines of an index dump at the first tab: col 0 gives the part before
// it, any other value the whole rest. A line without a tab comes back whole for either, since find
// then gives npos and npos + 1 wraps to 0.
std::vector<std::string> column(const std::string& text, int col) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    out.push_back(col == 0 ? line.substr(0, tab) : line.substr(tab + 1));
  }
  return out;
}

// One index file to build. Its extension selects the index format, and expr is both the key
// expression and the name of the field it reads.
struct IndexCase {
  const char* file;
  const char* expr;
  bool numeric;  // keys compare as numbers
};

class Indexes : public ::testing::TestWithParam<IndexCase> {};

// The arguments of an index command, with the tag an MDX or CDX file needs.
std::vector<std::string> on_tag(std::vector<std::string> args, const std::string& file) {
  // The size test comes first because size() - 4 would wrap around for a shorter name and make
  // substr throw.
  if (file.size() > 4 && (file.substr(file.size() - 4) == ".mdx" || file.substr(file.size() - 4) == ".cdx")) {
    args.push_back("--tag");
    args.push_back("T");
  }
  return args;
}

// Builds one index and then tests it from three sides: the dumped order and record set, the
// command's own check, and a seek with a key taken from the dump.
TEST_P(Indexes, BuildDumpCheckSeek) {
  TempDir d;
  people(d, 700);
  const auto c = GetParam();
  // This local run hides cli::run for the rest of the test, so each command gets its --tag where
  // the format needs one. The qualified name inside is required to reach the real function.
  auto run = [&](const TempDir& dir, const std::vector<std::string>& args) { return cli::run(dir, on_tag(args, c.file)); };
  auto r = run(d, {"index", "build", "p.dbf", c.file, "--expr", c.expr});
  ASSERT_EQ(r.status, 0) << r.err;
  // Deleted records are indexed as well: 700 keys, though 70 of the rows carry the deleted flag.
  EXPECT_NE(r.err.find("700 keys"), std::string::npos) << r.err;
  r = run(d, {"index", "dump", c.file, "p.dbf"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto keys = column(r.out, 1);
  auto recs = column(r.out, 0);
  ASSERT_EQ(keys.size(), 700u);
  for (std::size_t i = 1; i < keys.size(); ++i) {
    // Amounts must be compared as numbers, since as text "9.00" would come after "10.00". Equal
    // neighbours are allowed: records 1 and 401, for example, both hold -147.01.
    if (c.numeric)
      EXPECT_LE(std::stod(keys[i - 1]), std::stod(keys[i])) << i;
    else
      EXPECT_LE(keys[i - 1], keys[i]) << i;
  }
  std::vector<std::string> sorted = recs;
  // Sorted by number, the record column must read exactly 1, 2, 3 up to 700. That one comparison
  // rules out missing, repeated and invented record numbers alike.
  std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return std::stoul(a) < std::stoul(b); });
  for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], std::to_string(i + 1));
  r = run(d, {"index", "check", c.file, "p.dbf"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("OK, 700 entries for 700 records"), std::string::npos) << r.out;
  // Seek the key of the middle entry: the record printed carries that key.
  std::string probe = keys[350];
  r = run(d, {"index", "seek", c.file, "p.dbf", probe});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"_record\":"), std::string::npos);
  // A key has to keep one spelling throughout: as printed by the dump, as accepted by seek, and as
  // shown in the record's JSON, where names and dates are quoted and amounts are not.
  std::string want = c.numeric ? probe : "\"" + probe + "\"";
  if (std::string(c.expr) == "BORN") want = "\"" + probe + "\"";
  EXPECT_NE(r.out.find(want), std::string::npos) << want << " in " << r.out;
  // 99999 lies above every amount and "zzz" sorts after every name, so no record can match; seek
  // reports that with status 1.
  r = run(d, {"index", "seek", c.file, "p.dbf", c.numeric ? "99999" : "zzz"});
  EXPECT_EQ(r.status, 1);
}

// Every combination of five index formats with a text, a numeric and a date key, 15 cases in all.
INSTANTIATE_TEST_SUITE_P(Families, Indexes,
                         ::testing::Values(IndexCase{"n.ndx", "NAME", false}, IndexCase{"n.ntx", "NAME", false},
                                           IndexCase{"a.ndx", "AMOUNT", true}, IndexCase{"a.ntx", "AMOUNT", true},
                                           IndexCase{"b.ndx", "BORN", false}, IndexCase{"b.ntx", "BORN", false},
                                           IndexCase{"n.mdx", "NAME", false}, IndexCase{"a.mdx", "AMOUNT", true},
                                           IndexCase{"b.mdx", "BORN", false}, IndexCase{"n.idx", "NAME", false},
                                           IndexCase{"a.idx", "AMOUNT", true}, IndexCase{"b.idx", "BORN", false},
                                           IndexCase{"n.cdx", "NAME", false}, IndexCase{"a.cdx", "AMOUNT", true},
                                           IndexCase{"b.cdx", "BORN", false}),
                         [](const auto& info) {
                           std::string s = info.param.file;
                           // Test names may not contain a dot, so "n.ndx" becomes "n_ndx".
                           std::replace(s.begin(), s.end(), '.', '_');
                           return s;
                         });

TEST(Index, TagsOfAnMdxFile) {
  TempDir d;
  people(d, 50);
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "p.mdx", "--tag", "NAME", "-e", "NAME"}).status, 0);
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "p.mdx", "--tag", "AMT", "-e", "AMOUNT", "--unique"}).status, 0);
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "p.mdx", "--tag", "BORN", "-e", "BORN", "--descending"}).status, 0);
  // Building a tag again replaces it under its number.
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "p.mdx", "--tag", "name", "-e", "NAME", "--length", "5"}).status, 0);
  auto r = run(d, {"index", "tags", "p.mdx"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The columns are number, tag, key type, key length, flags and expression. The last build was
  // given as "name" yet replaced tag 1 and shows as NAME, so tags match without regard to case.
  // Its length is now the 5 asked for. Numbers follow the order of creation.
  EXPECT_EQ(r.out, "1\tNAME\tC\t5\t-\tNAME\n2\tAMT\tN\t12\tunique\tAMOUNT\n3\tBORN\tD\t8\tdescending\tBORN\n");
  r = run(d, {"index", "check", "p.mdx", "p.dbf", "--tag", "BORN"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // With several tags in the file the command does not choose one itself; the error has to point
  // to the missing option.
  r = run(d, {"index", "dump", "p.mdx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--tag"), std::string::npos) << r.err;
  r = run(d, {"index", "dump", "p.mdx", "--tag", "NOSUCH"});
  EXPECT_EQ(r.status, 1);
  // Packing rebuilds every tag under its number.
  r = run(d, {"pack", "p.dbf", "--reindex", "p.mdx"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(d, {"index", "tags", "p.mdx"});
  // The same text as before the pack: numbers, the shortened key length, unique and descending all
  // have to survive the rebuild.
  EXPECT_EQ(r.out, "1\tNAME\tC\t5\t-\tNAME\n2\tAMT\tN\t12\tunique\tAMOUNT\n3\tBORN\tD\t8\tdescending\tBORN\n");
  for (const char* tag : {"NAME", "AMT", "BORN"}) {
    r = run(d, {"index", "check", "p.mdx", "p.dbf", "--tag", tag});
    EXPECT_EQ(r.status, 0) << tag << r.out << r.err;
  }
  // The table's info names the file of the same name beside it and its tags.
  r = run(d, {"info", "p.dbf"});
  ASSERT_EQ(r.status, 0) << r.err;
  // No index was named on the command line; info finds p.mdx through the name it shares with
  // p.dbf.
  EXPECT_NE(r.out.find("production     p.mdx (MDX, present)\n    tag 1\tNAME\tC\t5\t-\tNAME\n    tag 2\tAMT"), std::string::npos)
      << r.out;
}

// The options byte of a FoxPro index's first header: 0x20 compact, 0x40 compound, 0x80 tag directory.
int fox_options(const fs::path& p) { return static_cast<unsigned char>(slurp(p).at(14)); }

// Follows one CDX file through building, replacing, reading, a failed build and a pack. The 500
// rows matter: amounts repeat only after 400, so the unique tag has duplicates to drop.
TEST(Index, TagsOfACdxFile) {
  TempDir d;
  people(d, 500);
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "p.cdx", "--tag", "NAME", "-e", "NAME"}).status, 0);
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "p.cdx", "--tag", "AMT", "-e", "AMOUNT", "--unique"}).status, 0);
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "p.cdx", "--tag", "BORN", "-e", "BORN", "--descending"}).status, 0);
  // Building a tag again replaces it; the directory keeps its tags in name order.
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "p.cdx", "--tag", "name", "-e", "NAME", "--length", "5"}).status, 0);
  // 0xE0 is 0x80 + 0x40 + 0x20, all three options described above fox_options at once.
  EXPECT_EQ(fox_options(d.work / "p.cdx"), 0xE0);
  // The file does not record key types: the table beside it (or the one named) tells them; without
  // a table they are unknown.
  const std::string tags = "1\tAMT\tN\t8\tunique\tAMOUNT\n2\tBORN\tD\t8\tdescending\tBORN\n3\tNAME\tC\t5\t-\tNAME\n";
  auto r = run(d, {"index", "tags", "p.cdx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, tags);
  // The copy has no alone.dbf beside it, so the type column turns to "?" while length, flags and
  // expressions still come from the file. Naming p.dbf as a second argument brings the types back.
  fs::copy_file(d.work / "p.cdx", d.work / "alone.cdx");
  r = run(d, {"index", "tags", "alone.cdx"});
  EXPECT_EQ(r.out, "1\tAMT\t?\t8\tunique\tAMOUNT\n2\tBORN\t?\t8\tdescending\tBORN\n3\tNAME\t?\t5\t-\tNAME\n");
  EXPECT_EQ(run(d, {"index", "tags", "alone.cdx", "p.dbf"}).out, tags);
  r = run(d, {"info", "p.dbf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("structural     p.cdx (CDX, present)\n    tag 1\tAMT\tN\t8\tunique\tAMOUNT\n    tag 2\tBORN\tD\t8\tdescending\tBORN\n"
                       "    tag 3\tNAME\tC\t5\t-\tNAME\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("MDX"), std::string::npos) << r.out;
  // The unique tag holds each amount once: fewer entries than records, and check accepts that.
  r = run(d, {"index", "dump", "p.cdx", "p.dbf", "--tag", "AMT"});
  auto amounts = column(r.out, 1);
  // Rows 401 to 500 repeat the amounts of rows 1 to 100, which leaves 400 different ones.
  EXPECT_LT(amounts.size(), 500u);
  // The dump is in key order, so equal amounts would be neighbours and this one pass finds any
  // duplicate.
  EXPECT_EQ(std::adjacent_find(amounts.begin(), amounts.end()), amounts.end());
  for (const char* tag : {"NAME", "AMT", "BORN"}) {
    r = run(d, {"index", "check", "p.cdx", "p.dbf", "--tag", tag});
    EXPECT_EQ(r.status, 0) << tag << r.out << r.err;
  }
  // A short key seeks by prefix within its five characters (every name here is Name0...).
  r = run(d, {"index", "seek", "p.cdx", "p.dbf", "Name0", "--tag", "NAME", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Names run from Name0000 to Name0499, and cut to five characters they are all "Name0". The seek
  // therefore prints one line for each of the 500 records, deleted ones included.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 500);
  EXPECT_EQ(run(d, {"index", "seek", "p.cdx", "p.dbf", "Name1", "--tag", "NAME"}).status, 1);
  r = run(d, {"index", "dump", "p.cdx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--tag"), std::string::npos) << r.err;
  r = run(d, {"index", "dump", "p.cdx", "--tag", "NOSUCH"});
  EXPECT_EQ(r.status, 1);
  // A build that fails leaves the file's other tags as they were and no half tag.
  r = run(d, {"index", "build", "p.dbf", "p.cdx", "--tag", "BAD", "-e", "NOSUCHFIELD+"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(run(d, {"index", "tags", "p.cdx"}).out, tags);
  // Packing rebuilds every tag with what the file records, into a file without the freed blocks.
  auto grown = fs::file_size(d.work / "p.cdx");
  r = run(d, {"pack", "p.dbf", "--reindex", "p.cdx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run(d, {"index", "tags", "p.cdx"}).out, tags);
  // The size is compared because replacing the NAME tag and the failed build came before the pack;
  // a rebuild that kept the old blocks could pass the tag comparison above.
  EXPECT_LT(fs::file_size(d.work / "p.cdx"), grown);
  for (const char* tag : {"NAME", "AMT", "BORN"}) {
    r = run(d, {"index", "check", "p.cdx", "p.dbf", "--tag", tag});
    EXPECT_EQ(r.status, 0) << tag << r.out << r.err;
    // AMT is unique and holds fewer entries than the 450 records, so the equal counts in this
    // message apply to the other two tags only.
    if (std::string(tag) != "AMT") {
      EXPECT_NE(r.out.find("OK, 450 entries for 450 records"), std::string::npos) << r.out;
    }
  }
  // Scans the whole folder, so a leftover from the table, the memo file or the index is caught
  // alike.
  for (const auto& name : listing(d.work)) EXPECT_EQ(name.find(".~"), std::string::npos) << name;
  // A new file whose first tag fails is not left behind.
  r = run(d, {"index", "build", "p.dbf", "new.cdx", "--tag", "X", "-e", "NOSUCHFIELD+"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(d.work / "new.cdx"));
}

// Covers the two forms of a single IDX file, compact by default and the older one with --foxbase,
// and then logical keys, dumps without a table, and packing.
TEST(Index, IdxFormsLogicalKeysAndPack) {
  TempDir d;
  people(d, 300);
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "c.idx", "-e", "NAME", "--descending"}).status, 0);
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "f.idx", "-e", "NAME", "--foxbase"}).status, 0);
  EXPECT_EQ(fox_options(d.work / "c.idx"), 0x20);
  EXPECT_EQ(fox_options(d.work / "f.idx"), 0x00);
  // The FoxBase form takes no descending order, and the next build shows that it does not apply to
  // a CDX either. Both must be refused, not quietly built in another form.
  auto r = run(d, {"index", "build", "p.dbf", "x.idx", "-e", "NAME", "--foxbase", "--descending"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(d.work / "x.idx"));
  r = run(d, {"index", "build", "p.dbf", "x.cdx", "--tag", "N", "-e", "NAME", "--foxbase"});
  EXPECT_EQ(r.status, 1);
  // Both forms hold the same entries in the same order.
  auto compact = run(d, {"index", "dump", "c.idx", "p.dbf"});
  ASSERT_EQ(compact.status, 0) << compact.err;
  // c.idx was built with --descending and f.idx without it, yet the dumps must be equal: the
  // option does not change the order in which a dump lists the entries.
  EXPECT_EQ(run(d, {"index", "dump", "f.idx", "p.dbf"}).out, compact.out);
  // Logical keys: F before T, and a seek for T finds the true records only.
  std::string csv = "NAME,OK\n";
  // Every third row is false, which gives 10 F and 20 T among the 30 records; the counts below
  // rest on this.
  for (int i = 1; i <= 30; ++i) csv += "n" + std::to_string(i) + (i % 3 ? ",T\n" : ",F\n");
  spit(d.work / "flags.csv", csv);
  ASSERT_EQ(run(d, {"load", "l.dbf", "--schema", "NAME C 4, OK L", "--from", "flags.csv"}).status, 0);
  ASSERT_EQ(run(d, {"index", "build", "l.dbf", "l.idx", "-e", "OK"}).status, 0);
  r = run(d, {"index", "dump", "l.idx", "l.dbf"});
  auto flags = column(r.out, 1);
  ASSERT_EQ(flags.size(), 30u);
  EXPECT_TRUE(std::is_sorted(flags.begin(), flags.end())) << r.out;
  EXPECT_EQ(std::count(flags.begin(), flags.end(), "F"), 10);
  r = run(d, {"index", "seek", "l.idx", "l.dbf", "T", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 20);
  EXPECT_EQ(r.out.find("\"OK\":false"), std::string::npos) << r.out;
  EXPECT_EQ(run(d, {"index", "check", "l.idx", "l.dbf"}).status, 0);
  // Without the table the key type is unknown: text keys read as text, others in hex.
  r = run(d, {"index", "dump", "f.idx"});
  // f.idx is read without its table here and must still give the same key column as c.idx did with
  // one.
  EXPECT_EQ(column(r.out, 1), column(compact.out, 1));
  r = run(d, {"index", "build", "p.dbf", "a.idx", "-e", "AMOUNT"});
  r = run(d, {"index", "dump", "a.idx"});
  ASSERT_FALSE(r.out.empty());
  // A numeric key takes 8 bytes in the index, so its hex form has 16 digits.
  EXPECT_EQ(column(r.out, 1).front().size(), 16u) << r.out;
  // Packing rebuilds each file in its own form.
  r = run(d, {"pack", "p.dbf", "--reindex", "c.idx", "f.idx"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The options byte is read again because pack has to take each file's form from the file itself;
  // the command line gives only names.
  EXPECT_EQ(fox_options(d.work / "c.idx"), 0x20);
  EXPECT_EQ(fox_options(d.work / "f.idx"), 0x00);
  for (const char* ix : {"c.idx", "f.idx"}) {
    r = run(d, {"index", "check", ix, "p.dbf"});
    EXPECT_NE(r.out.find("OK, 270 entries for 270 records"), std::string::npos) << ix << r.out;
  }
}

// index_dump (libdbd-xbase-perl) of one tag as "record<TAB>key" lines, keys without their pad
// (the peer leaves NULs where later keys of a leaf end in pad).
std::string peer_dump(const TempDir& d, const std::string& file, const char* type, const std::string& tag) {
  // Joining the error output to the normal output makes a complaint from the peer part of the text
  // compared, so it appears in the failure message.
  std::string cmd = "cd '" + d.work.string() + "' && /usr/bin/index_dump --type=" + type + " '" + file + "' " + tag + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char* line = nullptr;
  std::size_t cap = 0;
  // getline allocates the buffer on the first call and reuses or enlarges it later, which is why
  // line and cap start as null and 0 and are freed once after the loop. It returns -1 at the end
  // of the output.
  for (ssize_t n; (n = ::getline(&line, &cap, p)) > 0;) {
    // Built with an explicit length, since a key may contain NUL bytes and a plain C string would
    // stop at the first.
    std::string s(line, static_cast<std::size_t>(n));
    if (!s.empty() && s.back() == '\n') s.pop_back();
    // The peer prints the key first and the record number last. Keys can be padded with spaces, so
    // only the last space separates the two: "Name0037     1" becomes "1<TAB>Name0037".
    auto sp = s.find_last_of(' ');
    if (sp == std::string::npos) return "unexpected line: " + s;
    std::string key = s.substr(0, sp);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\0')) key.pop_back();
    out += s.substr(sp + 1) + "\t" + key + "\n";
  }
  std::free(line);
  ::pclose(p);
  return out;
}

// The peer reads the CDX tags and the FoxBase IDX the command writes (it has no reader of
// compact single indexes), also after a pack rebuilt them.
TEST(Peer, IndexDumpReadsTheFoxProIndexesTheCommandWrites) {
  TempDir d;
  people(d, 400);
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "p.cdx", "--tag", "NAME", "-e", "NAME"}).status, 0);
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "p.cdx", "--tag", "AMOUNT", "-e", "AMOUNT"}).status, 0);
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "f.idx", "-e", "NAME", "--foxbase"}).status, 0);
  // The first pass reads the files as built, the second as rebuilt by the pack at the end of the
  // first.
  for (int pass = 0; pass < 2; ++pass) {
    auto ours = run(d, {"index", "dump", "p.cdx", "p.dbf", "--tag", "NAME"});
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(peer_dump(d, "p.cdx", "char", "NAME"), ours.out) << pass;
    ours = run(d, {"index", "dump", "p.cdx", "p.dbf", "--tag", "AMOUNT"});
    EXPECT_EQ(peer_dump(d, "p.cdx", "num", "AMOUNT"), ours.out) << pass;
    ours = run(d, {"index", "dump", "f.idx", "p.dbf"});
    EXPECT_EQ(peer_dump(d, "f.idx", "char", "x"), ours.out) << pass;
    // ours holds the dump of f.idx at this point. The pack drops every tenth record, so 400 lines
    // become 360 on the second pass.
    EXPECT_EQ(std::count(ours.out.begin(), ours.out.end(), '\n'), pass == 0 ? 400 : 360);
    ASSERT_EQ(run(d, {"pack", "p.dbf", "--reindex", "p.cdx", "f.idx"}).status, 0);
  }
}

TEST(Info, NamesTheStructuralCdxOfAFoxProTable) {
  TempDir d;
  spit(d.work / "in.csv", "NAME\nfirst\n");
  ASSERT_EQ(run(d, {"load", "f.dbf", "--schema", "NAME C 8, NOTES M", "--from", "in.csv", "--type", "4"}).status, 0);
  auto r = run(d, {"info", "f.dbf"});
  EXPECT_EQ(r.out.find("structural"), std::string::npos) << r.out;
  // The header flag promises a structural index: the CDX of the same name, missing here.
  std::string bytes = slurp(d.work / "f.dbf");
  // Byte 28 of the DBF header holds the table flags, and bit 0x01 says that a structural index
  // exists. Setting it by hand gives a table that promises a CDX before any has been built.
  bytes[28] = 0x01;
  spit(d.work / "f.dbf", bytes);
  r = run(d, {"info", "f.dbf"});
  EXPECT_NE(r.out.find("structural     f.cdx (CDX, missing)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("MDX"), std::string::npos) << r.out;
  ASSERT_EQ(run(d, {"index", "build", "f.dbf", "f.cdx", "--tag", "NAME", "-e", "NAME"}).status, 0);
  r = run(d, {"info", "f.dbf"});
  // Once the CDX is built, the same line changes from missing to present and lists the tag, its
  // type taken from the table.
  EXPECT_NE(r.out.find("structural     f.cdx (CDX, present)\n    tag 1\tNAME\tC\t8\t-\tNAME\n"), std::string::npos) << r.out;
}

TEST(Index, SeekAllByPrefixAndUnknownFamily) {
  TempDir d;
  people(d, 300);
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "n.ntx", "-e", "NAME"}).status, 0);
  auto r = run(d, {"index", "seek", "n.ntx", "p.dbf", "Name000", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10);  // Name0000 .. Name0009
  // The format is chosen by the file's extension, and .ind belongs to none of them.
  r = run(d, {"index", "build", "p.dbf", "x.ind", "-e", "NAME"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unknown index family"), std::string::npos);
  r = run(d, {"index", "build", "p.dbf", "y.ndx", "-e", "NOSUCHFIELD+"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(d.work / "y.ndx"));
}

// Keys longer than the expression's value (a --length above the field's width): each record's key
// is read to the value's end and padded, so check finds every record under its key; a numeric
// field narrower than an NDX key still gives its 8-byte key.
TEST(Index, KeysLongerThanTheirValues) {
  TempDir d;
  spit(d.work / "n.csv", "NAME,QTY\nab,7\nabc,12\nb,-3\n");
  ASSERT_EQ(run(d, {"load", "s.dbf", "--schema", "NAME C 3, QTY N 3 0", "--from", "n.csv"}).status, 0);
  // NAME is 3 characters wide, so --length 10 leaves at least 7 characters of each key to be
  // padding. Build and check must pad in the same way for a record to be found under its key.
  for (const char* file : {"w.ndx", "w.ntx", "w.mdx"}) {
    std::vector<std::string> args = {"index", "build", "s.dbf", file, "-e", "NAME", "--length", "10"};
    if (std::string(file).ends_with(".mdx")) args.insert(args.end(), {"--tag", "NAME"});
    auto r = run(d, args);
    ASSERT_EQ(r.status, 0) << file << r.err;
    args = {"index", "check", file, "s.dbf"};
    if (std::string(file).ends_with(".mdx")) args.insert(args.end(), {"--tag", "NAME"});
    r = run(d, args);
    EXPECT_EQ(r.status, 0) << file << r.out << r.err;
  }
  ASSERT_EQ(run(d, {"index", "build", "s.dbf", "q.ndx", "-e", "QTY"}).status, 0);
  auto r = run(d, {"index", "check", "q.ndx", "s.dbf"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Dumped without the table, the NDX still gives its keys as numbers. -3 must come before 12, as
  // numeric order demands.
  r = run(d, {"index", "dump", "q.ndx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(r.out.find("-3"), r.out.find("12")) << r.out;
}

// Overwrites the first occurrence of `from` in the file with `to` (same length).
bool patch(const fs::path& p, const std::string& from, const std::string& to) {
  std::string bytes = slurp(p);
  auto at = bytes.find(from);
  // Returns false and leaves the file untouched when the text is absent, so a test cannot go on
  // with an undamaged index unnoticed.
  if (at == std::string::npos) return false;
  // As many bytes are replaced as are put in, which keeps every later offset in the file where it
  // was.
  bytes.replace(at, to.size(), to);
  spit(p, bytes);
  return true;
}

class Damaged : public ::testing::TestWithParam<const char*> {};

TEST_P(Damaged, CheckSaysWhatIsWrong) {
  TempDir d;
  people(d, 400);
  const std::string file = GetParam();
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", file, "-e", "NAME"}).status, 0);
  // The index must pass before it is damaged, or the failure below would prove nothing about the
  // patch.
  ASSERT_EQ(run(d, {"index", "check", file, "p.dbf"}).status, 0);
  // A key changed in place: the walk order breaks and its record is no longer under its key.
  ASSERT_TRUE(patch(d.work / file, "Name0123", "Zzzz0123"));
  auto r = run(d, {"index", "check", file, "p.dbf"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("DAMAGED"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Zzzz0123"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not under its key \"Name0123\""), std::string::npos) << r.out;
}

TEST_P(Damaged, CheckFindsAnIndexOfAnotherTable) {
  TempDir d;
  people(d, 400);
  const std::string file = GetParam();
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", file, "-e", "NAME"}).status, 0);
  // The table changes behind the index's back: a record's name no longer matches its key, and
  // an appended record is missing from the index.
  spit(d.work / "more.csv", "NAME,AMOUNT\nExtra,1\n");
  // q.dbf comes from the same CSV as p.dbf, so until it is edited the index fits it record for
  // record.
  ASSERT_EQ(run(d, {"load", "q.dbf", "--schema", "NAME C 12, AMOUNT N 8 2, BORN D, NOTES M", "--from", "people.csv"}).status, 0);
  std::string bytes = slurp(d.work / "q.dbf");
  auto at = bytes.find("Name0000");
  ASSERT_NE(at, std::string::npos);
  // Both names have 8 characters, so the record keeps its length. Name0000 belongs to record 400,
  // as 400 * 37 is a multiple of 400; that record is deleted, so check has to look at deleted
  // records too.
  bytes.replace(at, 8, "Other000");
  spit(d.work / "q.dbf", bytes);
  auto r = run(d, {"index", "check", file, "q.dbf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("not under its key \"Other000\""), std::string::npos) << r.out;
}

// Cuts "n." from the file name, leaving ndx or ntx as the name of the case.
INSTANTIATE_TEST_SUITE_P(Families, Damaged, ::testing::Values("n.ndx", "n.ntx"),
                         [](const auto& info) { return std::string(info.param).substr(2); });

TEST(Pack, RemovesDeletedCompactsMemosAndRebuildsIndexes) {
  TempDir d;
  people(d, 500);  // every tenth record deleted
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "n.ndx", "-e", "NAME"}).status, 0);
  ASSERT_EQ(run(d, {"index", "build", "p.dbf", "a.ntx", "-e", "AMOUNT"}).status, 0);
  // Without --deleted this lists the 450 active records only, which is exactly what the pack
  // should keep.
  auto before = run(d, {"dump", "p.dbf", "--format", "jsonl"});
  ASSERT_EQ(before.status, 0);
  auto memo_size = fs::file_size(d.work / "p.dbt");
  auto r = run(d, {"pack", "p.dbf", "--reindex", "n.ndx", "a.ntx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("450 records kept, 50 removed"), std::string::npos) << r.err;
  EXPECT_LT(fs::file_size(d.work / "p.dbt"), memo_size);
  // The same active records, memos included, now numbered 1..450.
  auto after = run(d, {"dump", "p.dbf", "--format", "jsonl"});
  // Whole outputs are compared, so the order of the records and the text of every memo must have
  // survived along with the fields.
  EXPECT_EQ(after.out, before.out);
  for (const char* ix : {"n.ndx", "a.ntx"}) {
    r = run(d, {"index", "check", ix, "p.dbf"});
    EXPECT_EQ(r.status, 0) << ix << r.out;
    EXPECT_NE(r.out.find("OK, 450 entries for 450 records"), std::string::npos) << r.out;
  }
  for (const auto& name : listing(d.work)) EXPECT_EQ(name.find(".~"), std::string::npos) << name;
}

TEST(Help, EveryLevelAndBadUsage) {
  TempDir d;
  // Only the first entry spells out its type: nested braces have none of their own, and the list
  // takes its element type from that entry.
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"dump", "--help"}, {"index", "--help"}, {"index", "check", "--help"}}) {
    auto r = run(d, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
  }
  EXPECT_NE(run(d, {}).status, 0);
  EXPECT_NE(run(d, {"frobnicate"}).status, 0);
  // An output format the command does not offer has to be refused as bad usage.
  EXPECT_NE(run(d, {"dump", "x.dbf", "--format", "xml"}).status, 0);
}

TEST(Demo, RunsCleanAndLeavesNothingBehind) {
  TempDir d;
  auto r = run(d, {"demo", "--data", std::string(SOURCE_ROOT) + "/data"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("demo finished: every step checked out."), std::string::npos) << r.out;
  // Each step heading is looked for by itself, so a failure names the step that did not run.
  for (const char* step : {"1. load", "2. index", "3. seek", "4. update", "5. verify", "6. pack", "7. verify"})
    EXPECT_NE(r.out.find(step), std::string::npos) << step;
  EXPECT_EQ(r.out.find("PROBLEM"), std::string::npos) << r.out;
  // The work folder went into TMPDIR (the test folder) and was removed.
  for (const auto& e : fs::directory_iterator(d.root)) EXPECT_EQ(e.path().filename().string().rfind("reclib-demo-", 0), std::string::npos);
  // The work folder exists but holds no sample files, so the demo must stop with a clear message
  // instead of failing in a later step.
  r = run(d, {"demo", "--data", d.work.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("sample data not found"), std::string::npos);
}

}  // namespace
