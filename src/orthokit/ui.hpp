// The user-interface layer that stands in for the Windows message boxes, beeps and modal dialogs.
// What each dialog does lives in dialogs.hpp; a backend only presents it and reports the user's
// actions to the dialog object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orthokit {

class SpellingDialog;
class SelectDictionaryDialog;

struct Size {
  int width = 0;
  int height = 0;
};

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

enum class Answer { kOk = 1, kYes = 6, kNo = 7 };

struct Message {
  std::string text;
  std::string caption;
  bool yes_no = false;     // Yes and No buttons, else OK alone
  bool stop_icon = false;  // the stop icon of the save errors
  bool beep = false;
  // 0: no owner window; ORTHOKIT_EXT_OWNER_SPELLING: the "Spelling" dialog being shown.
  std::uint16_t owner = 0;
};

enum class DialogKind { kSpelling, kSelectDictionary };

class Ui {
 public:
  virtual ~Ui() = default;
  virtual Answer ShowMessage(const Message& message) = 0;
  // Runs the modal dialog until the dialog object says it is closed.
  virtual void RunSpelling(SpellingDialog& dialog) = 0;
  virtual void RunSelectDictionary(SelectDictionaryDialog& dialog) = 0;
  // A refused action inside a dialog.
  virtual void Beep() {}
  // Screen and dialog sizes for the placement arithmetic, in the backend's units. The defaults
  // are a 640 x 480 screen and the templates' dialog units at 6 x 13 pixel base units.
  virtual Size Screen() const { return {640, 480}; }
  virtual Size DialogSize(DialogKind kind) const;
};

// The GTK dialogs of the module beside the library (module_dir) when a display is available;
// else interactive dialogs on the controlling terminal when /dev/tty can be opened; otherwise
// message boxes go to standard error with their default answer and dialogs end at once
// ("Spelling" with "Cancel", "Select Dictionary" with "OK" and the preselected choice).
// ORTHOKIT_UI=gtk, terminal or none in the environment picks one of them.
std::unique_ptr<Ui> MakeDefaultUi(const std::string& module_dir);
std::unique_ptr<Ui> MakeTerminalUi(int tty_fd);  // takes ownership of the descriptor
std::unique_ptr<Ui> MakeStderrUi();

}  // namespace orthokit
