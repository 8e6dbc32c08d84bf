#pragma once
// Statistics of pictures for comparing them: mean and deviation of
// component histograms (256 counters each), the spread of the difference of
// two histograms, their text forms, and per-picture statistics records.
#include <cstdint>

#include "base/text/string_builder.h"
#include "media/color_spec.h"

inline constexpr int32_t kHistogramBins = 256;

struct MDPictureStatistics {
  int32_t format = 0;
  uint32_t planeOrder = 0x123;
  CColorSpec colorSpec;
  double means[4] = {0, 0, 0, 0};
  double deviations[4] = {0, 0, 0, 0};
};

// Mean of the bin numbers weighted by their counts (0 for an empty
// histogram) and the sample standard deviation (0 below two counts).
void HistogramMeanAndDeviation(const uint64_t* histogram, double* mean, double* deviation);
// The averages of the four histograms' means and deviations.
void HistogramsMeanAndDeviation(const uint64_t* histograms, double* mean, double* deviation);
// The spread of the smoothed difference of two normalised histograms.
double HistogramDifferenceSpread(const uint64_t* a, const uint64_t* b);
// The average over four component pairs.
double HistogramsDifferenceSpread(const uint64_t* a, const uint64_t* b);

// "[Mean:m StdDev:d]".
void AppendHistogramText(CStringBuilder& text, const uint64_t* histogram);
// "[Mean:m StdDev:d ByComponent:[0:[m, d] 1:[m, d] 2:[m, d] 3:[m, d]]]".
void AppendHistogramsText(CStringBuilder& text, const uint64_t* histograms);
// As the four histograms, with " Format: name" and " Spec: spec" when they
// are not the defaults.
void AppendPictureStatisticsText(CStringBuilder& text, const MDPictureStatistics& statistics);

void FillPictureStatistics(MDPictureStatistics* statistics, int32_t format, uint32_t planeOrder, CColorSpec spec,
                           const uint64_t* histograms);
// sqrt(sum of squared mean differences) + 2 sqrt(sum of squared deviation
// differences).
double PictureStatisticsDistance(const MDPictureStatistics& a, const MDPictureStatistics& b);
