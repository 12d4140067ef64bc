// The private profile reader and writer.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "inifile.hpp"

namespace orthokit::test {
namespace {

std::string Text(const std::string& path) {
  auto b = ReadBytes(path);
  return {b.begin(), b.end()};
}

void Put(const std::string& path, const std::string& s) { WriteBytes(path, {s.begin(), s.end()}); }

TEST(Ini, ReadsSectionsAndKeysWithoutRegardToCase) {
  TempDir d;
  // The same key under [Other] comes first, so a reader that ignored sections would return
  // "Wrong". Blanks around the key and value and the quotes must not reach the result.
  Put(d / "a.ini", "[Other]\r\nDicToUse=Wrong\r\n; comment\r\n[ORTHOKIT]\r\n  dictouse = \"MainUK.DIC\" \r\n");
  EXPECT_EQ(ReadProfileString(d / "a.ini", "Orthokit", "DicToUse", "", 30), "MainUK.DIC");
  EXPECT_EQ(ReadProfileString(d / "a.ini", "Orthokit", "Missing", "def", 30), "def");
  EXPECT_EQ(ReadProfileString(d / "none.ini", "Orthokit", "DicToUse", "", 30), "");
  // A value of 40 characters read with a limit of 30 is cut to its first 30; the limit does not
  // include a terminator.
  Put(d / "b.ini", "[Orthokit]\nDicToUse=" + std::string(40, 'x') + "\n");
  EXPECT_EQ(ReadProfileString(d / "b.ini", "Orthokit", "DicToUse", "", 30), std::string(30, 'x'));
}

TEST(Ini, WritesInPlaceAndKeepsOtherLines) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // Added lines take the line ending already in the file, and CRLF in a new one. A replaced key
  // takes the caller's spelling while its section header keeps its own. A new key goes before the
  // blank line that closes the section.
  const std::vector<Case> cases = {
      {"new file", "", "[Orthokit]\r\nDicToUse=MainUK.DIC\r\n"},
      {"value replaced in place", "; top\r\n[orthokit]\r\nA=1\r\ndictouse=Old\r\nB=2\r\n[X]\r\nY=1\r\n",
       "; top\r\n[orthokit]\r\nA=1\r\nDicToUse=MainUK.DIC\r\nB=2\r\n[X]\r\nY=1\r\n"},
      {"key added to its section", "[Orthokit]\nA=1\n\n[X]\nY=1\n", "[Orthokit]\nA=1\nDicToUse=MainUK.DIC\n\n[X]\nY=1\n"},
      {"section added", "[X]\nY=1", "[X]\nY=1\n[Orthokit]\nDicToUse=MainUK.DIC\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    // An empty "before" creates no file, so that case covers creation.
    if (!c.before.empty()) Put(d / "o.ini", c.before);
    ASSERT_TRUE(WriteProfileString(d / "o.ini", "Orthokit", "DicToUse", "MainUK.DIC"));
    EXPECT_EQ(Text(d / "o.ini"), c.after);
    EXPECT_EQ(ReadProfileString(d / "o.ini", "Orthokit", "DicToUse", "", 30), "MainUK.DIC");
  }
}

}  // namespace
}  // namespace orthokit::test
