/*
 * Prepares what the tests run on: a directory on disk, dictionary files serialised through the
 * library's own WordList and AppendStoredList, and a dialog backend that replies from a script.
 * LibraryTest joins them: Reload loads the library on its directory and installs a new ScriptedUi
 * over the same UiRecord, so messages and counters add up across reloads within a test. A script
 * or queued answer must be in the record before the call that opens the dialog, as the backend
 * reads it at that moment.
 */
#include "helpers.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "state.hpp"
#include "stored.hpp"

namespace orthokit::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orthokit-test-XXXXXX").string();
  // mkdtemp replaces the X's inside the buffer itself, so path_ can be set only after it succeeds.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload reports failures without throwing, which a destructor must not do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  // A file that cannot be opened reads as an empty vector, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::uint8_t> MainDictionaryBytes(const std::vector<std::string>& words,
                                              const std::vector<std::string>& common, const std::string& alphabet) {
  std::vector<std::vector<std::string>> lists(kMainLists);
  for (const auto& w : common) lists[0].push_back(w);
  // Words must not be empty, since front() picks the list.
  for (const auto& w : words) lists[MainListFor(w.front())].push_back(w);
  std::vector<std::uint8_t> out;
  for (auto& l : lists) {
    WordList list(0, 0);
    list.Assign(l);
    AppendStoredList(out, list);
  }
  if (!alphabet.empty()) AppendAlphabet(out, alphabet);
  return out;
}

std::vector<std::uint8_t> StoredListBytes(const std::vector<std::string>& words) {
  WordList list(2048, 128);
  list.Assign(words);
  std::vector<std::uint8_t> out;
  AppendStoredList(out, list);
  return out;
}

Answer ScriptedUi::ShowMessage(const Message& m) {
  r_->messages.push_back(m);
  // Plain messages leave the answer queue alone; only a Yes/No question uses one up.
  if (!m.yes_no) return Answer::kOk;
  if (r_->answers.empty()) return Answer::kYes;
  const Answer a = r_->answers.front();
  r_->answers.pop_front();
  return a;
}

void ScriptedUi::RunSpelling(SpellingDialog& d) {
  ++r_->spelling_runs;
  // State is copied before the script runs, so the record shows the dialog as opened, not as the
  // script left it.
  r_->positions.push_back(d.Position());
  r_->caption = d.Caption();
  r_->word = d.Word();
  r_->edit = d.EditText();
  r_->items = d.Items();
  r_->selected = d.Selected();
  r_->has_suggestions = d.HasSuggestions();
  r_->default_focus = d.DefaultFocus();
  r_->owner = d.Owner();
  if (r_->spelling) {
    r_->spelling(d);
  } else {
    d.Command(dlg::kCancel);
  }
}

void ScriptedUi::RunSelectDictionary(SelectDictionaryDialog& d) {
  ++r_->select_runs;
  r_->positions.push_back(d.Position());
  if (r_->select) {
    r_->select(d);
  } else {
    d.Ok();
  }
}

void LibraryTest::SetUp() { Reload(); }

// Runs before the member dir is destroyed, so saving at unload still has its directory.
void LibraryTest::TearDown() { UnloadLibrary(); }

Library& LibraryTest::Reload() {
  if (!ui) ui = std::make_shared<UiRecord>();
  lib = &ReloadLibrary(dir.path());
  lib->SetUi(std::make_unique<ScriptedUi>(ui));
  // The machine's free memory is not the subject of these tests.
  lib->SetAvailableMemoryOverride(std::uint64_t{1} << 32);
  return *lib;
}

void LibraryTest::WriteMain(const std::string& name, const std::vector<std::string>& words,
                            const std::vector<std::string>& common, const std::string& alphabet) {
  WriteBytes(dir / name, MainDictionaryBytes(words, common, alphabet));
}

bool LibraryTest::Shown(const std::string& text, const std::string& caption) const {
  for (const auto& m : ui->messages) {
    if (m.text == text && m.caption == caption) return true;
  }
  return false;
}

}  // namespace orthokit::test
