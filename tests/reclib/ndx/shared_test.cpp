// Shared indexes: several processes adding at once under the whole-index lock, and the saved
// position of shared write-through mode following other handles' changes.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "reclib/common/process.hpp"
#include "reclib/common/split_race.hpp"
#include "reclib/ndx/ndx_util.hpp"

namespace {

using ndxtest::pad;

std::string key_of(int process, int i) {
  char k[11];
  std::snprintf(k, sizeof k, "P%dK%05d", process, (i * 7919) % 100000);
  return pad(k, 10);
}

using testutil::retry_locked;

struct ProcessCase {
  const char* name;
  uint16_t mode;
  bool explicit_lock;  // the host takes DBD3LOCKINDEX around each add
};

class ManyProcesses : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ManyProcesses, EveryKeyFoundExactlyOnce) {
  const ProcessCase& c = GetParam();
  testutil::TempDir dir;
  std::string path = dir.file("SHARED.NDX");
  {
    testutil::Task task;
    char expr[] = "K";
    ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), 'C', expr, 10), 0);
  }
  const int processes = 4, per_process = 250;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    pid_t pid = testutil::spawn_task([&, p] {
      int status = 0;
      DBFileHandle h = -1;
      // 207 is possible: another process may be between growing the file and counting the page.
      if (DBD3OPENINDEX(&h, path.c_str(), c.mode) < 0) return 11;
      for (int i = 0; i < per_process && status == 0; ++i) {
        std::string k = key_of(p, i);
        int16_t st = retry_locked([&]() -> int16_t {
          if (c.explicit_lock) {
            int16_t l = DBD3LOCKINDEX(h);
            if (l != 0) return l;
          }
          int16_t a = DBD3ADDKEY(h, k.c_str(), static_cast<uint32_t>(p * 1000 + i + 1));
          if (c.explicit_lock) {
            if (c.mode & (DB_OPEN_WRITETHROUGH | DB_OPEN_NETWORK)) {
              DBD3UNLOCKINDEX(h);
            } else {
              int16_t f = DBD3FLUSHINDEX(h);
              DBD3UNLOCKINDEX(h);
              if (a == 0 && f != 0) return f;
            }
          }
          return a;
        });
        if (st != 0) {
          std::fprintf(stderr, "add %d: %d\n", i, st);
          status = 20;
        }
        // Reads between the writes see a consistent tree. A host that locks for its updates
        // locks for its reads too: without the lock, a delayed-write handle may mix its cached
        // pages with pages another process is rewriting at that moment.
        char buf[11];
        uint32_t r = 0;
        std::strcpy(buf, k.c_str());
        if (status == 0) {
          int16_t found = retry_locked([&]() -> int16_t {
            if (c.explicit_lock) {
              int16_t l = DBD3LOCKINDEX(h);
              if (l != 0) return l;
            }
            int16_t f = DBD3KEYSEARCH(h, buf, &r, 1);
            if (c.explicit_lock) DBD3UNLOCKINDEX(h);
            return f;
          });
          if (found != 0) status = 21;
        }
      }
      if (DBD3CLOSEINDEX(h) != 0 && status == 0) status = 12;
      return status;
    });
    ASSERT_GE(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) EXPECT_EQ(testutil::wait_exit(pid), 0);
  testutil::Task task;
  ndxtest::TreeReport rep = ndxtest::check_tree(path);
  ASSERT_EQ(rep.error, "");
  ASSERT_EQ(rep.entries.size(), static_cast<std::size_t>(processes * per_process));
  DBFileHandle h = -1;
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0), 0);
  for (int p = 0; p < processes; ++p) {
    for (int i = 0; i < per_process; ++i) {
      char buf[11];
      std::strcpy(buf, key_of(p, i).c_str());
      uint32_t r = 0;
      ASSERT_EQ(DBD3KEYSEARCH(h, buf, &r, 1), 0);
      EXPECT_EQ(r, static_cast<uint32_t>(p * 1000 + i + 1));
      uint32_t next = 0;
      int16_t st = DBD3GONEXTKEY(h, buf, &next);
      EXPECT_TRUE(st != 0 || std::string(buf) != key_of(p, i));  // found exactly once
    }
  }
  ASSERT_EQ(DBD3CLOSEINDEX(h), 0);
}

// A search stopped after its header read while another process splits the root leaf.
const testutil::SplitFamily kNdx{
    "SPLIT.NDX",
    [](const std::string& path) -> int16_t {
      char expr[] = "K";
      return DBD3CREATEINDEX(path.c_str(), 'C', expr, 10);
    },
    [](const std::string& path, uint16_t mode, testutil::IndexHandle& h) { return DBD3OPENINDEX(&h.file, path.c_str(), mode); },
    [](testutil::IndexHandle h, const char* key, uint32_t record) { return DBD3ADDKEY(h.file, key, record); },
    [](testutil::IndexHandle h) { return DBD3FLUSHINDEX(h.file); },
    [](testutil::IndexHandle h, char* key, uint32_t* record) { return DBD3KEYSEARCH(h.file, key, record, 1); },
    [](testutil::IndexHandle h) { return DBD3CLOSEINDEX(h.file); },
    [](const std::string& path) { return ndxtest::check_tree(path).depth == 1; },
    [](const std::string&) { return testutil::PausePoint{.offset = 0, .count = 8, .after = true}; },
};

class SplitDuringSearch : public ::testing::TestWithParam<int> {};

TEST_P(SplitDuringSearch, KeyStillFound) { testutil::search_across_split(kNdx, GetParam()); }

// The first, a middle and the last key of the leaf that splits.
INSTANTIATE_TEST_SUITE_P(Keys, SplitDuringSearch, ::testing::Values(0, 6, -1));

INSTANTIATE_TEST_SUITE_P(Modes, ManyProcesses,
                         ::testing::Values(ProcessCase{"network", DB_OPEN_NETWORK, false},
                                           ProcessCase{"network_host_locks", DB_OPEN_NETWORK, true},
                                           ProcessCase{"shared_delayed_host_locks", DB_OPEN_SHARED, true}),
                         [](const ::testing::TestParamInfo<ProcessCase>& i) { return std::string(i.param.name); });

TEST(SharedWriteThrough, SavedPositionFollowsOtherHandles) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("SWT.NDX");
  char expr[] = "K";
  ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), 'C', expr, 10), 0);
  DBFileHandle a = -1, b = -1;
  ASSERT_EQ(DBD3OPENINDEX(&a, path.c_str(), DB_OPEN_NETWORK), 0);
  ASSERT_EQ(DBD3OPENINDEX(&b, path.c_str(), DB_OPEN_NETWORK), 0);
  for (const char* k : {"B", "D", "F", "H"}) ASSERT_EQ(DBD3ADDKEY(b, k, static_cast<uint32_t>(k[0])), 0);
  char buf[11];
  uint32_t r = 0;
  ASSERT_EQ(DBD3GOFIRSTKEY(a, buf, &r), 0);
  EXPECT_EQ(r, static_cast<uint32_t>('B'));
  ASSERT_EQ(DBD3ADDKEY(b, "C", 'C'), 0);  // lands after a's position
  ASSERT_EQ(DBD3GONEXTKEY(a, buf, &r), 0);
  EXPECT_EQ(r, static_cast<uint32_t>('C'));
  ASSERT_EQ(DBD3ADDKEY(b, "A", 'A'), 0);  // before it: no effect on the next step
  ASSERT_EQ(DBD3GONEXTKEY(a, buf, &r), 0);
  EXPECT_EQ(r, static_cast<uint32_t>('D'));
  ASSERT_EQ(DBD3GETCURRENTKEY(a, buf, &r), 0);
  EXPECT_EQ(r, static_cast<uint32_t>('D'));
  ASSERT_EQ(DBD3DELETEKEY(b, "D", 'D'), 0);  // the saved key is gone
  EXPECT_EQ(DBD3GONEXTKEY(a, buf, &r), 204);  // stepped on from the greatest key below it
  EXPECT_EQ(r, static_cast<uint32_t>('F'));
  ASSERT_EQ(DBD3GONEXTKEY(a, buf, &r), 0);
  EXPECT_EQ(r, static_cast<uint32_t>('H'));
  ASSERT_EQ(DBD3GOPREVIOUSKEY(a, buf, &r), 0);
  EXPECT_EQ(r, static_cast<uint32_t>('F'));
  EXPECT_EQ(DBD3CLOSEINDEX(a), 0);
  EXPECT_EQ(DBD3CLOSEINDEX(b), 0);
}

// An add or a delete leaves no current key, in every mode: the current key reports 204 and the
// next step starts from the first key. Shared write-through mode holds its position as a saved
// key between calls, which the update must end as well.
struct PositionCase {
  const char* name;
  uint16_t mode;
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class AfterAnUpdate : public ::testing::TestWithParam<PositionCase> {};

TEST_P(AfterAnUpdate, NoCurrentKey) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("POS.NDX");
  char expr[] = "K";
  ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), 'C', expr, 10), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), GetParam().mode), 0);
  for (const char* k : {"B", "D", "F", "H"}) ASSERT_EQ(DBD3ADDKEY(h, k, static_cast<uint32_t>(k[0])), 0);
  struct Update {
    const char* what;
    std::function<int16_t()> run;
  } updates[] = {
      {"add", [&] { return DBD3ADDKEY(h, "E", 'E'); }},
      {"delete", [&] { return DBD3DELETEKEY(h, "E", 'E'); }},
      {"refused add", [&] { return DBD3ADDKEY(h, "F", 'F'); }},  // the same key and record: 211
  };
  for (const auto& u : updates) {
    SCOPED_TRACE(u.what);
    char k[11] = "F";
    uint32_t r = 0;
    ASSERT_EQ(DBD3KEYSEARCH(h, k, &r, 1), 0);
    ASSERT_GE(u.run(), 0);
    EXPECT_EQ(DBD3GETCURRENTKEY(h, k, &r), 204);
    ASSERT_EQ(DBD3GONEXTKEY(h, k, &r), 0);
    EXPECT_EQ(r, static_cast<uint32_t>('B'));
  }
  ASSERT_EQ(DBD3CLOSEINDEX(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, AfterAnUpdate,
                         ::testing::Values(PositionCase{"exclusive", 0}, PositionCase{"shared_delayed", DB_OPEN_SHARED},
                                           PositionCase{"shared_write_through", DB_OPEN_SHARED | DB_OPEN_WRITETHROUGH},
                                           PositionCase{"network", DB_OPEN_NETWORK}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SharedWriteThrough, QueueCloseAndReopen) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("Q.NDX");
  char expr[] = "K";
  ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), 'C', expr, 10), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0), 0);
  ASSERT_EQ(DBD3ADDKEY(h, "ONE", 1), 0);
  ASSERT_EQ(DBCLOSEQUEUE(), 0);
  EXPECT_EQ(testutil::read_file(path)[512], 1);  // written by the queue-close
  ASSERT_EQ(DBD3ADDKEY(h, "TWO", 2), 0);  // reopens by itself
  EXPECT_EQ(ndxtest::walk_forward(h, 10).size(), 2u);
  EXPECT_EQ(DBD3CLOSEINDEX(h), 0);
  EXPECT_EQ(ndxtest::check_tree(path).entries.size(), 2u);
}

}  // namespace

namespace {

// Shared mode with delayed writes: adds made under the host's lock leave the new root, page
// count and pages pending in this handle. Whatever call follows (a search, a walk, the lock
// again, the header refresh export, before or after the unlock), the refresh of the header must
// not replace them with the older values in the file: at close every key is there and the file
// is as long as its page count says.
struct DelayedCase {
  const char* name;
  bool under_lock;  // the call comes before the unlock
  int16_t (*call)(DBFileHandle);
};

class SharedDelayed : public ::testing::TestWithParam<DelayedCase> {};

TEST_P(SharedDelayed, OwnPendingHeaderSurvivesTheRefresh) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("DELAYED.NDX");
  char expr[] = "K";
  ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), 'C', expr, 10), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), DB_OPEN_SHARED), 0);
  const int n = 200;
  ASSERT_EQ(DBD3LOCKINDEX(h), 0);
  for (int i = 0; i < n; ++i) ASSERT_EQ(DBD3ADDKEY(h, key_of(0, i).c_str(), static_cast<uint32_t>(i + 1)), 0);
  if (GetParam().under_lock) {
    EXPECT_GE(GetParam().call(h), 0);
  }
  ASSERT_EQ(DBD3UNLOCKINDEX(h), 0);
  if (!GetParam().under_lock) {
    EXPECT_GE(GetParam().call(h), 0);
  }
  for (int i = n; i < n + 20; ++i) {  // and the handle goes on working from its own tree
    ASSERT_EQ(DBD3LOCKINDEX(h), 0);
    ASSERT_EQ(DBD3ADDKEY(h, key_of(0, i).c_str(), static_cast<uint32_t>(i + 1)), 0);
    ASSERT_EQ(DBD3UNLOCKINDEX(h), 0);
  }
  ASSERT_EQ(DBD3CLOSEINDEX(h), 0);
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0), 0);  // not 207: the page count fits the file
  EXPECT_EQ(ndxtest::walk_forward(h, 10).size(), static_cast<std::size_t>(n + 20));
  ASSERT_EQ(DBD3CLOSEINDEX(h), 0);
  ndxtest::TreeReport rep = ndxtest::check_tree(path);
  ASSERT_EQ(rep.error, "");
  EXPECT_EQ(rep.entries.size(), static_cast<std::size_t>(n + 20));
}

int16_t search_call(DBFileHandle h) {
  char buf[11] = "P0K0";
  uint32_t r = 0;
  return DBD3KEYSEARCH(h, buf, &r, 1);
}
int16_t first_call(DBFileHandle h) {
  char buf[11];
  uint32_t r = 0;
  return DBD3GOFIRSTKEY(h, buf, &r);
}
int16_t lock_call(DBFileHandle h) {
  int16_t st = DBD3LOCKINDEX(h);
  return st != 0 ? st : DBD3UNLOCKINDEX(h);
}
int16_t header_call(DBFileHandle h) { return DBD3GETINDEXHEADER(h); }

INSTANTIATE_TEST_SUITE_P(Calls, SharedDelayed,
                         ::testing::Values(DelayedCase{"search", false, &search_call},
                                           DelayedCase{"first_key", false, &first_call},
                                           DelayedCase{"lock_again", false, &lock_call},
                                           DelayedCase{"header", false, &header_call},
                                           DelayedCase{"header_under_lock", true, &header_call},
                                           DelayedCase{"search_under_lock", true, &search_call}),
                         [](const ::testing::TestParamInfo<DelayedCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

struct TwoHandles : ::testing::Test {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("TWO.NDX");
  DBFileHandle a = -1, b = -1;
  char buf[11] = {};
  uint32_t r = 0;

  void open(uint16_t mode, std::initializer_list<const char*> keys) {
    char expr[] = "K";
    ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), 'C', expr, 10), 0);
    ASSERT_EQ(DBD3OPENINDEX(&a, path.c_str(), mode), 0);
    ASSERT_EQ(DBD3OPENINDEX(&b, path.c_str(), mode), 0);
    for (const char* k : keys) ASSERT_EQ(locked(b, [&] { return DBD3ADDKEY(b, k, static_cast<uint32_t>(k[0])); }), 0);
  }
  // An update of a delayed-write handle made visible to the others: lock, change, unlock.
  template <class F>
  int16_t locked(DBFileHandle h, F f) {
    int16_t st = DBD3LOCKINDEX(h);
    if (st != 0) return st;
    st = f();
    int16_t f2 = DBD3FLUSHINDEX(h);
    int16_t u = DBD3UNLOCKINDEX(h);
    return st != 0 ? st : f2 != 0 && f2 != 208 ? f2 : u;
  }
  void TearDown() override {
    if (a >= 0) {
      EXPECT_EQ(DBD3CLOSEINDEX(a), 0);
    }
    if (b >= 0) {
      EXPECT_EQ(DBD3CLOSEINDEX(b), 0);
    }
  }
};

// Taking the lock forgets the cached pages; the position survives it, found again by key and
// record number, and a current key that another program deleted meanwhile is reported with 204.
TEST_F(TwoHandles, TheLockKeepsThePosition) {
  open(DB_OPEN_SHARED, {"A", "B", "C", "D", "E"});
  ASSERT_EQ(DBD3GOFIRSTKEY(a, buf, &r), 0);
  ASSERT_EQ(DBD3GONEXTKEY(a, buf, &r), 0);
  EXPECT_EQ(r, static_cast<uint32_t>('B'));
  ASSERT_EQ(DBD3LOCKINDEX(a), 0);
  ASSERT_EQ(DBD3GONEXTKEY(a, buf, &r), 0);
  EXPECT_EQ(r, static_cast<uint32_t>('C'));
  ASSERT_EQ(DBD3UNLOCKINDEX(a), 0);
  ASSERT_EQ(locked(b, [&] { return DBD3DELETEKEY(b, "C", 'C'); }), 0);
  ASSERT_EQ(DBD3LOCKINDEX(a), 0);
  EXPECT_EQ(DBD3GONEXTKEY(a, buf, &r), 204);  // C is gone: from the greatest key below it
  EXPECT_EQ(r, static_cast<uint32_t>('D'));
  ASSERT_EQ(DBD3UNLOCKINDEX(a), 0);
  ASSERT_EQ(DBD3GONEXTKEY(a, buf, &r), 0);
  EXPECT_EQ(r, static_cast<uint32_t>('E'));
}

// The queue-close of the open-file pool forgets the pages of a shared index, not its position.
TEST_F(TwoHandles, TheQueueCloseKeepsThePosition) {
  open(DB_OPEN_SHARED, {"A", "B", "C"});
  ASSERT_EQ(DBD3GOFIRSTKEY(a, buf, &r), 0);
  ASSERT_EQ(DBD3GONEXTKEY(a, buf, &r), 0);
  ASSERT_EQ(DBCLOSEQUEUE(), 0);
  ASSERT_EQ(DBD3GONEXTKEY(a, buf, &r), 0);
  EXPECT_EQ(r, static_cast<uint32_t>('C'));
}

// Shared write-through mode re-finds the saved key before every relative move; when another
// program deleted it, the move goes to the right neighbour of where it was, never further.
TEST_F(TwoHandles, WriteThroughMovesFromALostKey) {
  open(DB_OPEN_NETWORK, {"B", "C", "D", "F"});
  ASSERT_EQ(DBD3GOFIRSTKEY(a, buf, &r), 0);
  ASSERT_EQ(DBD3DELETEKEY(b, "B", 'B'), 0);  // the saved key was the first
  EXPECT_EQ(DBD3GONEXTKEY(a, buf, &r), 204);
  EXPECT_EQ(r, static_cast<uint32_t>('C'));
  ASSERT_EQ(DBD3GONEXTKEY(a, buf, &r), 0);
  EXPECT_EQ(r, static_cast<uint32_t>('D'));
  ASSERT_EQ(DBD3DELETEKEY(b, "D", 'D'), 0);
  EXPECT_EQ(DBD3GOPREVIOUSKEY(a, buf, &r), 204);  // the key before the lost D is C
  EXPECT_EQ(r, static_cast<uint32_t>('C'));
  ASSERT_EQ(DBD3DELETEKEY(b, "C", 'C'), 0);
  EXPECT_EQ(DBD3GOPREVIOUSKEY(a, buf, &r), 203);  // nothing before the lost C
  EXPECT_EQ(r, static_cast<uint32_t>('F'));
}

// A lock whose header refresh fails (another program wrote a root beyond the page count) is not
// kept: the update that took it gives it back, and so does the lock export.
TEST_F(TwoHandles, ALockWithABadHeaderIsReleased) {
  open(DB_OPEN_NETWORK, {"A", "B"});
  std::string bytes = testutil::read_file(path);
  std::string good = bytes.substr(0, 8);
  {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const unsigned char bad[4] = {0xE7, 0x03, 0, 0};  // root 999
    ASSERT_EQ(std::fwrite(bad, 1, 4, f), 4u);
    std::fclose(f);
  }
  EXPECT_EQ(DBD3ADDKEY(a, "C", 'C'), -225);
  EXPECT_EQ(DBD3LOCKINDEX(a), -225);
  {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(good.data(), 1, 8, f), 8u);
    std::fclose(f);
  }
  EXPECT_EQ(DBD3ADDKEY(b, "C", 'C'), 0);  // not blocked by a lock left behind
  EXPECT_EQ(ndxtest::walk_forward(b, 10).size(), 3u);
}

}  // namespace
