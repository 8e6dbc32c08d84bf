// The reframe targets: which target a source picture gets, the list that is
// never empty, the text form, and the default live options.
#include "streaming/receive/reframer_specs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/string_builder.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "streaming/receive/testing/reframer_rig.h"

namespace {

using reframer_test::MemoryTarget;

// Reduces a spec to the visible size that ChooseSpecForRect compares, as text, so a failed check
// prints sizes such as 720x1280.
std::string SizeOf(const CAbstractFrameSpec& spec) {
  return std::to_string(int(spec.GetTraits().GetVisibleWidth())) + "x" +
         std::to_string(int(spec.GetTraits().GetVisibleHeight()));
}

// Targets given as their sizes; the last one is the reframer spec. A
// second target of a size is told apart by its format (RGBA).
struct ChoiceCase {
  const char* what;
  std::vector<std::pair<int32_t, int32_t>> targets;
  bool forceFit;
  int32_t width, height;
  const char* chosen;
  int32_t chosenFormat;
};

TEST(ReframerSpecs, ChooseSpecForRectTakesTheSmallestTargetThatHoldsTheSource) {
  // A later target replaces the held one only when it is smaller in both dimensions, so 1920x720
  // does not displace 1920x1080. For a 720x1280 source with ForceFit, 1280x720 holds it only when
  // turned (1280 >= 1280, 720 >= 720). In the last two rows the first target is the direct fit:
  // 1280x1280 stays because its width equals that of 1280x720, while 1920x1920 is larger both ways
  // and gives way to the turned fit.
  const ChoiceCase cases[] = {
      {"exact first", {{1280, 720}, {1920, 1080}}, false, 1280, 720, "1280x720", kFormatNV12},
      {"exact second", {{1280, 720}, {1920, 1080}}, false, 1920, 1080, "1920x1080", kFormatNV12},
      {"none holds it: the reframer spec", {{1280, 720}, {1920, 1080}}, false, 2560, 1440, "1920x1080", kFormatNV12},
      {"smaller targets come later", {{1920, 1080}, {1280, 720}}, false, 640, 480, "1280x720", kFormatNV12},
      {"equal sizes: the earlier", {{1280, 720}, {1280, 720}}, false, 640, 480, "1280x720", kFormatNV12},
      {"smaller in height only", {{1920, 1080}, {1920, 720}}, false, 1280, 720, "1920x1080", kFormatNV12},
      {"smaller in width only", {{1920, 1080}, {1280, 1080}}, false, 1280, 720, "1920x1080", kFormatNV12},
      {"portrait without ForceFit", {{1280, 720}, {1920, 1080}}, false, 720, 1280, "1920x1080", kFormatNV12},
      {"portrait with ForceFit: turned fits, smaller", {{1280, 720}, {1920, 1080}}, true, 720, 1280, "1280x720",
       kFormatNV12},
      {"direct fit wins unless strictly larger", {{1280, 1280}, {1280, 720}}, true, 720, 1280, "1280x1280",
       kFormatNV12},
      {"strictly larger direct loses to turned", {{1920, 1920}, {1280, 720}}, true, 720, 1280, "1280x720",
       kFormatNV12},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CAbstractFrameSpec> array;
    // Stops one short of the end: the last target is passed separately as the reframer spec, which
    // is also the answer when nothing holds the source.
    for (size_t i = 0; i + 1 < c.targets.size(); ++i)
      array.push_back(MemoryTarget(c.targets[i].first, c.targets[i].second));
    // The second of two equal sizes is RGBA, so the answer shows which.
    const bool twin = c.targets.size() == 2 && c.targets[0] == c.targets[1];
    const CAbstractFrameSpec last =
        MemoryTarget(c.targets.back().first, c.targets.back().second, twin ? kFormatRGBA : kFormatNV12);
    // The constructor puts the array first and last behind it, so the list keeps the order of the
    // table and "earlier" means the same in both.
    const ZPReframerSpecsPtr specs(new ZPReframerSpecs(last, array, c.forceFit));
    const CAbstractFrameSpec chosen = specs->ChooseSpecForRect(CImageRect(0, 0, c.width, c.height));
    EXPECT_EQ(SizeOf(chosen), c.chosen);
    EXPECT_EQ(chosen.GetTraits().GetFormatId(), c.chosenFormat);
  }
}

// One object goes through all the steps, so each one starts from the list and flag that the step
// before it left.
TEST(ReframerSpecs, TheListAlwaysEndsInTheReframerSpecAndIsNeverEmpty) {
  const ZPReframerSpecsPtr specs(new ZPReframerSpecs);
  EXPECT_EQ(specs->GetArray().size(), 1u);
  EXPECT_EQ(specs->GetReframerSpec().GetFrameType(), kFrameTypeAny);

  const CAbstractFrameSpec portrait = MemoryTarget(720, 1280);
  // The temporary vector lives until the end of this statement, which is enough because SetSpecs
  // copies the elements into its own list.
  ASSERT_EQ(specs->SetSpecs(MemoryTarget(1920, 1080), std::vector<CAbstractFrameSpec>{portrait}, true), 0);
  bool forceFit = false;
  // GetArray returns a copy with its own storage, so giving it back to SetArray below takes the
  // copying path and not the shortcut for a view of the own list.
  std::vector<CAbstractFrameSpec> list = specs->GetArray(&forceFit);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(forceFit);
  EXPECT_EQ(SizeOf(list[0]), "720x1280");
  EXPECT_EQ(SizeOf(specs->GetReframerSpec()), "1920x1080");

  // A list read back and stored again is taken as it is (no append).
  ASSERT_EQ(specs->SetArray(list, false), 0);
  EXPECT_EQ(specs->GetArray().size(), 2u);
  EXPECT_FALSE(specs->GetForceFit());

  // An empty list would leave nothing to choose from: the default frame spec
  // stands in for it, and every choice answers it.
  ASSERT_EQ(specs->SetArray({}, false), 0);
  list = specs->GetArray();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].GetFrameType(), kFrameTypeAny);
  // With a single element the answer is the same whether it holds the source or is reached as the
  // fallback.
  EXPECT_EQ(specs->ChooseSpecForRect(CImageRect(0, 0, 640, 480)).GetFrameType(), kFrameTypeAny);
}

TEST(ReframerSpecs, MemoryTargetsAreCPUAdaptersOrMemoryBuffersWithoutAdapter) {
  const CAbstractAdapterIDPtr gpu(new CAbstractDummyAdapterID(nullptr, kGPUManufacturerNVIDIA, "GPU", 0));
  // An adapter, when there is one, decides alone; the frame type counts only without it. That is
  // why a memory buffer frame is a memory target with no adapter but not on the GPU adapter.
  const struct {
    const char* what;
    CAbstractFrameSpec spec;
    bool memory;
  } cases[] = {
      {"default spec", CAbstractFrameSpec(kFrameTypeAny, nullptr, kMapModeAny, kFrameSubtypeDefault), false},
      {"memory frame on the CPU adapter", MemoryTarget(64, 32), true},
      {"memory frame without adapter",
       CAbstractFrameSpec(kFrameTypeMemoryBuffer, nullptr, kMapModeReadWrite, kFrameSubtypeDefault), true},
      {"Direct3D 11 frame on a GPU",
       CAbstractFrameSpec(kFrameTypeDirect3D11, gpu.Get(), kMapModeAny, kFrameSubtypeDefault), false},
      {"memory type on a GPU adapter",
       CAbstractFrameSpec(kFrameTypeMemoryBuffer, gpu.Get(), kMapModeAny, kFrameSubtypeDefault), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With an empty array the spec under test is the last and only element, the one IsMemoryTarget
    // looks at.
    const ZPReframerSpecsPtr specs(new ZPReframerSpecs(c.spec, {}, false));
    EXPECT_EQ(specs->IsMemoryTarget(), c.memory);
  }
}

TEST(ReframerSpecs, PrintsTheListThenForceFit) {
  const ZPReframerSpecsPtr specs(new ZPReframerSpecs);
  CStringBuilder spec;
  specs->GetReframerSpec().Print(spec);
  CStringBuilder text;
  specs->Print(text);
  // The expected text embeds the spec's own printed form, so this check pins the wrapping and the
  // flag and does not depend on how a spec prints itself.
  EXPECT_EQ(std::string(text.GetText()),
            "[ZPReframerSpecs Array:CAbstractFrameSpec[] = { " + std::string(spec.GetText()) + " } ForceFit:false]");

  specs->SetSpecs(MemoryTarget(64, 32), std::vector<CAbstractFrameSpec>{MemoryTarget(32, 64)}, true);
  CStringBuilder two;
  specs->Print(two);
  const std::string printed = two.GetText();
  // Only the tail and the separator are searched for, so the details of the two printed specs may
  // vary.
  EXPECT_NE(printed.find("} ForceFit:true]"), std::string::npos);
  EXPECT_NE(printed.find("], ["), std::string::npos) << printed;  // two specs, comma-separated
}

TEST(ReframerLiveOptions, DefaultsFitWithoutOverrideOrAdjustment) {
  const ZPReframerLiveOptionsPtr options = ZPReframerLiveOptions::MakeDefault();
  EXPECT_EQ(options->GetZoom(), 0.0);
  // Written as a number, not as kNoRotationOverride, so a change of the constant shows up here.
  EXPECT_EQ(options->GetRotationOverride(), 8);
  EXPECT_EQ(options->GetBrightness(), 0.0);
  EXPECT_EQ(options->GetContrast(), 0.0);
  EXPECT_EQ(options->GetSaturation(), 0.0);
  // The override 8 lies outside 0-7, so the socket's own rotation 5 comes back. EffectiveRotation
  // compares as unsigned, which makes a negative override count as none too.
  EXPECT_EQ(options->EffectiveRotation(5), 5);
}

}  // namespace
