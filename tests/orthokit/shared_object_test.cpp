// The shared object itself: its exports, its files beside the loaded .so, saving at unload, and a
// host-supplied dialog backend. Each test loads a copy of liborthokit.so from its own directory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "helpers.hpp"
#include "inifile.hpp"
#include "orthokit.h"

namespace orthokit::test {
namespace {

// Checks the built library the way a host program uses it: through dlopen, dlsym and dlclose on
// real files, besides reading its symbol and dependency tables with nm and readelf. The fixture
// lays out a directory with a library and dictionary, and Open loads that copy and registers three
// callbacks. Library calls that need a dialog come back through those callbacks with a Host as
// context, which holds both the scripted answers and a record of what was passed in. A test
// therefore sets the Host fields before the call and reads the recorded ones after it.
const std::set<std::string> kExports = {
    "ORTHOKITINIT", "SPELLCHECK", "ADDWORD", "IGNOREWORD", "SETDIC", "LOADDIC", "GETDICNAME",
    "GETVBDICNAME", "SUGGESTWORD", "SUGGESTMODALWORD", "SUGGESTVBWORD", "SUGGESTMODALVBWORD",
    "SUGGESTWORDLIST", "SUGGESTVBWORDLIST", "SETSPELLCAPTION", "DISPLAYATTOP", "DISPLAYATPOSITION",
    "GETVER", "GETVBVER", "orthokit_ext_set_ui"};

// What the host backend of these tests saw and answers.
struct Host {
  std::vector<std::string> messages;
  std::vector<std::string> items;
  std::string caption;
  int x = 0, y = 0;
  int32_t command = ORTHOKIT_EXT_CANCEL;
  int32_t item = -1;
  std::string change_to;
  // The value a yes/no question gets back; 6 means Yes, so by default an unknown word is added.
  int32_t answer = 6;
  int32_t british = 0, use_always = 0;
  int selects = 0;
  int spellings = 0;
  bool empty_change_first = false;  // the first answer is "&Change" with an empty "Change to:"
  std::vector<OrthokitWindow> owners;
};

// Joins caption and text as "caption: text", which is the form the tests compare against. The
// scripted answer goes out only for a yes/no question; a plain message gets 1.
int32_t HostMessage(void* ctx, const orthokit_ext_message* m) {
  auto* h = static_cast<Host*>(ctx);
  h->messages.push_back(std::string(m->caption) + ": " + m->text);
  h->owners.push_back(m->owner);
  return m->yes_no ? h->answer : 1;
}

void HostSpelling(void* ctx, orthokit_ext_spelling* d) {
  auto* h = static_cast<Host*>(ctx);
  // Copies the strings into the Host, so the test can still look at them once the callback has
  // returned.
  h->items.assign(d->items, d->items + d->item_count);
  h->caption = d->caption;
  h->x = d->x;
  h->y = d->y;
  // The counter moves only while the flag is set, because of the short circuit. The first call
  // sees 0 and answers with an empty change; the second sees 1 and falls through to the scripted
  // command, leaving the count at 2.
  if (h->empty_change_first && h->spellings++ == 0) {
    d->command = ORTHOKIT_EXT_CHANGE;
    d->change_to[0] = '\0';
    return;
  }
  d->command = h->command;
  d->item = h->item;
  // The size limit cuts an overlong text and still terminates it, so the field cannot be overrun.
  std::snprintf(d->change_to, sizeof d->change_to, "%s", h->change_to.c_str());
}

void HostSelect(void* ctx, orthokit_ext_select_dictionary* d) {
  auto* h = static_cast<Host*>(ctx);
  ++h->selects;
  d->british = h->british;
  d->use_always = h->use_always;
}

class SharedObject : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(ORTHOKIT_SO, dir / "liborthokit.so");
    WriteBytes(dir / "MainUS.DIC", MainDictionaryBytes({"the", "tech", "quick", "fox"}));
  }
  // Unloads what a test left open. The directory is a member and outlives this call, so the save
  // at unload still has a place to write to.
  void TearDown() override {
    if (handle_ != nullptr) Close();
  }
  void Open() {
    handle_ = ::dlopen((dir / "liborthokit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    // The table is a local that ends with Open, while the context points to the host member, which
    // has to stay alive as long as the library can call back.
    orthokit_ext_ui ui{&host, 640, 480, &HostMessage, &HostSpelling, &HostSelect};
    ASSERT_EQ(Sym<int32_t (*)(const orthokit_ext_ui*)>("orthokit_ext_set_ui")(&ui), 0);
  }
  // Clearing the handle keeps TearDown from closing it a second time. The ASSERT macros need a
  // void function, and a failure leaves only this helper, not the test that called it.
  void Close() {
    ASSERT_EQ(::dlclose(handle_), 0);
    handle_ = nullptr;
  }
  template <typename F>
  F Sym(const char* name) {
    void* p = ::dlsym(handle_, name);
    // A function that returns a value cannot use ASSERT, so a missing name is reported here but
    // the null pointer is still returned.
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
  }

  TempDir dir;
  Host host;
  void* handle_ = nullptr;
};

TEST_F(SharedObject, ExportsExactlyTheEntryPoints) {
  FILE* p = ::popen(("nm -D --defined-only " + (dir / "liborthokit.so") + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> found;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    char addr[64], type[8], name[400];
    // Each width is one less than its array, leaving room for the terminator. Lines without all
    // three columns are passed over.
    if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) found.insert(name);
  }
  const int rc = ::pclose(p);
  if (rc != 0 && found.empty()) GTEST_SKIP() << "nm is not available";
  // Comparing whole sets makes an extra export fail just as a missing one does.
  EXPECT_EQ(found, kExports);
  Open();
  for (const auto& name : kExports) EXPECT_NE(::dlsym(handle_, name.c_str()), nullptr) << name;
}

// GTK lives in its own module, loaded only to show a dialog on a display: hosts that never show
// one do not load it.
TEST_F(SharedObject, DoesNotLinkGtk) {
  FILE* p = ::popen(("readelf -d " + (dir / "liborthokit.so") + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string needed;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    if (std::strstr(line, "(NEEDED)") != nullptr) needed += line;
  }
  const int rc = ::pclose(p);
  if (rc != 0 && needed.empty()) GTEST_SKIP() << "readelf is not available";
  // Finding the C library first shows that the output was really read; otherwise the absence of
  // the GTK names below would prove nothing.
  EXPECT_NE(needed.find("libc.so"), std::string::npos) << needed;
  for (const char* lib : {"libgtk", "libgdk", "libglib", "libgobject"}) {
    EXPECT_EQ(needed.find(lib), std::string::npos) << needed;
  }
}

TEST_F(SharedObject, FilesLiveBesideTheLoadedLibraryAndTheUnloadSaves) {
  Open();
  ASSERT_EQ(Sym<int16_t (*)()>("ORTHOKITINIT")(), -1);
  EXPECT_STREQ(Sym<const char* (*)()>("GETDICNAME")(), "MainUS.Dic");
  EXPECT_EQ(Sym<int16_t (*)(const char*)>("SPELLCHECK")("Quick"), 1);
  Sym<void (*)(const char*)>("ADDWORD")("orthokit");
  Sym<void (*)(const char*)>("IGNOREWORD")("xyzzy");
  EXPECT_FALSE(Exists(dir / "Private.DIC"));  // written only at unload
  Close();
  EXPECT_EQ(ReadBytes(dir / "Private.DIC"), StoredListBytes({"orthokit"}));
  Open();
  ASSERT_EQ(Sym<int16_t (*)()>("ORTHOKITINIT")(), -1);
  EXPECT_EQ(Sym<int16_t (*)(const char*)>("SPELLCHECK")("orthokit"), 1);
  EXPECT_EQ(Sym<int16_t (*)(const char*)>("SPELLCHECK")("xyzzy"), 0);  // the ignore list is gone
  // Looked at while the second session is still open, so the backup does not come from the second
  // unload.
  EXPECT_TRUE(Exists(dir / "Private.BAK"));
}

TEST_F(SharedObject, HostDialogBackend) {
  WriteBytes(dir / "MainUK.DIC", MainDictionaryBytes({"the", "colour"}));
  // With both main dictionaries present, initialising asks the host which to use. The answer has
  // to be set before that call, and "use always" is what the INI check below relies on.
  host.british = 1;
  host.use_always = 1;
  Open();
  ASSERT_EQ(Sym<int16_t (*)()>("ORTHOKITINIT")(), -1);
  EXPECT_EQ(host.selects, 1);
  EXPECT_STREQ(Sym<const char* (*)()>("GETDICNAME")(), "MainUK.DIC");
  EXPECT_EQ(ReadProfileString(dir / "Orthokit.INI", "Orthokit", "DicToUse", "", 30), "MainUK.DIC");

  auto suggest = Sym<const char* (*)(const char*)>("SUGGESTWORD");
  host.command = ORTHOKIT_EXT_PICK;
  host.item = 0;
  EXPECT_STREQ(suggest("Teh"), "The");
  EXPECT_EQ(host.caption, "Spelling - [British]");
  EXPECT_EQ(host.items, std::vector<std::string>{"The"});
  // 320 - 154 = 166: the 309 pixel dialog is centred, with both halves rounded down.
  EXPECT_EQ(host.x, 640 / 2 - 309 / 2);

  host.command = ORTHOKIT_EXT_CHANGE;
  host.change_to = "colr";
  host.answer = 6;  // Yes: add it
  EXPECT_STREQ(suggest("colur"), "colr");
  ASSERT_FALSE(host.messages.empty());
  EXPECT_EQ(host.messages.back(), "Word not in Dictionary: Do You wish to Add this word?.");
  EXPECT_EQ(host.owners.back(), ORTHOKIT_EXT_OWNER_SPELLING);
  EXPECT_EQ(Sym<int16_t (*)(const char*)>("SPELLCHECK")("colr"), 1);

  // An empty "Change to:" is refused and the dialog shown again; the host's next answer counts.
  host.empty_change_first = true;
  host.command = ORTHOKIT_EXT_IGNORE;
  EXPECT_STREQ(suggest("colur"), "colur");
  EXPECT_EQ(host.spellings, 2);
  host.empty_change_first = false;

  host.command = ORTHOKIT_EXT_CANCEL;
  EXPECT_STREQ(suggest("colur"), "");
  // One missing callback is enough for the table to be refused.
  orthokit_ext_ui incomplete{&host, 0, 0, &HostMessage, nullptr, &HostSelect};
  EXPECT_EQ(Sym<int32_t (*)(const orthokit_ext_ui*)>("orthokit_ext_set_ui")(&incomplete), -1);
}

}  // namespace
}  // namespace orthokit::test
