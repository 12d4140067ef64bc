// Registration, isolation of tasks, error codes and their messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "frame/frame.hpp"
#include "reclib.h"
#include "reclib/common/testutil.hpp"

namespace {

// Exercises the C entry points that work on the calling thread's task record, and looks at that
// record directly through reclib::find_task(). DBINITIALIZE creates or replaces the record and
// DBTERMINATE removes it; in between, it holds the error code, lock settings, file slots and date
// style that the other calls read or change. Without a record, calls that need one return -259.
// The record outlives a single call, so a test that begins by expecting -259 needs a thread on
// which no earlier registration is still in force.
TEST(Tasks, UnregisteredTaskGetsLookupFailure) {
  EXPECT_EQ(DBGETERRORCODE(), -259);
  EXPECT_STREQ(DBGETERRORSTR(), "ERROR - Windows Task lookup Failed");
  EXPECT_EQ(DBSETERRORCODE(5), -259);
  // The 7 is a marker: held must still be 7 afterwards, so the failed call has not written to it.
  uint16_t held = 7, cap = 7;
  EXPECT_EQ(DBGETLOCKCOUNT(&held, &cap), -259);
  EXPECT_EQ(held, 7);
  EXPECT_EQ(DBSETLOCKCOUNT(3), -259);
  EXPECT_EQ(DBSETLOCKRETRYCOUNT(3), -259);
  EXPECT_EQ(DBERRORLOG(1, "x.log"), -259);
  EXPECT_EQ(DBTERMINATE(), -259);
  EXPECT_EQ(DBCLOSEQUEUE(), -259);
}

TEST(Tasks, VersionNeedsNoRegistration) {
  char buf[32];
  // The version text is 15 characters, so its terminator lands at index 15. The fill makes a
  // missing terminator or a write to index 16 visible.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(DBGETVERSION(buf), 0);
  EXPECT_STREQ(buf, "3.22 (19920301)");
  EXPECT_EQ(buf[16], 'x');  // 16 bytes with the terminator, no more
  EXPECT_EQ(DBGETVERSION(nullptr), -221);
}

// The first two fields go to DBINITIALIZE; the others are what must come back. Slots are the
// handles less five and the lock capacity is twice the slots: 20 handles give 15 and 30. The style
// is the low four bits of the options, with 0 becoming 1, so option 16 gives style 1.
struct InitCase {
  uint16_t handles, options;
  int16_t status;
  size_t slots;
  uint16_t capacity, style;
};

TEST(Tasks, InitializeSetsSlotsLocksAndDateStyle) {
  const InitCase cases[] = {
      {20, 0, 0, 15, 30, 1}, {20, 4, 0, 15, 30, 4},  {20, 16, 0, 15, 30, 1},
      {20, 15, 0, 15, 30, 15}, {5, 0, 0, 0, 0, 1},   {4, 3, -213, 0, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "handles " << c.handles << " options " << c.options);
    EXPECT_EQ(DBINITIALIZE(c.handles, c.options), c.status);
    EXPECT_EQ(DBGETERRORCODE(), c.status);
    reclib::Task* t = reclib::find_task();
    ASSERT_NE(t, nullptr);  // even a failed registration leaves a record to read the code from
    EXPECT_EQ(t->packets.size(), c.slots);
    EXPECT_EQ(t->date_style, c.style);
    uint16_t held = 1, cap = 0;
    EXPECT_EQ(DBGETLOCKCOUNT(&held, &cap), 0);
    EXPECT_EQ(held, 0);
    EXPECT_EQ(cap, c.capacity);
    // Termination succeeds even after the failed registration, and lets the next case start
    // without a record.
    EXPECT_EQ(DBTERMINATE(), 0);
    EXPECT_EQ(reclib::find_task(), nullptr);
  }
}

TEST(Tasks, AskingForHandlesRaisesTheLimit) {
  EXPECT_EQ(DBINITIALIZE(60, 0x100), 0);
  EXPECT_EQ(reclib::find_task()->packets.size(), 55u);
  EXPECT_EQ(DBTERMINATE(), 0);
}

TEST(Tasks, ErrorCodesAndMessages) {
  testutil::Task task(20);
  const struct {
    int16_t code;
    const char* text;
  } cases[] = {
      {0, "No error or warnings"},
      {201, "WARNING - record read is marked deleted"},
      {207, "WARNING - file length is incorrect"},
      {211, "WARNING - object already exists"},
      {-201, "ERROR - file write failure"},
      {-221, "ERROR - parameter address NULL"},
      {-237, "ERROR - file locking violation"},
      {-258, "ERROR - Windows GlobalLock error"},
      {-261, "ERROR - internal lock buffer underflow"},
      {-262, "Unknown error or warning code"},
      {212, "Unknown error or warning code"},
      {-16352, "Unknown error or warning code"},
  };
  // The message comes from the stored code, so the code is set first; reading it does not clear
  // it. Codes without a text, such as 212 and -262, are still stored as given and get the fallback
  // message.
  for (const auto& c : cases) {
    EXPECT_EQ(DBSETERRORCODE(c.code), c.code);
    EXPECT_EQ(DBGETERRORCODE(), c.code);
    EXPECT_STREQ(DBGETERRORSTR(), c.text);
  }
  // The system's error number is offset from -16384: -16384 + 32 = -16352.
  EXPECT_EQ(reclib::code::from_os(32), -16352);
}

TEST(Tasks, LockCountAndRetryCount) {
  testutil::Task task(20);
  int16_t retry = -1;
  EXPECT_EQ(DBGETLOCKRETRYCOUNT(&retry), 0);
  EXPECT_EQ(retry, 0);
  EXPECT_EQ(DBSETLOCKRETRYCOUNT(-3), 0);  // no check of the value
  EXPECT_EQ(DBGETLOCKRETRYCOUNT(&retry), 0);
  EXPECT_EQ(retry, -3);
  EXPECT_EQ(DBGETLOCKRETRYCOUNT(nullptr), -221);
  EXPECT_EQ(DBSETLOCKCOUNT(2), 0);
  uint16_t held, cap;
  EXPECT_EQ(DBGETLOCKCOUNT(&held, &cap), 0);
  EXPECT_EQ(cap, 2);
  EXPECT_EQ(DBGETLOCKCOUNT(nullptr, &cap), -221);
}

TEST(Tasks, TwoThreadsAreTwoTasks) {
  testutil::Task main_task(20, 3);
  DBSETLOCKRETRYCOUNT(7);
  DBSETERRORCODE(-205);
  int16_t other_code = 0, other_retry = 0, other_unregistered = 0;
  size_t other_slots = 0;
  uint16_t other_style = 0;
  // The thread only collects values; the main thread checks them after join(), which also makes
  // reading the shared variables free of races.
  std::thread other([&] {
    other_unregistered = DBGETERRORCODE();
    DBINITIALIZE(10, 9);
    DBGETLOCKRETRYCOUNT(&other_retry);
    DBSETERRORCODE(207);
    other_code = DBGETERRORCODE();
    other_slots = reclib::find_task()->packets.size();
    other_style = reclib::find_task()->date_style;
    DBTERMINATE();
  });
  other.join();
  EXPECT_EQ(other_unregistered, -259);
  EXPECT_EQ(other_code, 207);
  EXPECT_EQ(other_retry, 0);
  EXPECT_EQ(other_slots, 5u);
  EXPECT_EQ(other_style, 9);
  // The first task kept its own state throughout.
  EXPECT_EQ(DBGETERRORCODE(), -205);
  EXPECT_STREQ(DBGETERRORSTR(), "ERROR - file not found");
  int16_t retry = 0;
  DBGETLOCKRETRYCOUNT(&retry);
  EXPECT_EQ(retry, 7);
  EXPECT_EQ(reclib::find_task()->date_style, 3);
}

// Each thread remembers its task between calls: every change of the task table (its own or
// another thread's registration and termination, interleaved) must reach it at once.
TEST(Tasks, RegistrationChangesReachEveryThreadAtOnce) {
  EXPECT_EQ(DBGETERRORCODE(), -259);  // remembered as unregistered
  ASSERT_EQ(DBINITIALIZE(20, 3), 0);
  // Kept to compare addresses: another thread's registration and termination must not move or
  // replace this record.
  const reclib::Task* first = reclib::find_task();
  ASSERT_NE(first, nullptr);
  DBSETERRORCODE(-205);
  // Another thread registers, ends and its record goes while this one keeps its task.
  std::thread([] {
    EXPECT_EQ(DBGETERRORCODE(), -259);
    // A failed ASSERT here leaves only the lambda, and the main thread's checks still run.
    ASSERT_EQ(DBINITIALIZE(10, 9), 0);
    EXPECT_EQ(reclib::find_task()->date_style, 9);
    DBSETERRORCODE(207);
    EXPECT_EQ(DBTERMINATE(), 0);
    EXPECT_EQ(DBGETERRORCODE(), -259);
    EXPECT_EQ(reclib::find_task(), nullptr);
  }).join();
  EXPECT_EQ(reclib::find_task(), first);
  EXPECT_EQ(DBGETERRORCODE(), -205);
  // Terminating and registering again: the old record is gone, the new one answers.
  EXPECT_EQ(DBTERMINATE(), 0);
  EXPECT_EQ(reclib::find_task(), nullptr);
  EXPECT_EQ(DBGETERRORCODE(), -259);
  EXPECT_EQ(DBSETLOCKRETRYCOUNT(4), -259);
  ASSERT_EQ(DBINITIALIZE(15, 7), 0);
  ASSERT_NE(reclib::find_task(), nullptr);
  EXPECT_EQ(reclib::find_task()->date_style, 7);
  EXPECT_EQ(reclib::find_task()->packets.size(), 10u);
  // The new record starts with code 0; the -205 set before termination is not carried over.
  EXPECT_EQ(DBGETERRORCODE(), 0);
  // Registering again without terminating replaces the record in place of the old one.
  ASSERT_EQ(DBINITIALIZE(12, 2), 0);
  EXPECT_EQ(reclib::find_task()->date_style, 2);
  EXPECT_EQ(reclib::find_task()->packets.size(), 7u);
  EXPECT_EQ(DBTERMINATE(), 0);
  // The second DBINITIALIZE replaced the record instead of stacking another, so a single
  // DBTERMINATE was enough.
  EXPECT_EQ(DBTERMINATE(), -259);
}

TEST(Tasks, MemoryBlocksAreZeroFilledAndResizable) {
  testutil::Task task(20);
  void* p = nullptr;
  ASSERT_EQ(DBALLOCATEMEMORY(&p, 1000), 0);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(static_cast<unsigned char*>(p)[i], 0);
  // A non-zero fill lets the check of byte 999 show that resizing kept the old contents to their
  // end.
  std::memset(p, 7, 1000);
  // The call takes the pointer's address because the block may move; older copies of p must not be
  // used afterwards.
  ASSERT_EQ(DBREALLOCATEMEMORY(&p, 4000), 0);
  EXPECT_EQ(static_cast<unsigned char*>(p)[999], 7);
  EXPECT_EQ(DBFREEMEMORY(p), 0);
  void* l = nullptr;
  ASSERT_EQ(_DBALLOCLOCALMEMORY(&l, 100), 0);
  EXPECT_EQ(static_cast<unsigned char*>(l)[99], 0);
  ASSERT_EQ(_DBREALLOCLOCALMEMORY(&l, 200), 0);
  EXPECT_EQ(_DBFREELOCALMEMORY(l), 0);
  EXPECT_EQ(_DBFREELOCALMEMORY(nullptr), 0);
  EXPECT_EQ(DBALLOCATEMEMORY(nullptr, 10), -221);
  EXPECT_EQ(DBGETERRORCODE(), -221);
}

TEST(Tasks, ByteSwaps) {
  EXPECT_EQ(reclib::DBSwapBytesShort(0x0102), 0x0201);
  unsigned char b[4] = {1, 2, 3, 4};
  uint32_t v;
  // Going through memcpy tests the order of bytes in memory, so the expected result is the same on
  // little-endian and big-endian hosts.
  std::memcpy(&v, b, 4);
  uint32_t s = reclib::DBSwapBytesLong(v);
  std::memcpy(b, &s, 4);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[3], 1);
  unsigned char d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Source and destination are the same buffer, so the swap must not overwrite a byte before it
  // has been read.
  reclib::DBSwapBytesDouble(d, d);
  const unsigned char want[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(d, want, 8), 0);
  unsigned char f[4] = {9, 8, 7, 6}, g[4];
  // The destination comes first: g[0] receives f[3], which is 6.
  reclib::DBSwapBytesFloat(g, f);
  EXPECT_EQ(g[0], 6);
  EXPECT_EQ(g[3], 9);
}

}  // namespace
