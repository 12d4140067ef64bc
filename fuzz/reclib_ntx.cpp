// Opens an NTX index made from the input bytes, walks it both ways, searches it, takes
// percentages, and adds and deletes a few keys: every damage must end in an error code, never a
// crash or an endless loop.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "reclib.h"
#include "memory_files.hpp"
#include "scratch_dir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string& dir = fuzzscratch::scratch_dir("reclib-fuzz-ntx");
  static bool registered = DBINITIALIZE(20, 0) == 0;
  if (!registered || size > (1u << 20)) return 0;
  std::string file = dir + "/F.NTX";
  fuzzfiles::put(file, data, size);
  DBFileHandle h = -1;
  if (DBCLOPENINDEX(&h, file.c_str(), 0) >= 0) {
    std::vector<char> key(256);
    uint32_t r = 0;
    int steps = 0;
    // A damaged tree may share pages between branches: the walks are bounded here, each call is
    // bounded by the library.
    for (int16_t st = DBCLGOFIRSTKEY(h, key.data(), &r); st == 0 && steps < 5000; ++steps)
      st = DBCLGONEXTKEY(h, key.data(), &r);
    for (int16_t st = DBCLGOLASTKEY(h, key.data(), &r); st == 0 && steps < 10000; ++steps)
      st = DBCLGOPREVIOUSKEY(h, key.data(), &r);
    const uint16_t types[] = {1, 2, 11, 12, 13, 14, 15};
    for (uint16_t t : types) {
      std::memset(key.data(), 0, key.size());
      if (size > 1040) std::memcpy(key.data(), data + 1030, 6);
      r = 1;
      DBCLKEYSEARCH(h, key.data(), &r, t);
    }
    uint16_t pc = 0;
    DBCLGETKEYPERCENT(h, &pc, key.data(), 0);
    DBCLGETKEYATPERCENT(h, 50, key.data(), &r);
    DBCLGETCURRENTKEY(h, key.data(), &r);
    for (int i = 0; i < 8; ++i) {
      std::snprintf(key.data(), key.size(), "K%d", i * 37);
      DBCLADDKEY(h, key.data(), static_cast<uint32_t>(i + 1));
    }
    for (int i = 0; i < 8; i += 2) {
      std::snprintf(key.data(), key.size(), "K%d", i * 37);
      DBCLDELETEKEY(h, key.data(), static_cast<uint32_t>(i + 1));
    }
    DBCLCLOSEINDEX(h);
  }
  fuzzfiles::remove(file);
  return 0;
}
