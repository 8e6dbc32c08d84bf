#pragma once
// The headers above the slice layer of MPEG-1 and MPEG-2 video: sequence
// (with its extensions), group of pictures, picture (with its coding
// extension) and slice. Each parser is handed the reader just after the
// header's start code (an extension's parser: after its 4-bit identifier)
// and answers false when the header is short or breaks a rule the decoder
// does not tolerate; the fields read before the failure stay changed.
//
// The records keep the program's own numeric forms: the pel aspect ratio and
// the frame rate as doubles, the quantiser matrices once in raster order and
// once per scan order, the picture's coding flags in its CPictureTraits.
#include <cstdint>

#include "media/color_spec.h"
#include "media/frame_traits.h"

class CBitSource;

// Tolerance flags of the decoder: each bit accepts (or repairs) one kind of
// non-conforming header instead of failing it.
constexpr int32_t kMDTolerateFCode = 1 << 0;              // repair f_code values
constexpr int32_t kMDTolerateTopFieldFirst = 1 << 1;      // top_field_first without repeat in a progressive sequence
constexpr int32_t kMDTolerateAspectCode = 1 << 2;         // reserved aspect_ratio_information -> square pels
constexpr int32_t kMDTolerateFrameRateCode = 1 << 3;      // reserved frame_rate_code -> 29.97
constexpr int32_t kMDTolerateQuantiserZero = 1 << 4;      // quantiser_scale_code 0 -> scale 1
constexpr int32_t kMDTolerateMarkerBit = 1 << 5;          // sequence header marker bit 0
constexpr int32_t kMDTolerateDisplaySize = 1 << 6;        // display size cut to the coded size

// Picture coding types.
constexpr int32_t kMDPictureI = 1;
constexpr int32_t kMDPictureP = 2;
constexpr int32_t kMDPictureB = 3;
constexpr int32_t kMDPictureD = 4;

// Bits of the picture flags word beyond those of media/frame_traits.h.
constexpr uint32_t kMDDisplayRepeatMask = 0xFFu;
constexpr uint32_t kMDTopFieldFirstBit = 1u << 8;
constexpr uint32_t kMDRepeatFirstFieldBit = 1u << 9;
constexpr uint32_t kMDProgressiveFrameBit = 1u << 10;
// A new decoder's picture flags: one frame period, top field first.
constexpr uint32_t kMDInitialPictureFlags = 0x101u;

// Scan orders of the quantiser matrix copies and of the coefficient scans.
constexpr int32_t kMDZigzagScan = 0;
constexpr int32_t kMDAlternateScan = 1;

// The four quantiser matrices, in this order in every copy.
constexpr int32_t kMDIntraLuma = 0;
constexpr int32_t kMDIntraChroma = 1;
constexpr int32_t kMDNonIntraLuma = 2;
constexpr int32_t kMDNonIntraChroma = 3;

// Scan index -> raster position (8 x v + u), and the inverse.
extern const uint8_t kMDZigzag[64];
extern const uint8_t kMDAlternate[64];
extern const uint8_t kMDDefaultIntraMatrix[64];  // raster order
// quantiser_scale by q_scale_type (0 linear, 1 non-linear) and code 0-31.
extern const uint8_t kMDQuantiserScale[2][32];

struct MDSequenceHeader {
  double pelAspectRatio = 1.0;  // height / width of one pel
  double frameRate = 0.0;
  double bitRate = 0.0;  // bits per second; 0 for a variable rate
  int32_t width = 0;
  int32_t height = 0;
  int32_t displayWidth = 0;   // 0 without a display extension
  int32_t displayHeight = 0;
  int32_t aspectCode = 0;
  int32_t frameRateCode = 0;
  int32_t vbvBufferSize = 0;  // units of 16 kbit
  CColorSpec colorSpec;
  uint8_t mpeg2 = 0;
  uint8_t constrainedParameters = 0;
  uint8_t progressiveSequence = 1;
  uint8_t lowDelay = 0;
  int32_t chromaFormat = 1;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
  int32_t profileAndLevel = 0;
  uint8_t matrices[4][64] = {};          // raster order
  uint8_t scanMatrices[2][4][64] = {};   // [scan order][matrix][scan index]

  int32_t GetVBVBufferBytes() const { return vbvBufferSize * 2048; }
  int32_t GetCodedWidth() const { return (width + 15) & ~15; }
  // A sequence that is not progressive may hold field pictures: its frames
  // are coded in pairs of macroblock rows.
  int32_t GetCodedHeight() const { return progressiveSequence != 0 ? (height + 15) & ~15 : (height + 31) & ~31; }
  int32_t GetDisplayWidth() const { return displayWidth != 0 ? displayWidth : width; }
  int32_t GetDisplayHeight() const { return displayHeight != 0 ? displayHeight : height; }
  // Both scan-ordered copies from the raster matrices.
  void RebuildScanMatrices();
};

struct MDGroupOfPictures {
  const MDSequenceHeader* sequence = nullptr;
  int32_t timeCode = 0x80000;  // 25 bits as coded; 0x80000 before the first group
  uint8_t closedGop = 0;
  uint8_t brokenLink = 0;
};

struct MDPictureHeader {
  CPictureTraits traits;  // mFlags: the picture flags word
  const MDGroupOfPictures* group = nullptr;
  uint8_t fullPelForward = 0;
  uint8_t fullPelBackward = 0;
  uint8_t fCode[2][2] = {};  // [forward, backward][horizontal, vertical]
  uint8_t intraDCPrecision = 0;
  uint8_t framePredFrameDCT = 0;
  uint8_t concealmentMotionVectors = 0;
  uint8_t qScaleType = 0;
  uint8_t intraVLCFormat = 0;
  uint8_t alternateScan = 0;

  MDPictureHeader() { traits.mFlags = kMDInitialPictureFlags; }

  const MDSequenceHeader* GetSequence() const { return group != nullptr ? group->sequence : nullptr; }
  int32_t GetCodingType() const { return traits.GetCodingType(); }
  void SetCodingType(int32_t type) {
    traits.mFlags = (traits.mFlags & ~kPictureCodingTypeMask) | ((uint32_t(type) & 7u) << kPictureCodingTypeShift);
  }
  int32_t GetStructure() const { return traits.GetStructure(); }
  bool GetTopFieldFirst() const { return (traits.mFlags & kMDTopFieldFirstBit) != 0; }
  bool GetRepeatFirstField() const { return (traits.mFlags & kMDRepeatFirstFieldBit) != 0; }
  bool GetProgressiveFrame() const { return (traits.mFlags & kMDProgressiveFrameBit) != 0; }
  void SetFlag(uint32_t bit, bool on) { traits.mFlags = on ? (traits.mFlags | bit) : (traits.mFlags & ~bit); }
  void SetTopFieldFirst(bool on) { SetFlag(kMDTopFieldFirstBit, on); }
  void SetRepeatFirstField(bool on) { SetFlag(kMDRepeatFirstFieldBit, on); }
  void SetProgressiveFrame(bool on) { SetFlag(kMDProgressiveFrameBit, on); }
};

struct MDSliceHeader {
  const MDPictureHeader* picture = nullptr;
  int32_t verticalPosition = 0;  // the start code's last byte
  int16_t quantiserScale = 0;    // the value, not the code
};

bool ParseSequenceHeader(MDSequenceHeader* sequence, CBitSource* reader, int32_t tolerance);
bool ParseSequenceExtension(MDSequenceHeader* sequence, CBitSource* reader);
bool ParseSequenceDisplayExtension(MDSequenceHeader* sequence, CBitSource* reader, int32_t tolerance);
bool ParseQuantMatrixExtension(MDSequenceHeader* sequence, CBitSource* reader);
bool ParseGroupOfPictures(MDGroupOfPictures* group, CBitSource* reader);
// startPosition: the bit position of the last sequence header or group start
// code that the picture counts as its own data; negative when there is none.
bool ParsePictureHeader(MDPictureHeader* picture, CBitSource* reader, int64_t startPosition);
// The sequence is found through picture->group; a picture without one is
// treated as part of an interlaced sequence.
bool ParsePictureCodingExtension(MDPictureHeader* picture, CBitSource* reader, int32_t tolerance);
bool ParseSliceHeader(MDSliceHeader* slice, CBitSource* reader, uint32_t startCode, int32_t tolerance);

// The same stream parameters (a repeated sequence header does not start a
// new sequence).
bool SameSequenceAs(const MDSequenceHeader& a, const MDSequenceHeader& b);
