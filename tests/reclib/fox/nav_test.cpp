// Searches, walks and percentages of the engine over FoxPro trees of every form and depth,
// against a model of the entries; compound files with several tags; the directory calls.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "fox_util.hpp"

namespace {
using namespace foxtest;
using reclib::fox::shape_for_new;
using reclib::fox::shape_for_records;

// The directory is declared first and so outlives the task, as members are destroyed in reverse
// order.
class FoxNav : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  testutil::Task task;
};

// Builds a key of 1 to kl letters, blank-padded to full width. Callers vary the alphabet: the form
// test stores keys from four letters and probes with five, so a probe containing E is certain to
// be absent.
std::string char_key(std::mt19937& rng, std::uint16_t kl, int alphabet) {
  std::string k;
  int len = 1 + static_cast<int>(rng() % kl);
  for (int i = 0; i < len; ++i) k.push_back(static_cast<char>('A' + rng() % alphabet));
  k.resize(kl, ' ');
  return k;
}

std::string num_key(double v) {
  char k[8];
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns void.
  EXPECT_EQ(DBFPDOUBLETOKEY(k, v), 0);
  return std::string(k, 8);
}

// One tree to build and search: its layout, key type, number of entries to draw and highest record
// number. The sort and duplicate removal in entries_for can leave fewer entries than count.
struct Shape {
  const char* name;
  TreeForm form;
  char type;
  int count;
  std::uint32_t max_recno;
};

std::vector<Shape> shapes() {
  std::vector<Shape> s;
  auto compact = [](std::uint16_t kl, std::uint8_t pad, int leaf_max, int fanout, std::uint32_t max_recno) {
    TreeForm f;
    f.key_length = kl;
    f.pad = pad;
    // Record numbers above 65535 get a shape worked out from the largest one; smaller ones keep
    // the shape a new tag starts with. So 9999 and 60000 take the second path, 200000 and
    // 2000000000 the first.
    f.shape = max_recno > 0xFFFF ? shape_for_records(kl, max_recno) : shape_for_new(kl, false);
    // Small limits make a deep tree from few entries: 400 entries at 5 a leaf need at least 80
    // leaves, and 3 children a node puts levels of 27, 9, 3 and 1 above them. The limit of 1000 is
    // meant to fill nodes instead.
    f.leaf_max = leaf_max;
    f.fanout = fanout;
    return f;
  };
  s.push_back({"char10_deep", compact(10, ' ', 5, 3, 9999), 'C', 400, 9999});
  s.push_back({"char10_packed", compact(10, ' ', 1000, 1000, 60000), 'C', 3000, 60000});
  s.push_back({"char100", compact(100, ' ', 1000, 1000, 200000), 'C', 300, 200000});
  s.push_back({"numeric_wide", compact(8, 0, 7, 4, 2000000000u), 'N', 500, 2000000000u});
  TreeForm fb;
  fb.compact = false;
  fb.key_length = 12;
  fb.leaf_max = 6;
  fb.fanout = 3;
  // The full 32-bit range works without wrapping: the remainder is at most 0xFFFFFFFE, and adding
  // 1 gives 0xFFFFFFFF.
  s.push_back({"foxbase", fb, 'C', 300, 0xFFFFFFFF});
  return s;
}

// Returns the entries in the order walks must give, with exact repeats removed. Equal keys under
// different record numbers stay, so duplicate keys are covered.
std::vector<Entry> entries_for(const Shape& sh, std::mt19937& rng) {
  std::vector<Entry> e;
  for (int i = 0; i < sh.count; ++i) {
    std::uint32_t r = 1 + static_cast<std::uint32_t>(rng() % sh.max_recno);
    // Numeric keys run from -100.5 to 98.5 in whole steps, so they all end in .5. The probes use
    // whole numbers and therefore fall between stored keys or outside them.
    if (sh.type == 'N')
      e.push_back({num_key(static_cast<double>(static_cast<int>(rng() % 200)) - 100.5), r});
    else
      e.push_back({char_key(rng, sh.form.key_length, 4), r});
  }
  std::sort(e.begin(), e.end());
  // unique drops neighbours alone, so the sort has to come first.
  e.erase(std::unique(e.begin(), e.end()), e.end());
  return e;
}

// Model answers of the search types over sorted entries.
struct Model {
  // Must be sorted, since both bounds below are found by binary search.
  std::vector<Entry> e;
  std::uint16_t kl;
  // True for character keys, which are searched by their leading bytes; numeric keys are compared
  // over their full width.
  bool prefix;
  // First entry whose key is not below k over len bytes.
  std::size_t lower(const std::string& k, std::size_t len) const {
    // Comparing a leading part keeps the sorted order, which partition_point needs. Strings
    // compare as unsigned bytes, so numeric keys with high bytes also order bytewise.
    return std::partition_point(e.begin(), e.end(), [&](const Entry& x) { return x.key.compare(0, len, k, 0, len) < 0; }) -
           e.begin();
  }
  // First entry above k over len bytes, so lower to upper spans the matches. For keys AA, AB, B
  // and a search for "A" over one byte, lower gives 0 and upper gives 2.
  std::size_t upper(const std::string& k, std::size_t len) const {
    return std::partition_point(e.begin(), e.end(), [&](const Entry& x) { return x.key.compare(0, len, k, 0, len) <= 0; }) -
           e.begin();
  }
};

// Builds each form from known entries, then checks walks both ways, the ends, five search types
// and percentages. The searches are judged by two positions in the sorted entries: lo, the first
// not below the key, and up, the first above it.
TEST_F(FoxNav, SearchesAndWalksMatchTheModelInEveryForm) {
  std::mt19937 rng(1234);
  for (const Shape& sh : shapes()) {
    SCOPED_TRACE(sh.name);
    std::vector<Entry> entries = entries_for(sh, rng);
    std::string path = dir.file(std::string(sh.name) + ".IDX");
    make_idx(path, sh.form, sh.type, entries);
    DBFileHandle h = -1;
    ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), 0), 0);
    ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, static_cast<std::uint16_t>(sh.type)), 0);
    const DBTagHandle t = DB_TAG_HANDLE(h, 0);
    const std::uint16_t kl = sh.form.key_length;
    ASSERT_EQ(walk(t, kl), entries);
    // Backward.
    std::vector<char> key(kl + 1u);
    std::uint32_t r = 0;
    std::vector<Entry> back;
    // The buffer has one byte beyond the key length for the terminator. The loop ends on the first
    // nonzero status, with the position left at the front entry, which the next check builds on.
    for (int16_t st = DBFBGOLASTKEY(h, key.data(), &r); st == 0; st = DBFBGOPREVIOUSKEY(h, key.data(), &r))
      back.push_back({std::string(key.data(), kl), r});
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(back, entries);
    // Past the ends: 203, the position stays on the end entry.
    EXPECT_EQ(DBFBGOPREVIOUSKEY(h, key.data(), &r), 203);
    EXPECT_EQ(Entry({std::string(key.data(), kl), r}), entries.front());
    ASSERT_EQ(DBFBGOLASTKEY(h, key.data(), &r), 0);
    EXPECT_EQ(DBFBGONEXTKEY(h, key.data(), &r), 203);
    EXPECT_EQ(Entry({std::string(key.data(), kl), r}), entries.back());
    // Asks for the current entry separately, to show that the failed step left the position itself
    // in place and not just the returned buffer.
    ASSERT_EQ(DBFBGETCURRENTKEY(h, key.data(), &r), 0);
    EXPECT_EQ(Entry({std::string(key.data(), kl), r}), entries.back());

    Model m{entries, kl, sh.type == 'C'};
    for (int probe = 0; probe < 300; ++probe) {
      // Keys present, absent, and (for C) prefixes.
      std::string k;
      // Zero means no exact entry is sought, which works because drawn record numbers start at 1.
      // It switches the type 2 check on or off.
      std::uint32_t want = 0;
      if (probe % 3 == 0) {
        const Entry& e = entries[rng() % entries.size()];
        k = e.key;
        want = e.recno;
      } else if (sh.type == 'N') {
        k = num_key(static_cast<double>(static_cast<int>(rng() % 240)) - 120.0);
      } else {
        k = char_key(rng, kl, 5);
      }
      std::size_t len = kl;
      if (m.prefix) {
        // Trailing blanks are padding, so the length counts up to the last letter. A full-width
        // argument would match complete keys and leave prefix matching untested.
        len = k.find_last_not_of(' ') + 1;
        // Some absent-key probes are cut to one letter, so "BCA" becomes "B" and may match a long
        // run of entries.
        if (probe % 5 == 1 && len > 1) len = 1;
      }
      // Numeric keys go in whole, as their bytes may include zeros; character keys end at the
      // terminator the cleared buffer provides.
      std::string arg = m.prefix ? k.substr(0, len) : k;
      SCOPED_TRACE("probe " + std::to_string(probe));
      // Type 1: the first key beginning with the search key; 204 on the key below; 203 when none
      // is below (the first key).
      std::vector<char> buf(kl + 1u, 0);
      std::memcpy(buf.data(), arg.data(), arg.size());
      r = 0;
      int16_t st = DBFBKEYSEARCH(h, buf.data(), &r, 1);
      std::size_t lo = m.lower(k, len);
      // lo may rest on an entry that is merely above the key, so the leading bytes are compared
      // before calling it a match.
      bool found = lo < entries.size() && entries[lo].key.compare(0, len, k, 0, len) == 0;
      if (found) {
        ASSERT_EQ(st, 0);
        ASSERT_EQ(Entry({std::string(buf.data(), kl), r}), entries[lo]);
      } else if (lo == 0) {
        ASSERT_EQ(st, 203);
        ASSERT_EQ(Entry({std::string(buf.data(), kl), r}), entries[0]);
      } else {
        ASSERT_EQ(st, 204);
        // With keys AB, AC and C, a search for "B" has lo = 2, so it answers 204 and stands on AC.
        ASSERT_EQ(Entry({std::string(buf.data(), kl), r}), entries[lo - 1]);
      }
      // Type 2: key and record number.
      if (want) {
        // The type 1 search has overwritten the buffer with the key it reached, so the full probe
        // key is put back. The record number then picks one entry among equal keys.
        std::memcpy(buf.data(), k.data(), kl);
        r = want;
        ASSERT_EQ(DBFBKEYSEARCH(h, buf.data(), &r, 2), 0);
        ASSERT_EQ(r, want);
      }
      // Type 15: the first key above; 204 when every key is below and the last differs.
      std::memset(buf.data(), 0, buf.size());
      // The clearing just before matters for prefixes: copying "B" over a leftover "ACD" without
      // it would search for "BCD".
      std::memcpy(buf.data(), arg.data(), arg.size());
      st = DBFBKEYSEARCH(h, buf.data(), &r, 15);
      std::size_t up = m.upper(k, len);
      if (up < entries.size()) {
        ASSERT_EQ(st, 0);
        ASSERT_EQ(Entry({std::string(buf.data(), kl), r}), entries[up]);
      } else {
        // Nothing lies above in either case. 203 means the last entry itself matches the search
        // key, 204 that it is below.
        ASSERT_EQ(st, entries.back().key.compare(0, len, k, 0, len) == 0 ? 203 : 204);
      }
      // Type 14: at or above.
      std::memset(buf.data(), 0, buf.size());
      std::memcpy(buf.data(), arg.data(), arg.size());
      st = DBFBKEYSEARCH(h, buf.data(), &r, 14);
      // The same bound as type 1, but landing on a larger key counts as success here. Just a key
      // above every entry fails.
      if (lo < entries.size()) {
        ASSERT_EQ(st, 0);
        ASSERT_EQ(Entry({std::string(buf.data(), kl), r}), entries[lo]);
      } else {
        ASSERT_EQ(st, 204);
      }
      // Type 11: below.
      std::memset(buf.data(), 0, buf.size());
      std::memcpy(buf.data(), arg.data(), arg.size());
      st = DBFBKEYSEARCH(h, buf.data(), &r, 11);
      // Entries before lo are strictly below the key, so lo - 1 is the nearest one, and with
      // duplicates the last of its run. At lo = 0 there is none.
      if (lo > 0) {
        ASSERT_EQ(st, 0);
        ASSERT_EQ(Entry({std::string(buf.data(), kl), r}), entries[lo - 1]);
      } else {
        ASSERT_EQ(st, 204);
      }
    }
    // Percentages: 0 is the first entry, 100 the last; a key's percentage grows with its place.
    ASSERT_EQ(DBFBGETKEYATPERCENT(h, 0, key.data(), &r), 0);
    EXPECT_EQ(Entry({std::string(key.data(), kl), r}), entries.front());
    ASSERT_EQ(DBFBGETKEYATPERCENT(h, 100, key.data(), &r), 0);
    EXPECT_EQ(Entry({std::string(key.data(), kl), r}), entries.back());
    // Starting values that would fail the checks below, so a call that left them untouched would
    // be noticed.
    std::uint16_t p_first = 1, p_last = 0;
    ASSERT_EQ(DBFBGETKEYPERCENT(h, &p_first, entries.front().key.c_str(), entries.front().recno), 0);
    ASSERT_EQ(DBFBGETKEYPERCENT(h, &p_last, entries.back().key.c_str(), entries.back().recno), 0);
    EXPECT_EQ(p_first, 0);
    // A lower limit and not exactly 100, so the percentage of the last entry may be an estimate.
    EXPECT_GE(p_last, 80);
    EXPECT_GT(p_last, p_first);
    ASSERT_EQ(DBFBCLOSEINDEX(h), 0);
  }
}

// Covers opening tags by name and by number, independent positions in two tags of one file, and
// the information call for the whole directory.
TEST_F(FoxNav, CompoundFileTagsByNameNumberAndInformation) {
  std::mt19937 rng(99);
  std::vector<TagSpec> tags;
  // Deliberately out of order: the directory must list them as AMOUNT, CITY, NAME, ZIP.
  const char* names[] = {"ZIP", "NAME", "AMOUNT", "CITY"};
  for (const char* n : names) {
    TagSpec t;
    t.name = n;
    t.form.key_length = std::string(n) == "AMOUNT" ? 8 : 10;
    t.form.pad = std::string(n) == "AMOUNT" ? 0 : ' ';
    t.form.shape = shape_for_new(t.form.key_length, false);
    t.form.leaf_max = 9;
    t.form.fanout = 4;
    // Record numbers 1 to 200 keep entries with equal keys distinct and give them a definite
    // order.
    for (int i = 0; i < 200; ++i)
      t.entries.push_back({std::string(n) == "AMOUNT" ? num_key(static_cast<double>(rng() % 1000) / 4)
                                                       : char_key(rng, 10, 6),
                           static_cast<std::uint32_t>(i + 1)});
    tags.push_back(t);
  }
  std::string path = dir.file("T.CDX");
  make_cdx(path, tags);
  DBFileHandle h = -1;
  ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), 0), 0);
  // Tag 0 is the directory: names in order with their header offsets.
  std::vector<Entry> names_walked = walk(DB_TAG_HANDLE(h, 0), 10);
  ASSERT_EQ(names_walked.size(), 4u);
  EXPECT_EQ(names_walked[0].key, "AMOUNT    ");
  EXPECT_EQ(names_walked[3].key, "ZIP       ");

  DBTagHandle zip = 0, amount = 0, name = 0;
  ASSERT_EQ(DBFPOPENNAMEDTAG(&zip, h, "zip"), 0);
  // The upper half of a tag handle is 1 for the first tag opened, although ZIP is fourth in the
  // directory, so it does not follow directory order.
  ASSERT_EQ(zip >> 16, 1u);
  // A tag already open is refused, again without regard to case.
  EXPECT_EQ(DBFPOPENNAMEDTAG(&name, h, "ZIP"), -257);
  EXPECT_EQ(DBFPOPENNAMEDTAG(&name, h, "ELEVENCHARS"), -250);
  EXPECT_EQ(DBFPOPENNAMEDTAG(&name, h, "NOSUCH"), -250);
  EXPECT_EQ(DBFPOPENNAMEDTAG(&name, h, ""), -250);
  ASSERT_EQ(DBFPOPENTAG(&amount, h, 2), 0);  // the second name in order: CITY
  TagInfo ti;
  ASSERT_EQ(DBFPGETTAGINFO(amount, &ti), 0);
  EXPECT_STREQ(ti.name, "CITY");
  EXPECT_STREQ(ti.expression, "CITY_EXPR");
  // Tag numbers start at 1 after the directory, so with four tags 5 is the first one out of range.
  EXPECT_EQ(DBFPOPENTAG(&name, h, 5), -254);
  EXPECT_EQ(DBFPOPENTAG(&name, h, 20), -254);
  // Reuses the variable that held CITY's handle; CITY stays open until the index is closed.
  ASSERT_EQ(DBFPOPENNAMEDTAG(&amount, h, "Amount"), 0);
  ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(amount, 'N'), 0);
  ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(zip, 'C'), 0);
  // Each tag walks to its own entries, interleaved walks keep their own positions.
  for (const TagSpec& t : tags) {
    // Just these two tags have been opened with a key type set, so the others are passed over.
    if (t.name != "ZIP" && t.name != "AMOUNT") continue;
    std::vector<Entry> want = t.entries;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(walk(t.name == "ZIP" ? zip : amount, t.form.key_length), want) << t.name;
  }
  char k1[11], k2[11];
  std::uint32_t r1 = 0, r2 = 0;
  ASSERT_EQ(DBFPGOFIRSTKEY(zip, k1, &r1), 0);
  ASSERT_EQ(DBFPGOLASTKEY(amount, k2, &r2), 0);
  // Steps in the two tags alternate, so a position shared by the file rather than kept per tag
  // would mix them up.
  ASSERT_EQ(DBFPGONEXTKEY(zip, k1, &r1), 0);
  ASSERT_EQ(DBFPGOPREVIOUSKEY(amount, k2, &r2), 0);
  std::vector<Entry> z = walk(zip, 10);
  // The full walk moved this tag's position to its end, so it starts again from the first key to
  // reach the second entry.
  ASSERT_EQ(DBFPGOFIRSTKEY(zip, k1, &r1), 0);
  ASSERT_EQ(DBFPGONEXTKEY(zip, k1, &r1), 0);
  EXPECT_EQ(Entry({std::string(k1, 10), r1}), z[1]);

  // All tags: count 4, element 0 zero, names in order, flags and expressions from the headers.
  std::uint16_t count = 0;
  TagInfo* all = nullptr;
  ASSERT_EQ(DBFPGETALLTAGINFO(h, &count, &all), 0);
  ASSERT_EQ(count, 4);
  TagInfo zero;
  // Sets padding bytes to zero as well, which a byte-by-byte comparison of the struct needs.
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&all[0], &zero, sizeof zero), 0);
  EXPECT_STREQ(all[1].name, "AMOUNT    ");
  EXPECT_EQ(all[1].key_length, 8);
  // The type set through AMOUNT's open handle does not show up here; the directory listing reports
  // it as unknown.
  EXPECT_EQ(all[1].key_type, '?');
  EXPECT_EQ(all[1].key_flags, DB_FP_FLAG_COMPACT);
  // Eleven characters and the terminator.
  EXPECT_EQ(all[1].expression_length, 12);
  EXPECT_STREQ(all[1].expression, "AMOUNT_EXPR");
  EXPECT_STREQ(all[4].name, "ZIP       ");
  DBFREEMEMORY(all);
  ASSERT_EQ(DBFPCLOSETAG(zip), 0);
  // A closed tag's handle gives a code of its own, and the name can then be opened again without
  // the -257 seen earlier.
  EXPECT_EQ(DBFPGOFIRSTKEY(zip, k1, &r1), -248);
  ASSERT_EQ(DBFPOPENNAMEDTAG(&zip, h, "ZIP"), 0);
  ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
}

// Walks reuse the nodes they decoded while the pages are unchanged; a key type set in between
// changes the pad the trailing bytes come back as, and an add changes the leaf: both are seen.
TEST_F(FoxNav, WalksSeeThePadAndTheLeafAsTheyAreNow) {
  std::string path = dir.file("P.IDX");
  char expr[] = "a";
  ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), 'C' | DB_FP_COMPACT, expr, 10), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), 0), 0);
  ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'C'), 0);
  ASSERT_EQ(DBFBADDKEY(h, "AB", 1), 0);
  ASSERT_EQ(DBFBADDKEY(h, "ABC", 2), 0);
  const DBTagHandle tag = DB_TAG_HANDLE(h, 0);
  // The first walk leaves decoded nodes behind that the next ones could wrongly reuse.
  auto blank = walk(tag, 10);
  ASSERT_EQ(blank.size(), 2u);
  EXPECT_EQ(blank[0].key, std::string("AB") + std::string(8, ' '));
  ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'L'), 0);  // pad 0: the stored trailing blanks read as NULs
  auto nul = walk(tag, 10);
  ASSERT_EQ(nul.size(), 2u);
  EXPECT_EQ(nul[0].key, std::string("AB") + std::string(8, '\0'));
  EXPECT_EQ(nul[1].key, std::string("ABC") + std::string(7, '\0'));
  ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'C'), 0);
  // Sorts before both existing keys, so an outdated leaf would show AB first.
  ASSERT_EQ(DBFBADDKEY(h, "AA", 3), 0);
  auto added = walk(tag, 10);
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[0].key, std::string("AA") + std::string(8, ' '));
  EXPECT_EQ(added[0].recno, 3u);
  char key[11] = "AB";
  std::uint32_t r = 0;
  EXPECT_EQ(DBFBKEYSEARCH(h, key, &r, 1), 0);
  // "AB" and "ABC" both begin with the search key; the first in order is record 1.
  EXPECT_EQ(r, 1u);
  ASSERT_EQ(DBFBCLOSEINDEX(h), 0);
}

// The first half asks an empty index for keys. The second builds a sound tree, damages one spot at
// a time and requires walks and searches to end with an error code.
TEST_F(FoxNav, EmptyAndDamagedTreesGiveCodes) {
  std::string path = dir.file("E.IDX");
  char expr[] = "a";
  ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), 'C' | DB_FP_COMPACT, expr, 10), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), 0), 0);
  char key[11] = "A";
  std::uint32_t r = 0;
  EXPECT_EQ(DBFBGOFIRSTKEY(h, key, &r), 202);
  EXPECT_EQ(DBFBKEYSEARCH(h, key, &r, 1), 202);
  // With no entry to stand on, the current key gives 204, while moving and searching give 202 for
  // the empty tree.
  EXPECT_EQ(DBFBGETCURRENTKEY(h, key, &r), 204);
  ASSERT_EQ(DBFBCLOSEINDEX(h), 0);

  // A deep tree whose nodes are damaged one way or another: codes, never a crash or a loop.
  TreeForm form;
  form.shape = shape_for_new(10, false);
  form.leaf_max = 4;
  form.fanout = 3;
  std::vector<Entry> e;
  for (int i = 0; i < 60; ++i) e.push_back({std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i) + std::string(10, ' '), static_cast<std::uint32_t>(i + 1)});
  for (auto& x : e) x.key.resize(10);
  make_idx(path, form, 'C', e);
  const std::string good = testutil::read_file(path);
  // The header begins with the root's offset in little-endian order; the damages aimed at the root
  // are placed relative to it.
  const std::uint32_t root = reclib::get_le32(good.data());
  // Bytes to overwrite at one offset. In the root, 12 bytes of node head, a 10-byte key and a
  // 4-byte record number come before item 0's child pointer, hence root + 12 + 10 + 4. Child
  // pointers are stored high byte first, unlike the header's root offset.
  struct Damage {
    const char* name;
    std::size_t at;
    std::string bytes;
  } damages[] = {
      {"root child pointing at the header", root + 12 + 10 + 4, std::string("\0\0\0\0", 4)},
      {"root child pointing at the root", root + 12 + 10 + 4,
       std::string{static_cast<char>(root >> 24), static_cast<char>(root >> 16), static_cast<char>(root >> 8), static_cast<char>(root)}},
      {"root count beyond the node", root + 2, std::string("\xFF\x00", 2)},
      {"first leaf's free bytes", 1024 + 12, std::string("\x01\x00", 2)},
      {"first leaf's entry size", 1024 + 23, std::string("\x09", 1)},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::string b = good;
    // Starts from the sound image each time and replaces equal lengths, so one damage does not add
    // to another and no offset moves.
    b.replace(d.at, d.bytes.size(), d.bytes);
    testutil::write_file(path, b);
    ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), 0), 0);
    // The tree has 60 entries, so reaching 1000 steps means the walk is going round in circles.
    int steps = 0;
    int16_t st = DBFBGOFIRSTKEY(h, key, &r);
    while (st == 0 && steps++ < 1000) st = DBFBGONEXTKEY(h, key, &r);
    EXPECT_LT(steps, 1000);
    // Accepts -206 or -204 and nothing else: when st is -204 the right side becomes -204 too. An
    // ordinary end code such as 203 would mean the damage went unnoticed.
    EXPECT_EQ(st, -206 + (st == -204 ? 2 : 0)) << st;
    std::memcpy(key, "A", 2);  // through item 0 of the root and the first leaf
    EXPECT_LT(DBFBKEYSEARCH(h, key, &r, 1), 0);
    // The close must still succeed, or the next damage could not start from a fresh open.
    ASSERT_EQ(DBFBCLOSEINDEX(h), 0);
  }
}

}  // namespace

namespace {

// Another program rewrites the index between calls: a shared handle reads the new tree at its
// next call (the header has no counter, so a shared refresh forgets the cached nodes), and a walk
// goes on from its entry by key and record number.
TEST_F(FoxNav, SharedHandlesSeeAnotherProgramsChanges) {
  // Record i gets the key K followed by 100 + i, so key order is record order. A skip of 0 leaves
  // nothing out, since from starts at 1.
  auto entries = [](int from, int to, int skip) {
    std::vector<Entry> e;
    for (int i = from; i <= to; ++i)
      if (i != skip) e.push_back({"K" + std::to_string(100 + i) + std::string(6, ' '), static_cast<std::uint32_t>(i)});
    return e;
  };
  TreeForm form;
  form.shape = shape_for_new(10, false);
  form.leaf_max = 3;
  form.fanout = 3;
  for (std::uint16_t mode : {std::uint16_t{DB_OPEN_NETWORK}, std::uint16_t{DB_OPEN_SHARED}}) {
    SCOPED_TRACE(mode);
    std::string path = dir.file("S.IDX"), other = dir.file("O.IDX");
    make_idx(path, form, 'C', entries(1, 9, 0));
    DBFileHandle h = -1;
    ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), mode), 0);
    ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'C'), 0);
    char key[11];
    std::uint32_t r = 0;
    ASSERT_EQ(DBFBGOFIRSTKEY(h, key, &r), 0);
    ASSERT_EQ(DBFBGONEXTKEY(h, key, &r), 0);
    ASSERT_EQ(DBFBGONEXTKEY(h, key, &r), 0);
    ASSERT_EQ(r, 3u);
    // The other program: the entry under the position is gone, and more entries arrived.
    make_idx(other, form, 'C', entries(1, 30, 3));
    // The new image is built under another name and then written over the open index, so the
    // handle meets a complete replacement tree.
    testutil::write_file(path, testutil::read_file(other));
    ASSERT_EQ(DBFBGONEXTKEY(h, key, &r), 0);
    // The position was K103, which no longer exists; the step goes to the next larger key. Going
    // on by slot in the old leaf could land elsewhere in the new tree.
    EXPECT_EQ(r, 4u);
    EXPECT_STREQ(key, "K104      ");
    EXPECT_TRUE(same_entries(walk(DB_TAG_HANDLE(h, 0), 10), entries(1, 30, 3)));
    ASSERT_EQ(DBFBCLOSEINDEX(h), 0);
  }
}

}  // namespace
