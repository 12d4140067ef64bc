// The table that the index families' build and make-key tests read: NAME (C 10), AMOUNT (N 8.2)
// and BORN (D 8), filled record by record or with random records from a seed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "reclib.h"
#include "reclib/common/testutil.hpp"

namespace testutil {

struct BuildTable : ::testing::Test {
  explicit BuildTable(std::uint16_t type = 1) : table_type(type) {}

  void SetUp() override {
    DBFIELDDESC f[3] = {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}};
    ASSERT_EQ(DBCREATEFILE(table.c_str(), 3, f, table_type), 0);
    ASSERT_EQ(DBOPENFILE(&t, table.c_str(), 0), 0);
  }
  void TearDown() override {
    if (t >= 0) DBCLOSEFILE(t);
  }
  // Appends a record; an empty `born` leaves the date blank.
  void add(const std::string& name, const std::string& amount, const std::string& born = "") {
    ASSERT_EQ(DBCLEARBUFFER(t), 0);
    ASSERT_EQ(DBPUTNAMEDSTR(t, "NAME", name.c_str()), 0);
    ASSERT_GE(DBPUTNAMEDSTR(t, "AMOUNT", amount.c_str()), 0);
    if (!born.empty()) {
      ASSERT_EQ(DBPUTNAMEDSTR(t, "BORN", born.c_str()), 0);
    }
    std::uint32_t r = 0;
    ASSERT_EQ(DBPUTRECORD(t, &r, DB_PUT_APPEND), 0);
    records = r;
  }
  // Appends `n` random records: names of one to nine letters A to E (many equal keys), signed
  // amounts, and one date in ten left blank.
  void fill(int n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < n; ++i) {
      std::string name;
      for (int k = 0; k < 1 + static_cast<int>(rng() % 9); ++k) name.push_back(static_cast<char>('A' + rng() % 5));
      char amount[16], born[16];
      std::snprintf(amount, sizeof amount, "%.2f", (static_cast<int>(rng() % 20000) - 10000) / 100.0);
      std::snprintf(born, sizeof born, "%04d%02d%02d", 1900 + static_cast<int>(rng() % 100),
                    1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
      add(name, amount, rng() % 10 == 0 ? "" : born);
    }
  }

  std::uint16_t table_type;
  TempDir dir;
  Task task;
  std::string table = dir.file("T.DBF");
  DBFileHandle t = -1;
  std::uint32_t records = 0;
};

}  // namespace testutil
