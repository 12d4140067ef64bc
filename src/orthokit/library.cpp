/*
 * Holds the main, private and ignored word lists of a spelling checker and answers lookups,
 * suggestions and dialogs from them. Init chooses a main dictionary, reads its lists, then reads
 * the private list, falling back on a backup copy. KnownWord searches all three sources and serves
 * both SpellCheck and GenerateSuggestions, whose results feed the dialog and the plain word list.
 * Added words stay in memory until SavePrivate merges them into the file, which Unload and the
 * destructor bring about.
 */
#include "library.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>

#include "files.hpp"
#include "inifile.hpp"
#include "stored.hpp"
#include "text.hpp"

namespace orthokit {
namespace {

constexpr const char* kPrivateName = "Private.DIC";
constexpr const char* kBackupName = "Private.BAK";
constexpr const char* kIniName = "Orthokit.INI";
constexpr const char* kUsName = "MainUS.DIC";
constexpr const char* kUkName = "MainUK.DIC";
constexpr const char* kSection = "Orthokit";
constexpr const char* kKey = "DicToUse";
constexpr std::size_t kMaxPreset = 31;
constexpr std::size_t kMaxIniValue = 30;
constexpr std::size_t kMaxCaption = 31;

// Copies text into a fixed library buffer, cutting it to fit.
template <std::size_t N>
void CopyCut(std::array<char, N>& buf, std::string_view text) {
  // One place is kept for the terminator, so a buffer of N characters takes at most N - 1 of the
  // text.
  const std::size_t n = std::min(text.size(), N - 1);
  std::memmove(buf.data(), text.data(), n);  // the text may be the buffer's own
  buf[n] = '\0';
}

std::uint64_t ReadMemAvailable() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    // Takes the rest of the line, the unit included, so that the next read starts at a key. The
    // figures are in kB, hence the factor: 2048 gives 2097152 bytes.
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024;
  }
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
}

// Room left under the address-space limit, when one is set.
std::optional<std::uint64_t> AddressSpaceLeft() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  // The first field of statm is the total program size in pages, the quantity that RLIMIT_AS
  // bounds. The comparison below keeps the unsigned subtraction from wrapping once the limit is
  // reached.
  const std::uint64_t used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return used >= lim.rlim_cur ? 0 : lim.rlim_cur - used;
}

// Gives 2 to 5 for a failed main dictionary; Init adds 4 for the private one, so the two ranges
// never overlap.
int MainStatus(int stream) {
  switch (stream) {
    case kStreamNoAccess: return 2;
    case kStreamSetup: return 3;
    case kStreamReadPastEnd: return 4;
    default: return 5;
  }
}

}  // namespace

// Chooses among lists 1 to 7 by first letter, whatever its case: 'b' is 98, less 32 is 66, 'B',
// list 3. Any other character gives 0, the common list, which KnownWord searches anyway. The
// grouping must agree with the lists in the dictionary file, or words would be sought in the wrong
// one.
std::size_t MainListFor(char first) {
  const unsigned char c = static_cast<unsigned char>(first);
  const char u = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  switch (u) {
    case 'I': case 'J': case 'K': case 'Q': case 'U': case 'V': case 'W': case 'X': case 'Y': case 'Z':
      return 1;
    case 'C': case 'E':
      return 2;
    case 'B': case 'D': case 'G':
      return 3;
    case 'A': case 'O': case 'R':
      return 4;
    case 'H': case 'S':
      return 5;
    case 'F': case 'L': case 'M': case 'N':
      return 6;
    case 'P': case 'T':
      return 7;
    default:
      return 0;
  }
}

Library::Library(std::string directory) : dir_(std::move(directory)) {}

Library::~Library() {
  try {
    Unload();
  } catch (...) {
    // Nothing may escape while the library is unloaded.
  }
}

std::string Library::LibraryFile(std::string_view name) const { return ResolveInDir(dir_, name); }

bool Library::Present(std::string_view name) const {
  if (name.empty()) return false;
  return IsRegularFile(std::string(name)) || IsRegularFile(LibraryFile(name));
}

// The backend is made at the first need, so a session that shows nothing never creates one.
Ui& Library::GetUi() {
  if (!ui_) ui_ = MakeDefaultUi(dir_);
  return *ui_;
}

Answer Library::Ask(const Message& message) { return GetUi().ShowMessage(message); }

void Library::Notify(std::string text, std::string caption, bool stop_icon) {
  Message m;
  m.text = std::move(text);
  m.caption = std::move(caption);
  m.beep = true;
  m.stop_icon = stop_icon;
  GetUi().ShowMessage(m);
}

void Library::SetCurrent(std::string_view name) { CopyCut(current_name_, name); }

void Library::SetCurrentName(std::string_view name) { SetCurrent(name); }

void Library::UseAlways(std::string_view name) {
  // The choice is kept in memory first and the result of the write is not used, so it holds for
  // this object even when the INI file cannot be written.
  preset_ = std::string(name.substr(0, kMaxPreset));
  WriteProfileString(LibraryFile(kIniName), kSection, kKey, preset_);
}

// Only the two known names set a caption; with another dictionary the previous default stays.
void Library::ApplyCaptionRule() {
  const std::string_view current = current_name_.data();
  if (EqualAsciiNoCase(current, kUkName)) default_caption_ = "Spelling - [British]";
  if (EqualAsciiNoCase(current, kUsName)) default_caption_ = "Spelling - [American]";
}

void Library::ChooseMainDictionary() {
  // A preset wins without a look at the disk. Otherwise a sole dictionary present is taken, and
  // only when both are there does the INI value count, with the dialog as the last resort.
  if (!preset_.empty()) {
    SetCurrent(preset_);
  } else {
    const bool us = Present(kUsName);
    const bool uk = Present(kUkName);
    if (!us && !uk) {
      SetCurrent("");
    } else if (us && !uk) {
      SetCurrent("MainUS.Dic");
    } else if (uk && !us) {
      SetCurrent("MainUK.Dic");
    } else {
      preset_ = ReadProfileString(LibraryFile(kIniName), kSection, kKey, "", kMaxIniValue);
      if (!preset_.empty()) {
        SetCurrent(preset_);
      } else {
        const Point at = PlaceDialog(GetUi().Screen(), GetUi().DialogSize(DialogKind::kSelectDictionary), placement_);
        SelectDictionaryDialog dialog(*this, at);
        GetUi().RunSelectDictionary(dialog);
        // A backend may return with the dialog still open; it is then ended as if OK had been
        // chosen.
        if (!dialog.Closed()) dialog.Ok();
      }
    }
  }
  ApplyCaptionRule();
}

std::uint64_t Library::AvailableMemory() const {
  if (memory_override_) return *memory_override_;
  std::uint64_t avail = ReadMemAvailable();
  // The tighter bound counts: 500 MB free on the system but 64 MB left under the limit gives 64
  // MB.
  if (auto left = AddressSpaceLeft()) avail = std::min(avail, *left);
  return avail;
}

// Clearing loaded_ also turns SavePrivate into a no-op, so words worth keeping must be saved
// before this call.
void Library::ReleaseLists() {
  main_.reset();
  main_index_.Clear();
  private_.reset();
  ignore_.reset();
  loaded_ = false;
}

int Library::ReadMainLists() {
  int status = kStreamOk;
  main_index_.Clear();
  try {
    std::vector<std::uint8_t> bytes;
    status = ReadWholeFile(LibraryFile(current_name_.data()), bytes);
    if (status == kStreamOk) {
      // The file is parsed into a local object, so a damaged one never puts partial lists into
      // main_. The index was cleared beforehand and is built only from the lists once they have
      // been moved.
      MainDictionary dic;
      status = ReadMainDictionary(bytes, dic);
      if (status == kStreamOk) {
        main_.emplace();
        for (std::size_t i = 0; i < kMainLists; ++i) (*main_)[i] = std::move(*dic.lists[i]);
        main_index_.Build(*main_);
        // A dictionary without an alphabet leaves the earlier one in use for the replacement step
        // of GenerateSuggestions.
        if (!dic.alphabet.empty()) alphabet_ = dic.alphabet;
      }
    }
  } catch (const std::bad_alloc&) {
    status = kStreamSetup;
  }
  ApplyCaptionRule();
  return status;
}

std::int16_t Library::Init() {
  ChooseMainDictionary();
  // A repeated call reads no lists again and returns the status already held.
  if (loaded_) return status_;
  if (AvailableMemory() < kMinimumMemory) return status_ = kStatusNoMemory;

  // The empty lists come first so that AddWord and IgnoreWord have somewhere to insert when there
  // is no private file.
  private_.emplace(2048, 128);
  ignore_.emplace(512, 128);
  main_.emplace();
  main_index_.Clear();
  if (!Present(current_name_.data())) {
    ReleaseLists();
    return status_ = kStatusNoMainDictionary;
  }
  if (const int st = ReadMainLists(); st != kStreamOk) {
    ReleaseLists();
    return status_ = static_cast<std::int16_t>(MainStatus(st));
  }

  const std::string priv = LibraryFile(kPrivateName);
  const std::string bak = LibraryFile(kBackupName);
  if (!IsRegularFile(priv)) {
    if (const auto size = FileSize(bak)) {
      // Anything shorter than a stored empty list cannot be a list, so such a backup is removed
      // instead of copied.
      if (*size >= kEmptyStoredListSize) {
        Notify("Attempt to use Backup Dictionary", "Private Dictionary not found");
        CopyFileBytes(bak, priv);
      } else {
        RemoveFile(bak);
      }
    }
  }
  // This also catches a copy from the backup that was cut short. The bad file is removed first, so
  // without a backup the load goes on with the empty list created above.
  if (const auto size = FileSize(priv); size && *size < kEmptyStoredListSize) {
    RemoveFile(priv);
    Notify("Attempting to Load Backup", "Private Dictionary Corrupt!.");
    if (IsRegularFile(bak)) CopyFileBytes(bak, priv);
  }
  if (IsRegularFile(priv)) {
    int st = kStreamOk;
    try {
      std::vector<std::uint8_t> bytes;
      st = ReadWholeFile(priv, bytes);
      if (st == kStreamOk) {
        ByteReader in(bytes);
        std::optional<WordList> list;
        st = ReadStoredList(in, list);
        if (st == kStreamOk) {
          if (list->Capacity() == 0 && list->Empty()) list.emplace(2048, 128);
          if (list->CaseSensitive()) {
            // A case-sensitive list (tag 69) is taken as the private dictionary always is: one
            // entry per word whatever its case, saved again as tag 250.
            WordList plain(list->Capacity(), list->Delta());
            plain.Assign(list->Words());
            list.emplace(std::move(plain));
          }
          private_ = std::move(list);
        }
      }
    } catch (const std::bad_alloc&) {
      st = kStreamSetup;
    }
    if (st != kStreamOk) {
      ReleaseLists();
      // The private dictionary reports 6 to 9: reading past the end is 4 from MainStatus, so 8
      // here.
      return status_ = static_cast<std::int16_t>(MainStatus(st) + 4);
    }
    // The backup is refreshed only after the private file was read in full, so a file that fails
    // to load never replaces the last good copy.
    CopyFileBytes(priv, bak);
  }
  loaded_ = true;
  return status_ = kStatusReady;
}

bool Library::KnownWord(std::string_view word) const {
  if (word.size() > kMaxWord || word.empty() || !main_) return false;
  // The common words (list 0) and the list of the word's first letter.
  const std::size_t list = MainListFor(word.front());
  if (main_index_.Usable()) {
    // ListsOf gives one bit per list. For a word in 'b' the list is 3 and the mask 1 | 8 = 9, so a
    // hit in any other list does not count. The branch below gives the same answer by searching
    // the lists themselves.
    if ((main_index_.ListsOf(word) & (1u | (1u << list))) != 0) return true;
  } else if ((*main_)[0].Contains(word) || (list != 0 && (*main_)[list].Contains(word))) {
    return true;
  }
  if (private_ && private_->Contains(word)) return true;
  return ignore_ && ignore_->Contains(word);
}

std::int16_t Library::SpellCheck(std::string_view word) const {
  if (KnownWord(word)) return 1;
  const std::size_t n = word.size();
  // A possessive passes when its stem is known: "dog's" has n = 5 and the first 3 characters are
  // looked up. For "'s" alone the stem is empty, which KnownWord refuses.
  if (n >= 2 && (word[n - 1] == 's' || word[n - 1] == 'S') && word[n - 2] == '\'') {
    return KnownWord(word.substr(0, n - 2)) ? 1 : 0;
  }
  return 0;
}

void Library::AddWord(std::string_view word) {
  // Without created lists there is nothing to add to; an empty word would match nothing.
  if (word.size() > kMaxWord || word.empty() || !private_) return;
  // The limit is tested before the insertion, so a full list brings the message even for a word it
  // already holds.
  if (private_->Size() > kMaxListWords - 1) {
    Notify("Custom Dictionary is Full.", "Custom Dictionary Error");
    return;
  }
  if (private_->Insert(word) == InsertResult::kFull) {
    Notify("Insufficient Memory to Perform Operation", "Custom Dictionary Error");
  }
}

// Ignored words are never written to disk; they last until ReleaseLists.
void Library::IgnoreWord(std::string_view word) {
  if (word.size() > kMaxWord || word.empty() || !ignore_) return;
  if (ignore_->Insert(word) == InsertResult::kFull) {
    Notify("Insufficient Memory to Perform Operation", "Custom Dictionary Error");
  }
}

// Loads nothing: the name is only kept as the preset that the next Init will take.
std::int16_t Library::SetDic(std::string_view name) {
  if (!Present(name)) return 0;
  preset_ = std::string(name.substr(0, kMaxPreset));
  return 1;
}

std::int16_t Library::LoadDic(std::string_view name) {
  // Before the first load this amounts to SetDic followed by Init. Afterwards only the main lists
  // are exchanged, and the private and ignored words stay.
  if (!loaded_) return SetDic(name) == 1 ? Init() : 1;
  if (EqualAsciiNoCase(name, current_name_.data())) return kStatusReady;
  if (!Present(name)) return 1;
  // ReadMainLists takes its file from current_name_, so the name must change first. Dropping the
  // old lists before the read avoids holding two dictionaries at once.
  SetCurrent(name);
  main_.reset();
  if (const int st = ReadMainLists(); st != kStreamOk) {
    // The lists go; the words added since ORTHOKITINIT must not go with them.
    SavePrivate();
    ReleaseLists();
    return status_ = static_cast<std::int16_t>(MainStatus(st));
  }
  return kStatusReady;
}

// Tries every word one edit away and keeps those KnownWord accepts: swapped neighbours, one letter
// dropped, one replaced, one inserted. For 5 letters and an alphabet of 26 that is 4 + 5 + 130 +
// 156 = 295 lookups, so the cost grows with both lengths.
void Library::GenerateSuggestions(std::string_view w) {
  suggestions_.Clear();
  const std::size_t len = w.size();
  std::string cand;
  auto offer = [this](const std::string& c) {
    if (suggestions_.Size() < kMaxListWords && KnownWord(c)) suggestions_.Insert(c);
  };
  for (std::size_t i = 0; i + 1 < len; ++i) {
    cand.assign(w);
    std::swap(cand[i], cand[i + 1]);
    offer(cand);
  }
  // Dropping the only letter would leave an empty candidate.
  if (len > 1) {
    for (std::size_t i = 0; i < len; ++i) {
      cand.assign(w);
      cand.erase(i, 1);
      offer(cand);
    }
  }
  for (std::size_t i = 0; i < len; ++i) {
    for (char c : alphabet_) {
      cand.assign(w);
      cand[i] = c;
      offer(cand);
    }
  }
  // Insertion stops at 19 letters, so it offers no candidate longer than 20. It uses a to z, not
  // the dictionary's alphabet.
  if (len < 20) {
    for (std::size_t i = 0; i <= len; ++i) {
      for (char c = 'a'; c <= 'z'; ++c) {
        cand.assign(w);
        cand.insert(cand.begin() + static_cast<std::ptrdiff_t>(i), c);
        offer(cand);
      }
    }
  }
  // Added without a lookup, so "ie" in any case gets this suggestion whether or not a list holds
  // it.
  if (len < 6 && ToAnsiUpper(w) == "IE") suggestions_.Insert("i.e.");
}

const char* Library::SuggestWord(const char* w, std::uint16_t owner) {
  const std::string_view word(w);
  if (word.size() > kMaxWord) {
    Message m;
    m.text = std::string(word);
    m.caption = "Word Too Long!";
    m.beep = true;
    GetUi().ShowMessage(m);
    // Here the caller gets its own pointer back; otherwise the result points into working_ and is
    // overwritten by the next call.
    return w;
  }
  const std::string w_copy(word);  // w may point into the working word itself
  CopyCut(working_, w_copy);
  GenerateSuggestions(w_copy);
  const std::string caption = caption_override_.empty() ? default_caption_ : caption_override_;
  const Point at = PlaceDialog(GetUi().Screen(), GetUi().DialogSize(DialogKind::kSpelling), placement_);
  SpellingDialog dialog(*this, w_copy, suggestions_.Words(), suggestions_.LowerBound(w_copy), caption, at, owner);
  GetUi().RunSpelling(dialog);
  // A dialog the backend left open counts as cancelled, so that Result is read from a finished
  // dialog.
  if (!dialog.Closed()) dialog.Command(dlg::kCancel);
  CopyCut(working_, dialog.Result());
  return working_.data();
}

const char* Library::SuggestWordList(const char* w) {
  if (std::strlen(w) > kMaxWord) return "";
  const std::string word(w);  // w may point into the word-list text itself
  list_text_[0] = '\0';
  std::size_t len = 0;
  GenerateSuggestions(word);
  for (const std::string& s : suggestions_.Words()) {
    // A word that does not fit is skipped, not the rest, since a shorter one may still fit. After
    // the space len can equal kWordListTextLimit and the terminator goes at that index, so
    // list_text_ needs at least one character more than the limit.
    if (len + s.size() >= kWordListTextLimit) continue;
    std::memcpy(list_text_.data() + len, s.data(), s.size());
    len += s.size();
    list_text_[len++] = ' ';
    list_text_[len] = '\0';
  }
  return list_text_.data();
}

// An empty caption brings the default one back, as SuggestWord tests for that.
void Library::SetCaption(std::string_view caption) { caption_override_ = std::string(caption.substr(0, kMaxCaption)); }

void Library::SavePrivate() {
  if (!loaded_ || !private_) return;
  int st = kStreamOk;
  try {
    // Another process may have saved words since this one loaded the file: merge them in under
    // the file's lock instead of writing over them. A damaged file on disk gives up no words.
    st = UpdateFileLocked(LibraryFile(kPrivateName), [this](const std::vector<std::uint8_t>& current, bool exists,
                                                            std::vector<std::uint8_t>& next) {
      WordList merged(std::max<std::size_t>(private_->Capacity(), 1), private_->Delta());
      // The words in memory go in first, so when the list fills up it is words from disk that are
      // left out. The merged list goes only to the file; private_ is not changed.
      merged.Assign(private_->Words());
      if (exists) {
        ByteReader in(current);
        std::optional<WordList> on_disk;
        if (ReadStoredList(in, on_disk) == kStreamOk) {
          for (const std::string& w : on_disk->Words()) {
            if (merged.Size() >= kMaxListWords) break;
            merged.Insert(w);
          }
        }
      }
      next.clear();
      AppendStoredList(next, merged);
      return static_cast<int>(kStreamOk);
    });
  } catch (const std::bad_alloc&) {
    st = kStreamSetup;
  }
  if (st == kStreamNoAccess) {
    Notify("Stream Access Error, Cannot Open Private Dictionary", "Application Error", true);
  } else if (st == kStreamSetup) {
    Notify("Stream Initialisation Error, Cannot Open Private Dictionary", "Application Error", true);
  } else if (st != kStreamOk) {
    Notify("Steam Write Error, Cannot Save Private Dictionary", "Application Error", true);
  }
}

// Afterwards Init can load everything afresh, and a second call writes nothing.
void Library::Unload() {
  SavePrivate();
  ReleaseLists();
}

}  // namespace orthokit
