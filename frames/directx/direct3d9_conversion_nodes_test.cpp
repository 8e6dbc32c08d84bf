/*
 * Runs the nodes that copy or share a Direct3D 9 surface on real devices and compares result
 * codes, log text and pixels. Devices are made at most once per suite and kept behind a static
 * pointer; the recorder, device set and converter are new for each test. Conversions go through
 * Run, which builds a step from the source's spec, takes the node from the registered factories or
 * makes a named one, and calls its Perform. Where the runtime hands out no shared handles, the
 * tests that need one check the failure and its log line, then mark themselves skipped.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/testing/direct3d11_test_device.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/directx/testing/direct3d9_test_device.h"
#include "frames/directx/directx_node_factories.h"
#include "frames/directx/testing/test_pixels.h"
#include "frames/frame_results.h"
#include "frames/testing/fake_frame.h"

namespace {

using FramePtr = CCountedPtr<CAbstractFrame>;

// The adapter ID is null, so the spec names no adapter and the same one serves surfaces of both
// Direct3D 9 test devices.
CAbstractFrameSpec D3D9Spec(int32_t width, int32_t height, int32_t format = kFormatBGRA) {
  CImageTraits traits;
  traits.SetFormat(CImageFormat(format));
  traits.SetSize(width, height);
  return CAbstractFrameSpec(kFrameTypeDirect3D9, nullptr, traits, kMapModeReadWrite, kFrameSubtypeDefault);
}

// Devices cost much of a second each under Wine: a suite makes them once.
struct CSuiteDevices {
  // Members are destroyed in reverse order, so the devices go before windowed and before the
  // logger they were made with. Moving a device above those two would turn that round.
  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger};
  CRelayLoggerPtr logger{recorder.Get()};
  CDirect3D9TestDevices windowed{logger};
  CDirect3D9DevicePtr first, second;
  CDirect3D11DevicePtr direct3D11;
  std::string reason, secondReason, direct3D11Reason;
};

class Direct3D9ConversionNodeTest : public testing::Test {
 protected:
  // GoogleTest calls this pair for the derived fixture's suite as well, so each suite makes and
  // deletes its own devices through the one static pointer.
  static void SetUpTestSuite() {
    suite_ = new CSuiteDevices;
    suite_->first = suite_->windowed.Make(suite_->reason);
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  void SetUp() override {
    device_ = suite_->first;
    // A skip in SetUp keeps the test body from running, so the tests use device_ without a check
    // of their own.
    if (!device_) GTEST_SKIP() << suite_->reason;
    RegisterDirectXConversionGroups(true, true, true);
  }

  static CDirect3D9DevicePtr SecondDevice(std::string& reason) {
    // The reason doubles as a mark that a try was made: once it holds text, a missing device is
    // not asked for again and each later test skips with the same reason. Direct3D11Device works
    // the same way.
    if (!suite_->second && suite_->secondReason.empty())
      suite_->second = suite_->windowed.Make(suite_->secondReason);
    reason = suite_->secondReason;
    return suite_->second;
  }

  static CDirect3D11DevicePtr Direct3D11Device(std::string& reason) {
    if (!suite_->direct3D11 && suite_->direct3D11Reason.empty())
      suite_->direct3D11 = MakeTestDirect3D11Device(suite_->logger, suite_->direct3D11Reason);
    reason = suite_->direct3D11Reason;
    return suite_->direct3D11;
  }

  FramePtr Surface(const CDirect3D9DevicePtr& device, int32_t width, int32_t height) {
    CDirect3D9FramePtr frame;
    const UlqResult code = SafeNew(frame, device, D3D9Spec(width, height));
    EXPECT_EQ(code, kResultSuccess) << ResultName(code) << "\n" << recorder_->Joined();
    return FramePtr(frame.Get());
  }

  // Tells a test which of two outcomes to expect, since sharing depends on the runtime underneath.
  // The frame has to be a CDirect3D9Frame.
  static bool Shared(const FramePtr& frame) {
    return SignatureDynamicCast<CDirect3D9Frame>(frame)->GetSharedHandle() != nullptr;
  }

  // Runs the node that the registered factories choose for a step from
  // source's spec to destSpec (the node of Node when none is given).
  template <class Node = void>
  UlqResult Run(CAbstractFrameAliasKind alias, CAbstractFrameOpKind op, FramePtr source, FramePtr& dest,
                const CAbstractFrameSpec& destSpec, const char* expectedName = nullptr) {
    const CAbstractFrameConversion step(CAbstractFrameConversionSource(alias, source->GetSpec()), op, destSpec,
                                        nullptr, CImageConversionPars());
    CAbstractFrameConversionNodePtr none, node;
    if constexpr (std::is_void_v<Node>) {
      int32_t cost = 0;
      CAbstractFrameConversionNodeFactory* factory = FindBestFactory(step, nullptr, &cost);
      // A node's own E_FAIL has the same value, so tests that expect kResultFail look for the
      // error line in the log as well.
      if (factory == nullptr) return kResultFail;
      // Makes sure that the result comes from the node under test and not from another one that
      // also fits the step.
      EXPECT_STREQ(factory->GetName(), expectedName);
      factory->MakeNode(node, {step, cost, none, none});
    } else {
      // Naming a node bypasses the factories, so a test can hand it a step whatever they would
      // choose, such as one with unequal sizes.
      node = new Node(CAbstractFrameConversionBuildContext{step, 1, none, none}, nullptr);
    }
    if (!node) return kResultFail;
    CAbstractFrameConversionExecContext context{step, converter_, nullptr, nullptr, 0};
    return node->Perform(context, source, dest, 0);
  }

  UlqResult Blit(FramePtr source, FramePtr& dest) {
    // Without a destination the source's spec stands in, so that the step can be built and the
    // empty dest reaches Perform, whose refusal is what the test wants to see.
    const CAbstractFrameSpec spec = dest ? dest->GetSpec() : source->GetSpec();
    return Run(kAliasKindBlit, kOpKindAssign, source, dest, spec, "D3D9ToD3D9Blit");
  }

  bool Logged(const std::string& text) const { return recorder_->Joined().find(text) != std::string::npos; }

  // The order counts, as each initialiser uses members above it: the logger its recorder, the
  // device set the logger, the converter both the set and the logger.
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  static inline CSuiteDevices* suite_ = nullptr;
  CDirect3D9DevicePtr device_;
  CAbstractFrameDeviceSetPtr deviceSet_{new CAbstractFrameDeviceSet(nullptr, false, logger_)};
  CAbstractFrameConverterPtr converter_{new CAbstractFrameConverter(deviceSet_, logger_)};
};

TEST_F(Direct3D9ConversionNodeTest, BlitCopiesTheWholeSurface) {
  const FramePtr source = Surface(device_, 16, 8);
  FramePtr dest = Surface(device_, 16, 8);
  ASSERT_TRUE(source && dest);
  FillFramePixels(source, kMapModeWrite, TestPattern);
  // Zeros go in first, so that a copy that did nothing cannot pass on content left in the surface.
  FillFramePixels(dest, kMapModeWrite, TestZero);
  ASSERT_EQ(Blit(source, dest), kResultSuccess) << recorder_->Joined();
  // Two opposite corners of the 16x8 surface and a point inside, so a copy cut short at the right
  // or bottom edge shows.
  for (const auto& [x, y] : {std::pair{0, 0}, {15, 7}, {5, 3}}) {
    const Pixel p = ReadFramePixel(dest, x, y), want = TestPattern(x, y);
    EXPECT_EQ(std::memcmp(p.c, want.c, 4), 0) << x << "," << y;
  }
}

TEST_F(Direct3D9ConversionNodeTest, BlitRefusals) {
  const FramePtr source = Surface(device_, 16, 8);
  ASSERT_TRUE(source);
  FramePtr none;
  EXPECT_EQ(Blit(source, none), kAFIncongruentParameters);
  FramePtr other = Surface(device_, 16, 8);
  // The fake carries a Direct3D 9 spec, so the factories still choose the node; it is refused
  // because it is not a CDirect3D9Frame.
  FramePtr fake(new CFakeFrame(source->GetSpec(), CAbstractFrameDevicePtr(device_.Get())));
  EXPECT_EQ(Blit(fake, other), kResultPointer);
  EXPECT_EQ(Blit(source, fake), kResultPointer);
  FramePtr larger = Surface(device_, 32, 8);
  ASSERT_TRUE(larger);
  EXPECT_EQ(Blit(source, larger), kResultNotImpl);
  EXPECT_TRUE(Logged("Error 80004001 during conversion (Line:")) << recorder_->Joined();
}

TEST_F(Direct3D9ConversionNodeTest, BlitBetweenDevicesOpensTheSourceOnTheDestinationsDevice) {
  std::string reason;
  const CDirect3D9DevicePtr second = SecondDevice(reason);
  if (!second) GTEST_SKIP() << reason;
  const FramePtr source = Surface(device_, 16, 8);
  FramePtr dest = Surface(second, 16, 8);
  ASSERT_TRUE(source && dest);
  FillFramePixels(source, kMapModeWrite, TestPattern);
  const UlqResult r = Blit(source, dest);
  if (!Shared(source)) {
    // Without a shared handle the surface cannot reach the other device.
    EXPECT_EQ(r, kResultFail);
    EXPECT_TRUE(Logged("Error 80004005 during conversion (Line:")) << recorder_->Joined();
    GTEST_SKIP() << "Direct3D 9Ex here returns no shared surface handles: only the failure is tested";
  }
  ASSERT_EQ(r, kResultSuccess) << recorder_->Joined();
  const Pixel p = ReadFramePixel(dest, 5, 3), want = TestPattern(5, 3);
  EXPECT_EQ(std::memcmp(p.c, want.c, 4), 0);
}

// The Direct3D 11 side: a device of the converter's device set.
class Direct3D9ToDirect3D11NodeTest : public Direct3D9ConversionNodeTest {
 protected:
  void SetUp() override {
    Direct3D9ConversionNodeTest::SetUp();
    // GTEST_SKIP in the base SetUp returns only from that function, so the skip has to be asked
    // for here before going on.
    if (IsSkipped()) return;
    std::string reason;
    d3d11_ = Direct3D11Device(reason);
    if (!d3d11_) GTEST_SKIP() << reason;
    // The alias node looks for its device in this set, and the alias test expects exactly this
    // device on the new frame.
    ASSERT_TRUE(deviceSet_->AddDevice(CAbstractFrameDevicePtr(d3d11_.Get())));
  }

  UlqResult Alias(FramePtr source, FramePtr& dest, const CAbstractFrameSpec& destSpec) {
    return Run(kAliasKindAlias, kOpKindConstruct, source, dest, destSpec, "D3D9ToD3D11Alias");
  }

  CDirect3D11DevicePtr d3d11_;
};

TEST_F(Direct3D9ToDirect3D11NodeTest, AliasShowsASharedSurfaceAsATexture) {
  const FramePtr source = Surface(device_, 16, 8);
  ASSERT_TRUE(source);
  FillFramePixels(source, kMapModeWrite, TestPattern);
  FramePtr dest;
  const UlqResult r = Alias(source, dest, TestDirect3D11Spec(kFormatBGRA, kMapModeAny, 16, 8));
  if (!Shared(source)) {
    EXPECT_EQ(r, kResultFail);
    EXPECT_FALSE(dest);
    EXPECT_TRUE(Logged("Error 80004005 during conversion (Line:4)")) << recorder_->Joined();
    GTEST_SKIP() << "Direct3D 9Ex here returns no shared surface handles: only the failure is tested";
  }
  ASSERT_EQ(r, kResultSuccess) << recorder_->Joined();
  const CDirect3D11FramePtr alias = SignatureDynamicCast<CDirect3D11Frame>(dest);
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->GetDevice().Get(), static_cast<CAbstractFrameDevice*>(d3d11_.Get()));
  EXPECT_EQ(alias->GetAliasedFrame().Get(), source.Get());
}

TEST_F(Direct3D9ToDirect3D11NodeTest, AliasRefusals) {
  const FramePtr source = Surface(device_, 16, 8);
  ASSERT_TRUE(source);
  const CAbstractFrameSpec destSpec = TestDirect3D11Spec(kFormatBGRA, kMapModeAny, 16, 8);
  FramePtr given = source;
  EXPECT_EQ(Alias(source, given, destSpec), kAFIncongruentParameters);  // it makes its destination
  FramePtr dest;
  FramePtr fake(new CFakeFrame(source->GetSpec(), CAbstractFrameDevicePtr(device_.Get())));
  EXPECT_EQ(Alias(fake, dest, destSpec), kResultPointer);
  EXPECT_EQ((Run<D3D9ToD3D11Alias>(kAliasKindAlias, kOpKindConstruct, source, dest,
                                   TestDirect3D11Spec(kFormatBGRA, kMapModeAny, 32, 8))),
            kResultNotImpl);
  EXPECT_FALSE(dest);
}

TEST_F(Direct3D9ToDirect3D11NodeTest, BlitCopiesASharedSurfaceIntoATexture) {
  const FramePtr source = Surface(device_, 16, 8);
  CDirect3D11FramePtr texture;
  ASSERT_EQ(SafeNew(texture, d3d11_, TestDirect3D11Spec(kFormatBGRA, kMapModeReadWrite, 16, 8)), kResultSuccess);
  FramePtr dest(texture.Get());
  ASSERT_TRUE(source);
  FillFramePixels(source, kMapModeWrite, TestPattern);
  const UlqResult r = Run<D3D9ToD3D11Blit>(kAliasKindBlit, kOpKindAssign, source, dest, dest->GetSpec());
  if (!Shared(source)) {
    EXPECT_EQ(r, kResultFail);
    EXPECT_TRUE(Logged("Error 80004005 during conversion (Line:4)")) << recorder_->Joined();
    GTEST_SKIP() << "Direct3D 9Ex here returns no shared surface handles: only the failure is tested";
  }
  ASSERT_EQ(r, kResultSuccess) << recorder_->Joined();
  const Pixel p = ReadFramePixel(dest, 5, 3), want = TestPattern(5, 3);
  EXPECT_EQ(std::memcmp(p.c, want.c, 4), 0);
}

TEST_F(Direct3D9ToDirect3D11NodeTest, BlitRefusals) {
  const FramePtr source = Surface(device_, 16, 8);
  ASSERT_TRUE(source);
  CDirect3D11FramePtr texture;
  ASSERT_EQ(SafeNew(texture, d3d11_, TestDirect3D11Spec(kFormatBGRA, kMapModeReadWrite, 32, 8)), kResultSuccess);
  // surface is a frame of the wrong kind: it passes the check for an empty destination and fails
  // the cast to CDirect3D11Frame.
  FramePtr none, wider(texture.Get()), surface = source;
  EXPECT_EQ(Run<D3D9ToD3D11Blit>(kAliasKindBlit, kOpKindAssign, source, none, wider->GetSpec()),
            kAFIncongruentParameters);
  EXPECT_EQ(Run<D3D9ToD3D11Blit>(kAliasKindBlit, kOpKindAssign, source, surface, wider->GetSpec()),
            kResultPointer);
  // Both casts succeed here, so the refusal comes from the pictures: 16x8 against 32x8.
  EXPECT_EQ(Run<D3D9ToD3D11Blit>(kAliasKindBlit, kOpKindAssign, source, wider, wider->GetSpec()),
            kResultNotImpl);
}

}  // namespace
