// The spell checker's state and behaviour: dictionary choice, initialisation, lookup, the private
// dictionary and ignore list, suggestions and the dialogs' entry points. One instance stands for
// the loaded library (see state.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dialogs.hpp"
#include "ui.hpp"
#include "wordindex.hpp"
#include "wordlist.hpp"

namespace orthokit {

inline constexpr const char* kDefaultAlphabet = "abcdefghijklmnopqrstuvwxyz-'";
inline constexpr const char* kVersion = "1.4";
inline constexpr std::uint64_t kMinimumMemory = 995000;
inline constexpr std::size_t kMaxWord = 255;         // longer words are refused
inline constexpr std::size_t kWordListTextLimit = 1022;

// Initialisation statuses.
inline constexpr std::int16_t kStatusReady = -1;
inline constexpr std::int16_t kStatusNoMemory = 0;
inline constexpr std::int16_t kStatusNoMainDictionary = 1;

// The main list that holds words beginning with the given character (1 to 7), or 0 when the
// character is not a letter A to Z.
std::size_t MainListFor(char first);

class Library final : public DialogHost {
 public:
  // Loading the library: state cleared, default alphabet, files in the given directory.
  explicit Library(std::string directory);
  // Unloading: the private dictionary is saved when the dictionaries were loaded.
  ~Library() override;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  std::int16_t Init();
  std::int16_t SpellCheck(std::string_view word) const;
  void AddWord(std::string_view word) override;
  void IgnoreWord(std::string_view word) override;
  std::int16_t SetDic(std::string_view name);
  std::int16_t LoadDic(std::string_view name);
  const char* DicName() const { return current_name_.data(); }

  // The dialog forms; owner 0 means no owner window. Returns the working word, or w itself
  // when it is too long.
  const char* SuggestWord(const char* w, std::uint16_t owner);
  const char* SuggestWordList(const char* w);
  void SetCaption(std::string_view caption);
  void DisplayAtTop() { placement_.top = true; }
  void DisplayAtPosition(int x, int y) {
    placement_.position = true;
    placement_.at = {x, y};
  }

  bool KnownWord(std::string_view word) const override;
  Answer Ask(const Message& message) override;
  void Beep() override { GetUi().Beep(); }
  void SetCurrentName(std::string_view name) override;
  void UseAlways(std::string_view name) override;

  // Fills the suggestion list for w.
  void GenerateSuggestions(std::string_view w);
  const WordList& Suggestions() const { return suggestions_; }

  void SetUi(std::unique_ptr<Ui> ui) { ui_ = std::move(ui); }
  Ui& GetUi();
  void SetAvailableMemoryOverride(std::optional<std::uint64_t> bytes) { memory_override_ = bytes; }

  // Saves the private dictionary when loaded and releases every list; the destructor's work.
  void Unload();

  const std::string& Directory() const { return dir_; }
  const std::string& DefaultCaption() const { return default_caption_; }
  const std::string& PresetName() const { return preset_; }
  const std::string& Alphabet() const { return alphabet_; }
  bool Loaded() const { return loaded_; }
  std::size_t PrivateWordCount() const { return private_ ? private_->Size() : 0; }
  std::size_t IgnoredWordCount() const { return ignore_ ? ignore_->Size() : 0; }

 private:
  std::string LibraryFile(std::string_view name) const;
  bool Present(std::string_view name) const;
  void ChooseMainDictionary();
  void ApplyCaptionRule();
  void SetCurrent(std::string_view name);
  int ReadMainLists();
  void ReleaseLists();
  // Writes the private dictionary, merged with what other processes saved meanwhile.
  void SavePrivate();
  std::uint64_t AvailableMemory() const;
  void Notify(std::string text, std::string caption, bool stop_icon = false);

  std::string dir_;
  std::array<char, 64> current_name_{};
  std::string preset_;
  std::string default_caption_;
  std::string caption_override_;
  std::string alphabet_ = kDefaultAlphabet;
  std::int16_t status_ = kStatusNoMemory;
  bool loaded_ = false;

  std::optional<std::array<WordList, 8>> main_;
  MainIndex main_index_;  // over *main_, rebuilt whenever it is read
  std::optional<WordList> private_;
  std::optional<WordList> ignore_;
  WordList suggestions_{40, 5};

  PlacementRequests placement_;
  std::array<char, kMaxWord + 1> working_{};
  std::array<char, 1024> list_text_{};

  std::unique_ptr<Ui> ui_;
  std::optional<std::uint64_t> memory_override_;
};

}  // namespace orthokit
