// Hardware decoding requests: their names and text, and which DirectX
// adapter an adapter choice picks from a machine's list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/string_builder.h"
#include "frames/testing/fake_adapter_id.h"
#include "codec/hardware_decoding_spec.h"

namespace {

CAbstractAdapterIDPtr Adapter(CAbstractGPUManufacturer maker, const char* name) {
  static int32_t serial = 0;
  return CAbstractAdapterIDPtr(new CFakeAdapterID(maker, name, ++serial));
}

TEST(HardwareDecodingSpecTest, NamesAndText) {
  const char* const apis[] = {"None", "DXVA", "VT", "VDA", "D3D11"};
  for (int32_t api = 0; api < 5; ++api) EXPECT_STREQ(GetHardwareDecodingAPIName(api), apis[api]);
  EXPECT_STREQ(GetHardwareDecodingAPIName(5), "<Unknown>");
  EXPECT_STREQ(GetHardwareDecodingAPIName(-1), "<Unknown>");
  const char* const choices[] = {"None", "Primary", "Alternate", "Specified"};
  for (int32_t choice = 0; choice < 4; ++choice) {
    EXPECT_STREQ(GetHardwareDecodingAdapterChoiceName(choice), choices[choice]);
  }
  EXPECT_STREQ(GetHardwareDecodingAdapterChoiceName(4), "<Unknown>");

  CHardwareDecodingSpec spec;
  CStringBuilder none;
  none << spec;
  EXPECT_EQ(std::string(none.GetText()), "[None]");
  spec.api = kHardwareDecodingD3D11;
  spec.adapterChoice = kAdapterChoicePrimary;
  CStringBuilder primary;
  primary << spec;
  EXPECT_EQ(std::string(primary.GetText()), "[D3D11 [Primary]]");
  spec.adapterChoice = kAdapterChoiceSpecified;
  spec.adapterID = Adapter(kGPUManufacturerNVIDIA, "Card");
  CStringBuilder adapterText;
  spec.adapterID->Print(adapterText);
  CStringBuilder specified;
  specified << spec;
  EXPECT_EQ(std::string(specified.GetText()), "[D3D11 [Specified " + std::string(adapterText.GetText()) + "]]");
}

TEST(HardwareDecodingSpecTest, AdapterChoiceOverTheDirectXList) {
  const CAbstractAdapterIDPtr discrete = Adapter(kGPUManufacturerNVIDIA, "Discrete");
  const CAbstractAdapterIDPtr amd = Adapter(kGPUManufacturerAMD, "Other");
  const CAbstractAdapterIDPtr intel = Adapter(kGPUManufacturerIntel, "Integrated");
  const CAbstractAdapterIDPtr specified = Adapter(kGPUManufacturerAMD, "Chosen");
  struct Case {
    const char* what;
    std::vector<CAbstractAdapterIDPtr> list;
    int32_t choice;
    CAbstractAdapterIDPtr expected;
  };
  const Case cases[] = {
      {"primary", {discrete, intel}, kAdapterChoicePrimary, discrete},
      {"primary of none", {}, kAdapterChoicePrimary, nullptr},
      {"alternate: Intel second", {discrete, amd, intel}, kAdapterChoiceAlternate, intel},
      {"alternate: Intel first", {intel, discrete}, kAdapterChoiceAlternate, discrete},
      {"alternate: no Intel", {discrete, amd}, kAdapterChoiceAlternate, amd},
      {"alternate: single", {discrete}, kAdapterChoiceAlternate, discrete},
      {"alternate of none", {}, kAdapterChoiceAlternate, nullptr},
      {"specified", {discrete, intel}, kAdapterChoiceSpecified, specified},
      {"none", {discrete, intel}, kAdapterChoiceNone, nullptr},
      {"unknown choice", {discrete, intel}, 9, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ChooseDirectXAdapter(c.list, c.choice, specified), c.expected);
  }
}

}  // namespace
