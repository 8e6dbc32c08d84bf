#include "mpeg/mad_frame_header.h"

#include <gtest/gtest.h>

namespace {

// layer as written in the header: 3 Layer I, 2 Layer II, 1 Layer III.
uint32_t Word(int id, int layer, int bitrateIndex, int sf, int pad, int mode, int crc = 0, int ext = 0) {
  return 0xFFE00000u | uint32_t(id) << 19 | uint32_t(layer) << 17 | uint32_t(crc ? 0 : 1) << 16 |
         uint32_t(bitrateIndex) << 12 | uint32_t(sf) << 10 | uint32_t(pad) << 9 | uint32_t(mode) << 6 |
         uint32_t(ext) << 4;
}

constexpr int kStereo = 0, kJoint = 1, kDual = 2, kMono = 3;

TEST(MADFrameHeaderTest, RatesLengthsAndSampleCounts) {
  // Expected values worked out by hand from the standards' formulas:
  // Layer I 4 x (12 x rate / fs + pad), Layers II and III 144 x rate / fs +
  // pad, Layer III of the lower frequencies 72 x rate / fs + pad.
  const struct {
    uint32_t word;
    int bitRate, rate, length, samples, channels;
  } cases[] = {
      {Word(3, 2, 10, 1, 0, kStereo), 192000, 48000, 576, 1152, 2},
      {Word(3, 2, 8, 0, 0, kJoint), 128000, 44100, 417, 1152, 2},
      {Word(3, 2, 8, 0, 1, kJoint), 128000, 44100, 418, 1152, 2},
      {Word(3, 2, 14, 2, 1, kDual), 384000, 32000, 1729, 1152, 2},
      {Word(3, 2, 1, 2, 0, kMono), 32000, 32000, 144, 1152, 1},
      {Word(3, 3, 12, 0, 1, kStereo), 384000, 44100, 420, 384, 2},
      {Word(3, 3, 1, 2, 0, kMono), 32000, 32000, 48, 384, 1},
      {Word(3, 3, 14, 1, 0, kStereo), 448000, 48000, 448, 384, 2},
      {Word(3, 1, 14, 1, 0, kStereo), 320000, 48000, 960, 1152, 2},
      {Word(3, 1, 1, 2, 1, kMono), 32000, 32000, 145, 1152, 1},
      // The lower sampling frequencies: their own rate tables, Layer III
      // with half-size frames of 576 samples.
      {Word(2, 1, 8, 1, 0, kJoint), 64000, 24000, 192, 576, 2},
      {Word(2, 1, 14, 0, 1, kStereo), 160000, 22050, 523, 576, 2},
      {Word(0, 1, 1, 2, 0, kMono), 8000, 8000, 72, 576, 1},
      {Word(2, 2, 14, 1, 0, kStereo), 160000, 24000, 960, 1152, 2},
      {Word(0, 2, 14, 0, 0, kStereo), 160000, 11025, 2089, 1152, 2},
      {Word(2, 3, 14, 2, 0, kStereo), 256000, 16000, 768, 384, 2},
      {Word(2, 3, 1, 0, 1, kMono), 32000, 22050, 72, 384, 1},
      // Layer II of the lower frequencies allows every rate in every mode.
      {Word(2, 2, 4, 2, 0, kStereo), 32000, 16000, 288, 1152, 2},
      {Word(2, 2, 1, 1, 0, kJoint), 8000, 24000, 48, 1152, 2},
      {Word(0, 2, 9, 1, 0, kDual), 80000, 12000, 960, 1152, 2},
  };
  for (const auto& c : cases) {
    MADFrameHeader h;
    ASSERT_TRUE(ParseMADHeader(c.word, &h)) << std::hex << c.word;
    EXPECT_EQ(h.bitRate, c.bitRate) << std::hex << c.word;
    EXPECT_EQ(h.samplingRate, c.rate) << std::hex << c.word;
    EXPECT_EQ(h.frameLength, c.length) << std::hex << c.word;
    EXPECT_EQ(h.samplesPerFrame, c.samples) << std::hex << c.word;
    EXPECT_EQ(h.channels, c.channels) << std::hex << c.word;
  }
}

TEST(MADFrameHeaderTest, Rejections) {
  const struct {
    uint32_t word;
    bool valid;
  } cases[] = {
      {Word(3, 2, 10, 1, 0, kStereo) & ~0x00200000u, false},  // last sync bit clear
      {Word(1, 2, 10, 1, 0, kStereo), false},                 // reserved ID
      {Word(3, 0, 10, 1, 0, kStereo), false},                 // reserved layer
      {Word(3, 2, 0, 1, 0, kStereo), false},                  // free format
      {Word(3, 2, 15, 1, 0, kStereo), false},
      {Word(3, 2, 10, 3, 0, kStereo), false},  // reserved sampling frequency
      {Word(2, 1, 0, 0, 0, kStereo), false},
      // MPEG-1 Layer II: 80 kbit/s only in mono, 224 only in stereo, 64 in
      // every mode.
      {Word(3, 2, 5, 1, 0, kMono), true},
      {Word(3, 2, 5, 1, 0, kStereo), false},
      {Word(3, 2, 5, 1, 0, kJoint), false},
      {Word(3, 2, 11, 1, 0, kMono), false},
      {Word(3, 2, 11, 1, 0, kDual), true},
      {Word(3, 2, 4, 1, 0, kMono), true},
      {Word(3, 2, 4, 1, 0, kStereo), true},
      {Word(3, 2, 4, 1, 0, kJoint), true},
      {Word(3, 2, 4, 1, 0, kDual), true},
      {Word(3, 2, 3, 0, 0, kStereo), false},
      {Word(3, 2, 6, 0, 0, kStereo), true},
      {Word(3, 2, 10, 0, 0, kMono), true},
      // The same rows in Layer I and III and in the lower frequencies pass.
      {Word(3, 3, 5, 1, 0, kStereo), true},
      {Word(3, 1, 5, 1, 0, kStereo), true},
      {Word(2, 2, 5, 1, 0, kStereo), true},
      {Word(0, 2, 3, 1, 0, kJoint), true},
  };
  for (const auto& c : cases) {
    MADFrameHeader h;
    EXPECT_EQ(ParseMADHeader(c.word, &h), c.valid) << std::hex << c.word;
  }
}

TEST(MADFrameHeaderTest, Fields) {
  MADFrameHeader h;
  ASSERT_TRUE(ParseMADHeader(Word(3, 2, 10, 1, 1, kJoint, 1, 2) | 0x100u | 0xFu, &h));
  EXPECT_EQ(h.crcPresent, 1);
  EXPECT_EQ(h.paddingBit, 1);
  EXPECT_EQ(h.privateBit, 1);
  EXPECT_EQ(h.mode, kJoint);
  EXPECT_EQ(h.modeExtension, 2);
  EXPECT_EQ(h.intensityStereo, 0);
  EXPECT_EQ(h.copyright, 1);
  EXPECT_EQ(h.original, 1);
  EXPECT_EQ(h.emphasis, 3);
  // The frame and the next header's start, after a CRC word in Layer II.
  EXPECT_EQ(h.GetBytesToFrameEnd(), 6 + 577);
  // Layer III keeps the mode extension as its two stereo tools.
  ASSERT_TRUE(ParseMADHeader(Word(3, 1, 10, 1, 0, kJoint, 1, 2), &h));
  EXPECT_EQ(h.msStereo, 1);
  EXPECT_EQ(h.intensityStereo, 0);
  EXPECT_EQ(h.modeExtension, 0);
  EXPECT_EQ(h.GetBytesToFrameEnd(), 6 + 480);
  ASSERT_TRUE(ParseMADHeader(Word(3, 3, 10, 1, 0, kJoint, 1, 1), &h));
  EXPECT_EQ(h.GetBytesToFrameEnd(), 4 + 320);
}

}  // namespace
