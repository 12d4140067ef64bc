// Conversion between the library's Windows-1252 text and the character set of the user's
// locale, for the terminal dialog (iconv).
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace orthokit {

// The character set of the environment's LC_CTYPE locale ("UTF-8", "ISO-8859-1", ...), also when
// that locale is not installed (then read from the locale name), "ANSI_X3.4-1968" for C/POSIX.
std::string LocaleCharset();

class TerminalCharset {
 public:
  explicit TerminalCharset(const std::string& charset);
  ~TerminalCharset();
  TerminalCharset(const TerminalCharset&) = delete;
  TerminalCharset& operator=(const TerminalCharset&) = delete;

  // Windows-1252 text for the terminal; a character the terminal cannot show is transliterated
  // or shown as "?".
  std::string ToTerminal(std::string_view ansi) const;
  // Typed text as Windows-1252; nothing when it holds a character Windows-1252 cannot hold (or
  // bytes that are not valid in the terminal's character set).
  std::optional<std::string> FromTerminal(std::string_view typed) const;

 private:
  iconv_t out_ = reinterpret_cast<iconv_t>(-1);
  iconv_t in_ = reinterpret_cast<iconv_t>(-1);
};

}  // namespace orthokit
