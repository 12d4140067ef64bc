// Suggestion generation, the "Spelling" dialog, placement, caption and the Visual Basic forms.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "helpers.hpp"
#include "orthokit.h"
#include "text.hpp"

namespace orthokit::test {
namespace {

// Exercises suggestions from the generated candidates up to the text handed back to the caller.
// SetUp writes a small dictionary and then initialises the library, in that order, since the words
// must be on disk when it loads. Tests call the C entry points and inspect the scripted ui object,
// which runs a given action inside the dialog and records what the dialog showed. A test that
// needs other words writes another dictionary and loads it, and one that needs a fresh start calls
// Reload before initialising again. Placement and case adjustment are also checked directly,
// without a dialog.
class Suggest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    WriteMain("MainUS.DIC", {"tech", "ten", "eh", "ice", "die", "cat", "cut", "apple"}, {"the", "a"});
    ASSERT_EQ(ORTHOKITINIT(), -1);
  }
  // Splits the list text at its blanks and expects one after each suggestion, the last included:
  // "eh ten " gives "eh" and "ten". An empty text gives an empty vector.
  std::vector<std::string> List(const char* w) {
    std::vector<std::string> out;
    std::string text = SUGGESTWORDLIST(w);
    std::size_t pos = 0;
    while (pos < text.size()) {
      const auto sp = text.find(' ', pos);
      EXPECT_NE(sp, std::string::npos);
      out.push_back(text.substr(pos, sp - pos));
      pos = sp + 1;
    }
    return out;
  }
};

TEST_F(Suggest, GenerationTable) {
  struct Case {
    const char* word;
    std::vector<std::string> want;
  };
  // For "teh", dropping t gives "eh", inserting c gives "tech", replacing h by n gives "ten" and
  // swapping the last two letters gives "the". Inserted letters are lower case, hence "IcE" and
  // "dIE". This list does not recapitalise, so "Teh" without its T stays "eh", unlike in the
  // dialog.
  const std::vector<Case> cases = {
      {"teh", {"eh", "tech", "ten", "the"}},  // deletion, insertion, substitution, transposition
      {"Teh", {"eh", "Tech", "Ten", "The"}},  // candidates keep the case of the word
      {"ie", {"i.e.", "ice", "die"}},         // insertions and the "i.e." rule
      {"IE", {"i.e.", "IcE", "dIE"}},
      {"ct", {"cat", "cut"}},
      {"b", {"a"}},                           // one character: no deletion
      {"zzzz", {}},
  };
  for (const auto& c : cases) {
    auto want = c.want;
    // The rows name their words in any handy order; the library's list is sorted without regard to
    // case, so the expectation is sorted the same way.
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
    EXPECT_EQ(List(c.word), want) << c.word;
  }
}

TEST_F(Suggest, NoInsertionsFrom20CharactersOn) {
  // The 21-letter word is there to show up if an insertion were tried on 20 letters. From 19
  // letters, the 18-letter word comes by deletion and the 20-letter one by insertion.
  WriteMain("Long.DIC", {std::string(20, 'a'), std::string(21, 'a'), std::string(18, 'a')});
  ASSERT_EQ(LOADDIC("Long.DIC"), -1);
  const std::string w19(19, 'a'), w20(20, 'a');
  EXPECT_EQ(List(w19.c_str()), (std::vector<std::string>{std::string(18, 'a'), std::string(20, 'a')}));
  EXPECT_EQ(List(w20.c_str()), (std::vector<std::string>{std::string(20, 'a')}));  // substitution gives w itself
}

TEST_F(Suggest, WordListTextStaysBelow1022Characters) {
  // Every single substitution of an 8-letter word is known: 208 suggestions of 8 characters.
  const std::string base = "abcdefgh";
  std::vector<std::string> words;
  for (std::size_t i = 0; i < base.size(); ++i) {
    for (char c = 'a'; c <= 'z'; ++c) {
      std::string w = base;
      w[i] = c;
      words.push_back(w);
    }
  }
  WriteMain("Many.DIC", words);
  ASSERT_EQ(LOADDIC("Many.DIC"), -1);
  const std::string text = SUGGESTWORDLIST("abcdefgh");
  EXPECT_LT(text.size(), 1022u);
  // With 9 characters to a suggestion and its blank, 113 of them make 1017, while 114 would make
  // 1026. So the limits here and the remainder check below leave 1017 as the only length that
  // passes.
  EXPECT_GE(text.size(), 1022u - 9);  // one more suggestion of 8 characters would not fit
  EXPECT_EQ(text.back(), ' ');
  EXPECT_EQ(text.size() % 9, 0u);  // each suggestion followed by exactly one blank
  char buf[1024];
  SUGGESTVBWORDLIST("abcdefgh", buf);
  EXPECT_EQ(text, buf);
}

TEST_F(Suggest, CaseAdjustment) {
  struct Case {
    const char* w;
    const char* suggestion;
    const char* shown;
  };
  // The rows show three outcomes. A word starting in lower case makes the suggestion lower case,
  // accented letters included. A word with no character of 97 or more makes it all capitals.
  // Otherwise only the first letter is raised and the rest stays, as in "tHe" to "THe"; the digit
  // 4 is below 97 and so counts like a capital.
  const std::vector<Case> cases = {
      {"teh", "The", "the"}, {"Teh", "the", "The"}, {"TEH", "the", "THE"}, {"TEh", "tHe", "THe"},
      {"4EH", "the", "THE"},  // no character of 97 or more: all capitals
      {"4EH", "iPod", "IPOD"}, {"4eh", "iPod", "IPod"}, {"\xe9t\xe9", "\xc9T\xc9", "\xe9t\xe9"},
  };
  for (const auto& c : cases) EXPECT_EQ(AdjustCase(c.w, c.suggestion), c.shown) << c.w << " " << c.suggestion;
}

TEST_F(Suggest, DialogOpening) {
  struct Case {
    const char* w;
    std::vector<std::string> items;
    int selected;
    std::string edit;
    bool has_suggestions;
  };
  // Here the items are already adjusted to the case of the word, so "Teh" shows "Eh" where the
  // plain list has "eh". The edit field starts with the selected item, or with the word itself
  // when there is nothing to select.
  const std::vector<Case> cases = {
      {"teh", {"eh", "tech", "ten", "the"}, 2, "ten", true},  // "teh" would stand before "ten"
      {"Teh", {"Eh", "Tech", "Ten", "The"}, 2, "Ten", true},
      {"TEH", {"EH", "TECH", "TEN", "THE"}, 2, "TEN", true},
      {"zzz", {"[No Suggestions]"}, -1, "zzz", false},
      {"appl", {"apple"}, 0, "apple", true},  // one suggestion: item 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    SUGGESTWORD(c.w);
    EXPECT_EQ(ui->word, c.w);
    EXPECT_EQ(ui->items, c.items);
    EXPECT_EQ(ui->selected, c.selected);
    EXPECT_EQ(ui->edit, c.edit);
    EXPECT_EQ(ui->has_suggestions, c.has_suggestions);
    EXPECT_EQ(ui->default_focus, !c.has_suggestions);
  }
}

TEST_F(Suggest, SelectionIsAtMostTheLastItem) {
  WriteMain("Sel.DIC", {"aa", "ab"});
  ASSERT_EQ(LOADDIC("Sel.DIC"), -1);
  // "az" would stand after both words, at index 2, so the selection is held back to 1.
  SUGGESTWORD("az");
  EXPECT_EQ(ui->items, (std::vector<std::string>{"aa", "ab"}));
  EXPECT_EQ(ui->selected, 1);
}

TEST_F(Suggest, DialogCommands) {
  struct Case {
    const char* name;
    // Runs while the dialog is open and plays the user. The answers are used for the question
    // about an unknown word, and the result is what SUGGESTWORD must return.
    std::function<void(SpellingDialog&)> act;
    std::deque<Answer> answers;
    std::string result;
    bool added;
    bool ignored;
    bool asked;
  };
  // All cases start from "Teh", whose items are "Eh", "Tech", "Ten" and "The" with index 2
  // selected. So a plain Change gives "Ten", and a double click on 3 gives "The". Answering No to
  // the question still returns the typed word; it is just not added.
  const std::vector<Case> cases = {
      {"Cancel", [](SpellingDialog& d) { d.Command(dlg::kCancel); }, {}, "", false, false, false},
      {"Ignore", [](SpellingDialog& d) { d.Command(dlg::kIgnore); }, {}, "Teh", false, false, false},
      {"Ignore All", [](SpellingDialog& d) { d.Command(dlg::kIgnoreAll); }, {}, "Teh", false, true, false},
      {"Add", [](SpellingDialog& d) { d.Command(dlg::kAdd); }, {}, "Teh", true, false, false},
      {"Change to the selected suggestion", [](SpellingDialog& d) { d.Command(dlg::kChange); }, {}, "Ten", false,
       false, false},
      {"Change to a typed known word",
       [](SpellingDialog& d) {
         d.SetEditText("apple");
         d.Command(dlg::kChange);
       },
       {}, "apple", false, false, false},
      {"Change to an unknown word, Yes",
       [](SpellingDialog& d) {
         d.SetEditText("Tehran");
         d.Command(dlg::kChange);
       },
       {Answer::kYes}, "Tehran", false, false, true},
      {"Change to an unknown word, No",
       [](SpellingDialog& d) {
         d.SetEditText("Tehran");
         d.Command(dlg::kChange);
       },
       {Answer::kNo}, "Tehran", false, false, true},
      {"Change with an empty Change to: is refused, the dialog stays open",
       [](SpellingDialog& d) {
         d.SetEditText("");
         d.Command(dlg::kChange);
         EXPECT_FALSE(d.Closed());
         d.Command(dlg::kIgnore);
       },
       {}, "Teh", false, false, false},
      {"Double click", [](SpellingDialog& d) { d.DoubleClick(3); }, {}, "The", false, false, false},
      {"Selection then double click",
       [](SpellingDialog& d) {
         d.SelectionChanged(1);
         EXPECT_EQ(d.EditText(), "Tech");
         d.DoubleClick(1);
       },
       {}, "Tech", false, false, false},
      {"Commands that do not close",
       [](SpellingDialog& d) {
         d.Command(dlg::kSuggestions);
         // Only indexes 0 to 3 exist, so a double click on 17 must take nothing and leave the
         // dialog open.
         d.DoubleClick(17);
         EXPECT_FALSE(d.Closed());
         d.Command(dlg::kIgnore);
       },
       {}, "Teh", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: unloading saves the private dictionary, so the files are removed after it
    // and before the next initialising reads them. Otherwise a word added in one case would be
    // known in the next.
    Reload();
    std::filesystem::remove(dir / "Private.DIC");
    std::filesystem::remove(dir / "Private.BAK");
    ASSERT_EQ(ORTHOKITINIT(), -1);
    ui->messages.clear();
    ui->answers = c.answers;
    ui->spelling = c.act;
    const char* r = SUGGESTWORD("Teh");
    EXPECT_EQ(std::string(r), c.result);
    // A word is added either by Add or by a Yes to the question. The front of the answers is read
    // only when a question was expected, because in the other cases the queue is empty.
    EXPECT_EQ(lib->PrivateWordCount(), c.added ? 1u : (c.asked && c.answers.front() == Answer::kYes ? 1u : 0u));
    EXPECT_EQ(lib->IgnoredWordCount(), c.ignored ? 1u : 0u);
    if (c.added || c.ignored) {
      // The stored word was "Teh", so finding "teh" also shows that the lookup ignores case.
      EXPECT_EQ(SPELLCHECK("teh"), 1);
    }
    EXPECT_EQ(Shown("Do You wish to Add this word?.", "Word not in Dictionary"), c.asked);
    if (c.asked) {
      EXPECT_TRUE(ui->messages.back().yes_no);
      EXPECT_TRUE(ui->messages.back().beep);
      EXPECT_EQ(ui->messages.back().owner, ORTHOKIT_EXT_OWNER_SPELLING);  // owned by the dialog
      EXPECT_EQ(SPELLCHECK("tehran"), c.answers.front() == Answer::kYes ? 1 : 0);
    }
  }
}

TEST_F(Suggest, NoSuggestionsKeepsTheWord) {
  ui->spelling = [](SpellingDialog& d) {
    d.SetEditText("typing");
    // The placeholder is not a word to take: picking it puts the original word back over the typed
    // text. The Change below then concerns "qqq", which is unknown, so a No is kept ready for the
    // question.
    d.SelectionChanged(0);  // picking "[No Suggestions]"
    EXPECT_EQ(d.EditText(), "qqq");
    d.DoubleClick(0);  // no suggestion to take
    EXPECT_FALSE(d.Closed());
    d.Command(dlg::kChange);
  };
  ui->answers = {Answer::kNo};
  EXPECT_STREQ(SUGGESTWORD("qqq"), "qqq");
}

TEST_F(Suggest, Placement) {
  // 640 x 480 screen; the dialog is 206 x 78 dialog units = 309 x 126 pixels.
  const int x = 640 / 2 - 309 / 2;
  SUGGESTWORD("teh");
  DISPLAYATTOP();
  SUGGESTWORD("teh");
  SUGGESTWORD("teh");  // the request lasted one dialog
  DISPLAYATPOSITION(100, 50);
  // With both requests pending, the explicit position wins although the request for the top came
  // later.
  DISPLAYATTOP();
  SUGGESTWORD("teh");
  ASSERT_EQ(ui->positions.size(), 4u);
  EXPECT_EQ(ui->positions[0], (Point{x, 480 - 126 - 2}));
  EXPECT_EQ(ui->positions[1], (Point{x, 2}));
  EXPECT_EQ(ui->positions[2], (Point{x, 480 - 126 - 2}));
  EXPECT_EQ(ui->positions[3], (Point{100, 50}));
}

TEST(Placement, Arithmetic) {
  PlacementRequests r;
  // Width and half-width are rounded separately: 400 - 150 = 250, whereas halving the difference
  // of 499 would give 249. The height gives 600 - 100 - 2 = 498.
  EXPECT_EQ(PlaceDialog({800, 600}, {301, 100}, r), (Point{400 - 150, 498}));
  r.top = true;
  EXPECT_EQ(PlaceDialog({800, 600}, {301, 100}, r), (Point{250, 2}));
  // PlaceDialog clears the request it has used, which is what limits a request to one dialog.
  EXPECT_FALSE(r.top);
  r.position = true;
  // A requested position is taken as it is, even when it lies off the screen.
  r.at = {-5, 7};
  EXPECT_EQ(PlaceDialog({800, 600}, {301, 100}, r), (Point{-5, 7}));
  EXPECT_FALSE(r.position);
}

TEST_F(Suggest, SelectDictionaryIsPlacedTheSameWay) {
  // A second main dictionary makes initialising show the selection dialog. That dialog uses up the
  // request for the top, so the spelling dialog after it is back at the bottom.
  WriteMain("MainUK.DIC", {"colour"});
  Reload();
  DISPLAYATTOP();
  ASSERT_EQ(ORTHOKITINIT(), -1);
  SUGGESTWORD("teh");
  ASSERT_EQ(ui->positions.size(), 2u);
  EXPECT_EQ(ui->positions[0].y, 2);
  EXPECT_EQ(ui->positions[1].y, 480 - 126 - 2);
}

TEST_F(Suggest, Caption) {
  SUGGESTWORD("teh");
  EXPECT_EQ(ui->caption, "Spelling - [American]");
  SETSPELLCAPTION("Proof reading the letter to the editor");
  SUGGESTWORD("teh");
  EXPECT_EQ(ui->caption, "Proof reading the letter to the");  // 31 characters
  // An empty caption brings the default back, including the name of the dictionary.
  SETSPELLCAPTION("");
  SUGGESTWORD("teh");
  EXPECT_EQ(ui->caption, "Spelling - [American]");
}

TEST_F(Suggest, WordTooLong) {
  std::string w(256, 'q');
  const char* r = SUGGESTWORD(w.c_str());
  // Compares addresses, not text: an overlong word comes back as the caller's own pointer.
  EXPECT_EQ(r, w.c_str());
  EXPECT_EQ(ui->spelling_runs, 0);
  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_EQ(ui->messages[0].text, w);
  EXPECT_EQ(ui->messages[0].caption, "Word Too Long!");
  EXPECT_TRUE(ui->messages[0].beep);
  // The list form refuses the word silently too, as the unchanged message count further down
  // confirms.
  EXPECT_STREQ(SUGGESTWORDLIST(w.c_str()), "");
  char buf[300];
  std::memcpy(buf, w.c_str(), w.size() + 1);
  SUGGESTVBWORD(buf);
  EXPECT_EQ(std::string(buf), w);
  EXPECT_EQ(ui->messages.size(), 1u);  // the VB form shows nothing
  // The modal form, unlike the plain one above, does show the message, and it also leaves the
  // buffer as it was.
  SUGGESTMODALVBWORD(7, buf);
  EXPECT_EQ(std::string(buf), w);
  EXPECT_EQ(ui->messages.size(), 2u);
}

// A caller may hand a returned pointer straight back as an argument. The library must therefore
// take in the argument before it writes a new result over the same buffer.
TEST_F(Suggest, LibraryBuffersPassedBackIn) {
  ui->spelling = [](SpellingDialog& d) { d.Command(dlg::kIgnore); };
  const char* first = SUGGESTWORD("teh");
  EXPECT_STREQ(SUGGESTWORD(first), "teh");
  EXPECT_EQ(ui->items, (std::vector<std::string>{"eh", "tech", "ten", "the"}));
  ASSERT_STREQ(SUGGESTWORDLIST("eh"), "eh ");
  EXPECT_STREQ(SUGGESTWORDLIST(SUGGESTWORDLIST("eh")), "eh ");  // "eh " without its blank
  EXPECT_STREQ(SUGGESTWORDLIST(SUGGESTWORD("teh")), "eh tech ten the ");
  EXPECT_EQ(LOADDIC(GETDICNAME()), -1);
  EXPECT_EQ(SETDIC(GETDICNAME()), 1);
}

TEST_F(Suggest, VisualBasicForms) {
  ui->spelling = [](SpellingDialog& d) { d.DoubleClick(3); };
  // The result replaces the word in the caller's own buffer, so that buffer needs room for a
  // suggestion longer than the word.
  char word[256] = "Teh";
  SUGGESTVBWORD(word);
  EXPECT_STREQ(word, "The");
  EXPECT_EQ(ui->owner, 0);
  std::strcpy(word, "teh");
  SUGGESTMODALVBWORD(42, word);
  EXPECT_STREQ(word, "the");
  EXPECT_EQ(ui->owner, 42);
  EXPECT_STREQ(SUGGESTMODALWORD(9, "teh"), "the");
  EXPECT_EQ(ui->owner, 9);
  // Filled with x so that the string comparison passes only if the terminator is written as well;
  // "1.4" and its terminator take exactly these four bytes.
  char ver[4] = {'x', 'x', 'x', 'x'};
  GETVBVER(ver);
  EXPECT_STREQ(ver, "1.4");
  EXPECT_STREQ(GETVER(), "1.4");
  char list[1024];
  SUGGESTVBWORDLIST("teh", list);
  EXPECT_STREQ(list, "eh tech ten the ");
}

}  // namespace
}  // namespace orthokit::test
