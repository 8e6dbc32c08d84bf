#include "frames/dxva/dxva_conversion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frames/abstract_frame.h"
#include "frames/convert/abstract_frame_converter.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/dxva/dxva_video_processor.h"
#include "frames/dxva/testdata/dxva_fixture_test.h"
#include "frames/frame_results.h"

namespace {

constexpr char kPerformTag[] = "DecoderD3D9ToProcessorD3D9::Perform";

class DXVAConversionTest : public DXVATest {
 protected:
  void SetUp() override {
    DXVATest::SetUp();
    RegisterDXVAConversion();
  }

  static CAbstractFrameConversion Step(int32_t destFormat, CAbstractFrameOpKind op) {
    const CAbstractFrameSpec source(kFrameTypeDirect3D9, nullptr, Traits(kFormatNV12), kMapModeAny,
                                    kFrameSubtypeD3D9VideoDecoder);
    const CAbstractFrameSpec dest(kFrameTypeDirect3D9, nullptr, Traits(destFormat), kMapModeAny,
                                  kFrameSubtypeD3D9VideoProcessor);
    return CAbstractFrameConversion(CAbstractFrameConversionSource(kAliasKindBlit, source), op, dest,
                                    nullptr, CImageConversionPars());
  }

  // The node the registered factory makes for conversion.
  static CAbstractFrameConversionNodePtr Node(const CAbstractFrameConversion& conversion) {
    int32_t cost = 0;
    CAbstractFrameConversionNodeFactory* factory = FindBestFactory(conversion, nullptr, &cost);
    CAbstractFrameConversionNodePtr none;
    CAbstractFrameConversionNodePtr node;
    if (factory == nullptr) return node;
    const CAbstractFrameConversionBuildContext context{conversion, cost, none, none};
    factory->MakeNode(node, context);
    return node;
  }
};

TEST_F(DXVAConversionTest, FactoriesServeNV12ToBGRAAndNV12AtCost50) {
  RegisterDXVAConversion();  // a second call changes nothing
  for (int32_t destFormat : {kFormatBGRA, kFormatNV12}) {
    int32_t cost = 0;
    CAbstractFrameConversionNodeFactory* factory =
        FindBestFactory(Step(destFormat, kOpKindConstruct), nullptr, &cost);
    ASSERT_NE(factory, nullptr) << destFormat;
    EXPECT_STREQ(factory->GetName(), "DecoderD3D9ToProcessorD3D9");
    EXPECT_EQ(cost, 50);
    EXPECT_NE(dynamic_cast<DecoderD3D9ToProcessorD3D9Factory*>(factory), nullptr);
  }
  EXPECT_NE(FindBestFactory(Step(kFormatBGRA, kOpKindAssign), nullptr),
            FindBestFactory(Step(kFormatNV12, kOpKindAssign), nullptr));
}

TEST_F(DXVAConversionTest, SpanGainsTheProcessorKindOnceAndNV12) {
  CAbstractFrameConversionSpan span(Step(kFormatBGRA, kOpKindConstruct));
  ApplySpanModifiers(span);
  ApplySpanModifiers(span);
  int32_t processorKinds = 0;
  for (int32_t i = 0; i < span.mKindCount; ++i) {
    if (span.mKindTypes[i] == kFrameTypeDirect3D9 &&
        span.mKindSubtypes[i] == kFrameSubtypeD3D9VideoProcessor) {
      ++processorKinds;
    }
  }
  EXPECT_EQ(processorKinds, 1);
  bool nv12 = false;
  for (int32_t i = 0; i < span.mFormatCount; ++i) {
    nv12 |= span.mFormats[i].format == kFormatNV12 && span.mFormats[i].planeOrder == 0x123;
  }
  EXPECT_TRUE(nv12);

  // Across two GPUs the processor kind is not offered.
  CAbstractFrameConversionSpan mismatch(Step(kFormatBGRA, kOpKindConstruct));
  mismatch.mGPUMismatch = true;
  ApplySpanModifiers(mismatch);
  for (int32_t i = 0; i < mismatch.mKindCount; ++i) {
    EXPECT_FALSE(mismatch.mKindTypes[i] == kFrameTypeDirect3D9 &&
                 mismatch.mKindSubtypes[i] == kFrameSubtypeD3D9VideoProcessor);
  }
}

TEST_F(DXVAConversionTest, PerformRefusesFramesThatDoNotFitTheNodeWithoutAMessage) {
  REQUIRE_MANAGER(manager);
  const CAbstractFrameConverterPtr converter(
      new CAbstractFrameConverter(CCountedPtr<CAbstractFrameDeviceSet>(set_.Get()), logger_));
  const CCountedPtr<CAbstractFrame> d3d9 = manager->MakeFrame(Spec(kFrameSubtypeD3D9VideoProcessor));
  ASSERT_NE(d3d9, nullptr) << recorder_->Joined();
  recorder_->Clear();

  for (CAbstractFrameOpKind op : {kOpKindConstruct, kOpKindAssign}) {
    const CAbstractFrameConversion conversion = Step(kFormatBGRA, op);
    const CAbstractFrameConversionNodePtr node = Node(conversion);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->GetOpKind(), op);
    CAbstractFrameConversionExecContext context{conversion, converter, nullptr, nullptr, 0};
    // A destination for a node that makes one, or none for one that writes
    // into the caller's.
    CCountedPtr<CAbstractFrame> source = d3d9;
    CCountedPtr<CAbstractFrame> dest = op == kOpKindConstruct ? d3d9 : nullptr;
    EXPECT_EQ(node->Perform(context, source, dest, 0), kAFIncongruentParameters);
    // A source that is no Direct3D 9 frame.
    CCountedPtr<CAbstractFrame> empty;
    EXPECT_EQ(node->Perform(context, empty, dest, 0), kResultPointer);
  }
  EXPECT_EQ(recorder_->Count(), 0u) << recorder_->Joined();
}

TEST_F(DXVAConversionTest, SpecsWithoutTraitsOrFormatsAreInvalidArguments) {
  REQUIRE_MANAGER(manager);
  const CAbstractFrameConverterPtr converter(
      new CAbstractFrameConverter(CCountedPtr<CAbstractFrameDeviceSet>(set_.Get()), logger_));
  const CDirect3D9FramePtr source =
      SignatureDynamicCast<CDirect3D9Frame>(manager->MakeFrame(Spec(kFrameSubtypeD3D9VideoProcessor)));
  ASSERT_NE(source, nullptr) << recorder_->Joined();
  const CAbstractFrameConversion conversion = Step(kFormatBGRA, kOpKindConstruct);
  CAbstractFrameConversionExecContext context{conversion, converter, nullptr, nullptr, 0};
  const CAbstractFrameSpec withTraits = Spec(kFrameSubtypeD3D9VideoProcessor);
  const CAbstractFrameSpec noTraits(kFrameTypeDirect3D9, nullptr, kMapModeAny,
                                    kFrameSubtypeD3D9VideoProcessor);
  const CAbstractFrameSpec noFormat = Spec(kFrameSubtypeD3D9VideoProcessor, kFormatAny);
  const CAbstractFrameSpec* pairs[][2] = {
      {&noTraits, &withTraits}, {&withTraits, &noTraits}, {&noFormat, &withTraits}, {&withTraits, &noFormat}};
  for (const auto& pair : pairs) {
    CCountedPtr<CDirect3D9Frame> dest;
    EXPECT_EQ(ConvertDecoderToProcessor(context, source, dest, *pair[0], *pair[1]), kResultInvalidArg);
    EXPECT_EQ(dest, nullptr);
  }
}

// The whole way on the machine's DXVA2: the device manager is found through
// the converter's set, the video processor made, cached and reused.
TEST_F(DXVAConversionTest, ConvertsThroughACachedVideoProcessor) {
  REQUIRE_MANAGER(manager);
  const CAbstractFrameConverterPtr converter(
      new CAbstractFrameConverter(CCountedPtr<CAbstractFrameDeviceSet>(set_.Get()), logger_));
  const CAbstractFrameSpec sourceSpec = Spec(kFrameSubtypeD3D9VideoProcessor, kFormatBGRA);
  const CAbstractFrameSpec destSpec = Spec(kFrameSubtypeD3D9VideoProcessor, kFormatBGRA);
  const CDirect3D9FramePtr source =
      SignatureDynamicCast<CDirect3D9Frame>(manager->MakeFrame(sourceSpec));
  ASSERT_NE(source, nullptr) << recorder_->Joined();
  {
    CDXVAVideoProcessor* probe = nullptr;
    const UlqResult code = SafeNewRaw(&probe, manager, sourceSpec.GetTraits(), destSpec.GetTraits(), 1, 60, 1);
    if (code != kResultSuccess) {
      // The node reports the failure it met, with its one line.
      const CAbstractFrameConversion conversion = Step(kFormatBGRA, kOpKindConstruct);
      const CAbstractFrameConversionNodePtr node = Node(conversion);
      ASSERT_NE(node, nullptr);
      CAbstractFrameConversionExecContext context{conversion, converter, nullptr, nullptr, 0};
      CCountedPtr<CAbstractFrame> from(source.Get());
      CCountedPtr<CAbstractFrame> dest;
      recorder_->Clear();
      EXPECT_EQ(node->Perform(context, from, dest, 0), code);
      EXPECT_EQ(dest, nullptr);
      const std::vector<CRecordedLine> lines = LinesOf(kPerformTag);
      ASSERT_EQ(lines.size(), 1u) << recorder_->Joined();
      char expected[64];
      std::snprintf(expected, sizeof(expected), "Error %08X during conversion (Line:1117).",
                    uint32_t(code));
      EXPECT_EQ(lines[0].text, expected);
      GTEST_SKIP() << "no DXVA2 video processor here: " << ResultName(code) << "\n"
                   << recorder_->Joined();
    }
    CCountedPtr<CDXVAVideoProcessor> hold(probe);
  }
  const CAbstractFrameConversion conversion = Step(kFormatBGRA, kOpKindConstruct);
  CAbstractFrameConversionExecContext context{conversion, converter, nullptr, nullptr, 0};
  for (int32_t run = 0; run < 2; ++run) {
    CCountedPtr<CDirect3D9Frame> dest;
    const UlqResult code = ConvertDecoderToProcessor(context, source, dest, sourceSpec, destSpec);
    ASSERT_EQ(code, kResultSuccess) << ResultName(code) << "\n" << recorder_->Joined();
    ASSERT_NE(dest, nullptr);
  }
  // One processor, parked in the converter between the runs.
  CAbstractFrameDevicePtr cachedDevice;
  FindCachedProcessorDevice(converter.Get(), cachedDevice, kDXVAConversionProcessorKind,
                            CImageTraits(), CImageTraits());
  EXPECT_EQ(cachedDevice, CAbstractFrameDevicePtr(manager.Get()));
}

}  // namespace
