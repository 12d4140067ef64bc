/*
 * Holds the state of the two dialogs and turns user actions into calls on DialogHost. A
 * SpellingDialog starts with case-adjusted suggestions, follows edits in edit_, and settles on
 * working_, which the caller reads through Result() once Closed() is true. The dictionary dialog
 * reports each choice to the host at once, and Ok() only adds the lasting preference. After
 * closing, further user actions change nothing that the host sees.
 */
#include "dialogs.hpp"

#include <algorithm>

#include "orthokit.h"
#include "text.hpp"

namespace orthokit {
namespace {
constexpr std::size_t kMaxEdit = 255;
constexpr const char* kAmericanName = "MainUS.DIC";
constexpr const char* kBritishName = "MainUK.DIC";
}  // namespace

Size Ui::DialogSize(DialogKind kind) const {
  // Dialog units to pixels with base units of 6 x 13 pixels (Arial 8).
  auto px = [](int dx, int dy) { return Size{dx * 6 / 4, dy * 13 / 8}; };
  // Integer division cuts fractions: 206 x 78 units become 309 x 126 pixels, and 120 x 74 become
  // 180 x 120.
  return kind == DialogKind::kSpelling ? px(206, 78) : px(120, 74);
}

Point PlaceDialog(Size screen, Size dialog, PlacementRequests& requests) {
  Point p;
  // A 309 x 126 dialog on a 1024 x 768 screen lands at x = 512 - 154 = 358 and, without requests,
  // y = 640.
  p.x = screen.width / 2 - dialog.width / 2;
  p.y = requests.top ? 2 : screen.height - dialog.height - 2;
  if (requests.position) p = requests.at;
  requests.top = false;
  requests.position = false;
  return p;
}

// Gives the suggestion the capitals of w: for "the", "Teh" yields "The" and "TEH" yields "THE". A
// lower-case first letter makes the whole suggestion lower case.
std::string AdjustCase(std::string_view w, std::string_view suggestion) {
  std::string s;
  if (!w.empty() && static_cast<unsigned char>(w.front()) <= 96) {
    s = std::string(suggestion);
    if (!s.empty()) s.front() = static_cast<char>(AnsiUpper(static_cast<unsigned char>(s.front())));
  } else {
    s = ToAnsiLower(suggestion);
  }
  const bool any_low = std::any_of(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) >= 97; });
  if (!any_low) s = ToAnsiUpper(s);
  return s;
}

SpellingDialog::SpellingDialog(DialogHost& host, std::string_view w, const std::vector<std::string>& suggestions,
                               std::size_t insert_at, std::string caption, Point position, std::uint16_t owner)
    : host_(host), caption_(std::move(caption)), word_(w), working_(w), position_(position), owner_(owner) {
  for (const std::string& s : suggestions) items_.push_back(AdjustCase(w, s));
  if (items_.size() > 1) {
    // insert_at may lie past the end of the list, so it is limited to the last item.
    selected_ = static_cast<int>(std::min(insert_at, items_.size() - 1));
    has_suggestions_ = true;
    default_focus_ = false;
  } else if (items_.size() == 1) {
    selected_ = 0;
    has_suggestions_ = true;
    default_focus_ = false;
  } else {
    // The placeholder row is not a suggestion: selected_ stays -1 and the edit field keeps the
    // word.
    edit_ = word_;
    items_.emplace_back(kNoSuggestions);
  }
  if (has_suggestions_) edit_ = items_[static_cast<std::size_t>(selected_)];
}

void SpellingDialog::SetEditText(std::string_view text) {
  if (!closed_) edit_ = std::string(text);
}

void SpellingDialog::SelectionChanged(int index) {
  if (closed_ || index < 0 || static_cast<std::size_t>(index) >= items_.size()) return;
  selected_ = index;
  // Picking "[No Suggestions]" must never replace the word.
  edit_ = has_suggestions_ ? items_[static_cast<std::size_t>(index)] : working_;
}

void SpellingDialog::DoubleClick(int index) {
  if (closed_ || !has_suggestions_ || index < 0 || static_cast<std::size_t>(index) >= items_.size()) return;
  // Takes the item as it is, without the dictionary question that kChange asks.
  working_ = items_[static_cast<std::size_t>(index)];
  closed_ = true;
}

void SpellingDialog::Command(int id) {
  if (closed_) return;
  switch (id) {
    case dlg::kCancel:
      working_.clear();
      break;
    case dlg::kAdd:
      // Adds the working word, not the text in the edit field.
      host_.AddWord(working_);
      break;
    case dlg::kIgnore:
      break;
    case dlg::kIgnoreAll:
      host_.IgnoreWord(working_);
      break;
    case dlg::kChange: {
      // An empty "Change to:" would hand back the empty text that means "Cancel" and end the
      // host's whole check: refuse it and keep the dialog open.
      if (edit_.empty()) {
        host_.Beep();
        return;
      }
      working_ = edit_.substr(0, kMaxEdit);
      if (!host_.KnownWord(working_)) {
        Message m;
        m.text = "Do You wish to Add this word?.";
        m.caption = "Word not in Dictionary";
        m.yes_no = true;
        m.beep = true;
        m.owner = ORTHOKIT_EXT_OWNER_SPELLING;  // owned by the dialog, not by the host's window
        // The answer only decides about adding; the replacement stands either way.
        if (host_.Ask(m) == Answer::kYes) host_.AddWord(working_);
      }
      break;
    }
    default:
      return;  // not a command that closes the dialog
  }
  closed_ = true;
}

SelectDictionaryDialog::SelectDictionaryDialog(DialogHost& host, Point position) : host_(host), position_(position) {
  // Matches the initial british_ = false, so the host has a name before any choice is made.
  host_.SetCurrentName(kAmericanName);
}

void SelectDictionaryDialog::ChooseAmerican() {
  if (closed_) return;
  british_ = false;
  host_.SetCurrentName(kAmericanName);
}

void SelectDictionaryDialog::ChooseBritish() {
  if (closed_) return;
  british_ = true;
  host_.SetCurrentName(kBritishName);
}

void SelectDictionaryDialog::Ok() {
  if (closed_) return;
  if (use_always_) host_.UseAlways(british_ ? kBritishName : kAmericanName);
  closed_ = true;
}

}  // namespace orthokit
