#include "media/codec_format.h"

#include <algorithm>
#include <cmath>

namespace {

struct CCodecEntry {
  CodecFourCC code;
  const char* name;
  CodecStreamKind kind;
};

constexpr CCodecEntry kCodecs[] = {
    {kCodecNone, "None", kCodecStreamNone},
    {kCodecCustom, "Custom", kCodecStreamCustom},
    {kCodecAAC, "AAC", kCodecStreamAudio},
    {kCodecAC3, "AC-3", kCodecStreamAudio},
    {kCodecAIFF, "AIFF", kCodecStreamAudio},
    {kCodecMP1, "MP1", kCodecStreamAudio},
    {kCodecMP2, "MP2", kCodecStreamAudio},
    {kCodecMP3, "MP3", kCodecStreamAudio},
    {kCodecLinearPCM, "LinearPCM", kCodecStreamAudio},
    {kCodecWAV, "WAV", kCodecStreamAudio},
    {kCodecLog, "Log", kCodecStreamLog},
    {kCodecTable, "Table", kCodecStreamTable},
    {kCodecH264, "H.264", kCodecStreamVideo},
    {kCodecH265, "H.265", kCodecStreamVideo},
    {kCodecMPEG4, "MPEG-4", kCodecStreamVideo},
    {kCodecMPEG12, "MPEG-1/2", kCodecStreamVideo},
    {kCodecRawVideoDump, "RawVideoDump", kCodecStreamVideo},
    {kCodecRawVideo, "RawVideo", kCodecStreamVideo},
};

const CCodecEntry* FindCodec(CodecFourCC code) {
  for (const CCodecEntry& entry : kCodecs) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// Rates in common use, tried in this order.
struct CKnownRate {
  int32_t numerator;
  int32_t denominator;
};
constexpr CKnownRate kKnownRates[] = {
    {5, 1},     {60, 11},  {6, 1},          {20, 3}, {15, 2},    {60, 7},
    {10, 1},    {12, 1},   {15, 1},         {24000, 1001},       {24, 1},
    {25, 1},    {30000, 1001},              {30, 1}, {48, 1},    {50, 1},
    {60000, 1001},         {60, 1},
};

// Whole multiples tried on a ratio; the last that makes both terms whole wins.
constexpr int32_t kMultipliers[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                    14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                    27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
                                    40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52,
                                    53, 54, 55, 56, 57, 58, 59, 60, 1000, 1001};

bool IsWhole(double x) { return x - std::trunc(x) <= CFrameRate::kEpsilon; }

}  // namespace

const char* GetCodecName(CodecFourCC code) {
  const CCodecEntry* entry = FindCodec(code);
  return entry != nullptr ? entry->name : "<Unknown>";
}

CodecStreamKind GetCodecStreamKind(CodecFourCC code) {
  const CCodecEntry* entry = FindCodec(code);
  return entry != nullptr ? entry->kind : kCodecStreamNone;
}

const char* GetCodecStreamKindName(CodecStreamKind kind) {
  switch (kind) {
    case kCodecStreamNone: return "None";
    case kCodecStreamCustom: return "Custom";
    case kCodecStreamTable: return "Table";
    case kCodecStreamVideo: return "Video";
    case kCodecStreamAudio: return "Audio";
    case kCodecStreamLog: return "Log";
  }
  return "<Unknown>";
}

double RationalToDouble(int32_t a, int32_t b) {
  return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b);
}

// ---- CCodecFormat

bool CCodecFormat::IsCompatible(const CCodecFormat& other) const {
  const bool formatFits = format == other.format || format == 0 || other.format == 0;
  const bool bitrateFits = bitrate == other.bitrate || bitrate <= 0 || other.bitrate <= 0;
  const bool maxFits = maxBitrate == other.maxBitrate || maxBitrate <= 0 || other.maxBitrate <= 0;
  return formatFits && bitrateFits && maxFits;
}

void CCodecFormat::OverrideFrom(const CCodecFormat& other) {
  if (other.format != 0) format = other.format;
  if (other.bitrate > 0) bitrate = other.bitrate;
  if (other.maxBitrate > 0) maxBitrate = other.maxBitrate;
}

void CCodecFormat::CompleteFrom(const CCodecFormat& other) {
  if (format == 0) format = other.format;
  if (bitrate <= 0) bitrate = other.bitrate;
  if (maxBitrate <= 0) maxBitrate = other.maxBitrate;
}

// ---- CFrameRate

bool CFrameRate::IsRational() const {
  if (denominator == 0) return false;
  return std::fabs(value - RationalToDouble(numerator, denominator)) < kEpsilon;
}

bool CFrameRate::IsCompatible(const CFrameRate& other) const {
  if (!IsSet() || !other.IsSet()) return true;
  return std::fabs(value - other.value) < kEpsilon;
}

void CFrameRate::OverrideFrom(const CFrameRate& other) {
  if (other.IsSet()) *this = other;
}

void CFrameRate::CompleteFrom(const CFrameRate& other) {
  if (!IsSet()) *this = other;
}

void CFrameRate::SetFromRatio(double a, double b, bool snap) {
  numerator = 0;
  denominator = 0;
  value = 0.0;
  // The negated form also refuses NaN.
  if (!(a >= kEpsilon) || !(b >= kEpsilon)) return;
  const double d = a / b;

  for (const CKnownRate& rate : kKnownRates) {
    const double r = static_cast<double>(rate.numerator) / static_cast<double>(rate.denominator);
    if (d - r >= -kEpsilon && d - r <= kEpsilon) {
      numerator = rate.numerator;
      denominator = rate.denominator;
      value = r;
      return;
    }
  }

  // Every multiple tried keeps g x max(a, b) within 2,000,000,000, so the
  // whole parts fit in 32 bits.
  const double limit = std::min(1001.0, 2000000000.0 / std::max(a, b));
  bool fitted = false;
  for (int32_t g : kMultipliers) {
    if (static_cast<double>(g) > limit) break;
    const double ga = static_cast<double>(g) * a;
    const double gb = static_cast<double>(g) * b;
    // A product within 1e-6 above 0 counts as whole too; as a denominator
    // it would make the rate infinite.
    if (IsWhole(ga) && IsWhole(gb) && gb >= 1.0) {
      numerator = static_cast<int32_t>(ga);
      denominator = static_cast<int32_t>(gb);
      fitted = true;
    }
  }
  if (fitted) {
    value = static_cast<double>(numerator) / static_cast<double>(denominator);
    return;
  }

  if (d <= 2000000.0) {
    denominator = 1000;
    numerator = static_cast<int32_t>(a * 1000.0 / b);
    value = snap ? static_cast<double>(numerator) / 1000.0 : d;
  }
}

CFrameRate& CFrameRate::operator*=(int32_t k) {
  if (IsRational()) {
    SetFromRatio(static_cast<double>(k) * numerator, denominator, true);
  } else {
    SetFromRatio(static_cast<double>(k) * value, 1.0, false);
  }
  return *this;
}

CFrameRate& CFrameRate::operator/=(int32_t k) {
  if (IsRational()) {
    SetFromRatio(numerator, static_cast<double>(k) * denominator, true);
  } else {
    SetFromRatio(value, static_cast<double>(k), false);
  }
  return *this;
}

CFrameRate& CFrameRate::operator*=(double x) {
  if (IsRational()) {
    SetFromRatio(x * numerator, denominator, false);
  } else {
    SetFromRatio(x * value, 1.0, false);
  }
  return *this;
}

CFrameRate& CFrameRate::operator/=(double x) {
  if (IsRational()) {
    SetFromRatio(numerator, x * denominator, false);
  } else {
    SetFromRatio(value, x, false);
  }
  return *this;
}
