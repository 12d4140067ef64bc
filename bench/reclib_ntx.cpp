// NTX benchmarks: the build over 1,000,000 records (a 20-byte character key and a numeric key)
// next to a std::sort of the same sort items (the floor), random key searches, random inserts
// and full walks. The ratio build / sort is printed by bench/reclib_ntx_ratio.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_table.hpp"
#include "reclib.h"

namespace {

constexpr std::uint32_t kRecords = 1000000;
constexpr int kNameWidth = benchtable::BuildTable::kNameWidth;
constexpr int kAmountWidth = benchtable::BuildTable::kAmountWidth;
using benchtable::Session;

struct Data {
  benchtable::ScratchDir scratch{"ntx"};
  std::string table = scratch.file("BENCH.DBF");
  std::string char_index = scratch.file("NAME.NTX"), num_index = scratch.file("AMOUNT.NTX");
  benchtable::BuildTable rows{table, kRecords};
  std::vector<std::string>& names = rows.names;
  std::vector<double>& amounts = rows.amounts;
};

Data& data() {
  static Data d;
  return d;
}


void build(benchmark::State& state, const char* expression, uint16_t type, uint16_t length, const std::string& out) {
  Data& d = data();
  Session s;
  DBFileHandle t = -1;
  if (DBOPENFILE(&t, d.table.c_str(), 0) != 0) {
    state.SkipWithError("table open failed");
    return;
  }
  for (auto _ : state) {
    std::string e = expression;
    int16_t st = DBCLBUILDINDEX(t, out.c_str(), type, e.data(), length, type == 'N' ? 2 : 0);
    if (st != 0) state.SkipWithError("build failed");
  }
  DBCLOSEFILE(t);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_BuildCharacter20(benchmark::State& state) { build(state, "NAME", 'C', 20, data().char_index); }
void BM_BuildNumeric(benchmark::State& state) { build(state, "AMOUNT", 'N', kAmountWidth, data().num_index); }

// The floor: sorting the same sort items (key then big-endian record number) in memory.
void BM_SortFloorCharacter20(benchmark::State& state) {
  Data& d = data();
  using Item = std::array<unsigned char, kNameWidth + 4>;
  std::vector<Item> base(kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    std::memcpy(base[i].data(), d.names[i].data(), kNameWidth);
    std::uint32_t r = i + 1;
    for (int b = 0; b < 4; ++b) base[i][kNameWidth + b] = static_cast<unsigned char>(r >> (24 - 8 * b));
  }
  for (auto _ : state) {
    std::vector<Item> items = base;
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return std::memcmp(a.data(), b.data(), a.size()) < 0; });
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// NTX numeric keys are text of the key width: the floor sorts those texts with the record number.
void BM_SortFloorNumeric(benchmark::State& state) {
  Data& d = data();
  using Item = std::array<unsigned char, kAmountWidth + 4>;
  std::vector<Item> base(kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    char num[32];
    std::snprintf(num, sizeof num, "%0*.2f", kAmountWidth, d.amounts[i]);
    std::memcpy(base[i].data(), num, kAmountWidth);
    std::uint32_t r = i + 1;
    for (int b = 0; b < 4; ++b) base[i][kAmountWidth + b] = static_cast<unsigned char>(r >> (24 - 8 * b));
  }
  for (auto _ : state) {
    std::vector<Item> items = base;
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return std::memcmp(a.data(), b.data(), a.size()) < 0; });
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

DBFileHandle open_built(const std::string& path, const char* expression, uint16_t type, uint16_t length) {
  if (!std::filesystem::exists(path)) {
    DBFileHandle t = -1;
    DBOPENFILE(&t, data().table.c_str(), 0);
    std::string e = expression;
    DBCLBUILDINDEX(t, path.c_str(), type, e.data(), length, 0);
    DBCLOSEFILE(t);
  }
  DBFileHandle h = -1;
  DBCLOPENINDEX(&h, path.c_str(), 0);
  return h;
}

void BM_RandomSearch(benchmark::State& state) {
  Data& d = data();
  Session s;
  DBFileHandle h = open_built(d.char_index, "NAME", 'C', 20);
  std::uint16_t buffers = static_cast<std::uint16_t>(state.range(0));
  DBCLGETSETCACHESIZE(h, &buffers, 0);
  std::mt19937 rng(7);
  char key[kNameWidth + 1];
  for (auto _ : state) {
    const std::string& k = d.names[rng() % kRecords];
    std::memcpy(key, k.data(), kNameWidth);
    key[kNameWidth] = 0;
    uint32_t r = 0;
    if (DBCLKEYSEARCH(h, key, &r, 1) != 0) state.SkipWithError("key not found");
  }
  DBCLCLOSEINDEX(h);
  state.SetItemsProcessed(state.iterations());
}

void BM_RandomInsert(benchmark::State& state) {
  Data& d = data();
  Session s;
  std::string path = d.scratch.file("INSERT.NTX");
  char e[] = "NAME";
  std::mt19937 rng(9);
  std::uint32_t next = 1;
  DBFileHandle h = -1;
  auto fresh = [&] {
    if (h >= 0) DBCLCLOSEINDEX(h);
    DBCLCREATEINDEX(path.c_str(), 'C', e, kNameWidth, 0);
    DBCLOPENINDEX(&h, path.c_str(), 0);
    std::uint16_t buffers = 64;
    DBCLGETSETCACHESIZE(h, &buffers, 0);
    next = 1;
  };
  fresh();
  for (auto _ : state) {
    if (next > 200000) {
      state.PauseTiming();
      fresh();
      state.ResumeTiming();
    }
    const std::string& k = d.names[rng() % kRecords];
    DBCLADDKEY(h, k.data(), next++);
  }
  DBCLCLOSEINDEX(h);
  state.SetItemsProcessed(state.iterations());
}

void BM_FullWalk(benchmark::State& state) {
  Data& d = data();
  Session s;
  DBFileHandle h = open_built(d.char_index, "NAME", 'C', 20);
  char key[kNameWidth + 1];
  for (auto _ : state) {
    uint32_t r = 0;
    std::uint32_t n = 0;
    for (int16_t st = DBCLGOFIRSTKEY(h, key, &r); st == 0; st = DBCLGONEXTKEY(h, key, &r)) ++n;
    if (n != kRecords) state.SkipWithError("walk incomplete");
  }
  DBCLCLOSEINDEX(h);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

BENCHMARK(BM_SortFloorCharacter20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildCharacter20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortFloorNumeric)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildNumeric)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RandomSearch)->Arg(10)->Arg(256);
BENCHMARK(BM_RandomInsert);
BENCHMARK(BM_FullWalk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
