#pragma once
// The Windows wave format structures in their published layout (little-endian,
// WAVEFORMATEX packed to 18 bytes, WAVEFORMATEXTENSIBLE 40 bytes), so that
// sound traits translate to and from them on every platform, and the
// translation itself.
#include <cstdint>

#include "media/sound_traits.h"

struct CWaveFormatGuid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

#pragma pack(push, 1)
struct CWaveFormatEx {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
#pragma pack(pop)

struct CWaveFormatExtensible {
  CWaveFormatEx Format;
  union {
    uint16_t wValidBitsPerSample;
    uint16_t wSamplesPerBlock;
    uint16_t wReserved;
  } Samples;
  uint32_t dwChannelMask;
  CWaveFormatGuid SubFormat;
};

static_assert(sizeof(CWaveFormatEx) == 18);
static_assert(sizeof(CWaveFormatExtensible) == 40);

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatIeeeFloat = 3;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
// The bytes an extensible format carries beyond its WAVEFORMATEX head.
constexpr uint16_t kWaveFormatExtensibleSize = 22;

// KSDATAFORMAT_SUBTYPE_PCM and KSDATAFORMAT_SUBTYPE_IEEE_FLOAT.
constexpr CWaveFormatGuid kWaveSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr CWaveFormatGuid kWaveSubtypeIeeeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

bool operator==(const CWaveFormatGuid& a, const CWaveFormatGuid& b);

// Channels and rate always come from the head. The sample type is found only
// for the extensible tag with a PCM or IEEE float sub-format (valid bits 0
// meaning the container bits; integers unsigned exactly at 8 bits), else it
// is 0 (plain PCM and float tags included). The extensible part is read only
// when cbSize says it is there (format is then the head of a
// CWaveFormatExtensible); a shorter one gives sample type 0.
CSoundTraits SoundTraitsFromWaveFormat(const CWaveFormatEx& format);

// The extensible structure for traits: container and valid bits of the type,
// block align and byte rate from the channel count and rate, the speaker mask
// of the channel count (front left and right for an unusual count), and the
// PCM or IEEE float sub-format, all zero where the wave format cannot carry
// the type (byte-swapped, signed 8-bit or unsigned wider than 8 bits).
CWaveFormatExtensible GetWaveFormat(const CSoundTraits& traits);
