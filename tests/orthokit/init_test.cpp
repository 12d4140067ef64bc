// Choice of the main dictionary, initialisation statuses, private dictionary recovery and saving.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helpers.hpp"
#include "inifile.hpp"
#include "orthokit.h"
#include "state.hpp"

namespace orthokit::test {
namespace {

const std::vector<std::string> kWords = {"colour", "dog", "the", "tech", "zebra"};

class Init : public LibraryTest {};

// A lone dictionary is reported as "MainUK.Dic", although the file is "MainUK.DIC"; the comparison
// is case-sensitive. Names taken from DicToUse, the dialog or SETDIC are expected with ".DIC"
// instead. Status -1 means success.
TEST_F(Init, OnlyBritishPresent) {
  WriteMain("MainUK.DIC", kWords);
  EXPECT_EQ(ORTHOKITINIT(), -1);
  EXPECT_STREQ(GETDICNAME(), "MainUK.Dic");
  EXPECT_EQ(lib->DefaultCaption(), "Spelling - [British]");
  EXPECT_EQ(ui->select_runs, 0);
  EXPECT_EQ(SPELLCHECK("colour"), 1);
}

TEST_F(Init, OnlyAmericanPresent) {
  WriteMain("MainUS.DIC", kWords);
  EXPECT_EQ(ORTHOKITINIT(), -1);
  EXPECT_STREQ(GETDICNAME(), "MainUS.Dic");
  EXPECT_EQ(lib->DefaultCaption(), "Spelling - [American]");
}

// Status 1 means no main dictionary was found. Nothing is loaded then, so even "the" is rejected.
TEST_F(Init, NeitherPresent) {
  EXPECT_EQ(ORTHOKITINIT(), 1);
  EXPECT_STREQ(GETDICNAME(), "");
  EXPECT_EQ(SPELLCHECK("the"), 0);
}

TEST_F(Init, BothPresentWithDicToUse) {
  // One spelling per file lets SPELLCHECK prove which dictionary was really loaded, not just which
  // name is reported.
  WriteMain("MainUS.DIC", {"color"});
  WriteMain("MainUK.DIC", {"colour"});
  ASSERT_TRUE(WriteProfileString(dir / "Orthokit.INI", "Orthokit", "DicToUse", "MainUS.DIC"));
  EXPECT_EQ(ORTHOKITINIT(), -1);
  EXPECT_EQ(ui->select_runs, 0);
  EXPECT_STREQ(GETDICNAME(), "MainUS.DIC");
  EXPECT_EQ(lib->DefaultCaption(), "Spelling - [American]");
  EXPECT_EQ(SPELLCHECK("color"), 1);
  EXPECT_EQ(SPELLCHECK("colour"), 0);
}

TEST_F(Init, BothPresentWithoutDicToUseAsks) {
  WriteMain("MainUS.DIC", {"color"});
  WriteMain("MainUK.DIC", {"colour"});
  // Preselected: American; the user keeps it and does not tick "Use Always".
  EXPECT_EQ(ORTHOKITINIT(), -1);
  EXPECT_EQ(ui->select_runs, 1);
  EXPECT_STREQ(GETDICNAME(), "MainUS.DIC");
  EXPECT_FALSE(Exists(dir / "Orthokit.INI"));
  // Every initialisation chooses again: without "Use Always" the dialog comes back.
  EXPECT_EQ(ORTHOKITINIT(), -1);
  EXPECT_EQ(ui->select_runs, 2);
}

TEST_F(Init, SelectDictionaryBritishUseAlwaysIsRemembered) {
  WriteMain("MainUS.DIC", {"color"});
  WriteMain("MainUK.DIC", {"colour"});
  ui->select = [](SelectDictionaryDialog& d) {
    EXPECT_FALSE(d.British());  // "&American" is checked on opening
    d.ChooseBritish();
    d.SetUseAlways(true);
    d.Ok();
  };
  EXPECT_EQ(ORTHOKITINIT(), -1);
  EXPECT_STREQ(GETDICNAME(), "MainUK.DIC");
  EXPECT_EQ(lib->DefaultCaption(), "Spelling - [British]");
  EXPECT_EQ(SPELLCHECK("colour"), 1);
  EXPECT_EQ(ReadProfileString(dir / "Orthokit.INI", "Orthokit", "DicToUse", "", 30), "MainUK.DIC");
  // A new load of the library reads the choice and asks no more.
  Reload();
  EXPECT_EQ(ORTHOKITINIT(), -1);
  // The UiRecord survives Reload, so a count still at 1 shows that the second load opened no
  // dialog.
  EXPECT_EQ(ui->select_runs, 1);
  EXPECT_STREQ(GETDICNAME(), "MainUK.DIC");
}

TEST_F(Init, SetDicPresetsTheNextInitialisation) {
  WriteMain("MainUS.DIC", {"color"});
  WriteMain("Medical.DIC", {"femur"});
  // SETDIC answers 0 for a name it cannot find and 1 for one it accepts. The accepted name then
  // wins over MainUS.DIC, which would otherwise be the lone candidate.
  EXPECT_EQ(SETDIC("Absent.DIC"), 0);
  EXPECT_EQ(SETDIC("Medical.DIC"), 1);
  EXPECT_EQ(ORTHOKITINIT(), -1);
  EXPECT_STREQ(GETDICNAME(), "Medical.DIC");
  EXPECT_EQ(SPELLCHECK("femur"), 1);
  EXPECT_EQ(SPELLCHECK("color"), 0);
}

TEST_F(Init, NotEnoughMemory) {
  WriteMain("MainUS.DIC", kWords);
  // The limit is inclusive: 994999 bytes gives status 0, while 995000 is enough.
  lib->SetAvailableMemoryOverride(994999);
  EXPECT_EQ(ORTHOKITINIT(), 0);
  EXPECT_EQ(SPELLCHECK("dog"), 0);
  lib->SetAvailableMemoryOverride(995000);
  EXPECT_EQ(ORTHOKITINIT(), -1);  // a failed initialisation may be retried
  EXPECT_EQ(SPELLCHECK("dog"), 1);
}

TEST_F(Init, MeasuredMemoryFollowsTheAddressSpaceLimit) {
  WriteMain("MainUS.DIC", kWords);
  // Clearing the override makes the library measure memory itself, which the fixture otherwise
  // prevents.
  lib->SetAvailableMemoryOverride(std::nullopt);
  // In a child: an address-space limit just above what the process uses leaves too little room.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The limit is set in the child because it applies to the whole process and would starve later
  // tests. The child leaves through _exit, so it runs neither the fixture's teardown nor the rest
  // of the test run; its exit code is 0 when ORTHOKITINIT gave the expected status 0.
  if (pid == 0) {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    // The first field of statm is the total program size in pages, so this product is in bytes.
    // Adding 500000 leaves about half of the 995000 that initialisation asks for.
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    rlimit lim{used + 500000, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &lim);
    ::_exit(ORTHOKITINIT() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The limit never applied to the parent, so the same dictionary loads here.
  EXPECT_EQ(ORTHOKITINIT(), -1);
}

TEST_F(Init, DamagedMainDictionaryStatuses) {
  auto good = MainDictionaryBytes(kWords);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int status;
  };
  // Running out of bytes gives 4, whether the file stops after 30 bytes or holds none. A tag that
  // is not recognised gives 5.
  std::vector<Case> cases = {
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + 30), 4},
      {"empty file", {}, 4},
      {"unknown tag", {7, 0, 0, 0, 0, 0, 0, 0, 0}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting each case from a new load keeps the previous failure from influencing this one; the
    // directory stays the same and the file is overwritten.
    Reload();
    WriteBytes(dir / "MainUS.DIC", c.bytes);
    EXPECT_EQ(ORTHOKITINIT(), c.status);
    EXPECT_EQ(SPELLCHECK("the"), 0);
    EXPECT_FALSE(lib->Loaded());
  }
}

TEST_F(Init, MainDictionaryThatCannotBeOpened) {
  WriteMain("MainUS.DIC", kWords);
  // Present under the name relative to the current directory, but dictionaries are opened from
  // the library directory only.
  TempDir other;
  WriteBytes(other / "Other.DIC", MainDictionaryBytes(kWords));
  // A child is used because chdir changes the directory of the whole process.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Distinct exit codes tell the failing step apart: 3 for chdir, 4 for SETDIC refusing the
    // name, 1 for a status other than 2. SETDIC must accept the name first, or the failure to open
    // it would not be reached.
    if (::chdir(other.path().c_str()) != 0) ::_exit(3);
    if (SETDIC("Other.DIC") != 1) ::_exit(4);
    ::_exit(ORTHOKITINIT() == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
}

TEST_F(Init, DamagedPrivateDictionaryStatuses) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int status;
  };
  auto good = StoredListBytes({"alpha", "beta"});
  // Dropping just the last byte is enough for status 8, and an unknown tag gives 9. These are
  // separate from the 4 and 5 of the main dictionary, so a caller can tell which file is bad.
  std::vector<Case> cases = {
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 1), 8},
      {"unknown tag", {9, 9, 0, 0, 0, 0, 0, 0, 0, 0}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reload();
    WriteMain("MainUS.DIC", kWords);
    WriteBytes(dir / "Private.DIC", c.bytes);
    // Both cases must start without a backup; removing a file that does not exist is no error
    // here.
    std::filesystem::remove(dir / "Private.BAK");
    EXPECT_EQ(ORTHOKITINIT(), c.status);
    EXPECT_EQ(SPELLCHECK("dog"), 0);
    // Not loaded: the damaged file is kept for the user, not overwritten at unload.
    Reload();
    EXPECT_EQ(ReadBytes(dir / "Private.DIC"), c.bytes);
  }
}

TEST_F(Init, ShortPrivateDictionaryIsReplacedByTheBackup) {
  WriteMain("MainUS.DIC", kWords);
  // Five bytes count as too short, so initialisation turns to the backup and still succeeds,
  // unlike the longer damaged files that end in status 8 or 9.
  WriteBytes(dir / "Private.DIC", {250, 0, 1, 0, 0});
  const auto backup = StoredListBytes({"orthokit", "Zymurgy"});
  WriteBytes(dir / "Private.BAK", backup);
  EXPECT_EQ(ORTHOKITINIT(), -1);
  EXPECT_TRUE(Shown("Attempting to Load Backup", "Private Dictionary Corrupt!."));
  EXPECT_TRUE(ui->messages.front().beep);
  EXPECT_EQ(ReadBytes(dir / "Private.DIC"), backup);
  // The words are checked with the opposite case of their first letter: "orthokit" is stored and
  // "Orthokit" asked, "Zymurgy" is stored and "zymurgy" asked.
  EXPECT_EQ(SPELLCHECK("Orthokit"), 1);
  EXPECT_EQ(SPELLCHECK("zymurgy"), 1);
}

TEST_F(Init, MissingPrivateDictionaryIsRestoredFromTheBackup) {
  WriteMain("MainUS.DIC", kWords);
  const auto backup = StoredListBytes({"orthokit"});
  WriteBytes(dir / "Private.BAK", backup);
  EXPECT_EQ(ORTHOKITINIT(), -1);
  EXPECT_TRUE(Shown("Attempt to use Backup Dictionary", "Private Dictionary not found"));
  EXPECT_EQ(ReadBytes(dir / "Private.DIC"), backup);
  EXPECT_EQ(SPELLCHECK("orthokit"), 1);
}

TEST_F(Init, ShortBackupWithoutPrivateDictionaryIsDeleted) {
  WriteMain("MainUS.DIC", kWords);
  // Three bytes are too few to restore from. The backup is removed without a message, and
  // initialisation succeeds with no private dictionary.
  WriteBytes(dir / "Private.BAK", {1, 2, 3});
  EXPECT_EQ(ORTHOKITINIT(), -1);
  EXPECT_TRUE(ui->messages.empty());
  EXPECT_FALSE(Exists(dir / "Private.BAK"));
  EXPECT_FALSE(Exists(dir / "Private.DIC"));
}

TEST_F(Init, GoodPrivateDictionaryRefreshesTheBackup) {
  WriteMain("MainUS.DIC", kWords);
  const auto priv = StoredListBytes({"newer"});
  WriteBytes(dir / "Private.DIC", priv);
  // Different words in the two files show the direction of the copy: the private dictionary
  // overwrites the backup, not the reverse.
  WriteBytes(dir / "Private.BAK", StoredListBytes({"older"}));
  EXPECT_EQ(ORTHOKITINIT(), -1);
  EXPECT_EQ(ReadBytes(dir / "Private.BAK"), priv);
}

TEST_F(Init, PrivateDictionaryOf26WordsLoads) {
  WriteMain("MainUS.DIC", kWords);
  std::vector<std::string> words;
  for (char c = 'a'; c <= 'z'; ++c) words.push_back(std::string("qq") + c);
  const auto bytes = StoredListBytes(words);
  // Guards the premise of the test: 26 words, "qqa" to "qqz", must really put 0x1A in the count. A
  // reader that stopped at that byte would lose the list.
  ASSERT_EQ(bytes[2], 0x1A);  // the count byte is the DOS end-of-file character
  WriteBytes(dir / "Private.DIC", bytes);
  EXPECT_EQ(ORTHOKITINIT(), -1);
  EXPECT_EQ(lib->PrivateWordCount(), 26u);
  EXPECT_EQ(SPELLCHECK("qqz"), 1);
}

TEST_F(Init, UnloadSavesThePrivateDictionaryButNotTheIgnoreList) {
  WriteMain("MainUS.DIC", kWords);
  ASSERT_EQ(ORTHOKITINIT(), -1);
  ADDWORD("Orthokit");
  IGNOREWORD("xyzzy");
  EXPECT_EQ(SPELLCHECK("xyzzy"), 1);
  // Reload unloads first, and that is when added words reach the disk. The exact comparison after
  // it also proves that the ignored word was not written.
  Reload();
  EXPECT_EQ(ReadBytes(dir / "Private.DIC"), StoredListBytes({"Orthokit"}));
  ASSERT_EQ(ORTHOKITINIT(), -1);
  EXPECT_EQ(SPELLCHECK("orthokit"), 1);
  EXPECT_EQ(SPELLCHECK("xyzzy"), 0);
}

TEST_F(Init, UnloadWithoutInitialisationLeavesThePrivateDictionaryAlone) {
  WriteMain("MainUS.DIC", {});
  WriteBytes(dir / "MainUS.DIC", {250});  // cut short: status 4
  const std::vector<std::uint8_t> priv = {250, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA};
  WriteBytes(dir / "Private.DIC", priv);
  EXPECT_EQ(ORTHOKITINIT(), 4);
  // The word is added after a failed initialisation, so it must neither reach the file nor cause
  // it to be rewritten at unload.
  ADDWORD("lost");
  Reload();
  EXPECT_EQ(ReadBytes(dir / "Private.DIC"), priv);
}

TEST_F(Init, SaveErrorIsReported) {
  WriteMain("MainUS.DIC", kWords);
  ASSERT_EQ(ORTHOKITINIT(), -1);
  ADDWORD("word");
  // The library directory is gone when the library is unloaded: no file can be created.
  TempDir elsewhere;
  // Both temporary directories share a parent, so rename can move one into the other.
  const std::string moved = elsewhere / "moved";
  ASSERT_EQ(::rename(dir.path().c_str(), moved.c_str()), 0);
  UnloadLibrary();
  // Moved back before the checks, so that teardown finds the directory under its own path even if
  // an assertion ends the test early.
  ASSERT_EQ(::rename(moved.c_str(), dir.path().c_str()), 0);
  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_EQ(ui->messages.back().text, "Stream Access Error, Cannot Open Private Dictionary");
  EXPECT_EQ(ui->messages.back().caption, "Application Error");
  EXPECT_TRUE(ui->messages.back().stop_icon);
  EXPECT_TRUE(ui->messages.back().beep);
}

TEST_F(Init, LibraryFilesAreFoundWhateverTheirCase) {
  WriteBytes(dir / "mainus.dic", MainDictionaryBytes(kWords));
  WriteBytes(dir / "PRIVATE.dic", StoredListBytes({"orthokit"}));
  EXPECT_EQ(ORTHOKITINIT(), -1);
  EXPECT_EQ(SPELLCHECK("orthokit"), 1);
  // No backup existed, so it is created under the library's own spelling, while the private
  // dictionary keeps the spelling found on disk.
  EXPECT_TRUE(Exists(dir / "Private.BAK"));
  ADDWORD("second");
  Reload();
  // Saved into the file that was there, not beside it under another spelling.
  EXPECT_FALSE(Exists(dir / "Private.DIC"));
  EXPECT_EQ(ReadBytes(dir / "PRIVATE.dic"), StoredListBytes({"orthokit", "second"}));
}

TEST_F(Init, LoadDic) {
  WriteMain("MainUS.DIC", {"color"});
  WriteMain("MainUK.DIC", {"colour"});
  // Before initialisation: a present name initialises with it.
  EXPECT_EQ(LOADDIC("Absent.DIC"), 1);
  EXPECT_EQ(LOADDIC("MainUK.DIC"), -1);
  EXPECT_STREQ(GETDICNAME(), "MainUK.DIC");
  EXPECT_EQ(SPELLCHECK("colour"), 1);
  // "mine" marks the private list: it must outlast the switch to MainUS.DIC and be gone once a
  // failed load has released everything.
  ADDWORD("mine");
  // The current name in other case: nothing reloaded.
  WriteBytes(dir / "MainUK.DIC", {1});
  // The file now holds a single byte, so reading it again would fail; -1 proves that it was left
  // alone. The same byte later serves as the damaged file that gives status 4.
  EXPECT_EQ(LOADDIC("mainuk.dic"), -1);
  EXPECT_EQ(SPELLCHECK("colour"), 1);
  EXPECT_EQ(LOADDIC("Absent.DIC"), 1);
  // Switching reloads the main lists only.
  EXPECT_EQ(LOADDIC("MainUS.DIC"), -1);
  EXPECT_STREQ(GETDICNAME(), "MainUS.DIC");
  EXPECT_EQ(lib->DefaultCaption(), "Spelling - [American]");
  EXPECT_EQ(SPELLCHECK("color"), 1);
  EXPECT_EQ(SPELLCHECK("colour"), 0);
  EXPECT_EQ(SPELLCHECK("mine"), 1);
  // A damaged file: its status, everything released.
  EXPECT_EQ(LOADDIC("MainUK.DIC"), 4);
  // The caption already follows the requested dictionary, although loading it failed.
  EXPECT_EQ(lib->DefaultCaption(), "Spelling - [British]");
  EXPECT_FALSE(lib->Loaded());
  EXPECT_EQ(SPELLCHECK("mine"), 0);
}

TEST_F(Init, GetVbDicName) {
  WriteMain("MainUK.DIC", kWords);
  ASSERT_EQ(ORTHOKITINIT(), -1);
  char buf[64];
  // Filling the buffer first means the comparison succeeds only if GETVBDICNAME writes the
  // terminating zero itself.
  std::memset(buf, 'x', sizeof buf);
  GETVBDICNAME(buf);
  EXPECT_STREQ(buf, "MainUK.Dic");
}

TEST_F(Init, AlphabetFromTheDictionary) {
  WriteMain("MainUS.DIC", {"cat", "cot", "cut"}, {}, "ou");
  ASSERT_EQ(ORTHOKITINIT(), -1);
  EXPECT_EQ(lib->Alphabet(), "ou");
  // "cat" is reachable only by putting an "a" in place of the "i": not in this alphabet.
  EXPECT_STREQ(SUGGESTWORDLIST("cit"), "cot cut ");
}

}  // namespace
}  // namespace orthokit::test

namespace orthokit::test {
namespace {

TEST_F(Init, LoadedLibraryKeepsItsStatus) {
  WriteMain("MainUS.DIC", kWords);
  ASSERT_EQ(ORTHOKITINIT(), -1);
  // With the file gone, a second initialisation that tried to read it could not succeed.
  std::filesystem::remove(dir / "MainUS.DIC");
  EXPECT_EQ(ORTHOKITINIT(), -1);  // nothing is read again
  EXPECT_EQ(SPELLCHECK("dog"), 1);
}

// Without a terminal: messages go to standard error with their default answer, "Select
// Dictionary" ends with "OK" and its preselected choice, "Spelling" with "Cancel".
TEST(QuietBackend, DefaultAnswers) {
  // The LibraryTest fixture is not used, since it would install the scripted backend; loading and
  // unloading are therefore done by hand.
  TempDir d;
  WriteBytes(d / "MainUS.DIC", MainDictionaryBytes({"the"}));
  WriteBytes(d / "MainUK.DIC", MainDictionaryBytes({"the"}));
  // Too short to load and with no backup beside it, yet the recovery message is still issued and
  // initialisation ends with -1.
  WriteBytes(d / "Private.DIC", {1, 2, 3});
  Library& lib = ReloadLibrary(d.path());
  lib.SetUi(MakeStderrUi());
  lib.SetAvailableMemoryOverride(std::uint64_t{1} << 32);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lib.Init(), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(lib.DicName(), "MainUS.DIC");
  EXPECT_FALSE(Exists(d / "Orthokit.INI"));
  // A message is printed as caption, colon, text and newline.
  EXPECT_EQ(err, "Private Dictionary Corrupt!.: Attempting to Load Backup\n");
  // "teh" is not in the dictionary; the cancelled dialog yields an empty string, not null.
  EXPECT_STREQ(lib.SuggestWord("teh", 0), "");
  EXPECT_EQ(lib.Ask(Message{"Do You wish to Add this word?.", "Word not in Dictionary", true}), Answer::kYes);
  // Must come before the end of the scope, where the directory is deleted.
  UnloadLibrary();
}

}  // namespace
}  // namespace orthokit::test
