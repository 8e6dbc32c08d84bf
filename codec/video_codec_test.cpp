/*
 * Checks the mode names and the statistics tracker against small hand-worked tables. The tracker
 * keeps a cell per stage (0 to 7) and picture type (0 to 4), each with a count, a mean, a smoothed
 * value and a 16-bin histogram. Samples go in directly through AddSample or unpacked from picture
 * traits through AddPicture, and come back through GetStats and GetHistogramCount, where type -1
 * pools the types of a stage.
 */
#include "codec/video_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/text/string_builder.h"
#include "media/bitstream_tag.h"
#include "media/frame_traits.h"

namespace {

// ---------------------------------------------------------------------------
// Names and the pre-image printer

TEST(VideoCodecNamesTest, SkipAndFlushModes) {
  const struct {
    const char* (*name)(int32_t);
    int32_t value;
    const char* text;
  } cases[] = {
      {GetSkipOutputName, 0, "mdSkipNone"},
      {GetSkipOutputName, 1, "mdSkipIncomplete"},
      {GetSkipOutputName, 2, "mdSkipAllButOne"},
      {GetSkipOutputName, 3, "mdSkipAll"},
      {GetSkipOutputName, 4, "<UnknownSkipOutputMode>"},
      {GetSkipOutputName, -1, "<UnknownSkipOutputMode>"},
      {GetFlushModeName, 0, "mdFlushNone"},
      {GetFlushModeName, 1, "mdFlushDecodingOrder"},
      {GetFlushModeName, 2, "mdFlushAll"},
      {GetFlushModeName, 3, "<UnknownFlushMode>"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.name(c.value), c.text) << c.value;
}

// ---------------------------------------------------------------------------
// Stat tracker

TEST(StatTrackerTest, BinsByMagnitude) {
  // The upper bound of bin 0. Each later bound doubles and belongs to its own bin: 2^-10 is c *
  // 2^5 and lands in bin 5, 0.5 is c * 2^14 and lands in bin 14. Everything larger falls into bin
  // 15.
  const double c = std::ldexp(1.0, -15);
  const struct {
    double value;
    int32_t bin;
  } cases[] = {
      {-1.0, 0},         {0.0, 0},           {c, 0},  {c * 1.0001, 1}, {2 * c, 1},
      {2 * c * 1.01, 2}, {std::ldexp(1.0, -10), 5}, {0.5, 14},        {0.5000001, 15},
      {0.75, 15},        {1.5, 15},          {1e300, 15},
  };
  for (const auto& k : cases) {
    // A new tracker for each case, so a count of exactly 1 proves where this sample went.
    XDStatTracker tracker(0.08);
    tracker.AddSample(2, 3, k.value);
    EXPECT_EQ(XDStatTracker::BinOf(k.value), k.bin) << k.value;
    EXPECT_EQ(tracker.GetHistogramCount(2, k.bin, 3), 1) << k.value;
    EXPECT_EQ(tracker.GetHistogramCount(2, k.bin, -1), 1) << k.value;
  }
}

TEST(StatTrackerTest, SmoothingMeansAndReset) {
  XDStatTracker tracker(0.08);
  int32_t count = -1;
  double smoothed = -1.0;
  // An empty cell still writes its outputs, which is why both start at -1.
  EXPECT_EQ(tracker.GetStats(1, 2, &count, &smoothed), 0.0);
  EXPECT_EQ(count, 0);

  tracker.AddSample(1, 2, 0.010);
  EXPECT_DOUBLE_EQ(tracker.GetStats(1, 2, &count, &smoothed), 0.010);
  EXPECT_EQ(count, 1);
  // The first sample seeds the smoothed value whole. Smoothing from zero would give 0.08 * 0.010 =
  // 0.0008.
  EXPECT_DOUBLE_EQ(smoothed, 0.010);
  tracker.AddSample(1, 2, 0.020);
  EXPECT_DOUBLE_EQ(tracker.GetStats(1, 2, &count, &smoothed), 0.015);
  EXPECT_EQ(count, 2);
  // The new sample weighs 0.08 and the old value 0.92, giving 0.0108.
  EXPECT_DOUBLE_EQ(smoothed, 0.92 * 0.010 + 0.08 * 0.020);

  // A negative type pools the stage's five cells; the smoothed value is the
  // count-weighted mean of theirs.
  tracker.AddSample(1, 0, 0.040);
  const double cell2 = 0.92 * 0.010 + 0.08 * 0.020;
  EXPECT_DOUBLE_EQ(tracker.GetStats(1, -1, &count, &smoothed), (0.010 + 0.020 + 0.040) / 3);
  EXPECT_EQ(count, 3);
  // Weights are sample counts, two and one: (2 * 0.0108 + 0.040) / 3, about 0.02053.
  EXPECT_DOUBLE_EQ(smoothed, (2 * cell2 + 0.040) / 3);
  EXPECT_DOUBLE_EQ(tracker.GetStats(1, -1, nullptr, nullptr), (0.010 + 0.020 + 0.040) / 3);

  // Reset clears the cells but keeps the smoothing factor.
  tracker.SetSmoothing(0.5);
  tracker.Reset();
  EXPECT_EQ(tracker.GetSmoothing(), 0.5);
  EXPECT_EQ(tracker.GetStats(1, -1, &count, &smoothed), 0.0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(smoothed, 0.0);
}

// Packs the flags as the tracker reads them: bit 13 for decoded, the structure from bit 15, the
// type from bit 17. Type 2 with structure 3 gives 0x5A000.
CPictureTraits DecodedPicture(uint32_t type, uint32_t structure) {
  CPictureTraits traits;
  traits.mFlags = (1u << 13) | (structure << 15) | (type << 17);
  for (int32_t i = 0; i < 8; ++i) traits.mStatistics[i] = 0.001 * (i + 1);
  return traits;
}

TEST(StatTrackerTest, AddPictureFillsStagesByStructure) {
  XDStatTracker tracker(0.08);
  int32_t count = 0;
  // A frame (both field bits) adds each of its eight statistics to its stage.
  tracker.AddPicture(DecodedPicture(2, 3));
  for (int32_t stage = 0; stage < 8; ++stage) {
    // The type field counts from one and the cells from zero, so field 2 is read back from cell 1.
    EXPECT_DOUBLE_EQ(tracker.GetStats(stage, 1, &count, nullptr), 0.001 * (stage + 1)) << stage;
    EXPECT_EQ(count, 1);
  }
  // A field adds twice statistic 0 to stage 0 only.
  tracker.AddPicture(DecodedPicture(1, 1));
  EXPECT_DOUBLE_EQ(tracker.GetStats(0, 0, &count, nullptr), 0.002);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(tracker.GetStats(1, 0, &count, nullptr), 0.0);
  // A picture that was not decoded adds nothing.
  CPictureTraits skipped = DecodedPicture(1, 3);
  // Only the decoded bit goes. If it were ignored, this frame would raise the count of stage 0 to
  // 2.
  skipped.mFlags &= ~(1u << 13);
  tracker.AddPicture(skipped);
  EXPECT_EQ(tracker.GetStats(0, 0, &count, nullptr), 0.002);
  EXPECT_EQ(count, 1);
}

TEST(StatTrackerTest, InputOutsideTheCellsIsIgnored) {
  XDStatTracker tracker(0.08);
  // Picture type fields 0, 6 and 7 name no cell.
  for (uint32_t type : {0u, 6u, 7u}) tracker.AddPicture(DecodedPicture(type, 3));
  tracker.AddSample(8, 0, 0.1);
  tracker.AddSample(-1, 0, 0.1);
  tracker.AddSample(0, 5, 0.1);
  tracker.AddSample(0, -1, 0.1);
  // An index worked out before the range check would overflow with these values.
  tracker.AddSample(INT32_MAX, INT32_MAX, 0.1);
  for (int32_t stage = 0; stage < 8; ++stage) {
    int32_t count = -1;
    EXPECT_EQ(tracker.GetStats(stage, -1, &count, nullptr), 0.0);
    EXPECT_EQ(count, 0) << stage;
  }
  // Reads outside the table answer nothing either.
  int32_t count = -1;
  EXPECT_EQ(tracker.GetStats(8, 0, &count, nullptr), 0.0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(tracker.GetStats(0, 5, nullptr, nullptr), 0.0);
  EXPECT_EQ(tracker.GetHistogramCount(0, 16, 0), 0);
  EXPECT_EQ(tracker.GetHistogramCount(8, 0, 0), 0);
  // Type -1 is a valid request for the pool, so the bin alone is out of range here.
  EXPECT_EQ(tracker.GetHistogramCount(0, -1, -1), 0);
}

}  // namespace
