/*
 * Reads and sets single key=value entries in a sectioned text file. Both entry points load the
 * whole file with LoadText and cut it up with SplitLines; SectionName and KeyOf then classify the
 * lines while a loop tracks whether it stands in the wanted section. Reading returns at the first
 * match, while writing changes or inserts one line, joins the lines again and hands the bytes to
 * ReplaceFile. Nothing is kept between calls, so each call works from the file as it is on disk.
 */
#include "inifile.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "files.hpp"
#include "text.hpp"

namespace orthokit {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

struct Line {
  std::string text;  // without the line end
  bool has_end = false;
};

std::vector<Line> SplitLines(std::string_view content, bool& crlf) {
  std::vector<Line> lines;
  // One CR LF anywhere makes the whole content count as CR LF, and so does empty content, which
  // gives a new file CR LF ends.
  crlf = content.find("\r\n") != std::string_view::npos || content.empty();
  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::size_t nl = content.find('\n', pos);
    Line l;
    if (nl == std::string_view::npos) {
      // Text after the last line feed keeps has_end false, so writing it back adds no line end:
      // "a\nb" gives "a" with an end and "b" without.
      l.text = std::string(content.substr(pos));
      pos = content.size();
    } else {
      std::string_view t = content.substr(pos, nl - pos);
      if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
      l.text = std::string(t);
      l.has_end = true;
      pos = nl + 1;
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // The first character is '[', so close is at least 1 and the length cannot wrap: "[ab]" has
  // close 3 and length 2. Text after the bracket is ignored.
  return Trim(line.substr(1, close - 1));
}

// The key of a "key=value" line, or nothing for comments and other lines.
std::optional<std::string_view> KeyOf(std::string_view line, std::string_view& value) {
  const std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';') return std::nullopt;
  // The first '=' splits the line, so a value may hold more of them: "a=b=c" gives key "a" and
  // value "b=c".
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  value = Trim(t.substr(eq + 1));
  return Trim(t.substr(0, eq));
}

// A missing file and a failed read both give empty text; a caller that must tell them apart has to
// test beforehand.
std::string LoadText(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (ReadWholeFile(path, bytes) != 0) return {};
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::string ReadProfileString(const std::string& path, std::string_view section, std::string_view key,
                              std::string_view def, std::size_t max_chars) {
  bool crlf = false;
  const std::string content = LoadText(path);
  bool in_section = false;
  for (const Line& l : SplitLines(content, crlf)) {
    if (auto name = SectionName(l.text)) {
      in_section = EqualAsciiNoCase(*name, section);
      continue;
    }
    if (!in_section) continue;
    std::string_view value;
    auto k = KeyOf(l.text, value);
    if (k && EqualAsciiNoCase(*k, key)) {
      // The size test keeps a lone quote from counting as both ends of a pair. Quotes go before
      // the cut, so they do not use up max_chars.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value.substr(0, max_chars));
    }
  }
  return std::string(def.substr(0, max_chars));
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
  // Rewriting a file that exists but cannot be read would keep only the one key.
  if (ExistsUnreadable(path)) return false;
  bool crlf = true;
  const std::string content = LoadText(path);
  std::vector<Line> lines = SplitLines(content, crlf);
  const std::string eol = crlf ? "\r\n" : "\n";
  const std::string entry = std::string(key) + "=" + std::string(value);

  std::optional<std::size_t> section_at;
  std::size_t last_in_section = 0;
  bool done = false;
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    if (auto name = SectionName(lines[i].text)) {
      if (section_at) break;
      if (EqualAsciiNoCase(*name, section)) {
        section_at = i;
        last_in_section = i;
      }
      continue;
    }
    if (!section_at) continue;
    std::string_view v;
    if (auto k = KeyOf(lines[i].text, v)) {
      // Blank lines do not move this mark, so a new key lands before the gap that separates
      // sections: header 0, key 1, blank 2 and next header 3 put it at index 2.
      last_in_section = i;
      if (EqualAsciiNoCase(*k, key)) {
        lines[i].text = entry;
        done = true;
      }
    } else if (!Trim(lines[i].text).empty()) {
      last_in_section = i;
    }
  }
  if (!done) {
    // Without an end on the old last line, an added line would be joined to its text.
    if (!lines.empty()) lines.back().has_end = true;
    if (section_at) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_in_section + 1), Line{entry, true});
    } else {
      lines.push_back(Line{"[" + std::string(section) + "]", true});
      lines.push_back(Line{entry, true});
    }
  }
  std::string out;
  for (const Line& l : lines) {
    out += l.text;
    if (l.has_end) out += eol;
  }
  return ReplaceFile(path, std::vector<std::uint8_t>(out.begin(), out.end())) == 0;
}

}  // namespace orthokit
