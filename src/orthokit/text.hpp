// Windows-1252 ("ANSI") character rules: case mapping and the case-insensitive comparison that
// orders every word list.
#pragma once

#include <string>
#include <string_view>

namespace orthokit {

// Upper and lower case of one ANSI character: ASCII letters, the Latin-1 letters of 0xC0-0xFE
// (except the multiplication and division signs) and the pairs S/Z caron, OE and Y diaeresis.
unsigned char AnsiUpper(unsigned char c);
unsigned char AnsiLower(unsigned char c);

std::string ToAnsiUpper(std::string_view s);
std::string ToAnsiLower(std::string_view s);

// Letters compared without regard to case, everything else by character code.
int CompareNoCase(std::string_view a, std::string_view b);
int CompareCase(std::string_view a, std::string_view b);
bool EqualNoCase(std::string_view a, std::string_view b);

// ASCII-only equality without regard to case, for file and section names.
bool EqualAsciiNoCase(std::string_view a, std::string_view b);

}  // namespace orthokit
