// Fuzz target: an FPT file opened from bytes; every memo is described, read whole, read in pieces
// and into a buffer, then a memo is written in two pieces and one replaced.
#include <string>

#include "reclib_memo_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = memofuzz::stage("FUZZ.FPT", data, size);
  DBFileHandle h = -1;
  if (DBFPOPENMEMO(&h, path.c_str(), 4) != 0) return 0;
  DBFPTMEMOINFO info{};
  DBFPGETMEMOINFO(h, &info);
  uint32_t blocks = info.block_size ? static_cast<uint32_t>(size / info.block_size) : 0;
  char buffer[65];
  for (uint32_t b = 0; b <= blocks + 1 && b < 400; ++b) {
    uint32_t length = 0;
    int16_t picture = 0;
    DBFPGETMEMOTYPE(h, b, &length, &picture);
    char* whole = nullptr;
    if (DBFPGETMEMORECORD(h, b, &whole, 0xFFFFFFFFu, 0) == 0) DBFREEMEMORY(whole);
    for (int piece = 0; piece < 4; ++piece) {
      char* part = nullptr;
      int16_t st = DBFPGETMEMORECORD(h, b, &part, 17, 2);
      if (st >= 0) DBFREEMEMORY(part);
      if (st != 1) break;
    }
    DBFPGETMEMOTOBUFFER(h, b, buffer, sizeof buffer - 1, 0);
  }
  const std::string first(300, 'p'), second(200, 'q');
  uint32_t block = 0;
  if (DBFPPUTMEMORECORD(h, &block, first.data(), 500, 300, 2) == 0)
    DBFPPUTMEMORECORD(h, &block, second.data(), 500, 200, 2);
  block = 1;
  DBFPPUTMEMORECORD(h, &block, "replaced", 8, 8, 256);
  char* whole = nullptr;
  if (DBFPGETMEMORECORD(h, block, &whole, 1000, 0) == 0) DBFREEMEMORY(whole);
  DBFPCLOSEMEMO(h);
  return 0;
}
