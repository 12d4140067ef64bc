// Sequential append and sequential read of 1,000,000 records (C 20, C 20, N 10.2, D, L) through
// the table exports, side by side with shapelib's DBF API doing the same work and with a raw
// read()/write() loop over the same bytes (one system call per 64 KiB).
//
// Run: build/bin/bench_reclib_table (bench/reclib_table_vs_shapelib.sh prints the ratios).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "reclib.h"
#ifdef RECLIB_BENCH_SHAPELIB
#include <shapefil.h>
#endif

namespace {

constexpr int kRecords = 1000000;

const std::string& directory() {
  static const std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "reclib-table-bench-XXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    return t;
  }();
  return dir;
}

struct Task {
  Task() { DBINITIALIZE(20, 0); }
  ~Task() { DBTERMINATE(); }
};

// "<prefix><n>" into a 21-byte buffer. Not snprintf: the harness's own formatting would otherwise
// cost as much as a library call and blur the comparison with the raw loop.
void label(char* out, const char* prefix, std::size_t prefix_length, int n) {
  std::memcpy(out, prefix, prefix_length);
  *std::to_chars(out + prefix_length, out + 20, n).ptr = '\0';
}

// Field values of record i.
void values(int i, char* first, char* last, double& amount) {
  label(first, "First", 5, i);
  label(last, "Last", 4, i % 1000);
  amount = (i % 100000) / 100.0;
}

// Writes the million records through the exports; false on failure.
bool reclib_write(const std::string& path) {
  DBFIELDDESC f[5] = {};
  std::strcpy(f[0].name, "FIRST"); f[0].type = 'C'; f[0].width = 20;
  std::strcpy(f[1].name, "LAST"); f[1].type = 'C'; f[1].width = 20;
  std::strcpy(f[2].name, "AMOUNT"); f[2].type = 'N'; f[2].width = 10; f[2].decimals = 2;
  std::strcpy(f[3].name, "WHEN"); f[3].type = 'D';
  std::strcpy(f[4].name, "OK"); f[4].type = 'L';
  if (DBCREATEFILE(path.c_str(), 5, f, 1) != 0) return false;
  DBFileHandle h;
  if (DBOPENFILE(&h, path.c_str(), 1) != 0) return false;
  char first[21], last[21];
  double amount;
  const char date[] = "03/01/92";
  for (int i = 0; i < kRecords; ++i) {
    values(i, first, last, amount);
    char ok = static_cast<char>(i & 1);
    DBPUTFIELDDATA(h, 0, first);
    DBPUTFIELDDATA(h, 1, last);
    DBPUTFIELDDATA(h, 2, &amount);
    DBPUTFIELDDATA(h, 3, date);
    DBPUTFIELDDATA(h, 4, &ok);
    uint32_t r;
    if (DBPUTRECORD(h, &r, DB_PUT_APPEND) != 0) return false;
  }
  return DBCLOSEFILE(h) == 0;
}

const std::string& reclib_table() {
  static const std::string path = directory() + "/RECLIB.DBF";
  return path;
}

// Each thread of a threaded run (one task each) has its own table; thread 0 uses the shared one.
std::string thread_table(const benchmark::State& state) {
  if (state.thread_index() == 0) return reclib_table();
  return directory() + "/RECLIB" + std::to_string(state.thread_index()) + ".DBF";
}

void ReclibAppend(benchmark::State& state) {
  Task task;
  const std::string path = thread_table(state);
  for (auto _ : state) {
    if (!reclib_write(path)) state.SkipWithError("append");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void ReclibRead(benchmark::State& state) {
  Task task;
  const std::string path = thread_table(state);
  if (!std::filesystem::exists(path) && !reclib_write(path)) state.SkipWithError("prepare");
  double sum = 0;
  for (auto _ : state) {
    DBFileHandle h;
    if (DBOPENFILE(&h, path.c_str(), 1) != 0) {
      state.SkipWithError("open");
      break;
    }
    char first[21], last[21], date[11], ok;
    double amount;
    for (uint32_t r = 1; r <= kRecords; ++r) {
      DBGETRECORD(h, r);
      DBGETFIELDDATA(h, 0, first);
      DBGETFIELDDATA(h, 1, last);
      DBGETFIELDDATA(h, 2, &amount);
      DBGETFIELDDATA(h, 3, date);
      DBGETFIELDDATA(h, 4, &ok);
      sum += amount;
    }
    DBCLOSEFILE(h);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The raw loop: the same file bytes, written and read 64 KiB per system call.
void RawWrite(benchmark::State& state) {
  const std::string& src = reclib_table();
  if (!std::filesystem::exists(src)) {
    Task task;
    if (!reclib_write(src)) state.SkipWithError("prepare");
  }
  const std::string path = directory() + "/RAW.DBF";
  const auto bytes = std::filesystem::file_size(src);
  std::vector<char> data(bytes);
  int in = ::open(src.c_str(), O_RDONLY);
  if (in < 0 || ::read(in, data.data(), bytes) != static_cast<ssize_t>(bytes)) state.SkipWithError("source");
  ::close(in);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (size_t at = 0; at < bytes; at += 65536) {
      size_t n = std::min<size_t>(65536, bytes - at);
      if (::write(fd, data.data() + at, n) != static_cast<ssize_t>(n)) state.SkipWithError("write");
    }
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void RawRead(benchmark::State& state) {
  const std::string path = directory() + "/RAW.DBF";
  std::vector<char> buf(65536);
  size_t total = 0;
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
      state.SkipWithError("run RawWrite first");
      break;
    }
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<size_t>(n) + static_cast<unsigned char>(buf[0]);
    ::close(fd);
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

#ifdef RECLIB_BENCH_SHAPELIB
void ShapelibAppend(benchmark::State& state) {
  const std::string path = directory() + "/SHAPELIB.dbf";
  for (auto _ : state) {
    DBFHandle h = DBFCreate(path.c_str());
    DBFAddField(h, "FIRST", FTString, 20, 0);
    DBFAddField(h, "LAST", FTString, 20, 0);
    DBFAddField(h, "AMOUNT", FTDouble, 10, 2);
    DBFAddNativeFieldType(h, "WHEN", 'D', 8, 0);
    DBFAddNativeFieldType(h, "OK", 'L', 1, 0);
    char first[21], last[21];
    double amount;
    for (int i = 0; i < kRecords; ++i) {
      values(i, first, last, amount);
      DBFWriteStringAttribute(h, i, 0, first);
      DBFWriteStringAttribute(h, i, 1, last);
      DBFWriteDoubleAttribute(h, i, 2, amount);
      DBFWriteStringAttribute(h, i, 3, "19920301");
      DBFWriteLogicalAttribute(h, i, 4, (i & 1) ? 'T' : 'F');
    }
    DBFClose(h);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void ShapelibRead(benchmark::State& state) {
  const std::string path = directory() + "/SHAPELIB.dbf";
  double sum = 0;
  for (auto _ : state) {
    DBFHandle h = DBFOpen(path.c_str(), "rb");
    if (!h) {
      state.SkipWithError("open (run ShapelibAppend first)");
      break;
    }
    for (int i = 0; i < kRecords; ++i) {
      const char* first = DBFReadStringAttribute(h, i, 0);
      const char* last = DBFReadStringAttribute(h, i, 1);
      sum += DBFReadDoubleAttribute(h, i, 2);
      const char* when = DBFReadStringAttribute(h, i, 3);
      const char* ok = DBFReadLogicalAttribute(h, i, 4);
      benchmark::DoNotOptimize(first);
      benchmark::DoNotOptimize(last);
      benchmark::DoNotOptimize(when);
      benchmark::DoNotOptimize(ok);
    }
    DBFClose(h);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
#endif

}  // namespace

BENCHMARK(ReclibAppend)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ReclibRead)->Unit(benchmark::kMillisecond)->Iterations(3);
// Two tasks at once, each on its own table: every call contends for the one library lock.
// Wall-clock rates over both threads (CPU time would count one thread only).
BENCHMARK(ReclibAppend)->Unit(benchmark::kMillisecond)->Iterations(1)->Threads(2)->UseRealTime();
BENCHMARK(ReclibRead)->Unit(benchmark::kMillisecond)->Iterations(3)->Threads(2)->UseRealTime();
BENCHMARK(RawWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RawRead)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef RECLIB_BENCH_SHAPELIB
BENCHMARK(ShapelibAppend)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ShapelibRead)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(directory());
  return 0;
}
