// The portable wave format structures against the Windows headers' own.
#include <windows.h>
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "audio/wave_format.h"

namespace {

static_assert(sizeof(WAVEFORMATEX) == sizeof(CWaveFormatEx));
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == sizeof(CWaveFormatExtensible));
static_assert(offsetof(WAVEFORMATEX, wFormatTag) == offsetof(CWaveFormatEx, wFormatTag));
static_assert(offsetof(WAVEFORMATEX, nChannels) == offsetof(CWaveFormatEx, nChannels));
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == offsetof(CWaveFormatEx, nSamplesPerSec));
static_assert(offsetof(WAVEFORMATEX, nAvgBytesPerSec) == offsetof(CWaveFormatEx, nAvgBytesPerSec));
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == offsetof(CWaveFormatEx, nBlockAlign));
static_assert(offsetof(WAVEFORMATEX, wBitsPerSample) == offsetof(CWaveFormatEx, wBitsPerSample));
static_assert(offsetof(WAVEFORMATEX, cbSize) == offsetof(CWaveFormatEx, cbSize));
static_assert(offsetof(WAVEFORMATEXTENSIBLE, Samples) == offsetof(CWaveFormatExtensible, Samples));
static_assert(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) ==
              offsetof(CWaveFormatExtensible, dwChannelMask));
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == offsetof(CWaveFormatExtensible, SubFormat));
static_assert(sizeof(GUID) == sizeof(CWaveFormatGuid));
static_assert(WAVE_FORMAT_EXTENSIBLE == kWaveFormatExtensible);
static_assert(WAVE_FORMAT_PCM == kWaveFormatPcm);
static_assert(WAVE_FORMAT_IEEE_FLOAT == kWaveFormatIeeeFloat);

constexpr bool SameGuid(const GUID& a, const CWaveFormatGuid& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

constexpr GUID kPcm = {STATIC_KSDATAFORMAT_SUBTYPE_PCM};
constexpr GUID kIeeeFloat = {STATIC_KSDATAFORMAT_SUBTYPE_IEEE_FLOAT};
static_assert(SameGuid(kPcm, kWaveSubtypePcm));
static_assert(SameGuid(kIeeeFloat, kWaveSubtypeIeeeFloat));

// Our structure's bytes read as the platform's describe the same format.
TEST(WaveFormatWin32Test, PlatformStructureReadsOurBytes) {
  const CWaveFormatExtensible ours = GetWaveFormat(CSoundTraits(6, 6, 48000));
  WAVEFORMATEXTENSIBLE theirs;
  std::memcpy(&theirs, &ours, sizeof(theirs));
  EXPECT_EQ(theirs.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(theirs.Format.nChannels, 6);
  EXPECT_EQ(theirs.Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(theirs.Format.nBlockAlign, 24);
  EXPECT_EQ(theirs.Format.nAvgBytesPerSec, 1152000u);
  EXPECT_EQ(theirs.Format.wBitsPerSample, 32);
  EXPECT_EQ(theirs.Format.cbSize, 22);
  EXPECT_EQ(theirs.Samples.wValidBitsPerSample, 32);
  EXPECT_EQ(theirs.dwChannelMask,
            static_cast<DWORD>(SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER |
                               SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT));
  EXPECT_TRUE(IsEqualGUID(theirs.SubFormat, kIeeeFloat));
}

}  // namespace
