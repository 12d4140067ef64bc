// The reclib command's page checks and repairs on damaged files: they read NDX, NTX and MDX pages
// and FoxPro IDX and CDX nodes by the file format itself, so that whatever the file holds, a
// check ends in a report or a refusal and a repair in a mended file or a refusal. The first byte
// picks the family (and, with its high bit, a repair after the check); the rest is the file.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "reclib.h"
#include "repair.hpp"
#include "scratch_dir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string& dir = fuzzscratch::scratch_dir("reclib-fuzz-pages");
  // The repair reports on standard output, which the runs do not need.
  static bool ready = DBINITIALIZE(20, 0) == 0 && std::freopen("/dev/null", "w", stdout) != nullptr;
  if (!ready || size < 1 || size > (1u << 20)) return 0;
  static const char* const kNames[] = {"F.NDX", "F.NTX", "F.MDX", "F.IDX", "F.CDX"};
  const std::string file = dir + "/" + kNames[(data[0] & 0x7F) % 5];
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  // The command turns every refusal into a message and an exit status.
  try {
    rl::inspect_pages(file);
    if (data[0] & 0x80) rl::cmd_index_repair(file);
  } catch (const std::exception&) {
  }
  std::remove(file.c_str());
  return 0;
}
