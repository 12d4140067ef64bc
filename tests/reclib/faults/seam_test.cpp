// The fault seam itself: the injector hits exactly the call it is armed for, a sticky fault keeps
// failing, a full disk spares writes that need no space, and the layer retries interrupted calls
// and short transfers so that the file ends up as if nothing had happened.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/platform.hpp"
#include "platform/testing/faults.hpp"
#include "reclib/common/testutil.hpp"

namespace {

using platform::testing::Call;
using platform::testing::Fault;
using platform::testing::FaultInjector;

struct Seam : ::testing::Test {
  testutil::TempDir dir;
  std::string path = dir.file("F.DAT");
  int fd = -1;
  void SetUp() override {
    int dos = 0;
    fd = platform::create_file(path.c_str(), dos);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { platform::close_file(fd); }
};

TEST_F(Seam, NthCallOfAKindFailsOnce) {
  FaultInjector inject;
  inject.arm(Call::Write, 2, Fault::Eio);
  EXPECT_EQ(platform::write_full(fd, "abc", 3, 0), 3);
  errno = 0;
  EXPECT_EQ(platform::write_full(fd, "def", 3, 3), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(platform::write_full(fd, "ghi", 3, 3), 3);
  EXPECT_EQ(inject.count(Call::Write), 3);
  EXPECT_EQ(inject.fired(), 1);
  EXPECT_EQ(testutil::read_file(path), "abcghi");
}

TEST_F(Seam, StickyFaultKeepsFailingUntilDisarmed) {
  FaultInjector inject;
  inject.arm(Call::Sync, 1, Fault::Eio, true);
  EXPECT_NE(platform::commit_file(fd), 0);
  EXPECT_NE(platform::commit_file(fd), 0);
  inject.disarm();
  EXPECT_EQ(platform::commit_file(fd), 0);
  EXPECT_EQ(inject.fired(), 2);
}

TEST_F(Seam, FullDiskSparesWritesWithinTheFile) {
  ASSERT_EQ(platform::write_full(fd, "0123456789", 10, 0), 10);
  FaultInjector inject;
  inject.arm(Call::Write, 1, Fault::Enospc, true);
  EXPECT_EQ(platform::write_full(fd, "ab", 2, 4), 2);
  errno = 0;
  EXPECT_EQ(platform::write_full(fd, "xyz", 3, 9), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(testutil::read_file(path), "0123ab6789");
}

// Writes, reads back, commits, locks and unlocks: every call must succeed.
void transfer_round(int fd, const std::string& text) {
  std::string back(text.size(), '\0');
  EXPECT_EQ(platform::truncate_file(fd, 0), 0);
  EXPECT_EQ(platform::write_full(fd, text.data(), text.size(), 0), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(platform::read_full(fd, back.data(), back.size(), 0), static_cast<std::int64_t>(back.size()));
  EXPECT_EQ(back, text);
  EXPECT_EQ(platform::commit_file(fd), 0);
  EXPECT_EQ(platform::lock_range(fd, 0, 0, 10), 0);
  EXPECT_EQ(platform::lock_range(fd, 1, 0, 10), 0);
}

TEST_F(Seam, InterruptedCallsAreRetried) {
  FaultInjector inject;
  const std::string text(1000, 'q');
  for (int n = 1; n <= 6; ++n) {  // the round makes six calls
    SCOPED_TRACE("EINTR at call " + std::to_string(n));
    inject.reset_counts();
    inject.arm(Call::Any, n, Fault::Eintr);
    transfer_round(fd, text);
    EXPECT_EQ(inject.fired(), 1);
  }
}

TEST_F(Seam, ShortTransfersAreRetried) {
  FaultInjector inject;
  const std::string text(1000, 'q');
  for (Call c : {Call::Write, Call::Read}) {
    SCOPED_TRACE(platform::testing::call_name(c));
    inject.reset_counts();
    inject.arm(c, 1, Fault::Short, true);  // every transfer moves half of what it was asked
    transfer_round(fd, text);
    EXPECT_GE(inject.fired(), 9);  // 1000 bytes, halved each time
  }
}

TEST_F(Seam, RestoresTheTableItReplaced) {
  const platform::FileOps* before = &platform::file_ops();
  {
    FaultInjector inject;
    EXPECT_NE(&platform::file_ops(), before);
  }
  EXPECT_EQ(&platform::file_ops(), before);
}

}  // namespace
