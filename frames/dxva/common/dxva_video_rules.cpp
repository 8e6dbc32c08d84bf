/*
 * Maps a colour spec to the field values DXVA2 expects and ranks formats and decoder
 * configurations by fixed preference. The two score tables are plain lookups: ChooseDecoderFormat
 * runs one over the offered formats, and ProcessorChoiceScore lets the current render-target
 * format override the other. No state is kept and no platform call is made, so a result depends on
 * the arguments alone.
 */
#include "frames/dxva/common/dxva_video_rules.h"

CDXVAExtendedFormatFields DXVAExtendedFormatOf(CColorSpec colorSpec) {
  CDXVAExtendedFormatFields fields;
  fields.nominalRange = colorSpec.IsFullRange() ? 1 : 2;
  switch (colorSpec.GetMatrix()) {
    case 5:
    case 6:
      fields.transferMatrix = 2;
      break;
    case 7:
      fields.transferMatrix = 3;
      break;
    // Codes without a case, such as 9, take the BT.709 value; the two switches below fall back in
    // the same way.
    default:
      fields.transferMatrix = 1;
      break;
  }
  switch (colorSpec.GetPrimaries()) {
    case 4:
      fields.primaries = 3;
      break;
    case 5:
      fields.primaries = 4;
      break;
    case 6:
      fields.primaries = 5;
      break;
    case 7:
      fields.primaries = 6;
      break;
    default:
      fields.primaries = 2;
      break;
  }
  switch (colorSpec.GetTransfer()) {
    case 4:
      fields.transferFunction = 4;
      break;
    case 5:
      fields.transferFunction = 8;
      break;
    case 6:
      fields.transferFunction = 2;
      break;
    case 7:
      fields.transferFunction = 6;
      break;
    default:
      fields.transferFunction = 5;
      break;
  }
  return fields;
}

int32_t DecoderFormatScore(uint32_t format) {
  switch (format) {
    case kDXVAFormatYV12:
      return 90;
    case kDXVAFormatNV12:
      return 50;
    case kDXVAFormatBGRA:
      return 10;
    default:
      return 0;
  }
}

int32_t ProcessorFormatScore(uint32_t format) {
  switch (format) {
    case kDXVAFormatA8R8G8B8:
      return 90;
    case kDXVAFormatBGRA:
      return 50;
    case kDXVAFormatX8R8G8B8:
      return 40;
    case kDXVAFormatNV12:
      return 20;
    case kDXVAFormatYV12:
      return 10;
    default:
      return 0;
  }
}

int32_t ProcessorChoiceScore(uint32_t format, uint32_t currentFormat) {
  // A currentFormat of 0 means there is none; without that test a format of 0 would match it and
  // score 10000000 instead of 0.
  if (currentFormat != 0 && format == currentFormat) return kDXVACurrentFormatScore;
  return ProcessorFormatScore(format);
}

CDXVADecoderChoice ChooseDecoderFormat(std::span<const CDXVADecoderOffer> offers) {
  CDXVADecoderChoice best;
  for (size_t i = 0; i < offers.size(); ++i) {
    for (const uint32_t format : offers[i].formats) {
      const int32_t score = DecoderFormatScore(format);
      // best.score starts at 0, so a format scoring 0 is never taken. Ties keep the earlier
      // format: 50 then 50 stays, 50 then 90 moves on.
      if (score > best.score) best = {int32_t(i), offers[i].listIndex, format, score};
    }
  }
  return best;
}

int32_t ChooseDecoderConfig(std::span<const uint32_t> bitstreamRaw) {
  for (size_t i = 0; i < bitstreamRaw.size(); ++i) {
    if (bitstreamRaw[i] == 1) return int32_t(i);
  }
  // An empty list also gives 0, so a caller must know that a configuration exists before using the
  // index.
  return 0;
}
