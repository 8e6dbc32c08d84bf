#pragma once
// What the two ends of a stream say about themselves: the source (the phone
// app or capture device producing it) and the destination (this program),
// the names of their kinds, their log texts, the client subgroup that tells
// which of the maker's applications is at the other end, and the three-way
// comparison of the records' heads (kind, hardware, subgroup).
//
//   ZPSourceDescription source;
//   source.Signal = kZPSignalHighResCamera;
//   source.Hardware = kZPHardwareIOSDevice;
//   CStringBuilder text;
//   source.Describe(text);   // "[Signal:High-Res Camera Hardware:iOS Device]"
#include <cstdint>

#include "base/text/string_builder.h"

using ZPSignalKind = int32_t;
inline constexpr ZPSignalKind kZPSignalNone = 0;
inline constexpr ZPSignalKind kZPSignalScreenCapture = 1;
inline constexpr ZPSignalKind kZPSignalVideoCapture = 2;
inline constexpr ZPSignalKind kZPSignalHighResCamera = 3;
inline constexpr ZPSignalKind kZPSignalLowResCamera = 4;
inline constexpr ZPSignalKind kZPSignalMicrophoneAudio = 5;
inline constexpr ZPSignalKind kZPSignalLineAudio = 6;
inline constexpr ZPSignalKind kZPSignalSynthetic = 7;
inline constexpr ZPSignalKind kZPSignalDebugView = 8;

using ZPHardwareKind = int32_t;
inline constexpr ZPHardwareKind kZPHardwareNone = 0;
inline constexpr ZPHardwareKind kZPHardwareIOSDevice = 1;
inline constexpr ZPHardwareKind kZPHardwareAndroidDevice = 2;
inline constexpr ZPHardwareKind kZPHardwareMacComputer = 3;
inline constexpr ZPHardwareKind kZPHardwareWindowsComputer = 4;
inline constexpr ZPHardwareKind kZPHardwareLinuxComputer = 5;
inline constexpr ZPHardwareKind kZPHardwareCaptureDevice = 6;
inline constexpr ZPHardwareKind kZPHardwareCamera = 7;
inline constexpr ZPHardwareKind kZPHardwareMicrophone = 8;
inline constexpr ZPHardwareKind kZPHardwareStandaloneDevice = 9;

using ZPSinkKind = int32_t;
inline constexpr ZPSinkKind kZPSinkNone = 0;
inline constexpr ZPSinkKind kZPSinkStreaming = 1;
inline constexpr ZPSinkKind kZPSinkRecording = 2;
inline constexpr ZPSinkKind kZPSinkInfrastructure = 3;

// Which of the maker's applications a peer is; 11 and above: unspecified.
using ZPClientSubgroup = int32_t;
inline constexpr ZPClientSubgroup kZPClientSubgroupNone = 0;
inline constexpr ZPClientSubgroup Mirrovan = 1;
inline constexpr ZPClientSubgroup ZRF = 2;
inline constexpr ZPClientSubgroup QWKM = 3;
inline constexpr ZPClientSubgroup Probex = 4;
inline constexpr ZPClientSubgroup Trialbit = 5;
inline constexpr ZPClientSubgroup Castrel = 6;
inline constexpr ZPClientSubgroup Tarnix = 7;
inline constexpr ZPClientSubgroup TarnClientWin = 8;
inline constexpr ZPClientSubgroup TarnClientMac = 9;
inline constexpr ZPClientSubgroup TarnixLite = 10;
inline constexpr ZPClientSubgroup kZPClientSubgroupUnspecified = 11;

// The maker's manufacturer id, and the same id as older peers send it
// (shifted right by 12 bits).
inline constexpr uint64_t kZPMakerManufacturerID = 0x5D2B84F1C3A7960Eull;
inline constexpr uint64_t kZPMakerManufacturerIDShifted = kZPMakerManufacturerID >> 12;

// Names of the kinds; never null. Values below 1 are "None".
const char* SignalKindName(ZPSignalKind kind);
const char* HardwareKindName(ZPHardwareKind kind);
const char* SinkKindName(ZPSinkKind kind);
const char* ClientSubgroupName(ZPClientSubgroup subgroup);
CStringBuilder& AppendSignalKindName(CStringBuilder& text, ZPSignalKind kind);
CStringBuilder& AppendHardwareKindName(CStringBuilder& text, ZPHardwareKind kind);
CStringBuilder& AppendSinkKindName(CStringBuilder& text, ZPSinkKind kind);

// The client subgroup of a description: 0 unless manufacturer is the
// maker's id (either form), else the low 12 bits of subgroup, 11 at most.
ZPClientSubgroup ZPClientSubgroupOf(uint64_t manufacturer, uint64_t subgroup);

// "<date> <time>" of a build stamp (seconds since 1970 UTC) at utcOffset
// seconds; an offset beyond one day either way means UTC-8.
CStringBuilder BuildStampText(uint64_t stamp, int64_t utcOffset);

// The first three fields of either description: signal or sink kind,
// hardware kind, subgroup bits.
struct ZPDescriptionHead {
  int32_t Kind = 0;
  int32_t Hardware = 0;
  uint64_t Subgroup = 0;
};

// -1, 0 or 1: the first of Kind, Hardware and Subgroup that differs decides,
// each compared as an unsigned number of its width.
int32_t ZPCompareHeads(const ZPDescriptionHead& a, const ZPDescriptionHead& b);
inline bool operator==(const ZPDescriptionHead& a, const ZPDescriptionHead& b) {
  return ZPCompareHeads(a, b) == 0;
}
inline bool operator!=(const ZPDescriptionHead& a, const ZPDescriptionHead& b) {
  return ZPCompareHeads(a, b) != 0;
}

// The comparison as a chain: made, it compares the whole heads; each step
// compares one more part only while the result is still 0, so nothing is
// read once an earlier part decided.
//
//   int32_t order = ZPHeadComparison(a, b).Then(&ZPDescriptionHead::Hardware).Result();
class ZPHeadComparison {
 public:
  ZPHeadComparison(const ZPDescriptionHead& a, const ZPDescriptionHead& b);
  ZPHeadComparison& Then(int32_t ZPDescriptionHead::*field);
  ZPHeadComparison& Then(uint64_t ZPDescriptionHead::*field);
  // Compares the two whole heads.
  ZPHeadComparison& ThenHeads();
  int32_t Result() const { return mResult; }

 private:
  const ZPDescriptionHead& mA;
  const ZPDescriptionHead& mB;
  int32_t mResult = 0;
};

// The device and application that produce a stream. A value: copies copy
// the texts.
struct ZPSourceDescription {
  ZPSignalKind Signal = kZPSignalNone;
  ZPHardwareKind Hardware = kZPHardwareNone;
  uint64_t Subgroup = 0;      // the low 12 bits: the maker's client subgroup
  uint64_t ModelID = 0;       // the endpoint derives the peer's build from it
  uint64_t Signature = 0;
  uint64_t Manufacturer = 0;
  CStringBuilder SourceType;
  CStringBuilder Source;
  CStringBuilder Version;
  uint64_t UpdateDate = 0;    // build stamp, seconds since 1970 UTC; 0 unknown
  // Carried along, not read here.
  uint64_t Extra64[6] = {};
  int32_t Extra32[3] = {};

  // Signal 1 (screen capture), Hardware 1 (iOS device), Subgroup 0: the
  // head of the endpoints' default source description.
  void InitHead();
  ZPDescriptionHead Head() const { return {Signal, Hardware, Subgroup}; }
  uint64_t GetSubgroup() const { return Subgroup; }
  uint64_t GetManufacturer() const { return Manufacturer; }
  ZPClientSubgroup GetClientSubgroup() const;
  // "Signal:<name> Hardware:<name>" and " Subgroup:%llx" when not 0.
  void PrintKindFields(CStringBuilder& text) const;
  // "[" PrintKindFields "]".
  void PrintKind(CStringBuilder& text) const;
  // "[" PrintKindFields, the set fields, "]".
  void Describe(CStringBuilder& text) const;

  // The peer application's build: for an iOS device 1662 when Signature is 0
  // or 1, else 1663 when ModelID is 0, else ModelID; other hardware: ModelID.
  static int64_t GetBuildNumber(const ZPSourceDescription& source);
  // The short label of the statistics view: the application's letters and
  // the Version text after its name ("KR 1.0.x", "VQ 3.4"), "UNK" and the
  // whole Version for an unknown one, "KR" and the build for no Version.
  static void AppendSourceLabel(CStringBuilder& text, const ZPSourceDescription& source);
};

// The client that receives a stream (this program).
struct ZPDestinationDescription {
  ZPSinkKind Sink = kZPSinkNone;
  ZPHardwareKind Hardware = kZPHardwareNone;
  uint64_t Subgroup = 0;
  uint64_t ModelID = 0;
  uint64_t Signature = 0;
  uint64_t Manufacturer = 0;
  uint64_t UpdateDate = 0;    // build stamp, seconds since 1970 UTC; 0 unknown
  CStringBuilder DestinationType;
  CStringBuilder Destination;
  CStringBuilder Version;
  CStringBuilder Platform;
  int32_t CPUCount = 0;       // 0 or less: unknown
  int32_t CPUSpeed = 0;       // MHz; 0 or less: unknown
  // Carried along, not read here.
  uint64_t Extra64[6] = {};
  int32_t Extra32[3] = {};

  ZPDescriptionHead Head() const { return {Sink, Hardware, Subgroup}; }
  uint64_t GetSubgroup() const { return Subgroup; }
  uint64_t GetManufacturer() const { return Manufacturer; }
  ZPClientSubgroup GetClientSubgroup() const;
  // "Sink:<name> Hardware:<name>" and " Subgroup:%llx" when not 0.
  void PrintKindFields(CStringBuilder& text) const;
  void PrintKind(CStringBuilder& text) const;
  void Describe(CStringBuilder& text) const;
};
