// Random sequences of add, delete, search and walks checked after every step against an ordered
// model, with the tree's structure checked from the file at intervals.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <string>

#include "reclib/ndx/ndx_util.hpp"

namespace {

using ndxtest::Entry;

// Replays a seeded random mix of adds, deletes, searches and backward walks on an index file and
// on a std::set of the same entries, and requires both to give the same status, key and record
// number. Operations, keys and record numbers come from one generator, so a failing step number
// can be reproduced. At intervals the index is flushed, because check_tree reads the file itself
// and not the open handle. Its entry list and the walks in both directions must then equal the
// set.
struct ModelCase {
  const char* name;
  int key_length;  // character keys; 0 = numeric keys
  bool unique;
  int operations;
  int key_space;  // distinct keys drawn from
  int check_every;
};

// The model orders exactly as the index: keys as stored bytes compared by the index's own rule,
// then record numbers.
struct Less {
  // The numeric code that compare takes, not the letter given at creation: 0 for 'C' and 1 for 'N'
  // in this test.
  int type;
  bool operator()(const Entry& a, const Entry& b) const {
    int c = ndxtest::compare(a.key, b.key, type);
    return c < 0 || (c == 0 && a.recno < b.recno);
  }
};

class ModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelTest, AgreesWithOrderedModel) {
  const ModelCase& mc = GetParam();
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("MODEL.NDX");
  char expr[] = "KEY";
  bool numeric = mc.key_length == 0;
  int kl = numeric ? 8 : mc.key_length;
  int type = numeric ? 1 : 0;
  uint16_t key_type = static_cast<uint16_t>((numeric ? 'N' : 'C') | (mc.unique ? DB_D3_UNIQUE : 0));
  ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), key_type, expr, static_cast<uint16_t>(kl)), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0), 0);

  std::mt19937 rng(20261215u + static_cast<unsigned>(kl) * 7u + (mc.unique ? 1u : 0u));
  // Maps a number to key bytes. Numeric keys step by 0.5 around zero: with 2000 keys, n = 0 gives
  // -500.0 and n = 1999 gives 499.5. Character keys are scattered by the multiplication, so
  // neighbouring n don't land side by side: n = 1 gives "K7919", n = 13 gives "K2944", each padded
  // with blanks to the key length.
  auto make_key = [&](int n) {
    if (numeric) return ndxtest::dkey((n - mc.key_space / 2) * 0.5);
    std::string s = "K" + std::to_string(n * 7919 % 100003);
    return ndxtest::pad(s.substr(0, static_cast<std::size_t>(kl)), static_cast<std::size_t>(kl));
  };
  std::set<Entry, Less> model(Less{type});
  // Record numbers are drawn from 1 upwards, so 0 sorts before every real entry of the key. The
  // result is the lowest record number under k, else the first greater key or end(), so callers
  // must still compare the key.
  auto first_with_key = [&](const std::string& k) {
    return model.lower_bound(Entry{k, 0});
  };
  std::vector<char> buf(static_cast<std::size_t>(kl) + 1);
  for (int step = 0; step < mc.operations; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    int op = static_cast<int>(rng() % 100);
    std::string k = make_key(static_cast<int>(rng() % static_cast<unsigned>(mc.key_space)));
    // The range passes 65535, so a record number cut to 16 bits would show up as a mismatch.
    uint32_t recno = 1 + rng() % 70000;
    if (op < 50) {  // add
      // In a unique index the key alone makes a duplicate, whatever its record number; otherwise
      // only the same key and record number together do. A duplicate must give 211 and leave both
      // sides unchanged.
      bool exists = mc.unique ? (first_with_key(k) != model.end() && first_with_key(k)->key == k)
                              : model.count(Entry{k, recno}) > 0;
      int16_t st = DBD3ADDKEY(h, k.data(), recno);
      ASSERT_EQ(st, exists ? 211 : 0);
      if (!exists) model.insert(Entry{k, recno});
    } else if (op < 85) {  // delete, mostly of present entries
      // Operations 50 to 79 pick an existing entry and 80 to 84 keep the freshly drawn one, which
      // may be absent. In the unique case the random record number is kept on purpose: the delete
      // is expected to go by key alone.
      if (!model.empty() && op < 80) {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        k = it->key;
        recno = mc.unique ? recno : it->recno;
      }
      auto target = mc.unique ? first_with_key(k) : model.find(Entry{k, recno});
      bool present = target != model.end() && target->key == k && (mc.unique || target->recno == recno);
      int16_t expected = 0;
      if (!present) {
        Entry probe{k, mc.unique ? 0u : recno};
        // A missing entry reports where it would have stood: 202 in an empty index, 203 before the
        // first entry, 204 elsewhere. If the first entry is key B with record 5, deleting B with
        // record 3 expects 203 and B with record 9 expects 204.
        expected = model.empty() ? 202 : Less{type}(probe, *model.begin()) ? 203 : 204;
        if (mc.unique && !model.empty() && ndxtest::compare(k, model.begin()->key, type) < 0) expected = 203;
      }
      ASSERT_EQ(DBD3DELETEKEY(h, k.data(), recno), expected);
      if (present) model.erase(target);
    } else if (op < 95) {  // search type 1
      std::memcpy(buf.data(), k.data(), k.size());
      buf[k.size()] = 0;
      uint32_t r = 0;
      int16_t st = DBD3KEYSEARCH(h, buf.data(), &r, 1);
      if (model.empty()) {
        ASSERT_EQ(st, 202);
        continue;
      }
      auto it = first_with_key(k);
      Entry want;
      int16_t expected;
      // An exact hit lands on the lowest record number of the key. A miss lands on the greatest
      // entry below it with 204, or on the first entry with 203 when nothing is below.
      if (it != model.end() && it->key == k) {
        want = *it;
        expected = 0;
      } else if (it == model.begin()) {
        want = *model.begin();
        expected = 203;
      } else {
        want = *std::prev(it);
        expected = 204;
      }
      ASSERT_EQ(st, expected);
      ASSERT_EQ(std::string(buf.data(), static_cast<std::size_t>(kl)), want.key);
      ASSERT_EQ(r, want.recno);
      // A step from the position agrees with the model too.
      auto next = model.upper_bound(want);
      st = DBD3GONEXTKEY(h, buf.data(), &r);
      if (next == model.end()) {
        ASSERT_EQ(st, 203);
      } else {
        ASSERT_EQ(st, 0);
        ASSERT_EQ(r, next->recno);
        ASSERT_EQ(std::string(buf.data(), static_cast<std::size_t>(kl)), next->key);
      }
    } else {  // walk from the last key backwards a few steps
      uint32_t r = 0;
      int16_t st = DBD3GOLASTKEY(h, buf.data(), &r);
      if (model.empty()) {
        ASSERT_EQ(st, 202);
        continue;
      }
      ASSERT_EQ(st, 0);
      auto it = std::prev(model.end());
      for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(r, it->recno);
        st = DBD3GOPREVIOUSKEY(h, buf.data(), &r);
        if (it == model.begin()) {
          ASSERT_EQ(st, 203);
          break;
        }
        ASSERT_EQ(st, 0);
        --it;
      }
    }
    if ((step + 1) % mc.check_every == 0 || step + 1 == mc.operations) {
      // Without the flush, pages changed through the open handle might not be in the file that
      // check_tree reads.
      ASSERT_EQ(DBD3FLUSHINDEX(h), 0);
      ndxtest::TreeReport rep = ndxtest::check_tree(path);
      ASSERT_EQ(rep.error, "");
      std::vector<Entry> want(model.begin(), model.end());
      ASSERT_EQ(rep.entries, want);
      ASSERT_EQ(ndxtest::walk_forward(h, kl), want);
      ASSERT_EQ(ndxtest::walk_backward(h, kl), want);
    }
  }
  EXPECT_EQ(DBD3CLOSEINDEX(h), 0);
}

// A 512-byte page holds at most four 100-byte keys with their two 4-byte numbers, so the long
// cases split and merge pages with few entries. Twelve keys over 12000 operations build long runs
// of equal keys, ordered by record number alone.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ModelTest,
    ::testing::Values(ModelCase{"short_keys", 6, false, 20000, 3000, 2000},
                      ModelCase{"short_unique", 6, true, 15000, 2500, 1500},
                      ModelCase{"long_keys", 100, false, 12000, 400, 600},
                      ModelCase{"long_unique", 100, true, 12000, 300, 600},
                      ModelCase{"many_duplicates", 10, false, 12000, 12, 1000},
                      ModelCase{"numeric", 0, false, 15000, 2000, 1500}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace
