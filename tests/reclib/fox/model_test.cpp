// Adds and deletes on the engine against a std::multimap per tag: several tags of one compound
// file changed interleaved, FoxBase and compact single indexes, duplicate keys, the widening of
// a tag whose record numbers outgrow its entries, unique tags.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "fox_util.hpp"

namespace {
using namespace foxtest;
using reclib::fox::shape_for_new;

// gtest builds a fresh fixture for each test, so no index file is carried from one test to the
// next. Members are destroyed in reverse order, so the task goes before the directory.
class FoxModel : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  testutil::Task task;
};

// Pairs an open tag with the entries it should hold. step changes both sides together and check
// compares them, so a key changed in the engine alone makes the next check fail. The single-index
// test fills this struct by position, so the field order matters.
struct Tag {
  DBTagHandle handle;
  std::uint16_t kl;
  char type;
  // Ordered, so iterating it gives the sequence a walk of the tag must show. The same key may
  // stand here under several record numbers.
  std::set<Entry> model;
  bool unique = false;
};

std::string make_key(std::mt19937& rng, const Tag& t) {
  if (t.type == 'N') {
    char k[8];
    // Values run from -50 to 49.75 in quarters: a draw of 201 gives 0.25. With just 400 possible
    // values, duplicate keys turn up often.
    EXPECT_EQ(DBFPDOUBLETOKEY(k, static_cast<double>(static_cast<int>(rng() % 400)) / 4 - 50), 0);
    // The explicit length keeps zero bytes inside the key, where a C string would end at the first
    // one.
    return std::string(k, 8);
  }
  std::string k;
  int len = 1 + static_cast<int>(rng() % 6);
  // Four letters and at most six places make repeated keys and shared prefixes common.
  for (int i = 0; i < len; ++i) k.push_back(static_cast<char>('A' + rng() % 4));
  // The model keeps keys at full width because walk returns them that way; a shorter string would
  // not compare equal.
  k.resize(t.kl, ' ');
  return k;
}

// Makes one random add or delete and applies it to the model once the engine's status is verified.
// A nonzero big_record forces an add with that record number. A failed ASSERT leaves just this
// function, so callers must test HasFatalFailure before going on.
void step(std::mt19937& rng, Tag& t, std::uint32_t big_record) {
  // Adds win two times out of three, so the tag grows while deletes stay frequent. An empty model
  // forces an add, which also keeps the modulo in the delete branch from dividing by zero.
  const bool grow = big_record || t.model.empty() || rng() % 3 != 0;
  if (grow) {
    // Braced initialisers are evaluated left to right, so the key is drawn before the record
    // number and the sequence is repeatable. Drawn record numbers run from 1 to 5000.
    Entry e{make_key(rng, t), big_record ? big_record : 1 + static_cast<std::uint32_t>(rng() % 5000)};
    int16_t st = DBFPADDKEY(t.handle, e.key.c_str(), e.recno);
    bool exists = false;
    for (const Entry& m : t.model)
      if (m.key == e.key && (t.unique || m.recno == e.recno)) exists = true;
    // 211 is the refusal of a duplicate. With "AB" under record 5 present, adding "AB" under
    // record 9 gives 0 in an ordinary tag and 211 in a unique one.
    ASSERT_EQ(st, exists ? 211 : 0) << e.key << " " << e.recno;
    if (!exists) t.model.insert(e);
  } else {
    auto it = t.model.begin();
    std::advance(it, static_cast<long>(rng() % t.model.size()));
    // A copy, because the erase below destroys the element and the second delete still needs its
    // key and record number.
    Entry e = *it;
    ASSERT_EQ(DBFPDELETEKEY(t.handle, e.key.c_str(), e.recno), 0) << e.key << " " << e.recno;
    t.model.erase(it);
    // Deleting it again: not there.
    int16_t again = DBFPDELETEKEY(t.handle, e.key.c_str(), e.recno);
    // Which code comes back may depend on what the tag still holds, and this delete may have
    // emptied it, so three codes pass.
    ASSERT_TRUE(again == 204 || again == 203 || again == 202) << again;
  }
}

// Compares the whole tag by a walk, then samples at most seven entries by search: with 100 entries
// the stride is 15, giving indexes 0, 15 and so on to 90.
void check(Tag& t) {
  std::vector<Entry> want(t.model.begin(), t.model.end());
  ASSERT_TRUE(same_entries(walk(t.handle, t.kl), want));
  // A search by key and record number finds each of a few entries.
  for (std::size_t i = 0; i < want.size(); i += 1 + want.size() / 7) {
    // The search writes the key it lands on into its buffer, so it gets a terminated copy and the
    // expected entries stay intact.
    std::vector<char> k(want[i].key.begin(), want[i].key.end());
    k.push_back(0);
    std::uint32_t r = want[i].recno;
    ASSERT_EQ(DBFPKEYSEARCH(t.handle, k.data(), &r, 2), 0);
  }
}

TEST_F(FoxModel, InterleavedTagsOfACompoundFile) {
  std::vector<TagSpec> specs(3);
  specs[0].name = "NAME";
  specs[1].name = "AMOUNT";
  specs[2].name = "CODE";
  specs[0].form.key_length = 10;
  specs[1].form.key_length = 8;
  specs[1].form.pad = 0;
  specs[2].form.key_length = 40;
  for (auto& s : specs) s.form.shape = shape_for_new(s.form.key_length, false);
  std::string path = dir.file("M.CDX");
  make_cdx(path, specs);
  DBFileHandle h = -1;
  ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), 0), 0);
  std::vector<Tag> tags;
  for (const auto& s : specs) {
    Tag t{};
    ASSERT_EQ(DBFPOPENNAMEDTAG(&t.handle, h, s.name.c_str()), 0);
    t.kl = s.form.key_length;
    t.type = s.name == "AMOUNT" ? 'N' : 'C';
    // The key type belongs to the open handle, so it is set again after each open; it decides the
    // pad that walks give back.
    ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(t.handle, static_cast<std::uint16_t>(t.type)), 0);
    tags.push_back(t);
  }
  std::mt19937 rng(2024);
  for (int i = 0; i < 2400; ++i) {
    // The reference stays valid because the vector no longer grows once the loop starts.
    Tag& t = tags[rng() % tags.size()];
    // Late on, one record number that needs more bits than the tag's entries have.
    step(rng, t, i == 1800 ? 70000u : 0u);
    if (HasFatalFailure()) return;
    if (i % 100 == 99)
      for (Tag& c : tags) {
        // Checking the tags that were not just changed as well shows a change in one tag that
        // spoils another's blocks in the shared file.
        check(c);
        if (HasFatalFailure()) return;
      }
  }
  // The record number 70,000 went in: its tag's leaves were rewritten with wider entries.
  bool wide = false;
  // Ordinary draws stop at 5000, so 70000 can come just from step 1800. Later steps delete at
  // random, so finding it here depends on the seed and on the order of draws.
  for (Tag& t : tags)
    for (const Entry& e : t.model) wide = wide || e.recno == 70000;
  EXPECT_TRUE(wide);
  ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
  // index_dump reads what the adds, deletes and widening wrote.
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(specs[i].name);
    std::vector<Dumped> theirs = index_dump(path, tags[i].type == 'N' ? "num" : "char", specs[i].name);
    std::vector<Entry> ours(tags[i].model.begin(), tags[i].model.end());
    ASSERT_EQ(theirs.size(), ours.size());
    // Record numbers are compared in order, so entries with equal keys must also come out in the
    // same sequence.
    for (std::size_t j = 0; j < ours.size(); ++j) ASSERT_EQ(theirs[j].recno, ours[j].recno) << j;
  }
  // Read again from the file.
  ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), DB_OPEN_READONLY), 0);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    DBTagHandle th = 0;
    ASSERT_EQ(DBFPOPENNAMEDTAG(&th, h, specs[i].name.c_str()), 0);
    ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(th, static_cast<std::uint16_t>(tags[i].type)), 0);
    // The close ended the old handles; the model is kept and now judges what the file holds.
    tags[i].handle = th;
    check(tags[i]);
  }
  ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
}

// Runs one workload over single-file indexes in several forms and open modes, first through the
// handle that writes and then through a read-only reopen.
TEST_F(FoxModel, SingleIndexesOfBothFormsAndAUniqueOne) {
  struct Row {
    const char* name;
    std::uint16_t type;
    std::uint16_t kl;
    bool unique;
    std::uint16_t mode;
  } rows[] = {{"compact", 'C' | DB_FP_COMPACT, 12, false, 0},
              {"foxbase", 'C', 12, false, 0},
              {"unique", 'C' | DB_FP_COMPACT | DB_FP_UNIQUE, 6, true, 0},
              {"write-through", 'C' | DB_FP_COMPACT, 12, false, DB_OPEN_WRITETHROUGH},
              {"network", 'C', 12, false, DB_OPEN_NETWORK}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = dir.file(std::string(row.name) + ".IDX");
    char expr[] = "K";
    ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), row.type, expr, row.kl), 0);
    DBFileHandle h = -1;
    ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), row.mode), 0);
    ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'C'), 0);
    Tag t{DB_TAG_HANDLE(h, 0), row.kl, 'C', {}, row.unique};
    // Seeding inside the loop gives the four non-unique rows, which share a key length, the same
    // operations, so a failure in one of them points at its form or mode. The unique row drifts
    // away once a duplicate is refused.
    std::mt19937 rng(77);
    for (int i = 0; i < 1500; ++i) {
      step(rng, t, 0);
      if (HasFatalFailure()) return;
      if (i % 150 == 149) {
        check(t);
        if (HasFatalFailure()) return;
      }
    }
    ASSERT_EQ(DBFBCLOSEINDEX(h), 0);
    ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), DB_OPEN_READONLY), 0);
    ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'C'), 0);
    check(t);
    ASSERT_EQ(DBFBCLOSEINDEX(h), 0);
  }
}

}  // namespace

namespace {

// Tags made and removed in an open compound file: the directory, the reuse of freed blocks, and
// the tags' keys.
TEST_F(FoxModel, TagsAreCreatedReplacedAndDeleted) {
  std::string path = dir.file("T.CDX");
  ASSERT_EQ(DBFPCREATEINDEX(path.c_str()), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), 0), 0);
  // Forty tags: the directory grows past one leaf.
  for (int i = 0; i < 40; ++i) {
    char expr[] = "name";
    // Numbers of equal width make name order the same as creation order, which the checks on
    // all[1] and all[40] rely on.
    std::string name = "TAG" + std::to_string(100 + i);
    ASSERT_EQ(DBFPCREATETAG(h, name.c_str(), 'C', expr, 10), 0) << name;
  }
  std::uint16_t count = 0;
  TagInfo* all = nullptr;
  ASSERT_EQ(DBFPGETALLTAGINFO(h, &count, &all), 0);
  EXPECT_EQ(count, 40);
  EXPECT_STREQ(all[1].name, "TAG100    ");
  EXPECT_STREQ(all[40].name, "TAG139    ");
  // The expression was passed in lower case and comes back in capitals.
  EXPECT_STREQ(all[40].expression, "NAME");
  DBFREEMEMORY(all);

  DBTagHandle t = 0;
  ASSERT_EQ(DBFPOPENNAMEDTAG(&t, h, "tag105"), 0);
  ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(t, 'C'), 0);
  // 7919 shares no factor with 1000, so the 300 keys are distinct yet arrive scattered: K0, K919,
  // K838.
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(DBFPADDKEY(t, ("K" + std::to_string(i * 7919 % 1000)).c_str(), static_cast<uint32_t>(i + 1)), 0);
  EXPECT_EQ(walk(t, 10).size(), 300u);
  // An open tag cannot be deleted; the close below is what lets the replacement go through.
  EXPECT_EQ(DBFPDELETETAG(h, "TAG105"), -257);
  EXPECT_EQ(DBFPDELETETAG(h, "NOSUCH"), -250);
  EXPECT_EQ(DBFPDELETETAG(h, "ELEVENCHARS"), -250);
  ASSERT_EQ(DBFPCLOSETAG(t), 0);
  IndexInfo info;
  ASSERT_EQ(DBFBGETINDEXINFO(h, &info), 0);
  // Buffered changes must reach the file first, or the size taken next would be too small to
  // compare against.
  ASSERT_EQ(DBFPFLUSHINDEX(DB_TAG_HANDLE(h, 0)), 0);
  const auto before = testutil::read_file(path).size();
  // Replacing a tag frees its blocks: the new header goes at the end, its root and later nodes
  // come from the free list.
  char expr[] = "amount";
  // The name matches TAG105 whatever its case, so this replaces the tag. The length of 0 is passed
  // for a numeric key, and the tag reports 8.
  ASSERT_EQ(DBFPCREATETAG(h, "Tag105", 'N', expr, 0), 0);
  ASSERT_EQ(DBFPFLUSHINDEX(DB_TAG_HANDLE(h, 0)), 0);
  EXPECT_EQ(testutil::read_file(path).size(), before + 1024);
  ASSERT_EQ(DBFPOPENNAMEDTAG(&t, h, "TAG105"), 0);
  TagInfo ti;
  ASSERT_EQ(DBFPGETTAGINFO(t, &ti), 0);
  EXPECT_EQ(ti.key_length, 8);
  EXPECT_STREQ(ti.expression, "AMOUNT");
  EXPECT_TRUE(walk(t, 8).empty());
  ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(t, 'N'), 0);
  for (int i = 0; i < 100; ++i) {
    char k[8];
    ASSERT_EQ(DBFPDOUBLETOKEY(k, i * 1.5), 0);
    ASSERT_EQ(DBFPADDKEY(t, k, static_cast<uint32_t>(i + 1)), 0);
  }
  ASSERT_EQ(DBFPCLOSETAG(t), 0);
  ASSERT_EQ(DBFPFLUSHINDEX(DB_TAG_HANDLE(h, 0)), 0);
  // The 100 keys added no length to the file, so their nodes took blocks the old tag had given
  // back.
  EXPECT_EQ(testutil::read_file(path).size(), before + 1024);
  ASSERT_EQ(DBFPDELETETAG(h, "tag139"), 0);
  EXPECT_EQ(DBFPOPENNAMEDTAG(&t, h, "TAG139"), -250);
  ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
  ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), DB_OPEN_READONLY), 0);
  ASSERT_EQ(DBFPGETALLTAGINFO(h, &count, &all), 0);
  // Forty tags less the deleted one; the replaced tag still counts once.
  EXPECT_EQ(count, 39);
  DBFREEMEMORY(all);
  ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
  // index_dump finds the replaced tag by name, with its keys.
  std::vector<Dumped> theirs = index_dump(path, "num", "TAG105");
  ASSERT_EQ(theirs.size(), 100u);
  // Keys rise with i, so the last is 99 * 1.5 = 148.5 under record 100.
  EXPECT_EQ(theirs[99].recno, 100u);
}

}  // namespace
