#pragma once
// The numeric rules an NVENC encoding session applies when it fills and
// changes its initialisation: default maximum bit rate, the constant-QP
// ladder, the rate-control mode the device can honour, the plane rounding a
// buffer format needs and the VUI colour description. Kept free of the
// runtime so each rule can be checked on its own.
#include <cstdint>

#include "media/color_spec.h"

// A maximum of 0 or less means "one and a half times the average". Computed
// wide and capped, so a large average cannot wrap into a negative maximum.
int32_t NVENCEffectiveMaxBitRate(int32_t averageBitRate, int32_t maxBitRate);

// Plain blocks (no member defaults): the session's runtime parameter blocks
// embed them and are cleared whole.
struct NVENCConstQP {
  uint32_t qpInterP;
  uint32_t qpInterB;
  uint32_t qpIntra;
  constexpr bool operator==(const NVENCConstQP&) const = default;
};

// Quantisers for constant-QP encoding: finer as the bit rate (bits per
// second) grows.
NVENCConstQP NVENCConstQPForBitRate(int64_t bitRate);

// The rate-control fields a session sets itself.
struct NVENCRateControl {
  uint32_t rateControlMode = 0;
  NVENCConstQP constQP{};
  uint32_t averageBitRate = 0;
  uint32_t maxBitRate = 0;
  uint32_t enableInitialRCQP = 0;
  uint32_t enableAQ = 0;
};

// Puts the ladder's quantisers for the bit rate into the block; fixed
// quantisers leave no room for an initial QP or adaptive quantisation, so
// both are switched off. Logs the choice to the global logger.
void ApplyNVENCConstQP(NVENCRateControl& rc, int64_t bitRate);

// The device's supported modes as a bit mask; a failed query or 0 means
// "VBR and CBR" (3), as every device offers those.
uint32_t NVENCSupportedRateControlModes(bool queried, int32_t mask);

// Constant QP (0) stays; a mode that shares a bit with the mask stays;
// anything else falls back to VBR (1) when offered, else the mask's CBR bit.
uint32_t NVENCResolveRateControlMode(uint32_t requested, uint32_t supportedMask);

// Allocation rounding the encoder needs for the raw pictures of a buffer
// format; 1 means no rounding in that direction.
struct NVENCPlaneAlignment {
  int32_t width = 1;
  int32_t height = 1;
  constexpr bool operator==(const NVENCPlaneAlignment&) const = default;
};
NVENCPlaneAlignment NVENCPlaneAlignmentFor(int32_t bufferFormat);

// The video signal fields of the codec's VUI.
struct NVENCVuiSignal {
  uint32_t videoSignalTypePresentFlag;
  uint32_t videoFormat;
  uint32_t videoFullRangeFlag;
  uint32_t colourDescriptionPresentFlag;
  uint32_t colourPrimaries;
  uint32_t transferCharacteristics;
  uint32_t colourMatrix;
  constexpr bool operator==(const NVENCVuiSignal&) const = default;
};

// Writes the signal type when the colour spec is not the default or asks for
// full range, and the colour description only when its codes differ from the
// default; a default limited-range colour spec leaves the fields as they are.
void ApplyNVENCColorSpec(CColorSpec spec, NVENCVuiSignal& vui);
