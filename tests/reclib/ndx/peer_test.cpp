// Indexes written here, by adds and deletes and by the build, read by an independent NDX reader:
// Debian's libdbd-xbase-perl index_dump must list exactly the entries this library walks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "reclib/common/index_dump.hpp"
#include "reclib/ndx/ndx_util.hpp"

namespace {

using ndxtest::Entry;

using testutil::Dumped;

// Requires two readers to list the same entries from one index file: this library's forward walk
// and the external dump. One test fills the index by adds and then deletes part of it, the other
// builds indexes from a table's records. Each index goes through check_tree first, so a damaged
// structure is reported before any difference between the listings. expect_same then takes only
// the path and opens the file itself, so the updating handle is closed beforehand.
std::vector<Dumped> index_dump(const std::string& path) { return testutil::index_dump("'" + path + "' x 2>&1"); }

// Compares the peer's listing with this library's walk.
void expect_same(const std::string& path, int key_length, bool numeric) {
  DBFileHandle h = -1;
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), DB_OPEN_READONLY), 0);
  std::vector<Entry> ours = ndxtest::walk_forward(h, key_length);
  ASSERT_EQ(DBD3CLOSEINDEX(h), 0);
  std::vector<Dumped> theirs = index_dump(path);
  // The first listed key is printed on a mismatch because the dump's error output is merged into
  // its listing and may be what was read.
  ASSERT_EQ(theirs.size(), ours.size()) << (theirs.empty() ? "" : theirs.front().key);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    // Entries are compared by position, so equal keys must also come in the same record order from
    // both readers.
    ASSERT_EQ(theirs[i].recno, ours[i].recno);
    if (numeric) {
      double v = 0;
      std::memcpy(&v, ours[i].key.data(), 8);
      double peer = std::strtod(theirs[i].key.c_str(), nullptr);
      // The peer's number arrives as decimal text, so a small rounding error is allowed. The
      // relative part grows with the value, about 2.4e-6 for a day number near 2448988; the fixed
      // part keeps the tolerance above zero when v is 0.
      ASSERT_NEAR(peer, v, std::fabs(v) * 1e-12 + 1e-12) << theirs[i].key;
    } else {
      ASSERT_EQ(theirs[i].key, ours[i].key);
    }
  }
}

struct PeerCase {
  const char* name;
  uint16_t key_type;
  uint16_t key_length;
  // Must be at least deletes, since the delete loop indexes straight into the list of added
  // entries.
  int adds;
  int deletes;
};

class PeerAfterUpdates : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerAfterUpdates, ListsTheSameEntries) {
  const PeerCase& c = GetParam();
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("PEER.NDX");
  char expr[] = "K";
  ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), c.key_type, expr, c.key_length), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0), 0);
  NdxIndexInfo info{};
  ASSERT_EQ(DBD3GETINDEXINFO(h, &info), 0);
  // The numeric and date cases pass length 0 at creation, so the length in use has to be read back
  // from the index. Dates count as numeric here because their keys are doubles too.
  const int kl = info.key_length;
  const bool numeric = info.key_type != 'C';
  std::mt19937 rng(77);
  std::vector<std::pair<std::string, uint32_t>> present;
  for (int i = 0; i < c.adds; ++i) {
    std::string k;
    if (c.key_type == 'D') {
      char date[9];
      // Days stop at 28 so that every drawn month and year makes a valid date.
      std::snprintf(date, sizeof date, "%04d%02d%02d", 1900 + static_cast<int>(rng() % 200), 1 + static_cast<int>(rng() % 12),
                    1 + static_cast<int>(rng() % 28));
      k.resize(8);
      ASSERT_EQ(DBD3DATETOKEY(k.data(), date, 4), 0);
    } else if (numeric) {
      // Quarter steps from -2500.00 to 2499.75 are exact in binary, so the keys themselves carry
      // no rounding.
      k = ndxtest::dkey((static_cast<int>(rng() % 20000) - 10000) / 4.0);
    } else {
      k = "KEY" + std::to_string(rng() % 5000);
      k.resize(static_cast<std::size_t>(kl), ' ');
    }
    // Each add has its own record number, so repeated keys are still new entries and every add
    // must return 0.
    uint32_t r = static_cast<uint32_t>(i + 1);
    ASSERT_EQ(DBD3ADDKEY(h, k.data(), r), 0);
    present.emplace_back(k, r);
  }
  // Shuffling makes the deletes hit pages all over the tree instead of following the order of the
  // adds. The key and record number stay paired, as a delete in a non-unique index needs both.
  std::shuffle(present.begin(), present.end(), rng);
  for (int i = 0; i < c.deletes; ++i) ASSERT_EQ(DBD3DELETEKEY(h, present[static_cast<std::size_t>(i)].first.data(), present[static_cast<std::size_t>(i)].second), 0);
  ASSERT_EQ(DBD3CLOSEINDEX(h), 0);
  ASSERT_EQ(ndxtest::check_tree(path).error, "");
  expect_same(path, kl, numeric);
}

INSTANTIATE_TEST_SUITE_P(Sequences, PeerAfterUpdates,
                         ::testing::Values(PeerCase{"character", 'C', 10, 3000, 1200},
                                           PeerCase{"long_character", 'C', 100, 600, 350},
                                           PeerCase{"numeric", 'N', 0, 3000, 1500},
                                           PeerCase{"date", 'D', 0, 2000, 700}),
                         [](const ::testing::TestParamInfo<PeerCase>& i) { return std::string(i.param.name); });

TEST(PeerAfterBuild, CharacterNumericAndDateKeys) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string table = dir.file("P.DBF");
  DBFIELDDESC f[3] = {{"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8, 0}};
  ASSERT_EQ(DBCREATEFILE(table.c_str(), 3, f, 1), 0);
  DBFileHandle t = -1;
  ASSERT_EQ(DBOPENFILE(&t, table.c_str(), 0), 0);
  std::mt19937 rng(5);
  for (int i = 0; i < 2500; ++i) {
    // Clears the previous record's values; otherwise the records that skip BORN would repeat the
    // last date instead of leaving it blank. With i % 10 that is 250 of the 2500 records.
    ASSERT_EQ(DBCLEARBUFFER(t), 0);
    std::string name = "N" + std::to_string(rng() % 900);
    ASSERT_EQ(DBPUTNAMEDSTR(t, "NAME", name.c_str()), 0);
    std::string amount = std::to_string(static_cast<int>(rng() % 20000) - 10000) + ".25";
    // Accepts positive statuses as well as 0; only a negative one fails the test.
    ASSERT_GE(DBPUTNAMEDSTR(t, "AMOUNT", amount.c_str()), 0);
    if (i % 10) {
      char date[9];
      std::snprintf(date, sizeof date, "%04d%02d%02d", 1950 + static_cast<int>(rng() % 80), 1 + static_cast<int>(rng() % 12),
                    1 + static_cast<int>(rng() % 28));
      ASSERT_EQ(DBPUTNAMEDSTR(t, "BORN", date), 0);
    }
    uint32_t r = 0;
    ASSERT_EQ(DBPUTRECORD(t, &r, DB_PUT_APPEND), 0);
  }
  struct Spec {
    uint16_t type;
    const char* expr;
    uint16_t length;
  } specs[] = {{'C', "NAME", 12}, {'N', "AMOUNT", 8}, {'D', "BORN", 8}};
  for (const Spec& s : specs) {
    SCOPED_TRACE(s.expr);
    std::string path = dir.file(std::string(s.expr) + ".NDX");
    std::string e = s.expr;
    ASSERT_EQ(DBD3BUILDINDEX(t, path.c_str(), s.type, e.data(), s.length), 0);
    // The fill check is off because a built index is not held to the rule that non-root pages are
    // at least half full. All other structure checks still apply.
    ASSERT_EQ(ndxtest::check_tree(path, false).error, "");
    expect_same(path, s.length, s.type != 'C');
  }
  DBCLOSEFILE(t);
}

}  // namespace
