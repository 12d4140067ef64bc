// Key formats of MDX tags: the decimal numeric key, date keys and the key maker.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "reclib/mdx/mdx_util.hpp"
#include "mdx/mdx.hpp"

namespace {

std::string hex(const std::string& k) {
  std::string out;
  char b[4];
  for (unsigned char c : k) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  out.pop_back();
  return out;
}

TEST(NumericKey, DocumentedBytes) {
  testutil::Task task;
  struct Case {
    double value;
    const char* bytes;
  } cases[] = {
      {123.45, "37 01 12 34 50 00 00 00 00 00 00 00"},  {-123.45, "37 81 12 34 50 00 00 00 00 00 00 00"},
      {0.05, "33 01 50 00 00 00 00 00 00 00 00 00"},    {0, "2E 01 00 00 00 00 00 00 00 00 00 00"},
      {1, "35 01 10 00 00 00 00 00 00 00 00 00"},       {100, "37 01 10 00 00 00 00 00 00 00 00 00"},
      {0.5, "34 01 50 00 00 00 00 00 00 00 00 00"},     {-0.0, "2E 01 00 00 00 00 00 00 00 00 00 00"},
      {0.000001, "2F 01 10 00 00 00 00 00 00 00 00 00"}, {0.0000001, "2E 01 00 00 00 00 00 00 00 00 00 00"},
      {12345678901234.5, "42 01 12 34 56 78 90 12 34 50 00 00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(mdxtest::numeric_key(c.value)), c.bytes) << c.value;
  }
  EXPECT_EQ(DBD4DOUBLETOKEY(nullptr, 1), -221);
  double v = 0;
  EXPECT_EQ(DBD4KEYTODOUBLE(nullptr, "x"), -221);
  EXPECT_EQ(DBD4KEYTODOUBLE(&v, nullptr), -221);
}

TEST(NumericKey, FromText) {
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"   +0012.50", "36 01 12 50 00 00 00 00 00 00 00 00"},
      {"-.0025", "32 81 25 00 00 00 00 00 00 00 00 00"},
      {"7", "35 01 70 00 00 00 00 00 00 00 00 00"},
      {"123456789012345678901234", "4C 01 12 34 56 78 90 12 34 56 78 90"},
      {"1234567890.1234567890123", "3E 01 12 34 56 78 90 12 34 56 78 90"},
      // Zero has the one key of DBD4DOUBLETOKEY(0) whatever its text, so that it sorts below 0.05
      // and above every negative value.
      {"", "2E 01 00 00 00 00 00 00 00 00 00 00"},
      {"0", "2E 01 00 00 00 00 00 00 00 00 00 00"},
      {"    0.00", "2E 01 00 00 00 00 00 00 00 00 00 00"},
      {"-0.0", "2E 01 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    std::string k(12, '\0');
    reclib::mdx::text_to_key(reinterpret_cast<std::uint8_t*>(k.data()), c.text);
    EXPECT_EQ(hex(k), c.bytes) << c.text;
  }
}

// Every stored digit is read back: "%lf" gives 81975200914.899994 for 81975200914.9, and twelve
// digits of it would give 81975200914.8.
TEST(NumericKey, ReadsBackValuesOfTwelveDigits) {
  testutil::Task task;
  for (double v : {123.45, -123.45, 0.05, 0.0, 1e11, -99999999.9999, 0.000123, 7.0}) {
    std::string k = mdxtest::numeric_key(v);
    double back = 1;
    ASSERT_EQ(DBD4KEYTODOUBLE(&back, k.data()), 0);
    EXPECT_EQ(back, v) << v;
  }
  std::mt19937 rng(7);
  std::uniform_int_distribution<long long> digits(-999999999999LL, 999999999999LL);
  std::uniform_int_distribution<int> scale(0, 6);
  for (int i = 0; i < 2000; ++i) {
    // Values "%lf" prints exactly: at most six decimals and twelve significant digits.
    long long d = digits(rng);
    int s = scale(rng);
    double v = static_cast<double>(d) / std::pow(10.0, s);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", s, v);
    v = std::strtod(text, nullptr);
    double back = 0;
    ASSERT_EQ(DBD4KEYTODOUBLE(&back, mdxtest::numeric_key(v).data()), 0);
    ASSERT_EQ(back, v) << text << " " << hex(mdxtest::numeric_key(v));
  }
}

TEST(NumericKey, Order) {
  testutil::Task task;
  std::vector<double> values = {-1000, -5, -0.5, 0, 0.05, 0.5, 7, 12.5, 100, 1e15};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> any(-1e6, 1e6);
  for (int i = 0; i < 500; ++i) values.push_back(std::round(any(rng) * 1000) / 1000);
  for (double a : values)
    for (double b : {values[0], values[3], values[5], values[8], values[values.size() / 2]}) {
      std::string ka = mdxtest::numeric_key(a), kb = mdxtest::numeric_key(b);
      int c = reclib::mdx::compare_numeric(reinterpret_cast<const std::uint8_t*>(ka.data()),
                                           reinterpret_cast<const std::uint8_t*>(kb.data()));
      ASSERT_EQ(c < 0, a < b) << a << " " << b;
      ASSERT_EQ(c == 0, a == b) << a << " " << b;
    }
}

std::string text_key(const std::string& text) {
  std::string k(12, '\0');
  reclib::mdx::text_to_key(reinterpret_cast<std::uint8_t*>(k.data()), text.c_str());
  return k;
}

std::string key_bytes(std::initializer_list<unsigned> bytes) {
  std::string k(12, '\0');
  std::size_t i = 0;
  for (unsigned b : bytes) k[i++] = static_cast<char>(b);
  return k;
}

int order(const std::string& a, const std::string& b) {
  return reclib::mdx::compare_numeric(reinterpret_cast<const std::uint8_t*>(a.data()),
                                      reinterpret_cast<const std::uint8_t*>(b.data()));
}

// Zero is the key whose digits are all zero, whatever its exponent byte and sign bit: another
// writer may store the literal form of its text ("0" makes 34 01, "0.00" makes 32 01), minus
// zero, or exponent 0. Every form equals the library's zero and lies between every negative and
// every positive key, whatever their exponents.
TEST(NumericKey, ZeroInEveryForm) {
  testutil::Task task;
  const std::string zero = mdxtest::numeric_key(0);
  const std::string forms[] = {
      key_bytes({0x2E, 0x01}), key_bytes({0x34, 0x01}), key_bytes({0x32, 0x01}), key_bytes({0x00, 0x01}),
      key_bytes({0x34, 0x81}), key_bytes({0x2E, 0x81}), key_bytes({0xFF, 0x01}), text_key("0"), text_key("-0.00"),
  };
  const std::string below[] = {mdxtest::numeric_key(-1e15), mdxtest::numeric_key(-0.000001),
                               text_key("-0.00000001"), text_key("-." + std::string(40, '0') + "1")};
  const std::string above[] = {mdxtest::numeric_key(1e15), mdxtest::numeric_key(0.000001), text_key("0.00000001"),
                               text_key("." + std::string(40, '0') + "1")};
  for (const std::string& z : forms) {
    SCOPED_TRACE(hex(z));
    EXPECT_EQ(order(z, zero), 0);
    EXPECT_EQ(order(zero, z), 0);
    for (const std::string& b : below) {
      EXPECT_LT(order(b, z), 0) << hex(b);
      EXPECT_GT(order(z, b), 0) << hex(b);
    }
    for (const std::string& a : above) {
      EXPECT_LT(order(z, a), 0) << hex(a);
      EXPECT_GT(order(a, z), 0) << hex(a);
    }
    double v = 1;
    ASSERT_EQ(DBD4KEYTODOUBLE(&v, z.data()), 0);
    EXPECT_EQ(v, 0.0);
  }
}

// Byte 0 holds 52 + e in one byte: values of 204 integer digits or more (1e203 up) and texts with
// more than 52 zeros after the point do not fit it. They take the greatest or the least key of
// their sign, so that the order of keys still follows the order of values.
TEST(NumericKey, ExponentsBeyondTheByteKeepTheOrder) {
  testutil::Task task;
  const double huge = std::numeric_limits<double>::max();
  auto tiny = [](int zeros, const char* digits, bool negative) {
    const std::string point_zeros = "." + std::string(static_cast<std::size_t>(zeros), '0');
    return text_key((negative ? "-" : "") + point_zeros + digits);
  };
  // Keys of one rank may be equal (they all take the key at the end of the range); any two ranks
  // are in order.
  struct Key {
    std::string key;
    int rank;
  } ascending[] = {
      {mdxtest::numeric_key(-huge), 0},   {mdxtest::numeric_key(-1e300), 0}, {mdxtest::numeric_key(-1e204), 0},
      {mdxtest::numeric_key(-1e203), 0},  {mdxtest::numeric_key(-9.9e202), 1}, {mdxtest::numeric_key(-1e200), 2},
      {mdxtest::numeric_key(-1), 3},      {tiny(51, "1", true), 4},          {tiny(52, "1", true), 5},
      {tiny(55, "7", true), 6},           {tiny(60, "1", true), 6},          {mdxtest::numeric_key(0), 7},
      {tiny(60, "1", false), 8},          {tiny(55, "7", false), 8},         {tiny(52, "1", false), 9},
      {tiny(51, "1", false), 10},         {mdxtest::numeric_key(1), 11},     {mdxtest::numeric_key(1e200), 12},
      {mdxtest::numeric_key(9.9e202), 13}, {mdxtest::numeric_key(1e203), 14}, {mdxtest::numeric_key(1e204), 14},
      {mdxtest::numeric_key(1e300), 14},  {mdxtest::numeric_key(huge), 14},
  };
  const std::size_t n = std::size(ascending);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const Key& a = ascending[i];
      const Key& b = ascending[j];
      SCOPED_TRACE(std::to_string(i) + ": " + hex(a.key) + " / " + std::to_string(j) + ": " + hex(b.key));
      if (a.rank < b.rank) {
        EXPECT_LT(order(a.key, b.key), 0);
        EXPECT_GT(order(b.key, a.key), 0);
      } else {
        EXPECT_LE(order(a.key, b.key), 0);
        EXPECT_GE(order(b.key, a.key), 0);
      }
    }
  // What reads back is a finite number of the right sign and size.
  for (double v : {1e203, 1e300, huge}) {
    for (double s : {1.0, -1.0}) {
      double back = 0;
      ASSERT_EQ(DBD4KEYTODOUBLE(&back, mdxtest::numeric_key(s * v).data()), 0);
      EXPECT_TRUE(std::isfinite(back)) << s * v;
      EXPECT_GT(back * s, 9e202) << s * v;
    }
  }
}

TEST(DateKey, SameAsTheNdxDateKey) {
  testutil::Task task;
  for (const char* d : {"19991231", "20000229", "19010101", ""}) {
    char k3[8], k4[8];
    ASSERT_EQ(DBD3DATETOKEY(k3, d, 4), 0);
    ASSERT_EQ(DBD4DATETOKEY(k4, d, 4), 0);
    EXPECT_EQ(std::memcmp(k3, k4, 8), 0) << d;
    char back[16] = {};
    ASSERT_EQ(DBD4KEYTODATE(back, 4, k4), 0);
    EXPECT_STREQ(back, d);
  }
}

class MakeKey : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  testutil::Task task;
  std::string table = dir.file("T.DBF");
  std::string index = dir.file("T.MDX");
  DBFileHandle t = -1, h = -1;

  void SetUp() override {
    DBFIELDDESC f[3] = {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}};
    ASSERT_EQ(DBCREATEFILE(table.c_str(), 3, f, 1), 0);
    ASSERT_EQ(DBOPENFILE(&t, table.c_str(), 0), 0);
    ASSERT_EQ(DBCLEARBUFFER(t), 0);
    ASSERT_EQ(DBPUTNAMEDSTR(t, "NAME", "Smith"), 0);
    ASSERT_GE(DBPUTNAMEDSTR(t, "AMOUNT", "-123.45"), 0);
    ASSERT_EQ(DBPUTNAMEDSTR(t, "BORN", "19991231"), 0);
    ASSERT_EQ(DBD4CREATEINDEX(index.c_str(), 1, 0), 0);
    ASSERT_EQ(DBD4OPENINDEX(&h, index.c_str(), 0), 0);
    ASSERT_EQ(mdxtest::create_tag(h, "NAME", 'C', "LEFT(NAME,3)", 3), 0);
    ASSERT_EQ(mdxtest::create_tag(h, "AMOUNT", 'N', "AMOUNT+0"), 0);
    ASSERT_EQ(mdxtest::create_tag(h, "BORN", 'D', "BORN"), 0);
    ASSERT_EQ(mdxtest::create_tag(h, "CLOSED", 'C', "NAME", 1), 0);
  }
  void TearDown() override {
    DBD4CLOSEINDEX(h);
    DBCLOSEFILE(t);
  }
  std::string make(const char* tag, std::size_t length) {
    DBTagHandle th = -1;
    EXPECT_EQ(DBD4OPENNAMEDTAG(&th, h, tag), 0);
    void* key = nullptr;
    int16_t st = DBD4MAKEKEY(t, th, &key);
    std::string out = st == 0 ? std::string(static_cast<char*>(key), length) : "status " + std::to_string(st);
    if (key) DBFREEMEMORY(key);
    return out;
  }
};

TEST_F(MakeKey, EveryKeyType) {
  EXPECT_EQ(make("NAME", 3), "Smi");
  EXPECT_EQ(make("AMOUNT", 12), mdxtest::numeric_key(-123.45));
  char d[8];
  ASSERT_EQ(DBD3DATETOKEY(d, "19991231", 4), 0);
  EXPECT_EQ(make("BORN", 8), std::string(d, 8));
  void* key = reinterpret_cast<void*>(1);
  EXPECT_EQ(DBD4MAKEKEY(t, DB_D4_TAG_HANDLE(h, 4), &key), -248);  // not open
  EXPECT_EQ(key, nullptr);
}

}  // namespace
