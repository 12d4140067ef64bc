// The way out to SQL: dump --format sqlite (read back with the sqlite3 shell) and --format sql.
#include <gtest/gtest.h>

#include "cli_support.hpp"

namespace {

using namespace cli;

const char kSchema[] = "NAME C 20, AMOUNT N 10 2, COUNT N 6, RATE F 12 4, BORN D, OK L, NOTES M, SHORT 2";
const char kCsv[] =
    "_DELETED,NAME,AMOUNT,COUNT,RATE,BORN,OK,NOTES,SHORT\r\n"
    "F,\"Smith, John\",-12.50,42,3.1416,1961-04-12,T,\"line one\nline \"\"two\"\"\",0x0102\r\n"
    "T,Ren\xc3\xa9" "e,0.00,0,,,F,,0x0000\r\n"
    "F,O'Brien,99999.99,-7,-0.5000,2000-02-29,,x,0xffff\r\n"
    "F,Ana,,,,,F,\xe2\x82\xac 12,0x0000\r\n";

// Python: the CSV and what the sqlite3 shell reads back from a table, compared value by value.
// Numbers compare as numbers, logicals as 1/0, blanks as NULL, binary fields as their bytes.
std::string compare_script(const std::string& db, const std::string& table, bool deleted, bool from_sql) {
  return std::string(
             "import csv, json, subprocess\n"
             "rows = list(csv.DictReader(open('in.csv', newline='', encoding='utf-8')))\n") +
         (deleted ? "" : "rows = [r for r in rows if r['_DELETED'] != 'T']\n") +
         "cols = [c for c in rows[0] if c != 'SHORT'" + (deleted ? "" : " and c != '_DELETED'") + "]\n"
         "sel = 'SELECT ' + ', '.join('\"%s\"' % c for c in cols) + ' FROM \"" + table + "\" ORDER BY rowid'\n"
         "out = subprocess.run(['sqlite3', '-json', '" + db + "', sel], capture_output=True, text=True, check=True).stdout\n"
         "got = json.loads(out) if out.strip() else []\n"
         "assert len(got) == len(rows), (len(got), len(rows))\n"
         "def want(col, v):\n"
         "    if col == '_DELETED': return 1 if v == 'T' else 0\n"
         "    if v == '': return None\n"
         "    if col in ('AMOUNT', 'RATE'): return float(v)\n"
         "    if col == 'COUNT': return int(v)\n"
         "    if col == 'OK': return 1 if v == 'T' else 0\n"
         "    return v\n"
         "for r, g in zip(rows, got):\n"
         "    assert sorted(g) == sorted(cols), (sorted(g), cols)\n"
         "    for c in cols:\n"
         "        w, v = want(c, r[c]), g[c]\n"
         "        assert v == w, (c, v, w)\n"
         // SQLite's NUMERIC affinity (the SQL text's NUMERIC columns) keeps 0.00 as the integer 0.
         + (from_sql ? "" : "        assert type(v) == type(w), (c, v, w)\n");
}

TEST(Sqlite, RoundTripFromCsvThroughLoadAndDump) {
  TempDir d;
  spit(d.work / "in.csv", kCsv);
  auto r = run(d, {"load", "t.dbf", "--encoding", "cp1252", "--type", "2", "--schema", kSchema, "--from", "in.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(d, {"dump", "t.dbf", "--format", "sqlite", "-o", "out.db"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(python_status(d, compare_script("out.db", "t", false, false)), 0) << slurp(d.root / "peer.out");
  // Typed columns, and the binary field as a blob of its bytes.
  EXPECT_EQ(python_status(d,
                          "import sqlite3\n"
                          "db = sqlite3.connect('out.db')\n"
                          "types = [r[2] for r in db.execute('PRAGMA table_info(t)')]\n"
                          "assert types == ['TEXT', 'REAL', 'INTEGER', 'REAL', 'TEXT', 'INTEGER', 'TEXT', 'BLOB'], types\n"
                          "assert [r[0] for r in db.execute('SELECT SHORT FROM t')] == [b'\\x01\\x02', b'\\xff\\xff', b'\\0\\0']\n"),
            0)
      << slurp(d.root / "peer.out");
  // --deleted keeps the deleted record with a _DELETED column; --table names the table, and a
  // second table goes into the same database.
  r = run(d, {"dump", "t.dbf", "--format", "sqlite", "-o", "out.db", "--deleted", "--table", "all rows"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(python_status(d, compare_script("out.db", "all rows", true, false)), 0) << slurp(d.root / "peer.out");
}

TEST(Sqlite, RefusesWhatItCannotDoAndLeavesTheDatabaseAsItWas) {
  TempDir d;
  spit(d.work / "in.csv", kCsv);
  ASSERT_EQ(run(d, {"load", "t.dbf", "--schema", "NAME C 20, AMOUNT N 10 2", "--from", "in.csv"}).status, 1);  // no such columns
  spit(d.work / "in.csv", "NAME\r\na\r\nb\r\n");
  ASSERT_EQ(run(d, {"load", "t.dbf", "--schema", "NAME C 20", "--from", "in.csv"}).status, 0);
  ASSERT_EQ(run(d, {"dump", "t.dbf", "--format", "sqlite", "-o", "out.db"}).status, 0);
  auto before = slurp(d.work / "out.db");
  auto r = run(d, {"dump", "t.dbf", "--format", "sqlite", "-o", "out.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("creating table t"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(d.work / "out.db"), before);
  r = run(d, {"dump", "t.dbf", "--format", "sqlite"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("-o FILE.db"), std::string::npos) << r.err;
  r = run(d, {"dump", "t.dbf", "--table", "x"});
  EXPECT_EQ(r.status, 1);
  // A record that cannot be read part way: a new database is not left behind.
  std::string bytes = slurp(d.work / "t.dbf");
  bytes[4] = 9;  // nine records claimed, two present
  spit(d.work / "bad.dbf", bytes);
  r = run(d, {"dump", "bad.dbf", "--format", "sqlite", "-o", "bad.db"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(fs::exists(d.work / "bad.db"));
}

TEST(Sql, PortableStatementsReadBackEqualTheCsv) {
  TempDir d;
  spit(d.work / "in.csv", kCsv);
  ASSERT_EQ(run(d, {"load", "t.dbf", "--schema", kSchema, "--from", "in.csv", "--encoding", "cp1252", "--type", "2"}).status, 0);
  auto r = run(d, {"dump", "t.dbf", "--format", "sql", "--deleted", "-o", "t.sql"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string sql = slurp(d.work / "t.sql");
  for (const char* want : {"BEGIN;\nCREATE TABLE \"t\" (\n  \"_DELETED\" BOOLEAN NOT NULL,\n  \"NAME\" TEXT,\n  \"AMOUNT\" NUMERIC(10,2),\n"
                           "  \"COUNT\" INTEGER,\n  \"RATE\" NUMERIC(12,4),\n  \"BORN\" DATE,\n  \"OK\" BOOLEAN,\n  \"NOTES\" TEXT,\n  \"SHORT\" BYTEA\n);\n",
                           "VALUES (FALSE, 'Smith, John', -12.50, 42, 3.1416, '1961-04-12', TRUE, 'line one\nline \"two\"', '\\x0102');\n",
                           "'O''Brien'", "COMMIT;\n"})
    EXPECT_NE(sql.find(want), std::string::npos) << want << "\n" << sql;
  // The sqlite3 shell runs the same statements; its values are the CSV's.
  std::string cmd = "cd '" + d.work.string() + "' && sqlite3 s.db < t.sql";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(python_status(d, compare_script("s.db", "t", true, true)), 0) << slurp(d.root / "peer.out");
}

}  // namespace
