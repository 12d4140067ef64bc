// Debian's libdbd-xbase-perl index_dump must list exactly the entries this library walks, for
// character, numeric and date tags of compound files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "fox_util.hpp"

namespace {
using namespace foxtest;

// The task is destroyed before the directory, because members go in reverse order of declaration.
class FoxPeer : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  testutil::Task task;
};

// Fills three tags with 400 entries each, then compares the engine's walk with the dump entry by
// entry, so both must agree on the order of equal keys as well as on content.
TEST_F(FoxPeer, IndexDumpListsWhatTheWalksGive) {
  std::mt19937 rng(7);
  std::vector<TagSpec> tags(3);
  tags[0].name = "NAME";
  tags[0].form.key_length = 12;
  tags[0].form.shape = reclib::fox::shape_for_new(12, false);
  tags[1].name = "AMOUNT";
  tags[2].name = "BORN";
  // Amounts and dates share the same 8-byte key form with pad 0.
  for (int t = 1; t < 3; ++t) {
    tags[t].form.key_length = 8;
    tags[t].form.pad = 0;
    tags[t].form.shape = reclib::fox::shape_for_new(8, false);
  }
  for (auto& t : tags) {
    // These limits give the dump interior levels to follow: 400 entries at 11 a leaf need at least
    // 37 leaves.
    t.form.leaf_max = 11;
    t.form.fanout = 5;
  }
  for (std::uint32_t i = 1; i <= 400; ++i) {
    std::string name;
    // The limit is drawn again on each pass, so short names are more frequent. The length is from
    // 1 to 11, which leaves at least one blank of padding.
    for (int k = 0; k < 1 + static_cast<int>(rng() % 11); ++k) name.push_back(static_cast<char>('A' + rng() % 6));
    name.resize(12, ' ');
    tags[0].entries.push_back({name, i});
    char key[8];
    // Eighths from -125 to 124.875 are exact in binary, so any difference comes from the
    // conversion or the dump.
    ASSERT_EQ(DBFPDOUBLETOKEY(key, (static_cast<int>(rng() % 2000) - 1000) / 8.0), 0);
    tags[1].entries.push_back({std::string(key, 8), i});
    char date[9];
    // Days stop at 28, so the date exists in any month. The buffer holds eight digits and the
    // terminator.
    std::snprintf(date, sizeof date, "%04d%02d%02d", 1900 + static_cast<int>(rng() % 200), 1 + static_cast<int>(rng() % 12),
                  1 + static_cast<int>(rng() % 28));
    ASSERT_EQ(DBFPDATETOKEY(key, date, 4), 0);
    tags[2].entries.push_back({std::string(key, 8), i});
  }
  std::string path = dir.file("PEER.CDX");
  make_cdx(path, tags);
  DBFileHandle h = -1;
  ASSERT_EQ(DBFPOPENINDEX(&h, path.c_str(), 0), 0);
  for (const TagSpec& spec : tags) {
    SCOPED_TRACE(spec.name);
    DBTagHandle t = 0;
    ASSERT_EQ(DBFPOPENNAMEDTAG(&t, h, spec.name.c_str()), 0);
    ASSERT_EQ(DBFPSETDEFAULTKEYTYPE(t, spec.name == "NAME" ? 'C' : spec.name == "AMOUNT" ? 'N' : 'D'), 0);
    std::vector<Entry> ours = walk(t, spec.form.key_length);
    ASSERT_EQ(ours.size(), spec.entries.size());
    // Dates are dumped as numbers too, since their keys hold a double.
    const bool numeric = spec.name != "NAME";
    std::vector<Dumped> theirs = index_dump(path, numeric ? "num" : "char", spec.name);
    ASSERT_EQ(theirs.size(), ours.size()) << (theirs.empty() ? "" : theirs.front().key);
    for (std::size_t i = 0; i < ours.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      ASSERT_EQ(theirs[i].recno, ours[i].recno);
      if (numeric) {
        double v = 0;
        ASSERT_EQ(DBFPKEYTODOUBLE(&v, ours[i].key.data()), 0);
        // The dump gives numbers as text, so a small tolerance absorbs the rounding of printed
        // digits.
        ASSERT_NEAR(std::strtod(theirs[i].key.c_str(), nullptr), v, 1e-9) << theirs[i].key;
      } else {
        std::string k = ours[i].key;
        // The dump lists names without padding, so the walk's trailing blanks are cut before
        // comparing.
        k.erase(k.find_last_not_of(' ') + 1);
        ASSERT_EQ(theirs[i].key, k);
      }
    }
  }
  ASSERT_EQ(DBFPCLOSEINDEX(h), 0);
}

}  // namespace
