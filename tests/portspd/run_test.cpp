// The run's sequence of opens, reads and writes against a file service that fails on demand, and
// the small pieces: the record fields, the error texts and the errno mapping.
#include <cerrno>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos_file.hpp"
#include "harness.hpp"
#include "record.hpp"
#include "run.hpp"

namespace portspd {
namespace {

// One in-memory file. Each open, read and write takes its outcome from the front of its queue
// (0 when the queue is empty).
class ScriptedFiles final : public FileService {
 public:
  // Outlives each open and close, so a test can compare it with a copy taken before the run.
  std::vector<std::uint8_t> content;
  bool present = true;
  // Error numbers in the order they are to occur; 0 stands for success.
  std::deque<int> open_results, read_results, write_results;
  // opens and writes count successes only. Equal opens and closes therefore mean that as many
  // handles were closed as were handed out.
  int opens = 0, closes = 0, pauses = 0, writes = 0;
  std::vector<std::string> paths;

  bool exists(const std::string& path) override {
    paths.push_back(path);
    return present;
  }
  int open(const std::string& path, int& handle) override {
    paths.push_back(path);
    const int r = next(open_results);
    // 7 is the one valid handle, and the other calls check for it, so using the -1 of a failed
    // open fails the test.
    handle = r == 0 ? 7 : -1;
    if (r == 0) ++opens;
    return r;
  }
  int read_start(int handle, std::span<std::uint8_t> buffer, std::size_t& got) override {
    EXPECT_EQ(handle, 7);
    // Set before the scripted failure, so a failed read reports no bytes and leaves the buffer
    // alone.
    got = 0;
    if (const int r = next(read_results)) return r;
    // A file shorter than the buffer gives a short read, not an error.
    got = std::min(buffer.size(), content.size());
    std::copy_n(content.begin(), got, buffer.begin());
    return 0;
  }
  int write_start(int handle, std::span<const std::uint8_t> data) override {
    EXPECT_EQ(handle, 7);
    // A scripted failure leaves the content as it was; nothing is written in part.
    if (const int r = next(write_results)) return r;
    ++writes;
    // Grows a short file but never shrinks a long one, so bytes after the written data survive.
    if (content.size() < data.size()) content.resize(data.size());
    std::copy(data.begin(), data.end(), content.begin());
    return 0;
  }
  void close(int handle) override {
    EXPECT_EQ(handle, 7);
    ++closes;
  }
  // Counts instead of sleeping, which keeps the tests fast and lets them check the number of
  // waits.
  void pause_between_tries() override { ++pauses; }

 private:
  // An exhausted queue means success, so a test lists only the outcomes up to its last failure.
  static int next(std::deque<int>& q) {
    if (q.empty()) return 0;
    const int r = q.front();
    q.pop_front();
    return r;
  }
};

struct Outcome {
  int exit_code;
  std::string out;
  std::string diag;
};

// Feeds the arguments straight to run(), without a program name in front, and keeps normal output
// and diagnostics apart.
Outcome run_with(ScriptedFiles& files, std::vector<std::string_view> args) {
  std::ostringstream out, diag;
  const int code = run(args, files, out, diag);
  return {code, out.str(), diag.str()};
}

std::string lines(int count, const std::string& line) {
  std::string s;
  for (int i = 0; i < count; ++i) s += line;
  return s;
}

// Error 32 has no text of its own, so its number is printed. The blank before the line end is part
// of the message.
const std::string kBusy = "Error: 32 on file [U.BBS] \n";

// Builds the file a successful run must leave: short data is padded with zeros, longer data keeps
// its tail. The speed is copied as given, so callers pass it already filled to five characters, as
// in "9600 ".
std::vector<std::uint8_t> expected_record(std::vector<std::uint8_t> data, std::string_view speed,
                                          char port) {
  if (data.size() < kRecordSize) data.resize(kRecordSize, 0);
  std::copy(speed.begin(), speed.end(), data.begin() + kSpeedOffset);
  data[kPortOffset] = static_cast<std::uint8_t>(port);
  return data;
}

TEST(PortspdRun, TransientOpenFailureIsRetried) {
  ScriptedFiles files;
  files.content = portspd_test::patterned(kRecordSize);
  const auto original = files.content;
  // The first two results serve the open for reading, the other three the open for writing. That
  // makes three failures, hence three error lines, and 1 + 2 = 3 pauses.
  files.open_results = {32, 0, 32, 32, 0};
  const Outcome o = run_with(files, {"9600", "U.BBS", "2"});
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out, lines(3, kBusy));
  EXPECT_EQ(files.content, expected_record(original, "9600 ", '2'));
  EXPECT_EQ(files.pauses, 3);  // only between tries, never before the first
  EXPECT_EQ(files.closes, files.opens);
}

TEST(PortspdRun, AllOpensFailingWriteNothing) {
  ScriptedFiles files;
  files.content = portspd_test::patterned(kRecordSize);
  const auto original = files.content;
  // Six failures use up both rounds of three tries. The missing line is printed between the
  // rounds, and the exit code is still 0.
  files.open_results = {32, 32, 32, 32, 32, 32};
  const Outcome o = run_with(files, {"9600", "U.BBS", "2"});
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out, lines(3, kBusy) + "U.BBS is missing!\n" + lines(3, kBusy));
  EXPECT_EQ(files.content, original);
  EXPECT_EQ(files.writes, 0);
  // Each round of three tries has two gaps, so 2 + 2 = 4; there is no pause between the rounds.
  EXPECT_EQ(files.pauses, 4);
}

// The file frees up after the missing line: the record is read on the second open, so the
// caller's other 88 bytes are kept instead of being overwritten with zeros.
TEST(PortspdRun, FileAvailableOnlyForTheWriteIsReadThenWritten) {
  ScriptedFiles files;
  // Ten bytes more than a record, to show that the tail is kept too.
  files.content = portspd_test::patterned(kRecordSize + 10);
  const auto original = files.content;
  // Three failures end the first round, and the fourth open, the first of the second round,
  // succeeds.
  files.open_results = {32, 32, 32, 0};
  const Outcome o = run_with(files, {"300", "U.BBS", "1"});
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out, lines(3, kBusy) + "U.BBS is missing!\n");
  EXPECT_EQ(files.content, expected_record(original, "300  ", '1'));
  EXPECT_EQ(files.closes, files.opens);
}

TEST(PortspdRun, ReadFailureNeverWritesAZeroedRecord) {
  ScriptedFiles files;
  files.content = portspd_test::patterned(kRecordSize);
  const auto original = files.content;
  // One failure for each open. The second open reads again because the first gave no record, and
  // when that fails too there is nothing sound to write back.
  files.read_results = {30, 30};
  const Outcome o = run_with(files, {"9600", "U.BBS", "2"});
  EXPECT_EQ(o.exit_code, 0);
  // No missing line here: it belongs to failed opens, and both opens worked.
  EXPECT_EQ(o.out, lines(2, "Error: 30 on file [U.BBS] \n"));
  EXPECT_EQ(files.content, original);
  EXPECT_EQ(files.writes, 0);
  EXPECT_EQ(files.closes, 2);
}

TEST(PortspdRun, ReadFailureOnceIsRecoveredOnTheSecondOpen) {
  ScriptedFiles files;
  files.content = portspd_test::patterned(kRecordSize);
  const auto original = files.content;
  // Only the first read fails. The second open finds the queue empty, reads the record and then
  // writes it, so the other bytes are kept.
  files.read_results = {30};
  const Outcome o = run_with(files, {"9600", "U.BBS", "2"});
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out, "Error: 30 on file [U.BBS] \n");
  EXPECT_EQ(files.content, expected_record(original, "9600 ", '2'));
}

TEST(PortspdRun, WriteFailureIsReported) {
  ScriptedFiles files;
  files.content = portspd_test::patterned(kRecordSize);
  files.write_results = {39};
  const Outcome o = run_with(files, {"9600", "U.BBS", "2"});
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out, "Error: 39 on file [U.BBS] \n");
  // One close after the read and one after the failed write: an error must not leave the handle
  // open.
  EXPECT_EQ(files.closes, 2);
}

TEST(PortspdRun, OpenErrorsPrintTheirTexts) {
  // Errors 2 to 5 have texts; the others listed are shown as plain decimal numbers.
  const struct {
    int dos_error;
    const char* text;
  } cases[] = {{2, "file not found"}, {3, "dir not found"},  {4, "too many open files"},
               {5, "access denied"},  {32, "32"},            {31, "31"},
               {39, "39"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dos_error);
    ScriptedFiles files;
    // A single failure followed by success gives exactly one error line to compare.
    files.open_results = {c.dos_error, 0};
    // The blank inside the name stays, while the two at its end are gone from the message.
    const Outcome o = run_with(files, {"9600", "a b.bbs  ", "2"});
    EXPECT_EQ(o.out, std::string("Error: ") + c.text + " on file [a b.bbs] \n");
    EXPECT_EQ(error_text(c.dos_error), c.text);
  }
}

TEST(PortspdRun, EmptyNameOpensTheNullDeviceShownAsNul) {
  ScriptedFiles files;
  // Fails each of the six tries so that the name appears in both kinds of message.
  files.open_results = {5, 5, 5, 5, 5, 5};
  const Outcome o = run_with(files, {"9600", " \r", "2"});
  const std::string denied = "Error: access denied on file [Nul] \n";
  EXPECT_EQ(o.out, lines(3, denied) + "Nul is missing!\n" + lines(3, denied));
  // "Nul" is only for display: the file service must be given the real device path.
  for (const auto& p : files.paths) EXPECT_EQ(p, kNullDevice);
}

TEST(PortspdRun, NameNotFoundTouchesNothing) {
  ScriptedFiles files;
  files.present = false;
  const Outcome o = run_with(files, {"9600", "U.BBS", "2"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.out, portspd_test::usage_text());
  // The result queue is empty, so any attempt to open would have succeeded and been counted; 0
  // means that none was made.
  EXPECT_EQ(files.opens, 0);
  EXPECT_EQ(files.pauses, 0);
}

TEST(PortspdRecord, StripKeepsBytesAboveAscii) {
  EXPECT_EQ(strip_trailing_controls("name \t\r\n\x01"), "name");
  // The last byte, 0xA9, is negative where char is signed. Compared that way it would look smaller
  // than a blank and be cut off.
  EXPECT_EQ(strip_trailing_controls("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(strip_trailing_controls("\x7f"), "\x7f");
  EXPECT_EQ(strip_trailing_controls(" \r "), "");
  // This one removes blanks only, so it stops at the tab, which the function above would have
  // removed.
  EXPECT_EQ(strip_trailing_blanks("96\t "), "96\t");
}

TEST(PortspdRecord, FieldsStayInsideTheirBytes) {
  UserInfoRecord record{};
  // Filling with 'x' makes a write outside the two fields visible.
  record.fill('x');
  // Ten digits into a field of five: only "12345" may land, in bytes 27 to 31, leaving byte 32 to
  // the port.
  set_speed(record, "1234567890");
  set_port(record, std::string_view("9z"));
  const std::string text(record.begin(), record.end());
  EXPECT_EQ(text.substr(0, 27), std::string(27, 'x'));
  EXPECT_EQ(text.substr(27, 5), "12345");
  EXPECT_EQ(text.substr(32, 1), "9");
  EXPECT_EQ(text.substr(33), std::string(kRecordSize - 33, 'x'));
  // Without a port the byte keeps its earlier value, here the '9' set above.
  set_port(record, std::nullopt);
  EXPECT_EQ(record[kPortOffset], '9');
}

TEST(PortspdDosError, ErrnoMapsToDosNumbers) {
  // A real directory is needed because ENOENT alone is ambiguous: with an existing parent
  // directory the file is missing, with "nodir" the path is.
  portspd_test::TempDir dir;
  const struct {
    int err;
    std::string path;
    // Tells the two meanings of EIO apart: a write fault when writing, a read fault otherwise.
    bool writing;
    int dos_error;
  } cases[] = {
      {ENOENT, dir / "USERINFO.BBS", false, dos::kFileNotFound},
      {ENOENT, dir / "nodir/USERINFO.BBS", false, dos::kPathNotFound},
      {ENOENT, "", false, dos::kFileNotFound},
      {ENOTDIR, "", false, dos::kPathNotFound},
      {EMFILE, "", false, dos::kTooManyOpenFiles},
      {ENFILE, "", false, dos::kTooManyOpenFiles},
      {EACCES, "", false, dos::kAccessDenied},
      {EROFS, "", false, dos::kAccessDenied},
      {EWOULDBLOCK, "", false, dos::kSharingViolation},
      {ENOSPC, "", true, dos::kDiskFull},
      {EIO, "", true, dos::kWriteFault},
      {EIO, "", false, dos::kReadFault},
      {EINVAL, "", false, dos::kGeneralFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(dos_error_from_errno(c.err, c.path, c.writing), c.dos_error);
  }
}

}  // namespace
}  // namespace portspd
