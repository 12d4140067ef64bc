// Several processes share one compound index in network mode (the lock byte around each update,
// write-through): each adds and deletes keys in two tags while reading; no key is lost.
#include <gtest/gtest.h>

#include <set>

#include "fox_util.hpp"
#include "platform/fileops.hpp"
#include "reclib/common/process.hpp"

namespace {
using namespace foxtest;

// An open reads a header without the lock. Here it is stopped just before one of its reads at a
// header while another process grows the index and moves the tag's root into the new part; the
// open must not take the new root for one past the end of the file, and a walk right after it
// must see every key.
int g_to_writer[2], g_from_writer[2];
bool g_pause_armed = false;
std::uint32_t g_pause_offset = 0;
int g_pause_skip = 0;  // reads at that offset let through first

ssize_t pause_before_header(int fd, void* buffer, std::size_t count, off_t offset) {
  if (g_pause_armed && offset == static_cast<off_t>(g_pause_offset) && g_pause_skip-- == 0) {
    g_pause_armed = false;
    char c = 1;
    if (::write(g_to_writer[1], &c, 1) != 1 || ::read(g_from_writer[0], &c, 1) != 1) std::abort();
  }
  return platform::system_file_ops().pread(fd, buffer, count, offset);
}

enum class Opened { kCompactIdx, kFoxBaseIdx, kTagByName, kTagByNumber };
struct RaceCase {
  const char* what;
  Opened opened;
  int header_reads_before;  // reads of the header the open makes before the stopped one
};

std::string race_key(int i) { return "K" + std::to_string(10000 + (i * 7919) % 90000); }

TEST(FoxShared, OpenWhileAnotherProcessMovesTheRoot) {
  constexpr int kKeys = 150;
  constexpr std::uint16_t kKeyLength = 10;
  const RaceCase cases[] = {
      {"compact index, first header read", Opened::kCompactIdx, 0},
      {"compact index, tag header read", Opened::kCompactIdx, 1},
      {"FoxBase index, first header read", Opened::kFoxBaseIdx, 0},
      {"FoxBase index, tag header read", Opened::kFoxBaseIdx, 1},
      {"compound tag opened by name", Opened::kTagByName, 0},
      {"compound tag opened by number", Opened::kTagByNumber, 0},
  };
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    const bool compound = c.opened == Opened::kTagByName || c.opened == Opened::kTagByNumber;
    const std::string path = dir.file(compound ? "R.CDX" : "R.IDX");
    {
      testutil::Task task;
      char expr[] = "KEY";
      if (compound) {
        ASSERT_EQ(DBFPCREATEINDEX(path.c_str()), 0);
        DBFileHandle h = -1;
        ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), 0), 0);
        ASSERT_EQ(DBFPCREATETAG(h, "T", 'C', expr, kKeyLength), 0);
        ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
      } else {
        const std::uint16_t type = c.opened == Opened::kCompactIdx ? 'C' | DB_FP_COMPACT : 'C';
        ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), type, expr, kKeyLength), 0);
      }
    }
    const std::uint32_t old_length = static_cast<std::uint32_t>(testutil::read_file(path).size());
    ASSERT_EQ(::pipe(g_to_writer), 0);
    ASSERT_EQ(::pipe(g_from_writer), 0);
    pid_t writer = testutil::spawn_task([&]() -> int {
      char ch = 0;
      if (::read(g_to_writer[0], &ch, 1) != 1) return 1;
      DBFileHandle h = -1;
      if (DBFPOPENINDEX(&h, path.c_str(), DB_OPEN_NETWORK) != 0) return 2;
      DBTagHandle t = static_cast<DBTagHandle>(h);
      if (compound && DBFPOPENNAMEDTAG(&t, h, "T") != 0) return 3;
      if (DBFPSETDEFAULTKEYTYPE(t, 'C') != 0) return 4;
      for (int i = 0; i < kKeys; ++i)
        if (DBFPADDKEY(t, race_key(i).c_str(), static_cast<uint32_t>(i + 1)) != 0) return 5;
      if (DBFPCLOSEINDEX(h) != 0) return 6;
      return ::write(g_from_writer[1], &ch, 1) == 1 ? 0 : 7;
    });
    testutil::Task task;
    DBFileHandle h = -1;
    DBTagHandle t = 0;
    g_pause_offset = 0;
    g_pause_skip = c.header_reads_before;
    if (compound) {
      ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), DB_OPEN_NETWORK), 0);
      // The directory's record number of a tag is its header's offset.
      char name[kKeyLength + 1];
      ASSERT_EQ(DBFPGOFIRSTKEY(static_cast<DBTagHandle>(h), name, &g_pause_offset), 0);
    }
    platform::FileOps pausing = platform::system_file_ops();
    pausing.pread = pause_before_header;
    const platform::FileOps* before = platform::install_file_ops(&pausing);
    g_pause_armed = true;
    int16_t st = 0;
    switch (c.opened) {
      case Opened::kCompactIdx:
      case Opened::kFoxBaseIdx:
        st = DBFPOPENINDEX(&h, path.c_str(), DB_OPEN_NETWORK);
        t = static_cast<DBTagHandle>(h);
        break;
      case Opened::kTagByName: st = DBFPOPENNAMEDTAG(&t, h, "T"); break;
      case Opened::kTagByNumber: st = DBFPOPENTAG(&t, h, 1); break;
    }
    platform::install_file_ops(before);
    const bool paused = !g_pause_armed;
    if (!paused) {  // let the writer run all the same, so that it ends
      g_pause_armed = false;
      char ch = 1;
      ASSERT_EQ(::write(g_to_writer[1], &ch, 1), 1);
      ASSERT_EQ(::read(g_from_writer[0], &ch, 1), 1);
    }
    EXPECT_EQ(testutil::wait_exit(writer), 0);
    for (int* p : {g_to_writer, g_from_writer}) {
      ::close(p[0]);
      ::close(p[1]);
    }
    EXPECT_TRUE(paused);  // the open did stop before that header read
    // The writer did move the root past the file's old end.
    const std::string image = testutil::read_file(path);
    EXPECT_GE(reclib::get_le32(reinterpret_cast<const std::uint8_t*>(image.data()) + g_pause_offset), old_length);
    EXPECT_EQ(st, 0);
    if (st == 0) {
      ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(t, 'C'), 0);
      std::vector<Entry> want;
      for (int i = 0; i < kKeys; ++i) {
        std::string k = race_key(i);
        k.resize(kKeyLength, ' ');
        want.push_back({k, static_cast<std::uint32_t>(i + 1)});
      }
      std::sort(want.begin(), want.end());
      EXPECT_TRUE(same_entries(walk(t, kKeyLength), want));
    }
    if (h >= 0) {
      EXPECT_EQ(DBFPCLOSEINDEX(h), 0);
    }
  }
}

TEST(FoxShared, ProcessesShareACompoundIndexAndLoseNoKey) {
  testutil::TempDir dir;
  std::string path = dir.file("S.CDX");
  std::vector<TagSpec> specs(2);
  specs[0].name = "A";
  specs[1].name = "B";
  for (auto& s : specs) {
    s.form.key_length = 12;
    s.form.shape = reclib::fox::shape_for_new(12, false);
  }
  {
    testutil::Task task;
    make_cdx(path, specs);
  }
  constexpr int kProcs = 4, kKeys = 120;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    kids.push_back(testutil::spawn_task([&, p]() -> int {
      DBFileHandle h = -1;
      if (DBFPOPENINDEX(&h, path.c_str(), DB_OPEN_NETWORK) != 0) return 1;
      DBTagHandle tags[2] = {0, 0};
      if (DBFPOPENNAMEDTAG(&tags[0], h, "A") != 0 || DBFPOPENNAMEDTAG(&tags[1], h, "B") != 0) return 2;
      for (DBTagHandle t : tags)
        if (DBFPSETDEFAULTKEYTYPE(t, 'C') != 0) return 3;
      auto retried = [](const std::function<int16_t()>& op) { return testutil::retry_locked(op, testutil::kUntilFree); };
      for (int i = 0; i < kKeys; ++i) {
        DBTagHandle t = tags[i % 2];
        std::string k = "P" + std::to_string(p) + "-" + std::to_string((i * 37) % kKeys);
        if (retried([&] { return DBFPADDKEY(t, k.c_str(), static_cast<uint32_t>(p * 1000 + i + 1)); }) != 0) return 4;
        if (i % 4 == 3) {
          // Delete the key added two steps before (same tag).
          std::string d = "P" + std::to_string(p) + "-" + std::to_string(((i - 2) * 37) % kKeys);
          if (retried([&] { return DBFPDELETEKEY(t, d.c_str(), static_cast<uint32_t>(p * 1000 + i - 1)); }) != 0)
            return 5;
        }
        char key[13];
        uint32_t r = 0;
        int16_t st = retried([&] { return DBFPGOFIRSTKEY(t, key, &r); });
        if (st != 0) return 6;
      }
      // A close with changes takes the lock byte for its flush: busy is "try again" here too.
      return retried([&] { return DBFPCLOSEINDEX(h); }) == 0 ? 0 : 7;
    }));
  }
  for (pid_t k : kids) EXPECT_EQ(testutil::wait_exit(k), 0);
  testutil::Task task;
  DBFileHandle h = -1;
  ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), DB_OPEN_READONLY), 0);
  for (int tag = 0; tag < 2; ++tag) {
    std::set<Entry> want;
    for (int p = 0; p < kProcs; ++p)
      for (int i = tag; i < kKeys; i += 2) {
        bool deleted = (i + 2) % 4 == 3 && i + 2 < kKeys;
        if (deleted) continue;
        std::string k = "P" + std::to_string(p) + "-" + std::to_string((i * 37) % kKeys);
        k.resize(12, ' ');
        want.insert({k, static_cast<std::uint32_t>(p * 1000 + i + 1)});
      }
    DBTagHandle t = 0;
    ASSERT_EQ(DBFPOPENNAMEDTAG(&t, h, tag ? "B" : "A"), 0);
    ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(t, 'C'), 0);
    EXPECT_TRUE(same_entries(walk(t, 12), std::vector<Entry>(want.begin(), want.end()))) << tag;
  }
  ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
}

}  // namespace
