// Fixtures of the ORTHOKIT tests: temporary library directories, small dictionaries made from the
// tests' own word lists, and a scripted dialog backend.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs.hpp"
#include "library.hpp"
#include "ui.hpp"

namespace orthokit::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool Exists(const std::string& path);

// A main dictionary: every word goes into the list of its first letter, words in `common` into
// list 0 (and not into their letter list).
std::vector<std::uint8_t> MainDictionaryBytes(const std::vector<std::string>& words,
                                              const std::vector<std::string>& common = {},
                                              const std::string& alphabet = "");
std::vector<std::uint8_t> StoredListBytes(const std::vector<std::string>& words);

// What a scripted backend saw, kept apart from the backend so that it outlives the library.
struct UiRecord {
  std::vector<Message> messages;
  std::deque<Answer> answers;  // answers of Yes/No questions; Yes when empty
  std::function<void(SpellingDialog&)> spelling;
  std::function<void(SelectDictionaryDialog&)> select;
  int spelling_runs = 0;
  int select_runs = 0;
  std::vector<Point> positions;
  // The "Spelling" dialog as it was opened last.
  std::string caption, word, edit;
  std::vector<std::string> items;
  int selected = -2;
  bool has_suggestions = false;
  bool default_focus = false;
  std::uint16_t owner = 0;
  Size screen{640, 480};
};

class ScriptedUi final : public Ui {
 public:
  explicit ScriptedUi(std::shared_ptr<UiRecord> record) : r_(std::move(record)) {}
  Answer ShowMessage(const Message& m) override;
  void RunSpelling(SpellingDialog& d) override;
  void RunSelectDictionary(SelectDictionaryDialog& d) override;
  Size Screen() const override { return r_->screen; }

 private:
  std::shared_ptr<UiRecord> r_;
};

// Each test gets a fresh library whose directory is a new temporary directory.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Library& Reload();  // an unload and a new load in the same directory
  void WriteMain(const std::string& name, const std::vector<std::string>& words,
                 const std::vector<std::string>& common = {}, const std::string& alphabet = "");
  bool Shown(const std::string& text, const std::string& caption) const;

  TempDir dir;
  std::shared_ptr<UiRecord> ui;
  Library* lib = nullptr;
};

}  // namespace orthokit::test
