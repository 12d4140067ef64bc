// The page cache shared by the index families: order of use, eviction with write-back, dropping,
// shrinking and growing, on a real file of numbered pages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "index/pagecache.hpp"
#include "reclib/common/testutil.hpp"

namespace {

using reclib::index::PageCache;
constexpr std::uint32_t kPage = 64;

// A file of `pages` pages, page p filled with the byte p.
struct PageFile {
  testutil::TempDir dir;
  std::string path = dir.file("PAGES.BIN");
  int fd = -1;
  explicit PageFile(int pages) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    for (int p = 0; p < pages; ++p) {
      std::vector<std::uint8_t> b(kPage, static_cast<std::uint8_t>(p));
      EXPECT_EQ(::write(fd, b.data(), kPage), static_cast<ssize_t>(kPage));
    }
  }
  ~PageFile() { ::close(fd); }
  std::uint8_t byte_of(std::uint32_t page) const {
    std::uint8_t b = 0;
    EXPECT_EQ(::pread(fd, &b, 1, static_cast<off_t>(page) * kPage), 1);
    return b;
  }
};

std::vector<std::uint32_t> order(PageCache& c) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < c.loaded(); ++i) out.push_back(c.slot(i).address);
  return out;
}

TEST(PageCache, KeepsTheOrderOfUseAndEvictsTheLeastRecentlyUsed) {
  testutil::Task task;
  PageFile f(20);
  PageCache c(kPage, kPage);
  ASSERT_EQ(c.allocate(10, 3), 3);
  for (std::uint32_t p : {1u, 2u, 3u}) ASSERT_EQ(c.read("test", f.fd, false, p), 0);
  EXPECT_EQ(order(c), (std::vector<std::uint32_t>{3, 2, 1}));
  ASSERT_EQ(c.read("test", f.fd, false, 1), 0);  // a hit moves to the front, reads nothing
  EXPECT_EQ(order(c), (std::vector<std::uint32_t>{1, 3, 2}));
  EXPECT_EQ(c.slot(0).buffer[0], 1);
  EXPECT_EQ(reclib::index::page_context()[0].address, 1u);

  // A changed page is written back when it is evicted, and only then.
  c.slot(2).buffer[0] = 0xEE;  // page 2
  ASSERT_EQ(c.mark_changed(2), 0);
  EXPECT_TRUE(c.any_changed());
  ASSERT_EQ(c.read("test", f.fd, false, 7), 0);  // 2 was least recently used
  EXPECT_EQ(order(c), (std::vector<std::uint32_t>{7, 1, 3}));
  EXPECT_EQ(f.byte_of(2), 0xEE);
  EXPECT_FALSE(c.any_changed());
  EXPECT_EQ(c.find(2), -1);
  EXPECT_GE(c.find(3), 0);

  // Dropping frees a slot for the next read without evicting anyone.
  c.drop(1);
  EXPECT_EQ(order(c), (std::vector<std::uint32_t>{7, 3}));
  ASSERT_EQ(c.read("test", f.fd, false, 9), 0);
  EXPECT_EQ(order(c), (std::vector<std::uint32_t>{9, 7, 3}));

  // Pinning copies the i-th most recently used page.
  c.pin(2);
  EXPECT_EQ(reclib::index::page_context()[2].address, 3u);
  EXPECT_EQ(reclib::index::page_context()[2].buffer[0], 3);
}

TEST(PageCache, WriteBackShrinkAndGrow) {
  testutil::Task task;
  PageFile f(40);
  PageCache c(kPage, kPage);
  ASSERT_EQ(c.allocate(10, 10), 10);
  for (std::uint32_t p = 1; p <= 10; ++p) {
    ASSERT_EQ(c.read("test", f.fd, false, p), 0);
    c.slot(0).buffer[0] = static_cast<std::uint8_t>(100 + p);
    ASSERT_EQ(c.mark_changed(p), 0);
  }
  ASSERT_EQ(c.write_back("test", f.fd, false), 0);
  for (std::uint32_t p = 1; p <= 10; ++p) EXPECT_EQ(f.byte_of(p), 100 + p);
  EXPECT_FALSE(c.any_changed());

  c.shrink(4);  // keeps the four most recently used
  EXPECT_EQ(c.buffers(), 4);
  EXPECT_EQ(order(c), (std::vector<std::uint32_t>{10, 9, 8, 7}));
  ASSERT_EQ(c.grow(300), 0);  // beyond the slot array: it grows too
  EXPECT_EQ(c.buffers(), 300);
  EXPECT_GE(c.capacity(), 300);
  EXPECT_EQ(order(c), (std::vector<std::uint32_t>{10, 9, 8, 7}));
  for (std::uint32_t p = 1; p < 40; ++p) ASSERT_EQ(c.read("test", f.fd, false, p), 0);
  EXPECT_EQ(c.loaded(), 39);
  EXPECT_EQ(c.slot(0).address, 39u);
  EXPECT_EQ(c.slot(38).address, 1u);
  c.clear();
  EXPECT_EQ(c.loaded(), 0);
  EXPECT_EQ(c.find(5), -1);
  ASSERT_EQ(c.read("test", f.fd, false, 5), 0);
  EXPECT_EQ(c.slot(0).buffer[1], 5);
}

TEST(PageCache, AFailedReadLeavesTheCacheAsItWas) {
  testutil::Task task;
  PageFile f(4);
  PageCache c(kPage, kPage);
  ASSERT_EQ(c.allocate(10, 3), 3);
  for (std::uint32_t p : {1u, 2u, 3u}) ASSERT_EQ(c.read("test", f.fd, false, p), 0);
  EXPECT_LT(c.read("test", f.fd, false, 30), 0);  // beyond the end of the file
  EXPECT_EQ(order(c), (std::vector<std::uint32_t>{3, 2, 1}));
  EXPECT_EQ(c.slot(2).buffer[0], 1);
}

// A cache as large as the index holds every page and moves with its owner.
TEST(PageCache, ManyPagesAndMoves) {
  testutil::Task task;
  PageFile f(2000);
  PageCache c(kPage, kPage);
  ASSERT_EQ(c.allocate(2000, 2000), 2000);
  for (std::uint32_t p = 1; p < 2000; ++p) ASSERT_EQ(c.read("test", f.fd, false, p), 0);
  for (std::uint32_t p = 1999; p >= 1; --p) {
    ASSERT_EQ(c.read("test", f.fd, false, p), 0);
    ASSERT_EQ(c.slot(0).buffer[0], static_cast<std::uint8_t>(p));
  }
  PageCache moved(std::move(c));
  EXPECT_EQ(moved.loaded(), 1999);
  EXPECT_EQ(moved.slot(0).address, 1u);
  EXPECT_EQ(moved.slot(1998).address, 1999u);
}

// Changed pages go out in the order they were changed, whatever the order of use, and the
// header fields where a new root placed them among the pages (again after pages changed later).
TEST(PageCache, WriteBackFollowsTheOrderOfChangesAndPlacesTheHeader) {
  testutil::Task task;
  PageFile f(8);
  PageCache c(kPage, kPage);
  ASSERT_EQ(c.allocate(10, 4), 4);
  for (std::uint32_t p : {3u, 2u, 1u}) ASSERT_EQ(c.read("test", f.fd, false, p), 0);
  auto change = [&](std::uint32_t p) {
    ASSERT_EQ(c.read("test", f.fd, false, p), 0);
    c.slot(0).buffer[0] = static_cast<std::uint8_t>(0x80 + p);
    ASSERT_EQ(c.mark_changed(p), 0);
  };
  change(3);
  c.mark_header();
  change(1);
  change(2);
  ASSERT_EQ(c.read("test", f.fd, false, 1), 0);  // most recently used, changed after the header
  std::vector<std::string> seen;                 // the pages on disk at each header write
  auto header = [&]() -> reclib::Status {
    std::string s;
    for (std::uint32_t p : {1u, 2u, 3u}) s += f.byte_of(p) == 0x80 + p ? '1' : '0';
    seen.push_back(s);
    return 0;
  };
  ASSERT_EQ(c.write_back("test", f.fd, false, header), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"001", "111"}));
  // Without a new root the header follows the pages, once.
  seen.clear();
  change(2);
  ASSERT_EQ(c.write_back("test", f.fd, false, header), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"111"}));
}

// A failed update taken back: in a delayed-write cache every page it touched gets its contents
// and state back (a change made before the update stays pending), and a page that an eviction
// wrote back in the middle of the update gets its old contents written again; in write-through
// mode its pages are dropped, to be read again from the file.
TEST(PageCache, RollBackUndoesOneUpdate) {
  testutil::Task task;
  PageFile f(8);
  PageCache c(kPage, kPage);
  ASSERT_EQ(c.allocate(10, 2), 2);
  ASSERT_EQ(c.read("test", f.fd, false, 1), 0);
  c.slot(0).buffer[0] = 0xA1;
  ASSERT_EQ(c.mark_changed(1), 0);  // pending from an earlier update

  c.begin_update();
  ASSERT_EQ(c.read("test", f.fd, false, 2), 0);
  c.slot(0).buffer[0] = 0xB2;
  ASSERT_EQ(c.mark_changed(2), 0);
  ASSERT_EQ(c.read("test", f.fd, false, 1), 0);
  c.slot(0).buffer[0] = 0xB1;
  ASSERT_EQ(c.mark_changed(1), 0);
  ASSERT_EQ(c.read("test", f.fd, false, 3), 0);  // evicts page 2, writing it back half done
  EXPECT_EQ(f.byte_of(2), 0xB2);
  ASSERT_EQ(c.roll_back("test", f.fd, false, false), 0);
  EXPECT_FALSE(c.updating());
  EXPECT_EQ(f.byte_of(2), 2);
  ASSERT_EQ(c.read("test", f.fd, false, 1), 0);
  EXPECT_EQ(c.slot(0).buffer[0], 0xA1);
  ASSERT_EQ(c.write_back("test", f.fd, false), 0);
  EXPECT_EQ(f.byte_of(1), 0xA1);
  EXPECT_EQ(f.byte_of(3), 3);

  // A successful update keeps its changes.
  c.begin_update();
  ASSERT_EQ(c.read("test", f.fd, false, 3), 0);
  c.slot(0).buffer[0] = 0xC3;
  ASSERT_EQ(c.mark_changed(3), 0);
  c.end_update();
  ASSERT_EQ(c.write_back("test", f.fd, false), 0);
  EXPECT_EQ(f.byte_of(3), 0xC3);

  // Write-through: the pages the update touched are dropped.
  c.begin_update();
  ASSERT_EQ(c.read("test", f.fd, false, 4), 0);
  c.slot(0).buffer[0] = 0xD4;  // changed in the cache, never written
  ASSERT_EQ(c.roll_back("test", f.fd, false, true), 0);
  EXPECT_EQ(c.find(4), -1);
  ASSERT_EQ(c.read("test", f.fd, false, 4), 0);
  EXPECT_EQ(c.slot(0).buffer[0], 4);
}

}  // namespace
