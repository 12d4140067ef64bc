// Private profile strings with the Windows conventions: sections and keys compared without regard
// to case, a value rewritten in place, every other line kept as it was.
#pragma once

#include <string>
#include <string_view>

namespace orthokit {

// The value of key in section, at most max_chars characters; def when the file, section or key
// is missing. Surrounding blanks and one pair of matching quotes are removed.
std::string ReadProfileString(const std::string& path, std::string_view section, std::string_view key,
                              std::string_view def, std::size_t max_chars);

// Sets key in section, adding the key at the end of its section or the section at the end of the
// file. Keeps the file's line ends (CR LF for a new file). False when the file cannot be written,
// or exists but cannot be read (it is then left as it is).
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace orthokit
