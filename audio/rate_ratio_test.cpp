// The rate converters reduce a pair of rates with the shared Euclid helper;
// its sign rule follows the truncating remainder.
#include <gtest/gtest.h>

#include "base/math/greatest_common_divisor.h"

namespace {

TEST(RateRatioTest, GreatestCommonDivisorReducesRates) {
  struct Case {
    int32_t a, b, gcd;
  };
  const Case cases[] = {{44100, 48000, 300}, {48000, 44100, 300}, {7, 0, 7},  {0, 7, 7},
                        {0, 0, 0},           {-4, 6, 2},          {4, -6, -2}, {INT32_MIN, -1, -1}};
  for (const Case& c : cases) EXPECT_EQ(GreatestCommonDivisor(c.a, c.b), c.gcd) << c.a << ", " << c.b;
}

}  // namespace
