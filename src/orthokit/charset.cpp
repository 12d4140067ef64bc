/*
 * Converts text between Windows-1252 and a named character set with iconv, and works out which set
 * the environment asks for. A TerminalCharset holds one descriptor per direction; both directions
 * run through Convert, which substitutes on the way out and refuses on the way in. A descriptor
 * equal to kNone means the text passes through unchanged.
 */
#include "charset.hpp"

#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "text.hpp"

namespace orthokit {
namespace {

constexpr const char* kAnsi = "WINDOWS-1252";
const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

// One iconv pass; false on an invalid or unconvertible sequence.
bool Convert(iconv_t cd, std::string_view in, std::string& out, bool replace) {
  out.clear();
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // iconv wants a non-const input pointer, so it is given a copy.
  std::vector<char> src(in.begin(), in.end());
  char* ip = src.data();
  std::size_t il = src.size();
  char buf[1024];
  while (il > 0) {
    char* op = buf;
    std::size_t ol = sizeof buf;
    const std::size_t r = ::iconv(cd, &ip, &il, &op, &ol);
    out.append(buf, static_cast<std::size_t>(op - buf));
    if (r != static_cast<std::size_t>(-1)) continue;
    // A full buffer is no failure: its contents are already appended, and the next pass goes on
    // from ip.
    if (errno == E2BIG) continue;
    if (!replace) return false;
    out += '?';  // a byte the terminal cannot show even transliterated
    ++ip;
    --il;
  }
  // Writes out what a stateful character set still owes, such as the return to its initial state.
  char* op = buf;
  std::size_t ol = sizeof buf;
  ::iconv(cd, nullptr, nullptr, &op, &ol);
  out.append(buf, static_cast<std::size_t>(op - buf));
  return true;
}

}  // namespace

std::string LocaleCharset() {
  // A separate locale object leaves the process's own locale untouched.
  if (locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    std::string cs = ::nl_langinfo_l(CODESET, loc);
    ::freelocale(loc);
    return cs;
  }
  // The first variable that is set decides, even when it names no character set.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v == nullptr || *v == '\0') continue;
    std::string name(v);
    const auto dot = name.find('.');
    if (dot == std::string::npos) break;
    std::string cs = name.substr(dot + 1);
    // "de_DE.ISO-8859-15@euro" gives "ISO-8859-15".
    if (const auto at = cs.find('@'); at != std::string::npos) cs.resize(at);
    if (!cs.empty()) return cs;
    break;
  }
  return "ANSI_X3.4-1968";
}

TerminalCharset::TerminalCharset(const std::string& charset) {
  if (EqualAsciiNoCase(charset, "CP1252") || EqualAsciiNoCase(charset, kAnsi)) return;  // nothing to convert
  out_ = ::iconv_open((charset + "//TRANSLIT").c_str(), kAnsi);
  in_ = ::iconv_open(kAnsi, charset.c_str());
}

TerminalCharset::~TerminalCharset() {
  if (out_ != kNone) ::iconv_close(out_);
  if (in_ != kNone) ::iconv_close(in_);
}

std::string TerminalCharset::ToTerminal(std::string_view ansi) const {
  if (out_ == kNone) return std::string(ansi);
  std::string out;
  Convert(out_, ansi, out, true);
  return out;
}

std::optional<std::string> TerminalCharset::FromTerminal(std::string_view typed) const {
  if (in_ == kNone) return std::string(typed);
  std::string out;
  if (!Convert(in_, typed, out, false)) return std::nullopt;
  return out;
}

}  // namespace orthokit
