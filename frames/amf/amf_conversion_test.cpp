/*
 * Checks the factories' costs and the whole conversion path against a fake AMF runtime that
 * records the calls made to it. The fixture builds library, context and converter in order of
 * dependence and drops them in reverse. Tests count lines in the recorded calls to show when a
 * converter component was created and when a cached one was reused, so each Reset marks the start
 * of a new count.
 */
#include "frames/amf/amf_conversion.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/amf/amf_results.h"
#include "frames/amf/testing/fake_amf_runtime.h"
#include "frames/testing/fake_frame.h"

namespace {

using amf_test::CFakeAMFRuntime;
using amf_test::CSpawningDevice;

// The picture size is fixed at 64 by 32, so specs built here differ only in adapter, format and
// subtype.
CAbstractFrameSpec AMFSpec(CAbstractAdapterID* adapter, int32_t format, CAbstractFrameSubtype subtype) {
  return CAbstractFrameSpec(kFrameTypeAMF, adapter, FakePictureTraits(64, 32, format), kMapModeAny, subtype);
}

// Operation kinds are fixed as well, leaving the two specs and the scaling as the only things a
// case varies.
CAbstractFrameConversion Step(const CAbstractFrameSpec& source, const CAbstractFrameSpec& dest, int32_t scaling) {
  CAbstractFrameConversion conversion;
  conversion.mSource.mKind = kAliasKindBlit;
  conversion.mSource.mSpec = source;
  conversion.mDest.mKind = kOpKindConstruct;
  conversion.mDest.mSpec = dest;
  conversion.mTransform.SetScaling(scaling);
  return conversion;
}

// The factories apply only between AMF frames on the very same adapter
// object, to NV12 and BGRA, and to RGBA only on a Direct3D 11 alias; they
// scale with None or Auto only.
TEST(AMFConversionFactories, CostsAndTransforms) {
  // The two adapters have equal contents but are separate objects, which shows that costs depend
  // on identity and not on the name.
  const CAbstractAdapterIDPtr a(new CATIAdapterID(kGPUManufacturerAMD, "Radeon", nullptr));
  const CAbstractAdapterIDPtr b(new CATIAdapterID(kGPUManufacturerAMD, "Radeon", nullptr));
  // Parameters run source subtype, source format, destination subtype, destination format. The
  // literals repeat constants that are local to amf_conversion.cpp, so a change there must be
  // copied here. These factories are freed when the test ends, unlike the registered ones.
  const auto factory = [](int32_t ss, int32_t sf, int32_t ds, int32_t df) {
    return std::unique_ptr<AMFToAMFBlitConstructFactory>(new AMFToAMFBlitConstructFactory(
        "AMFToAMFBlitConstruct", 2, 2, int32_t{kFrameTypeAMF}, int32_t{kFrameTypeAMF}, ss, ds, sf, df, 0u, 0u,
        0x00010001u, 50));
  };
  const auto toBGRA = factory(0, kFormatNV12, 0, kFormatBGRA);
  const auto fromRGBA = factory(kFrameSubtypeAMFD3D11Aliased, kFormatRGBA, 0, kFormatNV12);
  const auto toRGBA = factory(0, kFormatNV12, kFrameSubtypeAMFD3D11Aliased, kFormatRGBA);
  // In order, the rows cover a shared adapter (50), two lookalike adapters (-1), a source without
  // traits (-1), RGBA read from a D3D11 alias (50) and from a D3D9 alias (-1), and null adapters,
  // which compare equal, with RGBA written to a D3D11 alias (50) and to a default subtype (-1).
  const struct {
    AMFToAMFBlitConstructFactory* factory;
    CAbstractFrameSpec source, dest;
    int32_t cost;
  } kCases[] = {
      {toBGRA.get(), AMFSpec(a.Get(), kFormatNV12, kFrameSubtypeDefault),
       AMFSpec(a.Get(), kFormatBGRA, kFrameSubtypeAMFD3D11Aliased), 50},
      {toBGRA.get(), AMFSpec(a.Get(), kFormatNV12, kFrameSubtypeDefault),
       AMFSpec(b.Get(), kFormatBGRA, kFrameSubtypeDefault), -1},
      {toBGRA.get(), CAbstractFrameSpec(kFrameTypeAMF, a.Get()), AMFSpec(a.Get(), kFormatBGRA, kFrameSubtypeDefault),
       -1},
      {fromRGBA.get(), AMFSpec(a.Get(), kFormatRGBA, kFrameSubtypeAMFD3D11Aliased),
       AMFSpec(a.Get(), kFormatNV12, kFrameSubtypeDefault), 50},
      {fromRGBA.get(), AMFSpec(a.Get(), kFormatRGBA, kFrameSubtypeAMFD3D9Aliased),
       AMFSpec(a.Get(), kFormatNV12, kFrameSubtypeDefault), -1},
      {toRGBA.get(), AMFSpec(nullptr, kFormatNV12, kFrameSubtypeDefault),
       AMFSpec(nullptr, kFormatRGBA, kFrameSubtypeAMFD3D11Aliased), 50},
      {toRGBA.get(), AMFSpec(nullptr, kFormatNV12, kFrameSubtypeDefault),
       AMFSpec(nullptr, kFormatRGBA, kFrameSubtypeDefault), -1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.factory->GetCost(Step(c.source, c.dest, kScalingAuto), nullptr), c.cost);
  }
  const CAbstractFrameSpec nv12 = AMFSpec(a.Get(), kFormatNV12, kFrameSubtypeDefault);
  const CAbstractFrameSpec bgra = AMFSpec(a.Get(), kFormatBGRA, kFrameSubtypeDefault);
  // The factory's value 0x00010001 has bits 0 and 16 set; scaling 16 and 0 are accepted, and 15 is
  // refused.
  EXPECT_TRUE(toBGRA->Accepts(Step(nv12, bgra, 16)));
  EXPECT_TRUE(toBGRA->Accepts(Step(nv12, bgra, 0)));
  EXPECT_FALSE(toBGRA->Accepts(Step(nv12, bgra, 15)));
}

class AMFConversionTest : public testing::Test {
 protected:
  // Each step needs the one before it, and a failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(SafeNew(library_, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_AMF_RUNTIME, logger_),
              kResultSuccess);
    amf::AMFContext* amfContext = nullptr;
    ASSERT_EQ(library_->CreateContext(&amfContext), kAMFOk);
    const CAbstractFrameDevicePtr device(new CSpawningDevice(CAbstractAdapterIDPtr(ati_.Get())));
    // On success the device owns amfContext, so the fixture never releases it directly.
    ASSERT_EQ(SafeNew(context_, library_, amfContext, device, int32_t{kAMFMemoryDX11}, logger_), kResultSuccess);
    converter_ = CAbstractFrameConverterPtr(new CAbstractFrameConverter(nullptr, logger_));
    // Drops the calls recorded during set-up, so a test sees only its own.
    runtime_.Reset();
  }
  void TearDown() override {
    // The converter goes first because its cached processors hold sessions that run on the
    // context. Once the library is gone too, a live object means that a reference was leaked.
    converter_.Clear();
    context_.Clear();
    library_.Clear();
    EXPECT_EQ(runtime_.LiveObjects(), 0);
  }
  // Makes a new NV12 frame on each call. The temporary from MakeFrame lives to the end of the full
  // expression, so the frame still exists when the returned pointer takes its own reference.
  CAMFFramePtr Frame() {
    return CAMFFramePtr(dynamic_cast<CAMFFrame*>(context_->MakeFrame(AMFSpec(ati_.Get(), kFormatNV12,
                                                                             kFrameSubtypeDefault))
                                                     .Get()));
  }
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  static int32_t Count(const std::string& text, const std::string& what) {
    int32_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Members are destroyed in reverse order, so the runtime outlives every pointer below it.
  // recorder_ must also precede logger_, which is initialised from it.
  CFakeAMFRuntime runtime_;
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CAMFLibraryPtr library_;
  CATIAdapterIDPtr ati_{new CATIAdapterID(kGPUManufacturerAMD, "Radeon", nullptr)};
  CAMFContextPtr context_;
  CAbstractFrameConverterPtr converter_;
};

// Conversions of one shape share one processor and so one converter
// component; the output memory follows the destination's subtype.
TEST_F(AMFConversionTest, OneProcessorPerShape) {
  const CAbstractFrameSpec source = AMFSpec(ati_.Get(), kFormatNV12, kFrameSubtypeDefault);
  const CAbstractFrameSpec dest = AMFSpec(ati_.Get(), kFormatBGRA, kFrameSubtypeDefault);
  // The second pass must find the processor that the first one returned to the cache, so two
  // conversions leave one CreateComponent line and not two.
  for (int i = 0; i < 2; ++i) {
    CAbstractFramePtr out;
    ASSERT_EQ(ConvertAMFToAMF(converter_, Frame(), out, source, dest), kResultSuccess) << recorder_->Joined();
    ASSERT_NE(dynamic_cast<CAMFFrame*>(out.Get()), nullptr);
    EXPECT_EQ(out->GetSpec().GetSubtype(), kFrameSubtypeAMFD3D11Aliased);  // a DX11 source stays DX11
  }
  std::string calls = runtime_.Calls();
  EXPECT_EQ(Count(calls, "Factory.CreateComponent(AMFVideoConverter)"), 1) << calls;
  EXPECT_EQ(Count(calls, "Component.SetProperty(MemoryType, 3)"), 1);
  EXPECT_EQ(Count(calls, "ColorProfile"), 0);

  // A DX9 destination from the same DX11 source needs a processor of its own.
  runtime_.Reset();
  CAbstractFramePtr out;
  ASSERT_EQ(ConvertAMFToAMF(converter_, Frame(), out, source,
                            AMFSpec(ati_.Get(), kFormatBGRA, kFrameSubtypeAMFD3D9Aliased)),
            kResultSuccess);
  calls = runtime_.Calls();
  EXPECT_EQ(Count(calls, "Factory.CreateComponent(AMFVideoConverter)"), 1) << calls;
  EXPECT_EQ(Count(calls, "Component.SetProperty(MemoryType, 2)"), 1) << calls;

  // Invalid requests touch nothing.
  runtime_.Reset();
  // taken starts out holding a frame; the refused call must leave that pointer unchanged.
  CAbstractFramePtr taken(out);
  EXPECT_EQ(ConvertAMFToAMF(converter_, Frame(), taken, source, dest), kResultInvalidArg);
  EXPECT_EQ(taken.Get(), out.Get());
  CAbstractFramePtr none;
  EXPECT_EQ(ConvertAMFToAMF(converter_, CAMFFramePtr(), none, source, dest), kResultInvalidArg);
  EXPECT_EQ(ConvertAMFToAMF(converter_, Frame(), none, CAbstractFrameSpec(kFrameTypeAMF), dest), kResultInvalidArg);
  // Two of the three refused calls build their input with Frame(), and each allocates one surface.
  // The call with a null source allocates none, so two lines and no component call show that the
  // refusals came early.
  EXPECT_EQ(runtime_.Calls(), "Context.AllocSurface(3, 1, 64, 34)\nContext.AllocSurface(3, 1, 64, 34)\n");
}

// A converter that hands back its own input did not convert: the caller is
// told E_UNEXPECTED and the source device's logger hears of the broken
// protocol once; a real conversion tells it nothing.
TEST_F(AMFConversionTest, AConverterHandingBackItsInputIsReported) {
  const CAbstractFrameSpec source = AMFSpec(ati_.Get(), kFormatNV12, kFrameSubtypeDefault);
  const CAbstractFrameSpec dest = AMFSpec(ati_.Get(), kFormatBGRA, kFrameSubtypeDefault);
  CAbstractFramePtr out;
  // This ordinary conversion proves that the error count starts at zero, and it leaves a processor
  // in the cache for the echoing run.
  ASSERT_EQ(ConvertAMFToAMF(converter_, Frame(), out, source, dest), kResultSuccess);
  EXPECT_EQ(recorder_->ProgrammingErrors(), 0);

  runtime_.ConverterEchoes(true);
  // The input is kept in a variable because its surface is compared with the echoed one below.
  const CAMFFramePtr input = Frame();
  CAbstractFramePtr echoed;
  EXPECT_EQ(ConvertAMFToAMF(converter_, input, echoed, source, dest), kResultUnexpected);
  EXPECT_EQ(recorder_->ProgrammingErrors(), 1);
  // The frame is delivered despite the error code, and it shares the input's surface.
  const auto* frame = dynamic_cast<CAMFFrame*>(echoed.Get());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetSurface(), input->GetSurface());
  runtime_.ConverterEchoes(false);
}

}  // namespace
