// Several tags of one file changed interleaved, each checked against a model after every step;
// the whole file's pages accounted for (tag headers, trees, free list) as it grows and shrinks.
#include <algorithm>
#include <random>

#include "reclib/mdx/mdx_util.hpp"

namespace {

using mdxtest::Entry;

struct TagSpec {
  const char* name;
  uint16_t type;  // with the unique and descending flags
  uint16_t length;
};

// Expected contents of one tag. `type` is the bare letter without flags, and `entries` stays
// sorted by key, then record number, so it can be compared directly with a walk of the tag. That
// order is ascending for the descending tag too.
struct Model {
  TagSpec spec;
  char type;
  bool unique;
  std::size_t key_length;
  DBTagHandle handle = -1;
  std::vector<Entry> entries;

  bool less(const Entry& a, const Entry& b) const {
    int c = mdxtest::compare(a.key, b.key, type);
    return c < 0 || (c == 0 && a.recno < b.recno);
  }
  // Ignores record numbers, so among equal keys it lands on the lowest one. For an absent key it
  // gives the place where the key would go, possibly the end, so callers must compare the key
  // before using it.
  std::vector<Entry>::iterator first_of(const std::string& key) {
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [&](const Entry& e, const std::string& k) { return mdxtest::compare(e.key, k, type) < 0; });
  }
};

// The first value is the page size in 512-byte blocks, the second the mode the index is opened
// with.
class ModelTest : public ::testing::TestWithParam<std::pair<uint16_t, uint16_t>> {};

std::string make_key(Model& m, std::mt19937& rng) {
  switch (m.type) {
    case 'N': {
      // The cast to int comes before the subtraction so that the result can go negative. Values
      // run from -25 to 24.875 in steps of 1/8, which doubles hold exactly.
      double v = static_cast<double>(static_cast<int>(rng() % 400) - 200) / 8.0;
      return mdxtest::numeric_key(v);
    }
    case 'D': {
      char date[9], k[8];
      std::snprintf(date, sizeof date, "%04u%02u%02u", 1950 + static_cast<unsigned>(rng() % 100), 1 + static_cast<unsigned>(rng() % 12),
                    1 + static_cast<unsigned>(rng() % 28));
      DBD4DATETOKEY(k, date, 4);
      // Taken by length, since a binary key may contain zero bytes.
      return std::string(k, 8);
    }
    default: {
      // Short keys come from few values (long runs of equal keys); long ones are mostly distinct.
      std::string k = m.key_length < 10 ? "K" + std::to_string(rng() % 30) : "LONG" + std::to_string(rng() % 5000);
      // Pads with blanks to the full key length: "K7" becomes "K7" and two blanks in the 4-byte
      // tag.
      k.resize(m.key_length, ' ');
      return k;
    }
  }
}

TEST_P(ModelTest, InterleavedTagsMatchTheirModels) {
  auto [blocks, mode] = GetParam();
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("M.MDX");
  ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), blocks, 0), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), mode), 0);
  std::vector<Model> tags;
  for (TagSpec s : {TagSpec{"SHORT", 'C', 4}, TagSpec{"LONG", 'C' | DB_D4_UNIQUE, 100}, TagSpec{"AMOUNT", 'N', 12},
                    TagSpec{"BORN", 'D' | DB_D4_DESCENDING, 8}}) {
    ASSERT_EQ(mdxtest::create_tag(h, s.name, s.type, s.name, s.length), 0);
    // The low seven bits hold the type letter; masking drops the flags.
    char letter = static_cast<char>(s.type & 0x7F);
    // Numeric and date keys have fixed sizes, 12 and 8 bytes. The push order matches the tag
    // numbers, which the final check relies on when it pairs tag t with `tags[t - 1]`.
    tags.push_back({s, letter, (s.type & DB_D4_UNIQUE) != 0, letter == 'C' ? s.length : letter == 'N' ? 12u : 8u, -1, {}});
  }
  for (auto& m : tags) ASSERT_EQ(DBD4OPENNAMEDTAG(&m.handle, h, m.spec.name), 0);
  auto walk = [](Model& m) {
    std::vector<Entry> out;
    // One byte beyond the key leaves room for a terminator.
    std::vector<char> k(m.key_length + 1);
    uint32_t r = 0;
    // A nonzero status ends the walk, so an error half way shows up as a list shorter than the
    // model's.
    for (int16_t st = DBD4GOFIRSTKEY(m.handle, k.data(), &r); st == 0; st = DBD4GONEXTKEY(m.handle, k.data(), &r))
      out.push_back({std::string(k.data(), m.key_length), r});
    return out;
  };
  // The seed depends on the page size alone, so the two one-block cases run the same operations in
  // different modes.
  std::mt19937 rng(1234 + blocks);
  uint32_t next_recno = 1;
  const int steps = 2400;
  for (int step = 0; step < steps; ++step) {
    Model& m = tags[rng() % tags.size()];
    // Grow for most of the run, then shrink, so that pages are freed and taken again.
    unsigned add_share = step < steps * 2 / 3 ? 70 : 25;
    // While growing, 0-69 adds, 70-94 deletes and 95-99 searches; from step 1600 on, 0-24 adds and
    // 25-94 deletes.
    unsigned dice = static_cast<unsigned>(rng() % 100);
    SCOPED_TRACE("step " + std::to_string(step) + " tag " + m.spec.name);
    // An empty model forces an add, which also keeps the modulo by `entries.size()` below from
    // dividing by zero.
    if (dice < add_share || m.entries.empty()) {
      Entry e{make_key(m, rng), next_recno++};
      auto at = m.first_of(e.key);
      // Only a unique tag refuses a repeated key. Record numbers are never reused here, so the
      // other tags must accept each add.
      bool exists = m.unique && at != m.entries.end() && mdxtest::compare(at->key, e.key, m.type) == 0;
      ASSERT_EQ(DBD4ADDKEY(m.handle, e.key.data(), e.recno), exists ? 211 : 0);
      if (!exists) m.entries.insert(std::upper_bound(m.entries.begin(), m.entries.end(), e, [&](const Entry& a, const Entry& b) { return m.less(a, b); }), e);
    } else if (dice < 95) {
      std::size_t i = rng() % m.entries.size();
      // A copy, because the entry is erased from the model before its key is used for the second
      // delete.
      Entry e = m.entries[i];
      ASSERT_EQ(DBD4DELETEKEY(m.handle, e.key.data(), e.recno), 0);
      m.entries.erase(m.entries.begin() + static_cast<std::ptrdiff_t>(i));
      // Gone now: deleting it again finds nothing.
      ASSERT_GT(DBD4DELETEKEY(m.handle, e.key.data(), e.recno), 0);
    } else {
      std::string k = make_key(m, rng);
      std::vector<char> buf(k.begin(), k.end());
      buf.push_back(0);
      uint32_t r = 0;
      // Type 1 must stop at the first of a run of equal keys, the one with the lowest record
      // number, which is what `first_of` yields.
      int16_t st = DBD4KEYSEARCH(m.handle, buf.data(), &r, 1);
      auto at = m.first_of(k);
      if (at != m.entries.end() && mdxtest::compare(at->key, k, m.type) == 0) {
        ASSERT_EQ(st, 0);
        ASSERT_EQ(r, at->recno);
      } else {
        ASSERT_GT(st, 0);
      }
    }
    // Walking the whole tag after each step pins a failure to the operation that caused it.
    ASSERT_EQ(walk(m), m.entries);
    if (step % 200 == 199) {
      // Also walks the tags that the last step did not touch, to catch a change to one tag that
      // damaged another.
      for (auto& other : tags) ASSERT_EQ(walk(other), other.entries) << other.spec.name;
      // The file is read from disk while still open, which is only expected to be current in
      // write-through mode. The other modes are checked after the close.
      if (mode & DB_OPEN_WRITETHROUGH) {
        ASSERT_EQ(mdxtest::check_pages(mdxtest::view(path)), "");
      }
    }
  }
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
  auto f = mdxtest::view(path);
  ASSERT_EQ(mdxtest::check_pages(f), "");
  // The file ends exactly at the next free block, with no tail and nothing cut off.
  EXPECT_EQ(f.bytes.size(), f.next_free() * 512u);
  for (unsigned t = 1; t <= tags.size(); ++t) {
    // Unlike `check_pages`, this call also demands that pages other than the root be at least half
    // full.
    mdxtest::TreeReport rep = mdxtest::check_tree(f, t);
    ASSERT_EQ(rep.error, "") << t;
    EXPECT_EQ(rep.entries, tags[t - 1].entries) << t;
  }
  // Pages of 32 blocks hold 16384 bytes, so these small trees need few of them and a freed page is
  // not demanded.
  if (blocks < 32) {
    EXPECT_GT(f.free_count(), 0u);  // the shrinking gave pages back
  }
}

INSTANTIATE_TEST_SUITE_P(PageSizesAndModes, ModelTest,
                         ::testing::Values(std::pair<uint16_t, uint16_t>{1, 0}, std::pair<uint16_t, uint16_t>{1, DB_OPEN_WRITETHROUGH},
                                           std::pair<uint16_t, uint16_t>{2, 0}, std::pair<uint16_t, uint16_t>{32, 0}));

// Splits and merges follow the documented halves, and the pages freed by one tag are taken by
// the next split of another.
TEST(Splits, HalvesAndFreedPagesSharedByTags) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("S.MDX");
  ASSERT_EQ(DBD4CREATEINDEX(path.c_str(), 1, 0), 0);
  DBFileHandle h = -1;
  // Write-through, because the test reads the file from disk while the index is open.
  ASSERT_EQ(DBD4OPENINDEX(&h, path.c_str(), DB_OPEN_WRITETHROUGH), 0);
  // An item is a 4-byte number and a 100-byte key. After the 8-byte page header 504 bytes remain,
  // room for four items, so the fifth key forces a split.
  ASSERT_EQ(mdxtest::create_tag(h, "A", 'C', "A", 100), 0);  // item 104, M = 4, H = 2, O = 2
  ASSERT_EQ(mdxtest::create_tag(h, "B", 'C', "B", 100), 0);
  DBTagHandle a = -1, b = -1;
  ASSERT_EQ(DBD4OPENTAG(&a, h, 1), 0);
  ASSERT_EQ(DBD4OPENTAG(&b, h, 2), 0);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(DBD4ADDKEY(a, ("K" + std::to_string(i)).c_str(), static_cast<uint32_t>(i)), 0);
  auto f = mdxtest::view(path);
  // The root is looked up through the tag header because a split puts a new page on top.
  std::uint32_t root = f.tag_header(f.entry(1).header_block).root;
  std::size_t rb = std::size_t{root} * 512;
  ASSERT_EQ(mdxtest::le16(f.bytes, rb), 1u);  // a new root with one key
  // An interior page with one key has two children: the second child's number sits in the item
  // after the last key.
  std::uint32_t left = mdxtest::le32(f.bytes, rb + 8), right = mdxtest::le32(f.bytes, rb + 8 + 104);
  EXPECT_EQ(mdxtest::le16(f.bytes, left * 512u), 3u);   // O + 1
  EXPECT_EQ(mdxtest::le16(f.bytes, right * 512u), 2u);  // H
  // A zero number after the last key is what marks the page as a leaf.
  EXPECT_EQ(mdxtest::le32(f.bytes, left * 512u + 8 + 3 * 104), 0u);  // item O + 1's number
  EXPECT_EQ(f.bytes.substr(rb + 12, 2), "K3");  // the separator is the left page's greatest key
  // Deleting K1 and K2 leaves one key on the left, below the half of two. The right leaf has only
  // two and cannot spare one, so the leaves merge and the root above them goes.
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(DBD4DELETEKEY(a, ("K" + std::to_string(i)).c_str(), static_cast<uint32_t>(i)), 0);
  f = mdxtest::view(path);
  std::string error;
  auto freed = f.free_list(error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(freed.size(), 2u);  // a merged-away leaf and the collapsed root
  // The emptied tag keeps one page as its root, a leaf with count 0.
  EXPECT_EQ(mdxtest::le16(f.bytes, f.tag_header(f.entry(1).header_block).root * 512u), 0u);
  std::uint32_t end = f.next_free();
  // Tag B's split needs two pages, a second leaf and a new root, just the number that tag A gave
  // back. So the file does not grow and the free list ends empty.
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(DBD4ADDKEY(b, ("K" + std::to_string(i)).c_str(), static_cast<uint32_t>(i)), 0);
  f = mdxtest::view(path);
  EXPECT_EQ(f.next_free(), end);
  EXPECT_EQ(f.free_count(), 0u);
  EXPECT_EQ(mdxtest::check_pages(f), "");
  // B is not unique, yet the same key with the same record number is still refused.
  ASSERT_EQ(DBD4ADDKEY(b, "K3", 3), 211);
  ASSERT_EQ(DBD4CLOSEINDEX(h), 0);
}

}  // namespace
