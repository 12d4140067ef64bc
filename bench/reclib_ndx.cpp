// NDX benchmarks: the build over 1,000,000 records (a 20-byte character key, a numeric key and a
// date key)
// next to a std::sort of the same sort items (the floor), random key searches, random inserts
// and full walks. The ratio build / sort is printed by bench/reclib_ndx_ratio.sh.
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

// Times building, searching, filling and walking NDX indexes against one generated table of a
// million records. data() creates the table and its column vectors on first use, and every
// benchmark here shares them. build() writes index files into the same scratch directory, and
// open_built() reuses the character index found there or builds it, so searches and walks also
// work when run alone. The floor benchmarks sort the same column values, which makes their times
// comparable with the builds.
constexpr std::uint32_t kRecords = 1000000;
constexpr int kNameWidth = benchtable::BuildTable::kNameWidth;
using benchtable::Session;

// Member order matters: the paths need scratch, rows needs table, and the references at the end
// are aliases into rows that own nothing. Destruction runs in reverse, so scratch goes last.
struct Data {
  benchtable::ScratchDir scratch{"ndx"};
  std::string table = scratch.file("BENCH.DBF");
  std::string char_index = scratch.file("NAME.NDX"), num_index = scratch.file("AMOUNT.NDX"),
              date_index = scratch.file("BORN.NDX");
  benchtable::BuildTable rows{table, kRecords};
  std::vector<std::string>& names = rows.names;
  std::vector<double>& amounts = rows.amounts;
  std::vector<std::string>& dates = rows.dates;
};

// The first caller pays for creating the table; later callers get the same object.
Data& data() {
  static Data d;
  return d;
}


void build(benchmark::State& state, const char* expression, uint16_t type, uint16_t length, const std::string& out) {
  benchtable::builds(state, data().table, kRecords, [&](DBFileHandle t) {
    // The export gets a writable buffer, so each build works on its own copy of the expression.
    std::string e = expression;
    return DBD3BUILDINDEX(t, out.c_str(), type, e.data(), length);
  });
}

void BM_BuildCharacter20(benchmark::State& state) { build(state, "NAME", 'C', 20, data().char_index); }
void BM_BuildNumeric(benchmark::State& state) { build(state, "AMOUNT", 'N', 8, data().num_index); }
void BM_BuildDate(benchmark::State& state) { build(state, "BORN", 'D', 8, data().date_index); }

// The floor: sorting the same sort items (key then big-endian record number) in memory.
void BM_SortFloorCharacter20(benchmark::State& state) {
  // Copies a fixed kNameWidth bytes without a length check, so each name must be at least that
  // long.
  benchtable::sort_floor<kNameWidth>(state, kRecords, [](std::uint32_t i, unsigned char* out) {
    std::memcpy(out, data().names[i].data(), kNameWidth);
  });
}

// Numeric and date keys are doubles (a date as its day number): the floor sorts (value, record).
void sort_floor_doubles(benchmark::State& state, const std::vector<double>& values) {
  std::vector<std::pair<double, std::uint32_t>> base(kRecords);
  // Pairs compare by value first and then by record number, so (5.0, 3) sorts before (5.0, 7).
  // Record numbers start at 1, hence i + 1.
  for (std::uint32_t i = 0; i < kRecords; ++i) base[i] = {values[i], i + 1};
  for (auto _ : state) {
    // Each round sorts a fresh copy, because sorting already ordered data would cost a different
    // amount. The copy is inside the measured time.
    auto items = base;
    std::sort(items.begin(), items.end());
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_SortFloorNumeric(benchmark::State& state) { sort_floor_doubles(state, data().amounts); }

void BM_SortFloorDate(benchmark::State& state) {
  std::vector<double> days(kRecords);
  // Only the order counts in a sort: 19920229 and 19920301 are one day apart but differ by 72 as
  // numbers. The conversion is done before the timed loop.
  for (std::uint32_t i = 0; i < kRecords; ++i) days[i] = std::stod(data().dates[i]);  // same order as the day number
  sort_floor_doubles(state, days);
}

// Needs a live Session, and the caller closes the returned handle. An index already at the path is
// opened as it is; expression, type and length matter only when it has to be built.
DBFileHandle open_built(const std::string& path, const char* expression, uint16_t type, uint16_t length) {
  if (!std::filesystem::exists(path)) {
    DBFileHandle t = -1;
    DBOPENFILE(&t, data().table.c_str(), 0);
    std::string e = expression;
    DBD3BUILDINDEX(t, path.c_str(), type, e.data(), length);
    DBCLOSEFILE(t);
  }
  DBFileHandle h = -1;
  DBD3OPENINDEX(&h, path.c_str(), 0);
  return h;
}

void BM_RandomSearch(benchmark::State& state) {
  Data& d = data();
  Session s;
  DBFileHandle h = open_built(d.char_index, "NAME", 'C', 20);
  // The benchmark argument is the cache size in buffers, 10 or 256, so the two runs show what a
  // larger cache brings.
  std::uint16_t buffers = static_cast<std::uint16_t>(state.range(0));
  DBD3GETSETCACHESIZE(h, &buffers, 0);
  benchtable::random_searches<std::mt19937>(state, d.names, kNameWidth,
                                            [&](char* key, uint32_t& r) { return DBD3KEYSEARCH(h, key, &r, 1) == 0; });
  DBD3CLOSEINDEX(h);
}

void BM_RandomInsert(benchmark::State& state) {
  Data& d = data();
  Session s;
  std::string path = d.scratch.file("INSERT.NDX");
  char e[] = "NAME";
  DBFileHandle h = -1;
  // Starts over with an empty index at the same path. The old handle is closed before the file is
  // created again, and h = -1 marks the first call, when there is nothing to close. The cache size
  // is set again for each new handle.
  auto fresh = [&] {
    if (h >= 0) DBD3CLOSEINDEX(h);
    DBD3CREATEINDEX(path.c_str(), 'C', e, kNameWidth);
    DBD3OPENINDEX(&h, path.c_str(), 0);
    std::uint16_t buffers = 64;
    DBD3GETSETCACHESIZE(h, &buffers, 0);
  };
  benchtable::random_inserts(state, d.names, fresh, [&](const char* key, std::uint32_t r) { DBD3ADDKEY(h, key, r); });
  DBD3CLOSEINDEX(h);
}

void BM_FullWalk(benchmark::State& state) {
  Data& d = data();
  Session s;
  DBFileHandle h = open_built(d.char_index, "NAME", 'C', 20);
  // Both callbacks return the export's raw status, unlike the search callback, which turns it into
  // a bool.
  benchtable::full_walks(state, kRecords, [&](char* key, uint32_t& r) { return DBD3GOFIRSTKEY(h, key, &r); },
                         [&](char* key, uint32_t& r) { return DBD3GONEXTKEY(h, key, &r); });
  DBD3CLOSEINDEX(h);
}

}  // namespace

// Each floor is registered just before its build, so the two appear side by side. In a full run
// the character build also comes before the search and the walk, which then find its file.
BENCHMARK(BM_SortFloorCharacter20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildCharacter20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortFloorNumeric)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildNumeric)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortFloorDate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildDate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RandomSearch)->Arg(10)->Arg(256);
BENCHMARK(BM_RandomInsert);
BENCHMARK(BM_FullWalk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
