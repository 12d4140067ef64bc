// No lost words: the private dictionary shared by processes, a failed LOADDIC, case-sensitive
// stored lists, files reached through symbolic links, an unreadable INI file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "helpers.hpp"
#include "inifile.hpp"
#include "orthokit.h"
#include "state.hpp"
#include "stored.hpp"

namespace orthokit::test {
namespace {

std::vector<std::string> PrivateWords(const std::string& path) {
  const auto bytes = ReadBytes(path);
  ByteReader in(bytes);
  std::optional<WordList> list;
  if (ReadStoredList(in, list) != kStreamOk) return {"<unreadable>"};
  return list->Words();
}

// A process that loads its own copy of the shared library from `dir`, initialises it, waits for
// a byte on `go`, adds `word` and unloads the library (which saves the private dictionary).
pid_t Adder(const std::string& dir, const std::string& word, int ready, int go) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Only the parent may hold the write end of `go`, or the end of the pipe never comes.
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != ready && fd != go) ::close(fd);
  }
  void* h = ::dlopen((dir + "/liborthokit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) ::_exit(10);
  auto init = reinterpret_cast<int16_t (*)()>(::dlsym(h, "ORTHOKITINIT"));
  auto add = reinterpret_cast<void (*)(const char*)>(::dlsym(h, "ADDWORD"));
  if (init == nullptr || add == nullptr || init() != -1) ::_exit(11);
  char c = 'r';
  if (::write(ready, &c, 1) != 1) ::_exit(12);
  if (::read(go, &c, 1) < 0) ::_exit(13);  // a byte or the end of the pipe
  add(word.c_str());
  if (::dlclose(h) != 0) ::_exit(14);
  ::_exit(0);
}

int Wait(pid_t pid) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

class SharedPrivate : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(ORTHOKIT_SO, dir / "liborthokit.so");
    WriteBytes(dir / "MainUS.DIC", MainDictionaryBytes({"the", "dog"}));
    ASSERT_EQ(::pipe(ready_), 0);
  }
  void TearDown() override {
    ::close(ready_[0]);
    ::close(ready_[1]);
  }
  void AwaitReady() {
    char c;
    ASSERT_EQ(::read(ready_[0], &c, 1), 1);
  }
  TempDir dir;
  int ready_[2];
};

// Process B loads the library, then A adds a word and exits, then B adds its own and exits:
// both words are in the file (the last to save used to win alone).
TEST_F(SharedPrivate, TwoProcessesBothKeepTheirWords) {
  WriteBytes(dir / "Private.DIC", StoredListBytes({"oldword"}));
  int go_a[2], go_b[2];
  ASSERT_EQ(::pipe(go_a), 0);
  ASSERT_EQ(::pipe(go_b), 0);
  const pid_t b = Adder(dir.path(), "betaword", ready_[1], go_b[0]);
  AwaitReady();
  const pid_t a = Adder(dir.path(), "alphaword", ready_[1], go_a[0]);
  AwaitReady();
  ::close(go_a[1]);
  EXPECT_EQ(Wait(a), 0);
  EXPECT_EQ(PrivateWords(dir / "Private.DIC"), (std::vector<std::string>{"alphaword", "oldword"}));
  ::close(go_b[1]);
  EXPECT_EQ(Wait(b), 0);
  ::close(go_a[0]);
  ::close(go_b[0]);
  EXPECT_EQ(PrivateWords(dir / "Private.DIC"), (std::vector<std::string>{"alphaword", "betaword", "oldword"}));
  // The case rule holds across the merge: "Alphaword" saved by another process is not a new word.
  const pid_t c = Adder(dir.path(), "ALPHAWORD", ready_[1], ready_[0]);
  EXPECT_EQ(Wait(c), 0);
  EXPECT_EQ(PrivateWords(dir / "Private.DIC").size(), 3u);
}

// Many processes released at once, with and without a Private.DIC to start from: every word
// arrives, whoever creates the file or saves first.
TEST_F(SharedPrivate, ManyProcessesSavingAtOnceLoseNothing) {
  for (const bool existing : {false, true}) {
    std::filesystem::remove(dir / "Private.DIC");
    std::filesystem::remove(dir / "Private.BAK");
    if (existing) WriteBytes(dir / "Private.DIC", StoredListBytes({"zeroword"}));
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> pids;
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) {
      const std::string w = "word" + std::string(1, static_cast<char>('a' + i));
      expected.push_back(w);
      pids.push_back(Adder(dir.path(), w, ready_[1], go[0]));
      AwaitReady();
    }
    ::close(go[1]);  // all go
    for (pid_t p : pids) EXPECT_EQ(Wait(p), 0);
    ::close(go[0]);
    if (existing) expected.push_back("zeroword");
    EXPECT_EQ(PrivateWords(dir / "Private.DIC"), expected) << (existing ? "with" : "without") << " a file";
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << "work file left: " << e.path();
    }
  }
}

class Durability : public LibraryTest {};

// A failed LOADDIC releases the lists; the words added before it are saved first.
TEST_F(Durability, FailedLoadDicKeepsTheAddedWords) {
  WriteMain("MainUS.DIC", {"the", "dog"});
  std::vector<std::uint8_t> bad = {0x07, 0x00};  // unknown tag: status 5
  WriteBytes(dir / "Bad.DIC", bad);
  ASSERT_EQ(ORTHOKITINIT(), -1);
  ADDWORD("zebraword");
  EXPECT_EQ(LOADDIC("Bad.DIC"), 5);
  EXPECT_FALSE(lib->Loaded());
  EXPECT_EQ(PrivateWords(dir / "Private.DIC"), (std::vector<std::string>{"zebraword"}));
  Reload();
  EXPECT_EQ(PrivateWords(dir / "Private.DIC"), (std::vector<std::string>{"zebraword"}));
  SETDIC("MainUS.DIC");
  ASSERT_EQ(ORTHOKITINIT(), -1);
  EXPECT_EQ(SPELLCHECK("zebraword"), 1);
}

// A private dictionary stored as a case-sensitive list (tag 69) is used as the private
// dictionary always is: one entry per word whatever its case, saved as tag 250.
TEST_F(Durability, CaseSensitivePrivateDictionaryIsTakenWithoutRegardToCase) {
  WriteMain("MainUS.DIC", {"the"});
  std::vector<std::uint8_t> raw;
  AppendU16(raw, kTagCaseWordList);
  AppendU16(raw, 3);
  AppendU16(raw, 3);
  AppendU16(raw, 8);
  for (const char* w : {"Hello", "World", "hello"}) {  // case-sensitive order
    AppendU16(raw, static_cast<std::uint16_t>(std::strlen(w)));
    raw.insert(raw.end(), w, w + std::strlen(w));
  }
  raw.push_back(0);
  WriteBytes(dir / "Private.DIC", raw);
  ASSERT_EQ(ORTHOKITINIT(), -1);
  EXPECT_EQ(lib->PrivateWordCount(), 2u);
  ADDWORD("WORLD");
  ADDWORD("HELLO");
  EXPECT_EQ(lib->PrivateWordCount(), 2u);
  EXPECT_EQ(SPELLCHECK("hELLO"), 1);
  Reload();
  const auto saved = ReadBytes(dir / "Private.DIC");
  ASSERT_GE(saved.size(), 2u);
  EXPECT_EQ(saved[0] | (saved[1] << 8), kTagWordList);
  EXPECT_EQ(PrivateWords(dir / "Private.DIC"), (std::vector<std::string>{"Hello", "World"}));
}

// Files reached through symbolic links are written through to their targets; the links stay.
TEST_F(Durability, SymbolicLinksAreWrittenThrough) {
  WriteMain("MainUS.DIC", {"the"});
  TempDir elsewhere;
  WriteBytes(elsewhere / "words.dic", StoredListBytes({"firstword"}));
  WriteBytes(elsewhere / "settings.ini", {'[', 'X', ']', '\r', '\n', 'a', '=', '1', '\r', '\n'});
  std::filesystem::create_symlink(elsewhere / "words.dic", dir / "Private.DIC");
  std::filesystem::create_symlink(elsewhere / "backup.bak", dir / "Private.BAK");  // dangling
  std::filesystem::create_symlink("../" + std::filesystem::path(elsewhere.path()).filename().string() + "/settings.ini",
                                  dir / "Orthokit.INI");  // relative
  ASSERT_EQ(ORTHOKITINIT(), -1);
  ADDWORD("secondword");
  Reload();
  for (const char* name : {"Private.DIC", "Private.BAK", "Orthokit.INI"}) {
    EXPECT_TRUE(std::filesystem::is_symlink(dir / name)) << name;
  }
  EXPECT_EQ(PrivateWords(elsewhere / "words.dic"), (std::vector<std::string>{"firstword", "secondword"}));
  EXPECT_EQ(PrivateWords(elsewhere / "backup.bak"), (std::vector<std::string>{"firstword"}));
  ASSERT_TRUE(WriteProfileString(dir / "Orthokit.INI", "Orthokit", "DicToUse", "MainUK.DIC"));
  EXPECT_EQ(ReadProfileString(elsewhere / "settings.ini", "Orthokit", "DicToUse", "", 30), "MainUK.DIC");
  EXPECT_EQ(ReadProfileString(elsewhere / "settings.ini", "X", "a", "", 30), "1");
}

// An INI file that exists but cannot be read is left alone rather than replaced by one key.
// Run as an ordinary user (root reads every file), in a child process.
TEST(IniSafety, UnreadableFileIsNotReplaced) {
  TempDir d;
  const std::string ini = d / "Orthokit.INI";
  const std::string content = "[Other]\r\nkeep=this\r\n";
  WriteBytes(ini, {content.begin(), content.end()});
  const uid_t nobody = 65534;
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(ini.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(d.path().c_str(), 0777), 0);
  }
  ASSERT_EQ(::chmod(ini.c_str(), 0200), 0);  // writable, not readable
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(20);
    const bool written = WriteProfileString(ini, "Orthokit", "DicToUse", "MainUK.DIC");
    ::_exit(written ? 1 : 0);
  }
  EXPECT_EQ(Wait(pid), 0) << "the write was not refused";
  ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
  const auto after = ReadBytes(ini);
  EXPECT_EQ(std::string(after.begin(), after.end()), content);
}

}  // namespace
}  // namespace orthokit::test
