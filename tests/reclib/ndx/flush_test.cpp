// DBD3FLUSHINDEX and the commits it asks of the system: the header goes out with the index's own
// commit flag, and the file is committed once at the end.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include "reclib/ndx/ndx_util.hpp"

namespace {
int commits = 0;
}  // namespace

// The library's objects are linked into this program, so this definition is the one they call:
// it counts the commits and makes them.
extern "C" int fsync(int fd) {
  ++commits;
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

TEST(Flush, DelayedIndexCommitsOnceAtTheEnd) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("F.NDX");
  char expr[] = "K";
  ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), 'C', expr, 10), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0), 0);  // delayed writes, commit flag off
  for (int i = 0; i < 100; ++i) ASSERT_EQ(DBD3ADDKEY(h, std::to_string(i).c_str(), static_cast<uint32_t>(i + 1)), 0);
  commits = 0;
  ASSERT_EQ(DBD3FLUSHINDEX(h), 0);
  EXPECT_EQ(commits, 1);  // not one more for the header
  commits = 0;
  ASSERT_EQ(DBD3FLUSHINDEX(h), 0);  // nothing changed: still the final commit
  EXPECT_EQ(commits, 1);
  ASSERT_EQ(DBD3CLOSEINDEX(h), 0);
  EXPECT_EQ(ndxtest::check_tree(path).entries.size(), 100u);
}

}  // namespace
