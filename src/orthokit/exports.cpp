// The exported entry points. Each takes the library lock, turns a null pointer into an empty
// text, and lets no exception cross into the host: a failed allocation reads as "not enough
// memory" (status 0) or as an empty result.
#include <cstring>
#include <mutex>
#include <string_view>

#include "orthokit.h"
#include "state.hpp"
#include "ui_host.hpp"

namespace {

using orthokit::LibraryMutex;
using orthokit::TheLibrary;

constexpr const char* kEmpty = "";

// A string_view must not be built from a null pointer, hence the branch.
std::string_view Text(const char* s) { return s != nullptr ? std::string_view(s) : std::string_view(); }

// Copies a library text into a host buffer of the documented size.
void CopyOut(char* dst, const char* src, std::size_t size) {
  if (dst == nullptr || size == 0) return;
  if (src == nullptr) src = kEmpty;
  // The library may hand back the very buffer it was given as the word; there is then nothing to
  // copy. memmove below also copes with a partial overlap.
  if (dst == src) return;
  // Longer text is cut to leave room for the NUL: size 4 holds at most three characters.
  const std::size_t n = strnlen(src, size - 1);
  std::memmove(dst, src, n);
  dst[n] = '\0';
}

// Runs f under the library lock and returns its result, or on_failure on any exception. The lock
// is taken inside the try, so a failure to lock is caught too, and unwinding releases it. R comes
// from on_failure, which is why callers write int16_t{0} and not 0.
template <typename F, typename R>
R Guarded(F&& f, R on_failure) {
  try {
    std::lock_guard lock(LibraryMutex());
    return f();
  } catch (...) {
    return on_failure;
  }
}

// As Guarded, but the host is not told of a failure; an exception before CopyOut leaves its buffer
// as it was.
template <typename F>
void GuardedVoid(F&& f) {
  try {
    std::lock_guard lock(LibraryMutex());
    f();
  } catch (...) {
  }
}

}  // namespace

extern "C" {

int16_t ORTHOKITINIT(void) { return Guarded([] { return TheLibrary().Init(); }, int16_t{0}); }

int16_t SPELLCHECK(const char* word) {
  return Guarded([&] { return TheLibrary().SpellCheck(Text(word)); }, int16_t{0});
}

void ADDWORD(const char* word) {
  GuardedVoid([&] { TheLibrary().AddWord(Text(word)); });
}

void IGNOREWORD(const char* word) {
  GuardedVoid([&] { TheLibrary().IgnoreWord(Text(word)); });
}

int16_t SETDIC(const char* name) {
  return Guarded([&] { return TheLibrary().SetDic(Text(name)); }, int16_t{0});
}

int16_t LOADDIC(const char* name) {
  return Guarded([&] { return TheLibrary().LoadDic(Text(name)); }, int16_t{0});
}

const char* GETDICNAME(void) {
  // The host receives the library's pointer, not a copy, and reads it after the lock is released.
  return Guarded([] { return TheLibrary().DicName(); }, kEmpty);
}

void GETVBDICNAME(char* buffer64) {
  GuardedVoid([&] { CopyOut(buffer64, TheLibrary().DicName(), 64); });
}

const char* SUGGESTWORD(const char* word) {
  return Guarded([&] { return TheLibrary().SuggestWord(word != nullptr ? word : kEmpty, 0); }, kEmpty);
}

const char* SUGGESTMODALWORD(OrthokitWindow owner, const char* word) {
  return Guarded([&] { return TheLibrary().SuggestWord(word != nullptr ? word : kEmpty, owner); }, kEmpty);
}

void SUGGESTVBWORD(char* word256) {
  if (word256 == nullptr) return;
  GuardedVoid([&] {
    // The buffer is both input and output. Without a NUL in its 256 bytes it holds no usable word,
    // and it is left unchanged.
    if (strnlen(word256, 256) >= 256) return;
    CopyOut(word256, TheLibrary().SuggestWord(word256, 0), 256);
  });
}

void SUGGESTMODALVBWORD(OrthokitWindow owner, char* word256) {
  if (word256 == nullptr) return;
  GuardedVoid([&] { CopyOut(word256, TheLibrary().SuggestWord(word256, owner), 256); });
}

const char* SUGGESTWORDLIST(const char* word) {
  return Guarded([&] { return TheLibrary().SuggestWordList(word != nullptr ? word : kEmpty); }, kEmpty);
}

void SUGGESTVBWORDLIST(const char* word, char* list1024) {
  // A list longer than 1023 characters is cut there, possibly in the middle of a word.
  GuardedVoid([&] { CopyOut(list1024, TheLibrary().SuggestWordList(word != nullptr ? word : kEmpty), 1024); });
}

void SETSPELLCAPTION(const char* caption) {
  GuardedVoid([&] { TheLibrary().SetCaption(Text(caption)); });
}

void DISPLAYATTOP(void) {
  GuardedVoid([] { TheLibrary().DisplayAtTop(); });
}

void DISPLAYATPOSITION(int16_t x, int16_t y) {
  GuardedVoid([&] { TheLibrary().DisplayAtPosition(x, y); });
}

// Needs no lock, since it touches only kVersion and not the library's state.
const char* GETVER(void) { return orthokit::kVersion; }

void GETVBVER(char* buffer4) { CopyOut(buffer4, orthokit::kVersion, 4); }

int32_t orthokit_ext_set_ui(const orthokit_ext_ui* ui) {
  return Guarded(
      [&]() -> int32_t {
        if (ui == nullptr) {
          TheLibrary().SetUi(nullptr);
          return 0;
        }
        // All three callbacks are required. An incomplete set is refused before SetUi, so the
        // interface in use stays. The host cannot tell this -1 from that of an exception.
        if (ui->message_box == nullptr || ui->spelling == nullptr || ui->select_dictionary == nullptr) return -1;
        TheLibrary().SetUi(orthokit::MakeHostUi(*ui));
        return 0;
      },
      int32_t{-1});
}

}  // extern "C"
