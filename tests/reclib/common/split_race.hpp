// A network-mode search reads without the lock. Here it is stopped between its read of the root's
// address and its first page read while another process splits the root leaf (the split writes
// the new page, then the new root, then the page that gives up keys, the root's address last);
// the search must still find its key. Each index family supplies its calls.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reclib.h"
#include "reclib/common/paused_read.hpp"
#include "reclib/common/testutil.hpp"

namespace testutil {

// An open index, or one tag of an open index file.
struct IndexHandle {
  DBFileHandle file = -1;
  DBTagHandle tag = -1;
};

struct SplitFamily {
  const char* file_name;
  // A new index (a character key of 10 bytes, ascending) and its open in a mode.
  int16_t (*create)(const std::string& path);
  int16_t (*open)(const std::string& path, uint16_t mode, IndexHandle& h);
  int16_t (*add)(IndexHandle h, const char* key, uint32_t record);
  int16_t (*flush)(IndexHandle h);
  int16_t (*search)(IndexHandle h, char* key, uint32_t* record);  // for the key itself
  int16_t (*close)(IndexHandle h);
  bool (*root_is_leaf)(const std::string& path);  // read from the file
  PausePoint (*root_read)(const std::string& path);  // the search's read of the root's address
};

// Which key of the root leaf is sought: from the first (0 up) or from the last (-1 down).
inline void search_across_split(const SplitFamily& family, int which) {
  TempDir dir;
  auto key = [](int i) {
    std::string k = "K" + std::to_string(100 + i);
    k.resize(10, ' ');
    return k;
  };
  const std::string path = dir.file(family.file_name);
  int stored = 0;
  {
    Task task;
    // The root leaf is filled to the last key it holds (learnt on a scratch index); one more
    // splits it. Keys go in with gaps for the other process's keys.
    auto fill = [&](const std::string& file, int most) {
      ASSERT_EQ(family.create(file), 0);
      IndexHandle h;
      ASSERT_EQ(family.open(file, 0, h), 0);
      for (stored = 0; stored < most; ++stored) {
        ASSERT_EQ(family.add(h, key(stored * 2).c_str(), static_cast<uint32_t>(stored + 1)), 0);
        ASSERT_EQ(family.flush(h), 0);
        if (!family.root_is_leaf(file)) break;
      }
      ASSERT_EQ(family.close(h), 0);
    };
    TempDir scratch;
    fill(scratch.file(family.file_name), 400);
    ASSERT_LT(stored, 400);
    fill(path, stored);
    ASSERT_TRUE(family.root_is_leaf(path));
  }
  Task task;
  IndexHandle h;
  ASSERT_EQ(family.open(path, DB_OPEN_NETWORK, h), 0);
  const int sought = which < 0 ? stored + which : which;
  char buf[11];
  std::strcpy(buf, key(sought * 2).c_str());
  uint32_t r = 0;
  int16_t st = -1;
  PausedRun run = run_paused(
      family.root_read(path),
      [&] {
        IndexHandle w;
        if (family.open(path, DB_OPEN_NETWORK, w) != 0) return 11;
        for (int i = 0; i < 3; ++i)
          if (family.add(w, key(i * 2 + 1).c_str(), static_cast<uint32_t>(1000 + i)) != 0) return 12;
        return family.close(w) == 0 ? 0 : 13;
      },
      [&] { st = family.search(h, buf, &r); });
  EXPECT_EQ(run.other_exit, 0);
  EXPECT_TRUE(run.paused);  // the search did stop there
  EXPECT_FALSE(family.root_is_leaf(path));  // and the other process did split the root meanwhile
  EXPECT_EQ(st, 0);
  EXPECT_EQ(r, static_cast<uint32_t>(sought + 1));
  EXPECT_EQ(family.close(h), 0);
}

}  // namespace testutil
