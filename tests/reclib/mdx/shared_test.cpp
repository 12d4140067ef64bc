// Several processes sharing one MDX file: each updates a tag of its own and one tag they all
// share, under the whole-file lock; no key is lost and every page of the file is accounted for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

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

// A file of tags X, Y and Z (one-block pages), Y with a tree of three levels.
void three_tags(const std::string& path) {
  ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), 1, 0), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
  for (const char* n : {"X", "Y", "Z"}) ASSERT_EQ(mdxtest::create_tag(h, n, 'C', n, 10), 0);
  DBTagHandle y = -1;
  ASSERT_EQ(DBD4OPENTAG(&y, h, 2), 0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(DBD4ADDKEY(y, key_of(1, i).c_str(), static_cast<uint32_t>(i + 1)), 0);
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
}

unsigned number_of(const mdxtest::FileView& f, const std::string& name) {
  for (unsigned n = 1; n <= f.tag_count(); ++n)
    if (f.entry(n).name == name) return n;
  return 0;
}

std::string expression_of(const mdxtest::FileView& f, unsigned n) {
  return f.tag_header(f.entry(n).header_block).expression;
}

// Adds keys `from` to `to` - 1 to an open tag; returns the entries as the file holds them.
std::vector<mdxtest::Entry> add_keys(DBTagHandle t, int from, int to, unsigned key_length) {
  std::vector<mdxtest::Entry> out;
  for (int i = from; i < to; ++i) {
    std::string k = key_of(7, i);
    EXPECT_EQ(DBD4ADDKEY(t, k.c_str(), static_cast<uint32_t>(5000 + i)), 0) << i;
    k.resize(key_length, ' ');
    out.push_back({k, static_cast<uint32_t>(5000 + i)});
  }
  return out;
}

std::vector<mdxtest::Entry> merged(std::vector<mdxtest::Entry> a, const std::vector<mdxtest::Entry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end(),
            [](const auto& x, const auto& y) { return std::tie(x.key, x.recno) < std::tie(y.key, y.recno); });
  return a;
}

// Another handle (of this program or another) changes the tag table: it replaces tag Y, or
// deletes Y (Z takes its number) and creates W, both leaving the tag count as it was, or creates
// W as tag 4. What this handle read of its tags' entries is then out of date; opening a tag by
// number or by name, replacing and deleting one must go by the table in the file.
struct StaleCase {
  const char* name;
  enum Change { kReplaceY, kRenumber, kCreate } change;
  enum Action { kOpenByNumber, kOpenByName, kReplace, kDelete } action;
  const char* tag;  // the tag the action is for (by its number in the file, or by name)
};

class StaleEntries : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleEntries, GoByTheTableInTheFile) {
  const StaleCase& c = GetParam();
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("STALE.MDX");
  ASSERT_NO_FATAL_FAILURE(three_tags(path));
  DBFileHandle a = -1, b = -1;
  ASSERT_EQ(DBD4OPENINDEX(&a, path.c_str(), DB_OPEN_NETWORK), 0);
  ASSERT_EQ(DBD4OPENINDEX(&b, path.c_str(), DB_OPEN_NETWORK), 0);
  switch (c.change) {
    case StaleCase::kReplaceY: ASSERT_EQ(mdxtest::create_tag(b, "Y", 'C', "NEWY", 20), 0); break;
    case StaleCase::kRenumber:
      ASSERT_EQ(DBD4DELETETAG(b, "Y"), 0);
      ASSERT_EQ(mdxtest::create_tag(b, "W", 'C', "W", 10), 0);
      break;
    case StaleCase::kCreate: ASSERT_EQ(mdxtest::create_tag(b, "W", 'C', "W", 10), 0); break;
  }
  const mdxtest::FileView mid = mdxtest::view(path);
  ASSERT_EQ(mid.tag_count(), c.change == StaleCase::kCreate ? 4u : 3u);
  ASSERT_NE(number_of(mid, c.tag), 0u);
  unsigned n = 0;  // the tag worked on, by the file's numbers
  std::vector<mdxtest::Entry> expected;
  switch (c.action) {
    case StaleCase::kOpenByNumber:
    case StaleCase::kOpenByName: {
      DBTagHandle t = -1;
      if (c.action == StaleCase::kOpenByNumber) {
        ASSERT_EQ(DBD4OPENTAG(&t, a, static_cast<uint16_t>(number_of(mid, c.tag))), 0);
      } else {
        ASSERT_EQ(DBD4OPENNAMEDTAG(&t, a, c.tag), 0);
      }
      n = static_cast<unsigned>(t >> 16);
      EXPECT_EQ(n, number_of(mid, c.tag));
      char expr[221] = {};
      ASSERT_EQ(DBD4GETINDEXKEYEXPR(t, expr), 0);
      EXPECT_EQ(expr, expression_of(mid, n));
      const unsigned key_length = mid.tag_header(mid.entry(n).header_block).key_length;
      expected = merged(mdxtest::check_tree(mid, n).entries, add_keys(t, 0, 300, key_length));
      break;
    }
    case StaleCase::kReplace: ASSERT_EQ(mdxtest::create_tag(a, c.tag, 'C', "AGAIN", 10), 0); break;
    case StaleCase::kDelete: ASSERT_EQ(DBD4DELETETAG(a, c.tag), 0); break;
  }
  ASSERT_EQ(DBD4CLOSEINDEX(a), 0);
  ASSERT_EQ(DBD4CLOSEINDEX(b), 0);
  const mdxtest::FileView f = mdxtest::view(path);
  ASSERT_EQ(mdxtest::check_pages(f), "");
  EXPECT_EQ(f.links_error(), "");
  switch (c.action) {
    case StaleCase::kOpenByNumber:
    case StaleCase::kOpenByName: EXPECT_TRUE(mdxtest::check_tree(f, n).entries == expected); break;
    case StaleCase::kReplace:
      EXPECT_EQ(f.tag_count(), mid.tag_count());
      ASSERT_NE(number_of(f, c.tag), 0u);
      EXPECT_EQ(expression_of(f, number_of(f, c.tag)), "AGAIN");
      break;
    case StaleCase::kDelete:
      EXPECT_EQ(f.tag_count(), mid.tag_count() - 1);
      EXPECT_EQ(number_of(f, c.tag), 0u);
      break;
  }
  // Every other tag is as the other handle left it.
  for (unsigned m = 1; m <= mid.tag_count(); ++m) {
    const std::string name = mid.entry(m).name;
    if (name == c.tag) continue;
    ASSERT_NE(number_of(f, name), 0u) << name;
    EXPECT_EQ(expression_of(f, number_of(f, name)), expression_of(mid, m)) << name;
    EXPECT_TRUE(mdxtest::check_tree(f, number_of(f, name)).entries == mdxtest::check_tree(mid, m).entries) << name;
  }
}

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Changes, StaleEntries,
    ::testing::Values(StaleCase{"replaced_open_by_number", StaleCase::kReplaceY, StaleCase::kOpenByNumber, "Y"},
                      StaleCase{"replaced_open_by_name", StaleCase::kReplaceY, StaleCase::kOpenByName, "Y"},
                      StaleCase{"replaced_replace", StaleCase::kReplaceY, StaleCase::kReplace, "Y"},
                      StaleCase{"replaced_delete", StaleCase::kReplaceY, StaleCase::kDelete, "Y"},
                      StaleCase{"renumbered_open_by_number", StaleCase::kRenumber, StaleCase::kOpenByNumber, "Z"},
                      StaleCase{"renumbered_open_by_name", StaleCase::kRenumber, StaleCase::kOpenByName, "Z"},
                      StaleCase{"renumbered_replace", StaleCase::kRenumber, StaleCase::kReplace, "Z"},
                      StaleCase{"renumbered_delete", StaleCase::kRenumber, StaleCase::kDelete, "Z"},
                      StaleCase{"created_open_by_number", StaleCase::kCreate, StaleCase::kOpenByNumber, "W"},
                      StaleCase{"created_open_by_name", StaleCase::kCreate, StaleCase::kOpenByName, "W"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another handle deletes a tag numbered below one that this handle (shared, delayed writes) has
// open: the last tag, Z, takes the number of the deleted X, and the tag count falls below Z's
// number here. The other handle adds keys to Z under its new number. This handle goes on with Z
// under its old number: it reads Z's new root, its own keys reach the file at the flush and at
// the tag's close, an open of Z under its new number or by name gives the open tag, and no
// creation takes the old number while the tag is open.
TEST(OtherHandle, AnOpenTagAboveTheTagCountIsKeptAndWritten) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("ABOVE.MDX");
  ASSERT_NO_FATAL_FAILURE(three_tags(path));
  DBFileHandle a = -1, b = -1;
  ASSERT_EQ(DBD4OPENINDEX(&a, path.c_str(), DB_OPEN_SHARED), 0);
  ASSERT_EQ(DBD4OPENINDEX(&b, path.c_str(), DB_OPEN_NETWORK), 0);
  DBTagHandle za = -1, zb = -1;
  ASSERT_EQ(DBD4OPENTAG(&za, a, 3), 0);
  ASSERT_EQ(DBD4DELETETAG(b, "X"), 0);
  ASSERT_EQ(mdxtest::view(path).entry(1).name, "Z");
  ASSERT_EQ(DBD4OPENTAG(&zb, b, 1), 0);
  std::vector<mdxtest::Entry> theirs;
  for (int i = 0; i < 60; ++i) {
    std::string k = key_of(2, i);
    ASSERT_EQ(DBD4ADDKEY(zb, k.c_str(), static_cast<uint32_t>(i + 1)), 0);
    k.resize(10, ' ');
    theirs.push_back({k, static_cast<uint32_t>(i + 1)});
  }
  ASSERT_GE(mdxtest::check_tree(mdxtest::view(path), 1).depth, 2);  // the root Z had has split
  std::vector<mdxtest::Entry> expected = merged(theirs, add_keys(za, 0, 150, 10));
  std::vector<mdxtest::Entry> walked;
  char k[11];
  uint32_t r = 0;
  for (int16_t st = DBD4GOFIRSTKEY(za, k, &r); st == 0; st = DBD4GONEXTKEY(za, k, &r))
    walked.push_back({std::string(k, 10), r});
  EXPECT_TRUE(walked == expected);
  DBTagHandle again = -1;
  ASSERT_EQ(DBD4OPENTAG(&again, a, 1), 0);
  EXPECT_EQ(again, za);
  again = -1;
  ASSERT_EQ(DBD4OPENNAMEDTAG(&again, a, "Z"), 0);
  EXPECT_EQ(again, za);
  char expr[221] = {};
  ASSERT_EQ(DBD4GETINDEXKEYEXPR(za, expr), 0);
  EXPECT_STREQ(expr, "Z");
  EXPECT_EQ(mdxtest::create_tag(a, "W", 'C', "W", 10), -257);
  EXPECT_EQ(mdxtest::view(path).tag_count(), 2u);
  ASSERT_EQ(DBD4FLUSHINDEX(za), 0);
  EXPECT_TRUE(mdxtest::check_tree(mdxtest::view(path), 1).entries == expected);
  expected = merged(expected, add_keys(za, 150, 170, 10));
  ASSERT_EQ(DBD4CLOSETAG(za), 0);
  ASSERT_EQ(mdxtest::create_tag(a, "W", 'C', "W", 10), 0);
  ASSERT_EQ(DBD4CLOSEINDEX(a), 0);
  ASSERT_EQ(DBD4CLOSEINDEX(b), 0);
  const mdxtest::FileView f = mdxtest::view(path);
  ASSERT_EQ(mdxtest::check_pages(f), "");
  EXPECT_EQ(f.tag_count(), 3u);
  EXPECT_TRUE(mdxtest::check_tree(f, 1).entries == expected);
  EXPECT_EQ(f.entry(3).name, "W");
}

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
