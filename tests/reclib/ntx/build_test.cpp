// DBCLMAKEKEY and DBCLBUILDINDEX over real tables: shapes, orders, key sources, the work file
// and failures.
#include <gtest/gtest.h>

#include "ntx/ntx.hpp"
#include "table_fixture.hpp"

namespace {

using ntxtest::Entry;

// Builds indexes over a small real table and compares them with independent readings of the same
// data. A test fills the table with add(), calls build(), and checks the entries against the keys
// made record by record, the tree's structure, and the files left in the directory. The path of
// the index is shared by the builds of a test, so what is needed from one build has to be read
// before the next.
struct NtxBuild : ntxtest::TableFixture {
  // The sort buffer size is reached through a reference and outlasts the test that changes it.
  // Setting it back to 8 MiB here keeps a test's small value from reaching later tests, even when
  // an assertion ended that test early.
  void TearDown() override {
    TableFixture::TearDown();
    reclib::ntx::ntx_sort_buffer_bytes() = std::size_t{8} << 20;
  }
};

TEST_F(NtxBuild, EmptyTableGivesTheEmptyIndex) {
  ASSERT_EQ(build('C', "NAME"), 0);
  // The header and one empty root page, 1024 bytes each.
  EXPECT_EQ(testutil::read_file(index).size(), 2048u);
  EXPECT_TRUE(entries().empty());
  // The table and the index are all that remains, so the build left no work file behind.
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"T.DBF", "T.NTX"}));
}

TEST_F(NtxBuild, MakeKeyForEachType) {
  add("Smith", "3.14159", "19991231");
  add("Jones", "-12.5");
  ASSERT_EQ(DBGETRECORD(t, 1), 0);
  // In a negative number's key the sign is dropped, the rest moves one place left and a blank
  // fills the end, while a digit d becomes the character d places before the comma. At length 10,
  // -12.5 is 000012.50 and gives ",,,,+*.', ". Larger magnitudes thus get lower characters, and
  // all of these sort below the digits of positive keys.
  struct Case {
    char type;
    const char* expr;
    int length, decimals;
    const char* record1;
    const char* record2;
  } cases[] = {
      {'C', "NAME", 10, 0, "Smith     ", "Jones     "},
      {'C', "LEFT(NAME,3)", 10, 0, "Smi       ", "Jon       "},
      {'N', "AMOUNT+AMOUNT", 6, 2, "006.28", "*'.,, "},
      {'N', "AMOUNT", 6, 2, "003.14", "+*.', "},
      {'N', "AMOUNT", 10, 2, "0000003.14", ",,,,+*.', "},
      {'D', "BORN", 8, 0, "19991231", "        "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    std::string path = ntxtest::create(dir, "k.ntx", c.type, c.length, c.decimals, false, c.expr);
    DBFileHandle h = -1;
    ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), 0), 0);
    for (uint32_t r : {1u, 2u}) {
      // DBCLMAKEKEY takes no record number: it works on the record the table handle has loaded.
      ASSERT_EQ(DBGETRECORD(t, r), 0);
      // A non-null start value, so that the check below shows the call really set the pointer.
      void* key = reinterpret_cast<void*>(1);
      ASSERT_EQ(DBCLMAKEKEY(t, h, &key), 0);
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(ntxtest::pad(static_cast<const char*>(key), c.length), r == 1 ? c.record1 : c.record2);
      // The key belongs to the caller, who has to release it through the library.
      DBFREEMEMORY(key);
    }
    ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
  }
  // Adding text to a number is accepted when the index is created and opened. It fails when a key
  // is made, and the pointer must then come back null.
  std::string path = ntxtest::create(dir, "bad.ntx", 'C', 10, 0, false, "NAME+AMOUNT");
  DBFileHandle h = -1;
  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), 0), 0);
  void* key = reinterpret_cast<void*>(1);
  EXPECT_EQ(DBCLMAKEKEY(t, h, &key), -207);
  EXPECT_EQ(key, nullptr);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
}

// Builds of every size around the page boundaries give sound, full trees whose keys are the
// made keys in order, equal keys by record number.
TEST_F(NtxBuild, ShapesAroundPageBoundaries) {
  // Key length 8: maximum 54 items per page, half 27.
  int sizes[] = {1, 53, 54, 55, 56, 108, 109, 110, 164, 2969, 2970, 2971, 3025, 5000};
  // The table is not emptied between sizes. Records are added up to the next size, so the sizes
  // have to be in ascending order.
  int done = 0;
  // 54 items fill one page and 55 need a second level. 109 is two full leaves and the item between
  // them; 164 is three full leaves and two items. A full two-level tree holds 55 * 54 + 54 = 3024
  // items, so 3025 is the first size that needs a third level.
  for (int n : sizes) {
    SCOPED_TRACE(n);
    while (done < n) {
      char name[16];
      // 7919 and 4000 share no factor, so the first 4000 names are all different. Names repeat in
      // the build of 5000 alone, where 1000 of them occur twice.
      std::snprintf(name, sizeof name, "N%05d", (done * 7919) % 4000);  // some duplicates
      add(name, std::to_string(done));
      ++done;
    }
    ASSERT_EQ(build('C', "NAME", 8), 0);
    ntxtest::TreeReport rep = ntxtest::check_tree(index);
    ASSERT_EQ(rep.error, "");
    ASSERT_EQ(rep.entries.size(), static_cast<std::size_t>(n));
    ASSERT_EQ(rep.entries, made_keys(index));
    ASSERT_EQ(entries(), rep.entries);
    if (n == 55) {
      EXPECT_EQ(rep.depth, 2);
    }
  }
}

TEST_F(NtxBuild, ManyRunsMergeToTheSameFile) {
  // A name comes back after 977 records. With the small buffer below, equal keys therefore fall
  // into different runs, and the merge has to put them in record number order.
  for (int i = 0; i < 3000; ++i) add("K" + std::to_string((i * 31) % 977), std::to_string(i % 100));
  ASSERT_EQ(build('C', "NAME"), 0);
  std::string one_run = testutil::read_file(index);
  // 3000 records at 71 a run make 43 runs. The first build needed 42000 bytes and fitted the
  // default buffer in one run.
  reclib::ntx::ntx_sort_buffer_bytes() = 1000;  // 71 records of 14 bytes per run
  ASSERT_EQ(build('C', "NAME"), 0);
  // Comparing the bytes also covers how the items are spread over the pages, which a list of keys
  // would not show.
  EXPECT_EQ(testutil::read_file(index), one_run);
  EXPECT_EQ(ntxtest::check_tree(index).error, "");
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"T.DBF", "T.NTX"}));
}

TEST_F(NtxBuild, FieldPathAndExpressionPathAgree) {
  for (int i = 0; i < 500; ++i) {
    char born[9];
    // The year stays within 1950 to 1999, the month within 1 to 12 and the day within 1 to 28, so
    // every text is a real date.
    std::snprintf(born, sizeof born, "19%02d%02d%02d", 50 + i % 50, 1 + i % 12, 1 + i % 28);
    // Amounts run from -20.25 to 20.25. Quarters are exact in binary, so the additions and
    // subtractions in the expressions below bring back exactly the field's value.
    add("name" + std::to_string(i % 37), std::to_string((i % 41) - 20) + ".25", born);
  }
  struct Case {
    char type;
    const char* field;
    const char* expression;
    int length, decimals;
  } cases[] = {
      {'C', "NAME", "LEFT(NAME,10)", 10, 0},
      {'N', "AMOUNT", "AMOUNT+AMOUNT-AMOUNT", 8, 2},
      {'N', "AMOUNT", "AMOUNT-AMOUNT+AMOUNT", 12, 3},
      {'C', "BORN", "DTOC(BORN,1)", 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    ASSERT_EQ(build(static_cast<uint16_t>(c.type), c.field, static_cast<uint16_t>(c.length), static_cast<uint16_t>(c.decimals)), 0);
    // Kept before the expression build, which writes to the same index path.
    std::vector<Entry> by_field = entries();
    ASSERT_EQ(by_field.size(), 500u);
    EXPECT_EQ(by_field, made_keys(index));
    int16_t st = build(static_cast<uint16_t>(c.type), c.expression, static_cast<uint16_t>(c.length), static_cast<uint16_t>(c.decimals));
    ASSERT_EQ(st, 0);
    EXPECT_EQ(entries(), by_field);
  }
  // Negative amounts sort below positive ones, by value.
  ASSERT_EQ(build('N', "AMOUNT", 8, 2), 0);
  std::vector<Entry> e = entries();
  double last = -1e300;
  for (const Entry& x : e) {
    std::string k = x.key;
    double v = 0;
    ASSERT_EQ(DBCLKEYTODOUBLE(&v, k.data()), 0);
    // Equal neighbours are allowed: 500 records share 41 amounts.
    EXPECT_GE(v, last) << x.key;
    last = v;
  }
}

// Numeric field texts as other programs leave them (signs, a missing or short fraction, leading
// zeros, an exponent, blanks after the number): the build's key of each record is the key
// DBCLMAKEKEY formats from the field's value, for every key layout.
TEST_F(NtxBuild, NumericFieldTextsOfEveryShapeGiveTheMadeKeys) {
  const char* texts[] = {"    5.00", "   -5.00", "   -0.00", "    0.00", "     .50", "    -.50", "     5.5",
                         "      -5", "0012.30 ", "00012.30", "-0012.30", "   1e2  ", "   +5.00", "99999.99",
                         "-9999.99", "  12.345", "   -12.3", "       0", "        ", " 5 . 00 "};
  DBRECORDINFO info{};
  ASSERT_EQ(DBGETRECORDINFO(t, &info), 0);
  auto* rec = static_cast<char*>(info.record_buffer);
  for (const char* text : texts) {
    ASSERT_EQ(DBCLEARBUFFER(t), 0);
    // The amount follows the delete flag and the ten characters of NAME, hence offset 11. Copying
    // the eight characters straight into the record keeps the odd spellings as they are.
    std::memcpy(rec + 11, text, 8);
    uint32_t r = 0;
    ASSERT_EQ(DBPUTRECORD(t, &r, DB_PUT_APPEND), 0);
    // These records bypass add(), so the fixture's record count is brought up to date here.
    records = r;
  }
  // Layout 8.2 has just enough room for 99999.99 and -9999.99. Others have more or fewer decimals
  // than the texts: 12.345 keeps its last digit at 12.3 and loses it at 8.2.
  const struct {
    int length, decimals;
  } layouts[] = {{8, 2}, {12, 3}, {10, 1}, {6, 0}, {9, 2}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(std::to_string(l.length) + "." + std::to_string(l.decimals));
    ASSERT_EQ(build('N', "AMOUNT", static_cast<uint16_t>(l.length), static_cast<uint16_t>(l.decimals)), 0);
    std::vector<Entry> built = entries();
    // The blank text and the one with inner blanks must give an entry too.
    ASSERT_EQ(built.size(), std::size(texts));
    EXPECT_EQ(built, made_keys(index));
  }
}

TEST_F(NtxBuild, UniqueKeepsTheFirstRecordOfEachKey) {
  for (int i = 0; i < 300; ++i) add("K" + std::to_string(i % 10), "1");
  ASSERT_EQ(build('C' | DB_CL_UNIQUE, "NAME"), 0);
  std::vector<Entry> e = entries();
  ASSERT_EQ(e.size(), 10u);
  // Ten names repeat in turn, so their first occurrences are records 1 to 10. A higher number
  // would mean that a later duplicate was kept.
  for (const Entry& x : e) EXPECT_LE(x.recno, 10u);
  EXPECT_EQ(ntxtest::check_tree(index).error, "");
}

TEST_F(NtxBuild, WorkFileTakesTheFirstFreeNumber) {
  for (int i = 0; i < 10; ++i) add("K" + std::to_string(i), "1");
  // The first work file name is taken. The build has to pass over it, leave its content alone and
  // remove just the file it made itself.
  testutil::write_file(dir.file("STKS0.TMP"), "busy");
  ASSERT_EQ(build('C', "NAME"), 0);
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"STKS0.TMP", "T.DBF", "T.NTX"}));
  EXPECT_EQ(testutil::read_file(dir.file("STKS0.TMP")), "busy");
}

TEST_F(NtxBuild, FailuresLeaveNoFiles) {
  for (int i = 0; i < 10; ++i) add("K" + std::to_string(i), "1");
  // At length 4 with two decimals the largest number that fits is 9.99. The ten amounts of 1 fit
  // as 1.00, so those builds fail on this last record, after other keys were made.
  add("WIDE", "999.99");
  EXPECT_EQ(build('C', "NAME", 0), -223);
  EXPECT_EQ(build('X', "NAME"), -222);
  EXPECT_EQ(build('C', "NOSUCHFIELDNAME"), -207);
  EXPECT_EQ(build('C', "NAME+AMOUNT"), -207);
  EXPECT_EQ(build('N', "AMOUNT", 4, 2), -207);  // numbers wider than the key
  EXPECT_EQ(build('N', "AMOUNT+AMOUNT", 4, 2), -207);
  // Neither a partly built index nor a work file may remain, whichever step failed.
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"T.DBF"}));
  // build() takes neither a table nor a path, so the bad handle and the null path go to the
  // library directly.
  std::string e = "NAME";
  EXPECT_EQ(DBCLBUILDINDEX(99, index.c_str(), 'C', e.data(), 10, 0), -213);
  EXPECT_EQ(DBCLBUILDINDEX(t, nullptr, 'C', e.data(), 10, 0), -221);
}

}  // namespace
