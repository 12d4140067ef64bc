// The order of page writes of the tree updates (NDX and NTX, write-through mode, and the flush of
// delayed writes after each update): every page
// write of an add or delete is recorded, and after every prefix of them the file must still lead
// from its header to every key that was complete before the update. A split that wrote the page
// giving up keys before the parent pointing to the new page, or a borrow that wrote the giving
// sibling first, or a root freed before the header moved, loses keys in between.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "reclib.h"
#include "reclib/common/testutil.hpp"

namespace {

struct Write {
  std::int64_t offset;
  std::string bytes;
};
bool g_recording = false;
std::vector<Write> g_writes;

}  // namespace

// Every positioned write of the library passes here while a test records.
extern "C" ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  ssize_t r = static_cast<ssize_t>(::syscall(SYS_pwrite64, fd, buf, count, offset));
  if (g_recording && r > 0) g_writes.push_back({offset, std::string(static_cast<const char*>(buf), static_cast<std::size_t>(r))});
  return r;
}

namespace {

std::uint32_t le32(const std::string& f, std::size_t at) {
  if (at + 4 > f.size()) return 0xFFFFFFFFu;
  auto* p = reinterpret_cast<const unsigned char*>(f.data() + at);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const std::string& f, std::size_t at) {
  if (at + 2 > f.size()) return 0xFFFF;
  auto* p = reinterpret_cast<const unsigned char*>(f.data() + at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Follows the NDX tree from the header to `key` (distinct keys): interior key i is the greatest
// key below child i, the last item carries only a child.
bool ndx_reaches(const std::string& f, const std::string& key) {
  std::size_t is = le16(f, 18), kl = le16(f, 12);
  std::uint32_t page = le32(f, 0);
  for (int depth = 0; depth < 32; ++depth) {
    std::size_t base = std::size_t{page} * 512;
    if (page == 0 || base + 512 > f.size()) return false;
    int n = static_cast<std::int8_t>(f[base]);
    if (n < 0) return false;
    auto item = [&](int i) { return base + 4 + static_cast<std::size_t>(i) * is; };
    bool leaf = le32(f, item(0)) == 0;
    if (leaf) {
      for (int i = 0; i < n; ++i)
        if (f.compare(item(i) + 8, kl, key) == 0) return true;
      return false;
    }
    int i = 0;
    while (i < n && f.compare(item(i) + 8, kl, key) < 0) ++i;
    page = le32(f, item(i));
  }
  return false;
}

// Follows the NTX tree (keys in every page, reached through the item-offset table).
bool ntx_reaches(const std::string& f, const std::string& key) {
  std::size_t kl = le16(f, 14);
  std::uint32_t page = le32(f, 4);
  for (int depth = 0; depth < 32; ++depth) {
    if (page == 0 || page % 1024 != 0 || std::size_t{page} + 1024 > f.size()) return false;
    int n = le16(f, page);
    auto item = [&](int i) { return std::size_t{page} + le16(f, page + 2 + 2 * static_cast<std::size_t>(i)); };
    int i = 0;
    for (; i < n; ++i) {
      int c = f.compare(item(i) + 8, kl, key);
      if (c == 0) return true;
      if (c > 0) break;
    }
    page = le32(f, item(i));
  }
  return false;
}

struct Family {
  const char* name;
  const char* file;
  int16_t (*create)(const char*, char*, uint16_t);
  int16_t (*open)(DBFileHandle*, const char*, uint16_t);
  int16_t (*close)(DBFileHandle);
  int16_t (*add)(DBFileHandle, const char*, uint32_t);
  int16_t (*remove)(DBFileHandle, const char*, uint32_t);
  int16_t (*flush)(DBFileHandle);
  bool (*reaches)(const std::string&, const std::string&);
};

const Family kFamilies[] = {
    {"ndx", "ORDER.NDX", [](const char* f, char* e, uint16_t kl) { return DBD3CREATEINDEX(f, 'C', e, kl); },
     DBD3OPENINDEX, DBD3CLOSEINDEX, [](DBFileHandle h, const char* k, uint32_t r) { return DBD3ADDKEY(h, k, r); },
     [](DBFileHandle h, const char* k, uint32_t r) { return DBD3DELETEKEY(h, k, r); }, DBD3FLUSHINDEX, ndx_reaches},
    {"ntx", "ORDER.NTX", [](const char* f, char* e, uint16_t kl) { return DBCLCREATEINDEX(f, 'C', e, kl, 0); },
     DBCLOPENINDEX, DBCLCLOSEINDEX, DBCLADDKEY, DBCLDELETEKEY, DBCLFLUSHINDEX, ntx_reaches},
};

class WriteOrder : public ::testing::TestWithParam<Family> {};

// Runs one update with its writes recorded, then replays every prefix of them over the file as
// it was before and looks for each of `keep`.
void check_update(const Family& fam, const std::string& path, const std::set<std::string>& keep,
                  const std::function<int16_t()>& update, const std::string& what) {
  std::string before = testutil::read_file(path);
  g_writes.clear();
  g_recording = true;
  int16_t st = update();
  g_recording = false;
  ASSERT_EQ(st, 0) << what;
  std::string image = before;
  for (std::size_t k = 0; k <= g_writes.size(); ++k) {
    for (const std::string& key : keep)
      ASSERT_TRUE(fam.reaches(image, key)) << what << ": key " << key.substr(0, 8) << " lost after " << k << " of "
                                           << g_writes.size() << " writes";
    if (k == g_writes.size()) break;
    const Write& w = g_writes[k];
    std::size_t end = static_cast<std::size_t>(w.offset) + w.bytes.size();
    if (image.size() < end) image.resize(end, '\0');
    image.replace(static_cast<std::size_t>(w.offset), w.bytes.size(), w.bytes);
  }
  std::string after = testutil::read_file(path);
  image.resize(std::max(image.size(), after.size()), '\0');
  ASSERT_EQ(image, after) << what << ": the recorded writes are the whole change";
}

// Adds 160 keys in random order, then deletes them, checking every prefix of each update's writes
// (with delayed writes: of the flush that follows it).
void run_updates(const Family& fam, uint16_t mode) {
  testutil::Task task;
  testutil::TempDir dir;
  std::string path = dir.file(fam.file);
  char expr[] = "NAME";
  // Long keys: few per page, so that splits, borrows, merges and root changes come often.
  constexpr uint16_t kLength = 100;
  ASSERT_EQ(fam.create(path.c_str(), expr, kLength), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(fam.open(&h, path.c_str(), mode), 0);
  auto then_flush = [&](int16_t st) -> int16_t {
    if (st != 0 || (mode & DB_OPEN_WRITETHROUGH)) return st;
    return fam.flush(h);
  };
  std::vector<int> order(160);
  for (int i = 0; i < 160; ++i) order[static_cast<std::size_t>(i)] = i;
  std::mt19937 rng(7);
  std::shuffle(order.begin(), order.end(), rng);
  auto key_of = [](int i) {
    std::string k = "K" + std::to_string(100000 + i * 37 % 1000 * 1000 + i);
    k.resize(kLength, ' ');
    return k;
  };
  std::set<std::string> present;
  for (int i : order) {
    std::string k = key_of(i);
    check_update(fam, path, present, [&] { return then_flush(fam.add(h, k.c_str(), static_cast<uint32_t>(i + 1))); },
                 std::string(fam.name) + " add " + std::to_string(i));
    if (::testing::Test::HasFatalFailure()) break;
    present.insert(k);
  }
  std::shuffle(order.begin(), order.end(), rng);
  for (int i : order) {
    if (::testing::Test::HasFatalFailure()) break;
    std::string k = key_of(i);
    present.erase(k);
    check_update(fam, path, present, [&] { return then_flush(fam.remove(h, k.c_str(), static_cast<uint32_t>(i + 1))); },
                 std::string(fam.name) + " delete " + std::to_string(i));
  }
  EXPECT_EQ(fam.close(h), 0);
}

TEST_P(WriteOrder, EveryCompletedKeyStaysReachableBetweenTheWritesOfAnUpdate) {
  run_updates(GetParam(), DB_OPEN_WRITETHROUGH);
}

// With delayed writes the flush writes an update's pages in the order the update changed them,
// the header where a new root placed it, the pages freed last.
TEST_P(WriteOrder, TheDelayedWriteBackKeepsTheSameOrder) { run_updates(GetParam(), 0); }

INSTANTIATE_TEST_SUITE_P(Families, WriteOrder, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
