// The open-file pool and the file layer: slots, resolvers, queue-close and reopen, sharing modes
// and byte-range locks between handles and between processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "frame/files.hpp"
#include "frame/frame.hpp"
#include "reclib.h"
#include "reclib/common/testutil.hpp"

using namespace reclib;

namespace {

constexpr const char kModule[] = "tpool";
// The pool's kind 6 is produced by no real open: the tests use it for a plain file kind.
constexpr std::uint8_t kTestKind = 6;

struct PlainFile : FileStruct {
  int queue_closes = 0;
};

Status plain_queue_close(FileHandle h) {
  PlainFile* f = nullptr;
  Status st = resolve(kModule, h, kTestKind, f);
  if (st < 0) return st;
  ++f->queue_closes;
  st = DBosCloseFile(f->os_handle);
  f->os_handle = -1;
  return st;
}

Status plain_close(FileHandle h) {
  FileStruct* f = nullptr;
  Status st = resolve_no_reopen(kModule, h, kTestKind, f);
  if (st < 0) return st;
  // Like a table's close: release the locks this handle holds first.
  std::vector<LockEntry> held = current_task()->locks;
  for (const LockEntry& e : held)
    if (e.os_handle == f->os_handle) DBosLockData(e.os_handle, 1, e.offset, e.length);
  if (f->os_handle >= 0) DBosCloseFile(f->os_handle);
  free_packet(h);
  return 0;
}

[[maybe_unused]] const bool registered = register_kind(kTestKind, {&plain_queue_close, &plain_close});

// Opens a file as the test kind, the way every kind's open does.
Status open_plain(const std::string& path, std::uint16_t options, FileHandle& h) {
  LibraryLock lock;
  PlainFile* f = nullptr;
  Status st = DBAllocNewFilePacket(h, kTestKind, f);
  if (st != 0) return st;
  st = DBosOpenFile(f->os_handle, path.c_str(), options, f->mode, h);
  if (st != 0) {
    free_packet(h);
    h = -1;
  }
  return st;
}

Status read_plain(FileHandle h, std::string& out) {
  LibraryLock lock;
  PlainFile* f = nullptr;
  Status st = resolve(kModule, h, kTestKind, f);
  if (st < 0) return st;
  char buf[64] = {};
  st = os_read_at(f->os_handle, 0, buf, 5);
  out.assign(buf, last_read_length());
  return st;
}

int child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    DBINITIALIZE(20, 0);
    int rc = body();
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

class Pool : public ::testing::Test {
 protected:
  std::string make(const std::string& name, const std::string& bytes = "hello") {
    std::string p = dir.file(name);
    testutil::write_file(p, bytes);
    return p;
  }
  testutil::TempDir dir;
  testutil::Task task{20};  // 15 slots
};

TEST_F(Pool, SlotsAreTakenLowestFirstUntilNoneIsLeft) {
  FileHandle h[15];
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(open_plain(make("f" + std::to_string(i)), 0, h[i]), 0);
    EXPECT_EQ(h[i], i);
  }
  FileHandle extra = 0;
  EXPECT_EQ(open_plain(make("extra"), 0, extra), -208);
  EXPECT_EQ(extra, -1);
  ASSERT_EQ(plain_close(3), 0);
  ASSERT_EQ(open_plain(make("again"), 0, extra), 0);
  EXPECT_EQ(extra, 3);
}

TEST_F(Pool, BadHandlesAndBadOpens) {
  FileHandle h;
  ASSERT_EQ(open_plain(make("a"), 0, h), 0);
  std::string out;
  for (FileHandle bad : {FileHandle(-1), FileHandle(15), FileHandle(1000), FileHandle(h + 1)}) {
    EXPECT_EQ(read_plain(bad, out), -213);
    EXPECT_EQ(DBGETERRORCODE(), -213);
  }
  {
    LibraryLock lock;
    FileStruct* s = nullptr;
    EXPECT_EQ(resolve(kModule, h, kind::kTable, s), -213);  // a slot of another kind
  }
  FileHandle g = 0;
  EXPECT_EQ(open_plain(dir.file("missing"), 0, g), -205);
  EXPECT_EQ(g, -1);
  EXPECT_EQ(open_plain(dir.file("nodir/x"), 0, g), -239);
  EXPECT_EQ(open_plain("", 0, g), -214);
  EXPECT_EQ(open_plain(dir.file(std::string(200, 'n')), 0, g), -214);
  EXPECT_EQ(open_plain(dir.path().string(), 0, g), -240);
}

TEST_F(Pool, QueueCloseAndTransparentReopen) {
  FileHandle a, b;
  ASSERT_EQ(open_plain(make("a", "alpha"), DB_OPEN_READONLY | DB_OPEN_SHARED, a), 0);
  ASSERT_EQ(open_plain(make("b", "bravo"), 0, b), 0);
  ASSERT_EQ(DBCLOSEQUEUE(), 0);
  Task* t = find_task();
  EXPECT_EQ(t->packets[a].closed_by_queue, 1);
  EXPECT_EQ(t->packets[b].closed_by_queue, 1);
  EXPECT_EQ(t->packets[a].structure->os_handle, -1);
  std::string out;
  ASSERT_EQ(read_plain(a, out), 0);
  EXPECT_EQ(out, "alpha");
  EXPECT_EQ(t->packets[a].closed_by_queue, 0);
  // Reopened read-only and shared, as it was opened.
  EXPECT_EQ(t->packets[a].structure->mode & (mode::kReadOnly | mode::kShared), mode::kReadOnly | mode::kShared);
  EXPECT_EQ(child([&] {
              FileHandle h;
              return open_plain(dir.file("a"), DB_OPEN_SHARED, h) == 0 ? 0 : 1;
            }),
            0);
  // A file deleted while queue-closed fails its next use, and the slot stays queue-closed.
  ASSERT_EQ(::unlink(dir.file("b").c_str()), 0);
  EXPECT_EQ(read_plain(b, out), -205);
  EXPECT_EQ(t->packets[b].closed_by_queue, 1);
  EXPECT_EQ(read_plain(b, out), -205);
}

TEST_F(Pool, TerminateClosesEveryKindAndReinitializeInvalidatesHandles) {
  FileHandle a;
  ASSERT_EQ(open_plain(make("a"), 0, a), 0);
  ASSERT_EQ(DBINITIALIZE(20, 0), 0);
  std::string out;
  EXPECT_EQ(read_plain(a, out), -213);
  // The exclusive open of the first registration was closed: another program may open the file.
  EXPECT_EQ(child([&] {
              FileHandle h;
              return open_plain(dir.file("a"), 0, h) == 0 ? 0 : 1;
            }),
            0);
}

TEST_F(Pool, SharingModesBetweenHandlesAndProcesses) {
  std::string p = make("shared");
  FileHandle ex, other;
  ASSERT_EQ(open_plain(p, 0, ex), 0);  // exclusive
  EXPECT_EQ(open_plain(p, DB_OPEN_SHARED, other), -16352);
  EXPECT_EQ(open_plain(p, DB_OPEN_READONLY, other), -16352);
  EXPECT_EQ(child([&] {
              FileHandle h;
              return open_plain(p, DB_OPEN_SHARED, h) == -16352 ? 0 : 1;
            }),
            0);
  // Creating the file anew must not truncate it under the exclusive holder.
  int fd = -1;
  EXPECT_EQ(DBosCreateFile(fd, p.c_str()), -16352);
  EXPECT_EQ(testutil::read_file(p), "hello");
  EXPECT_FALSE(DBIsFileThere(p.c_str()));
  ASSERT_EQ(plain_close(ex), 0);
  EXPECT_TRUE(DBIsFileThere(p.c_str()));
  FileHandle s1, s2;
  ASSERT_EQ(open_plain(p, DB_OPEN_SHARED, s1), 0);
  ASSERT_EQ(open_plain(p, DB_OPEN_SHARED | DB_OPEN_READONLY, s2), 0);
  EXPECT_EQ(open_plain(p, 0, other), -16352);
}

TEST_F(Pool, ByteRangeLocksExcludeOtherHandlesAndProcesses) {
  std::string p = make("locks");
  FileHandle a, b, r;
  ASSERT_EQ(open_plain(p, DB_OPEN_SHARED, a), 0);
  ASSERT_EQ(open_plain(p, DB_OPEN_SHARED, b), 0);
  ASSERT_EQ(open_plain(p, DB_OPEN_SHARED | DB_OPEN_READONLY, r), 0);
  Task* t = find_task();
  int fa = t->packets[a].structure->os_handle, fb = t->packets[b].structure->os_handle;
  int fr = t->packets[r].structure->os_handle;
  ASSERT_EQ(DBosLockData(fa, 0, 1000000000u, 1), 0);
  EXPECT_EQ(DBosLockData(fb, 0, 1000000000u, 1), -237);  // another handle of the same process
  EXPECT_EQ(DBosLockData(fa, 0, 999999999u, 2), -237);   // overlapping through the same handle
  EXPECT_EQ(child([&] {
              FileHandle h;
              if (open_plain(p, DB_OPEN_SHARED, h) != 0) return 2;
              int fd = find_task()->packets[h].structure->os_handle;
              if (DBosLockData(fd, 0, 1000000000u, 1) != -237) return 3;
              if (DBosLockData(fd, 0, 1000000001u, 1) != 0) return 4;  // the next byte is free
              return 0;
            }),
            0);
  // A lock through a read-only handle still excludes other handles.
  ASSERT_EQ(DBosLockData(fr, 0, 10, 5), 0);
  EXPECT_EQ(DBosLockData(fa, 0, 12, 1), -237);
  EXPECT_EQ(child([&] {
              FileHandle h;
              if (open_plain(p, DB_OPEN_SHARED, h) != 0) return 2;
              int fd = find_task()->packets[h].structure->os_handle;
              return DBosLockData(fd, 0, 10, 5) == -237 ? 0 : 1;
            }),
            0);
  ASSERT_EQ(DBosLockData(fr, 1, 10, 5), 0);
  EXPECT_EQ(DBosLockData(fa, 0, 12, 1), 0);
}

// What another process sees of a handle's locks at [start, start + length): the type of the first
// lock that would keep out a write lock there, F_UNLCK when none would.
short lock_seen(const std::string& path, off_t start, off_t length) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  short seen = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 ? fl.l_type : -1;
  ::close(fd);
  return seen;
}

// The sharing mode is a lock of one byte far beyond every xBase range, not a lock of the whole
// file (what flock becomes on a network file system): shared opens on two machines leave every
// record, header and file range free for the byte-range locks.
TEST_F(Pool, SharingModeLocksOneByteBeyondEveryXbaseRange) {
  const off_t sharing = off_t{1} << 40;
  const off_t xbase_end = off_t{1} << 33;  // 32-bit offset plus 32-bit length
  std::string p = make("net");
  FileHandle a;
  ASSERT_EQ(open_plain(p, DB_OPEN_SHARED, a), 0);
  int fa = find_task()->packets[a].structure->os_handle;
  EXPECT_EQ(lock_seen(p, sharing, 1), F_RDLCK);
  EXPECT_EQ(lock_seen(p, 0, xbase_end), F_UNLCK);
  EXPECT_EQ(lock_seen(p, sharing + 1, 0), F_UNLCK);
  // Two processes with shared opens: each takes its own record locks and is kept out of the
  // other's, and a whole-file lock waits for both.
  ASSERT_EQ(DBosLockData(fa, 0, 100, 10), 0);
  EXPECT_EQ(child([&] {
              FileHandle h;
              if (open_plain(p, DB_OPEN_SHARED, h) != 0) return 2;
              int fd = find_task()->packets[h].structure->os_handle;
              if (DBosLockData(fd, 0, 200, 10) != 0) return 3;
              if (DBosLockData(fd, 0, 100, 10) != -237) return 4;
              if (DBosLockData(fd, 0, 0, 0x7FFFFFFF) != -237) return 5;
              if (DBosLockData(fd, 0, 0x7FFFFFFE, 1) != 0) return 6;
              if (DBosLockData(fd, 1, 200, 10) != 0) return 7;
              return DBosLockData(fd, 0, 200, 10) == 0 ? 0 : 8;
            }),
            0);
  EXPECT_EQ(lock_seen(p, 0, xbase_end), F_WRLCK);  // the record lock, seen by others
  ASSERT_EQ(DBosLockData(fa, 1, 100, 10), 0);
  EXPECT_EQ(lock_seen(p, 0, xbase_end), F_UNLCK);
  EXPECT_EQ(lock_seen(p, sharing, 1), F_RDLCK);  // unlocks never touch the sharing mode
  ASSERT_EQ(DBosLockData(fa, 0, 0, 0x7FFFFFFF), 0);
  ASSERT_EQ(DBosLockData(fa, 1, 0, 0x7FFFFFFF), 0);
  // An exclusive open shows a write lock there and still refuses a second open, with DOS error
  // 32, to this process and to others.
  ASSERT_EQ(plain_close(a), 0);
  EXPECT_EQ(lock_seen(p, sharing, 1), F_UNLCK);
  FileHandle ex, other;
  ASSERT_EQ(open_plain(p, 0, ex), 0);
  EXPECT_EQ(lock_seen(p, sharing, 1), F_WRLCK);
  EXPECT_EQ(lock_seen(p, 0, xbase_end), F_UNLCK);
  EXPECT_EQ(open_plain(p, DB_OPEN_SHARED, other), -16352);
  EXPECT_EQ(child([&] {
              FileHandle h;
              if (open_plain(p, DB_OPEN_SHARED | DB_OPEN_READONLY, h) != -16352) return 1;
              return open_plain(p, 0, h) == -16352 ? 0 : 2;
            }),
            0);
  int fd = -1;
  EXPECT_EQ(DBosCreateFile(fd, p.c_str()), -16352);
  EXPECT_EQ(testutil::read_file(p), "hello");
  // A work file is held exclusively from its creation.
  std::string name;
  int w = -1;
  ASSERT_EQ(os_create_unique(w, dir.file("WORK"), 0, ".TMP", name), 0);
  EXPECT_EQ(lock_seen(name, sharing, 1), F_WRLCK);
  DBosCloseFile(w);
}

// DOS unlocks only a range locked exactly so. The system would unlock any part of a held range,
// leaving a hole in it that other programs could then lock.
TEST_F(Pool, UnlockOfARangeNotHeldIsRefusedAndLeavesTheLockWhole) {
  std::string p = make("holes");
  FileHandle a, b;
  ASSERT_EQ(open_plain(p, DB_OPEN_SHARED, a), 0);
  ASSERT_EQ(open_plain(p, DB_OPEN_SHARED, b), 0);
  Task* t = find_task();
  int fa = t->packets[a].structure->os_handle, fb = t->packets[b].structure->os_handle;
  ASSERT_EQ(DBosLockData(fa, 0, 1000, 100), 0);
  struct Case {
    int fd;
    std::uint32_t offset, length;
  };
  for (const Case& c : {Case{fa, 1040, 10}, Case{fa, 1000, 50}, Case{fa, 1000, 101}, Case{fa, 999, 100},
                        Case{fb, 1000, 100}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    EXPECT_EQ(DBosLockData(c.fd, 1, c.offset, c.length), -237);
    EXPECT_EQ(DBGETERRORCODE(), -237);
  }
  ASSERT_EQ(t->locks.size(), 1u);
  EXPECT_TRUE(DBosTestLock(fa, 1000, 100));
  // Every byte of the range is still locked, as another process finds.
  EXPECT_EQ(child([&] {
              FileHandle h;
              if (open_plain(p, DB_OPEN_SHARED, h) != 0) return 2;
              int fd = find_task()->packets[h].structure->os_handle;
              for (std::uint32_t at : {1000u, 1040u, 1045u, 1049u, 1099u})
                if (DBosLockData(fd, 0, at, 1) != -237) return 3;
              return 0;
            }),
            0);
  ASSERT_EQ(DBosLockData(fa, 1, 1000, 100), 0);
  EXPECT_TRUE(t->locks.empty());
  EXPECT_EQ(DBosLockData(fa, 1, 1000, 100), -237);  // a second unlock of the same range
}

TEST_F(Pool, ForkedChildRegisteringAgainLeavesTheParentsFilesAndLocksAlone) {
  std::string p = make("inherited");
  FileHandle a;
  ASSERT_EQ(open_plain(p, DB_OPEN_SHARED, a), 0);
  int fd = find_task()->packets[a].structure->os_handle;
  ASSERT_EQ(DBosLockData(fd, 0, 50, 10), 0);
  // The child inherits this thread's task record; its DBINITIALIZE must not unlock or close
  // through the shared descriptions, and it then has fresh slots of its own.
  EXPECT_EQ(child([&] { return find_task()->packets[a].kind == kind::kFree ? 0 : 1; }), 0);
  EXPECT_EQ(child([&] {
              FileHandle h;
              if (open_plain(p, DB_OPEN_SHARED, h) != 0) return 2;
              return DBosLockData(find_task()->packets[h].structure->os_handle, 0, 55, 1) == -237 ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(DBosTestLock(fd, 50, 10));
  std::string out;
  EXPECT_EQ(read_plain(a, out), 0);
}

TEST_F(Pool, LockTableKeepsRangesInOrderAndRefusesOverflow) {
  std::string p = make("table");
  FileHandle a;
  ASSERT_EQ(open_plain(p, DB_OPEN_SHARED, a), 0);
  Task* t = find_task();
  int fd = t->packets[a].structure->os_handle;
  ASSERT_EQ(DBSETLOCKCOUNT(3), 0);
  ASSERT_EQ(DBosLockData(fd, 0, 100, 1), 0);
  ASSERT_EQ(DBosLockData(fd, 0, 200, 1), 0);
  ASSERT_EQ(DBosLockData(fd, 0, 300, 1), 0);
  EXPECT_EQ(DBosLockData(fd, 0, 400, 1), -260);
  EXPECT_EQ(DBSETLOCKCOUNT(2), -261);
  uint16_t held, cap;
  DBGETLOCKCOUNT(&held, &cap);
  EXPECT_EQ(held, 3);
  EXPECT_EQ(cap, 3);
  EXPECT_TRUE(DBosTestLock(fd, 200, 1));
  EXPECT_FALSE(DBosTestLock(fd, 200, 2));
  ASSERT_EQ(DBosLockData(fd, 1, 200, 1), 0);
  EXPECT_FALSE(DBosTestLock(fd, 200, 1));
  ASSERT_EQ(t->locks.size(), 2u);
  EXPECT_EQ(t->locks[0].offset, 100u);
  EXPECT_EQ(t->locks[1].offset, 300u);
  EXPECT_EQ(DBosLockData(fd, 1, 250, 1), -237);  // not in the table: refused, nothing changes
  EXPECT_EQ(t->locks.size(), 2u);
  // Closing the handle releases its ranges and their entries.
  ASSERT_EQ(plain_close(a), 0);
  EXPECT_TRUE(t->locks.empty());
}

TEST_F(Pool, LockRetriesRunBackToBackThenFail) {
  std::string p = make("retry");
  FileHandle a, b;
  ASSERT_EQ(open_plain(p, DB_OPEN_SHARED, a), 0);
  ASSERT_EQ(open_plain(p, DB_OPEN_SHARED, b), 0);
  Task* t = find_task();
  ASSERT_EQ(DBosLockData(t->packets[a].structure->os_handle, 0, 0, 10), 0);
  for (int16_t retries : {0, 1, 5, 50}) {
    DBSETLOCKRETRYCOUNT(retries);
    EXPECT_EQ(DBosLockData(t->packets[b].structure->os_handle, 0, 5, 1), -237);
  }
  EXPECT_EQ(t->locks.size(), 1u);
}

TEST_F(Pool, FileRoutines) {
  int fd = -1;
  std::string p = dir.file("io");
  ASSERT_EQ(DBosCreateFile(fd, p.c_str()), 0);
  ASSERT_EQ(DBosWriteData(fd, "0123456789", 10, true), 0);
  std::uint32_t len = 0, pos = 0;
  ASSERT_EQ(DBosFileLength(fd, len), 0);
  EXPECT_EQ(len, 10u);
  ASSERT_EQ(DBosGetFilePosition(fd, pos), 0);
  EXPECT_EQ(pos, 10u);
  std::uint8_t eof = 0;
  ASSERT_EQ(DBosEndOfFile(fd, eof), 0);
  EXPECT_EQ(eof, 1);
  ASSERT_EQ(DBosSetFilePosition(fd, 4), 0);
  char buf[16] = {};
  EXPECT_EQ(DBosReadData(fd, buf, 10), -202);  // short read, no log line
  EXPECT_EQ(last_read_length(), 6u);
  EXPECT_EQ(std::string(buf, 6), "456789");
  ASSERT_EQ(DBosSetFilePosition(fd, 7), 0);
  ASSERT_EQ(DBosWriteData(fd, nullptr, 0, false), 0);  // cuts the file here
  ASSERT_EQ(DBosFileLength(fd, len), 0);
  EXPECT_EQ(len, 7u);
  ASSERT_EQ(DBosSetFileSize(fd, 20), 0);
  ASSERT_EQ(DBosFileLength(fd, len), 0);
  EXPECT_EQ(len, 20u);
  ASSERT_EQ(DBosCloseFile(fd), 0);
  EXPECT_EQ(DBosCloseFile(-1), -213);
  std::string q = dir.file("renamed");
  ASSERT_EQ(DBosRenameFile(q.c_str(), p.c_str()), 0);
  EXPECT_EQ(DBosRenameFile(q.c_str(), p.c_str()), -205);
  testutil::write_file(p, "x");
  EXPECT_EQ(DBosRenameFile(q.c_str(), p.c_str()), -240);  // never replaces a file
  EXPECT_EQ(DBosDeleteFile(q.c_str()), 0);
  EXPECT_EQ(DBosDeleteFile(q.c_str()), 204);
  std::string name;
  int w1 = -1, w2 = -1;
  ASSERT_EQ(os_create_unique(w1, dir.file("STKS"), 0, ".TMP", name), 0);
  EXPECT_EQ(name, dir.file("STKS0.TMP"));
  ASSERT_EQ(os_create_unique(w2, dir.file("STKS"), 0, ".TMP", name), 0);
  EXPECT_EQ(name, dir.file("STKS1.TMP"));
  DBosCloseFile(w1);
  DBosCloseFile(w2);
}

}  // namespace
