// The known-word rule, SPELLCHECK, ADDWORD and IGNOREWORD.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "orthokit.h"
#include "stored.hpp"

namespace orthokit::test {
namespace {

class Lookup : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // "the" lives in main list 0 only; "3d" and "-ish" can only live there.
    WriteMain("MainUS.DIC", {"apple", "dog", "Hello", "zebra", "queen", "ugly"}, {"the", "3d", "-ish"});
    ASSERT_EQ(ORTHOKITINIT(), -1);
  }
};

TEST_F(Lookup, KnownWordTable) {
  struct Case {
    std::string word;
    int16_t known;
  };
  const std::vector<Case> cases = {
      {"apple", 1}, {"APPLE", 1}, {"hello", 1}, {"The", 1}, {"zebra", 1}, {"Queen", 1}, {"ugly", 1},
      {"3d", 1},     // first character not a letter: main list 0
      {"-ish", 1},   {"3D", 1},
      {"dog's", 1},  // the "'s" rule
      {"DOG'S", 1},  {"dogs", 0}, {"dog'", 0},
      {"'s", 0},     // the empty word is unknown
      {"s", 0},      {"", 0},     {"apples", 0},
      {"4x4", 0},    {"'tis", 0}, {"-", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SPELLCHECK(c.word.c_str()), c.known) << c.word;
}

TEST_F(Lookup, WordInTheWrongLetterListIsNotFound) {
  // A damaged or hand-made dictionary that files "apple" under Z: lookup goes by first letter.
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < kMainLists; ++i) {
    WordList l(0, 0);
    if (i == 1) l.Insert("apple");
    AppendStoredList(bytes, l);
  }
  WriteBytes(dir / "Odd.DIC", bytes);
  ASSERT_EQ(LOADDIC("Odd.DIC"), -1);
  EXPECT_EQ(SPELLCHECK("apple"), 0);
}

TEST_F(Lookup, OverlongWords) {
  const std::string w255(255, 'a');
  const std::string w256(256, 'a');
  ADDWORD(w255.c_str());
  EXPECT_EQ(SPELLCHECK(w255.c_str()), 1);
  ADDWORD(w256.c_str());
  IGNOREWORD(w256.c_str());
  EXPECT_EQ(lib->PrivateWordCount(), 1u);
  EXPECT_EQ(lib->IgnoredWordCount(), 0u);
  EXPECT_EQ(SPELLCHECK(w256.c_str()), 0);
  EXPECT_EQ(SPELLCHECK((w255 + "'s").c_str()), 1);  // 257 characters: the stem is looked up
}

TEST_F(Lookup, AddWordKeepsOneEntryWhateverTheCase) {
  ADDWORD("hallo");
  ADDWORD("Hallo");
  ADDWORD("HALLO");
  EXPECT_EQ(lib->PrivateWordCount(), 1u);
  EXPECT_EQ(SPELLCHECK("hAlLo"), 1);
  IGNOREWORD("xyzzy");
  IGNOREWORD("XYZZY");
  EXPECT_EQ(lib->IgnoredWordCount(), 1u);
  EXPECT_EQ(SPELLCHECK("Xyzzy"), 1);
}

TEST_F(Lookup, FullPrivateDictionary) {
  std::vector<std::string> words;
  for (int i = 0; i < 16380; ++i) words.push_back("w" + std::to_string(100000 + i));
  Reload();  // the unload saves the empty private dictionary first
  WriteBytes(dir / "Private.DIC", StoredListBytes(words));
  ASSERT_EQ(ORTHOKITINIT(), -1);
  ASSERT_EQ(lib->PrivateWordCount(), 16380u);
  ADDWORD("another");
  EXPECT_TRUE(Shown("Custom Dictionary is Full.", "Custom Dictionary Error"));
  EXPECT_EQ(SPELLCHECK("another"), 0);
}

TEST_F(Lookup, IgnoreListOverflowIsReported) {
  for (int i = 0; i < 16380; ++i) IGNOREWORD(("w" + std::to_string(100000 + i)).c_str());
  ASSERT_EQ(lib->IgnoredWordCount(), 16380u);
  IGNOREWORD("another");
  EXPECT_TRUE(Shown("Insufficient Memory to Perform Operation", "Custom Dictionary Error"));
  EXPECT_EQ(lib->IgnoredWordCount(), 16380u);
}

TEST(LookupBeforeInit, NothingIsKnownAndNothingBreaks) {
  TempDir d;
  auto record = std::make_shared<UiRecord>();
  Library lib(d.path());
  lib.SetUi(std::make_unique<ScriptedUi>(record));
  EXPECT_EQ(lib.SpellCheck("the"), 0);
  lib.AddWord("word");
  lib.IgnoreWord("word");
  EXPECT_EQ(lib.SpellCheck("word"), 0);
  EXPECT_STREQ(lib.SuggestWord("teh", 0), "");
  EXPECT_EQ(record->items, std::vector<std::string>{"[No Suggestions]"});
}

}  // namespace
}  // namespace orthokit::test
