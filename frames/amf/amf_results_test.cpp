#include "frames/amf/amf_results.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/text/string_builder.h"
#include "frames/amf/amf_printers.h"

namespace {

TEST(AMFResultsTest, CodesMapBothWaysAndAreNamed) {
  EXPECT_EQ(MakeAMFResult(0), 0);
  EXPECT_EQ(static_cast<uint32_t>(MakeAMFResult(25)), 0x8BF60019u);
  EXPECT_EQ(AMFResultOfProgramResult(static_cast<UlqResult>(0x8BF60019u)), 25);
  EXPECT_EQ(AMFResultOfProgramResult(static_cast<UlqResult>(0x8BFA0001u)), 0);
  EXPECT_EQ(AMFResultOfProgramResult(0x0BF60019), 0);

  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BF60019u)),
               "AMF_INPUT_FULL (by SubmitInput if input queue is full)");
  EXPECT_STREQ(ResultName(MakeAMFResult(1)), "AMF_FAIL");
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BF60000u)), "UnknownError");
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BF6002Au)), "UnknownError");

  EXPECT_STREQ(AMFResultName(0), "AMF_OK");
  EXPECT_STREQ(AMFResultName(28), "AMF_INVALID_DATA_TYPE");
  EXPECT_STREQ(AMFResultName(41), "AMF_DEM_QUERY_OUTPUT_FAILED");
  EXPECT_EQ(AMFResultName(42), nullptr);
  EXPECT_EQ(AMFResultName(-1), nullptr);
}

TEST(AMFNamesTest, TablesNameTheirValuesAndOnlyThose) {
  const struct {
    const char* (*table)(int32_t);
    int32_t value;
    const char* name;
  } kCases[] = {
      {AMFMemoryTypeName, 3, "AMF_MEMORY_DX11"},
      {AMFMemoryTypeName, 8, "<unknown>"},
      {AMFSurfaceFormatName, 9, "AMF_SURFACE_YUY2"},
      {AMFPlaneTypeName, 3, "AMF_PLANE_UV"},
      {AMFDataTypeName, 1000, "AMF_DATA_USER"},
      {AMFDataTypeName, 3, "<unknown>"},
      {AMFAccelerationTypeName, -1, "AMF_ACCEL_NOT_SUPPORTED"},
      {AMFScanTypeName, 1, "Interlaced"},
      {AMFH264ProfileName, 77, "AMF_VIDEO_ENCODER_PROFILE_MAIN"},
      {AMFH264ProfileName, 1, "<unknown>"},
      // The two codecs number their rate-control methods apart.
      {AMFH264RateControlName, 1, "AMF_VIDEO_ENCODER_RATE_CONTROL_METHOD_CBR"},
      {AMFHEVCRateControlName, 1,
       "AMF_VIDEO_ENCODER_HEVC_RATE_CONTROL_METHOD_LATENCY_CONSTRAINED_VBR"},
      {AMFHEVCRateControlName, 3, "AMF_VIDEO_ENCODER_HEVC_RATE_CONTROL_METHOD_CBR"},
      {AMFHEVCProfileName, 1, "AMF_VIDEO_ENCODER_HEVC_PROFILE_MAIN"},
      {AMFHEVCTierName, 1, "AMF_VIDEO_ENCODER_HEVC_TIER_HIGH"},
      {AMFHEVCLevelName, 186, "AMF_LEVEL_6_2"},
      {AMFHEVCLevelName, 31, "<unknown>"},
      {AMFColorProfileName, -1, "AMF_VIDEO_CONVERTER_COLOR_PROFILE_UNKNOWN"},
  };
  for (const auto& c : kCases) {
    EXPECT_STREQ(c.table(c.value), c.name) << c.value;
    CStringBuilder text;
    AppendAMFName(text, c.table, c.value);
    EXPECT_STREQ(text.c_str(), c.name);
  }
}

AMFVariantStruct Variant(int32_t type) {
  AMFVariantStruct value{};
  value.type = type;
  return value;
}

TEST(AMFPrintersTest, VariantsPrintByType) {
  std::vector<std::pair<AMFVariantStruct, std::string>> cases;
  cases.push_back({Variant(kAMFVariantEmpty), "[Empty]"});
  AMFVariantStruct v = Variant(kAMFVariantBool);
  v.boolValue = true;
  cases.push_back({v, "true"});
  v = Variant(kAMFVariantInt64);
  v.int64Value = -5000000000LL;
  cases.push_back({v, "-5000000000"});
  v = Variant(kAMFVariantDouble);
  v.doubleValue = 2.0 / 3.0;
  cases.push_back({v, "0.667"});
  v = Variant(kAMFVariantRect);
  v.rectValue = {1, -2, 3, 4};
  cases.push_back({v, "[L:1 T:-2 R:3 B:4]"});
  v = Variant(kAMFVariantSize);
  v.sizeValue = {1920, 1080};
  cases.push_back({v, "[1920x1080]"});
  v = Variant(kAMFVariantPoint);
  v.pointValue = {7, 8};
  cases.push_back({v, "[7,8]"});
  v = Variant(kAMFVariantRate);
  v.rateValue = {30000, 1001};
  cases.push_back({v, "29.970(30000/1001)"});
  v.rateValue = {30, 0};
  cases.push_back({v, "inf(30/0)"});
  v = Variant(kAMFVariantRatio);
  v.ratioValue = {4294967295u, 2};
  cases.push_back({v, "2147483647.500(4294967295/2)"});
  v = Variant(kAMFVariantColor);
  v.colorValue = {255, 0, 16, 128};
  cases.push_back({v, "[R:255 G:0 B:16 A:128]"});
  static char narrow[] = "H264";
  v = Variant(kAMFVariantString);
  v.stringValue = narrow;
  cases.push_back({v, "H264"});
  static wchar_t wide[] = L"Caf\u00e9 \U0001F600";
  v = Variant(kAMFVariantWString);
  v.wstringValue = wide;
  cases.push_back({v, "Caf\xC3\xA9 \xF0\x9F\x98\x80"});
  v.wstringValue = nullptr;
  cases.push_back({v, "(null)"});
  static wchar_t empty[] = L"";
  v.wstringValue = empty;
  cases.push_back({v, "(empty)"});
  cases.push_back({Variant(13), "[UnknownVariantType:13]"});
  for (const auto& [value, expected] : cases) {
    CStringBuilder text;
    PrintAMFVariant(text, value);
    EXPECT_STREQ(text.c_str(), expected.c_str()) << value.type;
  }
}

TEST(AMFPrintersTest, WideTextsConvertWithinTheirBuffer) {
  char buffer[kAMFNarrowCapacity];
  // 1,023 characters convert; a longer text is cut there.
  std::wstring longText(1500, L'x');
  EXPECT_EQ(std::string(NarrowAMFText(longText.c_str(), buffer)), std::string(1023, 'x'));
  // Characters of several bytes that do not fit the buffer fail.
  std::wstring wideChars(600, L'\u00e9');
  EXPECT_STREQ(NarrowAMFText(wideChars.c_str(), buffer), "(error)");
  // A lone surrogate is no character.
  const wchar_t lone[] = {static_cast<wchar_t>(0xD800), L'a', 0};
  EXPECT_STREQ(NarrowAMFText(lone, buffer), "(error)");
}

TEST(AMFPrintersTest, VersionsPrintTheirFourFields) {
  CStringBuilder text;
  PrintAMFVersion(text, kAMFBuiltVersion);
  EXPECT_STREQ(text.c_str(), "1.4.0.0");
  text.Truncate(0);
  PrintAMFVersion(text, MakeAMFVersion(65535, 2, 3, 40000));
  EXPECT_STREQ(text.c_str(), "65535.2.3.40000");
}

}  // namespace
