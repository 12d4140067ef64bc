// Memo throughput: 100,000 memos of mixed sizes (10 bytes to 64 KiB, log-uniform, the same
// sequence every run) written to a new file and read back, for each layout: dBASE III DBT,
// dBASE IV DBT (512-byte blocks) and FPT (64-byte blocks, FoxPro's usual size).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "reclib.h"

namespace {

// Times writing, reading and replacing memos through the library's exports. texts() builds one
// shared set of strings on first use, and write_all() stores it and returns a block number for
// each memo, which the read and replace loops use to find the memos again. Each of those
// benchmarks holds its own Session, which must exist before a memo file is created and must
// outlive the open handle. The peer-table benchmark follows another path: it walks an existing
// table and fetches the memo that each record points to.
constexpr int kMemos = 100000;

// The values travel as the integer benchmark argument and are cast back from state.range(0), so
// the registrations and the casts must agree on them.
enum Layout { kDbt3 = 0, kDbt4 = 1, kFpt = 2 };

const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = [] {
    std::mt19937 rng(2026);
    // The draw is uniform in ln(size), from about 2.30 to 11.08, so each factor of ten in size is
    // equally likely. A draw of 6.91 gives about 1,000 bytes, and half of the memos stay below
    // roughly 806.
    std::uniform_real_distribution<double> logsize(std::log(10.0), std::log(65000.0));
    std::vector<std::string> out;
    out.reserve(kMemos);
    for (int i = 0; i < kMemos; ++i) {
      auto size = static_cast<std::size_t>(std::exp(logsize(rng)));
      std::string t(size, ' ');
      // Step 7 shares no factor with 26, so 26 characters in a row use every letter; memo 0 begins
      // "ahovc". No zero byte occurs, so c_str() later hands over the whole text.
      for (std::size_t j = 0; j < size; ++j) t[j] = static_cast<char>('a' + (i + j * 7) % 26);
      out.push_back(std::move(t));
    }
    return out;
  }();
  return all;
}

std::size_t total_bytes() {
  std::size_t n = 0;
  for (const auto& t : texts()) n += t.size();
  return n;
}

struct Session {
  std::string dir;
  Session() {
    std::string t = (std::filesystem::temp_directory_path() / "reclib-memo-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the name is copied to dir only after the call.
    if (!::mkdtemp(t.data())) std::abort();
    dir = t;
    DBINITIALIZE(20, 0);
  }
  ~Session() {
    DBTERMINATE();
    // The error_code form keeps a failed removal from throwing out of the destructor. The library
    // is shut down first, while its files still exist.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

std::string memo_path(const Session& s, Layout l) { return s.dir + (l == kFpt ? "/BENCH.FPT" : "/BENCH.DBT"); }

DBFileHandle create_and_open(const Session& s, Layout l) {
  std::string p = memo_path(s, l);
  DBFileHandle h = -1;
  if (l == kFpt) {
    DBFPCREATEMEMO(p.c_str(), 64);
    DBFPOPENMEMO(&h, p.c_str(), 4);
  } else {
    DBXBCREATEMEMO(p.c_str(), 1, l == kDbt3 ? 1 : 2);
    DBXBOPENMEMO(&h, p.c_str(), l == kDbt3 ? 1 : 2);
  }
  return h;
}

// blocks ends up parallel to texts(): blocks[i] locates memo i. Each call starts with b = 0 for a
// new memo and reads the assigned block back from it.
void write_all(DBFileHandle h, Layout l, std::vector<std::uint32_t>& blocks) {
  blocks.clear();
  for (const auto& t : texts()) {
    std::uint32_t b = 0;
    int16_t st = l == kFpt ? DBFPPUTMEMORECORD(h, &b, t.data(), static_cast<uint32_t>(t.size()),
                                               static_cast<uint32_t>(t.size()), 0)
                           : DBXBPUTMEMORECORD(h, &b, t.c_str(), 0);
    if (st != 0) std::abort();
    blocks.push_back(b);
  }
}

// The layout must be the one the handle was opened with, since it alone picks the export family.
void close_memo(DBFileHandle h, Layout l) { l == kFpt ? DBFPCLOSEMEMO(h) : DBXBCLOSEMEMO(h); }

void BM_MemoWrite(benchmark::State& state) {
  auto l = static_cast<Layout>(state.range(0));
  // Builds the strings ahead of the loop; otherwise the first layout measured would also pay for
  // generating them.
  texts();
  Session s;
  std::vector<std::uint32_t> blocks;
  for (auto _ : state) {
    // Creating and closing the file stay off the clock, so work the library leaves until the close
    // is not in the figure.
    state.PauseTiming();
    DBFileHandle h = create_and_open(s, l);
    state.ResumeTiming();
    write_all(h, l, blocks);
    state.PauseTiming();
    close_memo(h, l);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMemos);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes()));
}

void BM_MemoRead(benchmark::State& state) {
  auto l = static_cast<Layout>(state.range(0));
  Session s;
  std::vector<std::uint32_t> blocks;
  DBFileHandle h = create_and_open(s, l);
  write_all(h, l, blocks);
  for (auto _ : state) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      char* p = nullptr;
      int16_t st = l == kFpt ? DBFPGETMEMORECORD(h, blocks[i], &p, 0xFFFFFFFFu, 0)
                             : DBXBGETMEMORECORD(h, blocks[i], &p, 0);
      if (st != 0) std::abort();
      benchmark::DoNotOptimize(p);
      // The library hands out a buffer through p for each read; giving it back here is part of the
      // measured cost.
      DBFREEMEMORY(p);
    }
  }
  close_memo(h, l);
  state.SetItemsProcessed(state.iterations() * kMemos);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes()));
}

// Replacing memos of a dBASE IV file with texts of random sizes: the free-run chain at work.
void BM_Dbt4Replace(benchmark::State& state) {
  Session s;
  std::vector<std::uint32_t> blocks;
  DBFileHandle h = create_and_open(s, kDbt4);
  write_all(h, kDbt4, blocks);
  std::mt19937 rng(5);
  std::size_t done = 0;
  for (auto _ : state) {
    std::size_t i = rng() % blocks.size();
    // The text is drawn independently of the slot, so a replacement may be longer or shorter than
    // the memo it replaces.
    const std::string& t = texts()[rng() % texts().size()];
    std::uint32_t b = blocks[i];
    if (DBXBPUTMEMORECORD(h, &b, t.c_str(), 256) != 0) std::abort();
    // The call may change b, and a later round can pick the same slot, so the list must hold the
    // current block.
    blocks[i] = b;
    ++done;
  }
  close_memo(h, kDbt4);
  state.SetItemsProcessed(static_cast<int64_t>(done));
}

// Every record and memo of a dBASE III memo table written by python3-dbf (named by the environment
// variable RECLIB_MEMO_PEER_TABLE; bench/reclib_memo_peer.sh sets it and times python3-dbfread on
// the same table).
void BM_PeerTableRead(benchmark::State& state) {
  const char* table = std::getenv("RECLIB_MEMO_PEER_TABLE");
  if (!table) {
    state.SkipWithError("RECLIB_MEMO_PEER_TABLE not set (run bench/reclib_memo_peer.sh)");
    return;
  }
  // Swaps a four-character extension: "people.dbf" becomes "people.dbt".
  std::string memo = std::string(table).substr(0, std::string(table).size() - 4) + ".dbt";
  Session s;
  DBFileHandle t = -1, m = -1;
  if (DBOPENFILE(&t, table, 1) != 0 || DBXBOPENMEMO(&m, memo.c_str(), 1) != 0) {
    state.SkipWithError("cannot open the peer table");
    return;
  }
  std::uint32_t count = 0;
  DBGETRECORDCOUNT(t, &count);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::uint32_t r = 1; r <= count; ++r) {
      std::uint32_t block = 0;
      if (DBGETRECORD(t, r) < 0 || DBGETFIELDDATA(t, 1, &block) < 0) std::abort();
      // Block 0 marks a record without a memo; it still counts as an item but adds no bytes.
      if (block == 0) continue;
      char* p = nullptr;
      if (DBXBGETMEMORECORD(m, block, &p, 0) != 0) std::abort();
      bytes += std::strlen(p);
      DBFREEMEMORY(p);
    }
  }
  DBXBCLOSEMEMO(m);
  DBCLOSEFILE(t);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  // bytes has grown over all iterations already, so it is not multiplied by the iteration count as
  // the items are.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK(BM_PeerTableRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoWrite)->ArgName("layout")->Arg(kDbt3)->Arg(kDbt4)->Arg(kFpt)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoRead)->ArgName("layout")->Arg(kDbt3)->Arg(kDbt4)->Arg(kFpt)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dbt4Replace)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
