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

// The interactive check, driven through a pseudo-terminal that is the child's controlling tty.
TEST_F(Command, InteractiveCheckThroughTheSpellingDialog) {
  PutText(dir / "text", "Teh quick fox jumpd over zzyzx.\nzzyzx again.\n");
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  const std::string lib = dir.path();
  const std::string file = dir / "text";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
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
    ::execl(ORTHOKIT_CLI, "orthokit", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(91);
  }
  // "Teh" offers "Tech" and "The"; "jumpd" offers "jumped" and "jumps"; "zzyzx" has none and is
  // added, so its second occurrence is known.
  const std::vector<std::string> answers = {"2\n", "2\n", "a\n"};
  std::string screen;
  std::size_t sent = 0;
  int status = 0;
  for (int rounds = 0; rounds < 400; ++rounds) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) screen.append(buf, static_cast<std::size_t>(n));
    }
    // Answer each prompt as it appears.
    std::size_t prompts = 0;
    for (std::size_t pos = 0; (pos = screen.find("\n> ", pos)) != std::string::npos; ++pos) ++prompts;
    if (sent < prompts && sent < answers.size()) {
      ASSERT_EQ(::write(master, answers[sent].data(), answers[sent].size()),
                static_cast<ssize_t>(answers[sent].size()));
      ++sent;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
  }
  ::close(master);
  if (sent < 3) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_EQ(sent, 3u) << screen;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  EXPECT_NE(screen.find("Not in Dictionary: Teh"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[No Suggestions]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Spelling - [American]"), std::string::npos) << screen;
  EXPECT_EQ(GetText(dir / "text"), "The quick fox jumps over zzyzx.\nzzyzx again.\n");
  EXPECT_EQ(ReadBytes(dir / "Private.DIC"), StoredListBytes({"zzyzx"}));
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
