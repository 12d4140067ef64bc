// Code pages of table text: the language-driver byte (header offset 29) names one; text fields,
// memos and field names are converted between it and UTF-8. Conversions come from the C
// library's iconv; only code pages iconv lacks (Mazovia) carry a small table of their own.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace rl {

struct CodepageInfo {
  uint8_t driver;           // language-driver byte; 0 when the code page has no byte of its own
  const char* name;         // the name users give to --encoding ("cp437", "mazovia")
  const char* description;  // as shown by `info`
};

// The language-driver byte's code page; null for 0 and for bytes no program is known to write.
const CodepageInfo* codepage_for_driver(uint8_t driver);
// The code page named by --encoding ("cp437", "437", "CP1252", "mazovia"); null when unknown.
const CodepageInfo* codepage_named(std::string_view name);
// The language-driver byte written for a code page in new tables (its first entry).
uint8_t driver_for_codepage(std::string_view name);

class Codepage {
 public:
  // Throws ToolError when the code page is unknown or the C library cannot convert it.
  explicit Codepage(std::string_view name);
  const std::string& name() const { return name_; }
  bool single_byte() const { return single_; }
  // Stored bytes to UTF-8; bytes the code page leaves undefined become U+FFFD.
  void to_utf8(std::string& out, std::string_view bytes) const;
  std::string to_utf8(std::string_view bytes) const {
    std::string s;
    to_utf8(s, bytes);
    return s;
  }
  // UTF-8 to stored bytes. Throws ToolError naming the first character the code page cannot
  // hold, or saying the input is not UTF-8.
  std::string from_utf8(std::string_view utf8) const;

 private:
  std::string name_;
  std::string iconv_name_;
  bool single_ = true;
  bool ascii_ = true;  // bytes below 0x80 are ASCII: the fast path copies them
  std::array<std::string, 256> decode_;
  std::unordered_map<char32_t, char> encode_;
};

}  // namespace rl
