#pragma once
// Codec codes with their readable names and coarse stream kinds, the codec
// format and frame-rate values that describe a stream, and the conversion of
// a ratio of two numbers into a frame rate that snaps to the rates in use.
#include <cstdint>

// A codec code: a four-character code is the 32-bit integer whose most
// significant byte is the first character; 0 means none, 1 custom.
using CodecFourCC = int32_t;

constexpr CodecFourCC MakeCodecFourCC(const char (&text)[5]) {
  return static_cast<CodecFourCC>((static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
                                  (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
                                  (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
                                  static_cast<uint32_t>(static_cast<uint8_t>(text[3])));
}

inline constexpr CodecFourCC kCodecNone = 0;
inline constexpr CodecFourCC kCodecCustom = 1;
inline constexpr CodecFourCC kCodecAAC = MakeCodecFourCC("aAAC");
inline constexpr CodecFourCC kCodecAC3 = MakeCodecFourCC("aAC3");
inline constexpr CodecFourCC kCodecAIFF = MakeCodecFourCC("aAIF");
inline constexpr CodecFourCC kCodecMP1 = MakeCodecFourCC("aMP1");
inline constexpr CodecFourCC kCodecMP2 = MakeCodecFourCC("aMP2");
inline constexpr CodecFourCC kCodecMP3 = MakeCodecFourCC("aMP3");
inline constexpr CodecFourCC kCodecLinearPCM = MakeCodecFourCC("aPCM");
inline constexpr CodecFourCC kCodecWAV = MakeCodecFourCC("aWAV");
inline constexpr CodecFourCC kCodecLog = MakeCodecFourCC("oLog");
inline constexpr CodecFourCC kCodecTable = MakeCodecFourCC("oTab");
inline constexpr CodecFourCC kCodecH264 = MakeCodecFourCC("v264");
inline constexpr CodecFourCC kCodecH265 = MakeCodecFourCC("v265");
inline constexpr CodecFourCC kCodecMPEG4 = MakeCodecFourCC("vMP4");
inline constexpr CodecFourCC kCodecMPEG12 = MakeCodecFourCC("vMPV");
inline constexpr CodecFourCC kCodecRawVideoDump = MakeCodecFourCC("vRDF");
inline constexpr CodecFourCC kCodecRawVideo = MakeCodecFourCC("vRaw");

enum CodecStreamKind : int32_t {
  kCodecStreamNone = 0,
  kCodecStreamCustom = 1,
  kCodecStreamTable = 2,
  kCodecStreamVideo = 3,
  kCodecStreamAudio = 4,
  kCodecStreamLog = 5,
};

// "AAC", "H.264", ...; "<Unknown>" for a code outside the table. Never null.
const char* GetCodecName(CodecFourCC code);
// The stream kind of a code; None for a code outside the table.
CodecStreamKind GetCodecStreamKind(CodecFourCC code);
// "None", "Custom", "Table", "Video", "Audio", "Log"; "<Unknown>" otherwise.
const char* GetCodecStreamKindName(CodecStreamKind kind);

// a / b, or 0 when b is 0.
double RationalToDouble(int32_t a, int32_t b);

// A stream's codec, bitrate and maximum bitrate; 0 (or a negative rate) means
// unset.
struct CCodecFormat {
  CodecFourCC format = kCodecNone;
  int32_t bitrate = 0;
  int32_t maxBitrate = 0;

  // For each field: equal, or either unset.
  bool IsCompatible(const CCodecFormat& other) const;
  // Each field set in other replaces this one's.
  void OverrideFrom(const CCodecFormat& other);
  // Each field unset here takes other's value.
  void CompleteFrom(const CCodecFormat& other);

  friend bool operator==(const CCodecFormat&, const CCodecFormat&) = default;
};

// Frames per second as a ratio and as a double; a value below 1e-6 is unset.
struct CFrameRate {
  int32_t numerator = 0;
  int32_t denominator = 0;
  double value = 0.0;

  static constexpr double kEpsilon = 1e-6;

  bool IsSet() const { return value >= kEpsilon; }
  double GetValue() const { return value; }
  // |value - numerator / denominator| < 1e-6 (never with denominator 0).
  bool IsRational() const;

  // Either unset, or the values within 1e-6.
  bool IsCompatible(const CFrameRate& other) const;
  // When other is set, all three fields are taken from it.
  void OverrideFrom(const CFrameRate& other);
  // When this is unset, all three fields are taken from other.
  void CompleteFrom(const CFrameRate& other);

  // The rate a / b: a known rate within 1e-6 (30000/1001, 25/1, ...), else
  // the last whole multiple g (1..60, 1000, 1001) that makes both g x a and
  // g x b whole, else thousandths (value rounded down to them when snap is
  // set, else a / b). Either term below 1e-6, or a / b beyond 2,000,000 with
  // no fitting multiple, leaves the rate unset (all 0).
  void SetFromRatio(double a, double b, bool snap);

  // Scaling through SetFromRatio: a rational rate scales its ratio (integer
  // factors snap), otherwise the value is scaled without snapping.
  CFrameRate& operator*=(int32_t k);
  CFrameRate& operator/=(int32_t k);
  CFrameRate& operator*=(double x);
  CFrameRate& operator/=(double x);

  friend bool operator==(const CFrameRate&, const CFrameRate&) = default;
};
