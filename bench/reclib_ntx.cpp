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

// Times NTX index builds, searches, inserts and walks, all fed from one generated table that
// data() creates on first use. The build benchmarks leave their files in the shared scratch
// directory, where open_built() picks up the character index or builds it if it is absent. Numeric
// keys are handled as fixed-width text, so both sort floors compare bytes. The search, insert and
// walk benchmarks open their own library Session before touching an index and close the handle
// before it ends.
constexpr std::uint32_t kRecords = 1000000;
constexpr int kNameWidth = benchtable::BuildTable::kNameWidth;
constexpr int kAmountWidth = benchtable::BuildTable::kAmountWidth;
using benchtable::Session;

// Initialisation follows declaration order: scratch supplies the paths, table is needed by rows,
// and the two references alias vectors inside rows. Reordering the members would break this.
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
  benchtable::builds(state, data().table, kRecords, [&](DBFileHandle t) {
    std::string e = expression;
    // The last argument is the number of decimals: 2 for the numeric key, matching the two
    // decimals the numeric floor prints, and 0 for the character key.
    return DBCLBUILDINDEX(t, out.c_str(), type, e.data(), length, type == 'N' ? 2 : 0);
  });
}

void BM_BuildCharacter20(benchmark::State& state) { build(state, "NAME", 'C', 20, data().char_index); }
// The length is the width of the key text, not the size of a double.
void BM_BuildNumeric(benchmark::State& state) { build(state, "AMOUNT", 'N', kAmountWidth, data().num_index); }

// The floor: sorting the same sort items (key then big-endian record number) in memory.
void BM_SortFloorCharacter20(benchmark::State& state) {
  benchtable::sort_floor<kNameWidth>(state, kRecords, [](std::uint32_t i, unsigned char* out) {
    // The fixed-size copy relies on every name having at least kNameWidth bytes.
    std::memcpy(out, data().names[i].data(), kNameWidth);
  });
}

// NTX numeric keys are text of the key width: the floor sorts those texts with the record number.
void BM_SortFloorNumeric(benchmark::State& state) {
  benchtable::sort_floor<kAmountWidth>(state, kRecords, [](std::uint32_t i, unsigned char* out) {
    char num[32];
    // Zeros on the left make byte order equal numeric order: at a width of 10, 9.50 becomes
    // 0000009.50 and sorts before 0000012.50, while unpadded text would put 12.50 first. This
    // holds for amounts that are not negative and fit the width, as only kAmountWidth bytes are
    // copied on.
    std::snprintf(num, sizeof num, "%0*.2f", kAmountWidth, data().amounts[i]);
    std::memcpy(out, num, kAmountWidth);
  });
}

// The build below passes 0 decimals, which suits the character index that both callers ask for; a
// numeric index would need its decimals passed in. The caller must hold a Session and close the
// handle.
DBFileHandle open_built(const std::string& path, const char* expression, uint16_t type, uint16_t length) {
  if (!std::filesystem::exists(path)) {
    DBFileHandle t = -1;
    DBOPENFILE(&t, data().table.c_str(), 0);
    std::string e = expression;
    DBCLBUILDINDEX(t, path.c_str(), type, e.data(), length, 0);
    // The table is needed only while the index is built, so it is closed before the index is
    // opened.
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
  // Cache size in buffers, taken from the registered arguments 10 and 256.
  std::uint16_t buffers = static_cast<std::uint16_t>(state.range(0));
  DBCLGETSETCACHESIZE(h, &buffers, 0);
  benchtable::random_searches<std::mt19937>(state, d.names, kNameWidth,
                                            [&](char* key, uint32_t& r) { return DBCLKEYSEARCH(h, key, &r, 1) == 0; });
  DBCLCLOSEINDEX(h);
}

void BM_RandomInsert(benchmark::State& state) {
  Data& d = data();
  Session s;
  std::string path = d.scratch.file("INSERT.NTX");
  char e[] = "NAME";
  DBFileHandle h = -1;
  // Gives random_inserts a way to begin again with an empty index. The previous handle is closed
  // first because the same path is created anew, and the 64-buffer cache is set for each handle.
  // The close after the run takes care of the last one.
  auto fresh = [&] {
    if (h >= 0) DBCLCLOSEINDEX(h);
    DBCLCREATEINDEX(path.c_str(), 'C', e, kNameWidth, 0);
    DBCLOPENINDEX(&h, path.c_str(), 0);
    std::uint16_t buffers = 64;
    DBCLGETSETCACHESIZE(h, &buffers, 0);
  };
  benchtable::random_inserts(state, d.names, fresh, [&](const char* key, std::uint32_t r) { DBCLADDKEY(h, key, r); });
  DBCLCLOSEINDEX(h);
}

void BM_FullWalk(benchmark::State& state) {
  Data& d = data();
  Session s;
  DBFileHandle h = open_built(d.char_index, "NAME", 'C', 20);
  // The walk is driven by two callbacks, one placing the position on the first key and one
  // advancing it; both pass the export's status back unchanged.
  benchtable::full_walks(state, kRecords, [&](char* key, uint32_t& r) { return DBCLGOFIRSTKEY(h, key, &r); },
                         [&](char* key, uint32_t& r) { return DBCLGONEXTKEY(h, key, &r); });
  DBCLCLOSEINDEX(h);
}

}  // namespace

BENCHMARK(BM_SortFloorCharacter20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildCharacter20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortFloorNumeric)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildNumeric)->Unit(benchmark::kMillisecond)->Iterations(3);
// By now a full run has built the character index, so open_built() just opens it; under a filter
// it builds the index before the timed loop.
BENCHMARK(BM_RandomSearch)->Arg(10)->Arg(256);
BENCHMARK(BM_RandomInsert);
BENCHMARK(BM_FullWalk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
