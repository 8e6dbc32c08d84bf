#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/testing/direct3d11_test_device.h"
#include "frames/directx/directx_node_factories.h"
#include "frames/directx/testing/test_pixels.h"
#include "frames/frame_results.h"
#include "frames/testing/fake_frame.h"

namespace {

using FramePtr = CCountedPtr<CAbstractFrame>;

class Direct3D11ConversionNodeTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    device_ = MakeTestDirect3D11Device(logger_, reason);
    if (!device_) GTEST_SKIP() << reason;
    RegisterDirect3D11NodeFactories();
  }

  FramePtr Frame(int32_t format, CAbstractFrameMapMode mode, int32_t width, int32_t height) {
    CDirect3D11FramePtr frame;
    const UlqResult code = SafeNew(frame, device_, TestDirect3D11Spec(format, mode, width, height));
    EXPECT_EQ(code, kResultSuccess) << ResultName(code);
    return FramePtr(frame.Get());
  }

  // Runs the node that factory's record makes for a step between the two
  // frames' specs.
  template <class Factory, const CDirectXNodeFactoryRecord& Record>
  UlqResult Run(FramePtr source, FramePtr& dest, const CAbstractFrameSpec& destSpec,
                const CImageConversionPars& pars = CImageConversionPars()) {
    const CAbstractFrameConversion step(CAbstractFrameConversionSource(kAliasKindBlit, source->GetSpec()),
                                        kOpKindAssign, destSpec, nullptr, pars);
    CAbstractFrameConversionNodePtr none, node;
    RegisterDirectXNodeFactory<Factory, Record>().MakeNode(node, {step, Record.mCost, none, none});
    if (!node) return kResultFail;
    CAbstractFrameConversionExecContext context{step, converter_, nullptr, nullptr, 0};
    return node->Perform(context, source, dest, 0);
  }

  UlqResult Copy(FramePtr source, FramePtr& dest, const CImageConversionPars& pars = CImageConversionPars()) {
    const CAbstractFrameSpec spec = dest ? dest->GetSpec() : source->GetSpec();
    return Run<D3D11ToD3D11BlitFactory, kD3D11ToD3D11BlitRecord>(source, dest, spec, pars);
  }

  void Fill(const FramePtr& frame, CAbstractFrameMapMode mode, Pixel (*at)(int32_t x, int32_t y)) {
    FillFramePixels(frame, mode, at);
  }
  Pixel Read(const FramePtr& frame, int32_t x, int32_t y) { return ReadFramePixel(frame, x, y); }

  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CDirect3D11DevicePtr device_;
  CAbstractFrameConverterPtr converter_{new CAbstractFrameConverter(nullptr, logger_)};
};

constexpr auto Pattern = TestPattern;
constexpr auto Zero = TestZero;

TEST_F(Direct3D11ConversionNodeTest, CopyLandsAtTheTruncatedDestinationCorner) {
  const FramePtr source = Frame(kFormatBGRA, kMapModeReadWrite, 16, 8);
  FramePtr dest = Frame(kFormatBGRA, kMapModeReadWrite, 32, 16);
  ASSERT_TRUE(source && dest);
  Fill(source, kMapModeReadWrite, Pattern);
  Fill(dest, kMapModeReadWrite, Zero);
  CImageConversionPars pars;
  pars.SetScaling(kScalingNone);
  pars.SetDestRect(CImageRect(4.7, 2.2, 20.7, 10.2));
  ASSERT_EQ(Copy(source, dest, pars), kResultSuccess) << recorder_->Joined();
  for (const auto& [x, y] : {std::pair{0, 0}, {15, 7}, {3, 2}}) {
    const Pixel p = Read(dest, x + 4, y + 2);
    EXPECT_EQ(p.c[0], uint8_t(x)) << x << "," << y;
    EXPECT_EQ(p.c[1], uint8_t(y)) << x << "," << y;
  }
  EXPECT_EQ(Read(dest, 3, 2).c[3], 0);  // left of the copy
  EXPECT_EQ(Read(dest, 20, 2).c[3], 0);  // right of it
}

TEST_F(Direct3D11ConversionNodeTest, CopyRefusals) {
  const FramePtr source = Frame(kFormatBGRA, kMapModeReadWrite, 16, 8);
  ASSERT_TRUE(source);
  FramePtr none;
  EXPECT_EQ(Copy(source, none), kAFIncongruentParameters);
  FramePtr fake(new CFakeFrame(source->GetSpec(), CAbstractFrameDevicePtr(device_.Get())));
  FramePtr dest = Frame(kFormatBGRA, kMapModeReadWrite, 32, 16);
  EXPECT_EQ(Copy(fake, dest), kResultPointer);
  EXPECT_EQ(Copy(source, fake), kResultPointer);
  CImageConversionPars scaled;
  scaled.SetScaling(kScalingResampleLow);
  scaled.SetDestRect(CImageRect(0, 0, 32, 16));
  EXPECT_EQ(Copy(source, dest, scaled), kResultUnexpected);
  CImageConversionPars outside;
  outside.SetScaling(kScalingNone);
  outside.SetDestRect(CImageRect(1000, 0, 1016, 8));
  EXPECT_EQ(Copy(source, dest, outside), kResultFail);  // does not fit
  EXPECT_NE(recorder_->Joined().find("Conversion transform can't fit 16x8 into a "), std::string::npos)
      << recorder_->Joined();
  EXPECT_NE(recorder_->Joined().find("Error 80004005 during conversion (Line:"), std::string::npos);
}

// The shader conversion, read back through a copy into a staging frame.
class Direct3D11ShaderBlitTest : public Direct3D11ConversionNodeTest {
 protected:
  // Converts the pattern from a BGRA frame into a GPU frame of format with
  // blend; out receives the destination's pixel (5, 3).
  UlqResult Convert(int32_t format, int32_t blend, Pixel& out) {
    const FramePtr source = Frame(kFormatBGRA, kMapModeWrite, 16, 8);
    FramePtr target = Frame(format, kMapModeTarget, 16, 8);
    FramePtr readBack = Frame(format, kMapModeReadWrite, 16, 8);
    if (!source || !target || !readBack) return kResultFail;
    Fill(source, kMapModeWrite, Pattern);
    CImageConversionPars pars;
    pars.SetBlend(blend);
    const UlqResult r =
        Run<D3D11ToD3D11ShaderBlitFactory, kD3D11ToD3D11ShaderBlitRecord>(source, target, target->GetSpec(), pars);
    if (r != kResultSuccess) return r;
    const UlqResult copied = Copy(target, readBack);
    EXPECT_EQ(copied, kResultSuccess) << recorder_->Joined();
    out = Read(readBack, 5, 3);
    return kResultSuccess;
  }

  // The reason to skip when the node failed (E_POINTER, and says so) only
  // because the HLSL compiler lacks constructs of the generated shaders, as
  // Wine's does; empty for any other outcome, which the test then asserts on.
  std::string CompilerGap(UlqResult r) const {
    if (r != kResultPointer ||
        recorder_->Joined().find("processing D3D11 shader conversion.") == std::string::npos)
      return std::string();
    return KnownShaderCompilerGap(*recorder_);
  }
};

TEST_F(Direct3D11ShaderBlitTest, RenderFormCopiesBGRA) {
  Pixel p{};
  const UlqResult r = Convert(kFormatBGRA, kBlendNone, p);
  if (const std::string gap = CompilerGap(r); !gap.empty()) GTEST_SKIP() << gap;
  ASSERT_EQ(r, kResultSuccess) << recorder_->Joined();
  const Pixel want = Pattern(5, 3);
  for (int32_t k = 0; k < 4; ++k) EXPECT_NEAR(p.c[k], want.c[k], 1) << k;
}

TEST_F(Direct3D11ShaderBlitTest, ComputeFormSwapsBGRAIntoRGBA) {
  // RGBA textures take unordered access, and blending asks for the compute form.
  Pixel p{};
  const UlqResult r = Convert(kFormatRGBA, kBlendAlphaLast, p);
  if (const std::string gap = CompilerGap(r); !gap.empty()) GTEST_SKIP() << gap;
  ASSERT_EQ(r, kResultSuccess) << recorder_->Joined();
  const Pixel want = Pattern(5, 3);  // B, G, R, A
  EXPECT_NEAR(p.c[0], want.c[2], 1);
  EXPECT_NEAR(p.c[1], want.c[1], 1);
  EXPECT_NEAR(p.c[2], want.c[0], 1);
}

TEST_F(Direct3D11ShaderBlitTest, RefusesADestinationThatIsNoTarget) {
  const FramePtr source = Frame(kFormatBGRA, kMapModeWrite, 16, 8);
  FramePtr staging = Frame(kFormatBGRA, kMapModeReadWrite, 16, 8);
  ASSERT_TRUE(source && staging);
  EXPECT_EQ((Run<D3D11ToD3D11ShaderBlitFactory, kD3D11ToD3D11ShaderBlitRecord>(source, staging,
                                                                                staging->GetSpec())),
            kResultFail);
  EXPECT_NE(recorder_->Joined().find("processing D3D11 shader conversion."), std::string::npos)
      << recorder_->Joined();
}

}  // namespace
