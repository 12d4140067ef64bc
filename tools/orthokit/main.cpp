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
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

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

// One character of the text: its bytes in the file and its Windows-1252 code (-1: none).
struct Char {
  std::size_t begin, end;
  int ansi;
};

std::vector<Char> Decode(const std::string& text, bool& utf8) {
  std::vector<Char> out;
  out.reserve(text.size());
  utf8 = true;
  for (std::size_t i = 0; i < text.size() && utf8;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size() + (extra == 0 ? 1 : 0)) {
      utf8 = false;
      break;
    }
    unsigned cp = extra == 0 ? c : (c & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((cc & 0xC0) != 0x80) utf8 = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    out.push_back({i, i + static_cast<std::size_t>(extra) + 1, ToCp1252(cp)});
    i += static_cast<std::size_t>(extra) + 1;
  }
  if (!utf8) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) out.push_back({i, i + 1, static_cast<unsigned char>(text[i])});
  }
  return out;
}

bool IsLetter(int c) {
  if (c < 0) return false;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  if (c >= 0xC0 && c != 0xD7 && c != 0xF7) return true;
  return c == 0x8A || c == 0x8C || c == 0x8E || c == 0x9A || c == 0x9C || c == 0x9E || c == 0x9F;
}
bool IsApostrophe(int c) { return c == '\'' || c == 0x92; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

struct Word {
  std::size_t first, last;  // character indexes, inclusive-exclusive
  std::string ansi;          // as looked up (typographic apostrophes made plain)
};

// Words: runs of letters with apostrophes inside; runs holding digits are not words.
std::vector<Word> Words(const std::vector<Char>& chars) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < chars.size()) {
    if (!IsLetter(chars[i].ansi) && !IsDigit(chars[i].ansi)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    bool digit = false;
    while (j < chars.size()) {
      const int c = chars[j].ansi;
      if (IsLetter(c)) {
        ++j;
      } else if (IsDigit(c)) {
        digit = true;
        ++j;
      } else if (IsApostrophe(c) && j + 1 < chars.size() && IsLetter(chars[j + 1].ansi)) {
        ++j;
      } else {
        break;
      }
    }
    if (!digit) {
      Word w{i, j, {}};
      for (std::size_t k = i; k < j; ++k) w.ansi += static_cast<char>(IsApostrophe(chars[k].ansi) ? '\'' : chars[k].ansi);
      words.push_back(std::move(w));
    }
    i = j;
  }
  return words;
}

bool ReadAll(const std::string& path, std::string& out) {
  if (path == "-") {
    out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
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
  bool utf8 = false;
  const std::vector<Char> chars = Decode(text, utf8);
  const std::vector<Word> words = Words(chars);

  if (mode == 'l' || mode == 's') {
    std::string out;
    for (const Word& w : words) {
      if (SPELLCHECK(w.ansi.c_str()) == 1) continue;
      out.append(text, chars[w.first].begin, chars[w.last - 1].end - chars[w.first].begin);
      if (mode == 's') {
        out += ':';
        std::string list = SUGGESTWORDLIST(w.ansi.c_str());
        if (!list.empty()) list.pop_back();  // the blank after the last suggestion
        if (!list.empty()) out += ' ';
        if (utf8) {
          for (unsigned char c : list) AppendUtf8(out, c);
        } else {
          out += list;
        }
      }
      out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }

  std::string result;
  std::size_t copied = 0;  // bytes of text already in result
  bool cancelled = false;
  for (const Word& w : words) {
    if (cancelled) break;
    if (SPELLCHECK(w.ansi.c_str()) == 1) continue;
    const std::size_t begin = chars[w.first].begin;
    const std::size_t end = chars[w.last - 1].end;
    const std::string answer = SUGGESTWORD(w.ansi.c_str());
    result.append(text, copied, begin - copied);
    copied = begin;
    if (answer.empty()) {
      cancelled = true;  // "Cancel": the rest of the text stays as it is
      break;
    }
    if (answer != w.ansi) {
      if (utf8) {
        for (unsigned char c : answer) AppendUtf8(result, c);
      } else {
        result += answer;
      }
      copied = end;
    }
  }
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
