// Histogram statistics against python's statistics module (testdata/), and
// the text forms of histograms and picture statistics.
#include "convert/picture_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Each line of the data holds 256 counts for a, 256 for b, then the expected mean and deviation of
// both and the spread of their difference.
TEST(PictureStatistics, HistogramStatisticsEqualTheModel) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/picture_statistics_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int32_t checked = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<uint64_t> a(256), b(256);
    for (uint64_t& v : a) fields >> v;
    for (uint64_t& v : b) fields >> v;
    double meanA, devA, meanB, devB, spread;
    fields >> meanA >> devA >> meanB >> devB >> spread;
    SCOPED_TRACE(checked);
    double mean, deviation;
    HistogramMeanAndDeviation(a.data(), &mean, &deviation);
    EXPECT_NEAR(mean, meanA, 1e-9);
    // The deviation gets a wider tolerance than the mean because subtracting nearly equal sums and
    // taking a root loses more digits.
    EXPECT_NEAR(deviation, devA, 1e-7);
    HistogramMeanAndDeviation(b.data(), &mean, &deviation);
    EXPECT_NEAR(mean, meanB, 1e-9);
    EXPECT_NEAR(deviation, devB, 1e-7);
    EXPECT_NEAR(HistogramDifferenceSpread(a.data(), b.data()), spread, 1e-12);
    ++checked;
  }
  // Without this a data file with no lines would pass.
  EXPECT_GT(checked, 0);
}

TEST(PictureStatistics, FourComponentsAndTheirTexts) {
  // Component c holds one count at c and one at c + 2: mean c + 1, deviation sqrt(2).
  std::vector<uint64_t> h(4 * 256, 0);
  // For c = 3 the counts go to bins 3 and 5 of the last table, elements 771 and 773 of the vector.
  for (int32_t c = 0; c < 4; ++c) h[c * 256 + c] = h[c * 256 + c + 2] = 1;
  double mean, deviation;
  HistogramsMeanAndDeviation(h.data(), &mean, &deviation);
  // The component means are 1, 2, 3 and 4, which average 2.5.
  EXPECT_DOUBLE_EQ(mean, 2.5);
  EXPECT_DOUBLE_EQ(deviation, std::sqrt(2.0));
  // Equal histograms cancel exactly in each bin, so no tolerance is needed.
  EXPECT_EQ(HistogramsDifferenceSpread(h.data(), h.data()), 0.0);

  CStringBuilder one;
  AppendHistogramText(one, h.data());
  EXPECT_STREQ(one.GetText(), "[Mean:1.000 StdDev:1.414]");
  CStringBuilder four;
  AppendHistogramsText(four, h.data());
  EXPECT_STREQ(four.GetText(),
               "[Mean:2.500 StdDev:1.414 ByComponent:[0:[1.000, 1.414] 1:[2.000, 1.414] 2:[3.000, 1.414] "
               "3:[4.000, 1.414]]]");

  MDPictureStatistics statistics;
  // The colour spec is the default one, so the expected text has a format name but no spec.
  FillPictureStatistics(&statistics, 12, 0x123, CColorSpec(), h.data());
  CStringBuilder text;
  AppendPictureStatisticsText(text, statistics);
  EXPECT_STREQ(text.GetText(),
               "[Mean:2.500 StdDev:1.414 Format: YUV 4:2:0 Semi-planar UV ByComponent:[0:[1.000, 1.414] "
               "1:[2.000, 1.414] 2:[3.000, 1.414] 3:[4.000, 1.414]]]");

  MDPictureStatistics other = statistics;
  // Mean differences of 3 and 4 combine to 5, and the deviation difference of 1 counts twice,
  // which makes 7.
  other.means[0] += 3.0;
  other.means[1] += 4.0;
  other.deviations[2] += 1.0;
  EXPECT_DOUBLE_EQ(PictureStatisticsDistance(statistics, other), 5.0 + 2.0);
  EXPECT_EQ(PictureStatisticsDistance(statistics, statistics), 0.0);
}

TEST(PictureStatistics, EmptyAndSingleHistogramsAreZero) {
  std::vector<uint64_t> h(256, 0);
  // Starting from -1 proves that the function writes both outputs even for an empty histogram.
  double mean = -1, deviation = -1;
  HistogramMeanAndDeviation(h.data(), &mean, &deviation);
  EXPECT_EQ(mean, 0.0);
  EXPECT_EQ(deviation, 0.0);
  // One count is enough for a mean but not for a sample deviation, which would divide by n - 1 =
  // 0.
  h[200] = 1;
  HistogramMeanAndDeviation(h.data(), &mean, &deviation);
  EXPECT_EQ(mean, 200.0);
  EXPECT_EQ(deviation, 0.0);
}

}  // namespace
