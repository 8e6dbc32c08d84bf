#include "streaming/session/peer_descriptions.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "base/system/build_stamp.h"

namespace {

// names[0] is "None" (every value below 1), names[count - 1] the name of
// every value from count - 1 up.
template <int32_t N>
const char* DescKindName(const char* const (&names)[N], int32_t value) {
  if (value < 1) return names[0];
  return value < N - 1 ? names[value] : names[N - 1];
}

constexpr const char* kSignalKindNames[] = {
    "None",          "Screen Capture", "Video Capture", "High-Res Camera",   "Low-Res Camera",
    "Microphone Audio", "Line Audio",  "Synthetic",     "Debug View",        "Unspecified Signal"};
constexpr const char* kHardwareKindNames[] = {
    "None",          "iOS Device",     "Android Device", "Mac Computer", "Windows Computer",
    "Linux Computer", "Capture Device", "Camera",        "Microphone",   "Standalone Device",
    "Generic Device"};
constexpr const char* kSinkKindNames[] = {"None", "Streaming", "Recording", "Infrastructure",
                                          "Unspecified Sink"};
constexpr const char* kClientSubgroupNames[] = {
    "None",     "Mirrovan", "ZRF",           "QWKM",          "Probex",     "Trialbit",
    "Castrel",  "Tarnix",   "TarnClientWin", "TarnClientMac", "TarnixLite", "Unspecified Subgroup"};

CStringBuilder& DescAppendName(CStringBuilder& text, const char* name) {
  return text << (name != nullptr ? name : "<null>");
}

// The offset Describe prints build stamps at: outside one day, so UTC-8.
constexpr int64_t kDescribeStampOffset = 10000000;

// A three-way compare of two unsigned values.
template <class T>
int32_t DescOrder(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

void DescAppendHex(CStringBuilder& text, const char* label, uint64_t value) {
  if (value != 0) text.AppendFormat(48, "%s%llx", label, static_cast<unsigned long long>(value));
}

void DescAppendQuoted(CStringBuilder& text, const char* label, const CStringBuilder& value) {
  if (!value.IsEmpty()) text << label << "\"" << value << "\"";
}

void DescAppendUpdateDate(CStringBuilder& text, uint64_t stamp) {
  if (stamp == 0) return;
  text.AppendFormat(48, " UpdateDate:%llu (", static_cast<unsigned long long>(stamp));
  text << BuildStampText(stamp, kDescribeStampOffset) << ")";
}

void DescAppendKindFields(CStringBuilder& text, const char* kindLabel, const char* kindName,
                      ZPHardwareKind hardware, uint64_t subgroup) {
  text << kindLabel;
  DescAppendName(text, kindName);
  text << " Hardware:";
  AppendHardwareKindName(text, hardware);
  DescAppendHex(text, " Subgroup:", subgroup);
}

}  // namespace

const char* SignalKindName(ZPSignalKind kind) { return DescKindName(kSignalKindNames, kind); }
const char* HardwareKindName(ZPHardwareKind kind) { return DescKindName(kHardwareKindNames, kind); }
const char* SinkKindName(ZPSinkKind kind) { return DescKindName(kSinkKindNames, kind); }
const char* ClientSubgroupName(ZPClientSubgroup subgroup) {
  return DescKindName(kClientSubgroupNames, subgroup);
}

CStringBuilder& AppendSignalKindName(CStringBuilder& text, ZPSignalKind kind) {
  return DescAppendName(text, SignalKindName(kind));
}
CStringBuilder& AppendHardwareKindName(CStringBuilder& text, ZPHardwareKind kind) {
  return DescAppendName(text, HardwareKindName(kind));
}
CStringBuilder& AppendSinkKindName(CStringBuilder& text, ZPSinkKind kind) {
  return DescAppendName(text, SinkKindName(kind));
}

ZPClientSubgroup ZPClientSubgroupOf(uint64_t manufacturer, uint64_t subgroup) {
  if (manufacturer != kZPMakerManufacturerID && manufacturer != kZPMakerManufacturerIDShifted) {
    return kZPClientSubgroupNone;
  }
  const uint64_t low = subgroup & 0xFFF;
  return low > kZPClientSubgroupUnspecified ? kZPClientSubgroupUnspecified
                                             : static_cast<ZPClientSubgroup>(low);
}

CStringBuilder BuildStampText(uint64_t stamp, int64_t utcOffset) {
  // Stamps beyond the signed range are far in the future, not before 1970:
  // the formatter shows them as its last day.
  const int64_t seconds = stamp > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                   : static_cast<int64_t>(stamp);
  char date[12];
  char time[9];
  FormatBuildStamp(date, time, seconds, utcOffset);
  CStringBuilder text;
  text << date << " " << time;
  return text;
}

// ---- Heads

int32_t ZPCompareHeads(const ZPDescriptionHead& a, const ZPDescriptionHead& b) {
  if (&a == &b) return 0;
  int32_t order = DescOrder(static_cast<uint32_t>(a.Kind), static_cast<uint32_t>(b.Kind));
  if (order == 0) order = DescOrder(static_cast<uint32_t>(a.Hardware), static_cast<uint32_t>(b.Hardware));
  if (order == 0) order = DescOrder(a.Subgroup, b.Subgroup);
  return order;
}

ZPHeadComparison::ZPHeadComparison(const ZPDescriptionHead& a, const ZPDescriptionHead& b)
    : mA(a), mB(b), mResult(ZPCompareHeads(a, b)) {}

ZPHeadComparison& ZPHeadComparison::Then(int32_t ZPDescriptionHead::*field) {
  if (mResult == 0) mResult = DescOrder(static_cast<uint32_t>(mA.*field), static_cast<uint32_t>(mB.*field));
  return *this;
}

ZPHeadComparison& ZPHeadComparison::Then(uint64_t ZPDescriptionHead::*field) {
  if (mResult == 0) mResult = DescOrder(mA.*field, mB.*field);
  return *this;
}

ZPHeadComparison& ZPHeadComparison::ThenHeads() {
  if (mResult == 0) mResult = ZPCompareHeads(mA, mB);
  return *this;
}

// ---- Source description

void ZPSourceDescription::InitHead() {
  Signal = kZPSignalScreenCapture;
  Hardware = kZPHardwareIOSDevice;
  Subgroup = 0;
}

ZPClientSubgroup ZPSourceDescription::GetClientSubgroup() const {
  return ZPClientSubgroupOf(Manufacturer, Subgroup);
}

void ZPSourceDescription::PrintKindFields(CStringBuilder& text) const {
  DescAppendKindFields(text, "Signal:", SignalKindName(Signal), Hardware, Subgroup);
}

void ZPSourceDescription::PrintKind(CStringBuilder& text) const {
  text << "[";
  PrintKindFields(text);
  text << "]";
}

void ZPSourceDescription::Describe(CStringBuilder& text) const {
  text << "[";
  PrintKindFields(text);
  DescAppendHex(text, " ModelID:", ModelID);
  DescAppendHex(text, " Signature:", Signature);
  DescAppendHex(text, " Manufacturer:", Manufacturer);
  DescAppendQuoted(text, " SourceType:", SourceType);
  DescAppendQuoted(text, " Source:", Source);
  DescAppendQuoted(text, " Version:", Version);
  DescAppendUpdateDate(text, UpdateDate);
  const ZPClientSubgroup client = GetClientSubgroup();
  if (client != 0) text << " BriskoSubgroup:" << ClientSubgroupName(client);
  text << "]";
}

int64_t ZPSourceDescription::GetBuildNumber(const ZPSourceDescription& source) {
  if (source.Hardware != kZPHardwareIOSDevice) return static_cast<int64_t>(source.ModelID);
  if (source.Signature <= 1) return 1662;
  return source.ModelID == 0 ? 1663 : static_cast<int64_t>(source.ModelID);
}

void ZPSourceDescription::AppendSourceLabel(CStringBuilder& text, const ZPSourceDescription& source) {
  struct Marker {
    const char* name;
    const char* label;
  };
  static constexpr Marker kMarkers[] = {{"Mirro Van", "KR"}, {"Tarnix", "VQ"}, {"Probex", "PBX"}};
  const char* version = source.Version.GetText();
  if (version == nullptr || version[0] == '\0') {
    text.AppendFormat(32, "KR%lld", static_cast<long long>(GetBuildNumber(source)));
    return;
  }
  const std::string_view whole(version, static_cast<size_t>(source.Version.GetLength()));
  for (const Marker& marker : kMarkers) {
    const size_t at = whole.find(marker.name);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = whole.substr(at + std::char_traits<char>::length(marker.name));
    text << marker.label;
    text.Append(rest.data(), static_cast<int32_t>(rest.size()));
    return;
  }
  text << "UNK";
  text.Append(whole.data(), static_cast<int32_t>(whole.size()));
}

// ---- Destination description

ZPClientSubgroup ZPDestinationDescription::GetClientSubgroup() const {
  return ZPClientSubgroupOf(Manufacturer, Subgroup);
}

void ZPDestinationDescription::PrintKindFields(CStringBuilder& text) const {
  DescAppendKindFields(text, "Sink:", SinkKindName(Sink), Hardware, Subgroup);
}

void ZPDestinationDescription::PrintKind(CStringBuilder& text) const {
  text << "[";
  PrintKindFields(text);
  text << "]";
}

void ZPDestinationDescription::Describe(CStringBuilder& text) const {
  text << "[";
  PrintKindFields(text);
  const ZPClientSubgroup client = GetClientSubgroup();
  if (client != 0) text << " BriskoSubgroup:" << ClientSubgroupName(client);
  DescAppendHex(text, " ModelID:", ModelID);
  DescAppendHex(text, " Signature:", Signature);
  DescAppendHex(text, " Manufacturer:", Manufacturer);
  DescAppendQuoted(text, " DestinationType:", DestinationType);
  DescAppendQuoted(text, " Destination:", Destination);
  DescAppendQuoted(text, " Version:", Version);
  DescAppendUpdateDate(text, UpdateDate);
  if (CPUCount > 0) text.AppendFormat(32, " CPUCount:%d", CPUCount);
  if (CPUSpeed > 0) text.AppendFormat(32, " CPUSpeed:%dMHz", CPUSpeed);
  DescAppendQuoted(text, " Platform:", Platform);
  text << "]";
}
