// The real program on real files.
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"

namespace portspd_test {
namespace {

constexpr std::size_t kRecord = 93;
constexpr std::size_t kSpeedAt = 27;
constexpr std::size_t kPortAt = 32;

// Every byte of `after` equals `before` except the speed field and the port byte, which hold
// the expected values (`port` empty: the port byte is expected unchanged as well).
void expect_fields(const Bytes& before, const Bytes& after, const std::string& speed,
                   std::optional<char> port) {
  ASSERT_EQ(after.size(), std::max(before.size(), kRecord));
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE("byte " + std::to_string(i));
    const std::uint8_t old = i < before.size() ? before[i] : 0;
    if (i >= kSpeedAt && i < kSpeedAt + 5) {
      EXPECT_EQ(after[i], static_cast<std::uint8_t>(speed[i - kSpeedAt]));
    } else if (i == kPortAt && port) {
      EXPECT_EQ(after[i], static_cast<std::uint8_t>(*port));
    } else {
      EXPECT_EQ(after[i], old);
    }
  }
}

std::string error_line(const std::string& text, const std::string& name) {
  return "Error: " + text + " on file [" + name + "] \n";
}

// Three failed opens, the missing line, three more failed opens.
std::string failed_run_output(const std::string& text, const std::string& name) {
  std::string lines;
  for (int i = 0; i < 3; ++i) lines += error_line(text, name);
  lines += name + " is missing!\n";
  for (int i = 0; i < 3; ++i) lines += error_line(text, name);
  return lines;
}

class PortspdProgram : public ::testing::Test {
 protected:
  TempDir dir_;
};

struct FieldCase {
  const char* label;
  std::vector<std::string> before_name;  // arguments before the file name (the speed)
  std::vector<std::string> after_name;   // arguments after it (port, extras)
  const char* stored_speed;
  std::optional<char> stored_port;       // empty: byte 32 stays as it was

  friend void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.label; }
};

class PortspdFields : public PortspdProgram, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(PortspdFields, ChangesOnlySpeedAndPort) {
  const FieldCase& c = GetParam();
  const std::string file = dir_ / "USERINFO.BBS";
  const Bytes before = patterned(kRecord);
  write_file(file, before);
  std::vector<std::string> args = c.before_name;
  args.push_back(file);
  args.insert(args.end(), c.after_name.begin(), c.after_name.end());

  const RunResult r = run_portspd(args);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expect_fields(before, read_file(file), c.stored_speed, c.stored_port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortspdFields,
    ::testing::Values(
        FieldCase{"speed9600", {"9600"}, {"2"}, "9600 ", '2'},
        FieldCase{"speed300", {"300"}, {"1"}, "300  ", '1'},
        FieldCase{"sixDigitsCut", {"115200"}, {"3"}, "11520", '3'},
        FieldCase{"fiveDigits", {"14400"}, {"4"}, "14400", '4'},
        FieldCase{"trailingBlanksDropped", {"14400   "}, {"1"}, "14400", '1'},
        FieldCase{"leadingBlankKept", {" 96"}, {"1"}, " 96  ", '1'},
        FieldCase{"emptySpeedBlanks", {""}, {"1"}, "     ", '1'},
        FieldCase{"portFirstCharOnly", {"2400"}, {"COM2"}, "2400 ", 'C'},
        FieldCase{"twoArgumentsKeepPort", {"28800"}, {}, "28800", std::nullopt},
        FieldCase{"emptyPortKeepsPort", {"28800"}, {""}, "28800", std::nullopt},
        FieldCase{"extraArgumentsIgnored", {"9600"}, {"2", "extra", "more"}, "9600 ", '2'}),
    [](const auto& info) { return std::string(info.param.label); });

// The DOS example verbatim: on Linux the backslashes are part of the name, nothing is translated.
TEST_F(PortspdProgram, DosStyleNameIsUsedVerbatimAndNoLockRemains) {
  const std::string name = "C:\\BBS\\USERINFO.BBS";
  const Bytes before = patterned(kRecord);
  write_file(dir_ / name, before);

  const RunResult r = run_portspd({"9600", name, "2"}, in_dir(dir_.path()));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  expect_fields(before, read_file(dir_ / name), "9600 ", '2');
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{name});

  const int fd = ::open((dir_ / name).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the program left its lock behind";
  ::close(fd);
}

TEST_F(PortspdProgram, TrailingBlanksAndControlsLeaveTheName) {
  const std::string name = "USERINFO.BBS";
  for (const std::string& suffix :
       std::vector<std::string>{"   ", "\r", " \t\r\n", std::string("\x01 \x1f", 3)}) {
    SCOPED_TRACE("suffix of " + std::to_string(suffix.size()) + " characters");
    const Bytes before = patterned(kRecord);
    write_file(dir_ / name, before);
    const RunResult r = run_portspd({"19200", name + suffix, "1"}, in_dir(dir_.path()));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    expect_fields(before, read_file(dir_ / name), "19200", '1');
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{name});
  }
}

// The last byte of this UTF-8 name is above 0x7f: it is part of the name, not a control.
TEST_F(PortspdProgram, NonAsciiNameEndIsKept) {
  const std::string name = "userinfo.bbs\xc3\xa9";
  const Bytes before = patterned(kRecord);
  write_file(dir_ / name, before);
  const RunResult r = run_portspd({"2400", dir_ / name, "4"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  expect_fields(before, read_file(dir_ / name), "2400 ", '4');
}

TEST_F(PortspdProgram, TooFewArgumentsGiveUsage) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"9600"}}) {
    SCOPED_TRACE(args.size());
    const RunResult r = run_portspd(args, in_dir(dir_.path()));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, usage_text());
    EXPECT_TRUE(dir_.entries().empty());
  }
}

// Names the directory search does not find: usage, exit 1, and nothing created or touched.
TEST_F(PortspdProgram, NamesNotFoundGiveUsageAndCreateNothing) {
  ASSERT_EQ(::mkdir((dir_ / "node1").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  const std::vector<std::string> expected{"node1", "pipe"};
  for (const std::string name :
       {"USERINFO.BBS", "nodir/USERINFO.BBS", "node1/USERINFO.BBS", "node1", "pipe", "*.BBS"}) {
    SCOPED_TRACE(name);
    const RunResult r = run_portspd({"9600", name, "1"}, in_dir(dir_.path()));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, usage_text());
    EXPECT_EQ(dir_.entries(), expected);
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "node1"));
  }
}

TEST_F(PortspdProgram, ExclusiveHolderLeavesFileUnchanged) {
  const std::string file = dir_ / "USERINFO.BBS";
  const Bytes before = patterned(kRecord);
  write_file(file, before);
  RunResult r;
  {
    LockHolder holder(file, LOCK_EX);
    ASSERT_TRUE(holder.holding());
    r = run_portspd({"9600", file + "  ", "2"});
  }
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, failed_run_output("32", file));
  EXPECT_EQ(read_file(file), before);
}

// Deny none: other programs that share the file do not keep this one out.
TEST_F(PortspdProgram, SharedHolderDoesNotBlock) {
  const std::string file = dir_ / "USERINFO.BBS";
  const Bytes before = patterned(kRecord);
  write_file(file, before);
  LockHolder holder(file, LOCK_SH);
  ASSERT_TRUE(holder.holding());
  const RunResult r = run_portspd({"38400", file, "3"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  expect_fields(before, read_file(file), "38400", '3');
}

// The search finds read-only files; opening one for writing is then refused, as DOS refused it
// whoever asked: also when the program runs as root, which permission bits do not stop.
TEST_F(PortspdProgram, ReadOnlyFileIsAccessDenied) {
  const std::string file = dir_ / "USERINFO.BBS";
  const Bytes before = patterned(kRecord);
  struct Case {
    const char* label;
    mode_t mode;
    RunOptions options;
  };
  for (const Case& c : {Case{"0444 as the test runs", 0444, RunOptions{}},
                        Case{"0400 as the test runs", 0400, RunOptions{}},
                        Case{"0555 as the test runs", 0555, RunOptions{}},
                        Case{"0444 without root's rights", 0444, without_root()}}) {
    SCOPED_TRACE(c.label);
    write_file(file, before);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const RunResult r = run_portspd({"9600", file, "2"}, c.options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, failed_run_output("access denied", file));
    EXPECT_EQ(read_file(file), before);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  }
}

// Bytes the short file did not have are written as zeros; the file becomes one record long.
TEST_F(PortspdProgram, ShortFilesAreExtendedToOneRecord) {
  const std::string file = dir_ / "USERINFO.BBS";
  for (std::size_t size : {0u, 1u, 10u, 27u, 30u, 32u, 33u, 92u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const Bytes before = patterned(size);
    write_file(file, before);
    const RunResult r = run_portspd({"9600", file, "2"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    expect_fields(before, read_file(file), "9600 ", '2');
  }
}

TEST_F(PortspdProgram, LongerFileKeepsEverythingAfterTheRecord) {
  const std::string file = dir_ / "USERINFO.BBS";
  const Bytes before = patterned(400);
  write_file(file, before);
  const RunResult r = run_portspd({"57600", file, "2"});
  EXPECT_EQ(r.exit_code, 0);
  expect_fields(before, read_file(file), "57600", '2');
}

// An empty name stands for the null device: the run succeeds and no file appears.
TEST_F(PortspdProgram, EmptyNameIsTheNullDevice) {
  for (const std::string name : {"", "   ", " \r\n"}) {
    SCOPED_TRACE("name of " + std::to_string(name.size()) + " characters");
    const RunResult r = run_portspd({"9600", name, "1"}, in_dir(dir_.path()));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(dir_.entries().empty());
  }
}

TEST_F(PortspdProgram, FileNameLimitIs64Characters) {
  const std::string longest(64, 'u');
  const Bytes before = patterned(kRecord);
  write_file(dir_ / longest, before);
  write_file(dir_ / (longest + "x"), before);

  RunResult r = run_portspd({"9600", longest + "    ", "1"}, in_dir(dir_.path()));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  expect_fields(before, read_file(dir_ / longest), "9600 ", '1');

  r = run_portspd({"9600", longest + "x", "1"}, in_dir(dir_.path()));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, usage_text());
  EXPECT_NE(r.err.find("longer than 64"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir_ / (longest + "x")), before);
}

}  // namespace
}  // namespace portspd_test
