// Searches, walks, percentages and key conversions on small indexes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "reclib/ndx/ndx_util.hpp"

namespace {

using ndxtest::pad;

// Pins exact statuses, record numbers and key text on small indexes whose contents are known in
// advance. This fixture owns the temporary directory, the task and the handle; create must run
// before the handle is used, and the destructor closes it before the directory member is
// destroyed. Most tests add keys with record numbers that equal their rank, so a returned record
// number also tells the position. The comparison and conversion tests call the exports without any
// index.
struct Index {
  testutil::TempDir dir;
  testutil::Task task;
  std::string path = dir.file("S.NDX");
  DBFileHandle h = -1;
  int key_length = 10;

  void create(uint16_t type, uint16_t length = 10, uint16_t mode = 0) {
    char expr[] = "K";
    ASSERT_EQ(DBD3CREATEINDEX(path.c_str(), type, expr, length), 0);
    ASSERT_EQ(DBD3OPENINDEX(&h, path.c_str(), mode), 0);
    NdxIndexInfo info{};
    ASSERT_EQ(DBD3GETINDEXINFO(h, &info), 0);
    // Read back because the requested length need not be the one in use: a 16-bit key type is
    // created with the default 10. Walks and comparisons must take this value.
    key_length = info.key_length;
  }
  ~Index() {
    if (h >= 0) DBD3CLOSEINDEX(h);
  }
};

struct Smiths : ::testing::Test {
  Index ix;
  char key[11] = {};
  uint32_t r = 0;
  // The keys are added in ascending order, so records 1, 2 and 3 are also their ranks.
  void SetUp() override {
    ix.create('C');
    ASSERT_EQ(DBD3ADDKEY(ix.h, "SMITH", 1), 0);
    ASSERT_EQ(DBD3ADDKEY(ix.h, "SMITHERS", 2), 0);
    ASSERT_EQ(DBD3ADDKEY(ix.h, "SMYTHE", 3), 0);
  }
  // The key goes through a writable buffer because the search replaces it with the key it lands
  // on. Clearing r keeps a position left by an earlier call from passing as a result.
  int16_t search(const char* k, uint16_t type) {
    std::snprintf(key, sizeof key, "%s", k);
    r = 0;
    return DBD3KEYSEARCH(ix.h, key, &r, type);
  }
};

struct SearchCase {
  const char* key;
  uint16_t type;
  int16_t status;
  uint32_t recno;  // position after the search
};

class SmithSearch : public Smiths, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SmithSearch, ResultAndPosition) {
  const SearchCase& c = GetParam();
  EXPECT_EQ(search(c.key, c.type), c.status);
  EXPECT_EQ(r, c.recno);
  // The empty first name lets the record number index the array directly. Keys come back padded
  // with blanks to the full 10 characters.
  const char* names[] = {"", "SMITH", "SMITHERS", "SMYTHE"};
  EXPECT_EQ(std::string(key), pad(names[c.recno], 10));
}

// Type 1 accepts a prefix: "SMI" finds SMITH. Types 14 and 15 look upwards, with and without
// equality: from "SMITH", 15 gives SMITHERS. Types 12 and 11 look downwards in the same way: "SMJ"
// with 12 gives SMITHERS, and "SMITHERS" with 11 gives SMITH. When nothing qualifies, these four
// return 204 and rest on the end they ran into. The unlisted type 99 finds an exact key with
// status 0.
INSTANTIATE_TEST_SUITE_P(
    Types, SmithSearch,
    ::testing::Values(SearchCase{"SMI", 1, 0, 1}, SearchCase{"SMJ", 1, 204, 2}, SearchCase{"AAA", 1, 203, 1},
                      SearchCase{"ZZZ", 1, 204, 3}, SearchCase{"SMJ", 14, 0, 3}, SearchCase{"SMITH", 15, 0, 2},
                      SearchCase{"SMYTHE", 15, 204, 3}, SearchCase{"SMITH", 11, 204, 1}, SearchCase{"SMJ", 12, 0, 2},
                      SearchCase{"AAA", 13, 204, 1}, SearchCase{"AAA", 12, 204, 1}, SearchCase{"SMITHERS", 11, 0, 1},
                      SearchCase{"AAA", 14, 0, 1}, SearchCase{"ZZZ", 14, 204, 3}, SearchCase{"SMITHERS", 99, 0, 2}));

TEST_F(Smiths, WalksStopAtTheEnds) {
  EXPECT_EQ(DBD3GONEXTKEY(ix.h, key, &r), 0);  // no position: the first key
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(DBD3GOLASTKEY(ix.h, key, &r), 0);
  // A step past either end returns 203 and stays on the end entry, so the record number still
  // names the last or first key.
  EXPECT_EQ(DBD3GONEXTKEY(ix.h, key, &r), 203);
  EXPECT_EQ(r, 3u);
  EXPECT_EQ(DBD3GOFIRSTKEY(ix.h, key, &r), 0);
  EXPECT_EQ(DBD3GOPREVIOUSKEY(ix.h, key, &r), 203);
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(DBD3GETCURRENTKEY(ix.h, key, &r), 0);
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(DBD3ADDKEY(ix.h, "ADAMS", 4), 0);
  // An add drops the current position: the same call that returned 0 before it now gives 204.
  EXPECT_EQ(DBD3GETCURRENTKEY(ix.h, key, &r), 204);
  EXPECT_EQ(DBD3GETCURRENTKEY(ix.h, nullptr, &r), -221);
}

TEST(NdxSearch, EmptyIndexGives202) {
  Index ix;
  ix.create('C');
  char key[11] = "A";
  uint32_t r = 77;
  EXPECT_EQ(DBD3KEYSEARCH(ix.h, key, &r, 1), 202);
  // The caller's record number is left untouched when the search finds an empty index.
  EXPECT_EQ(r, 77u);
  EXPECT_EQ(DBD3GOFIRSTKEY(ix.h, key, &r), 202);
  EXPECT_EQ(DBD3GOLASTKEY(ix.h, key, &r), 202);
  EXPECT_EQ(DBD3GONEXTKEY(ix.h, key, &r), 202);
  EXPECT_EQ(DBD3GOPREVIOUSKEY(ix.h, key, &r), 202);
}

TEST(NdxSearch, EqualKeysInRecordOrderAndFullRecordNumbers) {
  Index ix;
  ix.create('C');
  // Added out of order to show that equal keys are sorted by record number. 65537 cut to 16 bits
  // would be 1 and would come first in the walk.
  for (uint32_t r : {7u, 3u, 9u, 65537u}) ASSERT_EQ(DBD3ADDKEY(ix.h, "SAME", r), 0);
  EXPECT_EQ(ndxtest::walk_forward(ix.h, 10),
            (std::vector<ndxtest::Entry>{{pad("SAME", 10), 3}, {pad("SAME", 10), 7}, {pad("SAME", 10), 9},
                                         {pad("SAME", 10), 65537}}));
  char key[11] = "SAME";
  uint32_t r = 9;
  // Type 2 also reads r as input and looks for that key and record number together. Record 1 lies
  // before the lowest entry, 3, hence 203; type 1 ignores r and lands on record 3.
  EXPECT_EQ(DBD3KEYSEARCH(ix.h, key, &r, 2), 0);
  EXPECT_EQ(r, 9u);
  r = 1;
  EXPECT_EQ(DBD3KEYSEARCH(ix.h, key, &r, 2), 203);
  r = 0;
  EXPECT_EQ(DBD3KEYSEARCH(ix.h, key, &r, 1), 0);
  EXPECT_EQ(r, 3u);
}

// Gives the raw bytes of a value in the machine's own byte order, the form in which binary keys
// are passed to the index.
template <class T>
std::string bin(T v) {
  std::string s(sizeof v, '\0');
  std::memcpy(s.data(), &v, sizeof v);
  return s;
}

struct OrderCase {
  uint16_t type;
  std::vector<std::string> keys;  // ascending
};

class BinaryOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(BinaryOrder, WalkInKeyOrder) {
  const OrderCase& c = GetParam();
  Index ix;
  ix.create(c.type);
  // Keys go in from last to first but are numbered by their rank, so the walk yields 1, 2, 3 and
  // so on only if the index sorted them itself.
  for (std::size_t i = c.keys.size(); i-- > 0;) ASSERT_EQ(DBD3ADDKEY(ix.h, c.keys[i].data(), static_cast<uint32_t>(i + 1)), 0);
  auto got = ndxtest::walk_forward(ix.h, ix.key_length);
  ASSERT_EQ(got.size(), c.keys.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].recno, i + 1);
  for (std::size_t i = 1; i < c.keys.size(); ++i) {
    // Creation takes the letter 'N' while the comparison takes code 1; the other types use the
    // same number in both places.
    EXPECT_LT(_DBD3COMPAREKEYS(c.keys[i - 1].data(), c.keys[i].data(), c.type == 'N' ? 1 : c.type,
                               static_cast<uint16_t>(ix.key_length)), 0);
  }
}

// The values are chosen so that a wrong interpretation changes the order. Read as signed, 65535
// would be -1 and 4000000000 would be negative; compared byte by byte in little-endian form, 256
// (00 01 00 00) would come before 255 (FF 00 00 00).
INSTANTIATE_TEST_SUITE_P(
    Codes, BinaryOrder,
    ::testing::Values(OrderCase{6, {bin<int16_t>(-2), bin<int16_t>(-1), bin<int16_t>(0), bin<int16_t>(1)}},
                      OrderCase{5, {bin<uint16_t>(0), bin<uint16_t>(1), bin<uint16_t>(65534), bin<uint16_t>(65535)}},
                      OrderCase{4, {bin<int32_t>(-70000), bin<int32_t>(-1), bin<int32_t>(0), bin<int32_t>(70000)}},
                      OrderCase{3, {bin<uint32_t>(0), bin<uint32_t>(255), bin<uint32_t>(256), bin<uint32_t>(4000000000u)}},
                      OrderCase{2, {bin<float>(-3.5f), bin<float>(-0.25f), bin<float>(0.0f), bin<float>(1e20f)}},
                      OrderCase{'N', {bin(-10.5), bin(-1.0), bin(0.0), bin(2.5), bin(1e100)}}));

// With type 8 a '?' in the first key matches whatever character stands there, while the rest still
// decides the order. Type 7 finds even "ABC" and "XYZ" equal. For type 0, byte E9 is 233 and sorts
// after 'e' (101); as a signed char it would be negative and sort before it.
TEST(NdxCompare, WildcardAndTypes) {
  EXPECT_EQ(_DBD3COMPAREKEYS("A?C", "ABC", 8, 3), 0);
  EXPECT_EQ(_DBD3COMPAREKEYS("A?C", "AXC", 8, 3), 0);
  EXPECT_LT(_DBD3COMPAREKEYS("A?C", "ABD", 8, 3), 0);
  EXPECT_EQ(_DBD3COMPAREKEYS("ABC", "XYZ", 7, 3), 0);
  EXPECT_GT(_DBD3COMPAREKEYS("\xE9", "e", 0, 1), 0);  // unsigned bytes
  double a = -10, b = -1;
  EXPECT_LT(_DBD3COMPAREKEYS(&a, &b, 1, 8), 0);
}

TEST(NdxSearch, PercentsOnOnePage) {
  Index ix;
  ix.create('C');
  for (int i = 0; i < 10; ++i) ASSERT_EQ(DBD3ADDKEY(ix.h, std::string(1, static_cast<char>('A' + i)).c_str(), static_cast<uint32_t>(i + 1)), 0);
  uint16_t p = 999;
  EXPECT_EQ(DBD3GETKEYPERCENT(ix.h, &p, "A", 0), 0);
  EXPECT_EQ(p, 0);
  // F has five of the ten keys below it, so it stands at 50 percent. The reverse call with 50
  // returns to it as record 6.
  EXPECT_EQ(DBD3GETKEYPERCENT(ix.h, &p, "F", 0), 0);
  EXPECT_EQ(p, 50);
  char key[11];
  uint32_t r = 0;
  EXPECT_EQ(DBD3GETKEYATPERCENT(ix.h, 100, key, &r), 0);
  EXPECT_EQ(r, 10u);
  EXPECT_EQ(DBD3GETKEYATPERCENT(ix.h, 0, key, &r), 0);
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(DBD3GETKEYATPERCENT(ix.h, 50, key, &r), 0);
  EXPECT_EQ(r, 6u);
  EXPECT_EQ(DBD3GONEXTKEY(ix.h, key, &r), 0);  // the position is left for the walks
  EXPECT_EQ(r, 7u);
}

TEST(NdxSearch, PercentsAcrossATallTree) {
  Index ix;
  ix.create('C', 100);
  const int n = 400;
  for (int i = 0; i < n; ++i) {
    char k[8];
    // Zero padding makes text order equal to numeric order, so key i has record i + 1 and rank i.
    std::snprintf(k, sizeof k, "%05d", i);
    ASSERT_EQ(DBD3ADDKEY(ix.h, k, static_cast<uint32_t>(i + 1)), 0);
  }
  int last = -1;
  for (int i = 0; i < n; i += 37) {
    char k[8];
    std::snprintf(k, sizeof k, "%05d", i);
    uint16_t p = 0;
    ASSERT_EQ(DBD3GETKEYPERCENT(ix.h, &p, k, 0), 0);
    EXPECT_NEAR(p, i * 100.0 / n, 25.0);  // by tree shape, not by rank
    // The estimate may be coarse, but it must not fall as the keys rise. Starting last at -1 lets
    // the first result be 0.
    EXPECT_GE(p, last);
    last = p;
  }
  std::vector<char> key(101);
  uint32_t prev = 0;
  for (uint16_t pc = 0; pc <= 100; pc += 10) {
    uint32_t r = 0;
    ASSERT_EQ(DBD3GETKEYATPERCENT(ix.h, pc, key.data(), &r), 0);
    EXPECT_GE(r, prev);
    // Allows 100 of the 400 records either way: 50 percent may land anywhere from record 100 to
    // 300. The two ends must be exact, record 1 at 0 and record 400 at 100.
    EXPECT_NEAR(r, pc * n / 100.0, n * 0.25);
    EXPECT_TRUE(pc != 0 || r == 1u);
    EXPECT_TRUE(pc != 100 || r == static_cast<uint32_t>(n));
    prev = r;
  }
}

TEST(NdxKeys, DatesAndDoubles) {
  testutil::Task task;
  double k = 0;
  // A date key is the day number held in a double, so consecutive days differ by 1.0 and dates
  // sort as numbers. A blank date becomes 1.0e100, which puts it after every real date, and month
  // 13 is refused with -215.
  ASSERT_EQ(DBD3DATETOKEY(&k, "19921231", 4), 0);
  EXPECT_EQ(k, 2448988.0);
  ASSERT_EQ(DBD3DATETOKEY(&k, "20000229", 4), 0);
  EXPECT_EQ(k, 2451604.0);
  ASSERT_EQ(DBD3DATETOKEY(&k, "19900101", 4), 0);
  EXPECT_EQ(k, 2447893.0);
  ASSERT_EQ(DBD3DATETOKEY(&k, "        ", 4), 0);
  EXPECT_EQ(k, 1.0e100);
  const unsigned char blank[8] = {0x7D, 0xC3, 0x94, 0x25, 0xAD, 0x49, 0xB2, 0x54};
  EXPECT_EQ(std::memcmp(&k, blank, 8), 0);
  EXPECT_EQ(DBD3DATETOKEY(&k, "19921332", 4), -215);
  char text[16];
  k = 2448988.0;
  ASSERT_EQ(DBD3KEYTODATE(text, 4, &k), 0);
  EXPECT_STREQ(text, "19921231");
  ASSERT_EQ(DBD3KEYTODATE(text, 2, &k), 0);
  EXPECT_STREQ(text, "12/31/1992");
  // Round trips over the hard spots of the calendar: a leap day, the ends of the four-digit year
  // range, the last day of 2100 and the first of March 1700, both in century years without a leap
  // day.
  for (const char* d : {"19010101", "19600229", "21001231", "00010101", "17000301", "99991231"}) {
    ASSERT_EQ(DBD3DATETOKEY(&k, d, 4), 0) << d;
    ASSERT_EQ(DBD3KEYTODATE(text, 4, &k), 0) << d;
    EXPECT_STREQ(text, d);
  }
  double v = 0;
  ASSERT_EQ(DBD3DOUBLETOKEY(&k, -2.5), 0);
  ASSERT_EQ(DBD3KEYTODOUBLE(&v, &k), 0);
  EXPECT_EQ(v, -2.5);
  EXPECT_EQ(DBD3DOUBLETOKEY(nullptr, 1.0), -221);
  EXPECT_EQ(DBD3KEYTODOUBLE(nullptr, &k), -221);
}

}  // namespace
