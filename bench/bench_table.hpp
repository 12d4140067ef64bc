// The table of the index build benchmarks: 1,000,000 records of NAME C(20) (random letters, 6 to
// 19 of them) and AMOUNT N(12,2) (random cents), written directly as a dBASE III table into a
// fresh directory under /tmp that goes with the object.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace benchtable {

constexpr std::uint32_t kRecords = 1000000;
constexpr int kNameWidth = 20;
constexpr int kAmountWidth = 12;

struct Table {
  std::filesystem::path dir;
  std::string table;
  std::vector<std::string> names;
  std::vector<double> amounts;

  explicit Table(const char* dir_template) {
    std::string tmpl = dir_template;
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    table = (dir / "BENCH.DBF").string();
    std::mt19937_64 rng(42);
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    names.resize(kRecords);
    amounts.resize(kRecords);
    for (std::uint32_t i = 0; i < kRecords; ++i) {
      std::string s(kNameWidth, ' ');
      int len = 6 + static_cast<int>(rng() % 14);
      for (int c = 0; c < len; ++c) s[static_cast<std::size_t>(c)] = letters[rng() % 26];
      names[i] = s;
      amounts[i] = static_cast<double>(static_cast<std::int64_t>(rng() % 2000000000) - 1000000000) / 100.0;
    }
    write_table();
  }
  ~Table() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

 private:
  void write_table() {
    const std::uint16_t header_length = 32 + 2 * 32 + 1;
    const std::uint16_t record_length = 1 + kNameWidth + kAmountWidth;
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
    out[header_length - 1] = 0x0D;
    for (std::uint32_t i = 0; i < kRecords; ++i) {
      unsigned char* r = &out[header_length + std::size_t{i} * record_length];
      r[0] = ' ';
      std::memcpy(r + 1, names[i].data(), kNameWidth);
      char num[32];
      std::snprintf(num, sizeof num, "%*.2f", kAmountWidth, amounts[i]);
      std::memcpy(r + 1 + kNameWidth, num, kAmountWidth);
    }
    out.back() = 0x1A;
    FILE* f = std::fopen(table.c_str(), "wb");
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
};

// The floor of a build: std::sort of the same sort items (key bytes, then the big-endian record
// number), compared as bytes. `key(i, out)` writes record i's key of `KeyBytes` bytes.
template <int KeyBytes, class Key>
void sort_floor(benchmark::State& state, Key key) {
  using Item = std::array<unsigned char, KeyBytes + 4>;
  std::vector<Item> base(kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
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
  state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace benchtable
