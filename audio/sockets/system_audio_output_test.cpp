#include "audio/sockets/system_audio_output.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(SystemAudioOutputFormatTest, DescribesTheStream) {
  struct Case {
    CSoundTraits traits;
    uint32_t mask;
    uint16_t container, valid;
    const uint8_t* subFormat;  // null: all zero
  } cases[] = {
      {{6, 6, 48000}, 0x3F, 32, 32, kWaveSubFormatFloat},
      {{2, 1, 44100}, 0x4, 16, 16, kWaveSubFormatPcm},
      {{2, 2, 44100}, 0x3, 16, 16, kWaveSubFormatPcm},
      {{2, 12, 44100}, 0x3, 16, 16, kWaveSubFormatPcm},
      {{7, 8, 96000}, 0x63F, 64, 64, kWaveSubFormatFloat},
      {{4, 2, 48000}, 0x3, 32, 24, kWaveSubFormatPcm},
      {{8, 1, 8000}, 0x4, 8, 8, kWaveSubFormatPcm},
      {{14, 2, 44100}, 0x3, 16, 16, nullptr},
      {{1, 2, 44100}, 0x3, 8, 8, nullptr},
      {{9, 2, 44100}, 0x3, 16, 16, nullptr},
      {{25, 2, 44100}, 0x3, 32, 25, kWaveSubFormatPcm},
      {{26, 2, 44100}, 0x3, 32, 25, nullptr},
  };
  const uint8_t zero[16] = {};
  for (const Case& c : cases) {
    const CWaveOutFormat f = MakeWaveOutFormat(c.traits);
    const int32_t type = c.traits.GetSampleType();
    EXPECT_EQ(f.formatTag, 0xFFFE) << type;
    EXPECT_EQ(f.channelMask, c.mask) << type;
    EXPECT_EQ(f.bitsPerSample, c.container) << type;
    EXPECT_EQ(f.validBitsPerSample, c.valid) << type;
    EXPECT_EQ(f.blockAlign, c.container / 8 * c.traits.GetChannelCount()) << type;
    EXPECT_EQ(f.averageBytesPerSecond, f.blockAlign * uint32_t(c.traits.GetSampleRate())) << type;
    EXPECT_EQ(f.extraSize, 22) << type;
    EXPECT_EQ(std::memcmp(f.subFormat, c.subFormat != nullptr ? c.subFormat : zero, 16), 0) << type;
  }
}

}  // namespace
