// Numeric field text against the C library: what a put stores must be byte for byte what
// printf's "%.*f" gives right-aligned in the field, with the rounding warning exactly when the
// text reads back as another value, and a read must give what strtod gives for the field's text.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>
#include <random>

#include "table_fixture.hpp"
#include "tables/table.hpp"

using namespace tabletest;

namespace {

struct Layout {
  std::uint16_t width;
  std::uint16_t decimals;
};

// The largest value a field holds: all nines with the point in place.
double largest(const Layout& l) {
  std::string nines(l.width, '9');
  if (l.decimals > 0 && l.decimals < l.width) nines[l.width - 1 - l.decimals] = '.';
  return std::strtod(nines.c_str(), nullptr);
}

class NumberText : public TableTest {
 protected:
  // One table of the given type with one numeric field per layout.
  void open_table(const std::vector<Layout>& layouts, std::uint16_t type) {
    layouts_ = layouts;
    std::vector<DBFIELDDESC> f;
    offsets_.clear();
    int at = 1;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      f.push_back(field(("N" + std::to_string(i)).c_str(), 'N', layouts[i].width, layouts[i].decimals));
      offsets_.push_back(at);
      at += layouts[i].width;
    }
    const std::string p = path("NUM" + std::to_string(type) + ".DBF");
    ASSERT_EQ(DBCREATEFILE(p.c_str(), static_cast<int16_t>(f.size()), f.data(), type), 0);
    ASSERT_EQ(DBOPENFILE(&h_, p.c_str(), 1), 0);
    DBRECORDINFO info{};
    ASSERT_EQ(DBGETRECORDINFO(h_, &info), 0);
    rec_ = static_cast<char*>(info.record_buffer);
  }
  void TearDown() override {
    if (h_ >= 0) DBCLOSEFILE(h_);
    TableTest::TearDown();
  }

  // Puts v into every field and compares with the C library's text; counts the mismatches.
  void check_put(double v) {
    for (std::size_t i = 0; i < layouts_.size(); ++i) {
      const Layout& l = layouts_[i];
      char* dst = rec_ + offsets_[i];
      std::memset(dst, 'x', l.width);
      char text[400];
      std::snprintf(text, sizeof text, "%.*f", static_cast<int>(l.decimals), v);
      const std::size_t len = std::strlen(text);
      const double back = std::strtod(text, nullptr);
      std::string expected(l.width, 'x');
      int16_t code = -233;
      if (std::isfinite(v) && len <= l.width && back <= largest(l)) {
        expected = std::string(l.width - len, ' ') + text;
        code = back != v ? 206 : 0;
      }
      const int16_t got = DBPUTFIELDDATA(h_, static_cast<uint16_t>(i), &v);
      const std::string stored(dst, l.width);
      if (got != code || stored != expected) {
        ADD_FAILURE() << "value " << text << " (" << std::hexfloat << v << std::defaultfloat << ") in N "
                      << l.width << "." << l.decimals << ": stored \"" << stored << "\" code " << got
                      << ", printf gives \"" << expected << "\" code " << code;
        if (++failures_ > 20) FAIL() << "too many mismatches";
      }
    }
  }

  std::vector<Layout> layouts_;
  std::vector<int> offsets_;
  DBFileHandle h_ = -1;
  char* rec_ = nullptr;
  int failures_ = 0;
};

// Values that sit on every kind of edge, and a large spread of ordinary and random ones.
std::vector<double> values() {
  std::vector<double> v = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 0.125, 0.375, -0.625, 0.005, 0.015,
                           0.045, 1.005, 2.675, 9.995, 99.995, 99.994999, -99.995, 999.5, 0.0005, -0.001,
                           -0.004, -0.005, -0.006, 1e-300, -1e-300, 4.9e-324, 1e15, 1e16, 1e17, 1e19,
                           1e22, 1e23, 1e300, -1e300, 0x1p52, 0x1p52 - 0.5, 0x1p53, 0x1p53 + 2,
                           4503599627370495.5, 123456789.125, 0.1, 0.2, 0.3, 1.0 / 3, -2.0 / 3,
                           3.14159, 99.99, 100.0, -9.99, 99999.995, 9999999999.5,
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  // Decimal fractions with few places, the usual content of numeric fields, and their neighbours.
  for (int k = -3000; k <= 3000; k += 7) {
    for (double scale : {1.0, 10.0, 100.0, 1000.0, 1e4, 1e6}) {
      const double x = k / scale;
      v.push_back(x);
      v.push_back(std::nextafter(x, 1e300));
      v.push_back(std::nextafter(x, -1e300));
    }
  }
  // Exact halves at every number of places (ties between two printed texts) and their neighbours.
  for (int d = 0; d <= 18; ++d) {
    for (int k : {1, 3, 5, 7, 25, 125, 12345}) {
      const double x = (k + 0.5) / std::pow(10.0, d);
      v.push_back(x);
      v.push_back(-x);
      v.push_back(std::nextafter(x, 0.0));
      v.push_back(std::nextafter(x, 1.0e300));
    }
  }
  // Random magnitudes from 1e-20 to 1e20, and random bit patterns.
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> exponent(-20, 20);
  for (int i = 0; i < 20000; ++i) {
    const double x = std::pow(10.0, exponent(rng)) * ((rng() & 1) ? -1 : 1);
    v.push_back(x);
    double bits;
    const std::uint64_t raw = rng();
    std::memcpy(&bits, &raw, sizeof bits);
    v.push_back(bits);
  }
  return v;
}

TEST_F(NumberText, PutsMatchPrintfForEveryWidthAndDecimals) {
  std::vector<Layout> layouts;
  for (std::uint16_t d = 0; d <= 15; ++d) layouts.push_back({19, d});
  for (Layout l : {Layout{1, 0}, Layout{3, 1}, Layout{4, 0}, Layout{5, 2}, Layout{10, 2}, Layout{8, 6}})
    layouts.push_back(l);
  ASSERT_NO_FATAL_FAILURE(open_table(layouts, 1));
  for (double v : values()) {
    check_put(v);
    if (HasFatalFailure()) return;
  }
}

TEST_F(NumberText, PutsMatchPrintfBeyondFifteenDecimals) {
  ASSERT_NO_FATAL_FAILURE(open_table({{20, 16}, {20, 17}, {20, 18}, {20, 0}, {20, 5}}, 2));
  for (double v : values()) {
    check_put(v);
    if (HasFatalFailure()) return;
  }
}

TEST_F(NumberText, GetsMatchStrtod) {
  ASSERT_NO_FATAL_FAILURE(open_table({{19, 0}}, 1));
  std::vector<std::string> texts = {"0", "1.", ".5", "-.5", "+7", "  12.50", "-0.00", "000000000000001.5",
                                    "123456789012345", "1234567890123456", "12345678901234567",
                                    "0.000000000000001", "9007199254740993", "1.5e3", "1.5E-3", "2e",
                                    "1.2.3", "4 5", "-9999999999999.99", "0.1", "0.3", "2.675",
                                    // Eight-digit groups, and bytes just outside the digits inside one.
                                    "12345678", "123456789", "00000000", "99999999.9999999", "1234567:",
                                    "1234567/9", "123:5678", "1234.5678", "12345678   ", "-12345678e2",
                                    "12345678.87654321"};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Up to 17 digits with the point anywhere, sometimes signed.
    std::string t;
    if (rng() % 4 == 0) t += '-';
    const int digits = 1 + static_cast<int>(rng() % 17);
    const int point = static_cast<int>(rng() % (digits + 1));
    for (int k = 0; k < digits; ++k) {
      if (k == point && k > 0) t += '.';
      t += static_cast<char>('0' + rng() % 10);
    }
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    ASSERT_LE(t.size(), 19u);
    std::string field_text = std::string(19 - t.size(), ' ') + t;
    std::memcpy(rec_ + 1, field_text.data(), 19);
    double got = -12345;
    ASSERT_EQ(DBGETFIELDDATA(h_, 0, &got), 0) << t;
    const double expected = std::strtod(field_text.c_str(), nullptr);
    EXPECT_EQ(got, expected)
        << "\"" << t << "\": got " << got << ", strtod " << expected;
  }
}

// The one-pass reader of number fields gives text_to_double's value, bit for bit, for the layout
// it takes (every width and decimals, values of every length) and for every other text (each
// byte of such a text replaced by a character that may or may not belong to a number).
TEST(FieldNumber, AgreesWithTheGeneralReader) {
  std::mt19937_64 rng(11);
  const char others[] = {' ', '+', '-', '.', 'e', 'E', '0', '5', '9', 'x', '/', ':', '\0'};
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::size_t checked = 0;
  for (unsigned width = 1; width <= 20; ++width) {
    for (unsigned decimals = 0; decimals <= std::min(width, 17u); ++decimals) {
      for (int n = 0; n < 60; ++n) {
        // Values from one digit to more than fit, some negative, some zero.
        const int digits = 1 + static_cast<int>(rng() % 18);
        double v = std::floor(static_cast<double>(rng() % 1000000000000000000ull) / std::pow(10.0, 18 - digits));
        v /= std::pow(10.0, decimals);
        if (n % 3 == 0) v = -v;
        if (n == 0) v = 0;
        if (n == 1) v = -0.0;
        char text[64];
        std::snprintf(text, sizeof text, "%*.*f", static_cast<int>(width), static_cast<int>(decimals), v);
        if (std::strlen(text) != width) continue;
        const auto* p = reinterpret_cast<const std::uint8_t*>(text);
        const double general = reclib::text_to_double(p, width);
        ASSERT_TRUE(same(reclib::field_number(p, width, decimals), general))
            << "\"" << text << "\" " << width << "." << decimals;
        ++checked;
        const std::size_t at = rng() % width;
        for (char c : others) {
          char changed[64];
          std::memcpy(changed, text, width);
          changed[at] = c;
          const auto* q = reinterpret_cast<const std::uint8_t*>(changed);
          ASSERT_TRUE(same(reclib::field_number(q, width, decimals), reclib::text_to_double(q, width)))
              << "\"" << std::string(changed, width) << "\" " << width << "." << decimals;
        }
      }
    }
  }
  EXPECT_GT(checked, 5000u);
}

}  // namespace
