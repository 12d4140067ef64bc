// Memo tables written here and read by the Debian peers (python3-dbfread, python3-dbf), and memo
// tables written by python3-dbf read here, with the same texts.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "reclib/memo/table_util.hpp"

using namespace memotest;

namespace {

const std::string kPeer = std::string(TEST_SOURCE_DIR) + "/reclib/memo/peers/memo_peer.py";

std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct Row {
  std::string name;
  std::string notes;  // empty: blank memo field
};

void write_rows(const std::string& path, const std::vector<Row>& rows) {
  std::ofstream out(path);
  for (const Row& r : rows) out << hex(r.name) << '\t' << hex(r.notes) << '\n';
}

int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<Row> sample_rows(Kind kind) {
  std::string long_text;
  for (int i = 0; i < 120; ++i) long_text += "Line " + std::to_string(i) + " of a longer memo text.\r\n";
  std::vector<Row> rows = {
      {"short", "A short memo."},
      {"blank", ""},
      {"lines", "first line\r\nsecond line\r\nthird line"},
      {"long", long_text},
      {"accents", "caf\xE9 na\xEFve \xC5ngstr\xF6m"},
      {"exact", std::string(kind == Kind::Dbt3 ? 510 : 300, 'x')},
  };
  return rows;
}

// Writes a table and its memo file here. Record 2 of the memo gets replaced by a longer text first,
// so that the peers also meet unused or reused space.
void write_table_here(const Env& env, Kind kind, const std::string& base, const std::vector<Row>& rows) {
  std::string dbf = env.file(base + ".DBF");
  std::string memo_path = env.file(base + memo_ext(kind));
  ASSERT_EQ(create_memo_table(dbf, kind), 0);
  Memo memo{kind};
  ASSERT_EQ(memo.create(memo_path), 0);
  ASSERT_EQ(memo.open(memo_path), 0);
  DBFileHandle t = -1;
  ASSERT_EQ(DBOPENFILE(&t, dbf.c_str(), table_type(kind)), 0);
  int16_t st = 0;
  for (const Row& r : rows) {
    std::uint32_t b = 0;
    if (!r.notes.empty()) {
      b = memo.put("placeholder", st);
      ASSERT_EQ(st, 0);
      b = memo.put(r.notes, st, b, 256);
      ASSERT_EQ(st, 0);
    }
    ASSERT_EQ(append_record(t, r.name, b), 0);
  }
  ASSERT_EQ(DBCLOSEFILE(t), 0);
  ASSERT_EQ(memo.close(), 0);
}

struct WrittenHere : ::testing::TestWithParam<std::tuple<Kind, std::string>> {};

TEST_P(WrittenHere, PeerReadsTheSameTexts) {
  auto [kind, peer] = GetParam();
  Env env;
  std::vector<Row> rows = sample_rows(kind);
  write_table_here(env, kind, "PEERTEST", rows);
  std::string expect = env.file("expect.txt");
  write_rows(expect, rows);
  EXPECT_EQ(run("/usr/bin/python3 " + kPeer + " read " + peer + " " + env.file("PEERTEST.DBF") + " " + expect), 0)
      << kind_name(kind) << " read by " << peer;
}

// python3-dbf has no dBASE IV support: the dBASE IV table is read by python3-dbfread only.
INSTANTIATE_TEST_SUITE_P(
    Memo, WrittenHere,
    ::testing::Values(std::make_tuple(Kind::Dbt3, std::string("dbfread")), std::make_tuple(Kind::Dbt3, std::string("dbf")),
                      std::make_tuple(Kind::Dbt4, std::string("dbfread")), std::make_tuple(Kind::Fpt, std::string("dbfread")),
                      std::make_tuple(Kind::Fpt, std::string("dbf"))),
    [](const auto& info) { return std::string(kind_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param); });

struct WrittenByPeer : ::testing::TestWithParam<Kind> {};

// The memo block numbers of a DBF file, read straight from its records (python3-dbf's FoxPro tables
// carry a 263-byte backlink area after the descriptors, which the table open refuses). NOTES is the
// second field, at record offset 11.
std::vector<std::uint32_t> memo_blocks(const std::string& dbf) {
  std::string raw = read_file(dbf);
  std::uint32_t count = le32(raw, 4);
  std::size_t header = static_cast<unsigned char>(raw[8]) | static_cast<unsigned char>(raw[9]) << 8;
  std::size_t length = static_cast<unsigned char>(raw[10]) | static_cast<unsigned char>(raw[11]) << 8;
  std::vector<std::uint32_t> out;
  for (std::uint32_t r = 0; r < count; ++r)
    out.push_back(static_cast<std::uint32_t>(std::strtoul(raw.substr(header + r * length + 11, 10).c_str(), nullptr, 10)));
  return out;
}

void set_memo_block(const std::string& dbf, std::uint32_t record, std::uint32_t block) {
  std::string raw = read_file(dbf);
  std::size_t header = static_cast<unsigned char>(raw[8]) | static_cast<unsigned char>(raw[9]) << 8;
  std::size_t length = static_cast<unsigned char>(raw[10]) | static_cast<unsigned char>(raw[11]) << 8;
  char text[11];
  std::snprintf(text, sizeof text, "%10u", block);
  raw.replace(header + (record - 1) * length + 11, 10, text);
  write_file(dbf, raw);
}

TEST_P(WrittenByPeer, ReadHereWithTheSameTexts) {
  Kind kind = GetParam();
  Env env;
  std::vector<Row> rows = sample_rows(kind);
  std::string input = env.file("rows.txt");
  write_rows(input, rows);
  std::string dbf = env.file("peer.dbf");
  ASSERT_EQ(run("/usr/bin/python3 " + kPeer + " write " + (kind == Kind::Fpt ? "fp" : "db3") + " " + dbf + " " + input), 0);
  Memo memo{kind};
  ASSERT_EQ(memo.open(env.file(kind == Kind::Fpt ? "peer.fpt" : "peer.dbt")), 0);
  std::vector<std::uint32_t> blocks = memo_blocks(dbf);
  ASSERT_EQ(blocks.size(), rows.size());
  int16_t st = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // python3-dbf stores an empty text as a memo of its own; a blank field is as good.
    if (rows[r].notes.empty() && blocks[r] == 0) continue;
    EXPECT_EQ(memo.get(blocks[r], st), rows[r].notes) << "record " << r + 1;
    EXPECT_EQ(st, 0);
  }
  // Memos written here into the peer's file are read back by the peer: one replaced in place, one
  // too long for its blocks and so written as a new memo.
  rows[0].notes = "Short, replaced here.";
  ASSERT_EQ(memo.put(rows[0].notes, st, blocks[0], 256), blocks[0]);
  ASSERT_EQ(st, 0);
  rows[2].notes = std::string(3000, 'n');
  std::uint32_t moved = memo.put(rows[2].notes, st, blocks[2], 256);
  ASSERT_EQ(st, 0);
  EXPECT_NE(moved, blocks[2]);
  ASSERT_EQ(memo.close(), 0);
  set_memo_block(dbf, 3, moved);
  std::string expect = env.file("expect.txt");
  write_rows(expect, rows);
  EXPECT_EQ(run("/usr/bin/python3 " + kPeer + " read dbf " + dbf + " " + expect), 0);
  EXPECT_EQ(run("/usr/bin/python3 " + kPeer + " read dbfread " + dbf + " " + expect), 0);
}

INSTANTIATE_TEST_SUITE_P(Memo, WrittenByPeer, ::testing::Values(Kind::Dbt3, Kind::Fpt),
                         [](const auto& info) { return kind_name(info.param); });

}  // namespace
