// orthokit-dicbuild: makes a main dictionary ("MainUS.DIC", "MainUK.DIC") in the stored word-list
// format from a plain word list of one word a line (Debian's wamerican and wbritish lists).
//
//   orthokit-dicbuild [--common FILE] [--alphabet TEXT] WORDLIST OUTPUT
//
// Words are converted from UTF-8 to Windows-1252 (a word that cannot be converted is left out
// and counted), possessive forms ending in "'s" are left out (the library accepts them through
// the word without "'s"), and every word goes into the main list of its first letter. Main list
// 0, searched for every word, takes the common words (the built-in list, or one word a line from
// --common) and every word that does not begin with a letter A to Z, which no letter list can
// hold. The build fails when any list would pass 16380 words.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "files.hpp"
#include "library.hpp"
#include "stored.hpp"
#include "text.hpp"
#include "wordlist.hpp"

namespace {

// The most frequent words of written English: looked up in the common list first.
constexpr const char* kCommonWords[] = {
    "a", "about", "after", "again", "all", "also", "an", "and", "any", "are", "as", "at", "back", "be",
    "because", "been", "before", "being", "between", "both", "but", "by", "came", "can", "come", "could",
    "day", "did", "do", "does", "down", "each", "even", "first", "for", "from", "get", "give", "go", "good",
    "had", "has", "have", "he", "her", "here", "him", "his", "how", "I", "if", "in", "into", "is", "it",
    "its", "just", "know", "like", "little", "long", "look", "made", "make", "man", "many", "may", "me",
    "more", "most", "much", "must", "my", "new", "no", "not", "now", "of", "on", "one", "only", "or",
    "other", "our", "out", "over", "people", "said", "same", "say", "see", "she", "should", "so", "some",
    "such", "take", "than", "that", "the", "their", "them", "then", "there", "these", "they", "thing",
    "think", "this", "those", "through", "time", "to", "two", "up", "upon", "us", "use", "very", "was",
    "way", "we", "well", "were", "what", "when", "where", "which", "while", "who", "will", "with", "work",
    "would", "year", "you", "your",
};

// Windows-1252 code of a Unicode code point, or -1.
int ToCp1252(unsigned cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  static const unsigned kHigh[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
                                     0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == cp && cp != 0) return 0x80 + i;
  }
  return -1;
}

bool Utf8ToCp1252(const std::string& in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    unsigned cp = 0;
    int extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      return false;
    }
    for (int k = 1; k <= extra; ++k) {
      if (i + static_cast<std::size_t>(k) >= in.size()) return false;
      const unsigned char cc = static_cast<unsigned char>(in[i + static_cast<std::size_t>(k)]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    const int b = ToCp1252(cp);
    if (b < 0) return false;
    out += static_cast<char>(b);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

int Usage() {
  std::cerr << "usage: orthokit-dicbuild [--common FILE] [--alphabet TEXT] WORDLIST OUTPUT\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string common_file, alphabet, input, output;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--common" && i + 1 < argc) {
      common_file = argv[++i];
    } else if (a == "--alphabet" && i + 1 < argc) {
      alphabet = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else if (input.empty()) {
      input = a;
    } else if (output.empty()) {
      output = a;
    } else {
      return Usage();
    }
  }
  if (input.empty() || output.empty()) return Usage();
  if (alphabet.size() > orthokit::kMaxAlphabet) {
    std::cerr << "orthokit-dicbuild: the alphabet holds at most " << orthokit::kMaxAlphabet << " characters\n";
    return 1;
  }

  std::vector<std::string> common_src;
  if (!common_file.empty()) {
    if (!ReadLines(common_file, common_src)) {
      std::cerr << "orthokit-dicbuild: cannot read " << common_file << "\n";
      return 1;
    }
  } else {
    for (const char* w : kCommonWords) common_src.emplace_back(w);
  }
  std::vector<std::string> lines;
  if (!ReadLines(input, lines)) {
    std::cerr << "orthokit-dicbuild: cannot read " << input << "\n";
    return 1;
  }

  std::vector<std::vector<std::string>> lists(orthokit::kMainLists);
  std::set<std::string, bool (*)(const std::string&, const std::string&)> common(
      [](const std::string& a, const std::string& b) { return orthokit::CompareNoCase(a, b) < 0; });
  for (const std::string& w : common_src) {
    std::string ansi;
    if (!w.empty() && Utf8ToCp1252(w, ansi)) common.insert(ansi);
  }
  std::size_t skipped = 0, possessive = 0, too_long = 0, used_common = 0;
  std::set<std::string, bool (*)(const std::string&, const std::string&)> seen_common(common.key_comp());
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    std::string w;
    if (!Utf8ToCp1252(line, w)) {
      ++skipped;
      continue;
    }
    if (w.size() >= 2 && w.compare(w.size() - 2, 2, "'s") == 0) {
      ++possessive;
      continue;
    }
    if (w.size() > orthokit::kMaxWord) {
      ++too_long;
      continue;
    }
    const std::size_t list = orthokit::MainListFor(w.front());
    if (list == 0 || common.count(w) != 0) {
      if (list != 0) seen_common.insert(w);
      lists[0].push_back(w);
    } else {
      lists[list].push_back(w);
    }
  }
  used_common = seen_common.size();

  std::vector<std::uint8_t> bytes;
  bool full = false;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    orthokit::WordList list(0, 0);
    const std::size_t given = lists[i].size();
    // Count distinct words before the list cuts them at its limit.
    std::vector<std::string> sorted = lists[i];
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return orthokit::CompareNoCase(a, b) < 0; });
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const std::string& a, const std::string& b) { return orthokit::EqualNoCase(a, b); }),
                 sorted.end());
    if (sorted.size() > orthokit::kMaxListWords) {
      std::cerr << "orthokit-dicbuild: main list " << i << " would hold " << sorted.size()
                << " words, more than " << orthokit::kMaxListWords << "\n";
      full = true;
      continue;
    }
    list.Assign(std::move(sorted));
    std::cerr << "orthokit-dicbuild: main list " << i << ": " << list.Size() << " words (" << given
              << " given)\n";
    orthokit::AppendStoredList(bytes, list);
  }
  if (full) return 1;
  if (!alphabet.empty()) orthokit::AppendAlphabet(bytes, alphabet);
  const int st = orthokit::ReplaceFile(output, bytes);
  if (st != 0) {
    std::cerr << "orthokit-dicbuild: cannot write " << output << "\n";
    return 1;
  }
  std::cerr << "orthokit-dicbuild: " << output << ": " << used_common << " common words in list 0, "
            << possessive << " possessives and " << skipped << " unconvertible and " << too_long
            << " overlong words left out\n";
  return 0;
}
