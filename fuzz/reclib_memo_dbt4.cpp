// Fuzz target: a DBT file in the dBASE IV layout, opened from bytes; every memo is read, then
// memos are written through the free-run chain (new, replace in place, replace that moves).
#include <string>

#include "reclib_memo_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = memofuzz::stage("FUZZ4.DBT", data, size);
  DBFileHandle h = -1;
  if (DBXBOPENMEMO(&h, path.c_str(), 2) != 0) return 0;
  DBMEMOINFO info{};
  DBXBGETMEMOINFO(h, &info);
  uint32_t blocks = info.block_size ? static_cast<uint32_t>(size / info.block_size) : 0;
  for (uint32_t b = 0; b <= blocks + 1 && b < 300; ++b) {
    char* text = nullptr;
    if (DBXBGETMEMORECORD(h, b, &text, 0) == 0) DBFREEMEMORY(text);
  }
  const std::string big(700, 'b');
  for (uint32_t b : {1u, 2u, 3u}) {
    uint32_t block = b;
    DBXBPUTMEMORECORD(h, &block, b == 2 ? big.c_str() : "short", 256);
  }
  uint32_t block = 0;
  DBXBPUTMEMORECORD(h, &block, big.c_str(), 0);
  char* text = nullptr;
  if (DBXBGETMEMORECORD(h, block, &text, 0) == 0) DBFREEMEMORY(text);
  DBXBCLOSEMEMO(h);
  return 0;
}
