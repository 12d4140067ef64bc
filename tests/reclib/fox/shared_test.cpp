// Several processes share one compound index in network mode (the lock byte around each update,
// write-through): each adds and deletes keys in two tags while reading; no key is lost.
#include <gtest/gtest.h>

#include <set>

#include "fox_util.hpp"
#include "reclib/common/process.hpp"

namespace {
using namespace foxtest;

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
