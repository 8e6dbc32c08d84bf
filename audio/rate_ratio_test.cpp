// The rate converters reduce a pair of rates with the shared Euclid helper;
// its sign rule follows the truncating remainder.
#include <gtest/gtest.h>

#include "audio/rate_ratio.h"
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

TEST(RateRatioTest, ReduceRatioMeasuresTheReducedTerms) {
  int32_t rb = 0, ra = 0;
  EXPECT_EQ(ReduceRatio(&rb, &ra, 48000, 44100), 23520.0);
  EXPECT_EQ(rb, 147);
  EXPECT_EQ(ra, 160);
  // Both terms 0: no divisor, nothing divided.
  EXPECT_EQ(ReduceRatio(&rb, &ra, 0, 0), 0.0);
}

// Each case: the pair, the limit, then the pair chosen and its reduced
// terms (b's, a's).
TEST(RateRatioTest, FindSimpleRatioTakesTheFirstPairThatFits) {
  struct Case {
    int32_t a, b;
    double limit;
    int32_t chosenA, chosenB, reducedB, reducedA;
  };
  const Case cases[] = {
      {48000, 44100, 30000, 48000, 44100, 147, 160},  // fits as it is
      {1001, 1000, 2, 1000, 1000, 1, 1},              // (1002, 1000) is tried first but reduces to 501/500
      {1000, 1001, 2, 1001, 1001, 1, 1},              // a + 1 comes before b - 1
      {44100, 48001, 30000, 44100, 48000, 160, 147},  // b - 1 is the first fit
  };
  for (const Case& c : cases) {
    int32_t rb = 0, ra = 0, b = c.b;
    EXPECT_EQ(FindSimpleRatio(&rb, &ra, c.a, &b, c.limit), c.chosenA) << c.a << "/" << c.b;
    EXPECT_EQ(b, c.chosenB) << c.a << "/" << c.b;
    EXPECT_EQ(rb, c.reducedB) << c.a << "/" << c.b;
    EXPECT_EQ(ra, c.reducedA) << c.a << "/" << c.b;
  }
}

int32_t FindSimpleRatioCode(int32_t a, int32_t b, double limit) {
  int32_t rb = 0, ra = 0;
  try {
    FindSimpleRatio(&rb, &ra, a, &b, limit);
  } catch (int32_t code) {
    return code;
  }
  return 0;
}

TEST(RateRatioTest, FindSimpleRatioThrowsWhenNothingFits) {
  EXPECT_EQ(FindSimpleRatioCode(48000, 44100, 1.0), -21287);
  // Small terms make the searches reach 0 and below; such pairs are skipped
  // (0/1 would "fit" with product 0, and 0/0 would divide by zero).
  EXPECT_EQ(FindSimpleRatioCode(1, 1, 1.0), -21287);
  EXPECT_EQ(FindSimpleRatioCode(3, 5, 0.5), -21287);
}

}  // namespace
