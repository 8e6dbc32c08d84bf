#pragma once
// The choices by which DXVA2 decoders and video processors are set up, apart
// from the platform so that every build tests them: how a picture's colour
// spec is described to DXVA2, and the scores that rank render-target formats.
// Values are those of the DXVA2 and Direct3D 9 enumerations.
#include <cstdint>
#include <span>

#include "media/color_spec.h"

// MAKEFOURCC: the first character in the least significant byte.
constexpr uint32_t DXVAFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}
inline constexpr uint32_t kDXVAFormatNV12 = DXVAFourCC('N', 'V', '1', '2');
inline constexpr uint32_t kDXVAFormatYV12 = DXVAFourCC('Y', 'V', '1', '2');
inline constexpr uint32_t kDXVAFormatBGRA = DXVAFourCC('B', 'G', 'R', 'A');
inline constexpr uint32_t kDXVAFormatA8R8G8B8 = 21;  // D3DFMT_A8R8G8B8
inline constexpr uint32_t kDXVAFormatX8R8G8B8 = 22;  // D3DFMT_X8R8G8B8

// The score that makes the processor's current render-target format win.
inline constexpr int32_t kDXVACurrentFormatScore = 10000000;

// The DXVA2_ExtendedFormat fields of a progressive picture of a colour spec
// (the H.273 code points it keeps).
struct CDXVAExtendedFormatFields {
  uint32_t sampleFormat = 2;         // DXVA2_SampleProgressiveFrame
  uint32_t chromaSubsampling = 5;    // DXVA2_VideoChromaSubsampling_MPEG2
  uint32_t nominalRange = 2;         // 1 0_255, 2 16_235
  uint32_t transferMatrix = 1;       // 1 BT709, 2 BT601, 3 SMPTE240M
  uint32_t lighting = 3;             // DXVA2_VideoLighting_dim
  uint32_t primaries = 2;            // 2 BT709, 3 SysM, 4 SysBG, 5 SMPTE170M, 6 SMPTE240M
  uint32_t transferFunction = 5;     // 2 _18, 4 _22, 5 _709, 6 _240M, 8 _28
};
CDXVAExtendedFormatFields DXVAExtendedFormatOf(CColorSpec colorSpec);

// YV12 90, NV12 50, 'BGRA' 10, any other 0.
int32_t DecoderFormatScore(uint32_t format);
// A8R8G8B8 90, 'BGRA' 50, X8R8G8B8 40, NV12 20, YV12 10, any other 0.
int32_t ProcessorFormatScore(uint32_t format);
// The score a video processor ranks a format by: kDXVACurrentFormatScore for
// its current render-target format (when not 0), else the table's.
int32_t ProcessorChoiceScore(uint32_t format, uint32_t currentFormat);

// One wanted decoder device as the driver offers it: its index in the
// driver's device list and its render-target formats.
struct CDXVADecoderOffer {
  int32_t listIndex = -1;
  std::span<const uint32_t> formats;
};
// The decoder device and render-target format chosen: the first format of
// the highest DecoderFormatScore, where a later offer wins only with a
// strictly higher score. offer -1 (score 0) when no format scores.
struct CDXVADecoderChoice {
  int32_t offer = -1;
  int32_t listIndex = -1;
  uint32_t format = 0;
  int32_t score = 0;
};
CDXVADecoderChoice ChooseDecoderFormat(std::span<const CDXVADecoderOffer> offers);

// The decoder configuration to use: the first whose ConfigBitstreamRaw is 1,
// else the first.
int32_t ChooseDecoderConfig(std::span<const uint32_t> bitstreamRaw);
