// The GTK dialogs for real: an X server (Xvfb) of the test's own, a host process that loads a
// copy of liborthokit.so (which loads liborthokit-gtk.so beside it because a display is there)
// and calls SUGGESTWORD, and synthetic key and mouse events from xdotool.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "helpers.hpp"
#include "orthokit.h"

namespace orthokit::test {
namespace {

#ifdef ORTHOKIT_GTK_SO

bool OnPath(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// One X server for the whole suite.
struct XServer {
  pid_t pid = -1;
  std::string display;
};
XServer g_x;

class Gtk : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    g_x.pid = ::fork();
    if (g_x.pid == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the display number it took once it accepts clients.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      ::kill(g_x.pid, SIGTERM);
      ::waitpid(g_x.pid, nullptr, 0);
      g_x.pid = -1;
      return;
    }
    g_x.display = ":" + number;
    // xdotool types a letter missing from the keymap by remapping a spare key for the moment of the
    // key press; a busy client may look the key up after it was mapped back. Map the letters the
    // tests type for good.
    if (OnPath("xmodmap") &&
        std::system(("DISPLAY=" + g_x.display + " xmodmap -e 'keycode 8 = idiaeresis Idiaeresis' >/dev/null 2>&1")
                        .c_str()) != 0) {
      // Without it the remapping above still works on a quiet machine.
    }
  }
  static void TearDownTestSuite() {
    if (g_x.pid > 0) {
      ::kill(g_x.pid, SIGTERM);
      ::waitpid(g_x.pid, nullptr, 0);
    }
    g_x = {};
  }

  void SetUp() override {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed (tools/setup.sh)";
    ASSERT_FALSE(g_x.display.empty()) << "Xvfb did not start";
    std::filesystem::copy_file(ORTHOKIT_SO, dir / "liborthokit.so");
    std::filesystem::copy_file(ORTHOKIT_GTK_SO, dir / "liborthokit-gtk.so");
    WriteBytes(dir / "MainUS.DIC", MainDictionaryBytes({"the", "tech", "dog", "apple", "na\xefve"}));
  }
  void TearDown() override {
    if (host_ > 0) {
      Send("q");
      int st = 0;
      ::waitpid(host_, &st, 0);
    }
    ::close(cmd_);
    ::close(out_);
  }

  // The host: loads the library, initialises it, then runs one request a line:
  // "s WORD" → "R:" + SUGGESTWORD(WORD); "k WORD" → "K:" + SPELLCHECK(WORD); "q" ends.
  void StartHost() {
    int to[2], from[2];
    ASSERT_EQ(::pipe(to), 0);
    ASSERT_EQ(::pipe(from), 0);
    const std::string lib = dir / "liborthokit.so";
    host_ = ::fork();
    ASSERT_GE(host_, 0);
    if (host_ == 0) {
      ::close(to[1]);
      ::close(from[0]);
      ::setenv("DISPLAY", g_x.display.c_str(), 1);
      ::unsetenv("WAYLAND_DISPLAY");
      ::unsetenv("ORTHOKIT_UI");
      void* h = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (h == nullptr) ::_exit(10);
      auto init = reinterpret_cast<int16_t (*)()>(::dlsym(h, "ORTHOKITINIT"));
      auto suggest = reinterpret_cast<const char* (*)(const char*)>(::dlsym(h, "SUGGESTWORD"));
      auto check = reinterpret_cast<int16_t (*)(const char*)>(::dlsym(h, "SPELLCHECK"));
      if (init == nullptr || suggest == nullptr || check == nullptr || init() != -1) ::_exit(11);
      FILE* in = ::fdopen(to[0], "r");
      FILE* out = ::fdopen(from[1], "w");
      char line[512];
      while (std::fgets(line, sizeof line, in) != nullptr) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        if (l == "q") break;
        if (l.size() < 2) continue;
        const std::string word = l.substr(2);
        if (l[0] == 's') std::fprintf(out, "R:%s\n", suggest(word.c_str()));
        if (l[0] == 'k') std::fprintf(out, "K:%d\n", check(word.c_str()));
        std::fflush(out);
      }
      // No unload: GTK stays loaded to the end, and the leak checker does not run in this child.
      ::_exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    cmd_ = to[1];
    out_ = from[0];
  }

  void Send(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(::write(cmd_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }

  // The host's next answer line, waiting at most 30 seconds for it.
  std::string Answer() {
    std::string line;
    char c;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return "<no answer>";
      if (::read(out_, &c, 1) != 1) return "<host ended>";
      if (c == '\n') return line;
      line += c;
    }
  }

  // xdotool on the test's display; its standard output.
  std::string Xdo(const std::string& args) {
    const std::string cmd = "DISPLAY=" + g_x.display + " timeout 30 xdotool " + args + " 2>/dev/null";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Waits for a visible window whose title is exactly `title` (other than `not_this`), focuses it.
  std::string Window(const std::string& title_regex, const std::string& not_this = "") {
    for (int i = 0; i < 50; ++i) {
      std::string id = Xdo("search --sync --onlyvisible --name '" + title_regex + "'");
      if (const auto nl = id.find('\n'); nl != std::string::npos) id = id.substr(nl + 1);  // the newest
      if (!id.empty() && id != not_this) {
        Xdo("windowfocus --sync " + id);
        return id;
      }
      ::usleep(100000);  // the dialog just closed is still being unmapped
    }
    return {};
  }

  TempDir dir;
  pid_t host_ = -1;
  int cmd_ = -1;
  int out_ = -1;
};

constexpr const char* kSpelling = "^Spelling - \\[American\\]$";

TEST_F(Gtk, SpellingDialogOpensAsTheTemplateSays) {
  StartHost();
  Send("s Teh");
  const std::string w = Window(kSpelling);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(Xdo("getwindowname " + w), "Spelling - [American]");
  // Centred on the 1024 x 768 screen, its lower edge 2 pixels above the bottom; 206 x 78 dialog
  // units at 6 x 13 pixel base units.
  const std::string geometry = Xdo("getwindowgeometry " + w);
  EXPECT_NE(geometry.find("Position: " + std::to_string(1024 / 2 - 309 / 2) + "," + std::to_string(768 - 126 - 2)),
            std::string::npos)
      << geometry;
  EXPECT_NE(geometry.find("Geometry: 309x126"), std::string::npos) << geometry;
  if (const char* shots = std::getenv("ORTHOKIT_SCREENSHOT_DIR")) {
    std::system(("DISPLAY=" + g_x.display + " import -window root -crop 329x146+348+630 " + shots +
                 "/orthokit-spelling.png").c_str());
  }
  // "&Change" at once takes the item selected on opening: where "Teh" would stand among
  // "Tech" and "The", that is "The".
  Xdo("key alt+c");
  EXPECT_EQ(Answer(), "R:The");
}

struct Case {
  const char* name;
  const char* word;
  std::function<void(Gtk*, const std::string& window)> act;
  const char* result;
  const char* check;     // a word looked up afterwards ("" for none)
  const char* known;     // its expected SPELLCHECK
};

TEST_F(Gtk, EveryCommandWithKeysAndMouse) {
  // Positions in the dialog, in pixels: "Cancel" at 127,56 (75 x 13 dialog units), the first
  // suggestion at the top of the list under the edit field (45,33).
  const std::vector<Case> cases = {
      {"Escape is Cancel", "Teh", [](Gtk* t, const std::string&) { t->Xdo("key Escape"); }, "", "", ""},
      {"click on Cancel", "Teh",
       [](Gtk* t, const std::string& w) { t->Xdo("mousemove --window " + w + " 246 101 click 1"); }, "", "", ""},
      {"Alt+I is Ignore", "Teh", [](Gtk* t, const std::string&) { t->Xdo("key alt+i"); }, "Teh", "Teh", "0"},
      {"double click on a suggestion", "Teh",
       [](Gtk* t, const std::string& w) {
         t->Xdo("mousemove --window " + w + " 100 62 click --repeat 2 --delay 120 1");
       },
       "Tech", "", ""},
      {"click on a suggestion, then Change", "Teh",
       [](Gtk* t, const std::string& w) {
         t->Xdo("mousemove --window " + w + " 100 62 click 1");
         t->Xdo("mousemove --window " + w + " 217 70 click 1");
       },
       "Tech", "", ""},
      {"typed known word, Alt+C", "Teh",
       [](Gtk* t, const std::string& w) {
         t->Xdo("mousemove --window " + w + " 100 41 click 1");  // into the edit field
         t->Xdo("key ctrl+a BackSpace");
         t->Xdo("type apple");
         t->Xdo("key alt+c");
       },
       "apple", "", ""},
      {"typed UTF-8 text is taken as Windows-1252", "naive",
       [](Gtk* t, const std::string& w) {
         t->Xdo("mousemove --window " + w + " 100 41 click 1");  // into the edit field
         t->Xdo("key ctrl+a BackSpace");
         t->Xdo("type --delay 60 na\xc3\xafve");
         t->Xdo("key alt+c");
       },
       "na\xefve", "", ""},
      {"empty Change to: is refused, then Ignore", "Teh",
       [](Gtk* t, const std::string& w) {
         t->Xdo("mousemove --window " + w + " 100 41 click 1");  // into the edit field
         t->Xdo("key ctrl+a BackSpace alt+c");
         t->Xdo("key alt+i");
       },
       "Teh", "", ""},
      {"typed unknown word, the question answered Yes", "Teh",
       [](Gtk* t, const std::string& w) {
         t->Xdo("mousemove --window " + w + " 100 41 click 1");
         t->Xdo("key ctrl+a BackSpace");
         t->Xdo("type Tehran");
         t->Xdo("key alt+c");
         const std::string q = t->Window("^Word not in Dictionary$");
         ASSERT_FALSE(q.empty()) << "no question";
         t->Xdo("key alt+y");
       },
       "Tehran", "tehran", "1"},
      {"no suggestions: Change keeps the word, the question answered No", "zzyzx",
       [](Gtk* t, const std::string&) {
         t->Xdo("key alt+c");
         const std::string q = t->Window("^Word not in Dictionary$");
         ASSERT_FALSE(q.empty()) << "no question";
         t->Xdo("key alt+n");
       },
       "zzyzx", "zzyzx", "0"},
      {"Alt+G is Ignore All", "Dgo", [](Gtk* t, const std::string&) { t->Xdo("key alt+g"); }, "Dgo", "dgo", "1"},
      {"click on Add", "Aplpe",
       [](Gtk* t, const std::string& w) { t->Xdo("mousemove --window " + w + " 276 70 click 1"); }, "Aplpe",
       "aplpe", "1"},
  };
  StartHost();
  std::string previous;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send(std::string("s ") + c.word);
    const std::string w = Window(kSpelling, previous);
    ASSERT_FALSE(w.empty());
    previous = w;
    c.act(this, w);
    const std::string answer = Answer();
    EXPECT_EQ(answer, std::string("R:") + c.result);
    if (answer == "<no answer>") {
      // A dialog is still open: close it so that the cases after this one still run.
      for (int i = 0; i < 3 && (answer == "<no answer>"); ++i) Xdo("key Escape");
      Answer();
      continue;
    }
    if (*c.check != '\0') {
      Send(std::string("k ") + c.check);
      EXPECT_EQ(Answer(), std::string("K:") + c.known);
    }
  }
}

// Both dictionaries and no "DicToUse": ORTHOKITINIT asks. "&British" and "&Use Always" by their
// keys, "OK" with the mouse (at 40,58 of the 120 x 74 template).
TEST_F(Gtk, SelectDictionaryChoosesBritishAndRemembersIt) {
  WriteBytes(dir / "MainUK.DIC", MainDictionaryBytes({"the", "colour"}));
  StartHost();
  const std::string w = Window("^Select Dictionary$");
  ASSERT_FALSE(w.empty());
  const std::string geometry = Xdo("getwindowgeometry " + w);
  EXPECT_NE(geometry.find("Position: " + std::to_string(1024 / 2 - 180 / 2) + "," + std::to_string(768 - 120 - 2)),
            std::string::npos)
      << geometry;
  Xdo("key alt+b alt+u");
  Xdo("mousemove --window " + w + " 90 104 click 1");
  Send("k colour");
  EXPECT_EQ(Answer(), "K:1");
  Send("s colr");
  ASSERT_FALSE(Window("^Spelling - \\[British\\]$").empty());
  Xdo("key Escape");
  EXPECT_EQ(Answer(), "R:");
  const auto ini = ReadBytes(dir / "Orthokit.INI");
  EXPECT_NE(std::string(ini.begin(), ini.end()).find("DicToUse=MainUK.DIC"), std::string::npos);
}

#else

TEST(Gtk, NotBuilt) { GTEST_SKIP() << "GTK 3 was not found when the build was configured"; }

#endif

}  // namespace
}  // namespace orthokit::test
