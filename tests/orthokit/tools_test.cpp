// The dictionary builder and the orthokit command, run as the programs they are; hunspell as a
// peer on the same text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "helpers.hpp"
#include "stored.hpp"

namespace orthokit::test {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs a shell command line and captures its standard output.
Outcome Shell(const std::string& cmd) {
  Outcome r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

void PutText(const std::string& path, const std::string& s) { WriteBytes(path, {s.begin(), s.end()}); }

std::string GetText(const std::string& path) {
  auto b = ReadBytes(path);
  return {b.begin(), b.end()};
}

TEST(DicBuild, ConvertsSplitsAndLeavesOutPossessives) {
  TempDir d;
  PutText(d / "words", "the\ndog\ndog's\nDog\nZebra\ncaf\xc3\xa9\n\xc3\xa9\x63lair\n\xe6\x97\xa5\nqueen\nQueen's\n3D\n");
  const Outcome r = Shell(std::string(ORTHOKIT_DICBUILD) + " " + (d / "words") + " " + (d / "Main.DIC") + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("2 possessives and 1 unconvertible"), std::string::npos) << r.out;
  MainDictionary dic;
  ASSERT_EQ(ReadMainDictionary(ReadBytes(d / "Main.DIC"), dic), kStreamOk);
  EXPECT_EQ(dic.lists[0]->Words(), (std::vector<std::string>{"3D", "the", "\xe9" "clair"}));
  EXPECT_EQ(dic.lists[1]->Words(), (std::vector<std::string>{"queen", "Zebra"}));
  EXPECT_EQ(dic.lists[2]->Words(), (std::vector<std::string>{"caf\xe9"}));
  EXPECT_EQ(dic.lists[3]->Words(), (std::vector<std::string>{"dog"}));  // "Dog" is the same entry
  EXPECT_TRUE(dic.alphabet.empty());
}

TEST(DicBuild, FailsWhenAListWouldPass16380Words) {
  TempDir d;
  {
    std::ofstream out(d / "words");
    for (int i = 0; i < 16381; ++i) out << "b" << i << "x\n";
  }
  const Outcome r = Shell(std::string(ORTHOKIT_DICBUILD) + " " + (d / "words") + " " + (d / "Main.DIC") + " 2>&1");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("main list 3 would hold 16381 words, more than 16380"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(d / "Main.DIC"));
}

// A library directory of its own: a copy of the shared object and a small dictionary.
class Command : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under the soname: that is the file the command's loader looks for.
    std::filesystem::copy_file(ORTHOKIT_SO, dir / ORTHOKIT_SONAME);
    WriteBytes(dir / "MainUS.DIC",
               MainDictionaryBytes({"the", "quick", "fox", "jumped", "jumps", "over", "dog", "tech", "again"}));
  }
  std::string Cli(const std::string& args) const {
    return "LD_LIBRARY_PATH=" + dir.path() + " " + ORTHOKIT_CLI + " " + args + " </dev/null";
  }
  TempDir dir;
};

TEST_F(Command, ListsMisspelledWords) {
  PutText(dir / "text", "Teh quick fox jumpd over the dog\xe2\x80\x99s 3 dogs, jumps and 4x4 caf\xc3\xa9s.\n");
  const Outcome r = Shell(Cli("-l " + (dir / "text")));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Teh\njumpd\ndogs\nand\ncaf\xc3\xa9s\n");
  // The library that ran is the copy: its private dictionary landed beside it.
  EXPECT_TRUE(Exists(dir / "Private.DIC"));
}

TEST_F(Command, ListsSuggestions) {
  PutText(dir / "text", "teh jumpd zzyzx\n");
  const Outcome r = Shell(Cli("-s " + (dir / "text")));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "teh: tech the\njumpd: jumped jumps\nzzyzx:\n");
}

TEST_F(Command, FailsClearlyWithoutDictionary) {
  std::filesystem::remove(dir / "MainUS.DIC");
  PutText(dir / "text", "word\n");
  const Outcome r = Shell(Cli("-l " + (dir / "text")) + " 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("status 1"), std::string::npos) << r.out;
}

// Runs the orthokit command on a pseudo-terminal that is its controlling terminal, in the given
// locale and without a display, and answers each dialog prompt ("\n> ") with the next answer.
struct PtyRun {
  std::string screen;
  std::size_t sent = 0;
  int status = -1;
};

PtyRun RunOnPty(const std::string& lib, const std::string& file, const std::string& locale,
                const std::vector<std::string>& answers) {
  PtyRun r;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return r;
  const std::string slave = ::ptsname(master);
  const pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    ::setsid();
    const int s = ::open(slave.c_str(), O_RDWR);
    if (s < 0) ::_exit(90);
    ::ioctl(s, TIOCSCTTY, 0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("LD_LIBRARY_PATH", lib.c_str(), 1);
    ::setenv("LC_ALL", locale.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::execl(ORTHOKIT_CLI, "orthokit", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(91);
  }
  bool exited = false;
  for (int rounds = 0; rounds < 400 && !exited; ++rounds) {
    pollfd p{master, POLLIN, 0};
    const int ready = ::poll(&p, 1, 50);
    ssize_t n = 0;
    if (ready > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      n = ::read(master, buf, sizeof buf);
      if (n > 0) r.screen.append(buf, static_cast<std::size_t>(n));
    }
    // The terminal hangs up when the child ends; give it the time to be reaped.
    if (ready > 0 && n <= 0) ::usleep(20000);
    // Answer each prompt as it appears.
    std::size_t prompts = 0;
    for (std::size_t pos = 0; (pos = r.screen.find("\n> ", pos)) != std::string::npos; ++pos) ++prompts;
    if (r.sent < prompts && r.sent < answers.size()) {
      const std::string& a = answers[r.sent];
      if (::write(master, a.data(), a.size()) != static_cast<ssize_t>(a.size())) break;
      ++r.sent;
    }
    exited = ::waitpid(pid, &r.status, WNOHANG) == pid;
  }
  ::close(master);
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &r.status, 0);
    r.status = -1;
  }
  return r;
}

// The interactive check, driven through a pseudo-terminal that is the child's controlling tty.
TEST_F(Command, InteractiveCheckThroughTheSpellingDialog) {
  PutText(dir / "text", "Teh quick fox jumpd over zzyzx.\nzzyzx again.\n");
  // "Teh" offers "Tech" and "The"; "jumpd" offers "jumped" and "jumps"; "zzyzx" has none and is
  // added, so its second occurrence is known.
  const PtyRun r = RunOnPty(dir.path(), dir / "text", "C", {"2\n", "2\n", "a\n"});
  const std::string& screen = r.screen;
  ASSERT_EQ(r.sent, 3u) << screen;
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << screen;
  EXPECT_NE(screen.find("Not in Dictionary: Teh"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[No Suggestions]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Spelling - [American]"), std::string::npos) << screen;
  EXPECT_EQ(GetText(dir / "text"), "The quick fox jumps over zzyzx.\nzzyzx again.\n");
  EXPECT_EQ(ReadBytes(dir / "Private.DIC"), StoredListBytes({"zzyzx"}));
}

// On a UTF-8 terminal the dialog shows Windows-1252 words in UTF-8 and takes typed UTF-8 text
// as Windows-1252; a typed character Windows-1252 cannot hold is refused with a message.
TEST_F(Command, InteractiveCheckSpeaksTheTerminalsCharacterSet) {
  WriteBytes(dir / "MainUS.DIC", MainDictionaryBytes({"the", "caf\xe9", "na\xefve"}));
  PutText(dir / "text", "the caf\xc3\xa9" "e naive\n");
  const PtyRun r = RunOnPty(dir.path(), dir / "text", "C.UTF-8",
                            {"1\n", "e\nna\xc4\x89ve\n", "e\nna\xc3\xafve\n", "c\n"});
  const std::string& screen = r.screen;
  ASSERT_EQ(r.sent, 4u) << screen;
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << screen;
  EXPECT_NE(screen.find("Not in Dictionary: caf\xc3\xa9" "e"), std::string::npos) << screen;
  EXPECT_NE(screen.find("1  caf\xc3\xa9\r\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find('\xe9'), std::string::npos) << "a raw Windows-1252 byte reached the terminal";
  EXPECT_NE(screen.find("not taken: a character Windows-1252 cannot hold"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Change to: na\xc3\xafve"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Do You wish to Add this word?."), std::string::npos) << screen;
  EXPECT_EQ(GetText(dir / "text"), "the caf\xc3\xa9 na\xc3\xafve\n");
  EXPECT_EQ(ReadBytes(dir / "Private.DIC"), StoredListBytes({}));
}

// hunspell and orthokit, each with its American English dictionary, on the same text.
TEST(Peer, AgreesWithHunspellOnPlainMisspellings) {
  if (Shell("command -v hunspell >/dev/null 2>&1 && test -f /usr/share/hunspell/en_US.dic").status != 0) {
    GTEST_SKIP() << "hunspell or en_US is not installed";
  }
  if (!std::filesystem::exists(ORTHOKIT_US_DIC)) GTEST_SKIP() << "MainUS.DIC was not built";
  TempDir d;
  std::filesystem::copy_file(ORTHOKIT_SO, d / ORTHOKIT_SONAME);
  std::filesystem::copy_file(ORTHOKIT_US_DIC, d / "MainUS.DIC");
  PutText(d / "text",
          "I recieve teh letter and definately read it. The weather was beautiful and the "
          "accomodation was good. She doesn't know whether the committee's decision was wierd.\n");
  const Outcome ours = Shell("LD_LIBRARY_PATH=" + d.path() + " " + ORTHOKIT_CLI + " -l " + (d / "text"));
  const Outcome theirs = Shell("hunspell -d en_US -l " + (d / "text"));
  ASSERT_EQ(ours.status, 0);
  ASSERT_EQ(theirs.status, 0);
  EXPECT_EQ(ours.out, "recieve\nteh\ndefinately\naccomodation\nwierd\n");
  EXPECT_EQ(ours.out, theirs.out);
}

}  // namespace
}  // namespace orthokit::test
