#include "wordlist.hpp"

#include <algorithm>

#include "text.hpp"

namespace orthokit {

WordList::WordList(std::size_t capacity, std::size_t delta, bool case_sensitive)
    : capacity_(std::min(capacity, kMaxListWords)), delta_(delta), case_sensitive_(case_sensitive) {
  // The limit stays a number: a stored list's words replace the vector at once, and a damaged
  // limit must not cost half a megabyte per list read.
}

int WordList::Compare(std::string_view a, std::string_view b) const {
  return case_sensitive_ ? CompareCase(a, b) : CompareNoCase(a, b);
}

std::size_t WordList::LowerBound(std::string_view word) const {
  auto it = std::lower_bound(words_.begin(), words_.end(), word,
                             [this](const std::string& a, std::string_view b) { return Compare(a, b) < 0; });
  return static_cast<std::size_t>(it - words_.begin());
}

bool WordList::Contains(std::string_view word) const {
  const std::size_t i = LowerBound(word);
  return i < words_.size() && Compare(words_[i], word) == 0;
}

InsertResult WordList::Insert(std::string_view word) {
  const std::size_t i = LowerBound(word);
  if (i < words_.size() && Compare(words_[i], word) == 0) return InsertResult::kPresent;
  if (words_.size() >= kMaxListWords) return InsertResult::kFull;
  if (words_.size() >= capacity_) capacity_ = std::min(kMaxListWords, capacity_ + std::max<std::size_t>(delta_, 1));
  words_.insert(words_.begin() + static_cast<std::ptrdiff_t>(i), std::string(word));
  return InsertResult::kAdded;
}

void WordList::Assign(std::vector<std::string> words) {
  auto less = [this](const std::string& a, const std::string& b) { return Compare(a, b) < 0; };
  if (!std::is_sorted(words.begin(), words.end(), less)) std::stable_sort(words.begin(), words.end(), less);
  // The first of equal words stays, as repeated inserts would keep it.
  words.erase(std::unique(words.begin(), words.end(),
                          [this](const std::string& a, const std::string& b) { return Compare(a, b) == 0; }),
              words.end());
  if (words.size() > kMaxListWords) words.resize(kMaxListWords);
  words_ = std::move(words);
  capacity_ = std::max(capacity_, words_.size());
}

}  // namespace orthokit
