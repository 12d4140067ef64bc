// Expressions against one fixture record, through DBEVALUATESTR and the internal DBEvaluateStr.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "expr/eval.hpp"
#include "fixture.hpp"
#include "frame/frame.hpp"

using exprtest::evaluate;
using exprtest::Outcome;

namespace {

struct Case {
  const char* expression;
  int16_t status;
  char type;             // 0: not checked (failures), ' ' blank
  const char* text;      // C, D, L: expected text (nullptr: not checked)
  double number;         // N, F
  int length;            // -1: not checked
};

class ExprEval : public exprtest::TableFixture {};

const std::string kSmith = "SMITH     ";
const std::string kBonn = "BONN      ";

}  // namespace

TEST_F(ExprEval, TableOfExpressions) {
  const std::string wide(200, 'W');
  const Case cases[] = {
      // Strings concatenate, blanks kept; "-" between strings concatenates too.
      {"NAME+CITY", 0, 'C', "SMITH     BONN      ", 0, 20},
      {"NAME-CITY", 0, 'C', "SMITH     BONN      ", 0, 20},
      {"CITY", 0, 'C', "BONN      ", 0, 10},
      {"name+city", 0, 'C', "SMITH     BONN      ", 0, 20},
      // Numbers add and subtract; the first term's type stays.
      {"AMOUNT-10", 0, 'N', nullptr, 2.5, 8},
      {"AMOUNT+COUNT-1.5", 0, 'N', nullptr, 18.0, 8},
      {"RATE+AMOUNT", 0, 'F', nullptr, 13.75, 8},
      {"AMOUNT+RATE", 0, 'N', nullptr, 13.75, 8},
      {"-AMOUNT", 0, 'N', nullptr, 12.5, 8},  // a leading sign is read and ignored
      {"10", 0, 'N', nullptr, 10, 8},
      {".5+5.", 0, 'N', nullptr, 5.5, 8},
      {"1.2.3", 0, 'N', nullptr, 1.2, 8},
      // Mixed types.
      {"NAME+AMOUNT", -207, 0, nullptr, 0, -1},
      {"AMOUNT+NAME", -207, 0, nullptr, 0, -1},
      {"BIRTH+AMOUNT", -207, 0, nullptr, 0, -1},
      {"ACTIVE+NAME", -207, 0, nullptr, 0, -1},
      {"AMOUNT+BIRTH", 0, 'N', nullptr, 12.5, 8},       // a later date is skipped
      {"NAME+ACTIVE+CITY", 0, 'C', "SMITH     BONN      ", 0, 20},  // a later logical too
      // Dates: the task's style (1, mm/dd/yy) and DTOC.
      {"BIRTH", 0, 'D', "03/01/92", 0, 8},
      {"BIRTH+HIRED", 0, 'D', "03/01/92", 0, 8},
      {"DTOC(BIRTH,1)", 0, 'C', "19920301", 0, 8},
      {"DTOC(BIRTH)", 0, 'C', "03/01/92", 0, 8},
      {"DTOC(BIRTH,1)+NAME", 0, 'C', "19920301SMITH     ", 0, 18},
      {"LEFT(NAME,10)+DTOC(BIRTH,1)", 0, 'C', "SMITH     19920301", 0, 18},
      {"DTOC(NODATE,1)+NAME", 0, 'C', "        SMITH     ", 0, 18},  // blank date: 8 blanks
      {"NODATE", 0, 'D', "        ", 0, 8},
      {"DTOC(NAME)", -207, 0, nullptr, 0, -1},
      {"DTOC(BIRTH", 0, 'C', "03/01/92", 0, 8},  // no ")" at the very end: nothing read beyond
      {"DTOC(BIRTH,1", 0, 'C', "19920301", 0, 8},
      // Logical.
      {"ACTIVE", 0, 'L', "\x01", 0, 1},
      // STR.
      {"STR(PRICE,8,2)", 0, 'C', "    3.14", 0, 8},
      {"STR(AMOUNT)", 0, 'C', "        12", 0, 10},  // 12.5 rounds to even
      {"STR(COUNT,3)", 0, 'C', "  7", 0, 3},
      {"STR(AMOUNT,2,1)", 0, 'C', "12.5", 0, 4},  // longer than the width
      {"STR(AMOUNT,-5,-3)", 0, 'C', "12", 0, 2},  // negative width and decimals count as 0
      {"STR(AMOUNT,8,2)+NAME", 0, 'C', "   12.50SMITH     ", 0, 18},
      {"STR(NAME)", -207, 0, nullptr, 0, -1},
      {"STR(PRICE,8,2", -207, 0, nullptr, 0, -1},
      {"STR(PRICE,8,2,1)", -207, 0, nullptr, 0, -1},
      {"STR(PRICE", -207, 0, nullptr, 0, -1},
      {"STR(PRICE,", -207, 0, nullptr, 0, -1},
      // LEFT, RIGHT, SUBSTR.
      {"SUBSTR(NICK,2,3)", 0, 'C', "MIT", 0, 3},
      {"SUBSTR(NICK,2)", 0, 'C', "MITH", 0, 4},
      {"SUBSTR(NICK,5,9)", 0, 'C', "H", 0, 1},
      {"SUBSTR(NICK,6)", 0, 'C', "", 0, 0},
      {"SUBSTR(NICK,0)", 0, 'C', "SMITH", 0, 5},
      {"SUBSTR(NICK,-3,2)", 0, 'C', "SM", 0, 2},
      {"SUBSTR(NICK,32767,32767)", 0, 'C', "", 0, 0},
      {"SUBSTR(NICK,2,0)", 0, 'C', "", 0, 0},
      {"RIGHT(NICK,2)", 0, 'C', "TH", 0, 2},
      {"RIGHT(NICK,99999)", 0, 'C', "SMITH", 0, 5},
      {"LEFT(NAME,3)", 0, 'C', "SMI", 0, 3},
      {"LEFT(NAME,99999)", 0, 'C', "SMITH     ", 0, 10},
      {"LEFT(NAME,-1)", 0, 'C', "", 0, 0},
      {"LEFT(NAME,3)+CITY", 0, 'C', "SMIBONN      ", 0, 13},
      {"LEFT(LEFT(NAME,4),2)", 0, 'C', "SM", 0, 2},
      {"RIGHT(LEFT(NAME,5),3)+SUBSTR(CITY,1,2)", 0, 'C', "ITHBO", 0, 5},
      {"LEFT(NAME,3X)", 0, 'C', "SMI", 0, 3},  // the argument is read up to its first non-digit
      {"LEFT(AMOUNT,2)", -207, 0, nullptr, 0, -1},
      {"LEFT(NAME)", -207, 0, nullptr, 0, -1},
      {"LEFT(NAME,)", -207, 0, nullptr, 0, -1},
      {"LEFT(NAME,", -207, 0, nullptr, 0, -1},
      {"LEFT(NAME,3", -207, 0, nullptr, 0, -1},
      {"LEFT(NAME", -207, 0, nullptr, 0, -1},
      {"LEFT(", -207, 0, nullptr, 0, -1},
      {"SUBSTR(NICK,2,", -207, 0, nullptr, 0, -1},
      {"LEFT(WIDE,300)", 0, 'C', wide.c_str(), 0, 200},
      // Literals: bare words are their own text, at most 10 characters.
      {"XYZ", 0, 'C', "XYZ", 0, 3},
      {"ABCDEFGHIJ", 0, 'C', "ABCDEFGHIJ", 0, 10},
      {"ABCDEFGHIJK", -207, 0, nullptr, 0, -1},
      {"NAME+ABCDEFGHIJK", -207, 0, nullptr, 0, -1},
      {"UPPER(NAME)", -207, 0, nullptr, 0, -1},  // not registered: "UPPER(NAME" then ")"
      // Empty expression and empty tokens.
      {"", 0, ' ', "", 0, 0},
      {"   ", 0, ' ', "", 0, 0},
      {"NAME+", -207, 0, nullptr, 0, -1},
      {"+", -207, 0, nullptr, 0, -1},
      {"NAME)", -207, 0, nullptr, 0, -1},
      {"NAME,CITY", -207, 0, nullptr, 0, -1},
      {")", -207, 0, nullptr, 0, -1},
      {"((((", 0, 'C', "((((", 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Outcome o = evaluate(handle_, c.expression);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(DBGETERRORCODE(), c.status);
    if (c.status < 0) {
      EXPECT_FALSE(o.has_value);
      continue;
    }
    ASSERT_TRUE(o.has_value);
    EXPECT_EQ(o.type, static_cast<uint16_t>(c.type));
    if (c.length >= 0) {
      EXPECT_EQ(o.length, c.length);
    }
    if (c.type == 'N' || c.type == 'F') {
      EXPECT_DOUBLE_EQ(o.number, c.number);
    } else if (c.text) {
      EXPECT_EQ(o.text, c.text);
    }
  }
}

TEST_F(ExprEval, HostTextIsNormalizedInPlace) {
  Outcome o = evaluate(handle_, "left( name ,3)");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.text, "SMI");
  EXPECT_EQ(o.expression_after, "LEFT(NAME,3)");
  // Also on failure.
  o = evaluate(handle_, " name + amount ");
  EXPECT_EQ(o.status, -207);
  EXPECT_EQ(o.expression_after, "NAME+AMOUNT");
}

TEST_F(ExprEval, BadArguments) {
  char text[] = "NAME";
  EvalResult r{reinterpret_cast<void*>(0x1), 'C', 7};
  EXPECT_EQ(DBEVALUATESTR(handle_, nullptr, &r), -221);
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(DBEVALUATESTR(handle_, text, nullptr), -221);
  EXPECT_EQ(DBGETERRORCODE(), -221);
  for (DBFileHandle h : {DBFileHandle{-1}, DBFileHandle{34}, DBFileHandle{35}, DBFileHandle{1000}}) {
    r.value = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(DBEVALUATESTR(h, text, &r), -213) << h;
    EXPECT_EQ(r.value, nullptr);
  }
}

TEST_F(ExprEval, LaterRecordsAndClosedHandle) {
  ASSERT_EQ(DBPUTNAMEDSTR(handle_, "NAME", "JONES"), 0);
  uint32_t record = 0;
  ASSERT_EQ(DBPUTRECORD(handle_, &record, DB_PUT_APPEND), 0);
  ASSERT_EQ(DBGETRECORD(handle_, 1), 0);
  EXPECT_EQ(evaluate(handle_, "LEFT(NAME,5)").text, "SMITH");
  ASSERT_EQ(DBGETRECORD(handle_, 2), 0);
  EXPECT_EQ(evaluate(handle_, "LEFT(NAME,5)").text, "JONES");
  // The record buffer, not the file, is what counts.
  ASSERT_EQ(DBPUTNAMEDSTR(handle_, "NAME", "BROWN"), 0);
  EXPECT_EQ(evaluate(handle_, "LEFT(NAME,5)").text, "BROWN");
  ASSERT_EQ(DBCLOSEQUEUE(), 0);  // reopened on demand
  ASSERT_EQ(DBGETRECORD(handle_, 2), 0);
  EXPECT_EQ(evaluate(handle_, "LEFT(NAME,5)").text, "JONES");
}

TEST_F(ExprEval, InternalEntryLeavesTheTextAlone) {
  reclib::LibraryLock lock;
  EvalResult r{};
  // Not normalized: lower-case field names still match (fields ignore case), literals stay.
  const std::string text = "DTOC(BIRTH,1)+abc";
  ASSERT_EQ(reclib::DBEvaluateStr(handle_, text.c_str(), r), 0);
  ASSERT_NE(r.value, nullptr);
  EXPECT_STREQ(static_cast<char*>(r.value), "19920301abc");
  EXPECT_EQ(r.length, 11);
  EXPECT_EQ(r.type, 'C');
  reclib::mem_free(r.value);
  EXPECT_EQ(text, "DTOC(BIRTH,1)+abc");

  // A key expression from an index header: NUL-padded, not terminated at its end.
  char stored[24];
  std::memset(stored, 0, sizeof stored);
  std::memcpy(stored, "NAME+CITY", 9);
  ASSERT_EQ(reclib::DBEvaluateStr(handle_, std::string_view(stored, sizeof stored), r), 0);
  EXPECT_EQ(r.length, 20);
  reclib::mem_free(r.value);
  const char exact[4] = {'C', 'I', 'T', 'Y'};  // no terminator at all
  ASSERT_EQ(reclib::DBEvaluateStr(handle_, std::string_view(exact, 4), r), 0);
  EXPECT_STREQ(static_cast<char*>(r.value), "BONN      ");
  reclib::mem_free(r.value);

  r.value = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(reclib::DBEvaluateStr(handle_, "NAME+AMOUNT", r), -207);
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(reclib::DBEvaluateStr(handle_, static_cast<const char*>(nullptr), r), -221);
}

TEST_F(ExprEval, LongAndDeepExpressions) {
  // Thousands of characters: a long concatenation.
  std::string e = "NAME";
  for (int i = 0; i < 800; ++i) e += "+CITY";
  Outcome o = evaluate(handle_, e);
  ASSERT_EQ(o.status, 0);
  EXPECT_EQ(o.length, 10 + 800 * 10);
  EXPECT_EQ(o.text.substr(0, 20), kSmith + kBonn);
  // A result beyond 16 bits of length is refused, not wrapped.
  std::string big = "WIDE";
  for (int i = 0; i < 400; ++i) big += "+WIDE";
  o = evaluate(handle_, big);
  EXPECT_EQ(o.status, -207);
  EXPECT_FALSE(o.has_value);
  // Numbers: thousands of terms.
  std::string sum = "COUNT";
  for (int i = 0; i < 2000; ++i) sum += "+1";
  o = evaluate(handle_, sum);
  ASSERT_EQ(o.status, 0);
  EXPECT_DOUBLE_EQ(o.number, 2007);
  // Nesting: a few levels work, thousands are refused without exhausting the stack.
  auto nest = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "LEFT(";
    s += "NAME";
    for (int i = 0; i < n; ++i) s += ",9)";
    return s;
  };
  o = evaluate(handle_, nest(20));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.text, "SMITH    ");
  o = evaluate(handle_, nest(5000));
  EXPECT_EQ(o.status, -207);
  EXPECT_FALSE(o.has_value);
  // Unbalanced parentheses at the very end.
  for (const char* tail : {"LEFT(", "SUBSTR(NICK,1,", "DTOC(", "STR(", "RIGHT(NICK,"}) {
    o = evaluate(handle_, std::string("NAME+") + tail);
    EXPECT_EQ(o.status, -207) << tail;
  }
}

TEST_F(ExprEval, FailuresAreLogged) {
  // The log name holds 29 characters: the child works in the test's directory. The table is
  // opened exclusively, so the parent lets it go first.
  ASSERT_EQ(DBCLOSEFILE(handle_), 0);
  handle_ = -1;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir_.path().c_str()) != 0) _exit(10);
    if (DBINITIALIZE(40, 1) != 0) _exit(11);
    DBFileHandle h = -1;
    if (DBOPENFILE(&h, path_.c_str(), 2) != 0 || DBGETRECORD(h, 1) != 0) _exit(12);
    if (DBERRORLOG(1, "ERR.LOG") != 0) _exit(13);
    if (evaluate(h, "NAME+AMOUNT").status != -207) _exit(14);
    if (evaluate(h, "ABCDEFGHIJKL").status != -207) _exit(15);
    if (evaluate(h, "NAME").status != 0) _exit(16);
    DBTERMINATE();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(dir_.file("ERR.LOG"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) EXPECT_EQ(l.rfind("eval\t", 0), 0u) << l;
  EXPECT_NE(lines[0], lines[1]);  // distinct failure points
  EXPECT_NE(lines[0].find("\t-207\r"), std::string::npos);
}

namespace {
class ExprEvalStyle2 : public exprtest::TableFixture {
 protected:
  ExprEvalStyle2() : TableFixture(2) {}
};
class ExprEvalStyle5 : public exprtest::TableFixture {
 protected:
  ExprEvalStyle5() : TableFixture(5) {}
};
}  // namespace

TEST_F(ExprEvalStyle2, DatesFollowTheTaskStyle) {
  Outcome o = evaluate(handle_, "BIRTH");
  EXPECT_EQ(o.type, 'D');
  EXPECT_EQ(o.text, "03/01/1992");
  EXPECT_EQ(o.length, 10);
  EXPECT_EQ(evaluate(handle_, "DTOC(BIRTH,1)").text, "19920301");
  EXPECT_EQ(evaluate(handle_, "DTOC(HIRED)+NAME").text, "12/24/2001SMITH     ");
  EXPECT_EQ(evaluate(handle_, "DTOC(NODATE,1)+NAME").text, "        SMITH     ");
  EXPECT_EQ(evaluate(handle_, "NODATE").length, 10);
}

TEST_F(ExprEvalStyle5, DatesFollowTheTaskStyle) {
  EXPECT_EQ(evaluate(handle_, "BIRTH").text, "010392");
  EXPECT_EQ(evaluate(handle_, "DTOC(BIRTH,1)").text, "19920301");
  EXPECT_EQ(evaluate(handle_, "DTOC(NODATE,1)").text, "        ");
}
