// MDX benchmarks: random key searches in a tag of 1,000,000 keys (the tag's cache sized to the
// whole tree), and random inserts into one tag of a file of 8 tags of 100,000 keys each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_table.hpp"
#include "reclib.h"

namespace {

constexpr std::uint32_t kSearchKeys = 1000000;
constexpr std::uint32_t kTagKeys = 100000;
constexpr int kTags = 8;
constexpr int kKeyLength = 20;

struct File {
  benchtable::ScratchDir scratch{"mdx"};
  benchtable::Session session;
  DBFileHandle handle = -1;
  std::vector<DBTagHandle> tags;
  std::vector<std::string> keys;

  File(int tag_count, std::uint32_t per_tag) {
    std::string path = scratch.file("BENCH.MDX");
    if (DBD4CREATEINDEX(path.c_str(), 2, 0) != 0 || DBD4OPENINDEX(&handle, path.c_str(), 0) != 0) std::abort();
    keys = benchtable::fill_tags(
        tag_count, per_tag,
        [&](int t) {
          std::string name = "T" + std::to_string(t);
          char expr[] = "NAME";
          DBTagHandle th = -1;
          if (DBD4CREATETAG(handle, name.c_str(), 'C', expr, kKeyLength) != 0 || DBD4OPENNAMEDTAG(&th, handle, name.c_str()) != 0)
            std::abort();
          // A cache holding the whole tag: lookups measure the tree, not the disk.
          uint16_t buffers = 65000;
          DBD4GETSETCACHESIZE(th, &buffers, 0);
          tags.push_back(th);
          return th;
        },
        [](DBTagHandle th, const char* key, std::uint32_t r) { return DBD4ADDKEY(th, key, r) == 0; });
  }
  ~File() { DBD4CLOSEINDEX(handle); }
};

void BM_MdxKeySearch(benchmark::State& state) {
  static File f(1, kSearchKeys);
  benchtable::random_searches<std::mt19937_64>(state, f.keys, kKeyLength, [](char* key, uint32_t& r) {
    return DBD4KEYSEARCH(f.tags[0], key, &r, 1) == 0;
  });
}
BENCHMARK(BM_MdxKeySearch)->Unit(benchmark::kMicrosecond);

void BM_MdxInsertOneTagOfEight(benchmark::State& state) {
  static File f(kTags, kTagKeys);
  static std::mt19937_64 rng(99);
  static std::uint32_t next = kTagKeys + 1;
  benchtable::random_adds(state, rng, next, [](const char* key, std::uint32_t r) { return DBD4ADDKEY(f.tags[3], key, r) == 0; });
}
BENCHMARK(BM_MdxInsertOneTagOfEight)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
