// Error codes and error-log lines of the date and time exports: one line per failure point with
// the module, a line number and the code; none for the silent cases.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "reclib.h"
#include "reclib/common/testutil.hpp"

namespace {

// Runs `body` in a child process registered as a task, working in a fresh directory (the log
// file name holds at most 29 characters, so it is relative), with the error log on.
void with_error_log(const std::function<void()>& body) {
  // The directory is made before the fork. The child leaves through _exit, which runs no
  // destructors, so only the parent's copy of `dir` is ever destroyed, and that happens after the
  // wait below.
  testutil::TempDir dir;
  // Text still buffered at the fork would exist in both processes and be printed twice, because
  // the child flushes its own copy before it exits.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit codes 3 and 4 mark a failed setup and 1 marks failed expectations, so the status
    // reported by the parent tells them apart. The directory change has to come before the log is
    // opened, since the log name is relative.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(3);
    if (DBINITIALIZE(20, 0) != 0 || DBERRORLOG(1, "dates.log") != 0) ::_exit(4);
    body();
    DBTERMINATE();
    // _exit does not flush stdio, so without this the failure messages of the child would be lost
    // when output goes to a pipe or file.
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  // Failures recorded by gtest in the child stay in the child's memory. The exit status is what
  // carries them to the parent, so a test that skipped this wait would pass whatever happened in
  // `body`.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code, and WEXITSTATUS means something only after a
  // normal exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failures in the child are printed above";
}

// One parsed log line: module, tab, line number, tab, code, then CR LF in the file.
struct LogLine {
  std::string module;
  int line;
  int code;
};

// Reads the lines the log gained since the last call.
class LogReader {
 public:
  // Rereads the whole file but parses only what lies past `consumed_`. A caller that wants to tie
  // lines to one library call must therefore call this after every library call, including those
  // expected to log nothing.
  std::vector<LogLine> fresh() {
    const std::string text = testutil::read_file("dates.log");
    std::vector<LogLine> out;
    std::size_t pos = consumed_;
    while (pos < text.size()) {
      const std::size_t end = text.find("\r\n", pos);
      if (end == std::string::npos) {
        ADD_FAILURE() << "line without CR LF";
        break;
      }
      const std::string line = text.substr(pos, end - pos);
      // With no tab at all, t1 is npos and t1 + 1 wraps to 0, so the second search merely starts
      // again at the front. The check below rejects the line in either case.
      const std::size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
      if (t1 == std::string::npos || t2 == std::string::npos) {
        ADD_FAILURE() << "malformed line " << line;
      } else {
        // For "cdi2s\t41\t-215" the tabs are at 5 and 8, so the middle field is substr(6, 2) =
        // "41" and the code is everything from 9 on.
        out.push_back({line.substr(0, t1), std::stoi(line.substr(t1 + 1, t2 - t1 - 1)),
                       std::stoi(line.substr(t2 + 1))});
      }
      pos = end + 2;
    }
    // Moves to the end of the file even when the loop stopped at an incomplete line, so bad text
    // is reported for one case and not again for the next.
    consumed_ = text.size();
    return out;
  }

 private:
  std::size_t consumed_ = 0;
};

// `code` is expected twice: as the return value of `call` and as the task's error code afterwards.
struct Case {
  const char* what;
  std::function<int16_t()> call;
  int16_t code;
  const char* module;  // null: no log line
};

// Output targets for the table's calls. They live at namespace scope so that the lambdas need no
// captures, and their contents are not checked, only the codes are.
char g_text[32];
int16_t g_a, g_b, g_c, g_d;
int32_t g_n;

// Some rows fix the order of checks: style 16 with year 10000 gives -215, so the date is judged
// before the style, and an empty text gives 202 even with style 16. A module names the place where
// the failure is detected, not the export called: DBSTRDATETOMONTH reports a null output from
// cds2s but a bad text from cds2i. The limit 3652060 is one more than the days of the years 1 to
// 9999, 9999 * 365 + 2424 leap days = 3652059.
const std::vector<Case>& cases() {
  static const std::vector<Case> k = {
      // Default style: silent refusals.
      {"set style 16", [] { return DBSETDEFAULTDATESTYLE(16); }, -212, nullptr},
      {"set style 0", [] { return DBSETDEFAULTDATESTYLE(0); }, -212, nullptr},
      {"get style null", [] { return DBGETDEFAULTDATESTYLE(nullptr, g_text); }, -221, nullptr},
      {"get style null name", [] { return DBGETDEFAULTDATESTYLE(&g_a, nullptr); }, -221, nullptr},
      // Today.
      {"date3 null", [] { return DBGETDATE3(&g_a, &g_b, nullptr, &g_d); }, -221, "cdtoday"},
      {"datestr null", [] { return DBGETDATESTR(nullptr, 1); }, -221, "cdtoday"},
      {"datestr style", [] { return DBGETDATESTR(g_text, 16); }, -212, "cdtoday"},
      // Formatting.
      {"date3tostr null", [] { return DBDATE3TOSTR(nullptr, 1, 1992, 3, 1); }, -221, "cdi2s"},
      {"date3tostr date", [] { return DBDATE3TOSTR(g_text, 1, 1992, 2, 30); }, -215, "cdi2s"},
      {"date3tostr style", [] { return DBDATE3TOSTR(g_text, 16, 1992, 3, 1); }, -212, "cdi2s"},
      {"date3tostr both", [] { return DBDATE3TOSTR(g_text, 16, 10000, 3, 1); }, -215, "cdi2s"},
      {"longtostr null", [] { return DBLONGDATETOSTR(nullptr, 1, 1); }, -221, "cdi2s"},
      {"longtostr 0", [] { return DBLONGDATETOSTR(g_text, 1, 0); }, -215, "cdi2s"},
      {"longtostr style", [] { return DBLONGDATETOSTR(g_text, 0, 1); }, -212, "cdi2s"},
      // Day numbers.
      {"date3tolong null", [] { return DBDATE3TOLONG(nullptr, 1992, 3, 1); }, -221, "cdi2l"},
      {"date3tolong date", [] { return DBDATE3TOLONG(&g_n, 1900, 2, 29); }, -215, "cdi2l"},
      {"longto3 null", [] { return DBLONGDATETO3(&g_a, nullptr, &g_c, 1); }, -221, "cdi2l"},
      {"longto3 0", [] { return DBLONGDATETO3(&g_a, &g_b, &g_c, 0); }, -215, "cdi2l"},
      {"longto3 max+1", [] { return DBLONGDATETO3(&g_a, &g_b, &g_c, 3652060); }, -215, "cdi2l"},
      {"dayofweek null", [] { return DBLONGDATETODAYOFWEEK(nullptr, 1); }, -221, "cdi2l"},
      {"dayofweek 0", [] { return DBLONGDATETODAYOFWEEK(&g_a, 0); }, -215, "cdi2l"},
      // Parsing.
      {"strto3 null out", [] { return DBSTRDATETO3(&g_a, nullptr, &g_c, "03/01/92", 1); }, -221, "cds2i"},
      {"strto3 null text", [] { return DBSTRDATETO3(&g_a, &g_b, &g_c, nullptr, 1); }, -221, "cds2i"},
      {"strto3 length", [] { return DBSTRDATETO3(&g_a, &g_b, &g_c, "03/01/1992", 1); }, -215, "cds2i"},
      {"strto3 style", [] { return DBSTRDATETO3(&g_a, &g_b, &g_c, "03/01/92", 16); }, -212, "cds2i"},
      {"strto3 separator", [] { return DBSTRDATETO3(&g_a, &g_b, &g_c, "0301/92", 1); }, -215, "cds2i"},
      {"strto3 29 Feb 1900", [] { return DBSTRDATETO3(&g_a, &g_b, &g_c, "02/29/00", 1); }, -215, "cds2i"},
      {"strto3 empty", [] { return DBSTRDATETO3(&g_a, &g_b, &g_c, "  /  /  ", 1); }, 202, nullptr},
      {"isvalid empty", [] { return DBISVALIDDATESTR("", 16); }, 202, nullptr},
      {"isvalid null", [] { return DBISVALIDDATESTR(nullptr, 1); }, -221, "cds2i"},
      {"isvalid bad", [] { return DBISVALIDDATESTR("1999/366", 3); }, -215, "cds2i"},
      {"strtolong null", [] { return DBSTRDATETOLONG(nullptr, "03/01/92", 1); }, -221, "cds2i"},
      {"strtolong bad", [] { return DBSTRDATETOLONG(&g_n, "13/01/92", 1); }, -215, "cds2i"},
      {"intdayweek null", [] { return DBSTRDATETOINTDAYWEEK(nullptr, "03/01/92", 1); }, -221, "cds2i"},
      {"daysinmonthstr null", [] { return DBDAYSINMONTHSTR(nullptr, "03/01/92", 1); }, -221, "cds2i"},
      {"isstrleap bad", [] { return DBISSTRLEAPYEAR("02/30/92", 1); }, -215, "cds2i"},
      {"strtodayofweek null", [] { return DBSTRDATETODAYOFWEEK(nullptr, "03/01/92", 1); }, -221, "cds2s"},
      {"strtomonth null", [] { return DBSTRDATETOMONTH(nullptr, "03/01/92", 1); }, -221, "cds2s"},
      {"strtomonth bad", [] { return DBSTRDATETOMONTH(g_text, "03/32/92", 1); }, -215, "cds2i"},
      {"convert null", [] { return DBCONVERTDATESTR(nullptr, 1, "03/01/92", 1); }, -221, "cds2s"},
      {"convert style", [] { return DBCONVERTDATESTR(g_text, 16, "03/01/92", 1); }, -212, "cds2s"},
      {"between null", [] { return DBDAYSBETWEENSTR(nullptr, "03/01/92", 1, "03/01/92", 1); }, -221, "cds2s"},
      {"between bad", [] { return DBDAYSBETWEENSTR(&g_n, "03/01/92", 1, "3.1.92", 1); }, -215, "cds2i"},
      // Names and facts.
      {"dayofweek name null", [] { return DBDAYOFWEEK(nullptr, 1); }, -221, "cdname"},
      {"dayofweek 7", [] { return DBDAYOFWEEK(g_text, 7); }, -215, "cdname"},
      {"month null", [] { return DBMONTHTOSTR(nullptr, 1); }, -221, "cdname"},
      {"month 13", [] { return DBMONTHTOSTR(g_text, 13); }, -215, "cdname"},
      {"daysinmonth null", [] { return DBDAYSINMONTH(nullptr, 1992, 2); }, -221, "cdname"},
      {"daysinmonth year 0", [] { return DBDAYSINMONTH(&g_a, 0, 2); }, -215, "cdname"},
      // Times.
      {"time3 null", [] { return DBGETTIME3(&g_a, &g_b, &g_c, nullptr); }, -221, "cttoday"},
      {"timestr null", [] { return DBGETTIMESTR(nullptr, 1); }, -221, "cttoday"},
      {"timestr style", [] { return DBGETTIMESTR(g_text, 3); }, -212, "cttoday"},
      {"time3tostr null", [] { return DBTIME3TOSTR(nullptr, 1, 9, 5, 7); }, -221, "cti2s"},
      {"time3tostr time", [] { return DBTIME3TOSTR(g_text, 1, 24, 0, 0); }, -216, "cti2s"},
      {"time3tostr style", [] { return DBTIME3TOSTR(g_text, 3, 9, 5, 7); }, -212, "cti2s"},
      {"strtime null", [] { return DBSTRTIMETO3(nullptr, &g_b, &g_c, "09:05:07", 1); }, -221, "cts2i"},
      {"strtime text", [] { return DBSTRTIMETO3(&g_a, &g_b, &g_c, nullptr, 1); }, -221, "cts2i"},
      {"strtime 9:05:07", [] { return DBSTRTIMETO3(&g_a, &g_b, &g_c, "9:05:07", 1); }, -216, "cts2i"},
      {"strtime style", [] { return DBSTRTIMETO3(&g_a, &g_b, &g_c, "09:05:07", 3); }, -212, "cts2i"},
      {"validtime 0960", [] { return DBISVALIDTIMESTR("0960", 2); }, -216, "cts2i"},
      {"seconds bad", [] { return DBSECONDSBETWEENSTR(&g_n, "10:00:00", 1, "10:00", 1); }, -216, "cts2i"},
      {"seconds null", [] { return DBSECONDSBETWEENSTR(nullptr, "10:00:00", 1, "10:00:00", 1); }, -221, "cts2i"},
  };
  return k;
}

TEST(DateErrors, CodesAndLogLines) {
  with_error_log([] {
    LogReader log;
    // Each failure point has its own module-and-line pair, always with the same code.
    std::map<std::pair<std::string, int>, int> points;
    for (const Case& c : cases()) {
      // No row expects 77, so a call that returns its code without storing it is caught, instead
      // of passing on the code left by the row before.
      DBSETERRORCODE(77);
      EXPECT_EQ(c.call(), c.code) << c.what;
      EXPECT_EQ(DBGETERRORCODE(), c.code) << c.what << ": the task's code";
      // Read for the silent rows too; otherwise a stray line would be counted against the next
      // row.
      const std::vector<LogLine> lines = log.fresh();
      if (!c.module) {
        EXPECT_TRUE(lines.empty()) << c.what << ": no log line expected";
        continue;
      }
      // Must be fatal, because lines[0] is used below. It returns from this lambda only, so the
      // child still shuts the library down and exits with 1.
      ASSERT_EQ(lines.size(), 1u) << c.what << ": exactly one log line";
      EXPECT_EQ(lines[0].module, c.module) << c.what;
      EXPECT_EQ(lines[0].code, c.code) << c.what;
      EXPECT_GT(lines[0].line, 0) << c.what;
      // emplace keeps an entry that already exists and returns it with `fresh` false. Two rows may
      // thus share a failure point, provided that they agree on the code.
      auto [it, fresh] = points.emplace(std::pair{lines[0].module, lines[0].line}, c.code);
      if (!fresh) {
        EXPECT_EQ(it->second, c.code) << c.what << ": one failure point, two codes";
      }
    }
    // A floor rather than an exact count, so rows can share points. The table names nine modules,
    // so a library that logged one fixed line number per module would reach only nine pairs.
    EXPECT_GT(points.size(), 30u) << "distinct failure points";
  });
}

TEST(DateErrors, SuccessClearsTheCodeWithoutALogLine) {
  with_error_log([] {
    LogReader log;
    char text[DB_DATE_STYLE_NAME_SIZE];  // also holds the style name
    int32_t n = 0;
    int16_t y, m, d, w, hs;
    // The lambdas hold references to the locals above and must run within this scope. They reuse
    // the same variables for unrelated results, such as `y` for a year and for an hour, which is
    // fine because only the return codes are checked.
    const std::vector<std::pair<const char*, std::function<int16_t()>>> calls = {
        {"date3tostr", [&] { return DBDATE3TOSTR(text, 4, 1992, 3, 1); }},
        {"date3tolong", [&] { return DBDATE3TOLONG(&n, 1992, 3, 1); }},
        {"longto3", [&] { return DBLONGDATETO3(&y, &m, &d, 727258); }},
        {"strto3", [&] { return DBSTRDATETO3(&y, &m, &d, "03/01/92", 1); }},
        {"convert", [&] { return DBCONVERTDATESTR(text, 3, "03/01/92", 1); }},
        {"between", [&] { return DBDAYSBETWEENSTR(&n, "03/01/92", 1, "03/02/92", 1); }},
        {"month", [&] { return DBMONTHTOSTR(text, 3); }},
        {"daysinmonth", [&] { return DBDAYSINMONTH(&m, 1992, 2); }},
        {"getdate3", [&] { return DBGETDATE3(&y, &m, &d, &w); }},
        {"gettime3", [&] { return DBGETTIME3(&y, &m, &d, &hs); }},
        {"time3tostr", [&] { return DBTIME3TOSTR(text, 1, 9, 5, 7); }},
        {"seconds", [&] { return DBSECONDSBETWEENSTR(&n, "0000", 2, "00:00:01", 1); }},
        {"getstyle", [&] { return DBGETDEFAULTDATESTYLE(&y, text); }},
    };
    for (const auto& [what, call] : calls) {
      // Starts from an old failure, so a 0 afterwards shows that success overwrites the code and
      // does not just leave it alone.
      DBSETERRORCODE(-215);
      EXPECT_EQ(call(), 0) << what;
      EXPECT_EQ(DBGETERRORCODE(), 0) << what;
    }
    // One read after the loop covers all the calls, since the reader starts at the beginning of
    // the log.
    EXPECT_TRUE(log.fresh().empty());
  });
}

}  // namespace
