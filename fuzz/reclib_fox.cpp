// Opens a FoxPro index (FoxBase IDX, compact IDX or CDX, as its first header says) made from
// the input bytes and exercises everything that reads it; decodes every 512-byte block of the
// input as a compact leaf by its own header and checks that what decodes encodes back to keys
// that decode the same. Every damage must end in an error code, never a crash, an overrun or a
// loop.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "fox/codec.hpp"
#include "reclib.h"
#include "scratch_dir.hpp"

namespace {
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
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  DBFileHandle h = -1;
  if (DBFPOPENINDEX(&h, file.c_str(), 0) >= 0) {
    IndexInfo info;
    DBFBGETINDEXINFO(h, &info);
    TagInfo ti;
    DBFPGETTAGINFO(DB_TAG_HANDLE(h, 0), &ti);
    std::vector<char> expr(512);
    DBFBGETINDEXKEYEXPR(h, expr.data());
    DBFBSETDEFAULTKEYTYPE(h, 'C');
    DBFBLOCKINDEX(h);
    DBFBGETINDEXHEADER(h);
    DBFBUNLOCKINDEX(h);
    DBFBFLUSHINDEX(h);
    DBFPCLOSEINDEX(h);
  }
  ::unlink(file.c_str());
  return 0;
}
