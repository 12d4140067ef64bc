// Random sequences of adds and deletes checked against a std::multiset model and the structural
// checker, in each update mode, for small and large keys, unique and not.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "ntx_util.hpp"

using ntxtest::Entry;

namespace {

struct ModelCase {
  const char* name;
  int key_length;
  bool unique;
  uint16_t mode;
  int operations;
  int alphabet;  // distinct key values drawn from
};

class NtxModel : public ::testing::TestWithParam<ModelCase> {};

std::string random_key(std::mt19937& rng, const ModelCase& c) {
  std::uniform_int_distribution<int> pick(0, c.alphabet - 1);
  int v = pick(rng);
  char text[32];
  std::snprintf(text, sizeof text, "K%06d", v);
  return ntxtest::pad(text, c.key_length);
}

TEST_P(NtxModel, AddsAndDeletesMatchTheModel) {
  const ModelCase& c = GetParam();
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = ntxtest::create(dir, "m.ntx", 'C', c.key_length, 0, c.unique);
  DBFileHandle h = -1;
  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), c.mode), 0);
  std::mt19937 rng(1234u + static_cast<unsigned>(c.key_length));
  // Equal keys keep the order they were added in, as a multimap does.
  std::multimap<std::string, uint32_t> model;
  auto find = [&](const std::string& k, uint32_t rec) {
    auto [lo, hi] = model.equal_range(k);
    if (c.unique) return lo != hi ? lo : model.end();
    for (auto it = lo; it != hi; ++it)
      if (it->second == rec) return it;
    return model.end();
  };
  auto entries = [&] {
    std::vector<Entry> v;
    for (const auto& [k, r] : model) v.push_back({k, r});
    return v;
  };
  uint32_t next_rec = 1;
  for (int op = 0; op < c.operations; ++op) {
    bool add = model.empty() || (rng() % 100) < (op < c.operations / 2 ? 70u : 35u);
    if (add) {
      std::string k = random_key(rng, c);
      // Now and then a record number already in use, so that equal keys come in any order.
      uint32_t rec = (rng() % 4 == 0 && !model.empty())
                         ? std::next(model.begin(), static_cast<long>(rng() % model.size()))->second
                         : next_rec++;
      bool present = find(k, rec) != model.end();
      int16_t st = DBCLADDKEY(h, k.c_str(), rec);
      ASSERT_EQ(st, present ? 211 : 0) << "op " << op;
      if (!present) model.emplace(k, rec);
    } else {
      std::string k;
      uint32_t rec = 999999u;
      if (rng() % 5 != 0) {
        auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
        k = it->first;
        rec = it->second;
      } else {
        k = random_key(rng, c);
      }
      auto it = find(k, rec);
      int16_t st = DBCLDELETEKEY(h, k.c_str(), rec);
      if (it != model.end()) {
        ASSERT_EQ(st, 0) << "op " << op;
        model.erase(it);
      } else {
        ASSERT_TRUE(st == 204 || st == 203 || st == 202) << "op " << op << " st " << st;
      }
    }
    if (op % 97 == 0 || op == c.operations - 1) {
      ASSERT_EQ(DBCLFLUSHINDEX(h), (c.mode & (DB_OPEN_WRITETHROUGH | DB_OPEN_NOCOMMIT | DB_OPEN_NETWORK)) ? 208 : 0);
      ntxtest::TreeReport rep = ntxtest::check_tree(path, true, false);
      ASSERT_EQ(rep.error, "") << "op " << op;
      ASSERT_EQ(rep.entries, entries()) << "op " << op;
    }
  }
  std::vector<Entry> expect = entries();
  EXPECT_EQ(ntxtest::walk_forward(h, c.key_length), expect);
  EXPECT_EQ(ntxtest::walk_backward(h, c.key_length), expect);
  // Every entry is found by key and record number, and by key alone at its first occurrence.
  std::vector<char> buf(static_cast<std::size_t>(c.key_length) + 1);
  std::string last_key;
  for (const Entry& e : expect) {
    std::memcpy(buf.data(), e.key.c_str(), e.key.size() + 1);
    uint32_t rec = e.recno;
    ASSERT_EQ(DBCLKEYSEARCH(h, buf.data(), &rec, 2), 0);
    EXPECT_EQ(rec, e.recno);
    if (e.key != last_key) {
      std::memcpy(buf.data(), e.key.c_str(), e.key.size() + 1);
      rec = 0;
      ASSERT_EQ(DBCLKEYSEARCH(h, buf.data(), &rec, 1), 0);
      EXPECT_EQ(rec, e.recno);
      last_key = e.key;
    }
  }
  // Deleting everything leaves an empty, sound index whose pages are all on the free list.
  for (const Entry& e : expect) ASSERT_EQ(DBCLDELETEKEY(h, e.key.c_str(), e.recno), 0);
  std::vector<char> key(static_cast<std::size_t>(c.key_length) + 1);
  uint32_t rec = 0;
  EXPECT_EQ(DBCLGOFIRSTKEY(h, key.data(), &rec), 202);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
  ntxtest::TreeReport rep = ntxtest::check_tree(path, true, false);
  EXPECT_EQ(rep.error, "");
  EXPECT_TRUE(rep.entries.empty());
  EXPECT_EQ(rep.pages_used, 1u);
}

const ModelCase kCases[] = {
    {"len1_unique", 1, true, 0, 400, 60},
    {"len8_dups", 8, false, 0, 3000, 300},
    {"len8_unique_writethrough", 8, true, DB_OPEN_WRITETHROUGH, 1500, 2000},
    {"len10_dups_few_values", 10, false, 0, 3000, 20},
    {"len100_dups", 100, false, 0, 1200, 200},
    {"len100_network", 100, false, DB_OPEN_NETWORK, 600, 100},
    {"len30_shared_writethrough", 30, false, DB_OPEN_SHARED | DB_OPEN_WRITETHROUGH, 800, 150},
    {"len20_nocommit", 20, true, DB_OPEN_NOCOMMIT, 1500, 5000},
};

INSTANTIATE_TEST_SUITE_P(Cases, NtxModel, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
