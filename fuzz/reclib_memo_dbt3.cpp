// Fuzz target: a DBT file in the dBASE III layout, opened from bytes; every memo is read with and
// without soft-break stripping, then a memo is added and one replaced.
#include "reclib_memo_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = memofuzz::stage("FUZZ3.DBT", data, size);
  DBFileHandle h = -1;
  if (DBXBOPENMEMO(&h, path.c_str(), 1) != 0) return 0;
  DBMEMOINFO info{};
  DBXBGETMEMOINFO(h, &info);
  uint32_t blocks = static_cast<uint32_t>(size / 512);
  for (uint32_t b = 0; b <= blocks + 1 && b < 300; ++b) {
    for (uint16_t option : {0, 256}) {
      char* text = nullptr;
      if (DBXBGETMEMORECORD(h, b, &text, option) == 0) DBFREEMEMORY(text);
    }
  }
  uint32_t block = 0;
  DBXBPUTMEMORECORD(h, &block, "a new memo with some words to wrap around", 12);
  block = 1;
  DBXBPUTMEMORECORD(h, &block, "replacement text", 256);
  char* text = nullptr;
  if (DBXBGETMEMORECORD(h, block, &text, 0) == 0) DBFREEMEMORY(text);
  DBXBCLOSEMEMO(h);
  return 0;
}
