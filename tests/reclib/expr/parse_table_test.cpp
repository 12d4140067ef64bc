// The per-task parse table: add, delete, list, info, lookup order and growth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "reclib/common/testutil.hpp"
#include "expr/eval.hpp"
#include "frame/frame.hpp"
#include "reclib.h"

namespace {

// Exercises the parse table that a library task owns, both through its exports and by looking at
// the task's internal fields. The callbacks are placeholders: no test here evaluates an
// expression, so it matters only that they are not null. A testutil::Task at the top of a test
// registers the thread, and the table belongs to that registration. add() and names() are the
// usual way in and out, while task() gives access to capacity and entry counts.
int16_t noop(EvalTerm*) { return 0; }
int16_t other(EvalTerm*) { return 1; }

// Copies the name into a writable, terminated buffer, because DBADDPARSEENTRY raises the letters
// of the text it is given. The caller's string keeps its case, so tests can still print or compare
// it.
int16_t add(const std::string& name, DBParseCallback cb = noop) {
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  return DBADDPARSEENTRY(buf.data(), cb);
}

// Reads the whole table through the exports, in index order. The status of DBGETTABLEINFO is not
// checked: on an empty table it is 202 with a count of 0, so the loop does not run and the result
// is empty.
std::vector<std::string> names() {
  std::vector<std::string> out;
  uint16_t count = 0;
  uint16_t longest = 0;
  DBGETTABLEINFO(&count, &longest);
  // One byte more than the longest name, for the terminator.
  std::vector<char> buf(longest + 1u);
  for (int16_t i = 0; i < static_cast<int16_t>(count); ++i) {
    EXPECT_EQ(DBGETENTRYSTR(buf.data(), i), 0);
    out.emplace_back(buf.data());
  }
  return out;
}

// Loads the calling thread's task before returning it, so a test can read its fields or call
// DBFindParseEntry directly, without an export having run first.
reclib::Task* task() {
  reclib::DBLoadTask();
  return reclib::current_task();
}

}  // namespace

TEST(ExprParseTable, AddUpperCasesInPlaceAndRefusesDuplicates) {
  testutil::Task task_guard;
  char name[] = "upper(";
  EXPECT_EQ(DBADDPARSEENTRY(name, noop), 0);
  EXPECT_STREQ(name, "UPPER(");  // the host's text is raised
  EXPECT_EQ(add("UPPER("), 211);
  EXPECT_EQ(DBGETERRORCODE(), 211);
  EXPECT_EQ(add("Upper("), 211);
  EXPECT_EQ(names(), std::vector<std::string>{"UPPER("});
  EXPECT_EQ(DBDELETEPARSEENTRY("UPPER("), 0);
  EXPECT_EQ(DBDELETEPARSEENTRY("UPPER("), 204);
  EXPECT_EQ(DBGETERRORCODE(), 204);
}

TEST(ExprParseTable, KeptSortedInByteOrder) {
  testutil::Task task_guard;
  for (const char* n : {"ZETA(", "ALPHA(", "MID(", "BETA(", "ALP", "_X(", "1ST("})
    ASSERT_EQ(add(n), 0) << n;
  // Digits sort below letters and the underscore above them in ASCII, so "1ST(" comes first and
  // "_X(" last; "ALP" precedes "ALPHA(" as its prefix.
  std::vector<std::string> want = {"1ST(", "ALP", "ALPHA(", "BETA(", "MID(", "ZETA(", "_X("};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(), want);
}

TEST(ExprParseTable, AnEntryMatchesEveryTextItBegins) {
  testutil::Task task_guard;
  ASSERT_EQ(add("AB"), 0);
  // A name that begins with a registered name is that entry.
  EXPECT_EQ(add("ABC("), 211);
  // A shorter one is a different name and sorts first.
  EXPECT_EQ(add("A"), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "AB"}));
  uint16_t index = 99;
  EXPECT_TRUE(reclib::DBFindParseEntry("ABX", index));
  EXPECT_FALSE(reclib::DBFindParseEntry("", index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(reclib::DBFindParseEntry("B", index));
  // Past both entries, so the insertion index equals the entry count.
  EXPECT_EQ(index, 2);
}

TEST(ExprParseTable, FindReportsInsertionIndex) {
  testutil::Task task_guard;
  uint16_t index = 99;
  task();
  EXPECT_FALSE(reclib::DBFindParseEntry("X", index));
  EXPECT_EQ(index, 0);
  for (const char* n : {"B(", "D(", "F(", "H("}) ASSERT_EQ(add(n), 0);
  task();
  // A match needs the entry's full name at the start of the text. "B(X)" finds "B(", but "B" lacks
  // the bracket: it is not found and sorts before "B(", giving index 0.
  struct Case {
    const char* text;
    bool found;
    uint16_t index;
  } cases[] = {{"A", false, 0},    {"B(", true, 0},  {"B(X)", true, 0}, {"C", false, 1},
               {"D(1)", true, 1},  {"E", false, 2},  {"F(", true, 2},   {"G", false, 3},
               {"H(", true, 3},    {"Z", false, 4},  {"B", false, 0},   {"H", false, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(reclib::DBFindParseEntry(c.text, index), c.found) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
  }
}

TEST(ExprParseTable, GrowsByTwentyThenTen) {
  testutil::Task task_guard;
  EXPECT_EQ(task()->parse_capacity, 0);
  std::vector<std::string> added;
  for (int i = 0; i < 45; ++i) {
    // Inserted in descending order so that every add moves the whole table.
    char name[8];
    std::snprintf(name, sizeof name, "F%02d(", 44 - i);
    ASSERT_EQ(add(name), 0) << name;
    added.emplace_back(name);
    const uint16_t n = static_cast<uint16_t>(i + 1);
    // For 21 entries this is 20 + (0 / 10 + 1) * 10 = 30, which holds up to 30 entries; 31 gives
    // 40 and 45 gives 50.
    const uint16_t want = n <= 20 ? 20 : static_cast<uint16_t>(20 + ((n - 21) / 10 + 1) * 10);
    EXPECT_EQ(task()->parse_capacity, want) << n;
    EXPECT_EQ(task()->parse_entries, n);
  }
  std::sort(added.begin(), added.end());
  EXPECT_EQ(names(), added);
  // Deleting every entry frees the table.
  for (const auto& n : added) ASSERT_EQ(DBDELETEPARSEENTRY(n.c_str()), 0) << n;
  EXPECT_EQ(task()->parse_capacity, 0);
  EXPECT_EQ(task()->parse_table, nullptr);
  uint16_t count = 9, longest = 9;
  EXPECT_EQ(DBGETTABLEINFO(&count, &longest), 202);
  EXPECT_EQ(count, 0);
  // And it starts again at 20.
  ASSERT_EQ(add("AGAIN("), 0);
  EXPECT_EQ(task()->parse_capacity, 20);
}

TEST(ExprParseTable, DeleteNeedsTheWholeNameInAnyCase) {
  testutil::Task task_guard;
  ASSERT_EQ(add("UPPER("), 0);
  // The order matters: with "UP" registered first, "UPPER(" would begin with an existing entry and
  // be refused with 211.
  ASSERT_EQ(add("UP"), 0);  // shorter than "UPPER(": a name of its own
  EXPECT_EQ(names(), (std::vector<std::string>{"UP", "UPPER("}));
  EXPECT_EQ(DBDELETEPARSEENTRY("UPPER(X)"), 204);  // only an exact name is deleted
  EXPECT_EQ(DBDELETEPARSEENTRY("UPP"), 204);
  EXPECT_EQ(names().size(), 2u);
  EXPECT_EQ(DBDELETEPARSEENTRY("upper("), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"UP"});
  EXPECT_EQ(DBDELETEPARSEENTRY("Up"), 0);
  EXPECT_TRUE(names().empty());
}

TEST(ExprParseTable, EntryStrAndTableInfo) {
  testutil::Task task_guard;
  uint16_t count = 7, longest = 7;
  EXPECT_EQ(DBGETTABLEINFO(&count, &longest), 202);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(add("SHORT("), 0);
  ASSERT_EQ(add("AVERYLONGNAME("), 0);
  EXPECT_EQ(DBGETTABLEINFO(&count, &longest), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(longest, 14);
  char buf[15];
  // Filled with a non-zero byte so that the string comparisons prove the export writes its own
  // terminator.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(DBGETENTRYSTR(buf, 0), 0);
  EXPECT_STREQ(buf, "AVERYLONGNAME(");
  EXPECT_EQ(DBGETENTRYSTR(buf, 1), 0);
  EXPECT_STREQ(buf, "SHORT(");
  std::strcpy(buf, "unchanged");
  EXPECT_EQ(DBGETENTRYSTR(buf, 2), 203);
  EXPECT_EQ(DBGETENTRYSTR(buf, -1), 203);
  EXPECT_STREQ(buf, "unchanged");
  EXPECT_EQ(DBGETERRORCODE(), 203);
}

TEST(ExprParseTable, BadArguments) {
  testutil::Task task_guard;
  char empty[] = "";
  char name[] = "F(";
  uint16_t n = 0;
  // The calls run while this array is being initialised; the loop below only compares the results.
  struct Case {
    const char* what;
    int16_t got;
    int16_t want;
  } cases[] = {
      {"add null name", DBADDPARSEENTRY(nullptr, noop), -221},
      {"add null callback", DBADDPARSEENTRY(name, nullptr), -221},
      {"add empty name", DBADDPARSEENTRY(empty, noop), -207},
      {"delete null", DBDELETEPARSEENTRY(nullptr), -221},
      {"entry null", DBGETENTRYSTR(nullptr, 0), -221},
      {"info null count", DBGETTABLEINFO(nullptr, &n), -221},
      {"info null longest", DBGETTABLEINFO(&n, nullptr), -221},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // None of the refused adds left an entry behind.
  EXPECT_TRUE(names().empty());
}

TEST(ExprParseTable, UnregisteredThreadIsRefused) {
  // A thread that never called DBINITIALIZE.
  std::thread([] {
    char name[] = "F(";
    char buf[8];
    uint16_t a = 0, b = 0;
    EXPECT_EQ(DBADDPARSEENTRY(name, noop), -259);
    EXPECT_EQ(DBDELETEPARSEENTRY("F("), -259);
    EXPECT_EQ(DBGETENTRYSTR(buf, 0), -259);
    EXPECT_EQ(DBGETTABLEINFO(&a, &b), -259);
    EXPECT_EQ(DBPROCESSTABLE(), -259);
    int16_t v = 0;
    EXPECT_EQ(DBGETVALUE(&v), -259);
  }).join();
}

TEST(ExprParseTable, TablesArePerTaskAndFreedAtTerminate) {
  testutil::Task task_guard;
  ASSERT_EQ(add("MINE("), 0);
  std::thread([] {
    testutil::Task other_task;
    uint16_t count = 9, longest = 9;
    EXPECT_EQ(DBGETTABLEINFO(&count, &longest), 202);
    EXPECT_EQ(add("THEIRS(", other), 0);
    // Not a duplicate, although the outer task holds the same name.
    EXPECT_EQ(add("MINE("), 0);
    // Terminating with entries frees them (checked by the sanitizer run).
  }).join();
  EXPECT_EQ(names(), std::vector<std::string>{"MINE("});
  // Registering again starts with an empty table.
  ASSERT_EQ(DBINITIALIZE(40, 0), 0);
  EXPECT_TRUE(names().empty());
}

TEST(ExprParseTable, StepRoutinesOutsideAnEvaluation) {
  testutil::Task task_guard;
  int16_t v = 5;
  EXPECT_EQ(DBPROCESSTABLE(), -212);
  EXPECT_EQ(DBGETVALUE(&v), -212);
  EXPECT_EQ(v, 5);
  // The null check comes before the check for a running evaluation, so this is -221 and not -212.
  EXPECT_EQ(DBGETVALUE(nullptr), -221);
}
