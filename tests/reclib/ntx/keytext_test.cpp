// Numeric key text: the key of a number is printf's "%0<len>.<dec>lf" byte for byte (fields,
// make-key and the build all go through it), and a key reads back as the number it holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ntx/ntx.hpp"
#include "reclib.h"

namespace {

// What printf gives, or "" where the key refuses the number.
std::string printf_key(unsigned width, unsigned decimals, double v) {
  // The format is built at run time: width 10 and 2 decimals give "%010.2lf". 400 bytes are enough
  // for the largest double, which has 309 digits before the point.
  char format[16], text[400];
  std::snprintf(format, sizeof format, "%%0%u.%ulf", width, decimals);
  const int n = std::snprintf(text, sizeof text, format, v);
  // printf widens a field that is too small and never cuts it, so a length above width means that
  // the number does not fit. A real result has at least one character, which leaves "" free to
  // mean refused.
  if (n < 0 || static_cast<unsigned>(n) > width || n >= 32) return "";
  return text;
}

TEST(NtxKeyText, NumbersFormatAsPrintfDoes) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 1.005, 2.675, -12.5,
                                3.14159, 99.995, 999.9949999, 1e6, -1e6, 123456789.0, 1e12, 1e15, -1e15, 1e16,
                                1e300, -1e300, 5e-324, 1e-7, 0.0049999999, 0.005, 9.999, -9.999,
                                std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  // The fixed seed gives the same numbers on each run with the same library.
  std::mt19937_64 random(21);
  for (int i = 0; i < 3000; ++i) {
    values.push_back(std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random), static_cast<int>(random() % 48) - 8));
    // Ties and their neighbours at two places.
    const double tie = (static_cast<double>(random() % 200000) - 100000.0 + 0.5) / 100.0;
    // An integer plus a half, divided by 100, lies midway between two-decimal values: 12.5 / 100
    // is 0.125. Most such values are not exact in binary, so the true side of the tie decides the
    // rounding, and the neighbours test both sides.
    values.push_back(tie);
    values.push_back(std::nextafter(tie, 0.0));
    values.push_back(std::nextafter(tie, 1e9));
  }
  reclib::ntx::NtxIndex x;
  int compared = 0;
  for (unsigned width : {1u, 5u, 8u, 10u, 12u, 19u, 25u}) {
    for (unsigned decimals : {0u, 1u, 2u, 3u, 6u}) {
      // Decimals also need a point and at least one digit before it, so width 5 allows 3 decimals
      // but not 6.
      if (decimals + 2 > width && decimals != 0) continue;
      x.key_length = static_cast<std::uint16_t>(width);
      x.decimals = static_cast<std::uint16_t>(decimals);
      for (double v : values) {
        char out[32] = "unchanged";
        const std::string want = printf_key(width, decimals, v);
        const bool ok = reclib::ntx::format_number(x, v, out, sizeof out);
        ASSERT_EQ(ok, !want.empty()) << v << " in " << width << "." << decimals;
        if (ok) {
          ASSERT_EQ(std::string(out), want) << v << " in " << width << "." << decimals;
        }
        ++compared;
      }
    }
  }
  // 30 pairs of width and decimals remain, each with 35 + 3000 * 4 = 12035 values, which makes
  // 361050 comparisons. The limit catches loops that skip too much.
  EXPECT_GT(compared, 300000);
}

TEST(NtxKeyText, KeysReadBackAsTheirNumbers) {
  struct Case {
    const char* key;
    double value;
  };
  for (const Case& c : std::initializer_list<Case>{{"0012.50", 12.5},
                                                    {"0000.00", 0.0},
                                                    {"12  ", 12.0},
                                                    {"1e3", 1000.0},
                                                    {"123456789012345678", 123456789012345678.0},
                                                    {"0.1", 0.1},
                                                    {"", 0.0},
                                                    {"abc", 0.0}}) {
    char key[32];
    std::snprintf(key, sizeof key, "%s", c.key);
    // Starting from -1 shows that the call really stores the 0.0 expected for the empty key and
    // for "abc", neither of which is an error.
    double v = -1;
    ASSERT_EQ(DBCLKEYTODOUBLE(&v, key), 0) << c.key;
    // The comparison is exact, so reading must round just as the compiler does for the literal.
    EXPECT_EQ(v, c.value) << c.key;
  }
}

}  // namespace
