// Damaged indexes give error codes, never a crash or an endless loop.
#include <gtest/gtest.h>

#include <random>

#include "reclib/ndx/ndx_util.hpp"

namespace {

// Builds a three-level index of key length 100 (four keys a page) and returns its bytes.
std::string sound_index(const std::string& path) {
  char expr[] = "K";
  EXPECT_EQ(DBD3CREATEINDEX(path.c_str(), 'C', expr, 100), 0);
  DBFileHandle h = -1;
  EXPECT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0), 0);
  // Keys 1000 to 1059 belong to records 1 to 60. All have four digits, so their text order is
  // their number order.
  for (int i = 0; i < 60; ++i) EXPECT_EQ(DBD3ADDKEY(h, std::to_string(1000 + i).c_str(), static_cast<uint32_t>(i + 1)), 0);
  // Closing comes before the bytes are read, because an index opened with mode 0 delays its
  // writes.
  EXPECT_EQ(DBD3CLOSEINDEX(h), 0);
  return testutil::read_file(path);
}

// Runs every reading and writing operation on the file (each must simply return).
void exercise(const std::string& path) {
  DBFileHandle h = -1;
  int16_t st = DBD3OPENINDEX(&h, path.c_str(), 0);
  // Refusing to open is an acceptable answer to damage.
  if (st < 0) return;
  std::vector<char> key(101);
  uint32_t r = 0;
  // One counter limits both walks. A sound file ends after 60 steps, but damaged links could lead
  // round in a circle, so the forward walk stops at 1000 and the backward one at 2000 in total.
  int steps = 0;
  for (st = DBD3GOFIRSTKEY(h, key.data(), &r); st == 0 && steps < 1000; ++steps) st = DBD3GONEXTKEY(h, key.data(), &r);
  for (st = DBD3GOLASTKEY(h, key.data(), &r); st == 0 && steps < 2000; ++steps) st = DBD3GOPREVIOUSKEY(h, key.data(), &r);
  for (int i = 0; i < 70; i += 7) {
    std::snprintf(key.data(), key.size(), "%d", 1000 + i);
    r = 0;
    DBD3KEYSEARCH(h, key.data(), &r, static_cast<uint16_t>(i % 2 ? 1 : 15));
    uint16_t pc = 0;
    DBD3GETKEYPERCENT(h, &pc, key.data(), 0);
    DBD3GETKEYATPERCENT(h, static_cast<uint16_t>(i), key.data(), &r);
    // The calls above may have put another key in the buffer, so it is written again before the
    // delete. The last round uses 1063, which the sound index does not contain.
    std::snprintf(key.data(), key.size(), "%d", 1000 + i);
    DBD3DELETEKEY(h, key.data(), static_cast<uint32_t>(i + 1));
    DBD3ADDKEY(h, "9999", 99);
  }
  DBD3CLOSEINDEX(h);
}

// One piece of damage: bytes replaces the file's content at offset within page. first_status may
// be 0, since some changes still leave a first key to be found.
struct Patch {
  const char* what;
  std::size_t page;
  std::size_t offset;
  std::vector<unsigned char> bytes;
  int16_t first_status;  // of DBD3GOFIRSTKEY
};

class Damaged : public ::testing::TestWithParam<Patch> {};

TEST_P(Damaged, GivesAnErrorCode) {
  const Patch& p = GetParam();
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("D.NDX");
  std::string f = sound_index(path);
  auto* b = reinterpret_cast<const unsigned char*>(f.data());
  // Splits have moved the root away from page 1, so its number is taken from the header.
  std::uint32_t root = ndxtest::le32(b);
  std::size_t page = p.page == 0 ? 0 : p.page == 1 ? root : p.page;
  // Offset 0 is the page's key count and offset 4 its first child pointer, low byte first: 00 00
  // 01 00 is page 65536, far past the end.
  for (std::size_t i = 0; i < p.bytes.size(); ++i) f[page * 512 + p.offset + i] = static_cast<char>(p.bytes[i]);
  testutil::write_file(path, f);
  DBFileHandle h = -1;
  // Opening still succeeds, because this damage lies in a tree page and shows only when the tree
  // is walked.
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0), 0);
  std::vector<char> key(101);
  uint32_t r = 0;
  EXPECT_EQ(DBD3GOFIRSTKEY(h, key.data(), &r), p.first_status) << p.what;
  DBD3CLOSEINDEX(h);
  exercise(path);
}

// Page 1 here means "the root page".
INSTANTIATE_TEST_SUITE_P(
    Patches, Damaged,
    ::testing::Values(Patch{"root count above the maximum", 1, 0, {9}, -206},
                      Patch{"root count negative", 1, 0, {0xF0}, -206},
                      Patch{"child past the end", 1, 4, {0x00, 0x00, 0x01, 0x00}, -204},
                      Patch{"child is the header", 1, 4, {0x00, 0x00, 0x00, 0x80}, -204},
                      Patch{"root turned into a leaf", 1, 4, {0, 0, 0, 0}, 0}));

TEST(DamagedIndex, CycleThroughTheRoot) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("C.NDX");
  std::string f = sound_index(path);
  auto* b = reinterpret_cast<const unsigned char*>(f.data());
  std::uint32_t root = ndxtest::le32(b);
  // Every child pointer of the root's first child points back at the root.
  std::uint32_t child = ndxtest::le32(b + root * 512 + 4);
  // An entry is 108 bytes, the 100-byte key and 8 more, so the child pointers lie at 4, 112, 220,
  // 328 and 436: five for four keys.
  for (int i = 0; i <= 4; ++i) std::memcpy(&f[child * 512 + 4 + static_cast<std::size_t>(i) * 108], &root, 4);
  testutil::write_file(path, f);
  DBFileHandle h = -1;
  ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), 0), 0);
  std::vector<char> key(101);
  uint32_t r = 0;
  // The first key lies under the altered child, so the descent returns to the root and is stopped
  // with -206. The last key lies under another child and is still reached.
  EXPECT_EQ(DBD3GOFIRSTKEY(h, key.data(), &r), -206);
  EXPECT_EQ(DBD3GOLASTKEY(h, key.data(), &r), 0);
  // The walk to the last key changed the buffer. 1000 is the smallest key, so searching for it and
  // adding it both enter the altered page.
  std::strcpy(key.data(), "1000");
  EXPECT_EQ(DBD3KEYSEARCH(h, key.data(), &r, 1), -206);
  EXPECT_EQ(DBD3ADDKEY(h, "1000", 5), -206);
  DBD3CLOSEINDEX(h);
}

TEST(DamagedIndex, RandomBytesNeverCrash) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("R.NDX");
  std::string sound = sound_index(path);
  std::mt19937 rng(99);
  for (int round = 0; round < 150; ++round) {
    // Each round starts from the sound bytes, so neither earlier damage nor the changes made by
    // exercise add up. The fixed seed repeats the same rounds in every run.
    std::string f = sound;
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips; ++i) {
      // Positions start at 512, which leaves the header intact so that the damage is met in the
      // tree. Half of them are then moved to the first 12 bytes of a page, where a change affects
      // the structure rather than key text.
      std::size_t at = 512 + rng() % (f.size() - 512);
      if (rng() % 2) at = 512 * (1 + rng() % (f.size() / 512 - 1)) + rng() % 12;  // counts and children
      f[at] = static_cast<char>(rng());
    }
    testutil::write_file(path, f);
    exercise(path);
  }
}

}  // namespace
