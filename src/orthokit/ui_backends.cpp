// The built-in backends of the user-interface layer: a line-mode dialog on the controlling
// terminal (in the locale's character set), and a quiet one for processes without a terminal.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "charset.hpp"
#include "dialogs.hpp"
#include "gtk_backend.h"
#include "ui.hpp"
#include "ui_host.hpp"

namespace orthokit {
namespace {

// Never waits for input: a message is printed and answered at once, and a dialog gets its closing
// action straight away.
class StderrUi final : public Ui {
 public:
  StderrUi() : cs_(LocaleCharset()) {}
  Answer ShowMessage(const Message& m) override {
    std::fprintf(stderr, "%s: %s\n", cs_.ToTerminal(m.caption).c_str(), cs_.ToTerminal(m.text).c_str());
    return m.yes_no ? Answer::kYes : Answer::kOk;
  }
  void RunSpelling(SpellingDialog& dialog) override { dialog.Command(dlg::kCancel); }
  void RunSelectDictionary(SelectDictionaryDialog& dialog) override { dialog.Ok(); }

 private:
  TerminalCharset cs_;
};

// "&Ignore" is shown as "[I]gnore": the accelerator in brackets.
std::string Label(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "I&gnore All" becomes "I[g]nore All". An ampersand at the very end has no character to
    // bracket and is copied as it is.
    if (text[i] == '&' && i + 1 < text.size()) {
      out += '[';
      out += text[++i];
      out += ']';
    } else {
      out += text[i];
    }
  }
  return out;
}

// Line-mode dialogs: each turn prints the dialog's state, reads one line and passes the action to
// the dialog object, which holds the state. If the stream could not be opened, tty_ is null and
// the methods fall back to default answers instead of touching it.
class TerminalUi final : public Ui {
 public:
  TerminalUi(int fd, const std::string& charset) : tty_(::fdopen(fd, "r+")), cs_(charset) {
    // fdopen leaves the descriptor open when it fails, so it is closed here; after success the
    // fclose in the destructor closes it.
    if (tty_ == nullptr) ::close(fd);
  }
  ~TerminalUi() override {
    if (tty_ != nullptr) std::fclose(tty_);
  }
  TerminalUi(const TerminalUi&) = delete;
  TerminalUi& operator=(const TerminalUi&) = delete;

  Answer ShowMessage(const Message& m) override {
    if (tty_ == nullptr) return m.yes_no ? Answer::kYes : Answer::kOk;
    if (m.beep) std::fputc('\a', tty_);
    std::fprintf(tty_, "\n%s%s\n  %s\n", m.stop_icon ? "(!) " : "", T(m.caption).c_str(), T(m.text).c_str());
    if (!m.yes_no) {
      std::fputs("  [ OK ] (Enter) ", tty_);
      std::string line;
      // Whatever is typed, and end of input too, counts as OK; the read just holds the message
      // until the user has seen it.
      ReadLine(line);
      return Answer::kOk;
    }
    for (;;) {
      std::fputs("  [Y]es / [N]o: ", tty_);
      std::string line;
      // End of input must leave the loop, as asking again would never get an answer. It counts as
      // No.
      if (!ReadLine(line)) return Answer::kNo;
      if (!line.empty() && (line[0] == 'y' || line[0] == 'Y')) return Answer::kYes;
      if (!line.empty() && (line[0] == 'n' || line[0] == 'N')) return Answer::kNo;
    }
  }

  void RunSpelling(SpellingDialog& d) override {
    // The loop ends when the dialog object reports itself closed, so an action that leaves it open
    // shows the updated state again.
    while (!d.Closed()) {
      if (tty_ == nullptr) {
        d.Command(dlg::kCancel);
        return;
      }
      std::fprintf(tty_, "\n== %s ==\n", T(d.Caption()).c_str());
      std::fprintf(tty_, "Not in Dictionary: %s\n", T(d.Word()).c_str());
      std::fprintf(tty_, "Change to: %s\n", T(d.EditText()).c_str());
      std::fputs("Suggestions\n", tty_);
      for (std::size_t i = 0; i < d.Items().size(); ++i) {
        std::fprintf(tty_, " %c%3zu  %s\n", static_cast<int>(i) == d.Selected() ? '>' : ' ', i + 1,
                     T(d.Items()[i]).c_str());
      }
      std::fprintf(tty_, "%s  %s  %s  %s  %s(x)  number: pick  e: edit \"Change to:\"\n> ",
                   Label("&Ignore").c_str(), Label("&Change").c_str(), Label("I&gnore All").c_str(),
                   Label("&Add").c_str(), "Cancel");
      std::string line;
      if (!ReadLine(line)) {
        d.Command(dlg::kCancel);
        return;
      }
      // A bare Enter does nothing but print the dialog again; it does not trigger a default
      // button.
      if (line.empty()) continue;
      const char c = line[0];
      if (c >= '0' && c <= '9') {
        // The list is numbered from 1 but indexed from 0: "3" picks index 2. The selection is
        // reported before the double click, as a list box would do it.
        const int n = std::atoi(line.c_str()) - 1;
        d.SelectionChanged(n);
        d.DoubleClick(n);
        continue;
      }
      // Setting bit 0x20 folds ASCII capitals to lower case: 'G' (47) becomes 'g' (67).
      switch (c | 0x20) {
        case 'i': d.Command(dlg::kIgnore); break;
        case 'g': d.Command(dlg::kIgnoreAll); break;
        case 'a': d.Command(dlg::kAdd); break;
        case 'c': d.Command(dlg::kChange); break;
        case 'x': d.Command(dlg::kCancel); break;
        case 'e': {
          std::fputs("Change to: ", tty_);
          std::string text;
          // When input ends here, the text stays as it was and the next turn's ReadLine cancels
          // the dialog.
          if (!ReadLine(text)) break;
          // The dialog works in Windows-1252, so the typed text is converted first; if that fails,
          // the earlier edit text is kept.
          if (auto ansi = cs_.FromTerminal(text)) {
            d.SetEditText(*ansi);
          } else {
            std::fputs("\a  (not taken: a character Windows-1252 cannot hold)\n", tty_);
          }
          break;
        }
        default:
          // Escape (1B) was turned into 3B by the bit above, so it cannot have its own case and
          // the unchanged c is tested here.
          if (c == 0x1B) d.Command(dlg::kCancel);
          break;
      }
    }
  }

  void RunSelectDictionary(SelectDictionaryDialog& d) override {
    while (!d.Closed()) {
      if (tty_ == nullptr) {
        d.Ok();
        return;
      }
      std::fprintf(tty_, "\n== Select Dictionary ==\nLanguage\n  (%c) %s\n  (%c) %s\n  [%c] %s\n  %s (Enter)\n> ",
                   d.British() ? ' ' : '*', Label("&American").c_str(), d.British() ? '*' : ' ',
                   Label("&British").c_str(), d.UseAlwaysChecked() ? 'x' : ' ', Label("&Use Always").c_str(), "OK");
      std::string line;
      // Enter and end of input both accept the current choice, so this dialog cannot be left
      // without one.
      if (!ReadLine(line) || line.empty()) {
        d.Ok();
        return;
      }
      switch (line[0] | 0x20) {
        case 'a': d.ChooseAmerican(); break;
        case 'b': d.ChooseBritish(); break;
        case 'u': d.SetUseAlways(!d.UseAlwaysChecked()); break;
        case 'o': d.Ok(); break;
        default: break;
      }
    }
  }

  void Beep() override {
    if (tty_ == nullptr) return;
    // No read follows that would flush the stream, so the bell is pushed out here.
    std::fputc('\a', tty_);
    std::fflush(tty_);
  }

 private:
  std::string T(std::string_view ansi) const { return cs_.ToTerminal(ansi); }

  // Reads up to the newline, which is dropped along with a carriage return before it. The flush
  // comes first so that a prompt without a newline is visible before the wait, and because a
  // stream open for both directions needs one between writing and reading.
  bool ReadLine(std::string& line) {
    std::fflush(tty_);
    line.clear();
    int ch;
    while ((ch = std::fgetc(tty_)) != EOF && ch != '\n') line += static_cast<char>(ch);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A last line without a newline still counts: "abc" and then end of input returns true, and
    // the call after it returns false.
    return ch != EOF || !line.empty();
  }

  std::FILE* tty_;
  TerminalCharset cs_;
};

}  // namespace

std::unique_ptr<Ui> MakeStderrUi() { return std::make_unique<StderrUi>(); }

std::unique_ptr<Ui> MakeTerminalUi(int tty_fd) { return std::make_unique<TerminalUi>(tty_fd, LocaleCharset()); }

// The GTK module, loaded once and never unloaded (GTK cannot be unloaded from a process).
std::unique_ptr<Ui> MakeGtkUi(const std::string& module_dir) {
  const std::string path = module_dir + "/" + ORTHOKIT_GTK_MODULE;
  // RTLD_NOW resolves the module's functions at once, so a missing GTK library makes dlopen fail
  // here, where the caller can still choose another backend, and not in the middle of a dialog.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (module == nullptr) return nullptr;
  auto entry = reinterpret_cast<orthokit_gtk_backend_fn>(::dlsym(module, ORTHOKIT_GTK_ENTRY));
  orthokit_gtk_backend backend{};
  // A null result is no error for MakeDefaultUi, which goes on to the terminal.
  if (entry == nullptr || entry(&backend) != 0) return nullptr;
  return MakeHostUi(backend.ui, backend.spelling_done);
}

// Looks at the environment alone and opens no connection; a variable that is set but empty counts
// as absent.
bool DisplayAvailable() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

std::unique_ptr<Ui> MakeDefaultUi(const std::string& module_dir) {
  const char* choice = std::getenv("ORTHOKIT_UI");
  const std::string want = choice != nullptr ? choice : "";
  if (want == "none") return MakeStderrUi();
  // "gtk", an unset variable and an unknown value take the same path: GTK when there is a display
  // and the module loads, then the terminal, then standard error.
  if (want != "terminal" && DisplayAvailable()) {
    if (auto gtk = MakeGtkUi(module_dir)) return gtk;
  }
  // Opening fails when the process has no controlling terminal, which leads to the quiet backend.
  // O_CLOEXEC keeps the descriptor out of programs the host starts.
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) return MakeTerminalUi(fd);
  return MakeStderrUi();
}

}  // namespace orthokit
