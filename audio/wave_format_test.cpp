/*
 * Checks the wave structures and both translations against fixed tables. The layout is tested byte
 * by byte, then traits to wave, then wave to traits, and last a round trip through both. The
 * tables name sample types by number and also hold the inputs that have no counterpart, where the
 * expected answer is a zero sub-format or sample type 0.
 */
#include "audio/wave_format.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// The published layout: offsets of every field of the 40-byte structure.
TEST(WaveFormatTest, LayoutIsThePublishedOne) {
  EXPECT_EQ(offsetof(CWaveFormatEx, nChannels), 2u);
  EXPECT_EQ(offsetof(CWaveFormatEx, nSamplesPerSec), 4u);
  EXPECT_EQ(offsetof(CWaveFormatEx, nAvgBytesPerSec), 8u);
  EXPECT_EQ(offsetof(CWaveFormatEx, nBlockAlign), 12u);
  EXPECT_EQ(offsetof(CWaveFormatEx, wBitsPerSample), 14u);
  EXPECT_EQ(offsetof(CWaveFormatEx, cbSize), 16u);
  // The union sits at 18 only because the head is packed. Unpacked, the head would be padded to 20
  // bytes for its 32-bit fields and everything after it would move.
  EXPECT_EQ(offsetof(CWaveFormatExtensible, Samples), 18u);
  EXPECT_EQ(offsetof(CWaveFormatExtensible, dwChannelMask), 20u);
  EXPECT_EQ(offsetof(CWaveFormatExtensible, SubFormat), 24u);
  // The PCM sub-type in memory: 01 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71.
  const uint8_t pcm[16] = {0x01, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  // Data1 to Data3 are integers, so this byte image holds on a little-endian machine; 4 + 2 + 2 +
  // 8 bytes leave no room for padding.
  EXPECT_EQ(std::memcmp(&kWaveSubtypePcm, pcm, 16), 0);
}

TEST(WaveFormatTest, GetWaveFormat) {
  struct Case {
    CSoundTraits traits;
    uint16_t bits, validBits, blockAlign;
    uint32_t bytesPerSecond, mask;
    const CWaveFormatGuid* subFormat;  // null: all zero
  };
  // Traits are given as sample type, channel count and rate. Sizes follow the container, not the
  // valid bits: type 4 with one channel at 8000 has 24 valid bits in 32, so a block is 32 * 1 / 8
  // = 4 bytes and a second 32000. With -1 channels of 16 bits the block is -2, which becomes
  // 0xFFFE in the 16-bit field, and the byte rate is worked from that cut value.
  const Case cases[] = {
      {{2, 2, 44100}, 16, 16, 4, 176400, 0x3, &kWaveSubtypePcm},
      {{6, 6, 48000}, 32, 32, 24, 1152000, 0x3F, &kWaveSubtypeIeeeFloat},
      {{14, 2, 44100}, 16, 16, 4, 176400, 0x3, nullptr},
      {{4, 1, 8000}, 32, 24, 4, 32000, 0x4, &kWaveSubtypePcm},
      {{7, 8, 96000}, 64, 64, 64, 6144000, 0x63F, &kWaveSubtypeIeeeFloat},
      {{8, 3, 22050}, 8, 8, 3, 66150, 0x7, &kWaveSubtypePcm},
      {{25, 4, 1000}, 32, 25, 16, 16000, 0x33, &kWaveSubtypePcm},
      {{3, 5, 1000}, 24, 24, 15, 15000, 0x37, &kWaveSubtypePcm},
      {{5, 7, 1}, 32, 32, 28, 28, 0x13F, &kWaveSubtypePcm},
      // Signed 8-bit and unsigned wider than 8 bits are not wave data.
      {{1, 2, 8000}, 8, 8, 2, 16000, 0x3, nullptr},
      {{9, 2, 8000}, 16, 16, 4, 32000, 0x3, nullptr},
      {{12, 2, 8000}, 32, 32, 8, 64000, 0x3, nullptr},
      // The swapped single-byte formats act as their twins.
      {{13, 1, 8000}, 8, 8, 1, 8000, 0x4, nullptr},
      {{20, 1, 8000}, 8, 8, 1, 8000, 0x4, &kWaveSubtypePcm},
      {{26, 2, 8000}, 32, 25, 8, 64000, 0x3, nullptr},
      // Unset: no bits, PCM; unusual counts get the stereo mask.
      {{0, 0, 0}, 0, 0, 0, 0, 0x3, &kWaveSubtypePcm},
      {{2, -1, 8000}, 16, 16, 0xFFFE, 0xFFFE * 8000u, 0x3, &kWaveSubtypePcm},
      {{27, 9, 8000}, 0, 0, 0, 0, 0x3, &kWaveSubtypePcm},
  };
  const CWaveFormatGuid zero{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.traits.mSampleType);
    const CWaveFormatExtensible w = GetWaveFormat(c.traits);
    EXPECT_EQ(w.Format.wFormatTag, 0xFFFE);
    EXPECT_EQ(w.Format.cbSize, 22);
    EXPECT_EQ(w.Format.nChannels, static_cast<uint16_t>(c.traits.mChannelCount));
    EXPECT_EQ(w.Format.nSamplesPerSec, static_cast<uint32_t>(c.traits.mSampleRate));
    EXPECT_EQ(w.Format.wBitsPerSample, c.bits);
    EXPECT_EQ(w.Samples.wValidBitsPerSample, c.validBits);
    EXPECT_EQ(w.Format.nBlockAlign, c.blockAlign);
    EXPECT_EQ(w.Format.nAvgBytesPerSec, c.bytesPerSecond);
    EXPECT_EQ(w.dwChannelMask, c.mask);
    EXPECT_TRUE(w.SubFormat == (c.subFormat ? *c.subFormat : zero));
  }
}

// A channel count far beyond 16 bits is cut, never overflowing the block
// arithmetic.
TEST(WaveFormatTest, GetWaveFormatCutsHugeCounts) {
  // 64 * INT32_MAX / 8 is 2^34 - 8, whose low 16 bits are 0xFFF8. The byte rate then wraps modulo
  // 2^32: 65528 * (2^31 - 1) leaves 4294901768.
  const CWaveFormatExtensible w = GetWaveFormat(CSoundTraits(7, INT32_MAX, INT32_MAX));
  EXPECT_EQ(w.Format.nChannels, 0xFFFF);
  EXPECT_EQ(w.Format.nBlockAlign, static_cast<uint16_t>(int64_t{64} * INT32_MAX / 8));
  EXPECT_EQ(w.Format.nAvgBytesPerSec, static_cast<uint32_t>(w.Format.nBlockAlign) * uint32_t{INT32_MAX});
}

// Fills just the fields that SoundTraitsFromWaveFormat reads; block align, byte rate and channel
// mask stay zero. The result must be kept whole by the caller, since the translation takes the
// head and reads on into the extension.
CWaveFormatExtensible Extensible(uint16_t bits, uint16_t validBits, const CWaveFormatGuid& sub) {
  CWaveFormatExtensible w{};
  w.Format.wFormatTag = kWaveFormatExtensible;
  w.Format.nChannels = 2;
  w.Format.nSamplesPerSec = 44100;
  w.Format.wBitsPerSample = bits;
  w.Format.cbSize = 22;
  w.Samples.wValidBitsPerSample = validBits;
  w.SubFormat = sub;
  return w;
}

TEST(WaveFormatTest, SoundTraitsFromWaveFormat) {
  struct Case {
    uint16_t bits, validBits;
    const CWaveFormatGuid* sub;
    CSoundSampleType expected;
  };
  // Differs from the PCM sub-type in Data1 alone, so a comparison that skipped that field would
  // take it for PCM.
  const CWaveFormatGuid other = {0x00000002, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};
  // Valid bits choose between types of one container: 32 bits give type 4, 25 or 5 for 24, 25 or
  // 32 valid bits, and 0 valid bits count as 32. Pairs without a type, such as 12 valid bits in 16
  // or a 16-bit float, give 0.
  const Case cases[] = {
      {8, 8, &kWaveSubtypePcm, 8},       {16, 16, &kWaveSubtypePcm, 2},
      {24, 24, &kWaveSubtypePcm, 3},     {32, 24, &kWaveSubtypePcm, 4},
      {32, 25, &kWaveSubtypePcm, 25},    {32, 32, &kWaveSubtypePcm, 5},
      {32, 0, &kWaveSubtypePcm, 5},      {16, 12, &kWaveSubtypePcm, 0},
      {32, 32, &kWaveSubtypeIeeeFloat, 6}, {64, 0, &kWaveSubtypeIeeeFloat, 7},
      {16, 16, &kWaveSubtypeIeeeFloat, 0}, {16, 16, &other, 0},
  };
  for (const Case& c : cases) {
    const CWaveFormatExtensible w = Extensible(c.bits, c.validBits, *c.sub);
    const CSoundTraits t = SoundTraitsFromWaveFormat(w.Format);
    EXPECT_EQ(t.mSampleType, c.expected) << c.bits << "/" << c.validBits;
    EXPECT_EQ(t.mChannelCount, 2);
    EXPECT_EQ(t.mSampleRate, 44100);
  }
}

// Plain tags give no sample type, and an extensible tag whose size does not
// cover the extension is not read past its head.
TEST(WaveFormatTest, PlainOrShortHeadsGiveNoSampleType) {
  CWaveFormatEx plain{};
  plain.wFormatTag = kWaveFormatPcm;
  plain.nChannels = 2;
  plain.nSamplesPerSec = 44100;
  plain.wBitsPerSample = 16;
  CSoundTraits t = SoundTraitsFromWaveFormat(plain);
  EXPECT_EQ(t.mSampleType, 0);
  EXPECT_EQ(t.mChannelCount, 2);
  EXPECT_EQ(t.mSampleRate, 44100);
  plain.wFormatTag = kWaveFormatIeeeFloat;
  plain.wBitsPerSample = 32;
  EXPECT_EQ(SoundTraitsFromWaveFormat(plain).mSampleType, 0);

  CWaveFormatExtensible w = Extensible(16, 16, kWaveSubtypePcm);
  // One byte under the required 22. The rest still describes 16-bit PCM, so the size alone turns
  // the sample type to 0, while channels come from the head as before.
  w.Format.cbSize = 21;
  t = SoundTraitsFromWaveFormat(w.Format);
  EXPECT_EQ(t.mSampleType, 0);
  EXPECT_EQ(t.mChannelCount, 2);
}

// Every format the wave structure can carry comes back as itself.
TEST(WaveFormatTest, RoundTripOfTheCarriedFormats) {
  // Type 20 is left out although it gets a PCM sub-format: it is written with the same bits as
  // type 8 and would come back as 8.
  for (CSoundSampleType type : {2, 3, 4, 5, 6, 7, 8, 25}) {
    const CWaveFormatExtensible w = GetWaveFormat(CSoundTraits(type, 6, 48000));
    const CSoundTraits back = SoundTraitsFromWaveFormat(w.Format);
    EXPECT_EQ(back.mSampleType, type);
    EXPECT_EQ(back.mChannelCount, 6);
    EXPECT_EQ(back.mSampleRate, 48000);
  }
}

}  // namespace
