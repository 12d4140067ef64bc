// Random point lookups over 1,000,000 keys, side by side in one run: DBD3KEYSEARCH on an NDX
// index, DBCLKEYSEARCH on an NTX index, DBFBKEYSEARCH on a compact FoxPro IDX, DBFPKEYSEARCH on
// a tag of a FoxPro CDX and DBD4KEYSEARCH on a tag of an MDX file (every index built from the
// table in one call), each with its page cache sized to the whole index, and SQLite's
// indexed point lookup of the same keys (an in-memory database of one indexed column). Every
// benchmark looks up the same sequence of keys. After its table the program prints each rate
// against SQLite's (bench/reclib_lookup_ratio.sh runs it).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_table.hpp"
#include "reclib.h"

namespace {

constexpr std::uint32_t kRecords = 1000000;
constexpr int kWidth = 10;

struct Data {
  benchtable::ScratchDir scratch{"lookup"};
  std::string table = scratch.file("LOOKUP.DBF"), ndx = scratch.file("LOOKUP.NDX"), ntx = scratch.file("LOOKUP.NTX");
  std::string idx = scratch.file("LOOKUP.IDX"), cdx = scratch.file("LOOKUP.CDX"), mdx = scratch.file("LOOKUP.MDX");
  std::vector<std::string> keys;  // kWidth characters each, all different

  Data() {
    std::mt19937_64 rng(11);
    keys.resize(kRecords);
    for (std::uint32_t i = 0; i < kRecords; ++i) {
      char k[kWidth + 1];
      // A random prefix over distinct numbers: different keys in random order.
      std::snprintf(k, sizeof k, "%c%c%08u", 'A' + static_cast<int>(rng() % 26), 'A' + static_cast<int>(rng() % 26), i);
      keys[i] = std::string(k, kWidth);
    }
    benchtable::write_dbase3(table, {{"K", 'C', kWidth, 0}}, kRecords,
                             [&](std::uint32_t i, unsigned char* r) { std::memcpy(r, keys[i].data(), kWidth); });
  }
};

Data& data() {
  static Data d;
  return d;
}

using benchtable::Session;

// The pages of an index file: the cache to hold all of them.
std::uint16_t pages_of(const std::string& path, std::uint32_t page_size) {
  auto n = std::filesystem::file_size(path) / page_size;
  return static_cast<std::uint16_t>(std::min<std::uintmax_t>(n + 1, 65535));
}

template <class Search>
void lookups(benchmark::State& state, Search search) {
  Data& d = data();
  std::mt19937 rng(7);
  char key[kWidth + 1];
  for (auto _ : state) {
    std::uint32_t i = rng() % kRecords;
    std::memcpy(key, d.keys[i].data(), kWidth);
    key[kWidth] = 0;
    uint32_t r = 0;
    if (!search(key, r) || r != i + 1) {
      state.SkipWithError("key not found");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NdxKeySearch(benchmark::State& state) {
  Data& d = data();
  Session s;
  DBFileHandle t = -1;
  DBOPENFILE(&t, d.table.c_str(), 0);
  char e[] = "K";
  if (!std::filesystem::exists(d.ndx) && DBD3BUILDINDEX(t, d.ndx.c_str(), 'C', e, kWidth) != 0) {
    state.SkipWithError("build failed");
    return;
  }
  DBCLOSEFILE(t);
  DBFileHandle h = -1;
  DBD3OPENINDEX(&h, d.ndx.c_str(), 0);
  std::uint16_t buffers = pages_of(d.ndx, 512);
  DBD3GETSETCACHESIZE(h, &buffers, 0);
  state.counters["cache_pages"] = buffers;
  lookups(state, [&](char* key, uint32_t& r) { return DBD3KEYSEARCH(h, key, &r, 1) == 0; });
  DBD3CLOSEINDEX(h);
}

void BM_NtxKeySearch(benchmark::State& state) {
  Data& d = data();
  Session s;
  DBFileHandle t = -1;
  DBOPENFILE(&t, d.table.c_str(), 0);
  char e[] = "K";
  if (!std::filesystem::exists(d.ntx) && DBCLBUILDINDEX(t, d.ntx.c_str(), 'C', e, kWidth, 0) != 0) {
    state.SkipWithError("build failed");
    return;
  }
  DBCLOSEFILE(t);
  DBFileHandle h = -1;
  DBCLOPENINDEX(&h, d.ntx.c_str(), 0);
  std::uint16_t buffers = pages_of(d.ntx, 1024);
  DBCLGETSETCACHESIZE(h, &buffers, 0);
  state.counters["cache_pages"] = buffers;
  lookups(state, [&](char* key, uint32_t& r) { return DBCLKEYSEARCH(h, key, &r, 1) == 0; });
  DBCLCLOSEINDEX(h);
}

void BM_IdxKeySearch(benchmark::State& state) {
  Data& d = data();
  Session s;
  DBFileHandle t = -1;
  DBOPENFILE(&t, d.table.c_str(), 0);
  char e[] = "K";
  if (!std::filesystem::exists(d.idx) && DBFBBUILDINDEX(t, d.idx.c_str(), 'C' | DB_FP_COMPACT, e, kWidth) != 0) {
    state.SkipWithError("build failed");
    return;
  }
  DBCLOSEFILE(t);
  DBFileHandle h = -1;
  DBFBOPENINDEX(&h, d.idx.c_str(), 0);
  DBFBSETDEFAULTKEYTYPE(h, 'C');
  std::uint16_t buffers = pages_of(d.idx, 512);
  DBFBGETSETCACHESIZE(h, &buffers, 0);
  state.counters["cache_pages"] = buffers;
  lookups(state, [&](char* key, uint32_t& r) { return DBFBKEYSEARCH(h, key, &r, 1) == 0; });
  DBFBCLOSEINDEX(h);
}

// One tag "K" of a new CDX holding every record's key, built from the table.
bool build_cdx(Data& d) {
  char none[] = "", e[] = "K";
  DBFileHandle t = -1, h = -1;
  if (DBOPENFILE(&t, d.table.c_str(), 0) != 0) return false;
  bool ok = DBFBCREATEINDEX(d.cdx.c_str(), 'C' | DB_FP_COMPACT | DB_FP_COMPOUND, none, kWidth) == 0 &&
            DBFBOPENINDEX(&h, d.cdx.c_str(), 0) == 0;
  ok = ok && DBFPBUILDINDEX(t, h, "K", 'C' | DB_FP_COMPACT | DB_FP_COMPOUND, e, kWidth) == 0;
  if (h >= 0) ok = DBFBCLOSEINDEX(h) == 0 && ok;
  return DBCLOSEFILE(t) == 0 && ok;
}

void BM_CdxKeySearch(benchmark::State& state) {
  Data& d = data();
  Session s;
  if (!std::filesystem::exists(d.cdx) && !build_cdx(d)) {
    state.SkipWithError("build failed");
    return;
  }
  DBFileHandle h = -1;
  DBTagHandle tag = -1;
  DBFPOPENINDEX(&h, d.cdx.c_str(), 0);
  DBFPOPENNAMEDTAG(&tag, h, "K");
  DBFPSETDEFAULTKEYTYPE(tag, 'C');
  std::uint16_t buffers = pages_of(d.cdx, 512);
  DBFPGETSETCACHESIZE(tag, &buffers, 0);
  state.counters["cache_pages"] = buffers;
  lookups(state, [&](char* key, uint32_t& r) { return DBFPKEYSEARCH(tag, key, &r, 1) == 0; });
  DBFPCLOSEINDEX(h);
}

// One tag "K" of a new MDX file of two-block pages, built from the table.
bool build_mdx(Data& d) {
  char e[] = "K";
  DBFileHandle t = -1, h = -1;
  if (DBOPENFILE(&t, d.table.c_str(), 0) != 0) return false;
  bool ok = DBD4CREATEINDEX(d.mdx.c_str(), 2, 0) == 0 && DBD4OPENINDEX(&h, d.mdx.c_str(), 0) == 0;
  ok = ok && DBD4BUILDINDEX(t, h, "K", 'C', e, kWidth) == 0;
  if (h >= 0) ok = DBD4CLOSEINDEX(h) == 0 && ok;
  return DBCLOSEFILE(t) == 0 && ok;
}

void BM_MdxKeySearch(benchmark::State& state) {
  Data& d = data();
  Session s;
  if (!std::filesystem::exists(d.mdx) && !build_mdx(d)) {
    state.SkipWithError("build failed");
    return;
  }
  DBFileHandle h = -1;
  DBTagHandle tag = -1;
  DBD4OPENINDEX(&h, d.mdx.c_str(), 0);
  DBD4OPENNAMEDTAG(&tag, h, "K");
  std::uint16_t buffers = pages_of(d.mdx, 1024);
  DBD4GETSETCACHESIZE(tag, &buffers, 0);
  state.counters["cache_pages"] = buffers;
  lookups(state, [&](char* key, uint32_t& r) { return DBD4KEYSEARCH(tag, key, &r, 1) == 0; });
  DBD4CLOSEINDEX(h);
}

void BM_SqliteIndexedLookup(benchmark::State& state) {
  Data& d = data();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(k TEXT, r INTEGER); BEGIN;", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    sqlite3_bind_text(ins, 1, d.keys[i].data(), kWidth, SQLITE_STATIC);
    sqlite3_bind_int64(ins, 2, i + 1);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT; CREATE INDEX tk ON t(k);", nullptr, nullptr, nullptr);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT r FROM t WHERE k = ?", -1, &q, nullptr);
  lookups(state, [&](char* key, uint32_t& r) {
    sqlite3_bind_text(q, 1, key, kWidth, SQLITE_STATIC);
    bool found = sqlite3_step(q) == SQLITE_ROW;
    if (found) r = static_cast<uint32_t>(sqlite3_column_int64(q, 0));
    sqlite3_reset(q);
    return found;
  });
  sqlite3_finalize(q);
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(BM_NdxKeySearch)->MinTime(2.0);
BENCHMARK(BM_NtxKeySearch)->MinTime(2.0);
BENCHMARK(BM_IdxKeySearch)->MinTime(2.0);
BENCHMARK(BM_CdxKeySearch)->MinTime(2.0);
BENCHMARK(BM_MdxKeySearch)->MinTime(2.0);
BENCHMARK(BM_SqliteIndexedLookup)->MinTime(2.0);

namespace {
// The console report, remembering each benchmark's CPU time per lookup (by name, without its
// arguments) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> cpu_per_lookup;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) cpu_per_lookup[r.benchmark_name().substr(0, r.benchmark_name().find('/'))] = r.GetAdjustedCPUTime();
  }
};
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& t = reporter.cpu_per_lookup;
  auto sqlite = t.find("BM_SqliteIndexedLookup");
  if (sqlite == t.end()) return 0;
  for (const char* name : {"BM_NdxKeySearch", "BM_NtxKeySearch", "BM_IdxKeySearch", "BM_CdxKeySearch", "BM_MdxKeySearch"}) {
    auto ours = t.find(name);
    if (ours != t.end() && ours->second > 0)
      std::printf("%s: %.2f x SQLite's lookups per CPU second\n", name, sqlite->second / ours->second);
  }
  return 0;
}
