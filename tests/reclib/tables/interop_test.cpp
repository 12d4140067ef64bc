// Interoperation with independent DBF tools: python3-dbfread and python3-dbf read the tables this
// library writes, and this library reads the tables python3-dbf writes.
#include <cstdio>

#include "table_fixture.hpp"

using namespace tabletest;

namespace {

// Passes tables between this library and Python DBF tools in both directions, with kRows as the
// shared set of values. write_table stores the rows through DB* calls, line renders them as the
// text that dump.py must print, and run starts the script and captures that text. The other way
// round, write.py makes a table whose records are compared with the same rows. A changed value in
// kRows therefore has to agree with write.py, and a new date also needs a branch in line.
const std::string kPeers = std::string(TEST_SOURCE_DIR) + "/reclib/tables/peers/";

// Runs a command and returns its standard output (and its exit status through `status`).
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) {
    // No process was started; -1 makes the callers' checks for status 0 fail.
    status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // Called after the output has been read to its end, so the command cannot block on a full pipe.
  // The result is a wait status, not the bare exit code, but 0 still means a normal exit with
  // success.
  status = pclose(f);
  return out;
}

class Interop : public TableTest {};

struct Row {
  const char* name;
  double qty, price, rate;
  const char* born;  // style 1 text, "" blank
  char ok;           // 1, 0 or '?'
  uint32_t memo;     // 0 = blank
  bool deleted;
};

// 1234567.89 fills the ten characters of PRICE exactly. The other values cover negative numbers, a
// blank date, an unknown logical, an empty memo and a deleted row.
const Row kRows[] = {{"Alice", 42, 3.5, 1.25, "03/01/92", 1, 7, false},
                     {"Bob", -7, -0.25, 2.5, "12/31/99", 0, 0, true},
                     {"Carol", 0, 1234567.89, -3.125, "", '?', 123, false}};

// Writes the interop table under `type`; F and M fields only where asked.
std::vector<DBFIELDDESC> write_table(const std::string& p, std::uint16_t type, bool with_float, bool with_memo) {
  std::vector<DBFIELDDESC> f = {field("NAME", 'C', 12), field("QTY", 'N', 8), field("PRICE", 'N', 10, 2)};
  if (with_float) f.push_back(field("RATE", 'F', 12, 4));
  f.push_back(field("BORN", 'D'));
  f.push_back(field("OK", 'L'));
  if (with_memo) f.push_back(field("NOTES", 'M'));
  EXPECT_EQ(DBCREATEFILE(p.c_str(), static_cast<int16_t>(f.size()), f.data(), type), 0);
  DBFileHandle h;
  EXPECT_EQ(DBOPENFILE(&h, p.c_str(), type), 0);
  for (const Row& r : kRows) {
    // Clears the values of the previous row; BORN and NOTES are skipped when blank and would
    // otherwise keep them.
    DBCLEARBUFFER(h);
    EXPECT_EQ(DBPUTNAMEDDATA(h, "NAME", r.name), 0);
    EXPECT_EQ(DBPUTNAMEDDATA(h, "QTY", &r.qty), 0);
    EXPECT_EQ(DBPUTNAMEDDATA(h, "PRICE", &r.price), 0);
    if (with_float) {
      EXPECT_EQ(DBPUTNAMEDDATA(h, "RATE", &r.rate), 0);
    }
    if (*r.born) {
      EXPECT_EQ(DBPUTNAMEDDATA(h, "BORN", r.born), 0);
    }
    EXPECT_EQ(DBPUTNAMEDDATA(h, "OK", &r.ok), 0);
    if (with_memo && r.memo) {
      EXPECT_EQ(DBPUTNAMEDDATA(h, "NOTES", &r.memo), 0);
    }
    uint32_t n;
    EXPECT_EQ(DBPUTRECORD(h, &n, 0), 0);
    // The row is stored first, because marking it needs the record number that DBPUTRECORD returns
    // in n.
    if (r.deleted) {
      EXPECT_EQ(DBMARKRECORDINACTIVE(h, n), 0);
    }
  }
  EXPECT_EQ(DBCLOSEFILE(h), 0);
  return f;
}

// Must match the output of dump.py character for character: deletion mark, then the fields
// separated by bars, numbers with four decimals, and None for a blank date or logical.
std::string line(const Row& r, bool with_float, bool with_memo) {
  char buf[256];
  std::string s = r.deleted ? "*" : " ";
  s += "|" + std::string(r.name);
  std::snprintf(buf, sizeof buf, "|%.4f|%.4f", r.qty, r.price);
  s += buf;
  if (with_float) {
    std::snprintf(buf, sizeof buf, "|%.4f", r.rate);
    s += buf;
  }
  const std::string born = r.born;
  if (born.empty()) s += "|None";
  else if (born == "03/01/92") s += "|1992-03-01";
  else s += "|1999-12-31";
  s += r.ok == 1 ? "|T" : r.ok == 0 ? "|F" : "|None";
  // Memo 0 means no memo and gives an empty text, not None.
  if (with_memo) s += "|" + (r.memo ? std::to_string(r.memo) : std::string());
  return s + "\n";
}

TEST_F(Interop, PeersReadOurTables) {
  struct Case {
    std::uint16_t type;
    bool with_float, with_memo;
  };
  // The F field appears just with types 4 and 2; type 1 refuses it at creation.
  const Case cases[] = {{1, false, false}, {1, false, true}, {3, false, false}, {3, false, true},
                        {4, true, false},  {4, true, true},  {2, true, false},  {2, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + (c.with_memo ? " memo" : ""));
    std::string p = path("P" + std::to_string(c.type) + (c.with_memo ? "M" : "") + ".DBF");
    write_table(p, c.type, c.with_float, c.with_memo);
    // dbfread: active records, then deleted ones.
    std::string expected;
    for (const Row& r : kRows)
      if (!r.deleted) expected += line(r, c.with_float, c.with_memo);
    for (const Row& r : kRows)
      if (r.deleted) expected += line(r, c.with_float, c.with_memo);
    int status = 0;
    EXPECT_EQ(run("/usr/bin/python3 " + kPeers + "dump.py dbfread " + p, status), expected);
    EXPECT_EQ(status, 0);
    if (c.with_memo) continue;  // python3-dbf insists on the memo file
    expected.clear();
    // This reader lists records in file order, so the deleted Bob stays in the middle.
    for (const Row& r : kRows) expected += line(r, c.with_float, false);
    EXPECT_EQ(run("/usr/bin/python3 " + kPeers + "dump.py dbf " + p, status), expected);
    EXPECT_EQ(status, 0);
  }
}

TEST_F(Interop, WeReadPeerTables) {
  struct Case {
    const char* kind;
    std::uint16_t type;
  };
  for (const Case c : {Case{"db3", 1}, Case{"fp", 4}, Case{"clp", 6}}) {
    SCOPED_TRACE(c.kind);
    std::string p = path(std::string("peer_") + c.kind + ".dbf");
    int status = 0;
    run("/usr/bin/python3 " + kPeers + "write.py " + c.kind + " " + p, status);
    ASSERT_EQ(status, 0);
    DBFileHandle h;
    // A positive code still opens the table, so just the negative ones stop the test.
    ASSERT_GE(DBOPENFILE(&h, p.c_str(), c.type), 0);
    uint32_t count = 0;
    ASSERT_EQ(DBGETRECORDCOUNT(h, &count), 0);
    ASSERT_EQ(count, 3u);
    for (uint32_t r = 1; r <= 3; ++r) {
      const Row& row = kRows[r - 1];
      // Code 201 marks a deleted record; its fields are loaded all the same and are checked below.
      EXPECT_EQ(DBGETRECORD(h, r), row.deleted ? 201 : 0);
      // Large enough for the 300 characters of LONG and the final NUL.
      char text[400];
      ASSERT_EQ(DBGETNAMEDDATA(h, "name", text), 0);
      EXPECT_EQ(std::string(text), (row.name + std::string(12, ' ')).substr(0, 12));
      double v = 99;
      ASSERT_EQ(DBGETNAMEDDATA(h, "QTY", &v), 0);
      EXPECT_EQ(v, row.qty);
      ASSERT_EQ(DBGETNAMEDDATA(h, "PRICE", &v), 0);
      EXPECT_EQ(v, row.price);
      ASSERT_EQ(DBGETNAMEDDATA(h, "BORN", text), 0);
      EXPECT_EQ(std::string(text), *row.born ? row.born : "        ");
      // 55 is none of the expected results, so the value must come from the call.
      char ok = 55;
      ASSERT_EQ(DBGETNAMEDDATA(h, "OK", &ok), 0);
      EXPECT_EQ(ok, row.ok);
      if (std::string(c.kind) == "fp") {
        ASSERT_EQ(DBGETNAMEDDATA(h, "RATE", &v), 0);
        EXPECT_EQ(v, row.rate);
      }
      if (std::string(c.kind) == "clp") {
        ASSERT_EQ(DBGETNAMEDDATA(h, "LONG", text), 0);
        EXPECT_EQ(std::strlen(text), 300u);
        // The first letter differs per record, x, y and z, which shows that each read fetched its
        // own row.
        EXPECT_EQ(text[0], "xyz"[r - 1]);
      }
    }
    // And a record written here reads back in the peer.
    DBCLEARBUFFER(h);
    // Only NAME and QTY are set after the clear, so the fields after them must reach the peer as
    // blanks and print as None.
    ASSERT_EQ(DBPUTNAMEDSTR(h, "NAME", "Dora"), 0);
    double q = 5;
    ASSERT_EQ(DBPUTNAMEDDATA(h, "QTY", &q), 0);
    uint32_t n;
    ASSERT_EQ(DBPUTRECORD(h, &n, 0), 0);
    EXPECT_EQ(n, 4u);
    ASSERT_EQ(DBCLOSEFILE(h), 0);
    std::string out = run("/usr/bin/python3 " + kPeers + "dump.py dbf " + p + " " + c.kind, status);
    EXPECT_EQ(status, 0);
    // Searched for instead of compared as a whole, because the dump also contains the three rows
    // of the peer.
    EXPECT_NE(out.find(" |Dora|5.0000|None|None|None"), std::string::npos) << out;
  }
}

}  // namespace
