// orthokit: checks the spelling of a text file with liborthokit, using its exported calls only.
//
//   orthokit [-d DICTIONARY] -l FILE     list the misspelled words, one a line (like hunspell -l)
//   orthokit [-d DICTIONARY] -s FILE     list each misspelled word with its suggestions
//   orthokit [-d DICTIONARY] [-o OUT] FILE
//                                        check interactively through the "Spelling" dialog on the
//                                        terminal and write the corrected text (to FILE itself
//                                        unless -o is given; "-o -" writes standard output)
//
// FILE "-" reads standard input. Text in UTF-8 is checked as Windows-1252 and written back in
// UTF-8; other text is taken as Windows-1252. -d names the main dictionary ("MainUK.DIC").
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

#include "orthokit.h"

namespace {

// Unicode code point of each Windows-1252 byte 0x80-0x9F (0: unassigned).
constexpr unsigned kHigh[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

int ToCp1252(unsigned cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] != 0 && kHigh[i] == cp) return 0x80 + i;
  }
  return -1;
}

void AppendUtf8(std::string& out, unsigned char c) {
  unsigned cp = c;
  if (c >= 0x80 && c < 0xA0) cp = kHigh[c - 0x80] != 0 ? kHigh[c - 0x80] : 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsLetter(int c) {
  if (c < 0) return false;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  if (c >= 0xC0 && c != 0xD7 && c != 0xF7) return true;
  return c == 0x8A || c == 0x8C || c == 0x8E || c == 0x9A || c == 0x9C || c == 0x9E || c == 0x9F;
}
bool IsApostrophe(int c) { return c == '\'' || c == 0x92; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Bytes following a UTF-8 lead byte, or -1 when c cannot lead a character.
int Extra(unsigned char c) {
  return c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
}

// Whether the whole text is UTF-8: every lead byte known, followed by its continuation bytes.
bool IsUtf8(const std::string& text) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const int extra = Extra(c);
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= n) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) return false;
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// One character of the text: its length in bytes and its Windows-1252 code (-1: none).
struct Char {
  std::size_t size;
  int ansi;
};

Char CharAt(const std::string& text, std::size_t i, bool utf8) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (!utf8 || c < 0x80) return {1, c};
  const int extra = Extra(c);
  unsigned cp = c & (0x3Fu >> extra);
  for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3Fu);
  return {static_cast<std::size_t>(extra) + 1, ToCp1252(cp)};
}

// Calls f(begin, end, word) for each word of the text, in order, until f returns false. A word
// is a run of letters with apostrophes inside; runs holding digits are not words. begin and end
// are byte offsets in the text; word is the Windows-1252 form looked up, typographic apostrophes
// made plain, in one buffer reused from word to word.
template <typename F>
void ForEachWord(const std::string& text, bool utf8, F&& f) {
  const std::size_t n = text.size();
  std::string word;
  word.reserve(256);
  std::size_t i = 0;
  while (i < n) {
    const Char first = CharAt(text, i, utf8);
    if (!IsLetter(first.ansi) && !IsDigit(first.ansi)) {
      i += first.size;
      continue;
    }
    const std::size_t begin = i;
    bool digit = false;
    word.clear();
    while (i < n) {
      const Char c = CharAt(text, i, utf8);
      if (IsLetter(c.ansi)) {
        word += static_cast<char>(c.ansi);
      } else if (IsDigit(c.ansi)) {
        digit = true;
        word += static_cast<char>(c.ansi);
      } else if (IsApostrophe(c.ansi) && i + c.size < n && IsLetter(CharAt(text, i + c.size, utf8).ansi)) {
        word += '\'';
      } else {
        break;
      }
      i += c.size;
    }
    if (!digit && !f(begin, i, std::as_const(word))) return;
  }
}

// The whole file in large reads ("-": standard input).
bool ReadAll(const std::string& path, std::string& out) {
  const int fd = path == "-" ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  bool ok = true;
  for (;;) {
    const std::size_t have = out.size();
    out.resize(have + kBlock);
    const ssize_t r = ::read(fd, out.data() + have, kBlock);
    if (r < 0 && errno == EINTR) {
      out.resize(have);
      continue;
    }
    out.resize(have + static_cast<std::size_t>(r > 0 ? r : 0));
    if (r <= 0) {
      ok = r == 0;
      break;
    }
  }
  if (fd != 0) ::close(fd);
  return ok;
}

// Writes through a work file created exclusively beside the target, then renamed over it.
bool WriteAll(const std::string& path, const std::string& text) {
  if (path == "-") {
    std::cout << text;
    std::cout.flush();
    return static_cast<bool>(std::cout);
  }
  std::string work;
  int fd = -1;
  for (int i = 0; i < 1000 && fd < 0; ++i) {
    work = path + ".orthokit~" + std::to_string(i);
    fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<std::size_t>(w);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(work.c_str(), path.c_str()) != 0) {
    ::unlink(work.c_str());
    return false;
  }
  return true;
}

// A quiet backend for the listing modes: no dialog ever waits for an answer.
int32_t QuietMessage(void*, const orthokit_ext_message* m) {
  std::fprintf(stderr, "orthokit: %s: %s\n", m->caption, m->text);
  return m->yes_no ? 7 : 1;
}
void QuietSpelling(void*, orthokit_ext_spelling* d) { d->command = ORTHOKIT_EXT_CANCEL; }
void QuietSelect(void*, orthokit_ext_select_dictionary* d) {
  d->british = 0;
  d->use_always = 0;
}

int Usage() {
  std::cerr << "usage: orthokit [-d DICTIONARY] -l FILE\n"
               "       orthokit [-d DICTIONARY] -s FILE\n"
               "       orthokit [-d DICTIONARY] [-o OUT] FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  char mode = 'i';
  std::string dictionary, out_path, in_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-l" || a == "-s") {
      mode = a[1];
    } else if (a == "-d" && i + 1 < argc) {
      dictionary = argv[++i];
    } else if (a == "-o" && i + 1 < argc) {
      out_path = argv[++i];
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage();
    } else if (in_path.empty()) {
      in_path = a;
    } else {
      return Usage();
    }
  }
  if (in_path.empty()) return Usage();
  if (mode == 'i' && out_path.empty()) out_path = in_path;
  if (mode == 'i' && in_path == "-" && out_path == "-") {
    // Standard input is the text; the dialog still talks to the terminal.
  }

  if (mode != 'i') {
    orthokit_ext_ui quiet{nullptr, 0, 0, &QuietMessage, &QuietSpelling, &QuietSelect};
    orthokit_ext_set_ui(&quiet);
  }
  if (!dictionary.empty() && SETDIC(dictionary.c_str()) != 1) {
    std::cerr << "orthokit: dictionary " << dictionary << " not found\n";
    return 1;
  }
  const int16_t status = ORTHOKITINIT();
  if (status != ORTHOKIT_READY) {
    std::cerr << "orthokit: the dictionaries cannot be loaded (status " << status << ", dictionary \""
              << GETDICNAME() << "\")\n";
    return 1;
  }

  std::string text;
  if (!ReadAll(in_path, text)) {
    std::cerr << "orthokit: cannot read " << in_path << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  const bool utf8 = IsUtf8(text);

  if (mode == 'l' || mode == 's') {
    std::string out;
    ForEachWord(text, utf8, [&](std::size_t begin, std::size_t end, const std::string& word) {
      if (SPELLCHECK(word.c_str()) == 1) return true;
      out.append(text, begin, end - begin);
      if (mode == 's') {
        out += ':';
        std::string list = SUGGESTWORDLIST(word.c_str());
        if (!list.empty()) list.pop_back();  // the blank after the last suggestion
        if (!list.empty()) out += ' ';
        if (utf8) {
          for (unsigned char c : list) AppendUtf8(out, c);
        } else {
          out += list;
        }
      }
      out += '\n';
      return true;
    });
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }

  std::string result;
  std::size_t copied = 0;  // bytes of text already in result
  bool cancelled = false;
  ForEachWord(text, utf8, [&](std::size_t begin, std::size_t end, const std::string& word) {
    if (SPELLCHECK(word.c_str()) == 1) return true;
    const std::string answer = SUGGESTWORD(word.c_str());
    result.append(text, copied, begin - copied);
    copied = begin;
    if (answer.empty()) {
      cancelled = true;  // "Cancel": the rest of the text stays as it is
      return false;
    }
    if (answer != word) {
      if (utf8) {
        for (unsigned char c : answer) AppendUtf8(result, c);
      } else {
        result += answer;
      }
      copied = end;
    }
    return true;
  });
  result.append(text, copied, std::string::npos);
  if (result != text || out_path != in_path) {
    if (!WriteAll(out_path, result)) {
      std::cerr << "orthokit: cannot write " << out_path << ": " << std::strerror(errno) << "\n";
      return 1;
    }
  }
  if (cancelled) std::cerr << "orthokit: check cancelled; the changes made so far are kept\n";
  return 0;
}
