// Several processes sharing one index with real locks, and the lock byte itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "ntx_util.hpp"
#include "reclib/common/paused_read.hpp"
#include "reclib/common/process.hpp"
#include "reclib/common/split_race.hpp"

namespace {

using testutil::spawn_task;
using testutil::wait_exit;

// An open reads the header without the lock. Here it is stopped just before that read while
// another process grows the index past its first page and moves the root there; the open must
// not take the new root for one past the end of the file.
TEST(NtxShared, OpenWhileAnotherProcessMovesTheRoot) {
  testutil::TempDir dir;
  std::string path;
  {
    testutil::Task task;
    path = ntxtest::create(dir, "grow.ntx", 'C', 8);
  }
  testutil::Task task;
  DBFileHandle h = -1;
  int16_t st = -1;
  testutil::PausedRun run = testutil::run_paused(
      {.offset = 0},
      [&]() -> int {
        DBFileHandle w = -1;
        if (DBCLOPENINDEX(&w, path.c_str(), DB_OPEN_NETWORK) != 0) return 2;
        for (int i = 0; i < 300; ++i)
          if (DBCLADDKEY(w, ("K" + std::to_string(1000 + i)).c_str(), static_cast<uint32_t>(i + 1)) != 0) return 3;
        return DBCLCLOSEINDEX(w) == 0 ? 0 : 4;
      },
      [&] { st = DBCLOPENINDEX(&h, path.c_str(), DB_OPEN_NETWORK); });
  EXPECT_EQ(run.other_exit, 0);
  EXPECT_TRUE(run.paused);  // the open did stop before its header read
  ASSERT_EQ(st, 0);
  EXPECT_EQ(ntxtest::walk_forward(h, 8).size(), 300u);
  EXPECT_EQ(DBCLCLOSEINDEX(h), 0);
}

// A search stopped after its header read while another process splits the root leaf: the first,
// a middle or the last key of that leaf is still found.
const testutil::SplitFamily kNtx{
    "split.ntx",
    [](const std::string& path) -> int16_t {
      char expr[] = "KEY";
      return DBCLCREATEINDEX(path.c_str(), 'C', expr, 10, 0);
    },
    [](const std::string& path, uint16_t mode, testutil::IndexHandle& h) { return DBCLOPENINDEX(&h.file, path.c_str(), mode); },
    [](testutil::IndexHandle h, const char* key, uint32_t record) { return DBCLADDKEY(h.file, key, record); },
    [](testutil::IndexHandle h) { return DBCLFLUSHINDEX(h.file); },
    [](testutil::IndexHandle h, char* key, uint32_t* record) { return DBCLKEYSEARCH(h.file, key, record, 1); },
    [](testutil::IndexHandle h) { return DBCLCLOSEINDEX(h.file); },
    [](const std::string& path) { return ntxtest::check_tree(path, false, false).depth == 1; },
    // Version, root and free list.
    [](const std::string&) { return testutil::PausePoint{.offset = 2, .count = 10, .after = true}; },
};

class SplitDuringSearch : public ::testing::TestWithParam<int> {};

TEST_P(SplitDuringSearch, KeyStillFound) { testutil::search_across_split(kNtx, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Keys, SplitDuringSearch, ::testing::Values(0, 6, -1));

// Four processes add and delete their own keys in network mode (lock around each update) while
// reading; at the end the index holds exactly the keys each kept.
TEST(NtxShared, ProcessesAddAndDeleteConcurrently) {
  testutil::TempDir dir;
  std::string path;
  {
    testutil::Task task;
    path = ntxtest::create(dir, "s.ntx", 'C', 12);
  }
  constexpr int kProcs = 4, kKeys = 160;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    kids.push_back(spawn_task([&, p]() -> int {
      DBFileHandle h = -1;
      if (DBCLOPENINDEX(&h, path.c_str(), DB_OPEN_NETWORK) != 0) return 1;
      auto retried = [](const std::function<int16_t()>& op) { return testutil::retry_locked(op, testutil::kUntilFree); };
      for (int i = 0; i < kKeys; ++i) {
        std::string k = "P" + std::to_string(p) + "-" + std::to_string((i * 37) % kKeys);
        if (retried([&] { return DBCLADDKEY(h, k.c_str(), static_cast<uint32_t>(p * 1000 + i + 1)); }) != 0) return 2;
        if (i % 4 == 3) {
          std::string d = "P" + std::to_string(p) + "-" + std::to_string(((i - 1) * 37) % kKeys);
          if (retried([&] { return DBCLDELETEKEY(h, d.c_str(), static_cast<uint32_t>(p * 1000 + i)); }) != 0) return 3;
        }
        if (i % 50 == 0) {
          char key[13];
          uint32_t rec = 0;
          int16_t st = DBCLGOFIRSTKEY(h, key, &rec);
          if (st < 0) return 4;
        }
      }
      return DBCLCLOSEINDEX(h) == 0 ? 0 : 5;
    }));
  }
  for (pid_t k : kids) EXPECT_EQ(wait_exit(k), 0);
  ntxtest::TreeReport rep = ntxtest::check_tree(path, true, false);
  ASSERT_EQ(rep.error, "");
  EXPECT_EQ(rep.entries.size(), static_cast<std::size_t>(kProcs * (kKeys - kKeys / 4)));
  std::set<uint32_t> recs;
  for (const auto& e : rep.entries) recs.insert(e.recno);
  EXPECT_EQ(recs.size(), rep.entries.size());
}

// Shared delayed mode: the host locks, adds, and unlocks; the other process then sees the keys.
TEST(NtxShared, HostLockedUpdatesAreSeenByTheOtherProcess) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = ntxtest::create(dir, "h.ntx", 'C', 8);
  DBFileHandle h = -1;
  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), DB_OPEN_SHARED), 0);
  char key[9];
  uint32_t rec = 0;
  ASSERT_EQ(DBCLGOFIRSTKEY(h, key, &rec), 202);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t kid = spawn_task([&]() -> int {
    DBFileHandle c = -1;
    if (DBCLOPENINDEX(&c, path.c_str(), DB_OPEN_SHARED) != 0) return 1;
    if (DBCLLOCKINDEX(c) != 0) return 2;
    IndexInfo info{};
    DBCLGETINDEXINFO(c, &info);
    if (info.lock_state != 4) return 3;
    for (int i = 0; i < 500; ++i)
      if (DBCLADDKEY(c, ("C" + std::to_string(i)).c_str(), static_cast<uint32_t>(i + 1)) != 0) return 4;
    if (DBCLUNLOCKINDEX(c) != 0) return 5;
    char done = 1;
    if (::write(pipe_fds[1], &done, 1) != 1) return 6;
    return DBCLCLOSEINDEX(c) == 0 ? 0 : 7;
  });
  char done = 0;
  ASSERT_EQ(::read(pipe_fds[0], &done, 1), 1);
  EXPECT_EQ(wait_exit(kid), 0);
  EXPECT_EQ(ntxtest::walk_forward(h, 8).size(), 500u);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// The whole-index lock is the byte at 1,000,000,000: another process holding it stops an add in
// network mode with a lock error.
TEST(NtxShared, LockByteBlocksOtherWriters) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = ntxtest::create(dir, "l.ntx", 'C', 8);
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t kid = spawn_task([&]() -> int {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1000000000;
    fl.l_len = 1;
    if (::fcntl(fd, F_SETLK, &fl) != 0) return 1;
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) return 2;
    if (::read(go[0], &c, 1) != 1) return 3;
    ::close(fd);
    return 0;
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  DBFileHandle h = -1;
  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), DB_OPEN_NETWORK), 0);
  DBSETLOCKRETRYCOUNT(2);
  int16_t st = DBCLADDKEY(h, "BLOCKED", 1);
  EXPECT_TRUE(st == -237 || st == -238 || st < -16000) << st;
  EXPECT_EQ(DBCLLOCKINDEX(h), st);
  ASSERT_EQ(::write(go[1], &c, 1), 1);
  EXPECT_EQ(wait_exit(kid), 0);
  ASSERT_EQ(DBCLADDKEY(h, "FREE", 2), 0);
  ASSERT_EQ(DBCLLOCKINDEX(h), 0);
  IndexInfo info{};
  ASSERT_EQ(DBCLGETINDEXINFO(h, &info), 0);
  EXPECT_EQ(info.lock_state, 4);
  ASSERT_EQ(DBCLUNLOCKINDEX(h), 0);
  ASSERT_EQ(DBCLGETINDEXINFO(h, &info), 0);
  EXPECT_EQ(info.lock_state, 0);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
  EXPECT_EQ(ntxtest::check_tree(path).entries.size(), 1u);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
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
  std::string path = ntxtest::create(dir, "pos.ntx", 'C', 8);
  DBFileHandle h = -1;
  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), GetParam().mode), 0);
  for (const char* k : {"B", "D", "F", "H"}) ASSERT_EQ(DBCLADDKEY(h, k, static_cast<uint32_t>(k[0])), 0);
  struct Update {
    const char* what;
    std::function<int16_t()> run;
  } updates[] = {
      {"add", [&] { return DBCLADDKEY(h, "E", 'E'); }},
      {"delete", [&] { return DBCLDELETEKEY(h, "E", 'E'); }},
      {"refused add", [&] { return DBCLADDKEY(h, "F", 'F'); }},  // the same key and record: 211
  };
  for (const auto& u : updates) {
    SCOPED_TRACE(u.what);
    char k[9] = "F";
    uint32_t r = 0;
    ASSERT_EQ(DBCLKEYSEARCH(h, k, &r, 1), 0);
    ASSERT_GE(u.run(), 0);
    EXPECT_EQ(DBCLGETCURRENTKEY(h, k, &r), 204);
    ASSERT_EQ(DBCLGONEXTKEY(h, k, &r), 0);
    EXPECT_EQ(r, static_cast<uint32_t>('B'));
  }
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, AfterAnUpdate,
                         ::testing::Values(PositionCase{"exclusive", 0}, PositionCase{"shared_delayed", DB_OPEN_SHARED},
                                           PositionCase{"shared_write_through", DB_OPEN_SHARED | DB_OPEN_WRITETHROUGH},
                                           PositionCase{"network", DB_OPEN_NETWORK}),
                         [](const auto& info) { return std::string(info.param.name); });

// Shared write-through: positions are re-found by key and record number between calls, and
// survive another process's changes.
TEST(NtxShared, SavedPositionSurvivesOtherWriters) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = ntxtest::create(dir, "p.ntx", 'C', 8);
  DBFileHandle h = -1;
  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), DB_OPEN_NETWORK), 0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(DBCLADDKEY(h, ("K" + std::to_string(1000 + i * 2)).c_str(), static_cast<uint32_t>(i + 1)), 0);
  char key[9];
  uint32_t rec = 0;
  std::strcpy(key, "K1100");
  ASSERT_EQ(DBCLKEYSEARCH(h, key, &rec, 1), 0);
  pid_t kid = spawn_task([&]() -> int {
    DBFileHandle c = -1;
    if (DBCLOPENINDEX(&c, path.c_str(), DB_OPEN_NETWORK) != 0) return 1;
    if (DBCLADDKEY(c, "K1101", 999) != 0) return 2;
    if (DBCLDELETEKEY(c, "K1100", 51) != 0) return 3;
    for (int i = 0; i < 300; ++i)
      if (DBCLADDKEY(c, ("A" + std::to_string(i)).c_str(), static_cast<uint32_t>(5000 + i)) != 0) return 4;
    return DBCLCLOSEINDEX(c) == 0 ? 0 : 5;
  });
  ASSERT_EQ(wait_exit(kid), 0);
  EXPECT_EQ(DBCLGETCURRENTKEY(h, key, &rec), 204);  // K1100 is gone
  ASSERT_EQ(DBCLGONEXTKEY(h, key, &rec), 0);
  EXPECT_STREQ(key, "K1101   ");
  EXPECT_EQ(rec, 999u);
  ASSERT_EQ(DBCLGONEXTKEY(h, key, &rec), 0);
  EXPECT_STREQ(key, "K1102   ");
  ASSERT_EQ(DBCLGOPREVIOUSKEY(h, key, &rec), 0);
  EXPECT_STREQ(key, "K1101   ");
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
  EXPECT_EQ(ntxtest::check_tree(path, true, false).entries.size(), 500u);
}

}  // namespace

namespace {

// Shared mode with delayed writes: the new root, free-list head and pages of this handle's own
// adds are pending until the flush. A header refresh in between (inside the next add when the
// host holds no lock, or the header export under the lock) must not replace them with the older
// values in the file.
struct DelayedCase {
  const char* name;
  bool host_locks;
  bool header_between;  // DBCLGETINDEXHEADER after every tenth add
};

class NtxSharedDelayed : public ::testing::TestWithParam<DelayedCase> {};

TEST_P(NtxSharedDelayed, OwnPendingHeaderSurvivesTheRefresh) {
  const DelayedCase& c = GetParam();
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = ntxtest::create(dir, "delayed.ntx", 'C', 10);
  DBFileHandle h = -1;
  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), DB_OPEN_SHARED), 0);
  const int n = 120;
  if (c.host_locks) {
    ASSERT_EQ(DBCLLOCKINDEX(h), 0);
  }
  for (int i = 0; i < n; ++i) {
    std::string k = "K" + std::to_string((i * 7919) % 1000);
    ASSERT_EQ(DBCLADDKEY(h, k.c_str(), static_cast<uint32_t>(i + 1)), 0) << i;
    if (c.header_between && i % 10 == 9) {
      ASSERT_EQ(DBCLGETINDEXHEADER(h), 0);
    }
  }
  // Deletes give pages back to the free list, which must survive too.
  for (int i = 0; i < n; i += 3) {
    std::string k = "K" + std::to_string((i * 7919) % 1000);
    ASSERT_EQ(DBCLDELETEKEY(h, k.c_str(), static_cast<uint32_t>(i + 1)), 0) << i;
    if (c.header_between) {
      ASSERT_EQ(DBCLGETINDEXHEADER(h), 0);
    }
  }
  if (c.host_locks) {
    ASSERT_EQ(DBCLUNLOCKINDEX(h), 0);
  }
  EXPECT_EQ(ntxtest::walk_forward(h, 10).size(), static_cast<std::size_t>(n - n / 3));
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
  ntxtest::TreeReport rep = ntxtest::check_tree(path, false);
  ASSERT_EQ(rep.error, "");
  EXPECT_EQ(rep.entries.size(), static_cast<std::size_t>(n - n / 3));
}

INSTANTIATE_TEST_SUITE_P(Modes, NtxSharedDelayed,
                         ::testing::Values(DelayedCase{"no_host_lock", false, false},
                                           DelayedCase{"no_host_lock_header", false, true},
                                           DelayedCase{"host_lock_header", true, true}),
                         [](const ::testing::TestParamInfo<DelayedCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

struct NtxTwoHandles : ::testing::Test {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path;
  DBFileHandle a = -1, b = -1;
  char buf[9] = {};
  uint32_t r = 0;

  void open(uint16_t mode, std::initializer_list<std::pair<const char*, uint32_t>> keys) {
    path = ntxtest::create(dir, "two.ntx", 'C', 8);
    ASSERT_EQ(DBCLOPENINDEX(&a, path.c_str(), mode), 0);
    ASSERT_EQ(DBCLOPENINDEX(&b, path.c_str(), mode), 0);
    for (const auto& [k, rec] : keys) ASSERT_EQ(locked(b, [&] { return DBCLADDKEY(b, k, rec); }), 0);
  }
  template <class F>
  int16_t locked(DBFileHandle h, F f) {
    int16_t st = DBCLLOCKINDEX(h);
    if (st != 0) return st;
    st = f();
    int16_t u = DBCLUNLOCKINDEX(h);
    return st != 0 ? st : u;
  }
  void TearDown() override {
    if (a >= 0) {
      EXPECT_EQ(DBCLCLOSEINDEX(a), 0);
    }
    if (b >= 0) {
      EXPECT_EQ(DBCLCLOSEINDEX(b), 0);
    }
  }
};

// Another program's change, noticed by the version counter, forgets the cached pages; the
// position survives by key and record number.
TEST_F(NtxTwoHandles, AnotherProgramsChangeKeepsThePosition) {
  open(DB_OPEN_SHARED, {{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}});
  ASSERT_EQ(DBCLGOFIRSTKEY(a, buf, &r), 0);
  ASSERT_EQ(DBCLGONEXTKEY(a, buf, &r), 0);
  EXPECT_EQ(r, 2u);
  ASSERT_EQ(locked(b, [&] { return DBCLADDKEY(b, "Z", 26); }), 0);
  ASSERT_EQ(DBCLGONEXTKEY(a, buf, &r), 0);
  EXPECT_EQ(r, 3u);
  ASSERT_EQ(locked(b, [&] { return DBCLDELETEKEY(b, "C", 3); }), 0);
  ASSERT_EQ(DBCLGONEXTKEY(a, buf, &r), 0);  // from B, the greatest key below the lost C
  EXPECT_EQ(r, 4u);
}

// The queue-close of the open-file pool forgets the pages of a shared index, not its position.
TEST_F(NtxTwoHandles, TheQueueCloseKeepsThePosition) {
  open(DB_OPEN_SHARED, {{"A", 1}, {"B", 2}, {"C", 3}});
  ASSERT_EQ(DBCLGOFIRSTKEY(a, buf, &r), 0);
  ASSERT_EQ(DBCLGONEXTKEY(a, buf, &r), 0);
  ASSERT_EQ(DBCLOSEQUEUE(), 0);
  ASSERT_EQ(DBCLGONEXTKEY(a, buf, &r), 0);
  EXPECT_EQ(r, 3u);
}

// Equal keys: the lost entry (K,5) lay between (K,3) and (K,7).
TEST_F(NtxTwoHandles, WriteThroughReFindsALostEntryAmongEqualKeys) {
  for (bool forward : {false, true}) {
    SCOPED_TRACE(forward ? "next" : "previous");
    if (a >= 0) {
      ASSERT_EQ(DBCLCLOSEINDEX(a), 0);
      ASSERT_EQ(DBCLCLOSEINDEX(b), 0);
      a = b = -1;
    }
    open(DB_OPEN_NETWORK, {{"J", 1}, {"K", 3}, {"K", 5}, {"K", 7}, {"L", 9}});
    std::strcpy(buf, "K");
    r = 5;
    ASSERT_EQ(DBCLKEYSEARCH(a, buf, &r, 2), 0);
    ASSERT_EQ(r, 5u);
    ASSERT_EQ(DBCLDELETEKEY(b, "K", 5), 0);
    if (forward) {
      EXPECT_EQ(DBCLGONEXTKEY(a, buf, &r), 0);
      EXPECT_EQ(r, 7u);
    } else {
      EXPECT_EQ(DBCLGOPREVIOUSKEY(a, buf, &r), 0);
      EXPECT_EQ(r, 3u);
    }
    EXPECT_EQ(std::string(buf), ntxtest::pad("K", 8));
  }
}

}  // namespace
