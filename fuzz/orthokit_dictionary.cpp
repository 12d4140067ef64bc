// Loads a main dictionary and a private dictionary from arbitrary bytes: every damage must come
// back as a stream status, never as a crash, and whatever loads must survive a write and re-read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "stored.hpp"
#include "wordlist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orthokit;
  const std::span<const std::uint8_t> bytes(data, size);

  MainDictionary dic;
  if (ReadMainDictionary(bytes, dic) == kStreamOk) {
    std::vector<std::uint8_t> again;
    for (const auto& list : dic.lists) {
      if (list->Size() > kMaxListWords) std::abort();
      for (std::size_t i = 0; i < list->Size() && i < 8; ++i) {
        if (!list->Contains((*list)[i])) std::abort();
      }
      AppendStoredList(again, *list);
    }
    if (!dic.alphabet.empty()) AppendAlphabet(again, dic.alphabet);
    MainDictionary back;
    if (ReadMainDictionary(again, back) != kStreamOk) std::abort();
    for (std::size_t i = 0; i < kMainLists; ++i) {
      if (back.lists[i]->Words() != dic.lists[i]->Words()) std::abort();
    }
    if (back.alphabet != dic.alphabet) std::abort();
  }

  ByteReader in(bytes);
  std::optional<WordList> priv;
  const int st = ReadStoredList(in, priv);
  if (st != kStreamOk && st != kStreamReadPastEnd && st != kStreamUnknownTag) std::abort();
  return 0;
}
