/*
 * Accumulates samples per stage and picture type in flat arrays that share one cell index.
 * AddPicture filters a picture and passes its values to AddSample, which updates count, histogram,
 * sums and smoothed value together. GetStats and GetHistogramCount read one cell, or combine a
 * stage's cells when the type is negative.
 */
#include "codec/stat_tracker.h"

#include <cmath>
#include <cstring>

#include "media/frame_traits.h"

XDStatTracker::XDStatTracker(double smoothing) : mSmoothing(smoothing) { Reset(); }

void XDStatTracker::Reset() {
  std::memset(mCounts, 0, sizeof(mCounts));
  std::memset(mHistogram, 0, sizeof(mHistogram));
  for (int32_t i = 0; i < kCells; ++i) {
    mSums[i] = 0.0;
    mSumsOfSquares[i] = 0.0;
    mSmoothed[i] = 0.0;
  }
}

int32_t XDStatTracker::BinOf(double value) {
  // Upper bounds 2^(k-15) for bins 0-14; everything larger (NaN too) goes to
  // the last bin, so no sample is lost.
  double bound = std::ldexp(1.0, -15);
  // For 0.3 the loop passes bin 13 (bound 0.25) and stops at bin 14 (bound 0.5); zero and negative
  // values stop at bin 0.
  for (int32_t bin = 0; bin < kBins - 1; ++bin, bound *= 2.0) {
    if (value <= bound) return bin;
  }
  return kBins - 1;
}

void XDStatTracker::AddPicture(const CPictureTraits& traits) {
  if ((traits.mFlags & kPictureDecodedBit) == 0) return;
  const int32_t type = traits.GetCodingType() - 1;
  if (type < 0 || type >= kTypes) return;  // no picture type of this table
  if (traits.GetStructure() == kPictureFrame) {
    for (int32_t i = 0; i < kStages; ++i) AddSample(i, type, traits.mStatistics[i]);
  } else {
    // A picture without the full frame structure adds nothing to stages 1 to 7, so their counts
    // can be lower than that of stage 0.
    AddSample(0, type, 2.0 * traits.mStatistics[0]);
  }
}

void XDStatTracker::AddSample(int32_t stage, int32_t type, double value) {
  if (stage < 0 || stage >= kStages || type < 0 || type >= kTypes) return;
  const int32_t cell = stage * kTypes + type;
  ++mHistogram[cell][BinOf(value)];
  mSums[cell] += value;
  mSumsOfSquares[cell] += value * value;
  // The first sample seeds the average, so it does not climb from zero. With smoothing 0.25,
  // samples 10 and 20 give 10, then 0.75 x 10 + 0.25 x 20 = 12.5. The count must be raised after
  // this test.
  mSmoothed[cell] = mCounts[cell] == 0 ? value
                                       : (1.0 - mSmoothing) * mSmoothed[cell] + mSmoothing * value;
  ++mCounts[cell];
}

double XDStatTracker::GetStats(int32_t stage, int32_t type, int32_t* count,
                               double* smoothed) const {
  int32_t n = 0;
  double sum = 0.0;
  double smooth = 0.0;
  // A failed range check leaves the zeros in place, so the output pointers are still written.
  if (stage >= 0 && stage < kStages && type < kTypes) {
    if (type >= 0) {
      const int32_t cell = stage * kTypes + type;
      n = mCounts[cell];
      sum = mSums[cell];
      smooth = mSmoothed[cell];
    } else {
      double weighted = 0.0;
      for (int32_t t = 0; t < kTypes; ++t) {
        const int32_t cell = stage * kTypes + t;
        n += mCounts[cell];
        sum += mSums[cell];
        // Weighting by count lets busy types dominate: 3 samples smoothed to 2 and 1 sample
        // smoothed to 6 give 12 / 4 = 3.
        weighted += mSmoothed[cell] * mCounts[cell];
      }
      smooth = n > 0 ? weighted / n : 0.0;
    }
  }
  if (count != nullptr) *count = n;
  if (smoothed != nullptr) *smoothed = smooth;
  return n > 0 ? sum / n : 0.0;
}

int32_t XDStatTracker::GetHistogramCount(int32_t stage, int32_t bin, int32_t type) const {
  if (stage < 0 || stage >= kStages || bin < 0 || bin >= kBins || type >= kTypes) return 0;
  if (type >= 0) return mHistogram[stage * kTypes + type][bin];
  int32_t total = 0;
  for (int32_t t = 0; t < kTypes; ++t) total += mHistogram[stage * kTypes + t][bin];
  return total;
}
