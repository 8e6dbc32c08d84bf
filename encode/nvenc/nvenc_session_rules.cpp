#include "encode/nvenc/nvenc_session_rules.h"

#include <limits>

#include "base/logging/relay_logger.h"

int32_t NVENCEffectiveMaxBitRate(int32_t averageBitRate, int32_t maxBitRate) {
  if (maxBitRate > 0) return maxBitRate;
  const int64_t derived = static_cast<int64_t>(averageBitRate) * 3 / 2;
  if (derived > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (derived < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(derived);
}

NVENCConstQP NVENCConstQPForBitRate(int64_t bitRate) {
  struct Step {
    int64_t atLeast;
    NVENCConstQP qp;
  };
  static constexpr Step kLadder[] = {
      {100'000'000, {16, 16, 16}}, {80'000'000, {17, 17, 17}}, {60'000'000, {18, 18, 18}},
      {45'000'000, {20, 20, 20}},  {35'000'000, {22, 22, 22}}, {25'000'000, {24, 24, 24}},
      {15'000'000, {26, 26, 26}},
  };
  for (const Step& step : kLadder)
    if (bitRate >= step.atLeast) return step.qp;
  return {28, 31, 25};
}

void ApplyNVENCConstQP(NVENCRateControl& rc, int64_t bitRate) {
  rc.constQP = NVENCConstQPForBitRate(bitRate);
  rc.enableInitialRCQP = 0;
  rc.enableAQ = 0;
  GlobalLogPrintf("NVidiaVideoEncodingSession::Configure", kLogInfo,
                  "NV_ENC_PARAMS_RC_CONSTQP {qpInterP %d, qpInterB %d, qpIntra %d) for bitrate "
                  "%.1f Mbps",
                  static_cast<int>(rc.constQP.qpInterP), static_cast<int>(rc.constQP.qpInterB),
                  static_cast<int>(rc.constQP.qpIntra), static_cast<double>(bitRate) / 1'000'000.0);
}

uint32_t NVENCSupportedRateControlModes(bool queried, int32_t mask) {
  return queried && mask != 0 ? static_cast<uint32_t>(mask) : 3u;
}

uint32_t NVENCResolveRateControlMode(uint32_t requested, uint32_t supportedMask) {
  if (requested == 0 || (requested & supportedMask) != 0) return requested;
  return (supportedMask & 1u) != 0 ? 1u : (supportedMask & 2u);
}

NVENCPlaneAlignment NVENCPlaneAlignmentFor(int32_t bufferFormat) {
  switch (bufferFormat) {
    case 0x2:
    case 0x20: return {16, 32};
    case 0x3:
    case 0x30: return {64, 32};
    case 0x200:
    case 0x2000: return {16, 16};
    case 0x300:
    case 0x3000: return {64, 16};
    default: return {1, 1};
  }
}

void ApplyNVENCColorSpec(CColorSpec spec, NVENCVuiSignal& vui) {
  const bool differs = (spec.mSpec & ~0x80u) != kDefaultColorSpec;
  if (!differs && !spec.IsFullRange()) return;
  vui.videoSignalTypePresentFlag = 1;
  vui.videoFormat = spec.GetVideoFormat();
  vui.videoFullRangeFlag = spec.IsFullRange() ? 1 : 0;
  if (!differs) return;
  vui.colourDescriptionPresentFlag = 1;
  vui.colourPrimaries = spec.GetPrimaries();
  vui.transferCharacteristics = spec.GetTransfer();
  vui.colourMatrix = spec.GetMatrix();
}
