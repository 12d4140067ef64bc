// The sorted word list that every dictionary, the ignore list and the suggestion list are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orthokit {

inline constexpr std::size_t kMaxListWords = 16380;

enum class InsertResult { kAdded, kPresent, kFull };

class WordList {
 public:
  // Ordered without regard to case unless case_sensitive is set (the stored tag 69 form).
  WordList() : WordList(0, 0) {}
  WordList(std::size_t capacity, std::size_t delta, bool case_sensitive = false);

  // Binary search with the list's comparison.
  bool Contains(std::string_view word) const;
  // The index at which the word stands or would be inserted.
  std::size_t LowerBound(std::string_view word) const;
  InsertResult Insert(std::string_view word);
  // Replaces the content by words in any order: sorted, duplicates dropped, at most the limit kept.
  void Assign(std::vector<std::string> words);
  void Clear() { words_.clear(); }

  std::size_t Size() const { return words_.size(); }
  bool Empty() const { return words_.empty(); }
  const std::string& operator[](std::size_t i) const { return words_[i]; }
  const std::vector<std::string>& Words() const { return words_; }
  std::size_t Capacity() const { return capacity_; }
  std::size_t Delta() const { return delta_; }
  bool CaseSensitive() const { return case_sensitive_; }

 private:
  int Compare(std::string_view a, std::string_view b) const;

  std::vector<std::string> words_;
  std::size_t capacity_;
  std::size_t delta_;
  bool case_sensitive_;
};

}  // namespace orthokit
