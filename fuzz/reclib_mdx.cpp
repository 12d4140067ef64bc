// Opens an MDX file made from the input bytes and, for every tag, opens it, walks it both ways,
// searches it and adds and deletes a few keys; then deletes a tag and creates one: every damage
// must end in an error code, never a crash or an endless loop.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reclib.h"
#include "memory_files.hpp"
#include "scratch_dir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string& dir = fuzzscratch::scratch_dir("reclib-fuzz-mdx");
  static bool registered = DBINITIALIZE(20, 0) == 0;
  if (!registered || size > (1u << 20)) return 0;
  std::string file = dir + "/F.MDX";
  fuzzfiles::put(file, data, size);
  DBFileHandle h = -1;
  if (DBD4OPENINDEX(&h, file.c_str(), 0) >= 0) {
    IndexFileInfo info{};
    DBD4GETINDEXINFO(h, &info);
    uint16_t count = 0;
    TagInfo* infos = nullptr;
    if (DBD4GETALLTAGINFO(h, &count, &infos) >= 0) DBFREEMEMORY(infos);
    std::vector<char> key(256);
    for (uint16_t n = 1; n <= info.tag_count && n <= 47; ++n) {
      DBTagHandle t = -1;
      if (DBD4OPENTAG(&t, h, n) < 0) continue;
      uint32_t r = 0;
      int steps = 0;
      for (int16_t st = DBD4GOFIRSTKEY(t, key.data(), &r); st == 0 && steps < 5000; ++steps)
        st = DBD4GONEXTKEY(t, key.data(), &r);
      for (int16_t st = DBD4GOLASTKEY(t, key.data(), &r); st == 0 && steps < 10000; ++steps)
        st = DBD4GOPREVIOUSKEY(t, key.data(), &r);
      const uint16_t types[] = {1, 2, 11, 12, 13, 14, 15};
      for (uint16_t type : types) {
        std::memset(key.data(), 0, key.size());
        if (size > 40) std::memcpy(key.data(), data + 28, 12);
        r = 1;
        DBD4KEYSEARCH(t, key.data(), &r, type);
      }
      uint16_t pc = 0;
      DBD4GETKEYPERCENT(t, &pc, key.data(), 0);
      DBD4GETKEYATPERCENT(t, 50, key.data(), &r);
      DBD4GETCURRENTKEY(t, key.data(), &r);
      char expr[221];
      DBD4GETINDEXKEYEXPR(t, expr);
      for (int i = 0; i < 8; ++i) {
        std::snprintf(key.data(), key.size(), "K%d", i * 37);
        DBD4ADDKEY(t, key.data(), static_cast<uint32_t>(i + 1));
      }
      for (int i = 0; i < 8; i += 2) {
        std::snprintf(key.data(), key.size(), "K%d", i * 37);
        DBD4DELETEKEY(t, key.data(), static_cast<uint32_t>(i + 1));
      }
      DBD4CLOSETAG(t);
    }
    TagInfo* again = nullptr;
    if (DBD4GETALLTAGINFO(h, &count, &again) >= 0) {
      if (count > 0) DBD4DELETETAG(h, again[1].name);
      DBFREEMEMORY(again);
    }
    char expr[] = "NEW";
    DBD4CREATETAG(h, "NEW", 'C', expr, 10);
    DBD4CLOSEINDEX(h);
  }
  fuzzfiles::remove(file);
  return 0;
}
