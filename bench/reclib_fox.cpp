// FoxPro index benchmarks: random key searches in a CDX tag of 1,000,000 keys (the tag's cache
// sized to the whole tree), and random inserts into a compact IDX of 100,000 keys and into one
// tag of a CDX file of 8 tags of 100,000 keys each. The lookups against SQLite are in
// reclib_lookup.cpp.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "reclib.h"

namespace {

constexpr std::uint32_t kSearchKeys = 1000000;
constexpr std::uint32_t kTagKeys = 100000;
constexpr int kTags = 8;
constexpr int kKeyLength = 20;

std::string random_key(std::mt19937_64& rng) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(kKeyLength, ' ');
  int len = 6 + static_cast<int>(rng() % 14);
  for (int c = 0; c < len; ++c) s[static_cast<std::size_t>(c)] = letters[rng() % 26];
  return s;
}

// A compound file of `tag_count` tags (or, with 0, a compact single index) filled by adds.
struct File {
  std::filesystem::path dir;
  DBFileHandle handle = -1;
  std::vector<DBTagHandle> tags;
  std::vector<std::string> keys;  // those of the first tag
  std::uint32_t next = 0;         // the record number of the next add

  File(int tag_count, std::uint32_t per_tag) {
    char tmpl[] = "/tmp/reclib-bench-fox-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    char expr[] = "NAME";
    if (DBINITIALIZE(40, 0) != 0) std::abort();
    if (tag_count == 0) {
      std::string path = (dir / "BENCH.IDX").string();
      if (DBFBCREATEINDEX(path.c_str(), 'C' | DB_FP_COMPACT, expr, kKeyLength) != 0 || DBFPOPENINDEX(&handle, path.c_str(), 0) != 0)
        std::abort();
      tags.push_back(DB_TAG_HANDLE(handle, 0));
    } else {
      std::string path = (dir / "BENCH.CDX").string();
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
    std::mt19937_64 rng(42);
    for (std::size_t t = 0; t < tags.size(); ++t) {
      // A cache holding the whole tag: the figures measure the tree, not the disk.
      uint16_t buffers = 65000;
      DBFPGETSETCACHESIZE(tags[t], &buffers, 0);
      if (DBFPSETDEFAULTKEYTYPE(tags[t], 'C') != 0) std::abort();
      for (std::uint32_t r = 1; r <= per_tag; ++r) {
        std::string k = random_key(rng);
        if (t == 0) keys.push_back(k);
        if (DBFPADDKEY(tags[t], k.c_str(), r) != 0) std::abort();
      }
    }
    next = per_tag + 1;
  }
  ~File() {
    DBFPCLOSEINDEX(handle);
    DBTERMINATE();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_CdxKeySearch(benchmark::State& state) {
  static File f(1, kSearchKeys);
  std::mt19937_64 rng(7);
  char key[kKeyLength + 1];
  uint32_t r = 0;
  for (auto _ : state) {
    const std::string& k = f.keys[rng() % f.keys.size()];
    std::memcpy(key, k.data(), kKeyLength + 1);
    if (DBFPKEYSEARCH(f.tags[0], key, &r, 1) != 0) state.SkipWithError("key not found");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_CdxKeySearch)->Unit(benchmark::kMicrosecond);

// Random adds continuing the record numbers after the fill; each benchmark its own file.
void inserts(benchmark::State& state, File& f, DBTagHandle tag) {
  static std::mt19937_64 rng(99);
  for (auto _ : state) {
    std::string k = random_key(rng);
    if (DBFPADDKEY(tag, k.c_str(), f.next++) != 0) state.SkipWithError("add failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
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
