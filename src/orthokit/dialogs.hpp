// The logic of the "Spelling" and "Select Dictionary" dialogs, independent of how they are drawn:
// what opening shows, what each command does, and the placement arithmetic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui.hpp"

namespace orthokit {

// Control and command identifiers of the dialog templates.
namespace dlg {
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kSuggestions = 101;
inline constexpr int kIgnoreAll = 102;
inline constexpr int kAdd = 103;
inline constexpr int kChange = 104;
inline constexpr int kIgnore = 105;
inline constexpr int kWord = 106;
inline constexpr int kAmerican = 100;
inline constexpr int kBritish = 101;
inline constexpr int kUseAlways = 102;
}  // namespace dlg

inline constexpr const char* kNoSuggestions = "[No Suggestions]";

struct PlacementRequests {
  bool top = false;
  bool position = false;
  Point at;
};

// Centred horizontally; 2 pixels from the top on a top request, else 2 above the bottom edge;
// a position request overrides both. Both requests are cleared.
Point PlaceDialog(Size screen, Size dialog, PlacementRequests& requests);

// Case adjustment of a suggestion shown for the word w.
std::string AdjustCase(std::string_view w, std::string_view suggestion);

// What the dialogs need from the library.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  virtual bool KnownWord(std::string_view word) const = 0;
  virtual void AddWord(std::string_view word) = 0;
  virtual void IgnoreWord(std::string_view word) = 0;
  virtual Answer Ask(const Message& message) = 0;
  virtual void Beep() {}
  virtual void SetCurrentName(std::string_view name) = 0;
  virtual void UseAlways(std::string_view name) = 0;  // preset name and "DicToUse"
};

class SpellingDialog {
 public:
  // suggestions: the suggestion list in its order; w: the working word.
  SpellingDialog(DialogHost& host, std::string_view w, const std::vector<std::string>& suggestions,
                 std::size_t insert_at, std::string caption, Point position, std::uint16_t owner);

  const std::string& Caption() const { return caption_; }
  const std::string& Word() const { return word_; }  // control 106
  const std::vector<std::string>& Items() const { return items_; }
  int Selected() const { return selected_; }  // -1: none
  bool HasSuggestions() const { return has_suggestions_; }
  bool DefaultFocus() const { return default_focus_; }
  const std::string& EditText() const { return edit_; }
  Point Position() const { return position_; }
  std::uint16_t Owner() const { return owner_; }

  // User actions.
  void SetEditText(std::string_view text);
  void SelectionChanged(int index);
  void DoubleClick(int index);
  void Command(int id);

  bool Closed() const { return closed_; }
  // The working word after the dialog.
  const std::string& Result() const { return working_; }

 private:
  DialogHost& host_;
  std::string caption_;
  std::string word_;
  std::string working_;
  std::vector<std::string> items_;
  int selected_ = -1;
  bool has_suggestions_ = false;
  bool default_focus_ = true;
  std::string edit_;
  Point position_;
  std::uint16_t owner_;
  bool closed_ = false;
};

class SelectDictionaryDialog {
 public:
  SelectDictionaryDialog(DialogHost& host, Point position);

  Point Position() const { return position_; }
  bool British() const { return british_; }
  bool UseAlwaysChecked() const { return use_always_; }

  void ChooseAmerican();
  void ChooseBritish();
  void SetUseAlways(bool checked) { use_always_ = checked; }
  void Ok();
  bool Closed() const { return closed_; }

 private:
  DialogHost& host_;
  Point position_;
  bool british_ = false;
  bool use_always_ = false;
  bool closed_ = false;
};

}  // namespace orthokit
