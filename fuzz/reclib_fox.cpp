// Opens a FoxPro index (FoxBase IDX, compact IDX or CDX, as its first header says) made from
// the input bytes, walks and searches tag 0 and every tag the directory names, and exercises
// everything else that reads it; decodes every 512-byte block of the
// input as a compact leaf by its own header and checks that what decodes encodes back to keys
// that decode the same. Every damage must end in an error code, never a crash, an overrun or a
// loop.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fox/codec.hpp"
#include "reclib.h"
#include "memory_files.hpp"
#include "scratch_dir.hpp"

namespace {
// Walks a tag both ways (bounded here; each call is bounded by the library) and searches it.
void exercise(DBTagHandle tag, const uint8_t* data, size_t size) {
  std::vector<char> key(128);
  uint32_t r = 0;
  int steps = 0;
  for (int16_t st = DBFPGOFIRSTKEY(tag, key.data(), &r); st == 0 && steps < 3000; ++steps)
    st = DBFPGONEXTKEY(tag, key.data(), &r);
  for (int16_t st = DBFPGOLASTKEY(tag, key.data(), &r); st == 0 && steps < 6000; ++steps)
    st = DBFPGOPREVIOUSKEY(tag, key.data(), &r);
  for (uint16_t type : {1, 2, 3, 11, 12, 13, 14, 15}) {
    std::memset(key.data(), 0, key.size());
    if (size > 40) std::memcpy(key.data(), data + 30, 8);
    r = 1;
    DBFPKEYSEARCH(tag, key.data(), &r, type);
  }
  uint16_t pc = 0;
  DBFPGETKEYPERCENT(tag, &pc, key.data(), 0);
  DBFPGETKEYATPERCENT(tag, 50, key.data(), &r);
  DBFPGETCURRENTKEY(tag, key.data(), &r);
  // Updates over whatever the file holds: codes, never a crash.
  for (int i = 0; i < 6; ++i) {
    std::snprintf(key.data(), key.size(), "K%d", i * 37);
    DBFPADDKEY(tag, key.data(), static_cast<uint32_t>(i + 1));
  }
  for (int i = 0; i < 6; i += 2) {
    std::snprintf(key.data(), key.size(), "K%d", i * 37);
    DBFPDELETEKEY(tag, key.data(), static_cast<uint32_t>(i + 1));
  }
}

void leaf_round_trip(const uint8_t* block, uint16_t key_length, uint8_t pad) {
  using namespace reclib::fox;
  LeafShape s;
  NodeKeys keys;
  if (!read_shape(block, s) || !decode_leaf(block, s, key_length, pad, keys)) return;
  std::vector<uint8_t> again(block, block + kNodeSize);
  if (!encode_leaf(keys, s, pad, again.data())) return;  // records beyond r bits, masks narrower
  NodeKeys back;
  if (!decode_leaf(again.data(), s, key_length, pad, back) || back.keys != keys.keys || back.records != keys.records)
    __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string& dir = fuzzscratch::scratch_dir("reclib-fuzz-fox");
  static bool registered = DBINITIALIZE(20, 0) == 0;
  if (!registered || size > (1u << 20)) return 0;
  for (size_t at = 0; at + 512 <= size; at += 512) {
    uint16_t kl = static_cast<uint16_t>(1 + data[at + 1] % 100);
    leaf_round_trip(data + at, kl, ' ');
    leaf_round_trip(data + at, kl, 0);
  }
  std::string file = dir + "/F.CDX";
  fuzzfiles::put(file, data, size);
  DBFileHandle h = -1;
  if (DBFPOPENINDEX(&h, file.c_str(), 0) >= 0) {
    IndexInfo info;
    DBFBGETINDEXINFO(h, &info);
    TagInfo ti;
    DBFPGETTAGINFO(DB_TAG_HANDLE(h, 0), &ti);
    std::vector<char> expr(512);
    DBFBGETINDEXKEYEXPR(h, expr.data());
    DBFBSETDEFAULTKEYTYPE(h, 'C');
    exercise(DB_TAG_HANDLE(h, 0), data, size);
    uint16_t count = 0;
    TagInfo* all = nullptr;
    if (DBFPGETALLTAGINFO(h, &count, &all) == 0) DBFREEMEMORY(all);
    for (uint16_t n = 1; n < 20; ++n) {
      DBTagHandle tag = 0;
      if (DBFPOPENTAG(&tag, h, n) != 0) break;
      DBFPSETDEFAULTKEYTYPE(tag, n % 2 ? 'C' : 'N');
      exercise(tag, data, size);
    }
    DBFBLOCKINDEX(h);
    DBFBGETINDEXHEADER(h);
    DBFBUNLOCKINDEX(h);
    DBFBFLUSHINDEX(h);
    DBFPCLOSEINDEX(h);
  }
  fuzzfiles::remove(file);
  return 0;
}
