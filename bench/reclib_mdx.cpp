// MDX benchmarks: random key searches in a tag of 1,000,000 keys (the tag's cache sized to the
// whole tree), and random inserts into one tag of a file of 8 tags of 100,000 keys each.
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

struct File {
  std::filesystem::path dir;
  DBFileHandle handle = -1;
  std::vector<DBTagHandle> tags;
  std::vector<std::string> keys;

  File(int tag_count, std::uint32_t per_tag) {
    char tmpl[] = "/tmp/reclib-bench-mdx-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    std::string path = (dir / "BENCH.MDX").string();
    if (DBINITIALIZE(40, 0) != 0 || DBD4CREATEINDEX(path.c_str(), 2, 0) != 0 || DBD4OPENINDEX(&handle, path.c_str(), 0) != 0)
      std::abort();
    std::mt19937_64 rng(42);
    for (int t = 0; t < tag_count; ++t) {
      std::string name = "T" + std::to_string(t);
      char expr[] = "NAME";
      DBTagHandle th = -1;
      if (DBD4CREATETAG(handle, name.c_str(), 'C', expr, kKeyLength) != 0 || DBD4OPENNAMEDTAG(&th, handle, name.c_str()) != 0)
        std::abort();
      // A cache holding the whole tag: lookups measure the tree, not the disk.
      uint16_t buffers = 65000;
      DBD4GETSETCACHESIZE(th, &buffers, 0);
      tags.push_back(th);
      for (std::uint32_t r = 1; r <= per_tag; ++r) {
        std::string k = random_key(rng);
        if (t == 0) keys.push_back(k);
        if (DBD4ADDKEY(th, k.c_str(), r) != 0) std::abort();
      }
    }
  }
  ~File() {
    DBD4CLOSEINDEX(handle);
    DBTERMINATE();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_MdxKeySearch(benchmark::State& state) {
  static File f(1, kSearchKeys);
  std::mt19937_64 rng(7);
  char key[kKeyLength + 1];
  uint32_t r = 0;
  for (auto _ : state) {
    const std::string& k = f.keys[rng() % f.keys.size()];
    std::memcpy(key, k.data(), kKeyLength + 1);
    if (DBD4KEYSEARCH(f.tags[0], key, &r, 1) != 0) state.SkipWithError("key not found");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_MdxKeySearch)->Unit(benchmark::kMicrosecond);

void BM_MdxInsertOneTagOfEight(benchmark::State& state) {
  static File f(kTags, kTagKeys);
  static std::mt19937_64 rng(99);
  static std::uint32_t next = kTagKeys + 1;
  for (auto _ : state) {
    std::string k = random_key(rng);
    if (DBD4ADDKEY(f.tags[3], k.c_str(), next++) != 0) state.SkipWithError("add failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_MdxInsertOneTagOfEight)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
