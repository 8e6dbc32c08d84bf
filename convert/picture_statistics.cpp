/*
 * Reduces histograms to a mean and a sample deviation, and builds the averages, records, distances
 * and texts on that one reduction. Sets of four histograms lie end to end, component c starting at
 * c * kHistogramBins. FillPictureStatistics stores the results in a record, after which its text
 * and its distance to another record need no histogram. The functions keep no state between calls,
 * and the text functions append to the caller's builder without clearing it.
 */
#include "convert/picture_statistics.h"

#include <cmath>

#include "media/image_format.h"
#include "media/media_trait_names.h"

// Gathers count, sum and sum of squares in one pass; either output may be null. One count in bin 0
// and one in bin 2 give n = 2, sum = 2 and squares = 4, so the mean is 1 and the variance (4 - 1 *
// 2) / 1 = 2.
void HistogramMeanAndDeviation(const uint64_t* histogram, double* mean, double* deviation) {
  double n = 0.0, sum = 0.0, squares = 0.0;
  for (int32_t i = 0; i < kHistogramBins; ++i) {
    const double h = double(histogram[i]);
    n += h;
    sum += i * h;
    squares += double(i) * i * h;
  }
  const double m = n > 0.0 ? sum / n : 0.0;
  double d = 0.0;
  if (n >= 2.0) {
    // Rounding can leave a tiny negative variance for a single-valued histogram.
    const double variance = (squares - m * sum) / (n - 1.0);
    d = variance > 0.0 ? std::sqrt(variance) : 0.0;
  }
  if (mean != nullptr) *mean = m;
  if (deviation != nullptr) *deviation = d;
}

// Each component weighs the same however many counts it holds, so an empty histogram pulls the
// averages towards 0.
void HistogramsMeanAndDeviation(const uint64_t* histograms, double* mean, double* deviation) {
  double means = 0.0, deviations = 0.0;
  for (int32_t c = 0; c < 4; ++c) {
    double m, d;
    HistogramMeanAndDeviation(histograms + c * kHistogramBins, &m, &d);
    means += m;
    deviations += d;
  }
  if (mean != nullptr) *mean = means / 4.0;
  if (deviation != nullptr) *deviation = deviations / 4.0;
}

// Works on shares of the total instead of counts, so pictures of different sizes can be compared.
// Swapping a and b gives the same result, since only the size of the difference is used.
double HistogramDifferenceSpread(const uint64_t* a, const uint64_t* b) {
  double totalA = 0.0, totalB = 0.0;
  for (int32_t i = 0; i < kHistogramBins; ++i) {
    totalA += double(a[i]);
    totalB += double(b[i]);
  }
  // Filled completely before the smoothing, which also looks one bin ahead.
  double difference[kHistogramBins];
  for (int32_t i = 0; i < kHistogramBins; ++i) {
    // An empty histogram gets a share of 0 in each bin instead of a division by zero.
    const double pa = totalA > 0.0 ? double(a[i]) / totalA : 0.0;
    const double pb = totalB > 0.0 ? double(b[i]) / totalB : 0.0;
    difference[i] = pa - pb;
  }
  double sum = 0.0, squares = 0.0;
  for (int32_t i = 0; i < kHistogramBins; ++i) {
    // Smoothed over the neighbours; the ends take what they have.
    double e = 0.5 * difference[i];
    if (i > 0) e += 0.25 * difference[i - 1];
    if (i + 1 < kHistogramBins) e += 0.25 * difference[i + 1];
    // Taken after the smoothing so that opposite neighbours partly cancel: +0.1 beside -0.1, with
    // zeros around, leaves 0.05 - 0.025 = 0.025. A shift by one bin therefore counts less than a
    // distant one.
    e = std::fabs(e);
    sum += e;
    squares += e * e;
  }
  const double variance = (squares - sum * sum / kHistogramBins) / (kHistogramBins - 1);
  return variance > 0.0 ? std::sqrt(variance) : 0.0;
}

double HistogramsDifferenceSpread(const uint64_t* a, const uint64_t* b) {
  double total = 0.0;
  for (int32_t c = 0; c < 4; ++c) {
    total += HistogramDifferenceSpread(a + c * kHistogramBins, b + c * kHistogramBins);
  }
  return total / 4.0;
}

void AppendHistogramText(CStringBuilder& text, const uint64_t* histogram) {
  double mean, deviation;
  HistogramMeanAndDeviation(histogram, &mean, &deviation);
  text.AppendFormat(64, "[Mean:%.3f StdDev:%.3f]", mean, deviation);
}

namespace {

void AppendByComponent(CStringBuilder& text, const double means[4], const double deviations[4]) {
  text.Append(" ByComponent:[", -1);
  for (int32_t c = 0; c < 4; ++c) {
    if (c > 0) text.Append(" ", -1);
    text.AppendFormat(64, "%d:[%.3f, %.3f]", c, means[c], deviations[c]);
  }
  text.Append("]", -1);
}

double Average(const double values[4]) { return (values[0] + values[1] + values[2] + values[3]) / 4.0; }

}  // namespace

void AppendHistogramsText(CStringBuilder& text, const uint64_t* histograms) {
  double means[4], deviations[4];
  for (int32_t c = 0; c < 4; ++c)
    HistogramMeanAndDeviation(histograms + c * kHistogramBins, &means[c], &deviations[c]);
  // The bracket stays open here so that the component list lands inside it; the last Append closes
  // it.
  text.AppendFormat(64, "[Mean:%.3f StdDev:%.3f", Average(means), Average(deviations));
  AppendByComponent(text, means, deviations);
  text.Append("]", -1);
}

void AppendPictureStatisticsText(CStringBuilder& text, const MDPictureStatistics& statistics) {
  text.AppendFormat(64, "[Mean:%.3f StdDev:%.3f", Average(statistics.means), Average(statistics.deviations));
  // Format 0 is left out of the text, and a format without a name is written as "<null>".
  if (statistics.format != 0) {
    const char* name = GetImageFormatName(statistics.format);
    text.Append(" Format: ", -1);
    text.Append(name != nullptr ? name : "<null>", -1);
  }
  if (statistics.colorSpec.mSpec != kDefaultColorSpec) {
    text.Append(" Spec:", -1);  // the inline form brings its own leading space
    AppendColorSpec(text, statistics.colorSpec, false);
  }
  AppendByComponent(text, statistics.means, statistics.deviations);
  text.Append("]", -1);
}

// Overwrites all fields of the record, which must not be null; histograms must hold all four
// tables.
void FillPictureStatistics(MDPictureStatistics* statistics, int32_t format, uint32_t planeOrder,
                           CColorSpec spec, const uint64_t* histograms) {
  statistics->format = format;
  statistics->planeOrder = planeOrder;
  statistics->colorSpec = spec;
  for (int32_t c = 0; c < 4; ++c) {
    HistogramMeanAndDeviation(histograms + c * kHistogramBins, &statistics->means[c],
                              &statistics->deviations[c]);
  }
}

// Compares the numbers only: format, plane order and colour spec do not count. Deviations weigh
// twice as much as means.
double PictureStatisticsDistance(const MDPictureStatistics& a, const MDPictureStatistics& b) {
  double means = 0.0, deviations = 0.0;
  for (int32_t c = 0; c < 4; ++c) {
    const double dm = a.means[c] - b.means[c];
    const double dd = a.deviations[c] - b.deviations[c];
    means += dm * dm;
    deviations += dd * dd;
  }
  return std::sqrt(means) + 2.0 * std::sqrt(deviations);
}
