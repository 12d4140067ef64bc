// Crash tests: a child process works on the files in network mode and is killed with SIGKILL at
// a random moment (fixed seeds); the parent reopens the files and checks that everything the child
// had completed is there, and that a pack killed at any point leaves the old or the new files
// complete (or, between its two renames, the old ones under the backup name).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "reclib/common/process.hpp"
#include "reclib/common/testutil.hpp"
#include "reclib/mdx/mdx_util.hpp"
#include "reclib/memo/table_util.hpp"
#include "reclib/ndx/ndx_util.hpp"
#include "reclib/ntx/ntx_util.hpp"
#include "reclib.h"

namespace {

// Network mode commits every write: a file system in memory keeps the trials quick.
const bool kInMemoryTemp = [] {
  if (!std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 0);
  return true;
}();

constexpr int kTrials = 100;
constexpr int kNameWidth = 20;
constexpr uint16_t kNetwork = DB_OPEN_NETWORK | DB_OPEN_SHARED;

// What a child reports after each completed call: its step and a value (a memo block).
struct Report {
  std::uint32_t step;
  std::uint32_t value;
};

// Runs `work` in a child that reports through `report`, kills it after `delay`, and returns what
// it reported as completed. With `after_first`, the delay runs from the child's first report, so
// that a slow start (a sanitizer build, a loaded machine) does not eat it.
std::vector<Report> run_killed(const std::function<void(const std::function<void(Report)>&)>& work,
                               std::chrono::microseconds delay, bool after_first = true) {
  int p[2];
  if (::pipe(p) != 0) return {};
  pid_t pid = testutil::spawn_task(
      [&] {
        ::close(p[0]);
        work([&](Report r) {
          if (::write(p[1], &r, sizeof r) != sizeof r) ::_exit(4);
        });
        return 0;
      },
      20, testutil::ChildEnd::kNoTerminate);
  ::close(p[1]);
  std::vector<Report> out;
  Report r{};
  if (after_first && ::read(p[0], &r, sizeof r) == sizeof r) out.push_back(r);
  // The kill comes after `delay`, or not at all when the child finished before.
  const auto until = std::chrono::steady_clock::now() + delay;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  while (::read(p[0], &r, sizeof r) == sizeof r) out.push_back(r);
  ::close(p[0]);
  return out;
}

std::string name_of(std::uint32_t i) { return "N" + std::to_string((i * 7919u) % 100003u) + "-" + std::to_string(i); }

int16_t create_table(const std::string& path) {
  DBFIELDDESC f[1]{};
  std::strcpy(f[0].name, "NAME");
  f[0].type = 'C';
  f[0].width = kNameWidth;
  return DBCREATEFILE(path.c_str(), 1, f, 1);
}

int16_t append(DBFileHandle t, const std::string& name) {
  int16_t st = DBCLEARBUFFER(t);
  if (st >= 0) st = DBPUTSTRFIELD(t, 0, name.c_str());
  std::uint32_t r = 0;
  if (st >= 0) st = DBPUTRECORD(t, &r, DB_PUT_APPEND);
  return st;
}

// Reads the NAME of every record; empty with `problem` set when the table does not read.
std::vector<std::string> names(const std::string& path, std::string& problem) {
  std::vector<std::string> out;
  DBFileHandle t = -1;
  int16_t st = DBOPENFILE(&t, path.c_str(), DB_OPEN_READONLY | 1);
  if (st < 0) {
    problem = "the table does not open: " + std::to_string(st);
    return out;
  }
  std::uint32_t n = 0;
  DBGETRECORDCOUNT(t, &n);
  for (std::uint32_t r = 1; r <= n; ++r) {
    if (DBGETRECORD(t, r) < 0) {
      problem = "record " + std::to_string(r) + " unreadable";
      break;
    }
    char buf[kNameWidth + 1] = {};
    DBGETSTRFIELD(t, 0, buf);
    std::string s = buf;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    out.push_back(s);
  }
  DBCLOSEFILE(t);
  return out;
}

std::chrono::microseconds random_delay(std::mt19937& rng, int max_us) {
  return std::chrono::microseconds(std::uniform_int_distribution<int>(0, max_us)(rng));
}

struct Crash : ::testing::Test {
  testutil::Task task;
};

TEST_F(Crash, AppendedRecordsSurvive) {
  std::mt19937 rng(19001);
  int killed_midway = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    testutil::TempDir dir;
    const std::string table = dir.file("T.DBF");
    ASSERT_EQ(create_table(table), 0);
    auto done = run_killed(
        [&](const auto& report) {
          DBFileHandle t = -1;
          if (DBOPENFILE(&t, table.c_str(), kNetwork | 1) < 0) ::_exit(5);
          for (std::uint32_t i = 0; i < 3000; ++i) {
            if (append(t, name_of(i)) < 0) ::_exit(6);
            report({i, 0});
          }
        },
        random_delay(rng, 20000));
    std::string problem;
    auto got = names(table, problem);
    ASSERT_EQ(problem, "") << "trial " << trial;
    ASSERT_GE(got.size(), done.size()) << "trial " << trial << ": completed records lost";
    for (std::size_t i = 0; i < done.size(); ++i) ASSERT_EQ(got[i], name_of(static_cast<std::uint32_t>(i))) << "trial " << trial;
    killed_midway += !done.empty() && done.size() < 3000;
  }
  EXPECT_GT(killed_midway, kTrials / 4) << "the kills rarely landed inside the work";
}

struct MemoCrash : ::testing::TestWithParam<memotest::Kind> {
  testutil::Task task;
};

TEST_P(MemoCrash, PutMemosSurvive) {
  const memotest::Kind kind = GetParam();
  std::mt19937 rng(19002 + static_cast<int>(kind));
  auto text = [](std::uint32_t i) { return std::string(20 + (i * 37) % 700, static_cast<char>('a' + i % 26)); };
  int killed_midway = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    testutil::TempDir dir;
    const std::string path = dir.file(std::string("M") + memotest::memo_ext(kind));
    ASSERT_EQ(memotest::Memo{kind}.create(path), 0);
    auto done = run_killed(
        [&](const auto& report) {
          memotest::Memo m{kind};
          if (m.open(path, kNetwork) < 0) ::_exit(5);
          for (std::uint32_t i = 0; i < 2000; ++i) {
            int16_t st = 0;
            std::uint32_t b = m.put(text(i), st);
            if (st < 0) ::_exit(6);
            report({i, b});
          }
        },
        random_delay(rng, 20000));
    memotest::Memo m{kind};
    ASSERT_EQ(m.open(path, DB_OPEN_READONLY), 0) << "trial " << trial;
    for (const Report& r : done) {
      int16_t st = 0;
      ASSERT_EQ(m.get(r.value, st), text(r.step)) << "trial " << trial << ", memo " << r.step;
    }
    m.close();
    killed_midway += !done.empty() && done.size() < 2000;
  }
  EXPECT_GT(killed_midway, kTrials / 4) << "the kills rarely landed inside the work";
}

INSTANTIATE_TEST_SUITE_P(Kinds, MemoCrash,
                         ::testing::Values(memotest::Kind::Dbt3, memotest::Kind::Dbt4, memotest::Kind::Fpt),
                         [](const auto& i) { return std::string(memotest::kind_name(i.param)); });

// Both index families: a writer appends records and adds their keys in network mode.
struct IndexCrash : ::testing::TestWithParam<bool> {
  testutil::Task task;
  bool ndx = GetParam();
  const char* ext() const { return ndx ? ".NDX" : ".NTX"; }
};

// Whether a search through the library finds the entry (key and record number).
bool found_by_search(bool ndx, const std::string& index, const std::string& key, std::uint32_t recno) {
  DBFileHandle x = -1;
  if ((ndx ? DBD3OPENINDEX(&x, index.c_str(), DB_OPEN_READONLY) : DBCLOPENINDEX(&x, index.c_str(), DB_OPEN_READONLY)) < 0)
    return false;
  std::string k = key;
  k.push_back('\0');
  std::uint32_t r = recno;
  int16_t st = ndx ? DBD3KEYSEARCH(x, k.data(), &r, DB_D3_SEARCH_KEY_RECNO) : DBCLKEYSEARCH(x, k.data(), &r, DB_CL_SEARCH_KEY_RECNO);
  ndx ? DBD3CLOSEINDEX(x) : DBCLCLOSEINDEX(x);
  return st == 0 && r == recno;
}

// `reclib index repair` (exit status) and `reclib index check` output.
int run_reclib(const std::string& args, std::string* out = nullptr) {
  std::string cmd = std::string(TEST_BINARY_DIR) + "/bin/reclib " + args + " 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p))
    if (out) *out += buf;
  int rc = ::pclose(p);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A kill between the page writes of a split leaves every completed key reachable by a search; it
// may leave the entries the split moved also in the page that gave them up (where no search
// reaches them) and a page nothing points to. `reclib index repair` mends both without a rebuild.
TEST_P(IndexCrash, AddedKeysSurvive) {
  std::mt19937 rng(ndx ? 19010 : 19011);
  int killed_midway = 0, repaired = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    testutil::TempDir dir;
    const std::string table = dir.file("T.DBF"), index = dir.file(std::string("I") + ext());
    ASSERT_EQ(create_table(table), 0);
    char expr[] = "NAME";
    ASSERT_EQ(ndx ? DBD3CREATEINDEX(index.c_str(), 'C', expr, kNameWidth)
                  : DBCLCREATEINDEX(index.c_str(), 'C', expr, kNameWidth, 0),
              0);
    auto done = run_killed(
        [&](const auto& report) {
          DBFileHandle t = -1, x = -1;
          if (DBOPENFILE(&t, table.c_str(), kNetwork | 1) < 0) ::_exit(5);
          if ((ndx ? DBD3OPENINDEX(&x, index.c_str(), kNetwork) : DBCLOPENINDEX(&x, index.c_str(), kNetwork)) < 0) ::_exit(5);
          for (std::uint32_t i = 0; i < 1500; ++i) {
            if (append(t, name_of(i)) < 0) ::_exit(6);
            std::string key = ntxtest::pad(name_of(i), kNameWidth);
            if ((ndx ? DBD3ADDKEY(x, key.data(), i + 1) : DBCLADDKEY(x, key.data(), i + 1)) < 0) ::_exit(7);
            report({i, 0});
          }
        },
        random_delay(rng, 30000));
    killed_midway += !done.empty() && done.size() < 1500;
    std::string problem;
    auto got = names(table, problem);
    ASSERT_EQ(problem, "") << "trial " << trial;
    ASSERT_GE(got.size(), done.size()) << "trial " << trial << ": completed records lost";
    for (const Report& r : done)
      ASSERT_TRUE(found_by_search(ndx, index, ntxtest::pad(name_of(r.step), kNameWidth), r.step + 1))
          << "trial " << trial << ": the completed key of record " << r.step + 1 << " is not found";
    auto tree_error = [&] {
      return ndx ? ndxtest::check_tree(index, false).error : ntxtest::check_tree(index, false, false).error;
    };
    if (!tree_error().empty()) {
      ++repaired;
      std::string out;
      ASSERT_EQ(run_reclib("index repair '" + index + "'", &out), 0) << "trial " << trial << ": " << out;
      ASSERT_EQ(tree_error(), "") << "trial " << trial << ", after the repair: " << out;
    }
    // Sound now, with every completed key and nothing twice.
    std::set<std::pair<std::string, std::uint32_t>> have;
    std::size_t entries = 0;
    if (ndx) {
      for (auto& e : ndxtest::check_tree(index, false).entries) have.insert({e.key, e.recno}), ++entries;
    } else {
      for (auto& e : ntxtest::check_tree(index, false, false).entries) have.insert({e.key, e.recno}), ++entries;
    }
    ASSERT_EQ(have.size(), entries) << "trial " << trial << ": an entry twice";
    for (const Report& r : done)
      ASSERT_TRUE(have.count({ntxtest::pad(name_of(r.step), kNameWidth), r.step + 1})) << "trial " << trial;
  }
  EXPECT_GT(killed_midway, kTrials / 4) << "the kills rarely landed inside the work";
  if (repaired > 0) std::printf("%d of %d killed writers left an index that the repair mended\n", repaired, kTrials);
}

INSTANTIATE_TEST_SUITE_P(Families, IndexCrash, ::testing::Values(true, false),
                         [](const auto& i) { return std::string(i.param ? "Ndx" : "Ntx"); });

// The files of many tags: a writer appends records and adds their keys to two tags of one MDX
// or CDX file in network mode (tag B's keys are the names reversed, so that the two trees split
// at other moments and take their pages from one free list).
struct TaggedCrash : ::testing::TestWithParam<bool> {
  testutil::Task task;
  bool mdx = GetParam();
  std::string path(const testutil::TempDir& d) const { return d.file(mdx ? "I.MDX" : "I.CDX"); }
  static std::string key(int tag, std::uint32_t i) {
    std::string k = ntxtest::pad(name_of(i), kNameWidth);
    if (tag == 1) std::reverse(k.begin(), k.end());
    return k;
  }
  int16_t create(const std::string& p) const {
    DBFileHandle h = -1;
    char e1[] = "NAME", e2[] = "NAME";
    int16_t st = mdx ? DBD4CREATEINDEX(p.c_str(), 1, 0) : DBFPCREATEINDEX(p.c_str());
    if (st >= 0) st = mdx ? DBD4OPENINDEX(&h, p.c_str(), 0) : DBFPOPENINDEX(&h, p.c_str(), 0);
    if (st < 0) return st;
    if (mdx) {
      st = DBD4CREATETAG(h, "A", 'C', e1, kNameWidth);
      if (st >= 0) st = DBD4CREATETAG(h, "B", 'C', e2, kNameWidth);
      DBD4CLOSEINDEX(h);
    } else {
      st = DBFPCREATETAG(h, "A", 'C' | DB_FP_COMPOUND, e1, kNameWidth);
      if (st >= 0) st = DBFPCREATETAG(h, "B", 'C' | DB_FP_COMPOUND, e2, kNameWidth);
      DBFPCLOSEINDEX(h);
    }
    return st;
  }
  int16_t open(const std::string& p, uint16_t mode, DBFileHandle& h, DBTagHandle (&tags)[2]) const {
    int16_t st = mdx ? DBD4OPENINDEX(&h, p.c_str(), mode) : DBFPOPENINDEX(&h, p.c_str(), mode);
    for (int t = 0; t < 2 && st >= 0; ++t)
      st = mdx ? DBD4OPENNAMEDTAG(&tags[t], h, t ? "B" : "A") : DBFPOPENNAMEDTAG(&tags[t], h, t ? "B" : "A");
    return st;
  }
  int16_t add(DBTagHandle t, const std::string& k, std::uint32_t r) const {
    return mdx ? DBD4ADDKEY(t, k.data(), r) : DBFPADDKEY(t, k.data(), r);
  }
  bool found(DBTagHandle t, const std::string& k, std::uint32_t r) const {
    std::string key = k;
    key.push_back('\0');
    std::uint32_t got = r;
    int16_t st = mdx ? DBD4KEYSEARCH(t, key.data(), &got, 2) : DBFPKEYSEARCH(t, key.data(), &got, 2);
    return st == 0 && got == r;
  }
  // Every entry of a tag walked forward, in order and once each; empty error when so.
  std::string walk(DBTagHandle t, std::set<std::pair<std::string, std::uint32_t>>& out) const {
    std::vector<char> k(kNameWidth + 1);
    std::uint32_t r = 0;
    std::pair<std::string, std::uint32_t> last;
    int16_t st = mdx ? DBD4GOFIRSTKEY(t, k.data(), &r) : DBFPGOFIRSTKEY(t, k.data(), &r);
    for (; st == 0; st = mdx ? DBD4GONEXTKEY(t, k.data(), &r) : DBFPGONEXTKEY(t, k.data(), &r)) {
      std::pair<std::string, std::uint32_t> e{std::string(k.data(), kNameWidth), r};
      if (!out.empty() && !(last < e)) return "out of order or twice at record " + std::to_string(r);
      out.insert(e);
      last = e;
      if (out.size() > 100000) return "the walk does not end";
    }
    return st < 0 ? "walk failed: " + std::to_string(st) : "";
  }
};

// A kill at any moment leaves every completed key of both tags found by a search and walked once
// in order, the file's free list sound, and no page both free and in a tree. A split killed
// between its page writes may leave stale entries, as in NDX: `reclib index check` reports them
// and `reclib index repair` mends them.
TEST_P(TaggedCrash, AddedKeysSurvive) {
  std::mt19937 rng(mdx ? 19020 : 19021);
  int killed_midway = 0, repaired = 0;
  constexpr std::uint32_t kAdds = 1000;
  for (int trial = 0; trial < kTrials; ++trial) {
    testutil::TempDir dir;
    const std::string table = dir.file("T.DBF"), index = path(dir);
    ASSERT_EQ(create_table(table), 0);
    ASSERT_EQ(create(index), 0);
    auto done = run_killed(
        [&](const auto& report) {
          DBFileHandle t = -1, x = -1;
          DBTagHandle tags[2] = {-1, -1};
          if (DBOPENFILE(&t, table.c_str(), kNetwork | 1) < 0) ::_exit(5);
          if (open(index, kNetwork, x, tags) < 0) ::_exit(5);
          for (std::uint32_t i = 0; i < kAdds; ++i) {
            if (append(t, name_of(i)) < 0) ::_exit(6);
            for (int g = 0; g < 2; ++g)
              if (add(tags[g], key(g, i), i + 1) < 0) ::_exit(7);
            report({i, 0});
          }
        },
        random_delay(rng, 30000));
    killed_midway += !done.empty() && done.size() < kAdds;
    std::string problem;
    auto got = names(table, problem);
    ASSERT_EQ(problem, "") << "trial " << trial;
    ASSERT_GE(got.size(), done.size()) << "trial " << trial << ": completed records lost";
    // The MDX file read independently: empty when every tree and the free list are sound.
    auto mdx_error = [&]() -> std::string {
      mdxtest::FileView f = mdxtest::view(index);
      std::string error;
      std::vector<std::uint32_t> list = f.free_list(error);
      if (!error.empty()) return "the free list: " + error;
      std::set<std::uint32_t> used(list.begin(), list.end());
      for (unsigned t = 1; t <= f.tag_count(); ++t) {
        mdxtest::TreeReport rep = mdxtest::check_tree(f, t, false);
        if (!rep.error.empty()) return "tag " + std::to_string(t) + ": " + rep.error;
        for (std::uint32_t pg : rep.pages)
          if (!used.insert(pg).second) return "page " + std::to_string(pg) + " twice";
      }
      return "";
    };
    // A CDX split killed between its node writes can leave the node that gave up keys still
    // holding them (a walk along the leaves meets them twice) and links that skip the new node.
    auto cdx_error = [&]() -> std::string {
      DBFileHandle x = -1;
      DBTagHandle tags[2] = {-1, -1};
      if (open(index, DB_OPEN_READONLY, x, tags) != 0) return "the index does not open";
      std::string error;
      for (int g = 0; g < 2 && error.empty(); ++g) {
        std::set<std::pair<std::string, std::uint32_t>> have;
        error = walk(tags[g], have);
        if (!error.empty()) error = "tag " + std::to_string(g) + ": " + error;
      }
      DBFPCLOSEINDEX(x);
      return error;
    };
    const std::string damage = mdx ? mdx_error() : cdx_error();
    if (!damage.empty()) {
      ++repaired;
      std::string out;
      EXPECT_NE(run_reclib("index check '" + index + "' '" + table + "' --tag A", &out), 0) << "trial " << trial;
      EXPECT_NE(out.find("stale"), std::string::npos) << "trial " << trial << ": " << damage << "\n" << out;
      out.clear();
      ASSERT_EQ(run_reclib("index repair '" + index + "'", &out), 0) << "trial " << trial << ": " << out;
      ASSERT_EQ(mdx ? mdx_error() : cdx_error(), "") << "trial " << trial << ", after the repair: " << out;
    }
    DBFileHandle x = -1;
    DBTagHandle tags[2] = {-1, -1};
    ASSERT_EQ(open(index, DB_OPEN_READONLY, x, tags), 0) << "trial " << trial;
    for (int g = 0; g < 2; ++g) {
      for (const Report& r : done)
        ASSERT_TRUE(found(tags[g], key(g, r.step), r.step + 1))
            << "trial " << trial << ": tag " << g << ": the completed key of record " << r.step + 1 << " is not found";
      std::set<std::pair<std::string, std::uint32_t>> have;
      const std::string walked = walk(tags[g], have);
      ASSERT_EQ(walked, "") << "trial " << trial << ": tag " << g;
      ASSERT_LE(have.size(), got.size()) << "trial " << trial << ": tag " << g << " has entries of no record";
    }
    mdx ? DBD4CLOSEINDEX(x) : DBFPCLOSEINDEX(x);
  }
  EXPECT_GT(killed_midway, kTrials / 4) << "the kills rarely landed inside the work";
  if (repaired > 0) std::printf("%d of %d killed writers left an index that the repair mended\n", repaired, kTrials);
}

INSTANTIATE_TEST_SUITE_P(Families, TaggedCrash, ::testing::Values(true, false),
                         [](const auto& i) { return std::string(i.param ? "Mdx" : "Cdx"); });

// Packs killed at any point: the table's name holds the old table or the packed one, complete;
// when it holds nothing, the backup holds the old table.
TEST_F(Crash, KilledTablePackLeavesOldOrNewFiles) {
  constexpr std::uint32_t kRecords = 3000;
  auto fill = [&](const std::string& table) {
    ASSERT_EQ(create_table(table), 0);
    DBFileHandle t = -1;
    ASSERT_EQ(DBOPENFILE(&t, table.c_str(), 1), 0);
    for (std::uint32_t i = 0; i < kRecords; ++i) ASSERT_EQ(append(t, name_of(i)), 0);
    for (std::uint32_t r = 1; r <= kRecords; r += 3) ASSERT_EQ(DBMARKRECORDINACTIVE(t, r), 0);
    ASSERT_EQ(DBCLOSEFILE(t), 0);
  };
  std::vector<std::string> old_names, new_names;
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    old_names.push_back(name_of(i));
    if (i % 3 != 0) new_names.push_back(name_of(i));
  }
  auto pack = [](const std::string& table) {
    return [table](const auto& report) {
      DBFileHandle t = -1;
      if (DBOPENFILE(&t, table.c_str(), 1) < 0) ::_exit(5);
      if (DBPACKFILE(&t) < 0) ::_exit(6);
      report({0, 0});
      DBCLOSEFILE(t);
    };
  };
  // How long a whole pack takes, so that the kills spread over it.
  auto duration = [&] {
    testutil::TempDir dir;
    fill(dir.file("T.DBF"));
    auto start = std::chrono::steady_clock::now();
    auto done = run_killed(pack(dir.file("T.DBF")), std::chrono::seconds(5), false);
    EXPECT_EQ(done.size(), 1u);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  }();
  std::mt19937 rng(19020);
  int saw_old = 0, saw_new = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    testutil::TempDir dir;
    const std::string table = dir.file("T.DBF");
    fill(table);
    auto done = run_killed(pack(table), random_delay(rng, static_cast<int>(duration.count() * 5 / 4)), false);
    const bool there = std::filesystem::exists(table);
    std::string problem;
    auto got = names(there ? table : dir.file("T.BAK"), problem);
    ASSERT_EQ(problem, "") << "trial " << trial << (there ? "" : " (backup)");
    if (got == new_names && there) {
      ++saw_new;
    } else {
      ASSERT_EQ(got, old_names) << "trial " << trial << ": neither the old nor the packed table";
      ASSERT_TRUE(done.empty()) << "trial " << trial << ": the pack reported success";
      ++saw_old;
    }
  }
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);
}

// A memo pack killed at any point: every active record's memo reads back through its field from
// the file under the memo file's name (the old one, or the packed one with the renumbered fields).
TEST_P(MemoCrash, KilledMemoPackKeepsEveryMemo) {
  const memotest::Kind kind = GetParam();
  constexpr std::uint32_t kRecords = 600;
  auto text = [](std::uint32_t i) { return std::string(30 + (i * 53) % 400, static_cast<char>('a' + i % 26)); };
  auto fill = [&](const std::string& table, const std::string& memo) {
    ASSERT_EQ(memotest::create_memo_table(table, kind), 0);
    memotest::Memo m{kind};
    ASSERT_EQ(m.create(memo), 0);
    ASSERT_EQ(m.open(memo), 0);
    DBFileHandle t = -1;
    ASSERT_EQ(DBOPENFILE(&t, table.c_str(), memotest::table_type(kind)), 0);
    for (std::uint32_t i = 0; i < kRecords; ++i) {
      int16_t st = 0;
      std::uint32_t b = m.put(text(i), st);
      ASSERT_EQ(st, 0);
      ASSERT_EQ(memotest::append_record(t, "r" + std::to_string(i), b), 0);
    }
    for (std::uint32_t r = 1; r <= kRecords; r += 4) ASSERT_EQ(DBMARKRECORDINACTIVE(t, r), 0);
    ASSERT_EQ(DBCLOSEFILE(t), 0);
    ASSERT_EQ(m.close(), 0);
  };
  auto pack = [&](const std::string& table, const std::string& memo) {
    return [=](const auto& report) {
      memotest::Memo m{kind};
      DBFileHandle t = -1;
      if (m.open(memo) < 0 || DBOPENFILE(&t, table.c_str(), memotest::table_type(kind)) < 0) ::_exit(5);
      if (m.pack(t) < 0) ::_exit(6);
      report({0, 0});
    };
  };
  const std::string memo_name = std::string("T") + memotest::memo_ext(kind);
  auto duration = [&] {
    testutil::TempDir dir;
    fill(dir.file("T.DBF"), dir.file(memo_name));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_killed(pack(dir.file("T.DBF"), dir.file(memo_name)), std::chrono::seconds(10), false).size(), 1u);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  }();
  auto reads_back = [&](const std::string& memo, const std::string& table) {
    memotest::Memo m{kind};
    if (m.open(memo, DB_OPEN_READONLY) < 0) return false;
    DBFileHandle t = -1;
    bool ok = DBOPENFILE(&t, table.c_str(), DB_OPEN_READONLY | memotest::table_type(kind)) >= 0;
    for (std::uint32_t i = 0; ok && i < kRecords; ++i) {
      if (i % 4 == 0) continue;
      std::uint32_t b = 0;
      int16_t st = 0;
      ok = DBGETRECORD(t, i + 1) >= 0 && DBGETFIELDDATA(t, 1, &b) >= 0 && m.get(b, st) == text(i);
    }
    if (t >= 0) DBCLOSEFILE(t);
    m.close();
    return ok;
  };
  std::mt19937 rng(19030 + static_cast<int>(kind));
  int renamed_by_hand = 0, torn = 0, first_torn = -1;
  for (int trial = 0; trial < kTrials / 4; ++trial) {
    testutil::TempDir dir;
    fill(dir.file("T.DBF"), dir.file(memo_name));
    run_killed(pack(dir.file("T.DBF"), dir.file(memo_name)), random_delay(rng, static_cast<int>(duration.count() * 5 / 4)),
               false);
    // The file every active record's memo reads back from; the table and the memo file cannot
    // change together, so a kill between the table's renumbering and the renames leaves the
    // matching memo file under the work file's name.
    std::string matching;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      const std::string f = e.path().string();
      if (f.ends_with(".DBF") || f.ends_with(".BAK")) continue;
      if (reads_back(f, dir.file("T.DBF"))) matching = e.path().filename().string();
      if (matching == memo_name) break;
    }
    if (matching.empty()) {
      if (torn++ == 0) first_torn = trial;
      continue;
    }
    renamed_by_hand += matching != memo_name;
  }
  // The memo file's name may hold the old memos while the table already holds the new numbers
  // (killed between the swaps): the matching file is then the backup; the test reports how often.
  if (renamed_by_hand > 0) std::printf("%d of %d killed packs left the matching memo file under another name\n", renamed_by_hand, kTrials / 4);
  EXPECT_EQ(torn, 0) << torn << " of " << kTrials / 4 << " killed packs (first: trial " << first_torn
                     << ") left a table whose memo fields match no memo file";
}

}  // namespace
