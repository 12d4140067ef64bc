// Host functions in the parse table: they receive the term record, read their arguments with
// DBPROCESSTABLE and DBGETVALUE, and run inside the export on the caller's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"

using exprtest::evaluate;
using exprtest::Outcome;

namespace {

int16_t add(const char* name, DBParseCallback cb) {
  std::vector<char> buf(name, name + std::strlen(name) + 1);
  return DBADDPARSEENTRY(buf.data(), cb);
}

void step_close(EvalTerm* t) {
  if (*t->cursor == ')') t->cursor++;
}

// UPPER(s): the example of the public header.
int16_t upper(EvalTerm* t) {
  int16_t st = DBPROCESSTABLE();
  if (st < 0) return st;
  if (t->type != 'C') return -207;
  for (char* p = static_cast<char*>(t->value); *p; ++p)
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  step_close(t);
  return 0;
}

// Replaces the built-in LEFT(s,n): n stars, in a block of its own.
int16_t stars(EvalTerm* t) {
  int16_t st = DBPROCESSTABLE();
  if (st < 0) return st;
  int16_t n = 0;
  st = DBGETVALUE(&n);
  if (st < 0) return st;
  step_close(t);
  void* block = nullptr;
  if (DBALLOCATEMEMORY(&block, static_cast<uint32_t>(n) + 1) != 0) return -203;
  std::memset(block, '*', static_cast<size_t>(n));
  DBFREEMEMORY(t->value);
  t->value = block;
  t->type = 'C';
  t->length = static_cast<uint16_t>(n + 1);
  return 0;
}

// CAT(a,b): two term arguments; the first block is taken before the second is read.
int16_t cat(EvalTerm* t) {
  int16_t st = DBPROCESSTABLE();
  if (st < 0) return st;
  char* a = static_cast<char*>(t->value);
  t->value = nullptr;
  if (*t->cursor != ',') {
    DBFREEMEMORY(a);
    return -207;
  }
  t->cursor++;
  st = DBPROCESSTABLE();
  if (st < 0) {
    DBFREEMEMORY(a);
    return st;
  }
  const char* b = static_cast<const char*>(t->value);
  const size_t la = std::strlen(a), lb = std::strlen(b);
  void* block = nullptr;
  DBALLOCATEMEMORY(&block, static_cast<uint32_t>(la + lb + 1));
  std::memcpy(block, a, la);
  std::memcpy(static_cast<char*>(block) + la, b, lb + 1);
  DBFREEMEMORY(a);
  DBFREEMEMORY(t->value);
  t->value = block;
  t->type = 'C';
  t->length = static_cast<uint16_t>(la + lb + 1);
  step_close(t);
  return 0;
}

// TWICE(x): a number doubled in place.
int16_t twice(EvalTerm* t) {
  int16_t st = DBPROCESSTABLE();
  if (st < 0) return st;
  if (t->type != 'N' && t->type != 'F') return -207;
  double v;
  std::memcpy(&v, t->value, sizeof v);
  v *= 2;
  std::memcpy(t->value, &v, sizeof v);
  step_close(t);
  return 0;
}

// FAIL(x): reads its argument and fails; the evaluator frees the block in the record.
int16_t fail(EvalTerm*) {
  int16_t st = DBPROCESSTABLE();
  return st < 0 ? st : -233;
}

// JUMP(: leaves the cursor far beyond the text.
int16_t jump(EvalTerm* t) {
  DBPROCESSTABLE();
  t->cursor += 100000;
  return 0;
}

// BACK(: moves the cursor back to where the term started.
int16_t back(EvalTerm* t) {
  int16_t st = DBPROCESSTABLE();
  if (st < 0) return st;
  t->cursor -= std::strlen("BACK(") + 4;
  return 0;
}

// NOVALUE(: claims success without a value.
int16_t novalue(EvalTerm* t) {
  t->value = nullptr;
  t->type = 'C';
  t->length = 1;
  step_close(t);
  return 0;
}

// DATE8(: a date term in a block shorter than a date block, for DTOC.
int16_t date8(EvalTerm* t) {
  void* block = nullptr;
  DBALLOCATEMEMORY(&block, 9);
  std::memcpy(block, "03/01/92", 9);
  t->value = block;
  t->type = 'D';
  t->length = 9;
  step_close(t);
  return 0;
}

DBFileHandle g_table = -1;

// NEST(s): starts another evaluation from inside this one, then continues its own.
int16_t nest(EvalTerm* t) {
  char inner[] = "substr(city,1,2)";
  EvalResult r{};
  int16_t st = DBEVALUATESTR(g_table, inner, &r);
  if (st != 0) return st;
  st = DBPROCESSTABLE();
  if (st < 0) {
    DBFREEMEMORY(r.value);
    return st;
  }
  const char* arg = static_cast<const char*>(t->value);
  const size_t la = std::strlen(arg);
  void* block = nullptr;
  DBALLOCATEMEMORY(&block, static_cast<uint32_t>(la + r.length + 1));
  std::memcpy(block, r.value, r.length);
  std::memcpy(static_cast<char*>(block) + r.length, arg, la + 1);
  DBFREEMEMORY(r.value);
  DBFREEMEMORY(t->value);
  t->value = block;
  t->length = static_cast<uint16_t>(la + r.length + 1);
  step_close(t);
  return 0;
}

// GONE(x): deletes its own entry while it runs.
int16_t gone(EvalTerm* t) {
  DBDELETEPARSEENTRY("GONE(");
  int16_t st = DBPROCESSTABLE();
  step_close(t);
  return st;
}

class ExprCallback : public exprtest::TableFixture {};

}  // namespace

TEST_F(ExprCallback, HostFunctions) {
  ASSERT_EQ(add("upper(", upper), 0);
  ASSERT_EQ(add("LEFT(", stars), 0);  // takes precedence over the built-in
  ASSERT_EQ(add("CAT(", cat), 0);
  ASSERT_EQ(add("TWICE(", twice), 0);
  ASSERT_EQ(add("DATE8(", date8), 0);
  g_table = handle_;
  ASSERT_EQ(add("NEST(", nest), 0);
  struct Case {
    const char* expression;
    int16_t status;
    char type;
    const char* text;
    double number;
  } cases[] = {
      {"UPPER(LOWER)+CITY", 0, 'C', "SMITH   BONN      ", 0},
      {"upper( lower )", 0, 'C', "SMITH   ", 0},
      {"UPPER(SUBSTR(LOWER,2,3))", 0, 'C', "MIT", 0},
      {"UPPER(AMOUNT)", -207, 0, nullptr, 0},
      {"LEFT(NAME,3)", 0, 'C', "***", 0},
      {"RIGHT(NICK,2)+LEFT(NAME,2)", 0, 'C', "TH**", 0},
      {"CAT(NICK,CITY)", 0, 'C', "SMITHBONN      ", 0},
      {"CAT(NICK,CAT(NICK,NICK))+NAME", 0, 'C', "SMITHSMITHSMITHSMITH     ", 0},
      {"CAT(NICK)", -207, 0, nullptr, 0},
      {"CAT(NICK,", -207, 0, nullptr, 0},
      {"TWICE(AMOUNT)+1", 0, 'N', nullptr, 26},
      {"COUNT-TWICE(COUNT)", 0, 'N', nullptr, -7},
      {"DTOC(DATE8(),1)", 0, 'C', "19920301", 0},
      {"NEST(NICK)+NAME", 0, 'C', "BOSMITHSMITH     ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    Outcome o = evaluate(handle_, c.expression);
    EXPECT_EQ(o.status, c.status);
    if (c.status < 0) {
      EXPECT_FALSE(o.has_value);
      continue;
    }
    EXPECT_EQ(o.type, static_cast<uint16_t>(c.type));
    if (c.text) {
      EXPECT_EQ(o.text, c.text);
    } else {
      EXPECT_DOUBLE_EQ(o.number, c.number);
    }
  }
  // Deleting the override brings the built-in back.
  ASSERT_EQ(DBDELETEPARSEENTRY("LEFT("), 0);
  EXPECT_EQ(evaluate(handle_, "LEFT(NAME,3)").text, "SMI");
}

TEST_F(ExprCallback, MisbehavingFunctionsFailCleanly) {
  ASSERT_EQ(add("FAIL(", fail), 0);
  ASSERT_EQ(add("JUMP(", jump), 0);
  ASSERT_EQ(add("BACK(", back), 0);
  ASSERT_EQ(add("NOVALUE(", novalue), 0);
  struct Case {
    const char* expression;
    int16_t status;
  } cases[] = {
      {"FAIL(NAME)", -233}, {"NAME+FAIL(CITY)", -233}, {"FAIL(", -207},
      {"JUMP(NAME)", -207}, {"NAME+BACK(CITY)", -207}, {"NOVALUE()", -207},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    Outcome o = evaluate(handle_, c.expression);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(DBGETERRORCODE(), c.status);
    EXPECT_FALSE(o.has_value);
  }
}

TEST_F(ExprCallback, FunctionMayChangeTheTableWhileRunning) {
  ASSERT_EQ(add("GONE(", gone), 0);
  Outcome o = evaluate(handle_, "GONE(NICK)+NAME");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.text, "SMITHSMITH     ");
  uint16_t count = 9, longest = 9;
  EXPECT_EQ(DBGETTABLEINFO(&count, &longest), 202);
  // Now an ordinary literal ("GONE(NICK" then ")").
  EXPECT_EQ(evaluate(handle_, "GONE(NICK)").status, -207);
}

namespace {
// 0 start, 1 other thread registered, 2 callback running, 3 other thread about to call in.
std::atomic<int> g_phase{0};
std::atomic<bool> g_other_done{false};
std::atomic<bool> g_done_while_inside{false};

bool wait_phase(int phase) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (g_phase.load() != phase) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

// WAIT(x): holds the evaluation open until the other thread is about to call in.
int16_t wait_for_other(EvalTerm* t) {
  g_phase = 2;
  if (!wait_phase(3)) return -256;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (g_other_done.load()) g_done_while_inside = true;
  // The library still serves this thread from inside the callback.
  uint16_t count = 0, longest = 0;
  if (DBGETTABLEINFO(&count, &longest) != 0 || count != 1) return -256;
  int16_t st = DBPROCESSTABLE();
  step_close(t);
  return st;
}
}  // namespace

TEST_F(ExprCallback, SecondThreadWaitsWhileACallbackRuns) {
  ASSERT_EQ(add("WAIT(", wait_for_other), 0);
  std::thread other([] {
    testutil::Task task;
    g_phase = 1;
    if (!wait_phase(2)) return;
    g_phase = 3;
    uint16_t count = 9, longest = 9;
    EXPECT_EQ(DBGETTABLEINFO(&count, &longest), 202);  // its own, empty table
    g_other_done = true;
  });
  ASSERT_TRUE(wait_phase(1));
  Outcome o = evaluate(handle_, "WAIT(NICK)");
  other.join();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.text, "SMITH");
  EXPECT_TRUE(g_other_done.load());
  EXPECT_FALSE(g_done_while_inside.load());
}
