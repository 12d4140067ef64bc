// Several processes sharing one MDX file: each updates a tag of its own and one tag they all
// share, under the whole-file lock; no key is lost and every page of the file is accounted for.
#include <gtest/gtest.h>

#include <functional>

#include "reclib/common/process.hpp"
#include "reclib/common/split_race.hpp"
#include "reclib/mdx/mdx_util.hpp"

namespace {

std::string key_of(int process, int i) {
  char k[11];
  std::snprintf(k, sizeof k, "P%dK%05d", process, (i * 7919) % 100000);
  return k;
}

using testutil::retry_locked;

struct ProcessCase {
  const char* name;
  uint16_t mode;
  bool explicit_lock;  // the host takes DBD4LOCKINDEX around each update and flushes before unlocking
};

class ManyProcesses : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ManyProcesses, NoKeyLost) {
  const ProcessCase& c = GetParam();
  testutil::TempDir dir;
  std::string path = dir.file("SHARED.MDX");
  const int processes = 4, per_process = 150;
  {
    testutil::Task task;
    ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), 1, 0), 0);
    DBFileHandle h = -1;
    ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
    ASSERT_EQ(mdxtest::create_tag(h, "ALL", 'C', "K", 10), 0);
    for (int p = 0; p < processes; ++p) ASSERT_EQ(mdxtest::create_tag(h, ("OWN" + std::to_string(p)).c_str(), 'C', "K", 10), 0);
    ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  }
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    pid_t pid = testutil::spawn_task([&, p] {
      int status = 0;
      DBFileHandle h = -1;
      if (DBD4OPENINDEX(&h, path.c_str(), c.mode) < 0) return 11;
      DBTagHandle all = -1, own = -1;
      if (retry_locked([&] { return DBD4OPENTAG(&all, h, 1); }) != 0 ||
          retry_locked([&] { return DBD4OPENTAG(&own, h, static_cast<uint16_t>(p + 2)); }) != 0)
        return 12;
      auto update = [&](DBTagHandle t, const std::string& k, uint32_t r) {
        return retry_locked([&]() -> int16_t {
          if (c.explicit_lock) {
            int16_t l = DBD4LOCKINDEX(h);
            if (l != 0) return l;
          }
          int16_t a = DBD4ADDKEY(t, k.c_str(), r);
          if (c.explicit_lock) {
            if (!(c.mode & (DB_OPEN_WRITETHROUGH | DB_OPEN_NETWORK))) {
              int16_t f = DBD4FLUSHINDEX(t);
              if (a == 0 && f != 0) a = f;
            }
            DBD4UNLOCKINDEX(h);
          }
          return a;
        });
      };
      for (int i = 0; i < per_process && status == 0; ++i) {
        std::string k = key_of(p, i);
        uint32_t r = static_cast<uint32_t>(p * 1000 + i + 1);
        if (update(own, k, r) != 0) status = 20;
        if (status == 0 && update(all, k, r) != 0) status = 21;
        // Every fifth key leaves the shared tag again: deletes race with the others' adds.
        if (status == 0 && i % 5 == 4) {
          int16_t d = retry_locked([&]() -> int16_t {
            if (c.explicit_lock && DBD4LOCKINDEX(h) != 0) return -237;
            int16_t x = DBD4DELETEKEY(all, k.c_str(), r);
            if (c.explicit_lock) {
              if (!(c.mode & (DB_OPEN_WRITETHROUGH | DB_OPEN_NETWORK))) DBD4FLUSHINDEX(all);
              DBD4UNLOCKINDEX(h);
            }
            return x;
          });
          if (d != 0) status = 22;
        }
      }
      // A close with changes may take the file lock to flush them: busy means try again.
      if (retry_locked([&] { return DBD4CLOSEINDEX(h); }) != 0 && status == 0) status = 13;
      return status;
    });
    ASSERT_GE(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) EXPECT_EQ(testutil::wait_exit(pid), 0);
  testutil::Task task;
  auto f = mdxtest::view(path);
  ASSERT_EQ(mdxtest::check_pages(f), "");
  std::vector<mdxtest::Entry> shared_expected;
  for (int p = 0; p < processes; ++p) {
    std::vector<mdxtest::Entry> own;
    for (int i = 0; i < per_process; ++i) {
      std::string k = key_of(p, i);
      k.resize(10, ' ');
      mdxtest::Entry e{k, static_cast<uint32_t>(p * 1000 + i + 1)};
      own.push_back(e);
      if (i % 5 != 4) shared_expected.push_back(e);
    }
    std::sort(own.begin(), own.end(), [](auto& a, auto& b) { return a.key < b.key; });
    mdxtest::TreeReport rep = mdxtest::check_tree(f, static_cast<unsigned>(p + 2));
    ASSERT_EQ(rep.error, "");
    EXPECT_EQ(rep.entries, own) << p;
  }
  std::sort(shared_expected.begin(), shared_expected.end(), [](auto& a, auto& b) { return a.key < b.key; });
  mdxtest::TreeReport rep = mdxtest::check_tree(f, 1);
  ASSERT_EQ(rep.error, "");
  EXPECT_EQ(rep.entries, shared_expected);
}

// Two handles of one file in network mode take turns growing it; the first handle's close must
// not write its old copy of the header's next free block over the other's allocations.
TEST(NetworkClose, KeepsAnotherHandlesAllocations) {
  testutil::TempDir dir;
  std::string path = dir.file("TURNS.MDX");
  testutil::Task task;
  ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), 1, 0), 0);
  DBFileHandle a = -1, b = -1;
  ASSERT_EQ(DBD4OPENINDEX(&a, path.c_str(), 0), 0);
  ASSERT_EQ(mdxtest::create_tag(a, "K", 'C', "K", 10), 0);
  ASSERT_EQ(DBD4CLOSEINDEX(a), 0);
  ASSERT_EQ(DBD4OPENINDEX(&a, path.c_str(), DB_OPEN_NETWORK), 0);
  ASSERT_EQ(DBD4OPENINDEX(&b, path.c_str(), DB_OPEN_NETWORK), 0);
  DBTagHandle ta = -1, tb = -1;
  ASSERT_EQ(DBD4OPENTAG(&ta, a, 1), 0);
  ASSERT_EQ(DBD4OPENTAG(&tb, b, 1), 0);
  std::vector<mdxtest::Entry> expected;
  auto add = [&](DBTagHandle t, int from, int to) {
    for (int i = from; i < to; ++i) {
      std::string k = key_of(0, i);
      ASSERT_EQ(DBD4ADDKEY(t, k.c_str(), static_cast<uint32_t>(i + 1)), 0) << i;
      k.resize(10, ' ');
      expected.push_back({k, static_cast<uint32_t>(i + 1)});
    }
  };
  add(ta, 0, 100);    // the first handle allocates pages
  add(tb, 100, 300);  // the second allocates more after it
  ASSERT_EQ(DBD4CLOSEINDEX(a), 0);
  add(tb, 300, 400);  // must take new blocks, not the second handle's
  ASSERT_EQ(DBD4CLOSEINDEX(b), 0);
  auto f = mdxtest::view(path);
  ASSERT_EQ(mdxtest::check_pages(f), "");
  std::sort(expected.begin(), expected.end(), [](auto& x, auto& y) { return x.key < y.key; });
  mdxtest::TreeReport rep = mdxtest::check_tree(f, 1);
  ASSERT_EQ(rep.error, "");
  EXPECT_EQ(rep.entries, expected);
}

// An add or a delete leaves no current key, in every mode: the current key reports 204 and the
// next step starts from the first key. Shared write-through mode holds its position as a saved
// key between calls, which the update must end as well.
struct PositionCase {
  const char* name;
  uint16_t mode;
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class AfterAnUpdate : public ::testing::TestWithParam<PositionCase> {};

TEST_P(AfterAnUpdate, NoCurrentKey) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("POS.MDX");
  ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), 1, 0), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
  ASSERT_EQ(mdxtest::create_tag(h, "K", 'C', "K", 10), 0);
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), GetParam().mode), 0);
  DBTagHandle t = -1;
  ASSERT_EQ(DBD4OPENTAG(&t, h, 1), 0);
  for (const char* k : {"B", "D", "F", "H"}) ASSERT_EQ(DBD4ADDKEY(t, k, static_cast<uint32_t>(k[0])), 0);
  struct Update {
    const char* what;
    std::function<int16_t()> run;
  } updates[] = {
      {"add", [&] { return DBD4ADDKEY(t, "E", 'E'); }},
      {"delete", [&] { return DBD4DELETEKEY(t, "E", 'E'); }},
      {"refused add", [&] { return DBD4ADDKEY(t, "F", 'F'); }},  // the same key and record: 211
  };
  for (const auto& u : updates) {
    SCOPED_TRACE(u.what);
    char k[11] = "F";
    uint32_t r = 0;
    ASSERT_EQ(DBD4KEYSEARCH(t, k, &r, 1), 0);
    ASSERT_GE(u.run(), 0);
    EXPECT_EQ(DBD4GETCURRENTKEY(t, k, &r), 204);
    ASSERT_EQ(DBD4GONEXTKEY(t, k, &r), 0);
    EXPECT_EQ(r, static_cast<uint32_t>('B'));
  }
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, AfterAnUpdate,
                         ::testing::Values(PositionCase{"exclusive", 0}, PositionCase{"shared_delayed", DB_OPEN_SHARED},
                                           PositionCase{"shared_write_through", DB_OPEN_SHARED | DB_OPEN_WRITETHROUGH},
                                           PositionCase{"network", DB_OPEN_NETWORK}),
                         [](const auto& info) { return std::string(info.param.name); });

// A search in the second tag of a file, stopped after its read of that tag's root while another
// process splits the root leaf: the first, a middle or the last key of that leaf is still found.
const testutil::SplitFamily kMdx{
    "SPLIT.MDX",
    [](const std::string& path) -> int16_t {
      DBFileHandle h = -1;
      int16_t st = DBD4CREATEINDEX(path.c_str(), 1, 0);
      if (st == 0) st = DBD4OPENINDEX(&h, path.c_str(), 0);
      if (st != 0) return st;
      st = mdxtest::create_tag(h, "A", 'C', "K", 10);
      if (st == 0) st = mdxtest::create_tag(h, "B", 'C', "K", 10);
      int16_t c = DBD4CLOSEINDEX(h);
      return st != 0 ? st : c;
    },
    [](const std::string& path, uint16_t mode, testutil::IndexHandle& h) {
      int16_t st = DBD4OPENINDEX(&h.file, path.c_str(), mode);
      return st != 0 ? st : DBD4OPENTAG(&h.tag, h.file, 2);
    },
    [](testutil::IndexHandle h, const char* key, uint32_t record) { return DBD4ADDKEY(h.tag, key, record); },
    [](testutil::IndexHandle h) { return DBD4FLUSHINDEX(h.tag); },
    [](testutil::IndexHandle h, char* key, uint32_t* record) { return DBD4KEYSEARCH(h.tag, key, record, 1); },
    [](testutil::IndexHandle h) { return DBD4CLOSEINDEX(h.file); },
    [](const std::string& path) { return mdxtest::check_tree(mdxtest::view(path), 2).depth == 1; },
    [](const std::string& path) {
      const off_t header = off_t{mdxtest::view(path).entry(2).header_block} * 512;
      return testutil::PausePoint{.offset = header, .count = 4, .after = true};
    },
};

class SplitDuringSearch : public ::testing::TestWithParam<int> {};

TEST_P(SplitDuringSearch, KeyStillFound) { testutil::search_across_split(kMdx, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Keys, SplitDuringSearch, ::testing::Values(0, 6, -1));

INSTANTIATE_TEST_SUITE_P(Modes, ManyProcesses,
                         ::testing::Values(ProcessCase{"network", DB_OPEN_NETWORK, false},
                                           ProcessCase{"network_locked", DB_OPEN_NETWORK, true},
                                           ProcessCase{"shared_delayed_locked", DB_OPEN_SHARED, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
