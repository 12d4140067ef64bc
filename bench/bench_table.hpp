// Shared setup of the RECLIB benchmarks: a scratch directory, a library session, dBASE III tables
// written directly (setting up measures nothing of the library), and the rows of the index-build
// benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "reclib.h"

namespace benchtable {

// A directory of its own under /tmp, removed with everything in it.
struct ScratchDir {
  std::filesystem::path dir;
  explicit ScratchDir(const std::string& name) {
    std::string tmpl = "/tmp/reclib-bench-" + name + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string file(const char* name) const { return (dir / name).string(); }
};

struct Session {
  Session() { DBINITIALIZE(40, 0); }
  ~Session() { DBTERMINATE(); }
};

struct Field {
  const char* name;
  char type;
  int width;
  int decimals;
};

// A dBASE III table of `records` records; `fill(i, bytes)` writes record i's field bytes (the
// deletion flag before them is already a blank).
inline void write_dbase3(const std::string& path, const std::vector<Field>& fields, std::uint32_t records,
                         const std::function<void(std::uint32_t, unsigned char*)>& fill) {
  const auto header_length = static_cast<std::uint16_t>(32 + 32 * fields.size() + 1);
  std::uint16_t record_length = 1;
  for (const Field& f : fields) record_length = static_cast<std::uint16_t>(record_length + f.width);
  std::vector<unsigned char> out(header_length + std::size_t{records} * record_length + 1, 0);
  out[0] = 0x03;
  out[1] = 126;
  out[2] = 12;
  out[3] = 15;
  std::memcpy(&out[4], &records, 4);
  std::memcpy(&out[8], &header_length, 2);
  std::memcpy(&out[10], &record_length, 2);
  for (std::size_t n = 0; n < fields.size(); ++n) {
    unsigned char* d = &out[32 + 32 * n];
    std::memcpy(d, fields[n].name, std::strlen(fields[n].name));
    d[11] = static_cast<unsigned char>(fields[n].type);
    d[16] = static_cast<unsigned char>(fields[n].width);
    d[17] = static_cast<unsigned char>(fields[n].decimals);
  }
  out[header_length - 1] = 0x0D;
  for (std::uint32_t i = 0; i < records; ++i) {
    unsigned char* r = &out[header_length + std::size_t{i} * record_length];
    r[0] = ' ';
    fill(i, r + 1);
  }
  out.back() = 0x1A;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

// A name of 6 to 19 random capitals, blank-padded to `width` (20): the NAME field of the build
// table and the keys of the MDX and FoxPro benchmarks.
inline std::string random_name(std::mt19937_64& rng, int width = 20) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(static_cast<std::size_t>(width), ' ');
  int len = 6 + static_cast<int>(rng() % 14);
  for (int c = 0; c < len; ++c) s[static_cast<std::size_t>(c)] = letters[rng() % 26];
  return s;
}

// The table of the index-build benchmarks: NAME C(20) (6 to 19 random capitals), AMOUNT N(12,2)
// (-10,000,000 to 10,000,000, half negative) and BORN D (1900 to 2099), the same rows every run.
struct BuildTable {
  static constexpr int kNameWidth = 20;
  static constexpr int kAmountWidth = 12;
  std::vector<std::string> names;
  std::vector<double> amounts;
  std::vector<std::string> dates;  // YYYYMMDD

  BuildTable(const std::string& path, std::uint32_t records) {
    std::mt19937_64 rng(42);
    names.resize(records);
    amounts.resize(records);
    dates.resize(records);
    for (std::uint32_t i = 0; i < records; ++i) {
      names[i] = random_name(rng, kNameWidth);
      amounts[i] = static_cast<double>(static_cast<std::int64_t>(rng() % 2000000000) - 1000000000) / 100.0;
      char born[16];
      std::snprintf(born, sizeof born, "%04d%02d%02d", 1900 + static_cast<int>(rng() % 200),
                    1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
      dates[i] = born;
    }
    write_dbase3(path, {{"NAME", 'C', kNameWidth, 0}, {"AMOUNT", 'N', kAmountWidth, 2}, {"BORN", 'D', 8, 0}}, records,
                 [&](std::uint32_t i, unsigned char* r) {
                   std::memcpy(r, names[i].data(), kNameWidth);
                   char num[32];
                   std::snprintf(num, sizeof num, "%*.2f", kAmountWidth, amounts[i]);
                   std::memcpy(r + kNameWidth, num, kAmountWidth);
                   std::memcpy(r + kNameWidth + kAmountWidth, dates[i].data(), 8);
                 });
  }
};

// The floor of a build: std::sort of the same sort items (key bytes, then the big-endian record
// number), compared as bytes. `key(i, out)` writes record i's key of `KeyBytes` bytes.
template <int KeyBytes, class Key>
void sort_floor(benchmark::State& state, std::uint32_t records, Key key) {
  using Item = std::array<unsigned char, KeyBytes + 4>;
  std::vector<Item> base(records);
  for (std::uint32_t i = 0; i < records; ++i) {
    key(i, base[i].data());
    std::uint32_t r = i + 1;
    for (int b = 0; b < 4; ++b) base[i][KeyBytes + b] = static_cast<unsigned char>(r >> (24 - 8 * b));
  }
  for (auto _ : state) {
    std::vector<Item> items = base;
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return std::memcmp(a.data(), b.data(), a.size()) < 0; });
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * records);
}

// One build per iteration over the table at `table` (opened once, exclusive): `one(handle)`
// gives the build's status.
template <class Build>
void builds(benchmark::State& state, const std::string& table, std::uint32_t records, Build one) {
  Session s;
  DBFileHandle t = -1;
  if (DBOPENFILE(&t, table.c_str(), 0) != 0) {
    state.SkipWithError("table open failed");
    return;
  }
  for (auto _ : state) {
    if (one(t) != 0) state.SkipWithError("build failed");
  }
  DBCLOSEFILE(t);
  state.SetItemsProcessed(state.iterations() * records);
}

// Searches for keys drawn at random from `keys` (the same sequence every run: engine `Rng` seeded
// with 7), each copied into a buffer of `width` characters and a NUL; `search(key, record)` is
// true when the key was found.
template <class Rng, class Search>
void random_searches(benchmark::State& state, const std::vector<std::string>& keys, int width, Search search) {
  Rng rng(7);
  std::vector<char> key(static_cast<std::size_t>(width) + 1, '\0');
  for (auto _ : state) {
    const std::string& k = keys[rng() % keys.size()];
    std::memcpy(key.data(), k.data(), static_cast<std::size_t>(width));
    uint32_t r = 0;
    if (!search(key.data(), r)) state.SkipWithError("key not found");
  }
  state.SetItemsProcessed(state.iterations());
}

// Inserts of keys drawn at random from `keys` into an index that `fresh()` creates anew every
// 200,000 keys (outside the timing); `add(key, record)` adds one, records counting from 1.
template <class Fresh, class Add>
void random_inserts(benchmark::State& state, const std::vector<std::string>& keys, Fresh fresh, Add add) {
  std::mt19937 rng(9);
  std::uint32_t next = 1;
  fresh();
  for (auto _ : state) {
    if (next > 200000) {
      state.PauseTiming();
      fresh();
      next = 1;
      state.ResumeTiming();
    }
    add(keys[rng() % keys.size()].data(), next++);
  }
  state.SetItemsProcessed(state.iterations());
}

// Walks of a whole index of `records` keys: `first(key, record)` and `next(key, record)` give 0
// while there is a key.
template <class First, class Next>
void full_walks(benchmark::State& state, std::uint32_t records, First first, Next next) {
  char key[256];
  for (auto _ : state) {
    uint32_t r = 0;
    std::uint32_t n = 0;
    for (int16_t st = first(key, r); st == 0; st = next(key, r)) ++n;
    if (n != records) state.SkipWithError("walk incomplete");
  }
  state.SetItemsProcessed(state.iterations() * records);
}

// A file of `tags` tags, each filled by adds of `per_tag` random names as records 1 to per_tag
// (the same names every run); `open(t)` makes tag t and gives its handle, `add(tag, key,
// record)` is true when the add worked. The first tag's names are returned.
template <class Open, class Add>
std::vector<std::string> fill_tags(int tags, std::uint32_t per_tag, Open open, Add add) {
  std::mt19937_64 rng(42);
  std::vector<std::string> first;
  for (int t = 0; t < tags; ++t) {
    auto tag = open(t);
    for (std::uint32_t r = 1; r <= per_tag; ++r) {
      std::string k = random_name(rng);
      if (t == 0) first.push_back(k);
      if (!add(tag, k.c_str(), r)) std::abort();
    }
  }
  return first;
}

// Adds of random names continuing the record numbers from `next`; `add(key, record)` is true when
// the add worked.
template <class Add>
void random_adds(benchmark::State& state, std::mt19937_64& rng, std::uint32_t& next, Add add) {
  for (auto _ : state) {
    std::string k = random_name(rng);
    if (!add(k.c_str(), next++)) state.SkipWithError("add failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace benchtable
