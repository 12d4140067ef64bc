// The error log: one line per failure point, its exact format and the log switch.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

#include "frame/files.hpp"
#include "frame/frame.hpp"
#include "reclib.h"
#include "reclib/common/testutil.hpp"

namespace {

std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

class ErrorLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);  // the log name holds at most 29 characters
  }
  void TearDown() override { ASSERT_EQ(::chdir("/"), 0); }
  testutil::TempDir dir;
  testutil::Task task{20};
};

TEST_F(ErrorLog, OneLinePerFailureWithModuleLineAndCode) {
  EXPECT_EQ(DBERRORLOG(1, "err.log"), 0);
  EXPECT_EQ(DBALLOCATEMEMORY(nullptr, 1), -221);
  EXPECT_EQ(DBSETLOCKCOUNT(0), 0);
  EXPECT_EQ(DBGETLOCKCOUNT(nullptr, nullptr), -221);
  auto lines = crlf_lines(testutil::read_file("err.log"));
  ASSERT_EQ(lines.size(), 2u);
  std::regex form(R"(([a-z0-9]+)\t([0-9]+)\t(-221))");
  std::smatch m0, m1;
  ASSERT_TRUE(std::regex_match(lines[0], m0, form)) << lines[0];
  ASSERT_TRUE(std::regex_match(lines[1], m1, form)) << lines[1];
  EXPECT_EQ(m0[1], "malloc");
  EXPECT_EQ(m1[1], "init");
  // DBERRORLOG returns the current code without clearing it.
  EXPECT_EQ(DBERRORLOG(1, "err.log"), -221);
  EXPECT_EQ(DBGETERRORCODE(), -221);
}

TEST_F(ErrorLog, SwitchZeroStopsAndTwoResumesWithTheStoredName) {
  DBERRORLOG(1, "a.log");
  DBALLOCATEMEMORY(nullptr, 1);
  DBERRORLOG(0, "ignored.log");
  DBALLOCATEMEMORY(nullptr, 1);
  DBERRORLOG(2, "b.log");  // only switch 1 stores a name
  DBALLOCATEMEMORY(nullptr, 1);
  EXPECT_EQ(crlf_lines(testutil::read_file("a.log")).size(), 2u);
  EXPECT_FALSE(std::filesystem::exists("ignored.log"));
  EXPECT_FALSE(std::filesystem::exists("b.log"));
}

TEST_F(ErrorLog, LongNamesAreRefusedAndNullNameKeepsTheOld) {
  ASSERT_EQ(DBERRORLOG(1, "keep.log"), 0);
  // Its first 29 characters name a file that exists: a cut name would log into it.
  testutil::write_file("abcdefghijklmnopqrstuvwxyz012", "precious");
  const std::string thirty(30, 'n');
  for (const char* name : {"abcdefghijklmnopqrstuvwxyz0123456789.log", thirty.c_str()}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DBERRORLOG(1, name), -214);
    EXPECT_EQ(DBGETERRORCODE(), -214);
  }
  EXPECT_EQ(DBERRORLOG(0, thirty.c_str()), -214);  // only switch 1 reads the name
  DBERRORLOG(1, nullptr);
  EXPECT_EQ(DBALLOCATEMEMORY(nullptr, 1), -221);
  EXPECT_EQ(testutil::read_file("abcdefghijklmnopqrstuvwxyz012"), "precious");
  EXPECT_FALSE(std::filesystem::exists(thirty.substr(0, 29)));
  // The refusals were logged to the log in use, then the failure after them.
  auto lines = crlf_lines(testutil::read_file("keep.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("init\t")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("\t-214")) << lines[0];
  EXPECT_TRUE(lines[2].ends_with("\t-221")) << lines[2];
  // A refused name leaves the switch alone too: logging that was off stays off.
  DBERRORLOG(0, nullptr);
  EXPECT_EQ(DBERRORLOG(1, thirty.c_str()), -214);
  DBALLOCATEMEMORY(nullptr, 1);
  EXPECT_EQ(crlf_lines(testutil::read_file("keep.log")).size(), 3u);
  // Exactly 29 characters is a name like any other.
  const std::string longest(29, 'l');
  EXPECT_EQ(DBERRORLOG(1, longest.c_str()), -221);  // returns the current code, uncleared
  DBALLOCATEMEMORY(nullptr, 1);
  EXPECT_EQ(crlf_lines(testutil::read_file(longest)).size(), 1u);
}

TEST_F(ErrorLog, LongModuleNamesAreCutToTheLineLimit) {
  DBERRORLOG(1, "long.log");
  std::string module(300, 'm');
  reclib::DBErrorWrite(module.c_str(), 12345, -206);
  auto lines = crlf_lines(testutil::read_file("long.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 98u);
}

TEST_F(ErrorLog, SilentCasesWriteNoLine) {
  DBERRORLOG(1, "quiet.log");
  EXPECT_EQ(reclib::DBosDeleteFile("no-such-file"), 204);
  EXPECT_FALSE(std::filesystem::exists("quiet.log"));
  // An unwritable log never changes a call's outcome.
  DBERRORLOG(1, "no/such/dir/x.log");
  EXPECT_EQ(DBALLOCATEMEMORY(nullptr, 1), -221);
}

}  // namespace
