// The header lock of both memo kinds: its byte range, -242 without it on a shared file, network
// mode, and two writer processes that must never be handed the same blocks.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "reclib/memo/table_util.hpp"

using namespace memotest;

namespace {

using memotest::Kind;

std::string name_of(Kind k) {
  switch (k) {
    case Kind::Dbt3: return "DBT3";
    case Kind::Dbt4: return "DBT4";
    default: return "FPT";
  }
}

struct MemoFile {
  Kind kind;
  std::string path;
  uint16_t type() const { return kind == Kind::Dbt3 ? 1 : kind == Kind::Dbt4 ? 2 : 4; }
  int16_t create() const {
    return kind == Kind::Fpt ? DBFPCREATEMEMO(path.c_str(), 64) : DBXBCREATEMEMO(path.c_str(), 1, type());
  }
  int16_t open(DBFileHandle& h, uint16_t options) const {
    return kind == Kind::Fpt ? DBFPOPENMEMO(&h, path.c_str(), static_cast<uint16_t>(options | type()))
                             : DBXBOPENMEMO(&h, path.c_str(), static_cast<uint16_t>(options | type()));
  }
  int16_t lock(DBFileHandle h) const { return kind == Kind::Fpt ? DBFPLOCKMEMO(h) : DBXBLOCKMEMO(h); }
  int16_t unlock(DBFileHandle h) const { return kind == Kind::Fpt ? DBFPUNLOCKMEMO(h) : DBXBUNLOCKMEMO(h); }
  int16_t put(DBFileHandle h, const std::string& text, std::uint32_t& block) const {
    block = 0;
    if (kind == Kind::Fpt) {
      return DBFPPUTMEMORECORD(h, &block, text.data(), static_cast<uint32_t>(text.size()),
                               static_cast<uint32_t>(text.size()), 0);
    }
    return DBXBPUTMEMORECORD(h, &block, text.c_str(), 0);
  }
  std::string get(DBFileHandle h, std::uint32_t block, int16_t& st) const {
    return kind == Kind::Fpt ? get_fpt(h, block, st) : get_dbt(h, block, st);
  }
  uint16_t lock_state(DBFileHandle h) const {
    if (kind == Kind::Fpt) {
      DBFPTMEMOINFO i{};
      DBFPGETMEMOINFO(h, &i);
      return i.lock_state;
    }
    DBMEMOINFO i{};
    DBXBGETMEMOINFO(h, &i);
    return i.lock_state;
  }
  // The header lock's range, as other programs on the network test it.
  std::pair<off_t, off_t> range() const { return kind == Kind::Fpt ? std::pair<off_t, off_t>{0x40000000, 1} : std::pair<off_t, off_t>{0, 24}; }
};

bool range_locked_by_other(const std::string& path, off_t start, off_t len) {
  int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  bool locked = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

struct Locking : ::testing::TestWithParam<Kind> {
  Env env;
  MemoFile file{GetParam(), env.file("SHARED." + std::string(GetParam() == Kind::Fpt ? "FPT" : "DBT"))};
  void SetUp() override { ASSERT_EQ(file.create(), 0); }
};

TEST_P(Locking, SharedPutNeedsTheHeaderLock) {
  DBFileHandle h = -1;
  ASSERT_EQ(file.open(h, 0x400), 0);
  std::uint32_t b = 0;
  EXPECT_EQ(file.put(h, "text", b), -242);
  ASSERT_EQ(file.lock(h), 0);
  EXPECT_EQ(file.lock_state(h), 4);
  auto [start, len] = file.range();
  EXPECT_TRUE(range_locked_by_other(file.path, start, len));
  EXPECT_FALSE(range_locked_by_other(file.path, start + len, 1));
  uint16_t held = 0, capacity = 0;
  DBGETLOCKCOUNT(&held, &capacity);
  EXPECT_EQ(held, 1);
  EXPECT_EQ(file.lock(h), 0);  // already held: nothing more
  DBGETLOCKCOUNT(&held, &capacity);
  EXPECT_EQ(held, 1);
  EXPECT_EQ(file.put(h, "text", b), 0);
  int16_t st = 0;
  EXPECT_EQ(file.get(h, b, st), "text");
  ASSERT_EQ(file.unlock(h), 0);
  EXPECT_EQ(file.lock_state(h), 0);
  EXPECT_FALSE(range_locked_by_other(file.path, start, len));
  EXPECT_EQ(file.put(h, "text", b), -242);
}

TEST_P(Locking, NetworkModeLocksAroundEachPut) {
  DBFileHandle h = -1;
  ASSERT_EQ(file.open(h, 0x800), 0);
  std::uint32_t b = 0;
  EXPECT_EQ(file.put(h, "one", b), 0);
  uint16_t held = 9, capacity = 0;
  DBGETLOCKCOUNT(&held, &capacity);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(file.lock_state(h), 0);
  // Another handle holding the lock makes the put fail with the lock's code.
  DBFileHandle other = -1;
  ASSERT_EQ(file.open(other, 0x400), 0);
  ASSERT_EQ(file.lock(other), 0);
  EXPECT_EQ(file.put(h, "two", b), -237);
  ASSERT_EQ(file.unlock(other), 0);
  EXPECT_EQ(file.put(h, "two", b), 0);
  // Network mode with read-only: shared and read-only, no locking.
  DBFileHandle ro = -1;
  ASSERT_EQ(file.open(ro, 0x800 | 0x100), 0);
  EXPECT_EQ(file.put(ro, "x", b), -236);
}

TEST_P(Locking, ExclusiveFileIgnoresLockCalls) {
  DBFileHandle h = -1;
  ASSERT_EQ(file.open(h, 0), 0);
  EXPECT_EQ(file.lock(h), 0);
  EXPECT_EQ(file.lock_state(h), 0);
  EXPECT_EQ(file.unlock(h), 0);
  std::uint32_t b = 0;
  EXPECT_EQ(file.put(h, "free", b), 0);
}

TEST_P(Locking, QueueCloseReleasesTheLock) {
  DBFileHandle h = -1;
  ASSERT_EQ(file.open(h, 0x400), 0);
  ASSERT_EQ(file.lock(h), 0);
  ASSERT_EQ(DBCLOSEQUEUE(), 0);
  auto [start, len] = file.range();
  EXPECT_FALSE(range_locked_by_other(file.path, start, len));
  EXPECT_EQ(file.lock_state(h), 0);
  std::uint32_t b = 0;
  EXPECT_EQ(file.put(h, "x", b), -242);
}

// Two processes append memos to one shared file at the same time, each under the header lock
// (network mode in one, explicit lock calls in the other). Every memo must read back intact.
TEST_P(Locking, TwoWriterProcessesNeverShareBlocks) {
  constexpr int kPerChild = 150;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (DBINITIALIZE(20, 0) != 0) _exit(10);
      DBFileHandle h = -1;
      if (file.open(h, child == 0 ? 0x800 : 0x400) != 0) _exit(11);
      std::ofstream out(env.file("child" + std::to_string(child) + ".txt"));
      for (int i = 0; i < kPerChild; ++i) {
        std::string text = "child " + std::to_string(child) + " memo " + std::to_string(i) + " " +
                           std::string(static_cast<std::size_t>((i * 97) % 1500), static_cast<char>('a' + child));
        std::uint32_t b = 0;
        int16_t st = 0;
        for (int attempt = 0;; ++attempt) {
          if (child == 1) {
            st = file.lock(h);
            if (st == -237) {
              usleep(50);
              continue;
            }
            if (st != 0) _exit(12);
          }
          st = file.put(h, text, b);
          if (child == 1) file.unlock(h);
          if (st != -237) break;
          usleep(50);
        }
        if (st != 0) _exit(13);
        out << b << ' ' << i << '\n';
      }
      out.close();
      DBTERMINATE();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  DBFileHandle h = -1;
  ASSERT_EQ(file.open(h, 0), 0);
  std::set<std::uint32_t> blocks;
  for (int child = 0; child < 2; ++child) {
    std::ifstream in(env.file("child" + std::to_string(child) + ".txt"));
    std::uint32_t b = 0;
    int i = 0, lines = 0;
    while (in >> b >> i) {
      ++lines;
      EXPECT_TRUE(blocks.insert(b).second) << "block " << b << " handed out twice";
      std::string text = "child " + std::to_string(child) + " memo " + std::to_string(i) + " " +
                         std::string(static_cast<std::size_t>((i * 97) % 1500), static_cast<char>('a' + child));
      int16_t st = 0;
      ASSERT_EQ(file.get(h, b, st), text) << name_of(file.kind) << " block " << b;
    }
    EXPECT_EQ(lines, kPerChild);
  }
}

TEST_P(Locking, SecondHandleSeesNewMemos) {
  DBFileHandle writer = -1, reader = -1;
  ASSERT_EQ(file.open(writer, 0x800), 0);
  ASSERT_EQ(file.open(reader, 0x400), 0);
  std::uint32_t b = 0;
  ASSERT_EQ(file.put(writer, "first", b), 0);
  ASSERT_EQ(file.put(writer, std::string(2000, 'w'), b), 0);
  int16_t st = 0;
  // The reader's header copy is from before both puts: the block is found all the same.
  EXPECT_EQ(file.get(reader, b, st), std::string(2000, 'w'));
  EXPECT_EQ(st, 0);
  EXPECT_EQ(file.kind == Kind::Fpt ? DBFPGETMEMOHEADER(reader) : DBXBGETMEMOHEADER(reader), 0);
  std::uint32_t c = 0;
  ASSERT_EQ(file.lock(reader), 0);
  ASSERT_EQ(file.put(reader, "from the reader", c), 0);
  ASSERT_EQ(file.unlock(reader), 0);
  EXPECT_GT(c, b);
  EXPECT_EQ(file.get(writer, c, st), "from the reader");
}

INSTANTIATE_TEST_SUITE_P(Memo, Locking, ::testing::Values(Kind::Dbt3, Kind::Dbt4, Kind::Fpt),
                         [](const auto& info) { return name_of(info.param); });

// Network mode keeps the header lock from the first piece of a new FPT memo to its last: its
// next-free field is written only at the end.
TEST(FptPiecesLocking, LockHeldUntilTheLastPiece) {
  Env env;
  std::string path = env.file("P.FPT");
  ASSERT_EQ(DBFPCREATEMEMO(path.c_str(), 64), 0);
  DBFileHandle h = -1, other = -1;
  ASSERT_EQ(DBFPOPENMEMO(&h, path.c_str(), 0x800 | 4), 0);
  ASSERT_EQ(DBFPOPENMEMO(&other, path.c_str(), 0x800 | 4), 0);
  std::uint32_t b = 0;
  const std::string piece(50, 'p');
  ASSERT_EQ(DBFPPUTMEMORECORD(h, &b, piece.data(), 100, 50, 2), 0);
  uint16_t held = 0, capacity = 0;
  DBGETLOCKCOUNT(&held, &capacity);
  EXPECT_EQ(held, 1);
  std::uint32_t c = 0;
  EXPECT_EQ(DBFPPUTMEMORECORD(other, &c, "x", 1, 1, 0), -237);  // no blocks handed out meanwhile
  // A read between the pieces does not disturb the memo being written.
  char* p = nullptr;
  EXPECT_EQ(DBFPGETMEMORECORD(h, b, &p, 10, 2), -204);  // not complete yet: not a memo so far
  ASSERT_EQ(DBFPPUTMEMORECORD(h, &b, piece.data(), 100, 50, 2), 0);
  DBGETLOCKCOUNT(&held, &capacity);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(DBFPPUTMEMORECORD(other, &c, "x", 1, 1, 0), 0);
  EXPECT_EQ(c, 10u);
  int16_t st = 0;
  EXPECT_EQ(get_fpt(h, b, st), piece + piece);
}

// A queue-close (or an unlock) between two pieces of one memo releases the header lock: the memo
// cannot be resumed, since another writer may have been handed its blocks meanwhile. The next
// piece ends it with -242 and writes nothing; the other writer's memo stays intact.
TEST(FptPiecesLocking, LostLockEndsTheMemoInProgress) {
  for (bool queue_close : {true, false}) {
    SCOPED_TRACE(queue_close ? "queue-close" : "unlock");
    Env env;
    std::string path = env.file("Q.FPT");
    ASSERT_EQ(DBFPCREATEMEMO(path.c_str(), 64), 0);
    DBFileHandle h = -1;
    ASSERT_EQ(DBFPOPENMEMO(&h, path.c_str(), 0x800 | 4), 0);
    std::uint32_t b = 0;
    const std::string piece(50, 'p');
    ASSERT_EQ(DBFPPUTMEMORECORD(h, &b, piece.data(), 100, 50, 2), 0);
    ASSERT_EQ(b, 8u);
    if (queue_close) {
      ASSERT_EQ(DBCLOSEQUEUE(), 0);
    } else {
      ASSERT_EQ(DBFPUNLOCKMEMO(h), 0);
    }
    EXPECT_FALSE(range_locked_by_other(path, 0x40000000, 1));
    // Another process writes a memo meanwhile: it is handed block 8.
    pid_t pid = fork();
    if (pid == 0) {
      int r = 0;
      std::thread([&] {
        DBINITIALIZE(20, 0);
        DBFileHandle o = -1;
        std::uint32_t c = 0;
        const std::string mine(100, 'o');
        if (DBFPOPENMEMO(&o, path.c_str(), 0x800 | 4) != 0) r = 1;
        else if (DBFPPUTMEMORECORD(o, &c, mine.data(), 100, 100, 0) != 0) r = 2;
        else if (c != 8) r = 3;
        DBFPCLOSEMEMO(o);
        DBTERMINATE();
      }).join();
      _exit(r);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string before = read_file(path);
    EXPECT_EQ(DBFPPUTMEMORECORD(h, &b, piece.data(), 100, 50, 2), -242);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(b, 8u);
    uint16_t held = 0, capacity = 0;
    DBGETLOCKCOUNT(&held, &capacity);
    EXPECT_EQ(held, 0);
    int16_t st = 0;
    EXPECT_EQ(get_fpt(h, 8, st), std::string(100, 'o'));
    // The handle goes on as usual: a new memo after the other writer's.
    std::uint32_t c = 0;
    ASSERT_EQ(DBFPPUTMEMORECORD(h, &c, "new", 3, 3, 0), 0);
    EXPECT_EQ(c, 10u);
    ASSERT_EQ(DBFPCLOSEMEMO(h), 0);
  }
}

}  // namespace
