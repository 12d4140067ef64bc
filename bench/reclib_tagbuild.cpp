// Tag builds over 1,000,000 records: an MDX tag (DBD4BUILDINDEX) and a CDX tag (DBFPBUILDINDEX),
// each with a 20-byte character key and a numeric key, next to a std::sort of sort items of the
// same sizes (the floor). The ratios build / sort are printed by bench/reclib_tagbuild_ratio.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>

#include "bench_table.hpp"
#include "reclib.h"

namespace {
// Every build and every sort floor uses this one count, so a build / sort ratio compares equal
// numbers of items. It also bounds the index i that the floors use to read names and amounts.
constexpr std::uint32_t kRecords = 1000000;
constexpr int kNameWidth = benchtable::BuildTable::kNameWidth;

struct Data {
  // Members initialize in declaration order: dir and table read scratch, rows needs table, and the
  // two references bind into rows. Moving scratch or rows lower would use them before they exist.
  benchtable::ScratchDir scratch{"tags"};
  std::filesystem::path dir = scratch.dir;
  std::string table = scratch.file("BENCH.DBF");
  benchtable::BuildTable rows{table, kRecords};
  std::vector<std::string>& names = rows.names;
  std::vector<double>& amounts = rows.amounts;
};

Data& data() {
  // Built on the first call and then shared by all benchmarks, so the million rows are generated
  // once per process, whichever benchmark a filter lets run first.
  static Data d;
  return d;
}

// One build per iteration into a fresh file of the family.
template <class Build>
void build(benchmark::State& state, Build one) {
  Data& d = data();
  // The lambda supplies the shared Data, so a build callback needs only the open table handle and
  // hands its status back through here.
  benchtable::builds(state, d.table, kRecords, [&](DBFileHandle t) { return one(t, d); });
}

int16_t mdx_build(DBFileHandle t, Data& d, const char* expr, uint16_t type, uint16_t length) {
  std::string path = (d.dir / "BENCH.MDX").string();
  DBFileHandle h = -1;
  // The open is tried only after a successful create; if either fails, -1 is returned before there
  // is an index to build or close.
  if (DBD4CREATEINDEX(path.c_str(), 2, 0) != 0 || DBD4OPENINDEX(&h, path.c_str(), 0) != 0) return -1;
  std::string e = expr;
  // The expression goes in as a writable copy, since a string literal must not be modified. The
  // status is kept so that the index is closed after a failed build too.
  int16_t st = DBD4BUILDINDEX(t, h, "TAG", type, e.data(), length);
  DBD4CLOSEINDEX(h);
  return st;
}

int16_t cdx_build(DBFileHandle t, Data& d, const char* expr, uint16_t type, uint16_t length) {
  std::string path = (d.dir / "BENCH.CDX").string();
  char none[] = "";
  DBFileHandle h = -1;
  // The file is created with fixed arguments; the tag's own type and length are given only to the
  // build call below.
  if (DBFBCREATEINDEX(path.c_str(), 'C' | DB_FP_COMPACT | DB_FP_COMPOUND, none, 10) != 0 ||
      DBFBOPENINDEX(&h, path.c_str(), 0) != 0)
    return -1;
  std::string e = expr;
  // The OR is computed as int, hence the cast back to 16 bits.
  int16_t st = DBFPBUILDINDEX(t, h, "TAG", static_cast<uint16_t>(type | DB_FP_COMPACT | DB_FP_COMPOUND), e.data(), length);
  DBFBCLOSEINDEX(h);
  return st;
}

void BM_MdxBuildCharacter20(benchmark::State& state) {
  build(state, [](DBFileHandle t, Data& d) { return mdx_build(t, d, "NAME", 'C', kNameWidth); });
}
void BM_MdxBuildNumeric(benchmark::State& state) {
  build(state, [](DBFileHandle t, Data& d) { return mdx_build(t, d, "AMOUNT", 'N', 12); });
}
void BM_CdxBuildCharacter20(benchmark::State& state) {
  build(state, [](DBFileHandle t, Data& d) { return cdx_build(t, d, "NAME", 'C', kNameWidth); });
}
void BM_CdxBuildNumeric(benchmark::State& state) {
  build(state, [](DBFileHandle t, Data& d) { return cdx_build(t, d, "AMOUNT", 'N', 8); });
}

void BM_SortFloorCharacter20(benchmark::State& state) {
  // Copies exactly kNameWidth bytes with no terminator, so a name must not be shorter than that.
  benchtable::sort_floor<kNameWidth>(state, kRecords, [](std::uint32_t i, unsigned char* out) {
    std::memcpy(out, data().names[i].data(), kNameWidth);
  });
}
// MDX numeric keys are 12 bytes (the decimal form), CDX ones 8 (the transformed double).
void BM_SortFloorNumeric12(benchmark::State& state) {
  benchtable::sort_floor<12>(state, kRecords, [](std::uint32_t i, unsigned char* out) { DBD4DOUBLETOKEY(out, data().amounts[i]); });
}
void BM_SortFloorNumeric8(benchmark::State& state) {
  // The template size must match what the conversion writes: 8 bytes here, 12 for the MDX form
  // above.
  benchtable::sort_floor<8>(state, kRecords, [](std::uint32_t i, unsigned char* out) { DBFPDOUBLETOKEY(reinterpret_cast<char*>(out), data().amounts[i]); });
}

}  // namespace

// The fixed count keeps the benchmark library from choosing its own number of million-record runs.
// This floor serves both character builds, while each numeric build follows a floor of its own key
// size.
BENCHMARK(BM_SortFloorCharacter20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MdxBuildCharacter20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CdxBuildCharacter20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortFloorNumeric12)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MdxBuildNumeric)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortFloorNumeric8)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CdxBuildNumeric)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
