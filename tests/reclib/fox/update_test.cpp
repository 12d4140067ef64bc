// Adds and deletes where FoxPro trees get hard: keys of 100 bytes (few to a node, so trees grow
// deep after a handful of keys), composite keys whose trailing blanks make a delete re-encode a
// leaf larger, leaves split by their encoded bytes, nodes freed by one tag and taken by another,
// two handles taking nodes from one free list, the widening of a tag's entries, and the root
// attribute other programs read.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "fox/layout.hpp"
#include "fox_util.hpp"

namespace {
using namespace foxtest;
using reclib::fox::shape_for_new;

class FoxUpdate : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  testutil::Task task;
};

// `head` then pseudo-random capitals up to `stored` bytes, blank-padded to `kl`: keys that share
// nothing past their first letters and store `stored` bytes each in a compact leaf.
std::string wide_key(const std::string& head, std::size_t stored, std::size_t kl, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string k = head;
  while (k.size() < stored) k.push_back(static_cast<char>('A' + rng() % 26));
  k.resize(kl, ' ');
  return k;
}

std::vector<Entry> sorted(const std::set<Entry>& model) { return {model.begin(), model.end()}; }

// Every node of a tag's tree from the file: the root must be the one node with the root
// attribute, every leaf at the same depth. Returns the depth (1 for a root leaf).
int check_tree(const std::string& image, std::uint32_t header, std::uint16_t kl, bool compact) {
  using namespace reclib::fox;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data());
  const std::uint32_t root = reclib::get_le32(bytes + header);
  ItemForm form{kl, compact};
  std::vector<std::pair<std::uint32_t, int>> todo{{root, 1}};
  int depth = 0;
  while (!todo.empty()) {
    auto [at, level] = todo.back();
    todo.pop_back();
    EXPECT_TRUE(at >= 512 && at % 512 == 0 && at + 512 <= image.size()) << at;
    if (::testing::Test::HasFailure()) return 0;
    const std::uint8_t* page = bytes + at;
    const std::uint16_t attributes = node_attributes(page);
    EXPECT_EQ((attributes & node::kRoot) != 0, at == root) << "node " << at << " attributes " << attributes;
    if (attributes & node::kLeaf) {
      if (depth == 0) depth = level;
      EXPECT_EQ(level, depth) << "leaf " << at;
      continue;
    }
    NodeKeys keys;
    keys.key_length = kl;
    std::vector<std::uint32_t> children;
    EXPECT_TRUE(decode_items(page, form, keys, &children)) << at;
    EXPECT_GT(children.size(), at == root ? 1u : 0u) << "interior node " << at;
    for (std::uint32_t c : children) todo.push_back({c, level + 1});
    if (::testing::Test::HasFailure()) return 0;
  }
  return depth;
}

// Opens a compound file read-only and walks the named tags.
std::map<std::string, std::vector<Entry>> read_tags(const std::string& path, const std::vector<std::string>& names,
                                                    std::uint16_t kl) {
  std::map<std::string, std::vector<Entry>> out;
  DBFileHandle h = -1;
  EXPECT_EQ(DBFPOPENINDEX(&h, path.c_str(), DB_OPEN_READONLY), 0);
  for (const std::string& n : names) {
    DBTagHandle t = 0;
    EXPECT_EQ(DBFPOPENNAMEDTAG(&t, h, n.c_str()), 0);
    EXPECT_EQ(DBFPSETDEFAULTKEYTYPE(t, 'C'), 0);
    out[n] = walk(t, kl);
  }
  EXPECT_EQ(DBFPCLOSEINDEX(h), 0);
  return out;
}

std::vector<Entry> read_idx(const std::string& path, std::uint16_t kl) {
  DBFileHandle h = -1;
  EXPECT_EQ(DBFBOPENINDEX(&h, path.c_str(), DB_OPEN_READONLY), 0);
  EXPECT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'C'), 0);
  std::vector<Entry> out = walk(DB_TAG_HANDLE(h, 0), kl);
  EXPECT_EQ(DBFBCLOSEINDEX(h), 0);
  return out;
}

// A node freed by one tag of a compound file and taken by another: the link of the freed node
// lived only in the first tag's cache, the second tag read the node's old bytes from the file,
// and the first tag's copy later went out over the second tag's node.
TEST_F(FoxUpdate, NodesFreedByOneTagAreTakenByAnother) {
  const std::string path = dir.file("TWO.CDX");
  ASSERT_EQ(DBFPCREATEINDEX(path.c_str()), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), 0), 0);
  char ea[] = "A", eb[] = "B";
  ASSERT_EQ(DBFPCREATETAG(h, "A", 'C', ea, 20), 0);
  ASSERT_EQ(DBFPCREATETAG(h, "B", 'C', eb, 20), 0);
  DBTagHandle a = 0, b = 0;
  ASSERT_EQ(DBFPOPENNAMEDTAG(&a, h, "A"), 0);
  ASSERT_EQ(DBFPOPENNAMEDTAG(&b, h, "B"), 0);
  ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(a, 'C'), 0);
  ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(b, 'C'), 0);
  std::set<Entry> in_a, in_b;
  auto key = [](char tag, int i) {
    char head[8];
    std::snprintf(head, sizeof head, "%c%04d", tag, i);
    return wide_key(head, 20, 20, static_cast<std::uint32_t>(i));
  };
  for (int i = 1; i <= 110; ++i) {
    ASSERT_EQ(DBFPADDKEY(a, key('A', i).c_str(), static_cast<uint32_t>(i)), 0) << i;
    in_a.insert({key('A', i), static_cast<std::uint32_t>(i)});
  }
  for (int i = 110; i > 50; --i) {
    ASSERT_EQ(DBFPDELETEKEY(a, key('A', i).c_str(), static_cast<uint32_t>(i)), 0) << i;
    in_a.erase({key('A', i), static_cast<std::uint32_t>(i)});
  }
  for (int i = 1; i <= 130; ++i) {
    ASSERT_EQ(DBFPADDKEY(b, key('B', i).c_str(), static_cast<uint32_t>(i)), 0) << i;
    in_b.insert({key('B', i), static_cast<std::uint32_t>(i)});
  }
  EXPECT_TRUE(same_entries(walk(a, 20), sorted(in_a)));
  EXPECT_TRUE(same_entries(walk(b, 20), sorted(in_b)));
  ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
  auto tags = read_tags(path, {"A", "B"}, 20);
  EXPECT_TRUE(same_entries(tags["A"], sorted(in_a)));
  EXPECT_TRUE(same_entries(tags["B"], sorted(in_b)));
}

// Keys of 100 bytes: a FoxBase node holds four, so a few keys make a deep tree whose emptied
// nodes go level by level; a delete of a key that is there returns 0 every time.
TEST_F(FoxUpdate, DeletesOfPresentKeysEmptyDeepTrees) {
  struct Row {
    const char* what;
    std::uint16_t type;
    int keys;
    bool reverse;
  } rows[] = {{"FoxBase, deleted in order", 'C', 14, false},
              {"FoxBase, many keys, deleted in order", 'C', 200, false},
              {"FoxBase, deleted from the end", 'C', 200, true},
              {"compact, deleted in order", 'C' | DB_FP_COMPACT, 150, false},
              {"compact, deleted from the end", 'C' | DB_FP_COMPACT, 150, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir.file("DEEP.IDX");
    char expr[] = "NAME";
    ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), row.type, expr, 100), 0);
    DBFileHandle h = -1;
    ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), 0), 0);
    ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'C'), 0);
    auto key = [](int i) { return wide_key("K" + std::to_string(1000 + i), 90, 100, static_cast<std::uint32_t>(i)); };
    std::set<Entry> model;
    for (int i = 1; i <= row.keys; ++i) {
      ASSERT_EQ(DBFBADDKEY(h, key(i).c_str(), static_cast<uint32_t>(i)), 0) << i;
      model.insert({key(i), static_cast<std::uint32_t>(i)});
    }
    ASSERT_EQ(DBFBCLOSEINDEX(h), 0);
    const std::string image = testutil::read_file(path);
    EXPECT_GE(check_tree(image, 0, 100, row.type & DB_FP_COMPACT), row.keys > 100 ? 3 : 2);
    ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), 0), 0);
    ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'C'), 0);
    for (int n = 0; n < row.keys; ++n) {
      const int i = row.reverse ? row.keys - n : n + 1;
      ASSERT_EQ(DBFBDELETEKEY(h, key(i).c_str(), static_cast<uint32_t>(i)), 0) << "delete " << n + 1;
      model.erase({key(i), static_cast<std::uint32_t>(i)});
      if (n % 10 == 9) {
        ASSERT_TRUE(same_entries(walk(DB_TAG_HANDLE(h, 0), 100), sorted(model))) << n;
      }
    }
    EXPECT_TRUE(walk(DB_TAG_HANDLE(h, 0), 100).empty());
    // The emptied index takes keys again.
    ASSERT_EQ(DBFBADDKEY(h, key(7).c_str(), 7), 0);
    ASSERT_EQ(DBFBCLOSEINDEX(h), 0);
    EXPECT_TRUE(same_entries(read_idx(path, 100), {{key(7), 7}}));
    EXPECT_EQ(check_tree(testutil::read_file(path), 0, 100, row.type & DB_FP_COMPACT), 1);
  }
}

// A full compact leaf of three wide keys and 26 copies of a fourth (which store nothing) takes a
// wide key between them: half of its entries by count would not fit in one leaf, so the split
// goes by bytes.
TEST_F(FoxUpdate, ACompactLeafSplitsByItsBytes) {
  TreeForm form;
  form.key_length = 100;
  form.shape = shape_for_new(100, false);
  form.leaf_max = 29;
  std::vector<Entry> entries;
  std::uint32_t r = 1;
  for (const char* head : {"A", "B", "C"}) entries.push_back({wide_key(head, 90, 100, r), r}), ++r;
  const std::string dup = wide_key("D", 90, 100, 99);
  for (int i = 0; i < 26; ++i) entries.push_back({dup, r++});
  for (char c = 'E'; c < 'E' + 14; ++c) entries.push_back({wide_key(std::string(1, c), 90, 100, r), r}), ++r;
  const std::string path = dir.file("BYTES.IDX");
  make_idx(path, form, 'C', entries);
  std::set<Entry> model(entries.begin(), entries.end());
  DBFileHandle h = -1;
  ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), 0), 0);
  ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'C'), 0);
  ASSERT_TRUE(same_entries(walk(DB_TAG_HANDLE(h, 0), 100), sorted(model)));
  const Entry added{wide_key("BM", 90, 100, 500), 500};
  ASSERT_EQ(DBFBADDKEY(h, added.key.c_str(), added.recno), 0);
  model.insert(added);
  EXPECT_TRUE(same_entries(walk(DB_TAG_HANDLE(h, 0), 100), sorted(model)));
  ASSERT_EQ(DBFBCLOSEINDEX(h), 0);
  EXPECT_EQ(sorted(model).size(), 44u);
  EXPECT_TRUE(same_entries(read_idx(path, 100), sorted(model)));
}

// A composite LAST + FIRST key: "SMITH" with a blank first name shares its trailing blanks with
// "SMITH JOHN" after it, which stores only "JOHN". Deleting the first makes the second store
// almost all its bytes: the leaf grows on a delete and must split rather than keep the key.
TEST_F(FoxUpdate, ADeleteThatGrowsACompactLeafSplitsIt) {
  auto person = [](const std::string& last, const std::string& first) {
    std::string k = last;
    k.resize(50, ' ');
    k += first;
    k.resize(100, ' ');
    return k;
  };
  for (bool compound : {false, true}) {
    SCOPED_TRACE(compound ? "compound tag" : "compact index");
    // Wide keys first, so that the leaf of the three names has fewer free bytes than the second
    // name will need.
    std::vector<Entry> entries;
    std::uint32_t r = 1;
    for (const char* head : {"A", "B", "C", "D"}) entries.push_back({wide_key(head, 90, 100, r), r}), ++r;
    const Entry before{person("SMALL", "ANN"), r++};
    const Entry gone{person("SMITH", ""), r++};
    const Entry after{person("SMITH", "JOHN"), r++};
    entries.insert(entries.end(), {before, gone, after});
    TreeForm form;
    form.key_length = 100;
    form.shape = shape_for_new(100, false);
    const std::string path = dir.file(compound ? "GROW.CDX" : "GROW.IDX");
    if (compound)
      make_cdx(path, {{"NAMES", form, entries}});
    else
      make_idx(path, form, 'C', entries);
    // All of them fit one leaf, which has too few bytes left for the re-encoded follower.
    {
      reclib::fox::NodeKeys all, rest;
      all.key_length = rest.key_length = 100;
      for (const Entry& e : entries) {
        all.push_back(reinterpret_cast<const std::uint8_t*>(e.key.data()), e.recno);
        if (e.recno != gone.recno) rest.push_back(reinterpret_cast<const std::uint8_t*>(e.key.data()), e.recno);
      }
      ASSERT_LE(reclib::fox::leaf_bytes(all, form.shape, ' '), reclib::fox::leaf::kArea);
      ASSERT_GT(reclib::fox::leaf_bytes(rest, form.shape, ' '), reclib::fox::leaf::kArea);
    }
    DBFileHandle h = -1;
    ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), 0), 0);
    DBTagHandle t = DB_TAG_HANDLE(h, 0);
    if (compound) {
      ASSERT_EQ(DBFPOPENNAMEDTAG(&t, h, "NAMES"), 0);
    }
    ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(t, 'C'), 0);
    std::set<Entry> model(entries.begin(), entries.end());
    ASSERT_EQ(DBFPDELETEKEY(t, gone.key.c_str(), gone.recno), 0);
    model.erase(gone);
    EXPECT_TRUE(same_entries(walk(t, 100), sorted(model)));
    std::uint32_t found = gone.recno;
    std::string k = gone.key;
    EXPECT_NE(DBFPKEYSEARCH(t, k.data(), &found, 2), 0);
    ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
    if (compound)
      EXPECT_TRUE(same_entries(read_tags(path, {"NAMES"}, 100)["NAMES"], sorted(model)));
    else
      EXPECT_TRUE(same_entries(read_idx(path, 100), sorted(model)));
  }
}

// Two handles of one compact index in network mode: nodes freed by the first are on the file's
// free list when the second opens; the first takes them; the second must read the list's head
// again under the lock rather than hand out a node the first already took.
TEST_F(FoxUpdate, TwoNetworkHandlesShareTheFreeList) {
  const std::string path = dir.file("SHARED.IDX");
  char expr[] = "K";
  ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), 'C' | DB_FP_COMPACT, expr, 20), 0);
  auto key = [](int i) { return wide_key("K" + std::to_string(10000 + i), 20, 20, static_cast<std::uint32_t>(i)); };
  std::set<Entry> model;
  DBFileHandle one = -1, two = -1;
  ASSERT_EQ(DBFBOPENINDEX(&one, path.c_str(), DB_OPEN_NETWORK), 0);
  ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(one, 'C'), 0);
  for (int i = 1; i <= 200; ++i) {
    ASSERT_EQ(DBFBADDKEY(one, key(i).c_str(), static_cast<uint32_t>(i)), 0) << i;
    model.insert({key(i), static_cast<std::uint32_t>(i)});
  }
  for (int i = 1; i <= 100; ++i) {
    ASSERT_EQ(DBFBDELETEKEY(one, key(i).c_str(), static_cast<uint32_t>(i)), 0) << i;
    model.erase({key(i), static_cast<std::uint32_t>(i)});
  }
  ASSERT_EQ(DBFBOPENINDEX(&two, path.c_str(), DB_OPEN_NETWORK), 0);
  ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(two, 'C'), 0);
  // Each handle in turn adds keys that split leaves: both take nodes from the one free list.
  for (int round = 0; round < 4; ++round) {
    for (DBFileHandle h : {one, two}) {
      for (int n = 0; n < 40; ++n) {
        const int i = 1000 + round * 100 + (h == one ? 0 : 50) + n;
        ASSERT_EQ(DBFBADDKEY(h, key(i).c_str(), static_cast<uint32_t>(i)), 0) << i;
        model.insert({key(i), static_cast<std::uint32_t>(i)});
      }
    }
  }
  EXPECT_TRUE(same_entries(walk(DB_TAG_HANDLE(one, 0), 20), sorted(model)));
  EXPECT_TRUE(same_entries(walk(DB_TAG_HANDLE(two, 0), 20), sorted(model)));
  ASSERT_EQ(DBFBCLOSEINDEX(one), 0);
  ASSERT_EQ(DBFBCLOSEINDEX(two), 0);
  EXPECT_TRUE(same_entries(read_idx(path, 20), sorted(model)));
}

// The widening writes the tag again: a copy of the file taken right after the add that widened
// opens as the old index or the new one (the new tree is written into free nodes, the header
// switched, and only then are the old nodes freed).
TEST_F(FoxUpdate, ACopyTakenAfterAWideningOpensWhole) {
  for (std::uint16_t mode : {std::uint16_t{0}, std::uint16_t{DB_OPEN_WRITETHROUGH}}) {
    SCOPED_TRACE(mode ? "write-through" : "delayed writes");
    const std::string path = dir.file("WIDE.IDX");
    char expr[] = "K";
    ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), 'C' | DB_FP_COMPACT, expr, 20), 0);
    DBFileHandle h = -1;
    ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), mode), 0);
    ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'C'), 0);
    std::set<Entry> model;
    for (int i = 1; i <= 400; ++i) {
      const std::string k = wide_key("W" + std::to_string(5000 + i * 7 % 400), 16, 20, static_cast<std::uint32_t>(i));
      ASSERT_EQ(DBFBADDKEY(h, k.c_str(), static_cast<uint32_t>(i)), 0);
      model.insert({k, static_cast<std::uint32_t>(i)});
    }
    if (!mode) {
      ASSERT_EQ(DBFBFLUSHINDEX(h), 0);
    }
    const std::vector<Entry> old_entries = sorted(model);
    const Entry wide{wide_key("W5200", 16, 20, 1), 20000};
    ASSERT_EQ(DBFBADDKEY(h, wide.key.c_str(), wide.recno), 0);
    model.insert(wide);
    const std::string copy = dir.file("COPY.IDX");
    testutil::write_file(copy, testutil::read_file(path));
    const std::vector<Entry> seen = read_idx(copy, 20);
    EXPECT_TRUE(same_entries(seen, old_entries) || same_entries(seen, sorted(model)))
        << seen.size() << " entries in the copy";
    ASSERT_EQ(DBFBCLOSEINDEX(h), 0);
    EXPECT_TRUE(same_entries(read_idx(path, 20), sorted(model)));
    // The widened leaves hold the new record number.
    std::string image = testutil::read_file(path);
    EXPECT_EQ(check_tree(image, 0, 20, true), 2);
  }
}

// Record numbers: a compact tag holds up to 31 bits (-6000 above, nothing stored); a FoxBase
// index stores all 32.
TEST_F(FoxUpdate, RecordNumbersBeyondWhatTheEntriesHold) {
  const std::string path = dir.file("BIG.IDX");
  char expr[] = "K";
  ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), 'C' | DB_FP_COMPACT, expr, 10), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), 0), 0);
  ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'C'), 0);
  ASSERT_EQ(DBFBADDKEY(h, "SMALL", 5), 0);
  ASSERT_EQ(DBFBADDKEY(h, "LARGEST", 0x7FFFFFFFu), 0);
  EXPECT_EQ(DBFBADDKEY(h, "TOO WIDE", 0x80000000u), -6000);
  EXPECT_EQ(DBFBADDKEY(h, "TOO WIDE", 0xFFFFFFFFu), -6000);
  ASSERT_EQ(DBFBCLOSEINDEX(h), 0);
  EXPECT_TRUE(same_entries(read_idx(path, 10),
                           {{std::string("LARGEST   "), 0x7FFFFFFFu}, {std::string("SMALL     "), 5}}));

  const std::string fox = dir.file("BIG32.IDX");
  ASSERT_EQ(DBFBCREATEINDEX(fox.c_str(), 'C', expr, 10), 0);
  ASSERT_EQ(DBFBOPENINDEX(&h, fox.c_str(), 0), 0);
  ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'C'), 0);
  ASSERT_EQ(DBFBADDKEY(h, "TOP", 0xFFFFFFFFu), 0);
  ASSERT_EQ(DBFBCLOSEINDEX(h), 0);
  EXPECT_TRUE(same_entries(read_idx(fox, 10), {{std::string("TOP       "), 0xFFFFFFFFu}}));
}

// After root splits only the root carries the root attribute, in every form.
TEST_F(FoxUpdate, OnlyTheRootCarriesTheRootAttribute) {
  struct Row {
    const char* what;
    std::uint16_t type;
    bool compound;
  } rows[] = {{"FoxBase", 'C', false}, {"compact", 'C' | DB_FP_COMPACT, false}, {"compound", 'C', true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir.file(row.compound ? "ROOT.CDX" : "ROOT.IDX");
    char expr[] = "K";
    DBFileHandle h = -1;
    DBTagHandle t = 0;
    if (row.compound) {
      ASSERT_EQ(DBFPCREATEINDEX(path.c_str()), 0);
      ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), 0), 0);
      ASSERT_EQ(DBFPCREATETAG(h, "K", 'C', expr, 60), 0);
      ASSERT_EQ(DBFPOPENNAMEDTAG(&t, h, "K"), 0);
    } else {
      ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), row.type, expr, 60), 0);
      ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), 0), 0);
      t = DB_TAG_HANDLE(h, 0);
    }
    ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(t, 'C'), 0);
    for (int i = 1; i <= 300; ++i)
      ASSERT_EQ(DBFPADDKEY(t, wide_key(std::to_string(100000 + i * 37 % 300), 55, 60, i).c_str(),
                           static_cast<uint32_t>(i)),
                0);
    ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
    const std::string image = testutil::read_file(path);
    std::uint32_t header = 0;
    if (row.compound) {
      ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), DB_OPEN_READONLY), 0);
      ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(DB_TAG_HANDLE(h, 0), 'C'), 0);
      char name[11];
      ASSERT_EQ(DBFPGOFIRSTKEY(DB_TAG_HANDLE(h, 0), name, &header), 0);
      ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
    }
    EXPECT_GE(check_tree(image, header, 60, row.type & DB_FP_COMPACT || row.compound), 3);
  }
}

// The key of a record whose date field holds no valid date is refused, not made blank.
TEST_F(FoxUpdate, MakeKeyRefusesAnInvalidDate) {
  const std::string table = dir.file("D.DBF");
  DBFIELDDESC f[1] = {{"BORN", 'D', 8, 0}};
  ASSERT_EQ(DBCREATEFILE(table.c_str(), 1, f, 1), 0);
  DBFileHandle t = -1;
  ASSERT_EQ(DBOPENFILE(&t, table.c_str(), 0), 0);
  for (const char* born : {"19990228", ""}) {
    ASSERT_EQ(DBCLEARBUFFER(t), 0);
    if (*born) {
      ASSERT_EQ(DBPUTNAMEDSTR(t, "BORN", born), 0);
    }
    std::uint32_t r = 0;
    ASSERT_EQ(DBPUTRECORD(t, &r, DB_PUT_APPEND), 0);
  }
  ASSERT_EQ(DBCLOSEFILE(t), 0);
  // A third record written by another program: February 30th.
  std::string image = testutil::read_file(table);
  const std::size_t header = reclib::get_le16(reinterpret_cast<const std::uint8_t*>(image.data()) + 8);
  const std::size_t record = reclib::get_le16(reinterpret_cast<const std::uint8_t*>(image.data()) + 10);
  std::string bad = image.substr(header, record);
  bad.replace(1, 8, "19990230");
  image.insert(header + 2 * record, bad);
  reclib::put_le32(reinterpret_cast<std::uint8_t*>(image.data()) + 4, 3);
  testutil::write_file(table, image);

  ASSERT_EQ(DBOPENFILE(&t, table.c_str(), 0), 0);
  const std::string path = dir.file("D.IDX");
  char expr[] = "BORN";
  ASSERT_EQ(DBFBCREATEINDEX(path.c_str(), 'D' | DB_FP_COMPACT, expr, 8), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBFBOPENINDEX(&h, path.c_str(), 0), 0);
  ASSERT_EQ(DBFBSETDEFAULTKEYTYPE(h, 'D'), 0);
  struct Want {
    std::uint32_t record;
    int16_t status;
    const char* date;  // the key's date, style 4 (blank for the blank-date key)
  } wants[] = {{1, 0, "19990228"}, {2, 0, "        "}, {3, -215, nullptr}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.record);
    ASSERT_EQ(DBGETRECORD(t, w.record), 0);
    void* key = reinterpret_cast<void*>(1);
    ASSERT_EQ(DBFBMAKEKEY(t, h, &key), w.status);
    if (w.status < 0) {
      EXPECT_EQ(key, nullptr);
      continue;
    }
    char date[16];
    ASSERT_EQ(DBFPKEYTODATE(date, 4, static_cast<const char*>(key)), 0);
    EXPECT_STREQ(date, w.date);
    DBFREEMEMORY(key);
  }
  ASSERT_EQ(DBFBCLOSEINDEX(h), 0);
  ASSERT_EQ(DBCLOSEFILE(t), 0);
}

// The tag directory of a compound file keeps its character keys: another key type there would
// make every tag lookup compare the names as numbers.
TEST_F(FoxUpdate, TheTagDirectoryKeepsCharacterKeys) {
  const std::string path = dir.file("DIR.CDX");
  ASSERT_EQ(DBFPCREATEINDEX(path.c_str()), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), 0), 0);
  char expr[] = "K";
  ASSERT_EQ(DBFPCREATETAG(h, "NAME", 'C', expr, 10), 0);
  for (std::uint16_t letter : {'N', 'D', 'L', 'n'}) EXPECT_EQ(DBFPSETDEFAULTKEYTYPE(DB_TAG_HANDLE(h, 0), letter), -222);
  EXPECT_EQ(DBFPSETDEFAULTKEYTYPE(DB_TAG_HANDLE(h, 0), 'c'), 0);
  DBTagHandle t = 0;
  EXPECT_EQ(DBFPOPENNAMEDTAG(&t, h, "name"), 0);
  ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
}

// Other programs read offset 8 of a compact header as the tag's change counter: each flush of
// a changed tag counts once, a flush with nothing changed does not.
TEST_F(FoxUpdate, CompactHeadersCountTheirChanges) {
  const std::string path = dir.file("COUNT.CDX");
  ASSERT_EQ(DBFPCREATEINDEX(path.c_str()), 0);
  DBFileHandle h = -1;
  ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), 0), 0);
  char expr[] = "K";
  ASSERT_EQ(DBFPCREATETAG(h, "K", 'C', expr, 10), 0);
  DBTagHandle t = 0;
  ASSERT_EQ(DBFPOPENNAMEDTAG(&t, h, "K"), 0);
  ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(t, 'C'), 0);
  ASSERT_EQ(DBFPFLUSHINDEX(DB_TAG_HANDLE(h, 0)), 0);
  std::uint32_t header = 0;
  {
    char name[11];
    ASSERT_EQ(DBFPGOFIRSTKEY(DB_TAG_HANDLE(h, 0), name, &header), 0);
  }
  auto counter = [&] {
    return reclib::get_le32(reinterpret_cast<const std::uint8_t*>(testutil::read_file(path).data()) + header + 8);
  };
  const std::uint32_t start = counter();
  ASSERT_EQ(DBFPADDKEY(t, "ONE", 1), 0);
  ASSERT_EQ(DBFPFLUSHINDEX(t), 0);
  EXPECT_EQ(counter(), start + 1);
  ASSERT_EQ(DBFPFLUSHINDEX(t), 0);
  EXPECT_EQ(counter(), start + 1);
  ASSERT_EQ(DBFPADDKEY(t, "TWO", 2), 0);
  ASSERT_EQ(DBFPDELETEKEY(t, "ONE", 1), 0);
  ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
  EXPECT_EQ(counter(), start + 2);
}

}  // namespace
