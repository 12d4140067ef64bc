// Several processes share one compound index in network mode (the lock byte around each update,
// write-through): each adds and deletes keys in two tags while reading; no key is lost.
#include <gtest/gtest.h>

#include <set>

#include "fox_util.hpp"
#include "reclib/common/paused_read.hpp"
#include "reclib/common/process.hpp"
#include "reclib/common/split_race.hpp"

namespace {
using namespace foxtest;

// An open reads a header without the lock. Here it is stopped just before one of its reads at a
// header while another process grows the index and moves the tag's root into the new part; the
// open must not take the new root for one past the end of the file, and a walk right after it
// must see every key.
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
    testutil::Task task;
    DBFileHandle h = -1;
    DBTagHandle t = 0;
    std::uint32_t header_offset = 0;
    if (compound) {
      ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), DB_OPEN_NETWORK), 0);
      // The directory's record number of a tag is its header's offset.
      char name[kKeyLength + 1];
      ASSERT_EQ(DBFPGOFIRSTKEY(static_cast<DBTagHandle>(h), name, &header_offset), 0);
    }
    int16_t st = 0;
    testutil::PausedRun run = testutil::run_paused(
        {.offset = header_offset, .skip = c.header_reads_before},
        [&]() -> int {
          DBFileHandle w = -1;
          if (DBFPOPENINDEX(&w, path.c_str(), DB_OPEN_NETWORK) != 0) return 2;
          DBTagHandle wt = static_cast<DBTagHandle>(w);
          if (compound && DBFPOPENNAMEDTAG(&wt, w, "T") != 0) return 3;
          if (DBFPSETDEFAULTKEYTYPE(wt, 'C') != 0) return 4;
          for (int i = 0; i < kKeys; ++i)
            if (DBFPADDKEY(wt, race_key(i).c_str(), static_cast<uint32_t>(i + 1)) != 0) return 5;
          return DBFPCLOSEINDEX(w) == 0 ? 0 : 6;
        },
        [&] {
          switch (c.opened) {
            case Opened::kCompactIdx:
            case Opened::kFoxBaseIdx:
              st = DBFPOPENINDEX(&h, path.c_str(), DB_OPEN_NETWORK);
              t = static_cast<DBTagHandle>(h);
              break;
            case Opened::kTagByName: st = DBFPOPENNAMEDTAG(&t, h, "T"); break;
            case Opened::kTagByNumber: st = DBFPOPENTAG(&t, h, 1); break;
          }
        });
    EXPECT_EQ(run.other_exit, 0);
    EXPECT_TRUE(run.paused);  // the open did stop before that header read
    // The writer did move the root past the file's old end.
    const std::string image = testutil::read_file(path);
    EXPECT_GE(reclib::get_le32(reinterpret_cast<const std::uint8_t*>(image.data()) + header_offset), old_length);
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

// A search in a compact index, stopped after its header read while another process splits the
// root leaf: the first, a middle or the last key of that leaf is still found.
const testutil::SplitFamily kCompactIdx{
    "SPLIT.IDX",
    [](const std::string& path) -> int16_t {
      char expr[] = "KEY";
      return DBFBCREATEINDEX(path.c_str(), 'C' | DB_FP_COMPACT, expr, 10);
    },
    [](const std::string& path, uint16_t mode, testutil::IndexHandle& h) {
      int16_t st = DBFPOPENINDEX(&h.file, path.c_str(), mode);
      h.tag = static_cast<DBTagHandle>(h.file);
      return st != 0 ? st : DBFPSETDEFAULTKEYTYPE(h.tag, 'C');
    },
    [](testutil::IndexHandle h, const char* key, uint32_t record) { return DBFPADDKEY(h.tag, key, record); },
    [](testutil::IndexHandle h) { return DBFPFLUSHINDEX(h.tag); },
    [](testutil::IndexHandle h, char* key, uint32_t* record) { return DBFPKEYSEARCH(h.tag, key, record, 1); },
    [](testutil::IndexHandle h) { return DBFPCLOSEINDEX(h.file); },
    [](const std::string& path) {
      // The root's node attributes: bit 0 root, bit 1 leaf.
      const std::string image = testutil::read_file(path);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data());
      const std::uint32_t root = reclib::get_le32(bytes);
      return root + 2 <= image.size() && (reclib::get_le16(bytes + root) & 0x02) != 0;
    },
    // Root, free list and end.
    [](const std::string&) { return testutil::PausePoint{.offset = 0, .count = 12, .after = true}; },
};

class SplitDuringSearch : public ::testing::TestWithParam<int> {};

TEST_P(SplitDuringSearch, KeyStillFound) { testutil::search_across_split(kCompactIdx, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Keys, SplitDuringSearch, ::testing::Values(0, 6, -1));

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
