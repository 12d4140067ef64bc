// FoxPro index benchmarks: random key searches in a CDX tag of 1,000,000 keys (the tag's cache
// sized to the whole tree), and random inserts into a compact IDX of 100,000 keys and into one
// tag of a CDX file of 8 tags of 100,000 keys each. The lookups against SQLite are in
// reclib_lookup.cpp.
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

// A compound file of `tag_count` tags (or, with 0, a compact single index) filled by adds.
struct File {
  benchtable::ScratchDir scratch{"fox"};
  benchtable::Session session;
  DBFileHandle handle = -1;
  std::vector<DBTagHandle> tags;
  std::vector<std::string> keys;  // those of the first tag
  std::uint32_t next = 0;         // the record number of the next add

  File(int tag_count, std::uint32_t per_tag) {
    char expr[] = "NAME";
    if (tag_count == 0) {
      std::string path = scratch.file("BENCH.IDX");
      if (DBFBCREATEINDEX(path.c_str(), 'C' | DB_FP_COMPACT, expr, kKeyLength) != 0 || DBFPOPENINDEX(&handle, path.c_str(), 0) != 0)
        std::abort();
      tags.push_back(DB_TAG_HANDLE(handle, 0));
    } else {
      std::string path = scratch.file("BENCH.CDX");
      if (DBFPCREATEINDEX(path.c_str()) != 0 || DBFPOPENINDEX(&handle, path.c_str(), 0) != 0) std::abort();
      for (int t = 0; t < tag_count; ++t) {
        std::string name = "T" + std::to_string(t);
        DBTagHandle th = -1;
        if (DBFPCREATETAG(handle, name.c_str(), 'C' | DB_FP_COMPOUND, expr, kKeyLength) != 0 ||
            DBFPOPENNAMEDTAG(&th, handle, name.c_str()) != 0)
          std::abort();
        tags.push_back(th);
      }
    }
    keys = benchtable::fill_tags(
        static_cast<int>(tags.size()), per_tag,
        [&](int t) {
          // A cache holding the whole tag: the figures measure the tree, not the disk.
          DBTagHandle th = tags[static_cast<std::size_t>(t)];
          uint16_t buffers = 65000;
          DBFPGETSETCACHESIZE(th, &buffers, 0);
          if (DBFPSETDEFAULTKEYTYPE(th, 'C') != 0) std::abort();
          return th;
        },
        [](DBTagHandle th, const char* key, std::uint32_t r) { return DBFPADDKEY(th, key, r) == 0; });
    next = per_tag + 1;
  }
  ~File() { DBFPCLOSEINDEX(handle); }
};

void BM_CdxKeySearch(benchmark::State& state) {
  static File f(1, kSearchKeys);
  benchtable::random_searches<std::mt19937_64>(state, f.keys, kKeyLength, [](char* key, uint32_t& r) {
    return DBFPKEYSEARCH(f.tags[0], key, &r, 1) == 0;
  });
}
BENCHMARK(BM_CdxKeySearch)->Unit(benchmark::kMicrosecond);

// Random adds continuing the record numbers after the fill; each benchmark its own file, one
// sequence of keys across both.
void inserts(benchmark::State& state, File& f, DBTagHandle tag) {
  static std::mt19937_64 rng(99);
  benchtable::random_adds(state, rng, f.next, [tag](const char* key, std::uint32_t r) { return DBFPADDKEY(tag, key, r) == 0; });
}

void BM_IdxInsert(benchmark::State& state) {
  static File f(0, kTagKeys);
  inserts(state, f, f.tags[0]);
}
BENCHMARK(BM_IdxInsert)->Unit(benchmark::kMicrosecond);

void BM_CdxInsertOneTagOfEight(benchmark::State& state) {
  static File f(kTags, kTagKeys);
  inserts(state, f, f.tags[3]);
}
BENCHMARK(BM_CdxInsertOneTagOfEight)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
