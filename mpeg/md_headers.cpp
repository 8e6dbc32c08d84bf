/*
 * Turns the bits of MPEG-1 and MPEG-2 video headers into plain structs, from the sequence down to
 * the slice, with the reader standing just behind the start code or extension identifier. The base
 * headers first store a complete set of MPEG-1 values; the MPEG-2 extensions then widen or replace
 * them, so an extension must follow its own base header. Bits are made readable with EnsureBits
 * before they are read, and a parser that returns false may leave its struct partly updated.
 * Weighting matrices live in raster order and are copied into scan order once they are complete.
 */
#include "mpeg/md_headers.h"

#include <cstring>

#include "codec/bit_source.h"

// Maps a scan index to a raster position (8 x row + column): index 2 gives 8, the first column of
// the second row.
const uint8_t kMDZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The scan for interlaced material, which runs down the first column early: index 3 is raster 24
// here, but 16 in the zigzag.
const uint8_t kMDAlternate[64] = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
    4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
    52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

// Stored in raster order, so it is copied as it is, while a matrix from the stream must go through
// the zigzag first.
const uint8_t kMDDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// Indexed by the picture's qScaleType, then by the 5-bit code. The first row is twice the code;
// the second has finer steps at the low end and reaches 112. Code 0 yields 0 in both, which
// ParseSliceHeader uses to detect the forbidden code.
const uint8_t kMDQuantiserScale[2][32] = {
    {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,
     32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62},
    {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
     24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112}};

namespace {

// Pel aspect ratios of MPEG-1's codes 4-14 (codes 2 and 3 are read with
// their MPEG-2 display meaning, see AspectFromCode).
constexpr double kMPEG1PelAspect[15] = {0,      1.0,    0,      0,     0.7615, 0.8055, 0.8437, 0.8935,
                                        0.9157, 0.9815, 1.0255, 1.0695, 1.095, 1.1575, 1.2015};

// Indexed by frame rate code 1 to 8; entry 0 is a placeholder that the range check in
// ParseSequenceHeader keeps from being used.
constexpr double kFrameRates[9] = {0, 24000.0 / 1001.0, 24, 25, 30000.0 / 1001.0, 30, 50, 60000.0 / 1001.0, 60};

// Does no length check of its own: the caller must have made n bits readable.
uint32_t Read(CBitSource* reader, int32_t n) { return reader->ReadBits(n); }

// 64 values in zigzag order into raster positions; the caller made 512 bits
// (plus any flag it still reads) readable.
void ReadMatrix(CBitSource* reader, uint8_t* raster) {
  // Transmitted matrices use the zigzag order even when pictures use the alternate scan.
  for (int32_t i = 0; i < 64; ++i) raster[kMDZigzag[i]] = static_cast<uint8_t>(Read(reader, 8));
}

// With flagFollows the 513th bit is the flag behind the matrix. If too few bits are left, nothing
// is read and the old matrix stays.
bool ReadMatrixChecked(CBitSource* reader, uint8_t* raster, bool flagFollows) {
  const int32_t need = flagFollows ? 513 : 512;
  if (reader->EnsureBits(need) < need) return false;
  ReadMatrix(reader, raster);
  return true;
}

// MPEG-2's pel aspect from the display aspect of the display (or coded) size.
bool RecomputePelAspect(MDSequenceHeader* s) {
  if (s->aspectCode == 1) {
    s->pelAspectRatio = 1.0;
    return true;
  }
  double factor;
  // The factor is display height over width, so the result is the height of a pel over its width:
  // 720 x 576 at code 2 gives 720 x 0.75 / 576 = 0.9375. Other codes fail and leave the old ratio
  // in place.
  switch (s->aspectCode) {
    case 2: factor = 0.75; break;
    case 3: factor = 0.5625; break;
    case 4: factor = 0.45248868778280543; break;  // 1 / 2.21
    default: return false;
  }
  const int32_t w = s->GetDisplayWidth();
  const int32_t h = s->GetDisplayHeight();
  // A display size below 16 in either direction is not used for the ratio; the coded size takes
  // its place.
  if (w < 16 || h < 16) {
    s->pelAspectRatio = static_cast<double>(s->width) / static_cast<double>(s->height) * factor;
  } else {
    s->pelAspectRatio = static_cast<double>(w) * factor / static_cast<double>(h);
  }
  return true;
}

// The extra-information loop of picture and slice headers: 1 then 8 bits,
// as long as the flag is 1.
bool SkipExtraInformation(CBitSource* reader) {
  // The flag is peeked first because a 0 is consumed alone, but a 1 together with its byte. One
  // extra byte therefore takes 9 + 1 = 10 bits.
  for (;;) {
    if (reader->EnsureBits(1) < 1) return false;
    if (reader->PeekBits(1) == 0) {
      reader->ReadBits(1);
      return true;
    }
    if (reader->EnsureBits(9) < 9) return false;
    reader->ReadBits(9);
  }
}

}  // namespace

// Entry n becomes the weight of the nth coefficient in scan order, so no raster lookup is needed
// later. With the default intra matrix, n = 3 is raster 16 (weight 19) in the zigzag and raster 24
// (weight 22) in the alternate scan. Must run again after a change to matrices, or the scan copies
// go stale.
void MDSequenceHeader::RebuildScanMatrices() {
  for (int32_t m = 0; m < 4; ++m) {
    for (int32_t n = 0; n < 64; ++n) {
      scanMatrices[kMDZigzagScan][m][n] = matrices[m][kMDZigzag[n]];
      scanMatrices[kMDAlternateScan][m][n] = matrices[m][kMDAlternate[n]];
    }
  }
}

bool ParseSequenceHeader(MDSequenceHeader* s, CBitSource* reader, int32_t tolerance) {
  // The fixed fields take 62 bits; the other two are the matrix flags when no intra matrix stands
  // between them.
  if (reader->EnsureBits(64) < 64) return false;
  // Resets what only extensions set, so a reused struct does not carry MPEG-2 values into an
  // MPEG-1 sequence.
  s->mpeg2 = 0;
  s->displayWidth = 0;
  s->displayHeight = 0;
  s->chromaFormat = 1;
  s->profileAndLevel = 0;
  s->progressiveSequence = 1;
  s->lowDelay = 0;
  s->colorSpec = CColorSpec(kDefaultColorSpec);

  s->width = static_cast<int32_t>(Read(reader, 12));
  s->height = static_cast<int32_t>(Read(reader, 12));
  if (s->width == 0 || s->height == 0) return false;
  // Encoders code 1080-line pictures as 1088 (68 whole macroblock rows).
  if (s->height == 1088) s->height = 1080;

  s->aspectCode = static_cast<int32_t>(Read(reader, 4));
  switch (s->aspectCode) {
    // The height is already corrected here: 1920 x 1088 at code 3 gives 1920 x 0.5625 / 1080,
    // exactly 1.0.
    case 2: s->pelAspectRatio = s->width * 0.75 / s->height; break;
    case 3: s->pelAspectRatio = s->width * 0.5625 / s->height; break;
    case 0:
    case 15:
      // Codes 0 and 15 have no ratio, and 15 would index past the table; when tolerated they mean
      // square pels.
      if ((tolerance & kMDTolerateAspectCode) == 0) return false;
      s->pelAspectRatio = 1.0;
      break;
    default: s->pelAspectRatio = kMPEG1PelAspect[s->aspectCode]; break;
  }

  s->frameRateCode = static_cast<int32_t>(Read(reader, 4));
  if (s->frameRateCode >= 1 && s->frameRateCode <= 8) {
    s->frameRate = kFrameRates[s->frameRateCode];
  } else {
    if ((tolerance & kMDTolerateFrameRateCode) == 0) return false;
    s->frameRate = 30000.0 / 1001.0;
  }

  const uint32_t bitRate = Read(reader, 18);
  // The field counts units of 400 bit/s, so 2875 is 1,150,000. All ones marks a variable rate,
  // which is stored as 0 like a missing one.
  s->bitRate = bitRate == 0 || bitRate == 0x3FFFF ? 0.0 : bitRate * 400.0;
  if (Read(reader, 1) == 0 && (tolerance & kMDTolerateMarkerBit) == 0) return false;
  s->vbvBufferSize = static_cast<int32_t>(Read(reader, 10));
  s->constrainedParameters = static_cast<uint8_t>(Read(reader, 1));

  if (Read(reader, 1) != 0) {
    if (!ReadMatrixChecked(reader, s->matrices[kMDIntraLuma], true)) return false;
  } else {
    std::memcpy(s->matrices[kMDIntraLuma], kMDDefaultIntraMatrix, 64);
  }
  // Chroma follows luma until a quant matrix extension sends its own matrices.
  std::memcpy(s->matrices[kMDIntraChroma], s->matrices[kMDIntraLuma], 64);
  if (reader->EnsureBits(1) < 1) return false;
  if (Read(reader, 1) != 0) {
    if (!ReadMatrixChecked(reader, s->matrices[kMDNonIntraLuma], false)) return false;
  } else {
    std::memset(s->matrices[kMDNonIntraLuma], 16, 64);
  }
  std::memcpy(s->matrices[kMDNonIntraChroma], s->matrices[kMDNonIntraLuma], 64);
  s->RebuildScanMatrices();
  return true;
}

bool ParseSequenceExtension(MDSequenceHeader* s, CBitSource* reader) {
  // The exact length of the fields below, without the extension identifier.
  if (reader->EnsureBits(44) < 44) return false;
  s->mpeg2 = 1;
  const int32_t profileAndLevel = static_cast<int32_t>(Read(reader, 8));
  // The upper four bits are the escape bit and the profile: 4 is Main, 5 Simple, 1 High, and 8 has
  // the escape bit set. The scalable profiles 2 and 3 are refused.
  switch (profileAndLevel >> 4) {
    case 1: case 4: case 5: case 8: break;
    default: return false;
  }
  s->progressiveSequence = static_cast<uint8_t>(Read(reader, 1));
  const int32_t chroma = static_cast<int32_t>(Read(reader, 2));
  if (chroma == 0) return false;
  s->chromaFormat = chroma;
  s->profileAndLevel = profileAndLevel;
  // These are the bits above the 12 of the sequence header, so they are added; parsing the
  // extension twice on one struct would add them twice.
  s->width += static_cast<int32_t>(Read(reader, 2)) * 4096;
  s->height += static_cast<int32_t>(Read(reader, 2)) * 4096;
  // 262144 is 2 to the 18th, the weight of the first bit above the 18-bit field in the sequence
  // header.
  s->bitRate += static_cast<double>(Read(reader, 12)) * 262144.0 * 400.0;
  Read(reader, 1);  // marker bit, not checked
  s->vbvBufferSize += static_cast<int32_t>(Read(reader, 8)) * 1024;
  s->lowDelay = static_cast<uint8_t>(Read(reader, 1));
  const int32_t n = static_cast<int32_t>(Read(reader, 2));
  const int32_t d = static_cast<int32_t>(Read(reader, 5));
  // Both values are stored minus one, so the divisor is never zero: 30 with n = 0 and d = 1
  // becomes 15.
  s->frameRate = s->frameRate * (n + 1) / (d + 1);
  // The aspect code now describes the display instead of the pel, so the MPEG-1 ratio is replaced,
  // and codes above 4 fail.
  return RecomputePelAspect(s);
}

bool ParseSequenceDisplayExtension(MDSequenceHeader* s, CBitSource* reader, int32_t tolerance) {
  // 57 bits is the length with the colour description; the short form has 33.
  if (reader->EnsureBits(57) < 57) return false;
  uint32_t format = Read(reader, 3);
  // The reserved formats 6 and 7 are treated as 5, unspecified.
  if (format > 5) format = 5;
  s->colorSpec.SetVideoFormat(format);
  if (Read(reader, 1) != 0) {
    // 24 more bits than the minimum.
    if (reader->EnsureBits(29 + 24) < 29 + 24) return false;
    s->colorSpec.SetPrimaries(Read(reader, 8));
    s->colorSpec.SetTransfer(Read(reader, 8));
    s->colorSpec.SetMatrix(Read(reader, 8));
  }
  int32_t w = static_cast<int32_t>(Read(reader, 14));
  if (Read(reader, 1) == 0) return false;
  int32_t h = static_cast<int32_t>(Read(reader, 14));
  // A display area larger than the coded picture fails unless tolerated, and is then cut: 768 on a
  // width of 720 becomes 720.
  if (w > s->width || h > s->height) {
    if ((tolerance & kMDTolerateDisplaySize) == 0) return false;
    if (w > s->width) w = s->width;
    if (h > s->height) h = s->height;
  }
  s->displayWidth = w;
  s->displayHeight = h;
  return RecomputePelAspect(s);
}

bool ParseQuantMatrixExtension(MDSequenceHeader* s, CBitSource* reader) {
  if (reader->EnsureBits(4) < 4) return false;
  // Each flag is followed by its matrix, if any, then the next flag.
  const auto load = [&](int32_t index, int32_t copyTo, bool flagFollows) {
    if (reader->EnsureBits(1) < 1) return false;
    if (Read(reader, 1) == 0) return true;
    if (!ReadMatrixChecked(reader, s->matrices[index], flagFollows)) return false;
    if (copyTo >= 0) std::memcpy(s->matrices[copyTo], s->matrices[index], 64);
    return true;
  };
  // The luma matrices must come first, in stream order: loading one also overwrites its chroma
  // matrix, which the later loads may then replace.
  if (!load(kMDIntraLuma, kMDIntraChroma, true)) return false;
  if (!load(kMDNonIntraLuma, kMDNonIntraChroma, true)) return false;
  if (!load(kMDIntraChroma, -1, true)) return false;
  if (!load(kMDNonIntraChroma, -1, false)) return false;
  s->RebuildScanMatrices();
  return true;
}

bool ParseGroupOfPictures(MDGroupOfPictures* group, CBitSource* reader) {
  // The fields take 27 bits; the rest of the 32 is the padding to a byte boundary and stays
  // unread.
  if (reader->EnsureBits(32) < 32) return false;
  group->timeCode = static_cast<int32_t>(Read(reader, 25));
  group->closedGop = static_cast<uint8_t>(Read(reader, 1));
  group->brokenLink = static_cast<uint8_t>(Read(reader, 1));
  return true;
}

bool ParsePictureHeader(MDPictureHeader* p, CBitSource* reader, int64_t startPosition) {
  // Enough for the longest fixed part, 37 bits in a B picture, plus the first extra-information
  // flag.
  if (reader->EnsureBits(38) < 38) return false;
  // The 32-bit start code has already been consumed, so this steps back to its first bit.
  const int64_t own = reader->GetBitPosition() - 32;
  p->traits.mSpecificBitPos = own;
  // A negative startPosition means that the picture begins at its own start code.
  p->traits.mInclusiveBitPos = startPosition >= 0 ? startPosition : own;
  p->traits.mOrder = static_cast<uint16_t>(Read(reader, 10));
  const int32_t type = static_cast<int32_t>(Read(reader, 3));
  if (type < kMDPictureI || type > kMDPictureD) return false;
  p->SetCodingType(type);
  p->SetFlag(kPictureReferenceBit, type == kMDPictureI || type == kMDPictureP);
  p->traits.mVBVDelay = static_cast<uint16_t>(Read(reader, 16));
  if (type == kMDPictureP || type == kMDPictureB) {
    p->fullPelForward = static_cast<uint8_t>(Read(reader, 1));
    const uint8_t forward = static_cast<uint8_t>(Read(reader, 3));
    p->fCode[0][0] = p->fCode[0][1] = forward;
    if (forward == 0) return false;
    if (type == kMDPictureB) {
      if (reader->EnsureBits(4) < 4) return false;
      p->fullPelBackward = static_cast<uint8_t>(Read(reader, 1));
      const uint8_t backward = static_cast<uint8_t>(Read(reader, 3));
      p->fCode[1][0] = p->fCode[1][1] = backward;
      if (backward == 0) return false;
    } else {
      p->fullPelBackward = 0;
      // A direction the picture does not use gets the valid code 1 instead of a leftover value.
      p->fCode[1][0] = p->fCode[1][1] = 1;
    }
  } else {
    p->fullPelForward = p->fullPelBackward = 0;
    p->fCode[0][0] = p->fCode[0][1] = p->fCode[1][0] = p->fCode[1][1] = 1;
  }
  if (!SkipExtraInformation(reader)) return false;

  // From here on the values are those of an MPEG-1 picture, a progressive frame;
  // ParsePictureCodingExtension replaces them for MPEG-2.
  p->traits.SetStructure(kPictureFrame);
  p->traits.mFlags = (p->traits.mFlags & ~kMDDisplayRepeatMask) | 1u;
  p->SetTopFieldFirst(true);
  p->SetRepeatFirstField(false);
  p->SetProgressiveFrame(true);
  p->intraDCPrecision = 0;
  p->framePredFrameDCT = 1;
  p->concealmentMotionVectors = 0;
  p->qScaleType = 0;
  p->intraVLCFormat = 0;
  p->alternateScan = 0;
  // A D picture has its fields filled in but is still reported as not decodable.
  return type != kMDPictureD;
}

bool ParsePictureCodingExtension(MDPictureHeader* p, CBitSource* reader, int32_t tolerance) {
  // 30 bits of fields plus the 20 optional ones of the composite display.
  if (reader->EnsureBits(50) < 50) return false;
  const int32_t type = p->GetCodingType();
  p->fCode[0][0] = static_cast<uint8_t>(Read(reader, 4));
  p->fCode[0][1] = static_cast<uint8_t>(Read(reader, 4));
  p->fCode[1][0] = static_cast<uint8_t>(Read(reader, 4));
  p->fCode[1][1] = static_cast<uint8_t>(Read(reader, 4));
  const bool repair = (tolerance & kMDTolerateFCode) != 0;

  if (type == kMDPictureB) {
    // 15 marks an unused vector component and is stored as 1, so later code sees 1 to 9; 0 and 10
    // to 14 fail.
    for (uint8_t& code : p->fCode[1]) {
      if (code == 15) code = 1;
      if (code < 1 || code > 9) return false;
    }
  } else if (p->fCode[1][0] != 15 || p->fCode[1][1] != 15) {
    // Without backward prediction both codes must be 15; the tolerance overwrites them instead of
    // failing.
    if (!repair) return false;
    p->fCode[1][0] = p->fCode[1][1] = 15;
  }
  if (type != kMDPictureI) {
    for (uint8_t& code : p->fCode[0]) {
      if (code == 15) code = 1;
      if (code == 0 || code > 9) return false;
    }
  }

  p->intraDCPrecision = static_cast<uint8_t>(Read(reader, 2));
  const int32_t structure = static_cast<int32_t>(Read(reader, 2));
  if (structure == 0) return false;
  p->traits.SetStructure(structure);
  p->SetTopFieldFirst(Read(reader, 1) != 0);
  p->framePredFrameDCT = static_cast<uint8_t>(Read(reader, 1));
  p->concealmentMotionVectors = static_cast<uint8_t>(Read(reader, 1));
  p->qScaleType = static_cast<uint8_t>(Read(reader, 1));
  p->intraVLCFormat = static_cast<uint8_t>(Read(reader, 1));
  p->alternateScan = static_cast<uint8_t>(Read(reader, 1));
  p->SetRepeatFirstField(Read(reader, 1) != 0);
  Read(reader, 1);  // chroma_420_type
  p->SetProgressiveFrame(Read(reader, 1) != 0);
  const bool composite = Read(reader, 1) != 0;

  if (type == kMDPictureI && p->concealmentMotionVectors == 0 &&
      (p->fCode[0][0] != 15 || p->fCode[0][1] != 15)) {
    if (!repair) return false;
    p->fCode[0][0] = p->fCode[0][1] = 15;
  }
  if (composite) {
    if (reader->EnsureBits(20) < 20) return false;
    Read(reader, 20);
  }

  const MDSequenceHeader* sequence = p->GetSequence();
  const bool frame = structure == kPictureFrame;
  // A missing sequence is handled by the interlaced branch below.
  if (sequence != nullptr && sequence->progressiveSequence != 0) {
    if (!frame) return false;
    if (p->GetRepeatFirstField()) {
      // In a progressive sequence the repeat flag repeats whole frames: the masked bits go from
      // the default 1 to 2, or to 3 when the top field flag is set as well.
      p->traits.mFlags = (p->traits.mFlags & ~kMDDisplayRepeatMask) | 2u | (p->GetTopFieldFirst() ? 1u : 0u);
    } else if (p->GetTopFieldFirst() && (tolerance & kMDTolerateTopFieldFirst) == 0) {
      // Without a repeat the top field flag has no meaning in a progressive sequence, so it is an
      // error unless tolerated.
      return false;
    }
    if (p->GetProgressiveFrame() && p->framePredFrameDCT == 0) return false;
  } else if (p->GetRepeatFirstField() && !p->GetProgressiveFrame()) {
    // In an interlaced sequence a field may be repeated only if both fields come from the same
    // instant.
    return false;
  }
  if (!frame && p->GetProgressiveFrame()) return false;
  return true;
}

bool ParseSliceHeader(MDSliceHeader* slice, CBitSource* reader, uint32_t startCode, int32_t tolerance) {
  // Five bits of quantiser code and the first extra-information flag.
  if (reader->EnsureBits(6) < 6) return false;
  // The low byte of the start code is the macroblock row, counted from 1.
  slice->verticalPosition = static_cast<int32_t>(startCode & 0xFF);
  const uint32_t code = Read(reader, 5);
  // Without a picture the linear table applies. Code 10 gives 20 there and 12 in the other one.
  const int32_t qScaleType = slice->picture != nullptr && slice->picture->qScaleType != 0 ? 1 : 0;
  int32_t scale = kMDQuantiserScale[qScaleType][code];
  if (scale == 0) {
    if ((tolerance & kMDTolerateQuantiserZero) == 0) return false;
    // A tolerated zero becomes the smallest scale, so that coefficients are not all multiplied
    // away.
    scale = 1;
  }
  slice->quantiserScale = static_cast<int16_t>(scale);
  return SkipExtraInformation(reader);
}

// Compares size, timing and rate exactly, and the buffer size in its low 21 bits. Matrices, chroma
// format and display size are left out, so sequences that differ in those still count as the same.
// Extensions change several compared fields, so both headers should be parsed to the same stage.
bool SameSequenceAs(const MDSequenceHeader& a, const MDSequenceHeader& b) {
  return a.width == b.width && a.height == b.height && a.pelAspectRatio == b.pelAspectRatio &&
         a.frameRate == b.frameRate && a.bitRate == b.bitRate &&
         (a.vbvBufferSize & 0x1FFFFF) == (b.vbvBufferSize & 0x1FFFFF) &&
         a.constrainedParameters == b.constrainedParameters;
}
