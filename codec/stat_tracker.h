#pragma once
// XDStatTracker: per-picture timing statistics of a video decoder, one cell
// per (stage 0-7, picture type 0-4), cell index stage x 5 + type. Each cell
// counts its samples, sorts them into sixteen magnitude bins (bin 0 up to
// 2^-15, bin k up to 2^(k-15), everything above 0.5 in bin 15), sums them and
// their squares and keeps an exponentially smoothed value.
//
// Samples outside the 40 cells (a picture type field of 0 or above 5, a stage
// above 7, a type outside 0-4) are ignored: they name no cell.
//
// No lock: written by whichever thread emits a picture, read by statistics
// readers that accept a momentary value.
#include <cstdint>

#include "base/objects/counted_object.h"

class CPictureTraits;

class XDStatTracker : public virtual CCountedObject {
 public:
  static constexpr int32_t kStages = 8;
  static constexpr int32_t kTypes = 5;
  static constexpr int32_t kCells = kStages * kTypes;
  static constexpr int32_t kBins = 16;

  // Stores the smoothing factor, then Reset.
  explicit XDStatTracker(double smoothing);

  // Zeroes every cell (not the smoothing factor).
  void Reset();
  // One decoded picture (flags bit 13): with both field bits (15 and 16) set
  // each of its eight statistics goes to its stage, otherwise twice
  // statistic 0 goes to stage 0; the type is flags bits 17-19 minus 1.
  void AddPicture(const CPictureTraits& traits);
  void AddSample(int32_t stage, int32_t type, double value);
  // Mean of a cell (a negative type: of the stage's five cells together);
  // count and smoothed value are written where the pointers are set. 0 for
  // an empty cell (or a stage outside 0-7 or a type above 4).
  double GetStats(int32_t stage, int32_t type, int32_t* count, double* smoothed) const;
  // One bin of a cell; for a negative type the bin summed over the stage's
  // five cells. 0 outside the table.
  int32_t GetHistogramCount(int32_t stage, int32_t bin, int32_t type) const;
  double GetSmoothing() const { return mSmoothing; }
  void SetSmoothing(double smoothing) { mSmoothing = smoothing; }

  // The bin a sample lands in.
  static int32_t BinOf(double value);

 private:
  int32_t mCounts[kCells];
  int32_t mHistogram[kCells][kBins];
  double mSums[kCells];
  double mSumsOfSquares[kCells];
  double mSmoothed[kCells];
  double mSmoothing;
};

using XDStatTrackerPtr = CCountedPtr<XDStatTracker>;
