// The worked numbers of the sound loop records, one table per family, run
// through the dispatch (the preferred build). The 16-bit outputs follow the
// house rule (y x 32768 rounded to nearest and saturated), so unity gain
// leaves every sample as it was in every class.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/sound_loop_dispatch.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row is one kernel call. Gains, steps and gainsAfter hold one entry per channel; source,
// destination and expected hold interleaved samples.
struct CGainRow {
  const char* what;
  int32_t record;
  int32_t channels;
  std::vector<double> gains, steps;
  double threshold, knee;
  std::vector<double> source;  // empty: no source
  std::vector<double> destination;
  std::vector<double> expected;
  std::vector<double> gainsAfter;
  // Samples processed, not frames: three stereo frames give 6. The rows for classes 0 to 3 expect
  // whole vector blocks only, so nine samples give 8 and the ninth keeps its old value.
  int32_t result;
  // The limited rows follow t + d / (1 + d x k) with d = |x| - t. For x = 0.25 + 0.5 x 2 = 1.25, t
  // = 0.8 and k = 5, d is 0.45 and the result 0.8 + 0.45 / 3.25 = 61/65. The class 3 row allows
  // 0.14 x 1.5 x 2^-12, about 5.1e-5, more, because its limited part of 0.138 goes through the
  // approximate reciprocal.
  double tolerance;  // absolute, in sample units (float value or int16 steps)
};

// Records by class: 24 x class + 12 x additive + 6 x mix + 2 x format + limit.
const CGainRow kGainRows[] = {
    {"ramp x2, one channel", 96, 1, {1.0}, {2.0}, 0, 0, {}, {1, 1, 1, 1}, {1, 2, 4, 8}, {16.0}, 4, 0},
    {"ramp +0.25, one channel", 108, 1, {1.0}, {0.25}, 0, 0, {}, {1, 1, 1, 1}, {1, 1.25, 1.5, 1.75}, {2.0}, 4, 0},
    {"two channels, additive", 132, 2, {1.0, 0.5}, {0.1, -0.1}, 0, 0, {},
     {1, 1, 1, 1, 1, 1}, {1.0, 0.5, 1.1, 0.4, 1.2, 0.3}, {1.3, 0.2}, 6, 1e-6},
    {"mix, channel-count class", 102, 1, {2.0}, {1.0}, 0, 0, {0.5}, {0.25}, {1.25}, {2.0}, 1, 0},
    {"mix, class 3", 78, 1, {2.0}, {1.0}, 0, 0, {0.5, 0.5, 0.5, 0.5}, {0.25, 0.25, 0.25, 0.25},
     {1.25, 1.25, 1.25, 1.25}, {2.0}, 4, 0},
    {"mix, class 2", 54, 2, {2.0, 2.0}, {1.0, 1.0}, 0, 0, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
     {0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25}, {1.25, 1.25, 1.25, 1.25, 1.25, 1.25, 1.25, 1.25},
     {2.0, 2.0}, 8, 0},
    {"mix with limiter: 61/65", 103, 1, {2.0}, {1.0}, 0.8, 5.0, {0.5}, {0.25}, {61.0 / 65.0}, {2.0}, 1, 1e-7},
    {"mix with limiter, class 3: 61/65 within the reciprocal", 79, 1, {2.0}, {1.0}, 0.8, 5.0,
     {0.5, 0.5, 0.5, 0.5}, {0.25, 0.25, 0.25, 0.25}, {61.0 / 65.0, 61.0 / 65.0, 61.0 / 65.0, 61.0 / 65.0},
     {2.0}, 4, 0.14 * 0x1.8p-12 + 1e-7},
    {"limiter t 0.5 k 2: 2/3, NaN stays NaN", 97, 1, {1.0}, {1.0}, 0.5, 2.0, {}, {0.5, -0.5, 0.75, kNaN},
     {0.5, -0.5, 2.0 / 3.0, kNaN}, {1.0}, 4, 1e-7},
    {"int16 unity gain keeps every sample", 98, 1, {1.0}, {1.0}, 0, 0, {}, {32767, -32768, 16384, 1, -1},
     {32767, -32768, 16384, 1, -1}, {1.0}, 5, 0},
    {"int16 gain 4 saturates", 98, 1, {4.0}, {1.0}, 0, 0, {}, {20000, -20000, 100}, {32767, -32768, 400}, {4.0}, 3, 0},
    {"int16 gain 4 with limiter t 0.8 k 5", 99, 1, {4.0}, {1.0}, 0.8, 5.0, {}, {20000}, {32056}, {4.0}, 1, 0},
    {"int16 mix with limiter: 0.9", 105, 1, {1.0}, {1.0}, 0.8, 5.0, {16384}, {16384}, {29491}, {1.0}, 1, 0},
    {"byte-swapped int16 unity gain", 100, 1, {1.0}, {1.0}, 0, 0, {}, {-32768, 32767, -2}, {-32768, 32767, -2},
     {1.0}, 3, 0},
    {"mix with a null source: d x g + d", 102, 1, {0.5}, {1.0}, 0, 0, {}, {1.0}, {1.5}, {0.5}, 1, 0},
    {"class 3 ramp x0.5: eight done, the ninth left", 72, 1, {1.0}, {0.5}, 0, 0, {},
     {1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 0.5, 0.25, 0.125, 0.0625, 0.03125, 0.015625, 0.0078125, 1}, {1.0 / 256}, 8, 0},
    {"class 2 int16 gain 0.5: ties to even", 50, 1, {0.5}, {1.0}, 0, 0, {}, {3, 5, 7, 9, -1, 1, 32767, -3},
     {2, 2, 4, 4, 0, 0, 16384, -2}, {0.5}, 8, 0},
    {"class 1 ramp x1.5: one block of eight", 24, 1, {1.0}, {1.5}, 0, 0, {},
     std::vector<double>(15, 1.0),
     {1.0, 1.5, 2.25, 3.375, 5.0625, 7.59375, 11.390625, 17.0859375, 1, 1, 1, 1, 1, 1, 1}, {25.62890625}, 8, 0},
    {"class 0 ramp x2 over two channels", 0, 2, {1.0, 10.0}, {2.0, 3.0}, 0, 0, {},
     std::vector<double>(16, 1.0),
     {1, 10, 2, 30, 4, 90, 8, 270, 16, 810, 32, 2430, 64, 7290, 128, 21870}, {256, 65610}, 16, 0},
};

// 24, 12 and 6 are multiples of 6, so the class, additive and mix terms vanish and the remainder
// holds 2 x format + limit. Record 105 leaves 3, and 3 / 2 + 1 = 2 is native int16.
int32_t FormatOf(int32_t record) { return (record % 6) / 2 + 1; }

// Writes the i-th sample in the byte layout of the format. An int16 value must lie within -32768
// to 32767, as the cast from double is undefined outside it. Swapped, -2 turns from 0xFFFE into
// 0xFEFF.
void Put(uint8_t* memory, int32_t format, size_t i, double value) {
  if (format == kSoundLoopFloat32) {
    const float f = static_cast<float>(value);
    std::memcpy(memory + 4 * i, &f, 4);
    return;
  }
  uint16_t bits = static_cast<uint16_t>(static_cast<int16_t>(value));
  if (format == kSoundLoopSwappedInt16) bits = static_cast<uint16_t>((bits >> 8) | (bits << 8));
  std::memcpy(memory + 2 * i, &bits, 2);
}

// Reverses Put, since swapping two bytes twice restores them. The cast through int16_t brings the
// sign back: 0x8000 reads as -32768, not 32768.
double Get(const uint8_t* memory, int32_t format, size_t i) {
  if (format == kSoundLoopFloat32) {
    float f;
    std::memcpy(&f, memory + 4 * i, 4);
    return f;
  }
  uint16_t bits;
  std::memcpy(&bits, memory + 2 * i, 2);
  if (format == kSoundLoopSwappedInt16) bits = static_cast<uint16_t>((bits >> 8) | (bits << 8));
  return static_cast<int16_t>(bits);
}

TEST(SoundLoopValues, GainLoopsGiveTheWorkedNumbers) {
  for (const CGainRow& row : kGainRows) {
    SCOPED_TRACE(row.what);
    if (row.record < 48 && !HasFeature(kFeatureAVX2)) continue;  // AVX2 classes only
    const int32_t format = FormatOf(row.record);
    alignas(64) uint8_t destination[128] = {};
    alignas(64) uint8_t source[128] = {};
    for (size_t i = 0; i < row.destination.size(); ++i) Put(destination, format, i, row.destination[i]);
    for (size_t i = 0; i < row.source.size(); ++i) Put(source, format, i, row.source[i]);
    SoundGainLoopPars pars{};
    // Fills the eight slots by repeating the channels: gains {1, 10} become 1, 10, 1, 10 and so
    // on, in step with the interleaved samples.
    for (int32_t j = 0; j < 8; ++j) {
      pars.gains[j] = row.gains[size_t(j % row.channels)];
      pars.steps[j] = row.steps[size_t(j % row.channels)];
    }
    pars.threshold = row.threshold;
    pars.knee = row.knee;
    pars.limiterConstant = 1.0;
    // An empty source column has to arrive as a null pointer, not as a zeroed buffer: the
    // null-source mix row expects 1.0 x 0.5 + 1.0 = 1.5, while mixing in zeros would leave 1.0.
    pars.source = row.source.empty() ? nullptr : source;
    pars.destination = destination;
    pars.frames = int32_t(row.destination.size()) / row.channels;
    pars.channels = row.channels;
    pars.format = format;
    pars.result = -1;
    ASSERT_TRUE(RunSoundLoopKernel(row.record, &pars));
    EXPECT_EQ(pars.result, row.result);
    for (size_t i = 0; i < row.expected.size(); ++i) {
      const double got = Get(destination, format, i);
      if (std::isnan(row.expected[i])) {
        EXPECT_TRUE(std::isnan(got)) << "sample " << i;
      } else {
        // Rounding the expected value to float first keeps storage error out of the tolerance: 2/3
        // as a float is already about 2e-8 away from the double.
        const double want = format == kSoundLoopFloat32 ? double(float(row.expected[i])) : row.expected[i];
        EXPECT_NEAR(got, want, row.tolerance) << "sample " << i;
      }
    }
    // The gains come back advanced once per frame done, ready for the next block: the additive row
    // starts at 1.0 and expects 1.3 after three steps of 0.1. The slots past the channel count
    // must return exactly as they were passed in, which the next loop checks.
    for (int32_t c = 0; c < row.channels; ++c) EXPECT_NEAR(pars.gains[c], row.gainsAfter[size_t(c)], 1e-12) << c;
    for (int32_t j = row.channels; j < 8; ++j) EXPECT_EQ(pars.gains[j], row.gains[size_t(j % row.channels)]) << j;
  }
}

TEST(SoundLoopValues, MixdownAveragesEachFrame) {
  struct CRow {
    int32_t format;
    std::vector<double> frames;  // left, right, ...
    // Halves round towards positive infinity: (1 + 0) / 2 gives 1, (-1 + 0) / 2 gives 0 and (-3 +
    // 0) / 2 gives -1. The sum needs more than 16 bits, as 32767 + 32767 must still average to
    // 32767.
    std::vector<double> expected;
  };
  const CRow rows[] = {
      {2, {32767, 32767, -32768, -32768, 1, 0, -1, 0, -3, 0, 0, 0, 0, 0, 0, 0}, {32767, -32768, 1, 0, -1, 0, 0, 0}},
      {3, {32767, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {16384, 0, 0, 0, 0, 0, 0, 0}},
      {1, {1.0, 1.0, 0.75, -0.25, 3.0, 1.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1.0, 0.25, 2.0, 0, 0, 0, 0, 0}},
  };
  for (const CRow& row : rows) {
    SCOPED_TRACE(row.format);
    alignas(16) uint8_t in[64] = {}, out[32] = {};
    for (size_t i = 0; i < row.frames.size(); ++i) Put(in, row.format, i, row.frames[i]);
    SoundMixdownPars pars{out, in, 8, 2, row.format, row.format == 1 ? 4 : 2, 0};
    ASSERT_TRUE(RunSoundLoopKernel(kSoundLoopMixdown, &pars));
    EXPECT_EQ(pars.framesDone, 8);
    // The byte-swapped input gives native int16.
    for (size_t i = 0; i < row.expected.size(); ++i) {
      EXPECT_EQ(Get(out, row.format == 3 ? 2 : row.format, i), row.expected[i]) << i;
    }
  }
  alignas(16) int16_t in[26] = {}, out[16] = {};
  SoundMixdownPars pars{out, in, 13, 2, 2, 2, 0};
  RunSoundLoopKernel(kSoundLoopMixdown, &pars);
  EXPECT_EQ(pars.framesDone, 8);  // the caller mixes frames 8-12
  pars = {out + 1, in, 13, 2, 2, 2, 0};
  RunSoundLoopKernel(kSoundLoopMixdown, &pars);
  EXPECT_EQ(pars.framesDone, 0);  // an unaligned destination is refused
}

TEST(SoundLoopValues, MetersMeasurePeaksSumsAndClips) {
  alignas(16) float samples[16] = {0.5f, -1.0f, 0.25f, 1.5f, 0, 0, 0, 0};
  for (int32_t i = 8; i < 16; ++i) samples[i] = 0.1f;
  AmplitudeMeterPars pars{};
  pars.source = samples;
  pars.channels = 1;
  pars.windows = 2;
  pars.stepsPerWindow = 1;
  // The stride counts bytes: 32 is eight mono floats, so each one-step window covers eight samples
  // and two windows end at samples + 16.
  pars.stride = 32;
  ASSERT_TRUE(RunSoundLoopKernel(kSoundLoopFirstMeter, &pars));
  EXPECT_EQ(pars.end, samples + 16);
  EXPECT_EQ(pars.peak[0], 1.5f);
  // A magnitude of exactly 1.0 already counts as a clip, so -1.0 and 1.5 give two. Both fall in
  // the first window, which makes the largest window count equal to the total.
  EXPECT_EQ(pars.clipTotal[0], 2);
  EXPECT_EQ(pars.largestWindowCount[0], 2);
  EXPECT_NEAR(pars.sumOfSquares[0], 0.25 + 1 + 0.0625 + 2.25 + 8 * 0.01, 1e-5);

  // Stereo int16: full scale of either sign clips and reads as 1.0.
  alignas(16) int16_t stereo[8] = {-32768, 0, 0, 32767, -32767, 0, 0, 0};
  pars = {};
  pars.source = stereo;
  pars.channels = 2;
  pars.windows = 1;
  pars.stepsPerWindow = 1;
  pars.stride = 16;
  ASSERT_TRUE(RunSoundLoopKernel(kSoundLoopFirstMeter + 2, &pars));
  EXPECT_EQ(pars.peak[0], 1.0f);
  EXPECT_EQ(pars.peak[1], 1.0f);
  // The left channel holds -32768 and -32767, and only the first counts as a clip. On the right
  // 32767 does, although 32767 / 32768 is just below 1.0.
  EXPECT_EQ(pars.clipTotal[0], 1);
  EXPECT_EQ(pars.clipTotal[1], 1);

  // The record still holds the last run's peaks of 1.0 and clip counts of 1, so a run over no
  // windows has to clear them and set end to the start of the source.
  pars.windows = 0;
  pars.end = nullptr;
  RunSoundLoopKernel(kSoundLoopFirstMeter + 2, &pars);
  EXPECT_EQ(pars.end, static_cast<const void*>(stereo));
  EXPECT_EQ(pars.peak[0], 0.0f);
  EXPECT_EQ(pars.clipTotal[0], 0);
}

// Going backwards, frame 15 lands in slots 30 and 31 before lower frames are touched, so no source
// sample is lost. Going forwards, frame 0 would fill slots 0 and 1 and overwrite frame 1 before it
// is read.
TEST(SoundLoopValues, ReplicateWidensInPlaceBackwards) {
  alignas(16) int16_t block[32];
  for (int16_t i = 0; i < 16; ++i) block[i] = int16_t(100 + i);
  SoundReplicatePars pars{block, block, 16, 2, -1, 2, 0};
  ASSERT_TRUE(RunSoundLoopKernel(kSoundLoopReplicate, &pars));
  EXPECT_EQ(pars.framesDone, 16);
  for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(block[i], 100 + i / 2) << i;
  pars = {block, block, 16, 2, -1, 3, 0};
  RunSoundLoopKernel(kSoundLoopReplicate, &pars);
  EXPECT_EQ(pars.framesDone, 0);
}

TEST(SoundLoopValues, DeinterleaveThenInterleaveGivesTheBlockBack) {
  alignas(16) uint32_t block[22], left[11], right[11], again[22] = {};
  for (uint32_t i = 0; i < 22; ++i) block[i] = 0x01000000u * i + i;
  void* buffers[2] = {left, right};
  const void* cursor = block;
  SoundDeinterleavePars split{buffers, &cursor, 11, 2, 4, 0};
  ASSERT_TRUE(RunSoundLoopKernel(kSoundLoopDeinterleave, &split));
  EXPECT_EQ(split.framesDone, 11);
  EXPECT_EQ(buffers[0], left + 11);
  EXPECT_EQ(buffers[1], right + 11);
  EXPECT_EQ(cursor, block + 22);
  // The split moved the entries of buffers past their ends, so the join needs fresh pointers to
  // the channel starts.
  const void* sources[2] = {left, right};
  void* out = again;
  SoundInterleavePars join{&out, sources, 11, 2, 4, 0};
  ASSERT_TRUE(RunSoundLoopKernel(kSoundLoopInterleave, &join));
  EXPECT_EQ(std::memcmp(block, again, sizeof(block)), 0);
  EXPECT_EQ(out, again + 22);
}

TEST(SoundLoopValues, PolyphaseScalesInt16AndWalksThePhases) {
  alignas(16) int16_t input[16];
  for (int16_t& s : input) s = 16384;
  alignas(16) float ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  SoundPolyphaseFilter filter{1, 1, 8, ones};
  float out[2] = {};
  SoundPolyphasePars pars{out, input, &filter, 1, 1, 0, -1};
  ASSERT_TRUE(RunSoundLoopKernel(304, &pars));
  // Int16 input is scaled by 1/32768: eight taps of 1 over samples of 0.5 sum to 4.
  EXPECT_EQ(out[0], 4.0f);
  EXPECT_EQ(pars.outputsDone, 1);

  // Two phases, step 3: row p picks input frame p, so each output names
  // the frame its window starts at plus its phase.
  alignas(16) float ramp[64];
  for (int32_t i = 0; i < 64; ++i) ramp[i] = float(i);
  alignas(16) float rows[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  SoundPolyphaseFilter walk{2, 3, 8, rows};
  float outs[6] = {};
  pars = {outs, ramp, &walk, 6, 1, 0, -1};
  ASSERT_TRUE(RunSoundLoopKernel(302, &pars));
  // Phases 0, 1, 0, 1, ...; the window moves by 1, 2, 1, 2, ... frames.
  const float expected[6] = {0 + 0, 1 + 1, 3 + 0, 4 + 1, 6 + 0, 7 + 1};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(outs[i], expected[i]) << i;
  pars.outputs = 0;
  // Starts at -1 so that a zero written by the kernel can be told from an untouched field.
  pars.outputsDone = -1;
  RunSoundLoopKernel(302, &pars);
  EXPECT_EQ(pars.outputsDone, 0);
}

}  // namespace
