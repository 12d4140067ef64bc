// The shared object exports the library's entry points as plain C names, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

namespace {

// Runs nm on the built shared object and gathers the names of its defined dynamic symbols into a
// set. One test checks that every name fits a pattern of permitted exports, the other that a fixed
// list of entry points is present. A pipe that cannot be opened gives an empty set, not an error.
std::set<std::string> exported_names() {
  std::string cmd = std::string("nm -D --defined-only ") + TEST_BINARY_DIR + "/lib/libreclib.so";
  std::set<std::string> names;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    auto sp = s.find_last_of(' ');
    // The name follows the last space: "... T WEP" gives "WEP". With no space, npos + 1 wraps to 0
    // and the whole line is taken.
    std::string name = s.substr(sp + 1);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    names.insert(name);
  }
  pclose(p);
  return names;
}

// Beside the DB... set, one entry point of the project's own (include/reclib/ext.h).
TEST(Exports, OnlyUpperCaseEntryPointsLeaveTheLibrary) {
  auto names = exported_names();
  // An empty set would let the loop below pass without checking a name.
  ASSERT_FALSE(names.empty());
  EXPECT_TRUE(names.count("reclib_ext_register_functions"));
  std::regex entry("_?DB[A-Z0-9_]+|LIBMAIN|WEP|reclib_ext_register_functions");
  for (const auto& n : names) EXPECT_TRUE(std::regex_match(n, entry)) << n;
}

TEST(Exports, FrameEntryPoints) {
  auto names = exported_names();
  for (const char* n : {"DBINITIALIZE", "DBTERMINATE", "DBGETVERSION", "DBGETERRORCODE", "DBSETERRORCODE",
                        "DBGETERRORSTR", "DBERRORLOG", "DBGETLOCKCOUNT", "DBSETLOCKCOUNT",
                        "DBGETLOCKRETRYCOUNT", "DBSETLOCKRETRYCOUNT", "DBALLOCATEMEMORY",
                        "DBREALLOCATEMEMORY", "DBFREEMEMORY", "_DBALLOCLOCALMEMORY",
                        "_DBREALLOCLOCALMEMORY", "_DBFREELOCALMEMORY", "LIBMAIN", "DBCLOSEQUEUE", "WEP"}) {
    EXPECT_TRUE(names.count(n)) << n;
  }
}

}  // namespace
