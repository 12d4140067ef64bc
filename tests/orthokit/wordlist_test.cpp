// Word lists and the stored list format.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "stored.hpp"
#include "text.hpp"
#include "wordindex.hpp"
#include "wordlist.hpp"

namespace orthokit::test {
namespace {

TEST(WordList, KeepsCaseInsensitiveOrderWithoutDuplicates) {
  // Starts with room for 4 words and grows by 2, so the six words kept below also show that the
  // list grows past its first capacity.
  WordList l(4, 2);
  // Eight inserts leave six words. "apple" and "APPLE" equal "Apple" without regard to case, and
  // the spelling that came first stays.
  for (const char* w : {"pear", "Apple", "banana", "apple", "APPLE", "Zebra", "_under", "[x"}) l.Insert(w);
  // Letters compare as lower case: "_" (0x5F) and "[" (0x5B) sort before "a".
  const std::vector<std::string> want = {"[x", "_under", "Apple", "banana", "pear", "Zebra"};
  EXPECT_EQ(l.Words(), want);
  EXPECT_TRUE(l.Contains("BANANA"));
  EXPECT_FALSE(l.Contains("banan"));
  // The result is the index of the first word not below "b": "[x", "_under" and "Apple" take 0 to
  // 2, so "banana" at 3 is the answer.
  EXPECT_EQ(l.LowerBound("b"), 3u);
  EXPECT_EQ(l.Insert("PEAR"), InsertResult::kPresent);
}

TEST(WordList, CaseSensitiveListKeepsBothSpellings) {
  // The third argument makes case count, so "Hello" and "hello" are two words and "HELLO" is a
  // third one that was never added.
  WordList l(4, 2, true);
  EXPECT_EQ(l.Insert("Hello"), InsertResult::kAdded);
  EXPECT_EQ(l.Insert("hello"), InsertResult::kAdded);
  EXPECT_TRUE(l.Contains("Hello"));
  EXPECT_FALSE(l.Contains("HELLO"));
}

TEST(WordList, RefusesTheWord16381) {
  WordList l(16380, 128);
  std::vector<std::string> words;
  // Counting from 100000 keeps each number at six digits, so w100000 to w116379 are distinct and
  // already in order.
  for (int i = 0; i < 16380; ++i) words.push_back("w" + std::to_string(100000 + i));
  l.Assign(words);
  ASSERT_EQ(l.Size(), 16380u);
  // The delta of 128 does not help here: 16380 words is the hard limit, and a new word is refused
  // rather than growing the list.
  EXPECT_EQ(l.Insert("another"), InsertResult::kFull);
  // A word already in a full list is reported as present, so the search has to come before the
  // check for room.
  EXPECT_EQ(l.Insert("w100000"), InsertResult::kPresent);
}

// ListsOf answers with a bit mask in which bit n stands for lists[n]. "and" is in lists 0 and 1,
// giving 1 + 2 = 3; "bee" is only in list 2, giving 4.
TEST(MainIndex, AnswersAsTheListsDo) {
  std::vector<WordList> lists(3, WordList(16, 4));
  lists[0].Assign({"the", "and", "Caf\xe9", "a"});
  // "apple" is also the start of "apples", so the index must tell a whole word from a prefix:
  // "appl" and "applesauce" both get 0.
  lists[1].Assign({"apple", "apples", "and", "\x9cuvre"});
  lists[2].Assign({"bee", "be", "BEE"});
  MainIndex index;
  index.Build(lists);
  ASSERT_TRUE(index.Usable());
  struct Case {
    const char* word;
    std::uint32_t lists;
  };
  for (const Case& c : std::initializer_list<Case>{{"the", 1}, {"THE", 1}, {"and", 3}, {"CAF\xc9", 1},
                                                    {"caf", 0}, {"cafe", 0}, {"apple", 2}, {"appl", 0},
                                                    {"applesauce", 0}, {"\x8cUVRE", 2}, {"bee", 4},
                                                    {"be", 4}, {"b", 0}, {"a", 1}, {"", 0}}) {
    EXPECT_EQ(index.ListsOf(c.word), c.lists) << c.word;
    for (std::size_t l = 0; l < lists.size(); ++l) {
      // Checks the expected mask against the lists themselves, one bit at a time: for "and", 3 >>
      // 1 is 1, so list 1 must contain it, and 3 >> 2 is 0, so list 2 must not.
      EXPECT_EQ(lists[l].Contains(c.word), ((c.lists >> l) & 1) != 0) << c.word << " in list " << l;
    }
  }
  // The long word begins with "a", itself a word of list 0, yet must match nothing.
  EXPECT_EQ(index.ListsOf(std::string(256, 'a')), 0u);
  index.Clear();
  EXPECT_FALSE(index.Usable());
  // A cleared index answers 0 just as it does for an unknown word, so a caller has to ask Usable()
  // before trusting a 0.
  EXPECT_EQ(index.ListsOf("the"), 0u);
}

// One list ordered with case spoils the index for all of them: even "one", from the ordinary list,
// is answered with 0.
TEST(MainIndex, ListOrderedWithCaseLeavesItUnusable) {
  std::vector<WordList> lists{WordList(4, 2), WordList(4, 2, true)};
  lists[0].Insert("one");
  lists[1].Insert("Two");
  MainIndex index;
  index.Build(lists);
  EXPECT_FALSE(index.Usable());
  EXPECT_EQ(index.ListsOf("one"), 0u);
}

TEST(Text, AnsiCaseMapping) {
  // The distance between the cases is not constant: 0xE9 goes down by 0x20 to 0xC9, but 0x9C goes
  // down by 0x10 to 0x8C.
  EXPECT_EQ(ToAnsiUpper("caf\xe9 \x9c"), "CAF\xc9 \x8c");
  EXPECT_EQ(ToAnsiLower("\xc0\xd7\xde"), "\xe0\xd7\xfe");  // the multiplication sign stays
  EXPECT_EQ(CompareNoCase("\xc9tude", "\xe9TUDE"), 0);
}

TEST(StoredList, RoundTripKeepsWordsLimitAndDelta) {
  WordList l(100, 7);
  for (const char* w : {"gamma", "Alpha", "beta"}) l.Insert(w);
  std::vector<std::uint8_t> bytes;
  AppendStoredList(bytes, l);
  // Four 16-bit header numbers make 8 bytes, each word is a 16-bit length plus its text, and one
  // flag byte ends the list: 8 + 14 + 6 + 1 = 29.
  ASSERT_EQ(bytes.size(), 8u + (2 + 5) * 2 + (2 + 4) + 1);
  // Numbers are stored low byte first, so each of these small values shows whole in the first byte
  // of its pair.
  EXPECT_EQ(bytes[0], 250);
  EXPECT_EQ(bytes[2], 3);   // count
  EXPECT_EQ(bytes[4], 100); // limit
  EXPECT_EQ(bytes[6], 7);   // delta
  EXPECT_EQ(bytes.back(), 0);
  ByteReader in(bytes);
  std::optional<WordList> back;
  ASSERT_EQ(ReadStoredList(in, back), kStreamOk);
  EXPECT_EQ(back->Words(), l.Words());
  EXPECT_EQ(back->Capacity(), 100u);
  EXPECT_EQ(back->Delta(), 7u);
}

TEST(StoredList, EmptyListIsNineBytes) {
  std::vector<std::uint8_t> bytes;
  AppendStoredList(bytes, WordList(0, 0));
  EXPECT_EQ(bytes.size(), kEmptyStoredListSize);
}

// Writes only the four header numbers. Words and the closing flag byte are left to the caller,
// which lets a case state a count that its data does not honour.
std::vector<std::uint8_t> Header(std::uint16_t tag, std::uint16_t count, std::uint16_t limit, std::uint16_t delta) {
  std::vector<std::uint8_t> b;
  AppendU16(b, tag);
  AppendU16(b, count);
  AppendU16(b, limit);
  AppendU16(b, delta);
  return b;
}

// The text follows its 16-bit length with no terminator.
void AddWord(std::vector<std::uint8_t>& b, const std::string& w) {
  AppendU16(b, static_cast<std::uint16_t>(w.size()));
  b.insert(b.end(), w.begin(), w.end());
}

TEST(StoredList, ReaderCases) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int status;
    std::vector<std::string> words;
  };
  std::vector<Case> cases;
  {
    auto b = Header(250, 2, 1, 5);  // a limit below the count is taken as the count
    AddWord(b, "zeta");
    AddWord(b, "Alpha");  // out of order in the file: sorted when read
    b.push_back(0);
    cases.push_back({"small limit, unsorted", b, kStreamOk, {"Alpha", "zeta"}});
  }
  {
    // Tag 69 orders with case, so both spellings survive, and "ABC" comes first because 'A' (0x41)
    // is below 'a' (0x61).
    auto b = Header(69, 2, 2, 5);
    AddWord(b, "abc");
    AddWord(b, "ABC");
    b.push_back(0);
    cases.push_back({"case-sensitive tag 69", b, kStreamOk, {"ABC", "abc"}});
  }
  {
    // The count of 2 includes the entry of length zero, which is read past but not kept as a word.
    auto b = Header(250, 2, 2, 5);
    AddWord(b, "");
    AddWord(b, "word");
    b.push_back(0);
    cases.push_back({"entry without text", b, kStreamOk, {"word"}});
  }
  {
    // Entries under tag 50 are whole objects, each with its own tag. The inner list is read to its
    // end but its "x" does not reach the result, and no flag byte follows the last entry.
    auto b = Header(50, 2, 2, 1);
    auto inner = Header(250, 1, 1, 1);
    AddWord(inner, "x");
    inner.push_back(0);
    b.insert(b.end(), inner.begin(), inner.end());
    AppendU16(b, 0);  // an empty slot
    cases.push_back({"plain list of objects", b, kStreamOk, {}});
  }
  // Tag 0 is complete after two bytes. The reader must still fill in an empty list, because the
  // loop below dereferences the result on success.
  cases.push_back({"no object", {0, 0}, kStreamOk, {}});
  cases.push_back({"unknown tag", Header(251, 0, 0, 0), kStreamUnknownTag, {}});
  // One above the limit. Only the header is present, so a reader that accepted the count would run
  // off the end and report a different status.
  cases.push_back({"count above 16380", Header(250, 16381, 16381, 0), kStreamUnknownTag, {}});
  {
    // The word itself is complete; lacking just the final byte is already a read error.
    auto b = Header(250, 1, 1, 1);
    AddWord(b, "abc");
    cases.push_back({"missing duplicates flag", b, kStreamReadPastEnd, {}});
  }
  {
    auto b = Header(250, 1, 1, 1);
    AppendU16(b, 10);
    b.push_back('a');
    cases.push_back({"word cut short", b, kStreamReadPastEnd, {}});
  }
  {
    // Each header announces one entry, which is the next header. Getting the unknown tag status
    // instead of a read past the end shows that the reader gives up on depth before the 40 headers
    // are used up.
    std::vector<std::uint8_t> b;
    for (int i = 0; i < 40; ++i) {
      auto h = Header(50, 1, 1, 1);
      b.insert(b.end(), h.begin(), h.end());
    }
    cases.push_back({"nesting without end", b, kStreamUnknownTag, {}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader in(c.bytes);
    std::optional<WordList> out;
    EXPECT_EQ(ReadStoredList(in, out), c.status);
    if (c.status == kStreamOk) {
      EXPECT_EQ(out->Words(), c.words);
    }
  }
}

TEST(StoredList, EveryTruncationOfAMainDictionaryIsAReadError) {
  const auto full = MainDictionaryBytes({"apple", "banana", "cherry", "zulu"}, {"the"}, "abc");
  for (std::size_t n = 0; n < full.size(); ++n) {
    std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    MainDictionary dic;
    const int st = ReadMainDictionary(cut, dic);
    // Cut inside the alphabet string the lists are complete: the string is simply missing.
    bool lists_complete = true;
    {
      // Finds the expected status by reading the same cut bytes list by list, so the test needs no
      // fixed offset for where the lists end.
      ByteReader probe(cut);
      for (std::size_t i = 0; i < kMainLists && lists_complete; ++i) {
        std::optional<WordList> l;
        lists_complete = ReadStoredList(probe, l) == kStreamOk;
      }
    }
    if (lists_complete) {
      EXPECT_EQ(st, kStreamOk) << n;
      EXPECT_TRUE(dic.alphabet.empty()) << n;
    } else {
      EXPECT_EQ(st, kStreamReadPastEnd) << n;
    }
  }
  MainDictionary dic;
  ASSERT_EQ(ReadMainDictionary(full, dic), kStreamOk);
  EXPECT_EQ(dic.alphabet, "abc");
  EXPECT_TRUE(dic.lists[0]->Contains("THE"));
  EXPECT_TRUE(dic.lists[1]->Contains("zulu"));
  EXPECT_TRUE(dic.lists[4]->Contains("apple"));
}

TEST(StoredList, AlphabetIsCutTo39Characters) {
  // No alphabet is passed here, so the test can append its own length and text. The length of 50
  // is truthful: the cut to 39 is made when reading and is not an error.
  auto bytes = MainDictionaryBytes({"apple"});
  const std::string long_alphabet(50, 'q');
  AppendU16(bytes, static_cast<std::uint16_t>(long_alphabet.size()));
  bytes.insert(bytes.end(), long_alphabet.begin(), long_alphabet.end());
  MainDictionary dic;
  ASSERT_EQ(ReadMainDictionary(bytes, dic), kStreamOk);
  EXPECT_EQ(dic.alphabet, std::string(39, 'q'));
}

}  // namespace
}  // namespace orthokit::test
