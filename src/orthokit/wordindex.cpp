/*
 * Maps a word to a bit mask of the lists that hold it, through a hash table with linear probing.
 * Build keeps each distinct lower-case form once in a shared string that the slots point into, and
 * ListsOf must fold, hash and step exactly as Build did. A result of 0 means the word is absent or
 * the index unusable, which Usable tells apart.
 */
#include "wordindex.hpp"

#include <bit>
#include <cstring>

#include "text.hpp"

namespace orthokit {

namespace {

// Longer words are never looked up (the library refuses them first).
constexpr std::size_t kMaxIndexedWord = 255;

// FNV-1a over the lower-case form, written to out as it goes.
std::uint32_t FoldAndHash(std::string_view word, char* out) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const unsigned char c = AnsiLower(static_cast<unsigned char>(word[i]));
    out[i] = static_cast<char>(c);
    h = (h ^ c) * 16777619u;
  }
  return h;
}

}  // namespace

void MainIndex::Clear() {
  slots_.clear();
  keys_.clear();
  usable_ = false;
}

void MainIndex::Build(std::span<const WordList> lists) {
  Clear();
  std::size_t total = 0;
  for (const WordList& list : lists) {
    if (list.CaseSensitive()) return;
    total += list.Size();
  }
  // At most half full, so that a missing word ends its probe soon.
  slots_.assign(std::bit_ceil(std::max<std::size_t>(total * 2, 16)), Slot{});
  // The slot count is a power of two, so masking replaces a modulo: 5000 words ask for 10000 slots
  // and get 16384.
  const std::size_t mask = slots_.size() - 1;
  char folded[kMaxIndexedWord];
  for (std::size_t l = 0; l < lists.size() && l < 32; ++l) {
    for (const std::string& word : lists[l].Words()) {
      // Size 0 marks a free slot, so an empty word cannot be stored; a longer one would overrun
      // folded.
      if (word.empty() || word.size() > kMaxIndexedWord) continue;
      const std::uint32_t h = FoldAndHash(word, folded);
      const std::string_view key(folded, word.size());
      for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (s.size == 0) {
          s = Slot{h, static_cast<std::uint32_t>(keys_.size()), static_cast<std::uint16_t>(key.size()), 1u << l};
          keys_.append(key);
          break;
        }
        if (s.hash == h && std::string_view(keys_).substr(s.offset, s.size) == key) {
          // A word met again in another list only adds a bit: lists 0 and 2 give 1 | 4 = 5.
          s.lists |= 1u << l;
          break;
        }
      }
    }
  }
  usable_ = true;
}

std::uint32_t MainIndex::ListsOf(std::string_view word) const {
  if (!usable_ || word.empty() || word.size() > kMaxIndexedWord) return 0;
  char folded[kMaxIndexedWord];
  const std::uint32_t h = FoldAndHash(word, folded);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    // Single entries are never removed, so a free slot proves the word absent.
    if (s.size == 0) return 0;
    if (s.hash == h && s.size == word.size() && std::memcmp(keys_.data() + s.offset, folded, s.size) == 0) {
      return s.lists;
    }
  }
}

}  // namespace orthokit
