// The stored object format of the dictionary files: tagged word lists (250 case-insensitive,
// 69 case-sensitive), plain lists of objects (50), and the main dictionary of eight lists with
// its optional substitution alphabet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wordlist.hpp"

namespace orthokit {

// Stream statuses of file reads and writes.
enum StreamStatus : int {
  kStreamOk = 0,
  kStreamNoAccess = -1,
  kStreamSetup = -2,
  kStreamReadPastEnd = -3,
  kStreamWrite = -4,
  kStreamUnknownTag = -5,
};

inline constexpr std::uint16_t kTagNone = 0;
inline constexpr std::uint16_t kTagWordList = 250;
inline constexpr std::uint16_t kTagCaseWordList = 69;
inline constexpr std::uint16_t kTagPlainList = 50;
inline constexpr std::size_t kEmptyStoredListSize = 9;
inline constexpr std::size_t kMaxAlphabet = 39;
inline constexpr std::size_t kMainLists = 8;

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool U16(std::uint16_t& v);
  bool U8(std::uint8_t& v);
  bool Text(std::size_t n, std::string& out);
  bool AtEnd() const { return pos_ >= bytes_.size(); }
  std::size_t Remaining() const { return bytes_.size() - pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Reads one tagged object that must be a word list. A stored "no object" (tag 0) and a plain
// list of objects (tag 50) both give an empty list: neither holds words. Returns a StreamStatus.
int ReadStoredList(ByteReader& in, std::optional<WordList>& out);

struct MainDictionary {
  std::array<std::optional<WordList>, kMainLists> lists;
  std::string alphabet;  // empty: keep the default alphabet
};

// The eight main lists and the optional alphabet string (a missing or cut string is no error).
int ReadMainDictionary(std::span<const std::uint8_t> bytes, MainDictionary& out);

void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t v);
// One stored word list: tag 250 (69 for a case-sensitive list), count, limit, delta, the words,
// duplicates flag 0.
void AppendStoredList(std::vector<std::uint8_t>& out, const WordList& list);
void AppendAlphabet(std::vector<std::uint8_t>& out, std::string_view alphabet);

}  // namespace orthokit
