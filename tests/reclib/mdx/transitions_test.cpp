// Transitions: a queue-close between two calls, and the pending changes of a shared delayed-write
// handle across unlock, header refresh and the lock taken again.
#include "reclib/mdx/mdx_util.hpp"

namespace {

std::vector<mdxtest::Entry> expected(int from, int to) {
  std::vector<mdxtest::Entry> out;
  for (int i = from; i < to; ++i) {
    char k[24];
    std::snprintf(k, sizeof k, "K%05d    ", i);
    out.push_back({std::string(k, 10), static_cast<uint32_t>(i + 1)});
  }
  return out;
}

void add_range(DBTagHandle t, int from, int to) {
  for (const auto& e : expected(from, to)) ASSERT_EQ(DBD4ADDKEY(t, e.key.c_str(), e.recno), 0);
}

// Opens the file with `mode` and its tags 1 and 2.
void open_both(const std::string& path, uint16_t mode, DBFileHandle& h, DBTagHandle& a, DBTagHandle& b) {
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), mode), 0);
  ASSERT_EQ(DBD4OPENTAG(&a, h, 1), 0);
  ASSERT_EQ(DBD4OPENTAG(&b, h, 2), 0);
}

// A new file of two tags, A and B, on the same key; open (exclusive) with both tags.
void create_both(const std::string& path, DBFileHandle& h, DBTagHandle& a, DBTagHandle& b) {
  ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), 1, 0), 0);
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
  ASSERT_EQ(mdxtest::create_tag(h, "A", 'C', "K", 10), 0);
  ASSERT_EQ(mdxtest::create_tag(h, "B", 'C', "K", 10), 0);
  ASSERT_EQ(DBD4OPENTAG(&a, h, 1), 0);
  ASSERT_EQ(DBD4OPENTAG(&b, h, 2), 0);
}

TEST(Transitions, QueueCloseBetweenCallsWritesEveryTag) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("Q.MDX");
  DBFileHandle h = -1;
  DBTagHandle a = -1, b = -1;
  ASSERT_NO_FATAL_FAILURE(create_both(path, h, a, b));
  add_range(a, 0, 300);
  add_range(b, 0, 100);
  ASSERT_EQ(DBCLOSEQUEUE(), 0);
  auto f = mdxtest::view(path);
  ASSERT_EQ(mdxtest::check_pages(f), "");
  EXPECT_EQ(mdxtest::check_tree(f, 1).entries, expected(0, 300));
  EXPECT_EQ(mdxtest::check_tree(f, 2).entries, expected(0, 100));
  add_range(b, 100, 250);  // reopens by itself
  char k[11] = "K00299";
  uint32_t r = 0;
  ASSERT_EQ(DBD4KEYSEARCH(a, k, &r, 1), 0);
  EXPECT_EQ(r, 300u);
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  f = mdxtest::view(path);
  ASSERT_EQ(mdxtest::check_pages(f), "");
  EXPECT_EQ(mdxtest::check_tree(f, 2).entries, expected(0, 250));
  EXPECT_EQ(f.bytes.size(), f.next_free() * 512u);
}

// Adds under the host's lock leave new roots, pages and the header's allocation pending in this
// handle; no call that follows may lose them to an older header in the file.
class SharedDelayed : public ::testing::TestWithParam<int> {};

TEST_P(SharedDelayed, PendingChangesSurviveTheNextCall) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("S.MDX");
  DBFileHandle h = -1;
  DBTagHandle a = -1, b = -1;
  ASSERT_NO_FATAL_FAILURE(create_both(path, h, a, b));
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  ASSERT_NO_FATAL_FAILURE(open_both(path, DB_OPEN_SHARED, h, a, b));
  ASSERT_EQ(DBD4LOCKINDEX(h), 0);
  add_range(a, 0, 200);
  add_range(b, 0, 120);
  char k[11] = "K00010";
  uint32_t r = 0;
  switch (GetParam()) {
    case 0: ASSERT_EQ(DBD4UNLOCKINDEX(h), 0); break;
    case 1: ASSERT_EQ(DBD4GETINDEXHEADER(a), 0); ASSERT_EQ(DBD4UNLOCKINDEX(h), 0); break;
    case 2: ASSERT_EQ(DBD4UNLOCKINDEX(h), 0); ASSERT_EQ(DBD4KEYSEARCH(b, k, &r, 1), 0); break;
    case 3: ASSERT_EQ(DBD4UNLOCKINDEX(h), 0); ASSERT_EQ(DBD4LOCKINDEX(h), 0); ASSERT_EQ(DBD4UNLOCKINDEX(h), 0); break;
    default: ASSERT_EQ(DBD4UNLOCKINDEX(h), 0); ASSERT_EQ(DBD4FLUSHINDEX(b), 0); break;
  }
  add_range(a, 200, 260);  // takes the lock for itself
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  auto f = mdxtest::view(path);
  ASSERT_EQ(mdxtest::check_pages(f), "");
  EXPECT_EQ(mdxtest::check_tree(f, 1).entries, expected(0, 260));
  EXPECT_EQ(mdxtest::check_tree(f, 2).entries, expected(0, 120));
  EXPECT_EQ(f.bytes.size(), f.next_free() * 512u);
}

INSTANTIATE_TEST_SUITE_P(NextCalls, SharedDelayed, ::testing::Values(0, 1, 2, 3, 4));

}  // namespace

namespace {

// Taking the lock forgets the cached pages of every tag, not the position: the next step goes on
// from where each tag was.
TEST(Transitions, TheLockKeepsEveryTagsPosition) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("P.MDX");
  DBFileHandle h = -1;
  DBTagHandle a = -1, b = -1;
  ASSERT_NO_FATAL_FAILURE(create_both(path, h, a, b));
  add_range(a, 0, 200);
  add_range(b, 0, 200);
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  ASSERT_NO_FATAL_FAILURE(open_both(path, DB_OPEN_SHARED, h, a, b));
  char k[11];
  uint32_t r = 0;
  ASSERT_EQ(DBD4GOFIRSTKEY(a, k, &r), 0);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(DBD4GONEXTKEY(a, k, &r), 0);
  ASSERT_EQ(DBD4GOLASTKEY(b, k, &r), 0);
  ASSERT_EQ(DBD4LOCKINDEX(h), 0);
  ASSERT_EQ(DBD4GONEXTKEY(a, k, &r), 0);
  EXPECT_EQ(r, 42u);
  ASSERT_EQ(DBD4GOPREVIOUSKEY(b, k, &r), 0);
  EXPECT_EQ(r, 199u);
  ASSERT_EQ(DBD4UNLOCKINDEX(h), 0);
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
}

}  // namespace
