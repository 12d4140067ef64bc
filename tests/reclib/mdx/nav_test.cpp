// Searches, walks and percentages over trees written by an independent writer of the format.
#include <algorithm>
#include <map>
#include <random>

#include "reclib/mdx/mdx_util.hpp"

namespace {

using mdxtest::Entry;

class Nav : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  testutil::Task task;
  // Must stay below `dir`: members are initialised in declaration order and this one uses it.
  std::string path = dir.file("N.MDX");
  DBFileHandle h = -1;

  void TearDown() override {
    // -1 means that no index was opened, so there is nothing to close.
    if (h >= 0) {
      EXPECT_EQ(DBD4CLOSEINDEX(h), 0);
    }
  }
  // Creates tags, closes, writes their trees, reopens.
  void make(uint16_t blocks, const std::vector<std::pair<const char*, uint16_t>>& tags,
            const std::vector<std::vector<Entry>>& trees, unsigned per_leaf, unsigned fanout) {
    ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), blocks, 0), 0);
    ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
    // The name doubles as the key expression. Creation order fixes the tag numbers, so the tree at
    // position t belongs to tag t + 1.
    for (auto& [name, type] : tags) ASSERT_EQ(mdxtest::create_tag(h, name, type, name, 10), 0);
    // `write_tree` edits the file directly and needs it closed; the reopening below makes the
    // library read the new roots.
    ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
    for (unsigned t = 0; t < trees.size(); ++t) mdxtest::write_tree(path, t + 1, trees[t], per_leaf, fanout);
    ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), 0), 0);
  }
  DBTagHandle open(const char* name) {
    DBTagHandle t = -1;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
    // failed open returns the initial -1 if the call left it alone.
    EXPECT_EQ(DBD4OPENNAMEDTAG(&t, h, name), 0);
    return t;
  }
  static std::vector<Entry> forward(DBTagHandle t, std::size_t kl) {
    std::vector<Entry> out;
    std::vector<char> k(kl + 1);
    uint32_t r = 0;
    for (int16_t st = DBD4GOFIRSTKEY(t, k.data(), &r); st == 0; st = DBD4GONEXTKEY(t, k.data(), &r))
      out.push_back({std::string(k.data(), kl), r});
    return out;
  }
  static std::vector<Entry> backward(DBTagHandle t, std::size_t kl) {
    std::vector<Entry> out;
    std::vector<char> k(kl + 1);
    uint32_t r = 0;
    for (int16_t st = DBD4GOLASTKEY(t, k.data(), &r); st == 0; st = DBD4GOPREVIOUSKEY(t, k.data(), &r))
      out.insert(out.begin(), {std::string(k.data(), kl), r});
    // Inserting at the front turns the backward walk round, so it compares with the same list as
    // the forward one.
    return out;
  }
};

std::vector<Entry> char_entries(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Entry> e;
  for (int i = 0; i < n; ++i) {
    char k[16];
    // K, five digits and four blanks make the 10-byte key. Drawing from 3000 values lets keys
    // repeat.
    std::snprintf(k, sizeof k, "K%05u    ", static_cast<unsigned>(rng() % 3000));
    e.push_back({std::string(k, 10), static_cast<uint32_t>(i + 1)});
  }
  // Equal keys must be in record number order, because `write_tree` lays entries out as given and
  // does not sort them.
  std::sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return std::tie(a.key, a.recno) < std::tie(b.key, b.recno); });
  return e;
}

TEST_F(Nav, WalksAndSearchesOfThreeLevels) {
  auto entries = char_entries(700, 5);
  // 700 entries at 20 per leaf make 35 leaves, 6 children per node make 6 interior pages, and one
  // root joins them: three levels.
  make(1, {{"NAME", 'C'}}, {entries}, 20, 6);
  DBTagHandle t = open("NAME");
  EXPECT_EQ(forward(t, 10), entries);
  EXPECT_EQ(backward(t, 10), entries);
  std::mt19937 rng(9);
  for (int i = 0; i < 300; ++i) {
    char probe[16];
    // Probes reach 3099 but keys stop at 2999, so some probes can lie above the last key.
    std::snprintf(probe, sizeof probe, "K%05u", static_cast<unsigned>(rng() % 3100));
    // The library gets the six-character probe; the expected positions are worked out with the
    // blank-padded key that the tree stores.
    std::string padded = probe + std::string(4, ' ');
    auto lo = std::lower_bound(entries.begin(), entries.end(), padded, [](const Entry& e, const std::string& k) { return e.key < k; });
    auto hi = std::upper_bound(entries.begin(), entries.end(), padded, [](const std::string& k, const Entry& e) { return k < e.key; });
    char key[11];
    uint32_t r = 0;
    // The buffer is input and output: a search can write the found key into it, so the probe is
    // copied in again before each one.
    std::strcpy(key, probe);
    int16_t st = DBD4KEYSEARCH(t, key, &r, 1);
    if (lo != entries.end() && lo->key == padded) {
      ASSERT_EQ(st, 0) << probe;
      EXPECT_EQ(r, lo->recno);
      // Type 2 finds each of the equal keys by its record number.
      for (auto it = lo; it != hi; ++it) {
        std::strcpy(key, probe);
        // For type 2 the record number is an input as well.
        r = it->recno;
        ASSERT_EQ(DBD4KEYSEARCH(t, key, &r, 2), 0);
      }
      std::strcpy(key, probe);
      // There are only 700 records, so the key exists but not with this number, and the exact
      // search must fail.
      r = 99999;
      EXPECT_EQ(DBD4KEYSEARCH(t, key, &r, 2), 204);
    } else {
      ASSERT_EQ(st, 204) << probe;
    }
    // At or above: the first key not below.
    std::strcpy(key, probe);
    st = DBD4KEYSEARCH(t, key, &r, 14);
    if (lo == entries.end()) {
      EXPECT_EQ(st, 204) << probe;
    } else {
      ASSERT_EQ(st, 0) << probe;
      EXPECT_EQ(std::string(key, 10), lo->key);
      EXPECT_EQ(r, lo->recno);
    }
    // Above: the first key above.
    std::strcpy(key, probe);
    st = DBD4KEYSEARCH(t, key, &r, 15);
    if (hi == entries.end()) {
      EXPECT_EQ(st, 204) << probe;
    } else {
      ASSERT_EQ(st, 0) << probe;
      EXPECT_EQ(std::string(key, 10), hi->key);
    }
    // At or below: the first equal key, else the greatest below; below: the greatest below.
    for (uint16_t type : {12, 11}) {
      std::strcpy(key, probe);
      st = DBD4KEYSEARCH(t, key, &r, type);
      bool equal = lo != entries.end() && lo->key == padded;
      // Type 12 takes the first of the equal keys. Otherwise the answer is the entry just before
      // `lo`, which in a run of equal keys is the one with the highest record number; when `lo` is
      // the first entry there is none.
      auto want = type == 12 && equal ? lo : lo == entries.begin() ? entries.end() : lo - 1;
      if (want == entries.end()) {
        EXPECT_EQ(st, 204) << probe << " type " << type;
      } else {
        ASSERT_EQ(st, 0) << probe << " type " << type;
        EXPECT_EQ(std::string(key, 10), want->key);
        EXPECT_EQ(r, want->recno);
      }
    }
  }
  // A shorter key searches by its own length; the whole key when it fills the key length.
  char prefix[11] = "K01";
  uint32_t r = 0;
  ASSERT_EQ(DBD4KEYSEARCH(t, prefix, &r, 1), 0);
  auto first = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.key.rfind("K01", 0) == 0; });
  EXPECT_EQ(std::string(prefix, 10), first->key);
  EXPECT_EQ(r, first->recno);
  // The current key and the next one from a search.
  char cur[11];
  // The search has set the tag's position, so the current key is the found one and the next step
  // goes on from there.
  ASSERT_EQ(DBD4GETCURRENTKEY(t, cur, &r), 0);
  EXPECT_EQ(r, first->recno);
  ASSERT_EQ(DBD4GONEXTKEY(t, cur, &r), 0);
  EXPECT_EQ(r, (first + 1)->recno);
  // Percentages: the first key at 0, the last near 100, and back.
  uint16_t pc = 1;
  ASSERT_EQ(DBD4GETKEYPERCENT(t, &pc, entries.front().key.c_str(), entries.front().recno), 0);
  EXPECT_EQ(pc, 0);
  ASSERT_EQ(DBD4GETKEYPERCENT(t, &pc, entries.back().key.c_str(), entries.back().recno), 0);
  EXPECT_GE(pc, 97);
  ASSERT_EQ(DBD4GETKEYATPERCENT(t, 0, cur, &r), 0);
  EXPECT_EQ(r, entries.front().recno);
  EXPECT_EQ(cur[10], 0);
  ASSERT_EQ(DBD4GETKEYATPERCENT(t, 100, cur, &r), 0);
  EXPECT_EQ(r, entries.back().recno);
}

TEST_F(Nav, NumericAndDateTagsBesideAnEmptyOne) {
  std::vector<double> values = {100, -1000, 12.5, -0.5, 0, 7, 0.05, -5, 0.5};
  std::vector<Entry> numbers;
  // Record numbers follow the unsorted list, so they differ from key order: 7 is record 6 and 12.5
  // is record 3.
  for (std::size_t i = 0; i < values.size(); ++i) numbers.push_back({mdxtest::numeric_key(values[i]), uint32_t(i + 1)});
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  std::vector<Entry> in_order;
  // Finds the entry of each sorted value by encoding the value again; the values are distinct, so
  // each entry is taken once.
  for (double v : sorted)
    for (const Entry& e : numbers)
      if (e.key == mdxtest::numeric_key(v)) in_order.push_back(e);
  std::vector<Entry> dates;
  for (const char* d : {"19010101", "19991231", "20000229", "20991231"}) {
    char k[8];
    ASSERT_EQ(DBD4DATETOKEY(k, d, 4), 0);
    dates.push_back({std::string(k, 8), uint32_t(dates.size() + 1)});
  }
  // Two keys per leaf and two children per node give the nine numbers 5 leaves, then 3, 2 and 1
  // pages. The odd page out has a single child and no key, so a count of 0 does not always mean an
  // empty leaf.
  make(2, {{"AMOUNT", 'N'}, {"EMPTY", 'C'}, {"BORN", 'D'}}, {in_order, {}, dates}, 2, 2);
  DBTagHandle n = open("AMOUNT");
  EXPECT_EQ(forward(n, 12), in_order);
  EXPECT_EQ(backward(n, 12), in_order);
  char k[13];
  uint32_t r = 0;
  // Copied by length, as a numeric key may contain zero bytes that would stop a string copy.
  std::memcpy(k, mdxtest::numeric_key(7).data(), 12);
  ASSERT_EQ(DBD4KEYSEARCH(n, k, &r, 1), 0);
  EXPECT_EQ(r, 6u);
  std::memcpy(k, mdxtest::numeric_key(8).data(), 12);
  ASSERT_EQ(DBD4KEYSEARCH(n, k, &r, 14), 0);
  EXPECT_EQ(r, 3u);  // 12.5
  ASSERT_EQ(DBD4GETKEYATPERCENT(n, 0, k, &r), 0);
  EXPECT_EQ(k[12], 0);  // numeric keys get a terminator here
  DBTagHandle e = open("EMPTY");
  char ek[11];
  // An empty tag answers 202, for walks and searches alike, not the 204 of a key that was not
  // found.
  EXPECT_EQ(DBD4GOFIRSTKEY(e, ek, &r), 202);
  EXPECT_EQ(DBD4KEYSEARCH(e, ek, &r, 1), 202);
  DBTagHandle d = open("BORN");
  EXPECT_EQ(forward(d, 8), dates);
  EXPECT_EQ(backward(d, 8), dates);
}

// A tree written by another program may hold zero in the literal form of its text ("0" makes
// 34 01 00 ...): the library's zero finds it there, and adds and deletes of zero meet it.
TEST_F(Nav, ZeroInAnotherWritersFormIsTheLibrarysZero) {
  std::string literal_zero(12, '\0');
  literal_zero[0] = 0x34;
  literal_zero[1] = 0x01;
  std::vector<Entry> tree = {{mdxtest::numeric_key(-5), 1},  {mdxtest::numeric_key(-0.5), 2}, {literal_zero, 3},
                             {mdxtest::numeric_key(0.05), 4}, {mdxtest::numeric_key(7), 5}};
  make(1, {{"AMOUNT", 'N'}}, {tree}, 2, 2);
  DBTagHandle n = open("AMOUNT");
  const std::string zero = mdxtest::numeric_key(0);
  // Compares record numbers only, so the check does not depend on which bytes spell a zero.
  auto records = [&] {
    std::vector<uint32_t> out;
    for (const Entry& e : forward(n, 12)) out.push_back(e.recno);
    return out;
  };
  char k[13] = {};
  uint32_t r = 0;
  std::memcpy(k, zero.data(), 12);
  ASSERT_EQ(DBD4KEYSEARCH(n, k, &r, 1), 0);
  EXPECT_EQ(r, 3u);
  // Same value and same record number count as a duplicate, even though the stored zero came from
  // the other writer.
  EXPECT_EQ(DBD4ADDKEY(n, zero.data(), 3), 211);
  ASSERT_EQ(DBD4ADDKEY(n, zero.data(), 6), 0);
  // Record 6 goes right after record 3: the two zeros are equal keys, so the record number
  // decides.
  EXPECT_EQ(records(), (std::vector<uint32_t>{1, 2, 3, 6, 4, 5}));
  // The record number picks which zero goes: the other writer's is removed and the library's own
  // stays.
  ASSERT_EQ(DBD4DELETEKEY(n, zero.data(), 3), 0);
  EXPECT_EQ(records(), (std::vector<uint32_t>{1, 2, 6, 4, 5}));
}

}  // namespace
