// I/O-error sweeps over the table, memo and index work: appends, rewrites, puts, replaces, key
// adds and deletes, builds and packs, each with every file call failing in turn.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sys/wait.h>
#include <vector>

#include "reclib/faults/sweep.hpp"
#include "reclib/memo/table_util.hpp"
#include "reclib/ndx/ndx_util.hpp"
#include "reclib/ntx/ntx_util.hpp"

namespace faulttest {
namespace {

// The sweeps run thousands of short scenarios, each flushing to disk: a file system in memory
// (when the machine has one) keeps them to seconds.
const bool kInMemoryTemp = [] {
  if (!std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 0);
  return true;
}();

constexpr int kNameWidth = 40;

int16_t create_table(const std::string& path) {
  DBFIELDDESC f[2]{};
  std::strcpy(f[0].name, "NAME");
  f[0].type = 'C';
  f[0].width = kNameWidth;
  std::strcpy(f[1].name, "QTY");
  f[1].type = 'N';
  f[1].width = 6;
  return DBCREATEFILE(path.c_str(), 2, f, 1);
}

int16_t put_record(DBFileHandle t, std::uint32_t record, const std::string& name, double qty) {
  FT_STEP(DBCLEARBUFFER(t));
  FT_STEP(DBPUTSTRFIELD(t, 0, name.c_str()));
  FT_STEP(DBPUTFIELDDATA(t, 1, &qty));
  std::uint32_t r = record;
  return DBPUTRECORD(t, &r, record == 0 ? DB_PUT_APPEND : DB_PUT_REWRITE);
}

struct Row {
  std::string name;
  double qty = 0;
  bool operator==(const Row&) const = default;
};

// Every record of a table, or the status that stopped the reading.
int16_t read_rows(const std::string& path, std::vector<Row>& rows) {
  DBFileHandle t = -1;
  int16_t st = DBOPENFILE(&t, path.c_str(), DB_OPEN_READONLY | 1);
  if (st < 0) return st;
  std::uint32_t count = 0;
  st = DBGETRECORDCOUNT(t, &count);
  for (std::uint32_t r = 1; st >= 0 && r <= count; ++r) {
    st = DBGETRECORD(t, r);
    if (st < 0) break;
    char name[kNameWidth + 1] = {};
    Row row;
    DBGETSTRFIELD(t, 0, name);
    DBGETFIELDDATA(t, 1, &row.qty);
    row.name = name;
    while (!row.name.empty() && row.name.back() == ' ') row.name.pop_back();
    rows.push_back(row);
  }
  DBCLOSEFILE(t);
  return st < 0 ? st : 0;
}

std::string name_of(int i) { return "R" + std::to_string((i * 7) % 30) + "-" + std::to_string(i); }

// Appends 12 records and then rewrites them, flushing after every third call: a flush promises
// every record put before it.
class TableWork : public Scenario {
 public:
  static constexpr int kRecords = 12;
  void prepare(const std::string& dir) override { ASSERT_EQ(create_table(dir + "/T.DBF"), 0); }
  int16_t act(const std::string& dir, int& level) override {
    DBFileHandle t = -1;
    FT_STEP(DBOPENFILE(&t, (dir + "/T.DBF").c_str(), 1));
    for (int op = 0; op < 2 * kRecords; ++op) {
      const int i = op % kRecords;
      FT_STEP(put_record(t, op < kRecords ? 0 : static_cast<std::uint32_t>(i + 1), name_of(i), op < kRecords ? i : 100 + i));
      if (op % 3 == 2) {
        FT_STEP(DBFLUSHFILE(t));
        level = op + 1;
      }
    }
    FT_STEP(DBCLOSEFILE(t));
    return 0;
  }
  std::string verify(const std::string& dir, int level, bool finished, bool) override {
    std::vector<Row> rows;
    if (int16_t st = read_rows(dir + "/T.DBF", rows); st < 0) return "the table does not read back: " + std::to_string(st);
    const int appended = std::min(level, kRecords);
    if (static_cast<int>(rows.size()) < appended) return "flushed records lost: " + std::to_string(rows.size());
    if (finished && rows.size() != kRecords) return "record count " + std::to_string(rows.size());
    for (int i = 0; i < appended; ++i) {
      const bool rewritten = level - kRecords > i || finished;
      Row old{name_of(i), double(i)}, now{name_of(i), double(100 + i)};
      if (rows[i] == now) continue;
      if (rewritten || rows[i] != old) return "record " + std::to_string(i + 1) + " damaged: " + rows[i].name;
    }
    return "";
  }
};

// Puts six memos and replaces three of them; each completed put is a promise.
class MemoWork : public Scenario {
 public:
  explicit MemoWork(memotest::Kind kind) : kind_(kind) {}
  std::string path(const std::string& dir) const { return dir + "/M" + memotest::memo_ext(kind_); }
  void prepare(const std::string& dir) override { ASSERT_EQ(memotest::Memo{kind_}.create(path(dir)), 0); }
  static std::string text(int i) { return std::string(static_cast<std::size_t>(100 + 300 * (i % 4)), static_cast<char>('a' + i)); }
  int16_t act(const std::string& dir, int& level) override {
    memotest::Memo m{kind_};
    FT_STEP(m.open(path(dir)));
    for (int i = 0; i < 9; ++i) {
      int16_t st = 0;
      const bool replace = i >= 6;
      const int slot = replace ? (i - 6) * 2 : i;
      std::string t = replace ? text(i) + text(i) : text(i);
      // A replace that fails may have torn the memo it replaces (rewritten in place, or its blocks
      // already chained as free), as a failed record rewrite tears that record; the host was told.
      if (replace) attempted_[slot] = t;
      std::uint32_t b = m.put(t, st, replace ? blocks_[slot] : 0, replace ? DB_MEMO_REPLACE : 0);
      if (st < 0) return st;
      if (replace) {
        blocks_[slot] = b;
        texts_[slot] = t;
        attempted_.erase(slot);
      } else {
        blocks_.push_back(b);
        texts_.push_back(t);
      }
      level = i + 1;
    }
    FT_STEP(m.close());
    return 0;
  }
  std::string verify(const std::string& dir, int, bool, bool) override {
    memotest::Memo m{kind_};
    if (int16_t st = m.open(path(dir)); st < 0) return "the memo file does not open: " + std::to_string(st);
    std::string problem;
    for (std::size_t i = 0; i < blocks_.size() && problem.empty(); ++i) {
      int16_t st = 0;
      std::string got = m.get(blocks_[i], st);
      if (attempted_.count(static_cast<int>(i))) continue;
      if (st < 0 || got != texts_[i]) problem = "memo " + std::to_string(i) + " at block " + std::to_string(blocks_[i]) + " lost (status " +
                  std::to_string(st) + ", " + std::to_string(got.size()) + " bytes)";
    }
    m.close();
    return problem;
  }

 private:
  memotest::Kind kind_;
  std::vector<std::uint32_t> blocks_;
  std::vector<std::string> texts_;
  std::map<int, std::string> attempted_;
};

// The index families behind one face.
struct Family {
  bool ndx;
  const char* ext() const { return ndx ? ".NDX" : ".NTX"; }
  int16_t create(const std::string& p) const {
    char expr[] = "NAME";
    return ndx ? DBD3CREATEINDEX(p.c_str(), 'C', expr, kNameWidth) : DBCLCREATEINDEX(p.c_str(), 'C', expr, kNameWidth, 0);
  }
  int16_t build(DBFileHandle t, const std::string& p) const {
    char expr[] = "NAME";
    return ndx ? DBD3BUILDINDEX(t, p.c_str(), 'C', expr, kNameWidth) : DBCLBUILDINDEX(t, p.c_str(), 'C', expr, kNameWidth, 0);
  }
  int16_t open(DBFileHandle& h, const std::string& p, uint16_t mode = 0) const {
    return ndx ? DBD3OPENINDEX(&h, p.c_str(), mode) : DBCLOPENINDEX(&h, p.c_str(), mode);
  }
  int16_t close(DBFileHandle h) const { return ndx ? DBD3CLOSEINDEX(h) : DBCLCLOSEINDEX(h); }
  int16_t flush(DBFileHandle h) const { return ndx ? DBD3FLUSHINDEX(h) : DBCLFLUSHINDEX(h); }
  int16_t set_buffers(DBFileHandle h, std::uint16_t n) const {
    return ndx ? DBD3GETSETCACHESIZE(h, &n, 0) : DBCLGETSETCACHESIZE(h, &n, 0);
  }
  int16_t add(DBFileHandle h, const std::string& k, std::uint32_t r) const {
    return ndx ? DBD3ADDKEY(h, k.data(), r) : DBCLADDKEY(h, k.data(), r);
  }
  int16_t remove(DBFileHandle h, const std::string& k, std::uint32_t r) const {
    return ndx ? DBD3DELETEKEY(h, k.data(), r) : DBCLDELETEKEY(h, k.data(), r);
  }
  // The tree read by the independent checker: empty error when sound.
  std::string check(const std::string& p, std::vector<std::pair<std::string, std::uint32_t>>& entries,
                    bool strict) const {
    entries.clear();
    if (ndx) {
      auto rep = ndxtest::check_tree(p, false);
      for (auto& e : rep.entries) entries.emplace_back(e.key, e.recno);
      return rep.error;
    }
    auto rep = ntxtest::check_tree(p, false, false);
    for (auto& e : rep.entries) entries.emplace_back(e.key, e.recno);
    // A page taken for a split that a failure cut short stays unused: the check reports it and
    // the keys are all reachable.
    if (!strict && rep.error == "pages lost") return "";
    return rep.error;
  }
};

std::string key_of(const std::string& name) { return ntxtest::pad(name, kNameWidth); }

// `reclib index check` on the files: empty when it passes.
std::string cli_check(const std::string& index, const std::string& table) {
  std::string cmd = std::string(TEST_BINARY_DIR) + "/bin/reclib index check '" + index + "' '" + table + "' 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "cannot run reclib";
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int rc = ::pclose(p);
  return WIFEXITED(rc) && WEXITSTATUS(rc) == 0 ? "" : out;
}

// Appends 30 records with their keys, then renames 10 of them (key deleted, record rewritten,
// new key added), flushing table and index after every fifth step. With a cache of the fewest
// buffers the updates read and write back pages in the middle of their splits and merges, where
// a fault leaves them half done; written through, every page goes to the file at once.
class IndexWork : public Scenario {
 public:
  explicit IndexWork(Family f, std::uint16_t buffers = 0, std::uint16_t mode = 0) : f_(f), buffers_(buffers), mode_(mode) {}
  static constexpr int kRecords = 30, kRenames = 10;
  void prepare(const std::string& dir) override {
    ASSERT_EQ(create_table(dir + "/T.DBF"), 0);
    ASSERT_EQ(f_.create(dir + "/I" + f_.ext()), 0);
  }
  static std::string renamed(int i) { return "Z" + name_of(i); }
  int16_t act(const std::string& dir, int& level) override {
    DBFileHandle t = -1, x = -1;
    FT_STEP(DBOPENFILE(&t, (dir + "/T.DBF").c_str(), 1));
    FT_STEP(f_.open(x, dir + "/I" + f_.ext(), mode_));
    if (buffers_) FT_STEP(f_.set_buffers(x, buffers_));
    for (int op = 0; op < kRecords + kRenames; ++op) {
      current_ = op;
      if (op < kRecords) {
        FT_STEP(put_record(t, 0, name_of(op), op));
        FT_STEP(f_.add(x, key_of(name_of(op)), static_cast<std::uint32_t>(op + 1)));
      } else {
        const int i = (op - kRecords) * 3;
        const auto r = static_cast<std::uint32_t>(i + 1);
        FT_STEP(f_.remove(x, key_of(name_of(i)), r));
        FT_STEP(put_record(t, r, renamed(i), i));
        FT_STEP(f_.add(x, key_of(renamed(i)), r));
      }
      if (op % 5 == 4) {
        FT_STEP(DBFLUSHFILE(t));
        FT_STEP(f_.flush(x));
        level = op + 1;
      }
    }
    FT_STEP(f_.close(x));
    FT_STEP(DBCLOSEFILE(t));
    return 0;
  }
  std::string verify(const std::string& dir, int level, bool finished, bool thorough) override {
    const std::string ix = dir + "/I" + f_.ext();
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    if (std::string e = f_.check(ix, entries, finished); !e.empty()) return "index damaged: " + e;
    std::set<std::pair<std::string, std::uint32_t>> have(entries.begin(), entries.end());
    if (finished) level = kRecords + kRenames;
    for (int i = 0; i < std::min(level, kRecords); ++i) {
      const auto r = static_cast<std::uint32_t>(i + 1);
      const bool renamed_now = i % 3 == 0 && i / 3 < level - kRecords;
      const std::string k = key_of(renamed_now ? renamed(i) : name_of(i));
      if (!have.count({k, r})) {
        // A rename begun after the last flush may have moved the key already; the one that
        // failed may have deleted the old key and not added the new one.
        if (!renamed_now && i % 3 == 0 && have.count({key_of(renamed(i)), r})) continue;
        if (!finished && current_ >= kRecords && i == (current_ - kRecords) * 3) continue;
        return "flushed key of record " + std::to_string(r) + " lost";
      }
    }
    if (finished) {
      if (entries.size() != kRecords) return "entries: " + std::to_string(entries.size());
      if (thorough) return cli_check(ix, dir + "/T.DBF");
    }
    return "";
  }

 private:
  Family f_;
  std::uint16_t buffers_;
  std::uint16_t mode_;
  int current_ = -1;  // the step in progress
};

// Builds an index over 40 records: afterwards the index is complete and checks clean, or the
// build failed and left no work file behind; the table is never touched.
class BuildWork : public Scenario {
 public:
  explicit BuildWork(Family f) : f_(f) {}
  void prepare(const std::string& dir) override {
    ASSERT_EQ(create_table(dir + "/T.DBF"), 0);
    DBFileHandle t = -1;
    ASSERT_EQ(DBOPENFILE(&t, (dir + "/T.DBF").c_str(), 1), 0);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(put_record(t, 0, name_of(i), i), 0);
    ASSERT_EQ(DBCLOSEFILE(t), 0);
  }
  int16_t act(const std::string& dir, int& level) override {
    DBFileHandle t = -1;
    FT_STEP(DBOPENFILE(&t, (dir + "/T.DBF").c_str(), 1));
    FT_STEP(f_.build(t, dir + "/I" + f_.ext()));
    level = 1;
    FT_STEP(DBCLOSEFILE(t));
    return 0;
  }
  std::string verify(const std::string& dir, int level, bool, bool thorough) override {
    std::vector<Row> rows;
    if (int16_t st = read_rows(dir + "/T.DBF", rows); st < 0 || rows.size() != 40) return "the table was harmed";
    // A build that succeeded may leave its work file when the one fault struck its deletion.
    auto stray = stray_files(dir, {"T.DBF", std::string("I") + f_.ext()});
    if (!stray.empty() && level == 0) return "work file left: " + *stray.begin();
    if (level == 0) return "";
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    if (std::string e = f_.check(dir + "/I" + f_.ext(), entries, true); !e.empty()) return "index damaged: " + e;
    if (entries.size() != 40) return "entries: " + std::to_string(entries.size());
    return thorough ? cli_check(dir + "/I" + f_.ext(), dir + "/T.DBF") : "";
  }

 private:
  Family f_;
};

// Packs a table of 12 records, 4 of them deleted: afterwards the table is either the old one or
// the packed one, complete; when the table's name is gone the backup holds the old one.
class TablePack : public Scenario {
 public:
  void prepare(const std::string& dir) override {
    ASSERT_EQ(create_table(dir + "/T.DBF"), 0);
    DBFileHandle t = -1;
    ASSERT_EQ(DBOPENFILE(&t, (dir + "/T.DBF").c_str(), 1), 0);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(put_record(t, 0, name_of(i), i), 0);
    for (std::uint32_t r : {2u, 5u, 6u, 11u}) ASSERT_EQ(DBMARKRECORDINACTIVE(t, r), 0);
    ASSERT_EQ(DBCLOSEFILE(t), 0);
  }
  int16_t act(const std::string& dir, int& level) override {
    DBFileHandle t = -1;
    FT_STEP(DBOPENFILE(&t, (dir + "/T.DBF").c_str(), 1));
    FT_STEP(DBPACKFILE(&t));
    level = 1;
    FT_STEP(DBCLOSEFILE(t));
    return 0;
  }
  static std::vector<Row> rows_of(bool packed) {
    std::vector<Row> out;
    for (int i = 0; i < 12; ++i)
      if (!packed || (i != 1 && i != 4 && i != 5 && i != 10)) out.push_back({name_of(i), double(i)});
    return out;
  }
  std::string verify(const std::string& dir, int level, bool, bool) override {
    std::vector<Row> rows;
    const bool table_there = std::filesystem::exists(dir + "/T.DBF");
    const std::string source = table_there ? dir + "/T.DBF" : dir + "/T.BAK";
    if (int16_t st = read_rows(source, rows); st < 0) return source + " does not read: " + std::to_string(st);
    if (rows == rows_of(true) && table_there) return "";
    if (rows == rows_of(false) && level == 0) return "";
    return source + " is neither the old nor the packed table (" + std::to_string(rows.size()) + " records)";
  }
};

// Packs a memo file behind a table of 6 records (2 deleted): afterwards every active record's
// memo reads back through its field, from the old file or the packed one.
class MemoPack : public Scenario {
 public:
  explicit MemoPack(memotest::Kind kind) : kind_(kind) {}
  std::string table(const std::string& dir) const { return dir + "/T.DBF"; }
  std::string memo(const std::string& dir) const { return dir + "/T" + memotest::memo_ext(kind_); }
  static std::string text(int i) { return std::string(static_cast<std::size_t>(200 + 450 * (i % 3)), static_cast<char>('a' + i)); }
  void prepare(const std::string& dir) override {
    ASSERT_EQ(memotest::create_memo_table(table(dir), kind_), 0);
    memotest::Memo m{kind_};
    ASSERT_EQ(m.create(memo(dir)), 0);
    ASSERT_EQ(m.open(memo(dir)), 0);
    DBFileHandle t = -1;
    ASSERT_EQ(DBOPENFILE(&t, table(dir).c_str(), memotest::table_type(kind_)), 0);
    for (int i = 0; i < 6; ++i) {
      int16_t st = 0;
      std::uint32_t b = m.put(text(i), st);
      ASSERT_EQ(st, 0);
      ASSERT_EQ(memotest::append_record(t, "rec" + std::to_string(i), b), 0);
    }
    ASSERT_EQ(DBMARKRECORDINACTIVE(t, 2), 0);
    ASSERT_EQ(DBMARKRECORDINACTIVE(t, 5), 0);
    ASSERT_EQ(DBCLOSEFILE(t), 0);
    ASSERT_EQ(m.close(), 0);
  }
  int16_t act(const std::string& dir, int& level) override {
    memotest::Memo m{kind_};
    DBFileHandle t = -1;
    FT_STEP(m.open(memo(dir)));
    FT_STEP(DBOPENFILE(&t, table(dir).c_str(), memotest::table_type(kind_)));
    FT_STEP(m.pack(t));
    level = 1;
    FT_STEP(DBCLOSEFILE(t));
    FT_STEP(m.close());
    return 0;
  }
  std::string verify(const std::string& dir, int, bool, bool) override {
    memotest::Memo m{kind_};
    const bool memo_there = std::filesystem::exists(memo(dir));
    const std::string source = memo_there ? memo(dir) : dir + "/T.BKT";
    if (int16_t st = m.open(source); st < 0) return source + " does not open: " + std::to_string(st);
    DBFileHandle t = -1;
    std::string problem;
    if (int16_t st = DBOPENFILE(&t, table(dir).c_str(), DB_OPEN_READONLY | memotest::table_type(kind_)); st < 0)
      problem = "the table does not open";
    for (int i = 0; i < 6 && problem.empty(); ++i) {
      if (i == 1 || i == 4) continue;
      std::uint32_t b = 0;
      if (DBGETRECORD(t, static_cast<std::uint32_t>(i + 1)) < 0 || DBGETFIELDDATA(t, 1, &b) < 0) problem = "record unreadable";
      int16_t st = 0;
      if (problem.empty() && m.get(b, st) != text(i)) problem = "memo of record " + std::to_string(i + 1) + " lost (block " + std::to_string(b) + ")";
    }
    if (t >= 0) DBCLOSEFILE(t);
    m.close();
    return problem;
  }

 private:
  memotest::Kind kind_;
};

struct Case {
  const char* name;
  std::function<std::unique_ptr<Scenario>()> make;
};

const std::vector<Case>& cases() {
  using memotest::Kind;
  static const std::vector<Case> all{
      {"TableAppendsRewrites", [] { return std::make_unique<TableWork>(); }},
      {"Dbt3PutsReplaces", [] { return std::make_unique<MemoWork>(Kind::Dbt3); }},
      {"Dbt4PutsReplaces", [] { return std::make_unique<MemoWork>(Kind::Dbt4); }},
      {"FptPutsReplaces", [] { return std::make_unique<MemoWork>(Kind::Fpt); }},
      {"NdxAddsDeletes", [] { return std::make_unique<IndexWork>(Family{true}); }},
      {"NtxAddsDeletes", [] { return std::make_unique<IndexWork>(Family{false}); }},
      {"NdxAddsDeletesFewBuffers", [] { return std::make_unique<IndexWork>(Family{true}, 3); }},
      {"NtxAddsDeletesFewBuffers", [] { return std::make_unique<IndexWork>(Family{false}, 3); }},
      {"NdxAddsDeletesWriteThrough", [] { return std::make_unique<IndexWork>(Family{true}, 0, DB_OPEN_WRITETHROUGH); }},
      {"NtxAddsDeletesWriteThrough", [] { return std::make_unique<IndexWork>(Family{false}, 0, DB_OPEN_WRITETHROUGH); }},
      {"NdxBuild", [] { return std::make_unique<BuildWork>(Family{true}); }},
      {"NtxBuild", [] { return std::make_unique<BuildWork>(Family{false}); }},
      {"TablePack", [] { return std::make_unique<TablePack>(); }},
      {"Dbt3Pack", [] { return std::make_unique<MemoPack>(Kind::Dbt3); }},
      {"Dbt4Pack", [] { return std::make_unique<MemoPack>(Kind::Dbt4); }},
      {"FptPack", [] { return std::make_unique<MemoPack>(Kind::Fpt); }},
  };
  return all;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Sweep : ::testing::TestWithParam<Case> {};

TEST_P(Sweep, EioAtEachCall) {
  sweep(GetParam().make, Call::Any, Fault::Eio, false);
}
TEST_P(Sweep, DiskFullFromEachWrite) { sweep(GetParam().make, Call::Write, Fault::Enospc, true); }
TEST_P(Sweep, EagainAtEachCall) {
  sweep(GetParam().make, Call::Any, Fault::Eagain, false);
}
TEST_P(Sweep, InterruptedCallsAreRetried) { sweep(GetParam().make, Call::Any, Fault::Eintr, false); }
TEST_P(Sweep, ShortTransfersAreRetried) { sweep(GetParam().make, Call::Any, Fault::Short, false); }

INSTANTIATE_TEST_SUITE_P(Work, Sweep, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace faulttest
