// Soak: eight processes insert, update and read records of one shared table with its memo file,
// an NDX and an NTX index, in network mode and under the record locks of an update. At the end
// every record, memo and key is present exactly once and both indexes check clean.
// RECLIB_SOAK_OPS sets the operations per process (the long form: tools/soak.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "reclib/common/process.hpp"
#include "reclib/memo/table_util.hpp"
#include "reclib/ndx/ndx_util.hpp"
#include "reclib/ntx/ntx_util.hpp"

namespace {

constexpr int kProcesses = 8;
constexpr int kKeyLength = 10;  // the NAME field
constexpr uint16_t kNetwork = DB_OPEN_NETWORK | DB_OPEN_SHARED;

int ops_per_process() {
  const char* v = std::getenv("RECLIB_SOAK_OPS");
  return v ? std::max(1, std::atoi(v)) : 150;
}

// Names are unique per process and insert; the version letter changes with each update.
std::string name_of(int worker, int insert, int version) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d%c%06d", worker, 'a' + version % 26, insert);
  return buf;
}
std::string memo_of(const std::string& name) {
  std::string t;
  while (t.size() < 40 + (name.back() - '0') * 90u) t += name + ";";
  return t;
}

struct Files {
  std::string table, memo, ndx, ntx;
};

// One writer's life; returns 0 or the step that failed, and leaves in `final` the name each of
// its records holds.
int worker(const Files& f, int w, int ops, std::map<std::uint32_t, std::string>& final) {
  std::mt19937 rng(4242 + w);
  DBFileHandle t = -1, n = -1, c = -1;
  memotest::Memo m{memotest::Kind::Dbt3};
  if (DBOPENFILE(&t, f.table.c_str(), kNetwork | 1) < 0) return 10;
  if (m.open(f.memo, kNetwork) < 0) return 11;
  if (DBD3OPENINDEX(&n, f.ndx.c_str(), kNetwork) < 0) return 12;
  if (DBCLOPENINDEX(&c, f.ntx.c_str(), kNetwork) < 0) return 13;
  DBSETLOCKRETRYCOUNT(30000);  // the others hold locks briefly: try again rather than fail
  std::vector<std::pair<std::uint32_t, int>> mine;  // record, insert number
  std::map<std::uint32_t, int> version;
  auto add_keys = [&](const std::string& name, std::uint32_t r) {
    std::string k = ntxtest::pad(name, kKeyLength);
    return DBD3ADDKEY(n, k.data(), r) >= 0 && DBCLADDKEY(c, k.data(), r) >= 0;
  };
  for (int i = 0; i < ops; ++i) {
    const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
    if (mine.empty() || pick < 5) {  // insert
      const std::string name = name_of(w, i, 0);
      int16_t st = 0;
      std::uint32_t block = m.put(memo_of(name), st);
      if (st < 0) return 20;
      if (memotest::append_record(t, name, block) < 0) return 21;
      std::uint32_t r = 0;
      if (DBGETRECORDNUMBER(t, &r) < 0) return 22;
      if (!add_keys(name, r)) return 23;
      mine.push_back({r, i});
      final[r] = name;
    } else if (pick < 8) {  // update under the record lock
      auto [r, ins] = mine[std::uniform_int_distribution<std::size_t>(0, mine.size() - 1)(rng)];
      const std::string old = final[r], name = name_of(w, ins, ++version[r]);
      if (DBLOCKRECORD(t, r) < 0) return 30;
      if (DBGETRECORD(t, r) < 0) return 31;
      std::uint32_t block = 0;
      if (DBGETFIELDDATA(t, 1, &block) < 0) return 32;
      int16_t st = 0;
      block = m.put(memo_of(name), st, block, DB_MEMO_REPLACE);
      if (st < 0) return 33;
      if (DBPUTSTRFIELD(t, 0, name.c_str()) < 0 || DBPUTFIELDDATA(t, 1, &block) < 0) return 34;
      std::uint32_t rr = r;
      if (DBPUTRECORD(t, &rr, DB_PUT_REWRITE) < 0) return 35;
      std::string k = ntxtest::pad(old, kKeyLength);
      if (DBD3DELETEKEY(n, k.data(), r) < 0 || DBCLDELETEKEY(c, k.data(), r) < 0) return 36;
      if (!add_keys(name, r)) return 37;
      if (DBUNLOCKRECORD(t, r) < 0) return 38;
      final[r] = name;
    } else {  // read any record and its memo
      std::uint32_t count = 0;
      if (DBGETRECORDCOUNT(t, &count) < 0) return 40;
      if (count == 0) continue;
      std::uint32_t r = std::uniform_int_distribution<std::uint32_t>(1, count)(rng);
      if (DBGETRECORD(t, r) < 0) return 41;
    }
  }
  if (DBD3CLOSEINDEX(n) < 0 || DBCLCLOSEINDEX(c) < 0 || m.close() < 0 || DBCLOSEFILE(t) < 0) return 50;
  return 0;
}

TEST(Soak, EightProcessesKeepEveryRecordMemoAndKey) {
  testutil::TempDir dir;
  testutil::Task task;
  Files f{dir.file("S.DBF"), dir.file("S.DBT"), dir.file("S.NDX"), dir.file("S.NTX")};
  ASSERT_EQ(memotest::create_memo_table(f.table, memotest::Kind::Dbt3), 0);
  ASSERT_EQ(memotest::Memo{memotest::Kind::Dbt3}.create(f.memo), 0);
  char expr[] = "NAME";
  ASSERT_EQ(DBD3CREATEINDEX(f.ndx.c_str(), 'C', expr, kKeyLength), 0);
  ASSERT_EQ(DBCLCREATEINDEX(f.ntx.c_str(), 'C', expr, kKeyLength, 0), 0);
  const int ops = ops_per_process();
  std::vector<std::pair<pid_t, std::string>> children;
  for (int w = 0; w < kProcesses; ++w) {
    std::string out = dir.file("W" + std::to_string(w) + ".TXT");
    pid_t pid = testutil::spawn_task(
        [&] {
          std::map<std::uint32_t, std::string> final;
          int rc = worker(f, w, ops, final);
          std::FILE* o = std::fopen(out.c_str(), "w");
          for (auto& [r, name] : final) std::fprintf(o, "%u %s\n", r, name.c_str());
          std::fclose(o);
          return rc;
        },
        20, testutil::ChildEnd::kNoTerminate);
    children.push_back({pid, out});
  }
  std::map<std::uint32_t, std::string> expected;
  for (auto& [pid, out] : children) {
    const int step = testutil::wait_exit(pid);
    EXPECT_EQ(step, 0) << "a writer failed at step " << step;
    std::FILE* in = std::fopen(out.c_str(), "r");
    ASSERT_NE(in, nullptr);
    unsigned r = 0;
    char name[32];
    while (std::fscanf(in, "%u %31s", &r, name) == 2) EXPECT_TRUE(expected.emplace(r, name).second) << "record " << r << " given twice";
    std::fclose(in);
  }
  // The table: every record once, with its last name and memo.
  DBFileHandle t = -1;
  memotest::Memo m{memotest::Kind::Dbt3};
  ASSERT_EQ(DBOPENFILE(&t, f.table.c_str(), DB_OPEN_READONLY | 1), 0);
  ASSERT_EQ(m.open(f.memo, DB_OPEN_READONLY), 0);
  std::uint32_t count = 0;
  ASSERT_EQ(DBGETRECORDCOUNT(t, &count), 0);
  EXPECT_EQ(count, expected.size());
  std::set<std::pair<std::string, std::uint32_t>> keys;
  for (auto& [r, name] : expected) {
    ASSERT_GE(DBGETRECORD(t, r), 0);
    char got[kKeyLength + 1] = {};
    DBGETSTRFIELD(t, 0, got);
    EXPECT_EQ(ntxtest::pad(got, kKeyLength), ntxtest::pad(name, kKeyLength)) << "record " << r;
    std::uint32_t block = 0;
    DBGETFIELDDATA(t, 1, &block);
    int16_t st = 0;
    EXPECT_EQ(m.get(block, st), memo_of(name)) << "memo of record " << r;
    keys.insert({ntxtest::pad(name, kKeyLength), r});
  }
  DBCLOSEFILE(t);
  m.close();
  // Both indexes: sound trees holding exactly the records' keys.
  auto ndx = ndxtest::check_tree(f.ndx, false);
  EXPECT_EQ(ndx.error, "");
  std::set<std::pair<std::string, std::uint32_t>> in_ndx, in_ntx;
  for (auto& e : ndx.entries) EXPECT_TRUE(in_ndx.insert({e.key, e.recno}).second) << "NDX entry twice: " << e.key;
  auto ntx = ntxtest::check_tree(f.ntx, false, false);
  EXPECT_EQ(ntx.error, "");
  for (auto& e : ntx.entries) EXPECT_TRUE(in_ntx.insert({e.key, e.recno}).second) << "NTX entry twice: " << e.key;
  EXPECT_EQ(in_ndx, keys);
  EXPECT_EQ(in_ntx, keys);
  std::printf("soak: %d processes x %d operations, %zu records\n", kProcesses, ops, expected.size());
}

}  // namespace
