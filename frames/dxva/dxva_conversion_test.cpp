/*
 * Checks the decoder-to-processor conversion from two sides: on the machine's own DXVA2, where a
 * test may skip, and on fake services whose device lists, formats and blit arguments the test sets
 * and reads back. Step describes a conversion and Node asks the registered factory for the node
 * that performs it, so registration in SetUp has to come first. The tests then follow that node or
 * ConvertDecoderToProcessor down to the video processor, and look into the converter to see that
 * the processor was kept. Recorded log lines count as results, which is why several tests clear
 * the recorder just before the call they judge.
 */
#include "frames/dxva/dxva_conversion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frames/abstract_frame.h"
#include "frames/convert/abstract_frame_converter.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/dxva/common/dxva_video_rules.h"
#include "frames/dxva/dxva_back_buffers_frame_store.h"
#include "frames/dxva/dxva_video_processor.h"
#include "frames/dxva/testing/dxva_fixture.h"
#include "frames/dxva/testing/fake_dxva_services.h"
#include "frames/frame_results.h"

namespace {

// LinesOf picks recorded lines by this tag, so it has to match the tag the node logs under,
// character for character.
constexpr char kPerformTag[] = "DecoderD3D9ToProcessorD3D9::Perform";

// Stands in a device list where the progressive device is absent; the one thing that matters is
// that it differs from kDXVA2VideoProcProgressiveDevice.
const GUID& kOtherDeviceForProcessor() {
  static const GUID kGuid = {0x4553d47f, 0xee7e, 0x4e3f, {0x94, 0x75, 0xdb, 0xf1, 0x37, 0x6c, 0x48, 0x10}};
  return kGuid;
}

// One decoder-to-processor step, NV12 to destFormat.
CAbstractFrameConversion Step(int32_t destFormat, CAbstractFrameOpKind op,
                              CAbstractAdapterID* adapter = nullptr) {
  // Both specs get the same adapter, so a step never crosses adapters by itself; with the default
  // null neither spec names one. The frame type is equal on both sides too, and the subtype is
  // what tells decoder from processor.
  const CAbstractFrameSpec source(kFrameTypeDirect3D9, adapter, DXVATestTraits(kFormatNV12), kMapModeAny,
                                  kFrameSubtypeD3D9VideoDecoder);
  const CAbstractFrameSpec dest(kFrameTypeDirect3D9, adapter, DXVATestTraits(destFormat), kMapModeAny,
                                kFrameSubtypeD3D9VideoProcessor);
  return CAbstractFrameConversion(CAbstractFrameConversionSource(kAliasKindBlit, source), op, dest,
                                  nullptr, CImageConversionPars());
}

// The node the registered factory makes for conversion.
CAbstractFrameConversionNodePtr Node(const CAbstractFrameConversion& conversion) {
  int32_t cost = 0;
  // The lookup also yields the cost, which the build context hands on to MakeNode.
  CAbstractFrameConversionNodeFactory* factory = FindBestFactory(conversion, nullptr, &cost);
  CAbstractFrameConversionNodePtr none;
  CAbstractFrameConversionNodePtr node;
  // Without a fitting factory the caller gets a null node, hence the ASSERT_NE on the node before
  // each use.
  if (factory == nullptr) return node;
  const CAbstractFrameConversionBuildContext context{conversion, cost, none, none};
  factory->MakeNode(node, context);
  return node;
}

class DXVAConversionTest : public DXVATest {
 protected:
  void SetUp() override {
    DXVATest::SetUp();
    // Runs before each test of the fixture and so repeats within one process; the factories must
    // therefore tolerate being registered again.
    RegisterDXVAConversion();
  }
};

TEST_F(DXVAConversionTest, FactoriesServeNV12ToBGRAAndNV12AtCost50) {
  RegisterDXVAConversion();  // a second call changes nothing
  // Both destinations must answer with the same name, cost and factory class, so only the object
  // itself can tell them apart, as the last check does.
  for (int32_t destFormat : {kFormatBGRA, kFormatNV12}) {
    int32_t cost = 0;
    CAbstractFrameConversionNodeFactory* factory =
        FindBestFactory(Step(destFormat, kOpKindConstruct), nullptr, &cost);
    ASSERT_NE(factory, nullptr) << destFormat;
    EXPECT_STREQ(factory->GetName(), "DecoderD3D9ToProcessorD3D9");
    EXPECT_EQ(cost, 50);
    EXPECT_NE(dynamic_cast<DecoderD3D9ToProcessorD3D9Factory*>(factory), nullptr);
  }
  // Compares addresses: BGRA and NV12 each have a factory object of their own, even though the
  // class is shared.
  EXPECT_NE(FindBestFactory(Step(kFormatBGRA, kOpKindAssign), nullptr),
            FindBestFactory(Step(kFormatNV12, kOpKindAssign), nullptr));
}

// The modifiers run twice over one span, and a second run must find the processor kind already
// there instead of appending it again.
TEST_F(DXVAConversionTest, SpanGainsTheProcessorKindOnceAndNV12) {
  CAbstractFrameConversionSpan span(Step(kFormatBGRA, kOpKindConstruct));
  ApplySpanModifiers(span);
  ApplySpanModifiers(span);
  int32_t processorKinds = 0;
  for (int32_t i = 0; i < span.mKindCount; ++i) {
    // Type and subtype are parallel arrays, so a kind counts only when both match at the same
    // index.
    if (span.mKindTypes[i] == kFrameTypeDirect3D9 &&
        span.mKindSubtypes[i] == kFrameSubtypeD3D9VideoProcessor) {
      ++processorKinds;
    }
  }
  EXPECT_EQ(processorKinds, 1);
  bool nv12 = false;
  for (int32_t i = 0; i < span.mFormatCount; ++i) {
    // One matching entry is enough here: unlike the kinds, repeated formats are not counted. The
    // plane order has to match along with the format.
    nv12 |= span.mFormats[i].format == kFormatNV12 && span.mFormats[i].planeOrder == 0x123;
  }
  EXPECT_TRUE(nv12);

  // Across two GPUs the processor kind is not offered.
  CAbstractFrameConversionSpan mismatch(Step(kFormatBGRA, kOpKindConstruct));
  // Set before the modifiers run, because they read the flag while deciding what to add.
  mismatch.mGPUMismatch = true;
  ApplySpanModifiers(mismatch);
  for (int32_t i = 0; i < mismatch.mKindCount; ++i) {
    EXPECT_FALSE(mismatch.mKindTypes[i] == kFrameTypeDirect3D9 &&
                 mismatch.mKindSubtypes[i] == kFrameSubtypeD3D9VideoProcessor);
  }
}

// Each op kind is given the destination that suits the other one, then a missing source. The
// refusals must come back as codes alone, with nothing logged.
TEST_F(DXVAConversionTest, PerformRefusesFramesThatDoNotFitTheNodeWithoutAMessage) {
  REQUIRE_MANAGER(manager);
  const CAbstractFrameConverterPtr converter(
      new CAbstractFrameConverter(CCountedPtr<CAbstractFrameDeviceSet>(set_.Get()), logger_));
  const CCountedPtr<CAbstractFrame> d3d9 = manager->MakeFrame(Spec(kFrameSubtypeD3D9VideoProcessor));
  ASSERT_NE(d3d9, nullptr) << recorder_->Joined();
  // Drops whatever making the frame logged, so that the final count of zero speaks for the Perform
  // calls only.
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
    // A construct node expects an empty destination and gets a frame; an assign node expects a
    // frame and gets null.
    CCountedPtr<CAbstractFrame> dest = op == kOpKindConstruct ? d3d9 : nullptr;
    EXPECT_EQ(node->Perform(context, source, dest, 0), kAFIncongruentParameters);
    // A source that is no Direct3D 9 frame.
    CCountedPtr<CAbstractFrame> empty;
    // The destination is still the unsuitable one, so kResultPointer instead of
    // kAFIncongruentParameters shows that the source is judged first.
    EXPECT_EQ(node->Perform(context, empty, dest, 0), kResultPointer);
  }
  EXPECT_EQ(recorder_->Count(), 0u) << recorder_->Joined();
}

// Calls ConvertDecoderToProcessor directly, without a node, so that the specs can be spoiled one
// at a time while the source frame stays good.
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
  // This constructor takes no traits at all, whereas noFormat below has traits whose format is
  // kFormatAny.
  const CAbstractFrameSpec noTraits(kFrameTypeDirect3D9, nullptr, kMapModeAny,
                                    kFrameSubtypeD3D9VideoProcessor);
  const CAbstractFrameSpec noFormat = Spec(kFrameSubtypeD3D9VideoProcessor, kFormatAny);
  // In each pair the first spec describes the source and the second the destination. Exactly one
  // of the two is bad, so no case can pass on the other side's account.
  const CAbstractFrameSpec* pairs[][2] = {
      {&noTraits, &withTraits}, {&withTraits, &noTraits}, {&noFormat, &withTraits}, {&withTraits, &noFormat}};
  for (const auto& pair : pairs) {
    CCountedPtr<CDirect3D9Frame> dest;
    EXPECT_EQ(ConvertDecoderToProcessor(context, source, dest, *pair[0], *pair[1]), kResultInvalidArg);
    // A refused call must leave the destination empty and not hand out a half-made frame.
    EXPECT_EQ(dest, nullptr);
  }
}

// The whole way on the machine's DXVA2: the device manager is found through
// the converter's set, the video processor made, cached and reused.
TEST_F(DXVAConversionTest, ConvertsThroughACachedVideoProcessor) {
  REQUIRE_MANAGER(manager);
  const CAbstractFrameConverterPtr converter(
      new CAbstractFrameConverter(CCountedPtr<CAbstractFrameDeviceSet>(set_.Get()), logger_));
  // The conversion goes by the traits in the specs, so a BGRA processor frame can play the source
  // here and no decoder is needed.
  const CAbstractFrameSpec sourceSpec = Spec(kFrameSubtypeD3D9VideoProcessor, kFormatBGRA);
  const CAbstractFrameSpec destSpec = Spec(kFrameSubtypeD3D9VideoProcessor, kFormatBGRA);
  const CDirect3D9FramePtr source =
      SignatureDynamicCast<CDirect3D9Frame>(manager->MakeFrame(sourceSpec));
  ASSERT_NE(source, nullptr) << recorder_->Joined();
  {
    CDXVAVideoProcessor* probe = nullptr;
    // Tries out whether this machine can make such a processor at all. The code it returns is also
    // the yardstick for the failure branch: the node has to fail with the same one.
    const UlqResult code = SafeNewRaw(&probe, manager, sourceSpec.GetTraits(), destSpec.GetTraits(), 1, 60, 1);
    if (code != kResultSuccess) {
      // The node reports the failure it met, with its one line.
      const CAbstractFrameConversion conversion = Step(kFormatBGRA, kOpKindConstruct);
      const CAbstractFrameConversionNodePtr node = Node(conversion);
      ASSERT_NE(node, nullptr);
      CAbstractFrameConversionExecContext context{conversion, converter, nullptr, nullptr, 0};
      CCountedPtr<CAbstractFrame> from(source.Get());
      CCountedPtr<CAbstractFrame> dest;
      // Leaves only the lines of the Perform call below, of which exactly one may carry the tag.
      recorder_->Clear();
      EXPECT_EQ(node->Perform(context, from, dest, 0), code);
      EXPECT_EQ(dest, nullptr);
      const std::vector<CRecordedLine> lines = LinesOf(kPerformTag);
      ASSERT_EQ(lines.size(), 1u) << recorder_->Joined();
      char expected[64];
      // The code is negative, so it is cast to print as eight hex digits: E_FAIL comes out as
      // 80004005. The whole text takes 45 characters and fits the buffer with its terminator.
      std::snprintf(expected, sizeof(expected), "Error %08X during conversion (Line:1117).",
                    uint32_t(code));
      EXPECT_EQ(lines[0].text, expected);
      // GTEST_SKIP returns from the test, so everything after this branch can count on a working
      // video processor.
      GTEST_SKIP() << "no DXVA2 video processor here: " << ResultName(code) << "\n"
                   << recorder_->Joined();
    }
    // Takes over the raw pointer, so the probe goes at the end of this block and cannot be
    // mistaken for the processor that the conversions below make and cache.
    CCountedPtr<CDXVAVideoProcessor> hold(probe);
  }
  const CAbstractFrameConversion conversion = Step(kFormatBGRA, kOpKindConstruct);
  CAbstractFrameConversionExecContext context{conversion, converter, nullptr, nullptr, 0};
  // The first run has to make the processor and the second meets the one left in the converter.
  // The destination is declared inside the loop, so each run starts with an empty one.
  for (int32_t run = 0; run < 2; ++run) {
    CCountedPtr<CDirect3D9Frame> dest;
    const UlqResult code = ConvertDecoderToProcessor(context, source, dest, sourceSpec, destSpec);
    ASSERT_EQ(code, kResultSuccess) << ResultName(code) << "\n" << recorder_->Joined();
    ASSERT_NE(dest, nullptr);
  }
  // One processor, parked in the converter between the runs.
  CAbstractFrameDevicePtr cachedDevice;
  // The lookup goes by the processor kind with default traits. What it returns is compared by
  // address, so the cached processor must sit on this very manager and not on another one for the
  // same GPU.
  FindCachedProcessorDevice(converter.Get(), cachedDevice, kDXVAConversionProcessorKind,
                            CImageTraits(), CImageTraits());
  EXPECT_EQ(cachedDevice, CAbstractFrameDevicePtr(manager.Get()));
}

// The device choice logs under this tag; the format test below reads the scores from those lines.
constexpr char kFindBestDeviceTag[] = "CDXVAVideoProcessor::FindBestDevice";

// Puts the conversion on fake DXVA2 services, so that what a driver offers can be changed between
// two calls within a test.
class DXVAFakeProcessorTest : public DXVAFakeServicesTest {
 protected:
  void SetUp() override {
    DXVAFakeServicesTest::SetUp();
    RegisterDXVAConversion();
  }

  // Holds the source at NV12 and everything else fixed, so results differ only through destFormat
  // and through what the fake service offers.
  UlqResult MakeProcessor(CDXVAVideoProcessorPtr& out, int32_t destFormat) {
    return CDXVAVideoProcessorCreator::New(out, manager_, Traits(kFormatNV12), Traits(destFormat), 1, 60, 1);
  }
};

// D3DFORMAT has no enumerator for NV12, which is identified by its FourCC, so the value is cast
// into the enum.
const D3DFORMAT kFakeNV12 = static_cast<D3DFORMAT>(kDXVAFormatNV12);
const D3DFORMAT kFakeBGRA = static_cast<D3DFORMAT>(kDXVAFormatBGRA);

// The destination's own format wins wherever the device offers it, whatever its place in the list
// or its score; the scores decide only when it is absent.
TEST_F(DXVAFakeProcessorTest, RenderTargetFormatIsTheDestinationsWhenOfferedElseTheBestScored) {
  struct Case {
    int32_t destFormat;
    std::vector<D3DFORMAT> offered;
    D3DFORMAT chosen;
  };
  // In the second row NV12 is chosen although A8R8G8B8 is listed first and scores higher, 90
  // against 20. In the last row NV12 is not offered, so A8R8G8B8 wins by score over X8R8G8B8,
  // which stands before it.
  const Case cases[] = {
      {kFormatBGRA, {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}, D3DFMT_A8R8G8B8},
      {kFormatNV12, {D3DFMT_A8R8G8B8, kFakeNV12}, kFakeNV12},
      {kFormatBGRA, {kFakeNV12, D3DFMT_X8R8G8B8, kFakeBGRA}, kFakeBGRA},
      {kFormatNV12, {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}, D3DFMT_A8R8G8B8},
  };
  for (const Case& c : cases) {
    processorService_->renderTargets = c.offered;
    CDXVAVideoProcessorPtr processor;
    ASSERT_EQ(MakeProcessor(processor, c.destFormat), kResultSuccess) << recorder_->Joined();
    EXPECT_EQ(processor->GetRenderTargetFormat(), c.chosen) << c.destFormat;
    // The format reported by the processor must also be the one that reached the service when the
    // processor was created.
    EXPECT_EQ(processorService_->processorFormat, c.chosen);
    EXPECT_EQ(processorService_->processorSubStreams, 1u);
  }
  // The line shows the table's score; the choice uses the current format's.
  const std::vector<CRecordedLine> lines = LinesOf(kFindBestDeviceTag);
  // The recorder holds the lines of all four cases, so the flags gather over them. Both texts
  // belong to the second case, the one that offers A8R8G8B8 followed by NV12.
  bool listed = false, used = false;
  for (const CRecordedLine& line : lines) {
    listed |= line.text.rfind("Device #00 has available formats: 00000015 (", 0) == 0 &&
              line.text.find(", score 90), 3231564e ('NV12', score 20)") != std::string::npos;
    // The code prints as a number, so its characters read from the low byte up: 4e, 56, 31, 32 are
    // N, V, 1, 2.
    used |= line.text == "Using processor device #00 with score 10000000 and format 3231564e ('NV12').";
  }
  EXPECT_TRUE(listed) << recorder_->Joined();
  EXPECT_TRUE(used) << recorder_->Joined();
}

// The blocks share one fake service and run in order. Each puts back what it spoiled, or the next
// one does, so that a single cause is left for each refusal.
TEST_F(DXVAFakeProcessorTest, RefusesMissingDevicesFormatsAndSubStreams) {
  {
    SCOPED_TRACE("no progressive device");
    processorService_->devices = {kOtherDeviceForProcessor()};
    CDXVAVideoProcessorPtr processor;
    EXPECT_EQ(MakeProcessor(processor, kFormatBGRA), kResultCallNotImplemented);
    EXPECT_EQ(processor, nullptr);
    processorService_->devices = {kDXVA2VideoProcProgressiveDevice};
  }
  {
    SCOPED_TRACE("no scored render-target format");
    // P010 is neither the destination's format nor one with a score, so a list that is not empty
    // still leaves nothing to choose.
    processorService_->renderTargets = {static_cast<D3DFORMAT>(DXVAFourCC('P', '0', '1', '0'))};
    CDXVAVideoProcessorPtr processor;
    EXPECT_EQ(MakeProcessor(processor, kFormatBGRA), kResultCallNotImplemented);
    processorService_->renderTargets = {D3DFMT_A8R8G8B8};
  }
  {
    SCOPED_TRACE("no sub-stream format");
    // Stays empty past this block; the next one fills the list again before it makes its
    // processor.
    processorService_->subStreams.clear();
    CDXVAVideoProcessorPtr processor;
    EXPECT_EQ(MakeProcessor(processor, kFormatBGRA), kResultCallNotImplemented);
  }
  {
    SCOPED_TRACE("a destination without a Direct3D 9 format");
    // With the sub-streams back, the destination format is the only thing left to fail on, and the
    // code changes to kResultInvalidArg.
    processorService_->subStreams = {D3DFMT_A8R8G8B8};
    CDXVAVideoProcessorPtr processor;
    EXPECT_EQ(MakeProcessor(processor, kFormatAny), kResultInvalidArg);
  }
  {
    SCOPED_TRACE("200 sub-stream formats keep 128");
    // More formats than the processor keeps: the surplus is dropped and creation still succeeds,
    // instead of being refused.
    processorService_->subStreams.assign(200, D3DFMT_A8R8G8B8);
    // Index 127 is the last of the 128 kept, so finding NV12 there shows that the first 128
    // entries were taken in their order.
    processorService_->subStreams[127] = kFakeNV12;
    CDXVAVideoProcessorPtr processor;
    ASSERT_EQ(MakeProcessor(processor, kFormatBGRA), kResultSuccess);
    EXPECT_EQ(processor->GetSubStreamFormatCount(), 128);
    EXPECT_EQ(processor->GetSubStreamFormats()[127], kFakeNV12);
  }
}

// Traits and surface differ in size on purpose, so the test can tell which rectangles follow the
// surface and which follow the traits.
TEST_F(DXVAFakeProcessorTest, BlitCopiesAtTheSourceSizeWithinTheSourceSurface) {
  CDXVAVideoProcessorPtr processor;
  // Source traits larger than the source surface (64 x 34).
  ASSERT_EQ(CDXVAVideoProcessorCreator::New(processor, manager_, Traits(kFormatNV12, 128, 64),
                                            Traits(kFormatBGRA), 1, 60, 1),
            kResultSuccess)
      << recorder_->Joined();
  const CDirect3D9FramePtr source = manager_->MakeFramePriv(Spec(kFrameSubtypeD3D9VideoProcessor), nullptr);
  const CDirect3D9FramePtr dest = manager_->MakeFramePriv(Spec(kFrameSubtypeD3D9VideoProcessor), nullptr);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(dest, nullptr);
  // Either frame missing is refused before the fake is asked for a blit.
  EXPECT_EQ(processor->Blit(source, CDirect3D9FramePtr()), kResultPointer);
  EXPECT_EQ(processor->Blit(CDirect3D9FramePtr(), dest), kResultPointer);
  ASSERT_EQ(processor->Blit(source, dest), S_OK);

  const CFakeVideoProcessor& fake = *processorService_->processor;
  EXPECT_EQ(fake.target, dest->GetSurface());
  EXPECT_EQ(fake.samples, 1u);
  EXPECT_EQ(fake.sample.SrcSurface, source->GetSurface());
  // The sample's rectangles are cut to the source surface: the traits would give 128 x 66, the
  // surface has 64 x 34, so 64 x 34 is used for source and destination alike.
  EXPECT_EQ(fake.sample.SrcRect.right, 64);
  EXPECT_EQ(fake.sample.SrcRect.bottom, 34);
  EXPECT_EQ(fake.sample.DstRect.right, 64);
  EXPECT_EQ(fake.sample.DstRect.bottom, 34);
  EXPECT_EQ(fake.sample.End, 1);
  // DXVA2 fixed-point numbers have 16 fraction bits, so 0x10000 is 1.0, fully opaque.
  EXPECT_EQ(fake.sample.PlanarAlpha.ll, 0x10000);
  EXPECT_EQ(fake.sample.SampleFormat.value, processor->GetVideoDesc().SampleFormat.value);
  // The target follows the source traits and is not cut to the surface. Its height is the DXVA
  // surface height, 66 for a picture height of 64.
  EXPECT_EQ(fake.params.TargetRect.right, 128);
  EXPECT_EQ(fake.params.TargetRect.bottom, 66);
  EXPECT_EQ(fake.params.ConstrictionSize.cx, 128);
  EXPECT_EQ(fake.params.ConstrictionSize.cy, 66);
  // The background is opaque video black in 16-bit components: 0x1000 is 16 x 256 for luma and
  // 0x8000 is 128 x 256 for both chroma values.
  EXPECT_EQ(fake.params.BackgroundColor.Cr, 0x8000);
  EXPECT_EQ(fake.params.BackgroundColor.Cb, 0x8000);
  EXPECT_EQ(fake.params.BackgroundColor.Y, 0x1000);
  EXPECT_EQ(fake.params.BackgroundColor.Alpha, 0xFFFF);
  EXPECT_EQ(fake.params.Alpha.ll, 0x10000);
  // Each adjustment at its range's default.
  EXPECT_EQ(fake.params.ProcAmpValues.Brightness.ll, 1 << 16);
  EXPECT_EQ(fake.params.ProcAmpValues.Contrast.ll, 2 << 16);
  EXPECT_EQ(fake.params.ProcAmpValues.Hue.ll, 4 << 16);
  EXPECT_EQ(fake.params.ProcAmpValues.Saturation.ll, 8 << 16);
}

// A decoder frame is converted on its store's device manager, and the video
// processor made for the first conversion serves the next one.
TEST_F(DXVAFakeProcessorTest, NodeConvertsADecoderFrameOnItsStoresManagerWithOneProcessor) {
  CDXVABackBuffersFrameStorePtr store;
  // The store is made on manager_, and its frames lead the node back to that manager.
  ASSERT_EQ(CDXVABackBuffersFrameStoreCreator::New(store, manager_,
                                                   Spec(kFrameSubtypeD3D9VideoDecoder, kFormatNV12), 2,
                                                   logger_, D3DPOOL_DEFAULT),
            kResultSuccess)
      << recorder_->Joined();
  // The steps of a real request name the adapter.
  const CAbstractFrameConversion conversion = Step(kFormatBGRA, kOpKindConstruct, adapterID_.Get());
  const CAbstractFrameConversionNodePtr node = Node(conversion);
  ASSERT_NE(node, nullptr);
  CAbstractFrameConversionExecContext context{conversion, converter_, nullptr, nullptr, 0};
  // Each run takes a frame from the store and lets it go at the end of the run, while node,
  // context and converter stay, and with them the cached processor.
  for (int32_t run = 0; run < 2; ++run) {
    CCountedPtr<CAbstractFrame> source = store->TakeFrame(false);
    ASSERT_NE(source, nullptr);
    CCountedPtr<CAbstractFrame> dest;
    ASSERT_EQ(node->Perform(context, source, dest, 0), kResultSuccess) << recorder_->Joined();
    const CDirect3D9FramePtr made = SignatureDynamicCast<CDirect3D9Frame>(dest);
    ASSERT_NE(made, nullptr);
    // The blit must have gone into the surface of the very frame handed back.
    EXPECT_EQ(processorService_->processor->target, made->GetSurface());
  }
  // One processor with two blits is the proof of reuse; a processor made anew in the second run
  // would give 2 here.
  EXPECT_EQ(processorService_->processorsMade, 1);
  EXPECT_EQ(processorService_->processor->blits, 2);
  CAbstractFrameDevicePtr cachedDevice;
  FindCachedProcessorDevice(converter_.Get(), cachedDevice, kDXVAConversionProcessorKind, CImageTraits(),
                            CImageTraits());
  EXPECT_EQ(cachedDevice, CAbstractFrameDevicePtr(manager_.Get()));
}

}  // namespace
