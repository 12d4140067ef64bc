// A hash index over the main dictionary's lists, built once when they are read: one probe tells
// in which lists a word stands, where a binary search per list compared it some fifteen times.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wordlist.hpp"

namespace orthokit {

class MainIndex {
 public:
  // Indexes every word of the lists by its lower-case form. Lists ordered with regard to case
  // compare otherwise: with one of them the index stays unusable and lookups search the lists.
  void Build(std::span<const WordList> lists);
  void Clear();
  bool Usable() const { return usable_; }
  // Bit i set: the word stands in list i, compared without regard to case.
  std::uint32_t ListsOf(std::string_view word) const;

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t offset = 0;  // of the lower-case form in keys_
    std::uint16_t size = 0;    // 0: free
    std::uint32_t lists = 0;
  };

  std::vector<Slot> slots_;
  std::string keys_;
  bool usable_ = false;
};

}  // namespace orthokit
