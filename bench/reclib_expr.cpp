// Evaluations per second of a typical key expression, LEFT(NAME,10)+DTOC(BIRTH,1): on one record
// (the evaluator alone), and over every record of a table (record reads included), which bounds
// every index build; and of keys with the xBase function set.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "expr/eval.hpp"
#include "frame/frame.hpp"
#include "reclib.h"

namespace {

constexpr const char kKey[] = "LEFT(NAME,10)+DTOC(BIRTH,1)";

DBFIELDDESC field(const char* name, char type, uint16_t width, uint16_t decimals = 0) {
  DBFIELDDESC f{};
  std::strncpy(f.name, name, sizeof f.name - 1);
  f.type = static_cast<uint16_t>(type);
  f.width = width;
  f.decimals = decimals;
  return f;
}

struct Workspace {
  std::string dir;
  Workspace() {
    char tmpl[] = "/tmp/reclib-bench-expr-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    if (DBINITIALIZE(40, 1) != 0) std::abort();
  }
  ~Workspace() {
    DBTERMINATE();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // A table of `records` people with distinct names and birthdays, opened; built once per size.
  DBFileHandle table(long records) {
    auto it = tables.find(records);
    if (it != tables.end()) return it->second;
    DBFIELDDESC fields[] = {field("NAME", 'C', 20), field("CITY", 'C', 20), field("BIRTH", 'D', 8),
                            field("AMOUNT", 'N', 12, 2)};
    const std::string path = dir + "/P" + std::to_string(records) + ".DBF";
    if (DBCREATEFILE(path.c_str(), 4, fields, 3) != 0) std::abort();
    DBFileHandle h = -1;
    if (DBOPENFILE(&h, path.c_str(), 3) != 0) std::abort();
    for (long i = 0; i < records; ++i) {
      char name[40], date[40], amount[40];
      std::snprintf(name, sizeof name, "PERSON%08ld", (i * 7919) % records);
      std::snprintf(date, sizeof date, "%04ld%02ld%02ld", 1900 + i % 120, 1 + i % 12, 1 + i % 28);
      std::snprintf(amount, sizeof amount, "%ld.%02ld", i % 100000, i % 100);
      DBPUTNAMEDSTR(h, "NAME", name);
      DBPUTNAMEDSTR(h, "CITY", "BONN");
      DBPUTNAMEDSTR(h, "BIRTH", date);
      DBPUTNAMEDSTR(h, "AMOUNT", amount);
      uint32_t n = 0;
      if (DBPUTRECORD(h, &n, DB_PUT_APPEND) != 0) std::abort();
    }
    DBFLUSHFILE(h);
    tables[records] = h;
    return h;
  }
  std::map<long, DBFileHandle> tables;
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

// The internal entry the index families call, on the current record.
void BM_KeyOneRecord(benchmark::State& state) {
  DBFileHandle h = workspace().table(1);
  DBGETRECORD(h, 1);
  reclib::LibraryLock lock;
  for (auto _ : state) {
    EvalResult r{};
    if (reclib::DBEvaluateStr(h, kKey, r) != 0) state.SkipWithError("evaluation failed");
    benchmark::DoNotOptimize(r.value);
    reclib::mem_free(r.value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyOneRecord);

// The host's export (copies and normalizes the text each time).
void BM_ExportOneRecord(benchmark::State& state) {
  DBFileHandle h = workspace().table(1);
  DBGETRECORD(h, 1);
  char text[sizeof kKey];
  for (auto _ : state) {
    std::memcpy(text, kKey, sizeof kKey);
    EvalResult r{};
    if (DBEVALUATESTR(h, text, &r) != 0) state.SkipWithError("evaluation failed");
    DBFREEMEMORY(r.value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExportOneRecord);

// Other expression shapes, for comparison.
void BM_Shapes(benchmark::State& state) {
  static const char* const kShapes[] = {"NAME", "NAME+CITY", "AMOUNT-10", "STR(AMOUNT,12,2)+NAME",
                                        "SUBSTR(NAME,3,6)+RIGHT(CITY,2)"};
  const char* e = kShapes[state.range(0)];
  state.SetLabel(e);
  DBFileHandle h = workspace().table(1);
  DBGETRECORD(h, 1);
  reclib::LibraryLock lock;
  for (auto _ : state) {
    EvalResult r{};
    reclib::DBEvaluateStr(h, e, r);
    reclib::mem_free(r.value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Shapes)->DenseRange(0, 4);

// Every record of a table read and its key made: what an index build does per record.
void BM_KeyOverTable(benchmark::State& state) {
  const long records = state.range(0);
  DBFileHandle h = workspace().table(records);
  reclib::LibraryLock lock;
  for (auto _ : state) {
    for (long i = 1; i <= records; ++i) {
      DBGETRECORD(h, static_cast<uint32_t>(i));
      EvalResult r{};
      if (reclib::DBEvaluateStr(h, kKey, r) != 0) state.SkipWithError("evaluation failed");
      reclib::mem_free(r.value);
    }
  }
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_KeyOverTable)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The xBase function set (reclib_ext_register_functions): callbacks that evaluate their arguments
// through DBPROCESSTABLE, against the built-in shapes above. Registered for this benchmark only
// (the registered STR replaces the built-in one).
void BM_Functions(benchmark::State& state) {
  static const char* const kFunctions[] = {"UPPER(NAME)", "UPPER(NAME+CITY)", "DTOS(BIRTH)+UPPER(NAME)",
                                           "STR(AMOUNT,12,2)+NAME", "IIF(EMPTY(BIRTH),\"99999999\",DTOS(BIRTH))",
                                           "LEFT(UPPER(NAME),10)+DTOC(BIRTH,1)"};
  const char* e = kFunctions[state.range(0)];
  state.SetLabel(e);
  DBFileHandle h = workspace().table(1);
  DBGETRECORD(h, 1);
  if (reclib_ext_register_functions() != 0) state.SkipWithError("registration failed");
  {
    reclib::LibraryLock lock;
    for (auto _ : state) {
      EvalResult r{};
      if (reclib::DBEvaluateStr(h, e, r) != 0) state.SkipWithError("evaluation failed");
      reclib::mem_free(r.value);
    }
  }
  char name[32];
  while (DBGETENTRYSTR(name, 0) == 0) DBDELETEPARSEENTRY(name);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Functions)->DenseRange(0, 5);

}  // namespace

BENCHMARK_MAIN();
