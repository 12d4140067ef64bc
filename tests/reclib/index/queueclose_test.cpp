// The queue-close of a file of many tags: every tag's pending pages written once, the one system
// handle closed, and (shared) every tag's cache forgotten. The tags' caches are movable owners:
// a table of tags that grows keeps the pages each cache holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "index/pagecache.hpp"
#include "index/queueclose.hpp"
#include "reclib/common/testutil.hpp"

namespace {

using reclib::index::PageCache;
// Fills a 40-page file, gives twelve tags a cache each over the same descriptor, changes one page
// in two of them and hands everything to queue_close_tags. The flush and forget callbacks count
// their calls, so the checks can tell one flush per file from one forget per tag. The test
// parameter chooses exclusive or shared use, which decides whether the caches must still hold
// pages afterwards.
constexpr std::uint32_t kPage = 64;
constexpr std::uint8_t kStale = 0x20;

struct Tag {
  PageCache cache{kPage, kPage};
  std::int16_t level = -1;
};

struct File {
  std::uint8_t mode = 0;
  std::uint8_t lock_state = 0;
  int os_handle = -1;
  bool is_shared = false;
  std::vector<Tag> tags;
  bool read_only() const { return false; }
  bool write_through() const { return false; }
  bool shared() const { return is_shared; }
};

class QueueCloseTags : public ::testing::TestWithParam<bool> {};

TEST_P(QueueCloseTags, WritesEveryTagOnceClosesTheHandleOnceAndForgetsWhenShared) {
  const bool shared = GetParam();
  testutil::Task task;
  testutil::TempDir dir;
  std::string path = dir.file("TAGS.BIN");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  for (int p = 0; p < 40; ++p) {
    std::vector<std::uint8_t> b(kPage, static_cast<std::uint8_t>(p));
    ASSERT_EQ(::write(fd, b.data(), kPage), static_cast<ssize_t>(kPage));
  }
  File f;
  f.os_handle = fd;
  f.is_shared = shared;
  // Tags come one by one; the table moves the caches as it grows.
  for (int t = 0; t < 12; ++t) {
    f.tags.emplace_back();
    // This reference holds only until the next emplace_back, which may move the whole table, so it
    // is taken afresh for each tag.
    Tag& tag = f.tags.back();
    ASSERT_EQ(tag.cache.allocate(4, 4), 4);
    // Each tag reads three pages of its own: tag 0 takes 0 to 2, tag 11 takes 33 to 35, all within
    // the 40 written.
    for (std::uint32_t p = 0; p < 3; ++p) ASSERT_EQ(tag.cache.read("test", fd, false, std::uint32_t(t * 3 + p)), 0);
    tag.level = 0;
  }
  for (int t = 0; t < 12; ++t) {
    PageCache& c = f.tags[static_cast<std::size_t>(t)].cache;
    for (std::uint32_t p = 0; p < 3; ++p) {
      std::uint32_t a = std::uint32_t(t * 3 + p);
      ASSERT_EQ(c.find(a), 1) << "tag " << t << " lost page " << a << " when the table moved";
      ASSERT_EQ(c.read("test", fd, false, a), 0);
      // Every page was filled with its own number, so the first byte shows which page the slot
      // really holds.
      EXPECT_EQ(c.slot(0).buffer[0], a);
    }
  }
  // Tags 2 and 7 have changed pages.
  for (int t : {2, 7}) {
    PageCache& c = f.tags[static_cast<std::size_t>(t)].cache;
    std::uint32_t a = std::uint32_t(t * 3);
    // Reading the page again brings it to slot 0, whose buffer the next line overwrites.
    ASSERT_EQ(c.read("test", fd, false, a), 0);
    std::memset(c.slot(0).buffer, 0xA0 + t, kPage);
    ASSERT_EQ(c.mark_changed(a), 0);
  }
  int flushes = 0, forgotten = 0;
  reclib::Status st = reclib::index::queue_close_tags(
      -1, f, f.tags, kStale,
      [&](File& file) -> reclib::Status {
        ++flushes;
        // The callback goes through all tags itself, so one call covers the file and a count of 1
        // is right for twelve tags.
        for (Tag& t : file.tags)
          if (reclib::Status s = t.cache.write_back("test", file.os_handle, false); s < 0) return s;
        return 0;
      },
      [](File&) -> reclib::Status { return 0; },
      [&](Tag& t) {
        ++forgotten;
        t.cache.clear();
        t.level = -1;
      });
  ASSERT_EQ(st, 0);
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(f.os_handle, -1);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the one system handle is closed";
  EXPECT_EQ(forgotten, shared ? 12 : 0);
  EXPECT_EQ((f.mode & kStale) != 0, shared);
  for (const Tag& t : f.tags) EXPECT_EQ(t.cache.loaded() == 0, shared);
  std::string bytes = testutil::read_file(path);
  EXPECT_EQ(static_cast<unsigned char>(bytes[2 * 3 * kPage]), 0xA2);
  EXPECT_EQ(static_cast<unsigned char>(bytes[7 * 3 * kPage]), 0xA7);
  // Tag 5 was not changed, so its first page, 5 * 3 = 15, keeps its original fill.
  EXPECT_EQ(static_cast<unsigned char>(bytes[5 * 3 * kPage]), 15);
}

INSTANTIATE_TEST_SUITE_P(Modes, QueueCloseTags, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "shared" : "exclusive"); });

}  // namespace
