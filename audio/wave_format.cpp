/*
 * Converts sound traits to the extensible wave structure and back, keeping no state between calls.
 * Going in, the container bits, valid bits and sub-format of the wave data are matched against the
 * known sample types; going out, the type is asked for the same properties and they are written to
 * the fields. Neither direction reports an error: what cannot be expressed shows as sample type 0
 * or as an all-zero sub-format, so a caller has to look at those.
 */
#include "audio/wave_format.h"

#include <cstring>

#include "audio/sound_sample_type.h"

bool operator==(const CWaveFormatGuid& a, const CWaveFormatGuid& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof(a.Data4)) == 0;
}

CSoundTraits SoundTraitsFromWaveFormat(const CWaveFormatEx& format) {
  CSoundTraits traits(0, format.nChannels, static_cast<int32_t>(format.nSamplesPerSec));
  if (format.wFormatTag != kWaveFormatExtensible || format.cbSize < kWaveFormatExtensibleSize)
    return traits;
  // cbSize vouches for the extension that follows the head.
  CWaveFormatExtensible extensible;
  // Copies 40 bytes from the address of an 18-byte head, so the cbSize test above must come first.
  // The copy also gives the later fields their proper alignment, which the packed head does not
  // promise.
  std::memcpy(&extensible, &format, sizeof(extensible));
  bool isFloat;
  if (extensible.SubFormat == kWaveSubtypePcm) {
    isFloat = false;
  } else if (extensible.SubFormat == kWaveSubtypeIeeeFloat) {
    isFloat = true;
  } else {
    return traits;
  }
  const int32_t containerBits = format.wBitsPerSample;
  const int32_t validBits = extensible.Samples.wValidBitsPerSample != 0
                                ? extensible.Samples.wValidBitsPerSample
                                : containerBits;
  traits.mSampleType = FindSampleType(containerBits, isFloat, kSoundByteOrderLittle,
                                      containerBits == 8, validBits);
  return traits;
}

namespace {

// Each mask has one bit per channel, such as seven in 0x13F. Two channels share the default with
// zero, negative and larger counts.
uint32_t ChannelMaskOf(int32_t channelCount) {
  switch (channelCount) {
    case 1: return 0x4;
    case 3: return 0x7;
    case 4: return 0x33;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 7: return 0x13F;
    case 8: return 0x63F;
    default: return 0x3;
  }
}

}  // namespace

CWaveFormatExtensible GetWaveFormat(const CSoundTraits& traits) {
  CWaveFormatExtensible wave;
  std::memset(&wave, 0, sizeof(wave));
  const CSoundSampleType type = traits.mSampleType;
  wave.Format.wFormatTag = kWaveFormatExtensible;
  wave.Format.cbSize = kWaveFormatExtensibleSize;
  wave.Format.nChannels = static_cast<uint16_t>(traits.mChannelCount);
  wave.Format.nSamplesPerSec = static_cast<uint32_t>(traits.mSampleRate);
  wave.Format.wBitsPerSample = static_cast<uint16_t>(GetContainerBits(type));
  // Worked in 64 bits and cut to the field: a large channel count must not
  // overflow the product.
  wave.Format.nBlockAlign = static_cast<uint16_t>(
      static_cast<int64_t>(wave.Format.wBitsPerSample) * traits.mChannelCount / 8);
  // Uses the block align already cut to 16 bits; the unsigned product wraps instead of
  // overflowing.
  wave.Format.nAvgBytesPerSec =
      static_cast<uint32_t>(wave.Format.nBlockAlign) * static_cast<uint32_t>(traits.mSampleRate);
  wave.Samples.wValidBitsPerSample = static_cast<uint16_t>(GetBitsPerSample(type));
  wave.dwChannelMask = ChannelMaskOf(traits.mChannelCount);
  // Wave data is unsigned at 8 bits and signed above, in the machine's order.
  const bool carried = GetByteOrder(type) != kSoundByteOrderBig &&
                       IsUnsigned(type) == (wave.Format.wBitsPerSample == 8);
  if (carried) wave.SubFormat = IsFloatingPoint(type) ? kWaveSubtypeIeeeFloat : kWaveSubtypePcm;
  return wave;
}
