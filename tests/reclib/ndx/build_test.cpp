// DBD3BUILDINDEX over real tables: fill, shapes, orders, key sources, work file and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "ndx/ndx.hpp"
#include "reclib/common/build_table.hpp"
#include "reclib/ndx/ndx_util.hpp"

namespace {

using ndxtest::Entry;
using ndxtest::le32;

// Appends records through add, builds T.NDX beside the table, then checks the index two ways: as
// raw bytes of the file, and as the entries the library returns when walking it. The table handle
// t, the directory dir and the counter records come from BuildTable and are shared by the helpers
// and the tests. entries opens and closes its own index handle, so it needs a finished build and
// leaves the file free for the next one. One test takes another route, making keys record by
// record with DBD3MAKEKEY and adding them singly.
struct Table : testutil::BuildTable {
  // The base class is constructed first, so dir is ready when this initializer uses it.
  std::string index = dir.file("T.NDX");

  // The sort buffer size is one value shared by the whole program. A test that shrinks it may stop
  // at a failed assertion, so the 16 MiB setting is restored here rather than in the test.
  void TearDown() override {
    BuildTable::TearDown();
    reclib::ndx::sort_buffer_bytes() = std::size_t{16} << 20;
  }
  // The call takes a writable pointer, so the expression is copied into a local string first. For
  // the 8-byte number and date keys the default length of 10 has no effect on the width stored.
  int16_t build(uint16_t type, const char* expression, uint16_t length = 10) {
    std::string e = expression;
    return DBD3BUILDINDEX(t, index.c_str(), type, e.data(), length);
  }
  // Walks the index both ways and expects equal lists, so walk_backward must hand its result over
  // in ascending order. The key length is read from the index, which lets this serve all key
  // types. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  std::vector<Entry> entries() {
    DBFileHandle h = -1;
    EXPECT_EQ(DBD3OPENINDEX(&h, index.c_str(), 0), 0);
    NdxIndexInfo info{};
    DBD3GETINDEXINFO(h, &info);
    auto out = ndxtest::walk_forward(h, info.key_length);
    EXPECT_EQ(ndxtest::walk_backward(h, info.key_length), out);
    DBD3CLOSEINDEX(h);
    return out;
  }
  std::string header_and_root() { return testutil::read_file(index); }
  // Directory order is unspecified, so the names are sorted to compare with a fixed list. A work
  // file left by a build would show up here as an extra name.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// With no records the build must equal DBD3CREATEINDEX byte for byte, and the file list shows that
// no work file stays.
TEST_F(Table, EmptyTableGivesTheCreatedIndex) {
  ASSERT_EQ(build('C', "NAME"), 0);
  std::string built = testutil::read_file(index);
  char e[] = "NAME";
  std::string other = dir.file("O.NDX");
  ASSERT_EQ(DBD3CREATEINDEX(other.c_str(), 'C', e, 10), 0);
  EXPECT_EQ(built, testutil::read_file(other));
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"O.NDX", "T.DBF", "T.NDX"}));
}

// An 8-byte key takes 16 bytes with its two 4-byte numbers, so 31 fit in a page. 31 records
// therefore give the header and one leaf, 1024 bytes; the 32nd record forces a second leaf and a
// root above them.
TEST_F(Table, ThirtyOneAndThirtyTwoNumericKeys) {
  // The amounts run from 99 down to 69, so the records lie in the reverse of key order and the
  // build has to sort them.
  for (int i = 1; i <= 31; ++i) add("N", std::to_string(100 - i));
  ASSERT_EQ(build('N', "AMOUNT"), 0);
  std::string f = testutil::read_file(index);
  auto* b = reinterpret_cast<const unsigned char*>(f.data());
  EXPECT_EQ(le32(b), 1u);
  EXPECT_EQ(le32(b + 4), 2u);
  EXPECT_EQ(b[512], 31);
  EXPECT_EQ(f.size(), 1024u);
  add("N", "5");
  ASSERT_EQ(build('N', "AMOUNT"), 0);
  f = testutil::read_file(index);
  // Assigning to f may move its storage, so the pointer is taken again.
  b = reinterpret_cast<const unsigned char*>(f.data());
  EXPECT_EQ(le32(b + 4), 4u);
  std::uint32_t root = le32(b);
  EXPECT_EQ(root, 2u);
  // The root on page 2 holds one key between leaf 1 with 31 entries and leaf 3 with one. The
  // leaves alone account for all 32 records, so the root's key is a copy that only guides the
  // search.
  EXPECT_EQ(b[root * 512], 1);
  EXPECT_EQ(b[512], 31);
  EXPECT_EQ(b[3 * 512], 1);
  auto got = entries();
  ASSERT_EQ(got.size(), 32u);
  EXPECT_EQ(got.front().recno, 32u);  // amount 5 is the smallest
  EXPECT_EQ(ndxtest::check_tree(index, false).error, "");
}

// Ties go by record number: -10 is in records 4 and 6, -1 in 2, 0 in 3 and 7, and 2.5 in 1 and 5.
// AMOUNT names a field while AMOUNT+0 has to be evaluated, and both must give this order.
TEST_F(Table, EqualKeysInRecordOrderAndNegativeNumbers) {
  const char* amounts[] = {"2.5", "-1", "0", "-10", "2.5", "-10", "0"};
  for (const char* a : amounts) add("X", a);
  for (const char* expr : {"AMOUNT", "AMOUNT+0"}) {
    SCOPED_TRACE(expr);
    ASSERT_EQ(build('N', expr), 0);
    std::vector<uint32_t> order;
    for (auto& e : entries()) order.push_back(e.recno);
    EXPECT_EQ(order, (std::vector<uint32_t>{4, 6, 2, 3, 7, 1, 5}));
  }
  // The name is X in all seven records, so only the record number decides the order.
  ASSERT_EQ(build('C', "NAME"), 0);
  std::vector<uint32_t> order;
  for (auto& e : entries()) order.push_back(e.recno);
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
}

// Binary keys: each type stores the number in its own width (truncated and clamped for the
// integer types) and the build orders the records by that stored value, then by record number.
TEST_F(Table, BinaryKeyTypesSortByTheirStoredValue) {
  // The values force ties after clamping. For type 5, 70000, 65535 and 99999 are all stored as
  // 65535, so records 5, 9 and 12 come last in that order, and the negative amounts join 0 at the
  // front.
  const std::vector<double> amounts = {2.5, -1, 0, -10, 70000, -4000, 3.75, -0.5, 65535, 2.5, -32768.5, 99999};
  for (double a : amounts) add("X", std::to_string(a).substr(0, 8));
  for (uint16_t type = 2; type <= 6; ++type) {
    SCOPED_TRACE(type);
    struct Want {
      double value;
      Entry entry;
    };
    std::vector<Want> want;
    for (uint32_t r = 1; r <= amounts.size(); ++r) {
      // The expected value is read from the same eight characters that were put in the field, so
      // both sides start from the same rounding.
      const double v = std::stod(std::to_string(amounts[r - 1]).substr(0, 8));
      auto clamped = [&](double lo, double hi) { return std::clamp(std::trunc(v), lo, hi); };
      std::string key;
      double stored = 0;
      if (type == 2) {
        const float f = static_cast<float>(v);
        key.assign(reinterpret_cast<const char*>(&f), 4);
        stored = f;
      } else {
        const int width = type <= 4 ? 4 : 2;
        stored = type == 3 ? clamped(0, 4294967295.0)
                 : type == 4 ? clamped(-2147483648.0, 2147483647.0)
                 : type == 5 ? clamped(0, 65535) : clamped(-32768, 32767);
        // Going through a signed 64-bit integer keeps negative values defined: -10 becomes
        // FFFFFFF6, and type 6 stores its two low bytes as F6 FF.
        const auto bits = static_cast<std::uint32_t>(static_cast<std::int64_t>(stored));
        for (int b = 0; b < width; ++b) key += static_cast<char>(bits >> (8 * b));
      }
      want.push_back({stored, {key, r}});
    }
    // want was filled in record order, so a stable sort keeps ties in that order. The numbers are
    // compared, not the key bytes, because the integers are stored low byte first and would not
    // sort as text.
    std::stable_sort(want.begin(), want.end(), [](const Want& a, const Want& b) { return a.value < b.value; });
    std::vector<Entry> expected;
    for (const Want& w : want) expected.push_back(w.entry);
    ASSERT_EQ(build(type, "AMOUNT"), 0);
    EXPECT_EQ(entries(), expected);
  }
}

// A blank date gets the key 1.0e100, far above any day number, so record 2 follows 1999. The day
// number 2451180 is 1 January 1999.
TEST_F(Table, BlankDateSortsLast) {
  add("A", "1", "19990101");
  add("B", "1");
  add("C", "1", "19500615");
  ASSERT_EQ(build('D', "BORN"), 0);
  auto got = entries();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].recno, 3u);
  EXPECT_EQ(got[1].recno, 1u);
  EXPECT_EQ(got[2].recno, 2u);
  EXPECT_EQ(got[2].key, ndxtest::dkey(1.0e100));
  EXPECT_EQ(got[1].key, ndxtest::dkey(2451180.0));
}

// A field's keys are read where the table's cache holds the records: records rewritten through
// this handle and not yet written to the file key by their new text, a number in any layout keys
// as the value its text reads as, and the last record is the current one afterwards.
TEST_F(Table, FieldKeysFollowTheCachedRecordsAndAnyNumberLayout) {
  const struct {
    const char* amount;  // the field's 8 bytes
    double value;
    const char* born;
  } rows[] = {{"   12.50", 12.5, "19991231"}, {"12.5    ", 12.5, "20000101"}, {"+3      ", 3, "        "},
              {" 1e2    ", 100, "18991231"}, {"-.5     ", -0.5, "20240229"}, {"    7.25", 7.25, "00010101"},
              {"-1234.50", -1234.5, "99991231"}, {"abc     ", 0, "19000301"}, {"        ", 0, "19000228"},
              {"123456.7", 123456.7, "21000101"}, {"  -99.99", -99.99, "19991231"}};
  for (int i = 0; i < 40; ++i) add("R", "1", "20000101");  // more than one cache window
  // The 40 filler records come first, so the special rows occupy records 41 to 51.
  const uint32_t first = records + 1;
  for (std::size_t i = 0; i < std::size(rows); ++i) add("R", "1", "20000101");
  DBRECORDINFO info{};
  ASSERT_EQ(DBGETRECORDINFO(t, &info), 0);
  auto* rec = static_cast<char*>(info.record_buffer);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    uint32_t r = first + static_cast<uint32_t>(i);
    ASSERT_GE(DBGETRECORD(t, r), 0);
    // The record starts with one flag byte and the ten of NAME, so AMOUNT begins at 11 and BORN at
    // 19. Writing the bytes directly keeps layouts such as left-aligned or exponent text
    // unchanged. The read must come first, since it fills this buffer with the record to be
    // rewritten.
    std::memcpy(rec + 11, rows[i].amount, 8);
    std::memcpy(rec + 19, rows[i].born, 8);
    ASSERT_EQ(DBPUTRECORD(t, &r, DB_PUT_REWRITE), 0);
  }
  // Moves away from the last record, so that finding it current afterwards can only be the work of
  // the build.
  ASSERT_GE(DBGETRECORD(t, 3), 0);
  ASSERT_EQ(build('N', "AMOUNT"), 0);
  uint32_t current = 0;
  ASSERT_EQ(DBGETRECORDNUMBER(t, &current), 0);
  EXPECT_EQ(current, records);
  // entries come in key order; the map finds them by record number, and its size shows that no
  // record is missing or entered twice.
  std::map<uint32_t, std::string> keys;
  for (const Entry& e : entries()) keys[e.recno] = e.key;
  ASSERT_EQ(keys.size(), records);
  for (std::size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(keys[first + static_cast<uint32_t>(i)], ndxtest::dkey(rows[i].value)) << rows[i].amount;
  EXPECT_EQ(keys[1], ndxtest::dkey(1));

  ASSERT_EQ(build('D', "BORN"), 0);
  keys.clear();
  for (const Entry& e : entries()) keys[e.recno] = e.key;
  ASSERT_EQ(keys.size(), records);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    std::string text = rows[i].born;
    double key = 1.0e100;
    if (text != "        ") {
      ASSERT_EQ(DBD3DATETOKEY(&key, text.c_str(), 4), 0) << text;
    }
    EXPECT_EQ(keys[first + static_cast<uint32_t>(i)], ndxtest::dkey(key)) << text;
  }
  EXPECT_EQ(keys[1], ndxtest::dkey(2451545));  // 1 January 2000
  EXPECT_EQ(ndxtest::check_tree(index, false).error, "");
}

// The first work file name is already taken, so the build has to choose another, leave the
// existing content alone and remove only its own file.
TEST_F(Table, WorkFileNameSkipsExistingOnesAndIsRemoved) {
  testutil::write_file(dir.file("STKS0.TMP"), "keep");
  add("A", "1");
  ASSERT_EQ(build('C', "NAME"), 0);
  EXPECT_EQ(testutil::read_file(dir.file("STKS0.TMP")), "keep");
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"STKS0.TMP", "T.DBF", "T.NDX"}));
}

// The failed build must leave no index and no work file, and the table must remain usable for the
// good build that follows. In the last call both the handle and the expression are bad, and the
// null expression's code is the one returned.
TEST_F(Table, FailedBuildLeavesNothingBehind) {
  add("A", "1");
  EXPECT_LT(build('C', "NOSUCH+1"), 0);
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"T.DBF"}));
  EXPECT_EQ(build('C', "NAME", 0), -223);
  EXPECT_EQ(build('C', "NAME", 10), 0);
  EXPECT_EQ(DBD3BUILDINDEX(-1, index.c_str(), 'C', nullptr, 10), -221);
}

// The expression yields three characters for a 12-byte key, so the remainder has to be filled as
// ndxtest::pad does.
TEST_F(Table, EvaluatedCharacterKeysArePaddedToTheKeyLength) {
  add("b", "1");
  add("a", "2");
  ASSERT_EQ(build('C', "LEFT(NAME,3)", 12), 0);
  auto got = entries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].key, ndxtest::pad("a", 12));
  EXPECT_EQ(got[0].recno, 2u);
}

// Every table size up to a few hundred records with four keys per page, through one run and
// through many runs: the tree is the completely filled one and agrees with keys added one by one.
TEST_F(Table, EveryShapeOfTheFilledTree) {
  std::vector<Entry> added;
  for (int n = 1; n <= 260; ++n) {
    char name[11];
    // 7919 leaves 919 modulo 1000, which shares no factor with 1000, so the names are scattered
    // yet all different: 00919, 00838, 00757 and so on.
    std::snprintf(name, sizeof name, "%05d", (n * 7919) % 1000);
    add(name, "1");
    // A page of four keys has up to five children, so 20 entries fill two levels and 100 fill
    // three. Sizes 21 and 101, which need another level, are among those built; 7 to 10 are
    // skipped.
    if (n > 6 && n % 5 != 1 && n != 101 && n != 126 && n != 251) continue;
    // The small buffer of 312 bytes holds at most three 100-byte keys, which forces many runs.
    for (std::size_t buffer : {std::size_t{16} << 20, std::size_t{3} * 104}) {
      SCOPED_TRACE("records " + std::to_string(n) + " buffer " + std::to_string(buffer));
      reclib::ndx::sort_buffer_bytes() = buffer;
      ASSERT_EQ(build('C', "NAME", 100), 0);
      auto rep = ndxtest::check_tree(index, false);
      ASSERT_EQ(rep.error, "");
      ASSERT_EQ(rep.entries.size(), static_cast<std::size_t>(n));
      // Leaves are full except the last.
      std::string f = testutil::read_file(index);
      std::size_t full_leaves = 0;
      // A page is a leaf when its first child pointer, at offset 4, is zero. With 11 records the
      // leaves hold 4, 4 and 3, so two are full, as 11 / 4 gives.
      for (std::size_t p = 1; p * 512 < f.size(); ++p)
        if (le32(reinterpret_cast<const unsigned char*>(f.data()) + p * 512 + 4) == 0 && f[p * 512] == 4) ++full_leaves;
      EXPECT_EQ(full_leaves, static_cast<std::size_t>(n / 4));
      EXPECT_EQ(entries(), rep.entries);
    }
  }
}

}  // namespace

namespace {

TEST_F(Table, MakeKeyThroughTheEvaluator) {
  add("SMITH", "12.5", "19921231");
  add("JONES", "-3", "");
  struct Case {
    uint16_t type;
    const char* expr;
    std::string want1, want2;
  } cases[] = {{'C', "NAME", "SMITH", "JONES"},
               {'N', "AMOUNT", ndxtest::dkey(12.5), ndxtest::dkey(-3)},
               {'D', "BORN", ndxtest::dkey(2448988.0), ndxtest::dkey(1.0e100)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    std::string path = dir.file(std::string(c.expr) + ".NDX");
    std::string e = c.expr;
    ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), c.type, e.data(), 10), 0);
    DBFileHandle h = -1;
    ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0), 0);
    // DBD3MAKEKEY works on the table's current record, so each record is read first. The key it
    // returns belongs to the caller and is freed only after it has been added.
    for (uint32_t r = 1; r <= 2; ++r) {
      ASSERT_GE(DBGETRECORD(t, r), 0);
      void* key = nullptr;
      ASSERT_EQ(DBD3MAKEKEY(t, h, &key), 0);
      ASSERT_NE(key, nullptr);
      const std::string& want = r == 1 ? c.want1 : c.want2;
      // Compares only as many bytes as the expected text has, so for NAME the filling after the
      // five letters is not examined here.
      EXPECT_EQ(std::memcmp(key, want.data(), want.size()), 0);
      EXPECT_EQ(DBD3ADDKEY(h, key, r), 0);
      DBFREEMEMORY(key);
    }
    auto got = ndxtest::walk_forward(h, c.type == 'C' ? 10 : 8);
    ASSERT_EQ(got.size(), 2u);
    // JONES before SMITH, -3 before 12.5, and the blank date after every real one.
    EXPECT_EQ(got[0].recno, c.type == 'D' ? 1u : 2u);
    // Starts from a non-null value to show that a failed call resets the pointer.
    void* key = reinterpret_cast<void*>(1);
    EXPECT_EQ(DBD3MAKEKEY(-1, h, &key), -213);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(DBD3MAKEKEY(t, h, nullptr), -221);
    ASSERT_EQ(DBD3CLOSEINDEX(h), 0);
  }
}

}  // namespace

namespace {

TEST_F(Table, SharedAndUnbufferedTablesAreRestored) {
  for (int i = 0; i < 40; ++i) add("R" + std::to_string(i % 7), std::to_string(i));
  ASSERT_EQ(DBCLOSEFILE(t), 0);
  for (uint16_t options : {uint16_t{DB_OPEN_SHARED}, uint16_t{DB_OPEN_WRITETHROUGH}, uint16_t{DB_OPEN_NOCOMMIT},
                           uint16_t{DB_OPEN_SHARED | DB_OPEN_WRITETHROUGH}}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(DBOPENFILE(&t, table.c_str(), options), 0);
    DBFILEINFO before{}, after{};
    ASSERT_EQ(DBGETFILEINFO(t, &before), 0);
    ASSERT_EQ(build('C', "NAME"), 0);
    ASSERT_EQ(DBGETFILEINFO(t, &after), 0);
    // The build may change how the table is opened while it works; these three mode bits must be
    // back afterwards, with no lock held.
    EXPECT_EQ(after.flags & 7, before.flags & 7);
    EXPECT_EQ(after.lock_state, 0);
    // Starts at 9 so that a call which left the count untouched would fail the check.
    uint16_t held = 9, capacity = 0;
    ASSERT_EQ(DBGETLOCKCOUNT(&held, &capacity), 0);
    EXPECT_EQ(held, 0);
    EXPECT_EQ(entries().size(), 40u);
    ASSERT_EQ(DBCLOSEFILE(t), 0);
  }
  // The test has closed the table itself, so no old handle is left for TearDown.
  t = -1;
}

}  // namespace
