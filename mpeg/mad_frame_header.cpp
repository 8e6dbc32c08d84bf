#include "mpeg/mad_frame_header.h"

namespace {

// kbit/s by [MPEG-1 or not][layer I, II, III][bitrate_index]; 0 marks free
// format and 15 is reserved.
constexpr int16_t kBitRates[2][3][16] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
};

constexpr int32_t kSamplingRates[3] = {44100, 48000, 32000};

}  // namespace

bool ParseMADHeader(uint32_t word, MADFrameHeader* header) {
  MADFrameHeader& h = *header;
  h.id = static_cast<int32_t>((word >> 19) & 3);
  h.layer = static_cast<int32_t>((word >> 17) & 3);
  h.crcPresent = ((word >> 16) & 1) == 0 ? 1 : 0;
  h.bitrateIndex = static_cast<int32_t>((word >> 12) & 15);
  h.samplingFrequency = static_cast<int32_t>((word >> 10) & 3);
  h.paddingBit = static_cast<uint8_t>((word >> 9) & 1);
  h.privateBit = static_cast<uint8_t>((word >> 8) & 1);
  h.mode = static_cast<int32_t>((word >> 6) & 3);
  h.copyright = static_cast<uint8_t>((word >> 3) & 1);
  h.original = static_cast<uint8_t>((word >> 2) & 1);
  h.emphasis = static_cast<int32_t>(word & 3);
  h.channels = h.mode == 3 ? 1 : 2;
  if ((word & 0xFFE00000u) != 0xFFE00000u || h.id == 1 || h.layer == 0 || h.bitrateIndex == 0 ||
      h.bitrateIndex == 15 || h.samplingFrequency == 3) {
    return false;
  }
  const int32_t layerRow = 3 - h.layer;  // Layer I first
  h.bitRate = kBitRates[h.id == 3 ? 0 : 1][layerRow][h.bitrateIndex] * 1000;
  h.samplingRate = kSamplingRates[h.samplingFrequency] >> (h.id == 3 ? 0 : h.id == 2 ? 1 : 2);
  // MPEG-1 Layer II allows only some bit rates with each mode; the lower
  // sampling frequencies allow every rate of their table in every mode.
  if (h.layer == 2 && h.id == 3 && h.bitRate != 64000) {
    if (h.bitRate < 96000 && h.mode != 3) return false;
    if (h.bitRate > 192000 && h.mode == 3) return false;
  }
  const int32_t extension = static_cast<int32_t>((word >> 4) & 3);
  if (h.layer == 1) {
    h.intensityStereo = static_cast<uint8_t>(extension & 1);
    h.msStereo = static_cast<uint8_t>(extension >> 1);
    h.modeExtension = 0;
  } else {
    h.intensityStereo = 0;
    h.msStereo = 0;
    h.modeExtension = extension;
  }
  if (h.layer == 3) {
    h.frameLength = (12 * h.bitRate / h.samplingRate + h.paddingBit) * 4;
    h.samplesPerFrame = 384;
  } else if (h.layer == 1 && h.id != 3) {
    // A Layer III frame of the lower sampling frequencies carries one
    // granule of 576 samples instead of two.
    h.frameLength = 72 * h.bitRate / h.samplingRate + h.paddingBit;
    h.samplesPerFrame = 576;
  } else {
    h.frameLength = 144 * h.bitRate / h.samplingRate + h.paddingBit;
    h.samplesPerFrame = 1152;
  }
  return true;
}
