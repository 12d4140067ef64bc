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

#include "reclib.h"

namespace {

constexpr std::uint32_t kRecords = 1000000;
constexpr int kNameWidth = 20;
constexpr int kAmountWidth = 12;

struct Data {
  std::filesystem::path dir;
  std::string table, char_index, num_index, date_index;
  std::vector<std::string> names;
  std::vector<double> amounts;
  std::vector<std::string> dates;  // YYYYMMDD

  Data() {
    char tmpl[] = "/tmp/reclib-bench-ndx-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    table = (dir / "BENCH.DBF").string();
    char_index = (dir / "NAME.NDX").string();
    num_index = (dir / "AMOUNT.NDX").string();
    date_index = (dir / "BORN.NDX").string();
    std::mt19937_64 rng(42);
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    names.resize(kRecords);
    amounts.resize(kRecords);
    dates.resize(kRecords);
    for (std::uint32_t i = 0; i < kRecords; ++i) {
      std::string s(kNameWidth, ' ');
      int len = 6 + static_cast<int>(rng() % 14);
      for (int c = 0; c < len; ++c) s[static_cast<std::size_t>(c)] = letters[rng() % 26];
      names[i] = s;
      amounts[i] = static_cast<double>(static_cast<std::int64_t>(rng() % 2000000000) - 1000000000) / 100.0;
      char born[16];
      std::snprintf(born, sizeof born, "%04d%02d%02d", 1900 + static_cast<int>(rng() % 200),
                    1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
      dates[i] = born;
    }
    write_table();
  }
  ~Data() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // A dBASE III table written directly: NAME C(20), AMOUNT N(12,2), BORN D.
  void write_table() {
    const std::uint16_t header_length = 32 + 3 * 32 + 1;
    const std::uint16_t record_length = 1 + kNameWidth + kAmountWidth + 8;
    std::vector<unsigned char> out(header_length + std::size_t{kRecords} * record_length + 1, 0);
    out[0] = 0x03;
    out[1] = 126;
    out[2] = 12;
    out[3] = 15;
    std::memcpy(&out[4], &kRecords, 4);
    std::memcpy(&out[8], &header_length, 2);
    std::memcpy(&out[10], &record_length, 2);
    auto field = [&](int n, const char* name, char type, int width, int decimals) {
      unsigned char* d = &out[32 + 32 * static_cast<std::size_t>(n)];
      std::memcpy(d, name, std::strlen(name));
      d[11] = static_cast<unsigned char>(type);
      d[16] = static_cast<unsigned char>(width);
      d[17] = static_cast<unsigned char>(decimals);
    };
    field(0, "NAME", 'C', kNameWidth, 0);
    field(1, "AMOUNT", 'N', kAmountWidth, 2);
    field(2, "BORN", 'D', 8, 0);
    out[header_length - 1] = 0x0D;
    for (std::uint32_t i = 0; i < kRecords; ++i) {
      unsigned char* r = &out[header_length + std::size_t{i} * record_length];
      r[0] = ' ';
      std::memcpy(r + 1, names[i].data(), kNameWidth);
      char num[32];
      std::snprintf(num, sizeof num, "%*.2f", kAmountWidth, amounts[i]);
      std::memcpy(r + 1 + kNameWidth, num, kAmountWidth);
      std::memcpy(r + 1 + kNameWidth + kAmountWidth, dates[i].data(), 8);
    }
    out.back() = 0x1A;
    FILE* f = std::fopen(table.c_str(), "wb");
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
};

Data& data() {
  static Data d;
  return d;
}

struct Session {
  Session() { DBINITIALIZE(40, 0); }
  ~Session() { DBTERMINATE(); }
};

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
    int16_t st = DBD3BUILDINDEX(t, out.c_str(), type, e.data(), length);
    if (st != 0) state.SkipWithError("build failed");
  }
  DBCLOSEFILE(t);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_BuildCharacter20(benchmark::State& state) { build(state, "NAME", 'C', 20, data().char_index); }
void BM_BuildNumeric(benchmark::State& state) { build(state, "AMOUNT", 'N', 8, data().num_index); }
void BM_BuildDate(benchmark::State& state) { build(state, "BORN", 'D', 8, data().date_index); }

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

// Numeric and date keys are doubles (a date as its day number): the floor sorts (value, record).
void sort_floor_doubles(benchmark::State& state, const std::vector<double>& values) {
  std::vector<std::pair<double, std::uint32_t>> base(kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) base[i] = {values[i], i + 1};
  for (auto _ : state) {
    auto items = base;
    std::sort(items.begin(), items.end());
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_SortFloorNumeric(benchmark::State& state) { sort_floor_doubles(state, data().amounts); }

void BM_SortFloorDate(benchmark::State& state) {
  std::vector<double> days(kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) days[i] = std::stod(data().dates[i]);  // same order as the day number
  sort_floor_doubles(state, days);
}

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
  std::uint16_t buffers = static_cast<std::uint16_t>(state.range(0));
  DBD3GETSETCACHESIZE(h, &buffers, 0);
  std::mt19937 rng(7);
  char key[kNameWidth + 1];
  for (auto _ : state) {
    const std::string& k = d.names[rng() % kRecords];
    std::memcpy(key, k.data(), kNameWidth);
    key[kNameWidth] = 0;
    uint32_t r = 0;
    if (DBD3KEYSEARCH(h, key, &r, 1) != 0) state.SkipWithError("key not found");
  }
  DBD3CLOSEINDEX(h);
  state.SetItemsProcessed(state.iterations());
}

void BM_RandomInsert(benchmark::State& state) {
  Data& d = data();
  Session s;
  std::string path = (d.dir / "INSERT.NDX").string();
  char e[] = "NAME";
  std::mt19937 rng(9);
  std::uint32_t next = 1;
  DBFileHandle h = -1;
  auto fresh = [&] {
    if (h >= 0) DBD3CLOSEINDEX(h);
    DBD3CREATEINDEX(path.c_str(), 'C', e, kNameWidth);
    DBD3OPENINDEX(&h, path.c_str(), 0);
    std::uint16_t buffers = 64;
    DBD3GETSETCACHESIZE(h, &buffers, 0);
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
    DBD3ADDKEY(h, k.data(), next++);
  }
  DBD3CLOSEINDEX(h);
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
    for (int16_t st = DBD3GOFIRSTKEY(h, key, &r); st == 0; st = DBD3GONEXTKEY(h, key, &r)) ++n;
    if (n != kRecords) state.SkipWithError("walk incomplete");
  }
  DBD3CLOSEINDEX(h);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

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
