// Damaged pages give error codes: no crash, no endless loop, nothing written past the damage.
#include <gtest/gtest.h>

#include <functional>

#include "ntx_util.hpp"

namespace {

using ntxtest::le16;
using ntxtest::le32;

// Stores v low byte first, so 0x0105 becomes the bytes 05 01. Both at and at + 1 must lie inside
// b, because operator[] does not check the range.
void put16(std::string& b, std::size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Every operation on the damaged file ends with a status; the walks end within the number of
// keys the file could hold.
void exercise(const std::string& path, bool expect_error) {
  DBFileHandle h = -1;
  // Any status from 0 up is accepted, since a positive one still gives a usable handle. A failed
  // ASSERT leaves only this function, and the caller goes on to its next case.
  ASSERT_GE(DBCLOPENINDEX(&h, path.c_str(), 0), 0);
  char key[16];
  uint32_t rec = 0;
  bool saw_error = false;
  int steps = 0;
  int16_t st = DBCLGOFIRSTKEY(h, key, &rec);
  // Any status but 0 stops the walk: a positive one is the normal end, a negative one an error. A
  // ring of pages would keep giving 0, so the cap of 10000, far above the 400 keys stored, turns
  // an endless walk into a failure.
  for (; st == 0 && steps < 10000; ++steps) st = DBCLGONEXTKEY(h, key, &rec);
  EXPECT_LT(steps, 10000);
  saw_error |= st < 0;
  steps = 0;
  st = DBCLGOLASTKEY(h, key, &rec);
  for (; st == 0 && steps < 10000; ++steps) st = DBCLGOPREVIOUSKEY(h, key, &rec);
  EXPECT_LT(steps, 10000);
  saw_error |= st < 0;
  for (uint16_t type : {1, 2, 11, 14, 15}) {
    // The search writes the key and record it stopped at back into key and rec, so both are set
    // again for each type.
    std::strcpy(key, "K500");
    rec = 3;
    saw_error |= DBCLKEYSEARCH(h, key, &rec, type) < 0;
  }
  uint16_t pc = 0;
  saw_error |= DBCLGETKEYPERCENT(h, &pc, "K500", 0) < 0;
  saw_error |= DBCLGETKEYATPERCENT(h, 50, key, &rec) < 0;
  for (int i = 0; i < 30; ++i) saw_error |= DBCLADDKEY(h, ("K5" + std::to_string(i)).c_str(), 9000u + static_cast<uint32_t>(i)) < 0;
  // These are the first 30 key and record pairs that DamagedPagesGiveErrors added, so on sound
  // pages the deletes would find real entries.
  for (int i = 0; i < 30; ++i) saw_error |= DBCLDELETEKEY(h, ("K" + std::to_string(i * 37 % 1000)).c_str(), static_cast<uint32_t>(i + 1)) < 0;
  DBCLCLOSEINDEX(h);
  if (expect_error) {
    EXPECT_TRUE(saw_error);
  }
}

TEST(NtxDamage, DamagedPagesGiveErrors) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = ntxtest::create(dir, "d.ntx", 'C', 8);
  DBFileHandle h = -1;
  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), 0), 0);
  // 37 and 1000 share no factor, so the 400 keys differ: i = 27 gives K999 and i = 28 gives K36. A
  // page holds at most 54 keys of this length, so the root must have children.
  for (int i = 0; i < 400; ++i) ASSERT_EQ(DBCLADDKEY(h, ("K" + std::to_string(i * 37 % 1000)).c_str(), static_cast<uint32_t>(i + 1)), 0);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
  const std::string good = testutil::read_file(path);
  // b points into good, which stays unchanged, so the cases read sound offsets while they write to
  // a copy.
  const auto* b = reinterpret_cast<const unsigned char*>(good.data());
  const uint32_t root = le32(b + 4);
  const uint32_t child0 = le32(b + root + le16(b + root + 2));  // item 0's child of the root
  ASSERT_NE(child0, 0u);
  const std::size_t root_item0 = root + le16(b + root + 2);
  struct Damage {
    const char* what;
    std::function<void(std::string&)> apply;
  } cases[] = {
      {"count above max", [&](std::string& s) { put16(s, root, 55); }},
      {"count high byte", [&](std::string& s) { put16(s, child0, 0x0105); }},
      {"offset table repeats a slot", [&](std::string& s) { put16(s, root + 4, le16(b + root + 2)); }},
      {"offset outside storage", [&](std::string& s) { put16(s, child0 + 2, 3); }},
      {"offset not on a slot", [&](std::string& s) { put16(s, child0 + 2, static_cast<uint16_t>(le16(b + child0 + 2) + 1)); }},
      {"child is the page itself", [&](std::string& s) { put32(s, root_item0, root); }},
      {"child is the header", [&](std::string& s) { put32(s, root_item0, 0); put32(s, root_item0, 512); }},
      {"child beyond the file", [&](std::string& s) { put32(s, root_item0, 1u << 30); }},
      {"child not page aligned", [&](std::string& s) { put32(s, root_item0, child0 + 3); }},
      {"child page empty", [&](std::string& s) { put16(s, child0, 0); }},
      {"leaf turned interior", [&](std::string& s) { put32(s, child0 + le16(b + child0 + 2), root); }},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    // Each case starts from the sound bytes, because exercise adds and deletes keys in the file
    // itself.
    std::string bad = good;
    d.apply(bad);
    testutil::write_file(path, bad);
    exercise(path, true);
  }
  // A free list running in a circle or out of the file is caught when a page is allocated.
  for (uint32_t head : {root, 1u << 20, 1u}) {
    SCOPED_TRACE(head);
    std::string bad = good;
    // Offset 8 of the header holds the head of the free list. The three heads are a page in use, a
    // place far past the end and an unaligned offset.
    put32(bad, 8, head);
    testutil::write_file(path, bad);
    // No error is demanded, because the list is read only if one of the adds needs a new page.
    exercise(path, false);
  }
}

// A root pointer moved by another program to a bad place is refused when the header is re-read.
TEST(NtxDamage, HeaderRefreshRefusesABadRoot) {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = ntxtest::create(dir, "r.ntx", 'C', 8);
  DBFileHandle h = -1;
  ASSERT_EQ(DBCLOPENINDEX(&h, path.c_str(), DB_OPEN_SHARED), 0);
  std::string bytes = testutil::read_file(path);
  // 999 is not a multiple of the 1024-byte page size, so it cannot be the start of a page.
  put32(bytes, 4, 999);
  testutil::write_file(path, bytes);
  EXPECT_EQ(DBCLGETINDEXHEADER(h), -225);
  char key[9];
  uint32_t rec = 0;
  EXPECT_EQ(DBCLGOFIRSTKEY(h, key, &rec), -225);
  ASSERT_EQ(DBCLCLOSEINDEX(h), 0);
}

}  // namespace
