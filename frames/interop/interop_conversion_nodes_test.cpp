#include "frames/interop/interop_conversion_nodes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/amf/amf_frame.h"
#include "frames/amf/testing/fake_amf_runtime.h"
#include "frames/convert/abstract_frame_converter.h"
#include "frames/cuda/testing/fake_cuda_driver.h"
#include "frames/directx/direct2d1_context.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/directx/testing/direct3d11_test_device.h"
#include "frames/directx/testing/direct3d9_test_device.h"
#include "frames/directx/testing/test_pixels.h"
#include "frames/frame_results.h"
#include "frames/interop/interop_adapter_ids.h"
#include "frames/interop/interop_amf_contexts.h"
#include "frames/interop/interop_cuda_devices.h"
#include "frames/testing/fake_frame.h"

namespace {

using FramePtr = CCountedPtr<CAbstractFrame>;

DXGI_ADAPTER_DESC AdapterDescription(uint32_t vendor, DWORD luid) {
  DXGI_ADAPTER_DESC description{};
  description.VendorId = vendor;
  description.AdapterLuid.LowPart = luid;
  return description;
}

// Wine's Direct3D 9Ex and 11 devices, an AMF context on both (the stand-in
// AMF runtime) and a CUDA interop device on each (the stand-in CUDA driver),
// all in the converter's device set.
class InteropConversionNodesTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterCudaInteropNodeFactories();
    RegisterAMFInteropNodeFactories();
    // A second call makes no second factory.
    RegisterAMFInteropNodeFactories();
    SafeNew(ati_, kGPUManufacturerAMD, "Radeon", AdapterDescription(0x1002, 5), logger_);
    ASSERT_EQ(SafeNew(amfLibrary_, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_AMF_RUNTIME, logger_),
              kResultSuccess);
    cuda_.SetCapableDevices(1);
    ASSERT_EQ(SafeNew(cudaLibrary_, CAbstractFrameLibrary::kOwnedPath, cuda_.Path(), logger_), kResultSuccess);
    ASSERT_EQ(SafeNew(cudaAdapter_, kGPUManufacturerNVIDIA, "GeForce", cudaLibrary_, AdapterDescription(0x10DE, 6), 0,
                      logger_),
              kResultSuccess);
    std::string reason;
    const CDirect3D11DevicePtr plain11 = MakeTestDirect3D11Device(logger_, reason);
    if (plain11 == nullptr) GTEST_SKIP() << reason;
    const CDirect3D9DevicePtr plain9 = devices9_.Make(reason);
    if (plain9 == nullptr) GTEST_SKIP() << reason;
    device11_ = new CDirect3D11Device(plain11->GetDevice(), CAbstractAdapterIDPtr(ati_.Get()), logger_);
    device9_ = new CDirect3D9Device(plain9->GetDevice9Ex(), CDirectXAdapterIDPtr(ati_.Get()),
                                    CDirect3D9AdapterPtr(), logger_);
    ASSERT_EQ(SafeNew(amf_, amfLibrary_, device9_, device11_, logger_, true), kResultSuccess);
    ASSERT_EQ(SafeNew(cuda11_, device11_, cudaAdapter_), kResultSuccess);
    ASSERT_EQ(SafeNew(cuda9_, device9_, cudaAdapter_), kResultSuccess);
    for (CAbstractFrameDevice* device :
         {static_cast<CAbstractFrameDevice*>(amf_.Get()), static_cast<CAbstractFrameDevice*>(cuda11_.Get()),
          static_cast<CAbstractFrameDevice*>(cuda9_.Get())}) {
      ASSERT_TRUE(deviceSet_->AddDevice(CAbstractFrameDevicePtr(device)));
    }
    recorder_->Clear();
  }

  FramePtr Texture() const {
    return new CDirect3D11Frame(device11_, TestDirect3D11Spec(kFormatBGRA, kMapModeReadWrite));
  }
  FramePtr Surface(CAbstractFrameSubtype subtype) const {
    CAbstractFrameSpec spec = TestDirect3D11Spec(kFormatBGRA, kMapModeReadWrite);
    spec.SetFrameKind(kFrameTypeDirect3D9, subtype);
    return new CDirect3D9Frame(device9_, spec);
  }
  static CAbstractFrameSpec DestSpec(const FramePtr& source, CAbstractFrameType type, CAbstractFrameSubtype subtype) {
    CAbstractFrameSpec spec = source->GetSpec();
    spec.SetFrameKind(type, subtype);
    spec.SetMapMode(kMapModeTarget);
    return spec;
  }

  // Runs the node the registered factories choose for the step from
  // source to destSpec (a Construct step; the converter's device set).
  UlqResult Run(const FramePtr& from, FramePtr& dest, const CAbstractFrameSpec& destSpec,
                const char* expectedName, int64_t aliasingTimeout = CAbstractFrameConversion::kAliasingTimeoutInfinite,
                CAbstractFrameConverterPtr converter = nullptr, CAbstractFrameStore* store = nullptr,
                uint32_t flags = 0) {
    CAbstractFrameConversion step(CAbstractFrameConversionSource(kAliasKindAliasOrBlit, from->GetSpec()), kOpKindConstruct,
                                  destSpec, store, CImageConversionPars());
    step.mAliasingTimeout = aliasingTimeout;
    int32_t cost = 0;
    CAbstractFrameConversionNodeFactory* factory = FindBestFactory(step, nullptr, &cost);
    if (factory == nullptr) return kResultFail;
    EXPECT_STREQ(factory->GetName(), expectedName);
    CAbstractFrameConversionNodePtr none, node;
    factory->MakeNode(node, {step, cost, none, none});
    if (!node) return kResultFail;
    CAbstractFrameConversionExecContext context{step, converter != nullptr ? converter : converter_, nullptr,
                                                nullptr, 0};
    FramePtr source = from;
    return node->Perform(context, source, dest, flags);
  }

  static bool Aliased(const FramePtr& frame) {
    CFrameAliasLock lock;
    UlqResult result = kResultSuccess;
    frame->LockForAlias(lock, kAliasSyncWrite, 0, CAbstractFrameDevicePtr(), false, &result);
    return result != kResultSuccess;
  }

  amf_test::CFakeAMFRuntime amfRuntime_;
  CFakeCudaDriver cuda_{TARNIX_FAKE_CUDA_FULL};
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CInteropDirectXATIAdapterIDPtr ati_;
  CAMFLibraryPtr amfLibrary_;
  CCudaLibraryPtr cudaLibrary_;
  CInteropDirectXCudaAdapterIDPtr cudaAdapter_;
  CDirect3D9TestDevices devices9_{logger_};
  CDirect3D9DevicePtr device9_;
  CDirect3D11DevicePtr device11_;
  CInteropDirectXAMFContextPtr amf_;
  CInteropDirect3D11CudaFrameDevicePtr cuda11_;
  CInteropDirect3D9CudaFrameDevicePtr cuda9_;
  CAbstractFrameDeviceSetPtr deviceSet_{new CAbstractFrameDeviceSet(nullptr, false, logger_)};
  CAbstractFrameConverterPtr converter_{new CAbstractFrameConverter(deviceSet_, logger_)};
};

struct CAliasCase {
  const char* node;
  bool direct3D11;
  CAbstractFrameSubtype sourceSubtype;
  CAbstractFrameType destType;
  CAbstractFrameSubtype destSubtype;
  int32_t deviceLine, lockLine;
};

const CAliasCase kAliasCases[] = {
    {"D3D11ToAMFAlias", true, kFrameSubtypeDefault, kFrameTypeAMF, kFrameSubtypeAMFD3D11Aliased, 2154, 2160},
    {"D3D9ToAMFAlias", false, kFrameSubtypeDefault, kFrameTypeAMF, kFrameSubtypeAMFD3D9Aliased, 2124, 2130},
    {"D3D11ToCudaAlias", true, kFrameSubtypeDefault, kFrameTypeCuda, kFrameSubtypeCudaD3D11Aliased, 2090, 2095},
    {"D3D9ToCudaAlias", false, kFrameSubtypeD3D9UnsharedTexture, kFrameTypeCuda, kFrameSubtypeCudaD3D9Aliased,
     2060, 2065},
};

TEST_F(InteropConversionNodesTest, AliasNodesMakeFramesThatHoldTheSourceAliased) {
  for (const CAliasCase& c : kAliasCases) {
    SCOPED_TRACE(c.node);
    const FramePtr source = c.direct3D11 ? Texture() : Surface(c.sourceSubtype);
    FramePtr dest;
    ASSERT_EQ(Run(source, dest, DestSpec(source, c.destType, c.destSubtype), c.node), kResultSuccess)
        << recorder_->Joined();
    ASSERT_NE(dest, nullptr);
    EXPECT_EQ(dest->GetSpec().GetFrameType(), c.destType);
    EXPECT_EQ(dest->GetSpec().GetSubtype(), c.destSubtype);
    EXPECT_EQ(dest->GetAliasedFrame().Get(), source.Get());
    // One reference, the caller's.
    EXPECT_EQ(dest->GetReferenceCount(), 1);
    EXPECT_TRUE(Aliased(source));
    dest.Clear();
    EXPECT_FALSE(Aliased(source));
  }
  EXPECT_EQ(recorder_->Joined(), "");
  EXPECT_EQ(cuda_.InteropMapped(), 0);
}

TEST_F(InteropConversionNodesTest, D3D9ToCudaAliasTakesTexturesAndD3D9ToAMFAliasPlainSurfaces) {
  int32_t cost = 0;
  const FramePtr texture = Surface(kFrameSubtypeD3D9UnsharedTexture);
  const FramePtr plain = Surface(kFrameSubtypeDefault);
  const auto best = [&](const FramePtr& source, CAbstractFrameType type, CAbstractFrameSubtype subtype) {
    const CAbstractFrameConversion step(CAbstractFrameConversionSource(kAliasKindAliasOrBlit, source->GetSpec()),
                                        kOpKindConstruct, DestSpec(source, type, subtype), nullptr,
                                        CImageConversionPars());
    return FindBestFactory(step, nullptr, &cost);
  };
  EXPECT_NE(best(texture, kFrameTypeCuda, kFrameSubtypeCudaD3D9Aliased), nullptr);
  EXPECT_EQ(best(plain, kFrameTypeCuda, kFrameSubtypeCudaD3D9Aliased), nullptr);
  EXPECT_NE(best(plain, kFrameTypeAMF, kFrameSubtypeAMFD3D9Aliased), nullptr);
  EXPECT_EQ(best(texture, kFrameTypeAMF, kFrameSubtypeAMFD3D9Aliased), nullptr);
}

TEST_F(InteropConversionNodesTest, FailuresAreLoggedWithTheirStepsLine) {
  for (const CAliasCase& c : kAliasCases) {
    SCOPED_TRACE(c.node);
    const FramePtr source = c.direct3D11 ? Texture() : Surface(c.sourceSubtype);
    const CAbstractFrameSpec destSpec = DestSpec(source, c.destType, c.destSubtype);

    // A destination handed in: refused, nothing logged.
    recorder_->Clear();
    FramePtr given(new CFakeFrame(FakeFrameSpec(), CAbstractFrameDevicePtr(new CFakeFrameDevice)));
    FramePtr dest = given;
    EXPECT_EQ(Run(source, dest, destSpec, c.node), kAFIncongruentParameters);
    EXPECT_EQ(dest.Get(), given.Get());
    // No device of the destination's class.
    FramePtr none;
    const CAbstractFrameDeviceSetPtr empty(new CAbstractFrameDeviceSet(nullptr, false, logger_));
    EXPECT_EQ(static_cast<uint32_t>(
                  Run(source, none, destSpec, c.node, -1, CAbstractFrameConverterPtr(new CAbstractFrameConverter(
                                                              empty, logger_)))),
              0x80004002u);
    // The source already aliased: the lock cannot be had at once.
    CFrameAliasLock held;
    source->LockForAlias(held, kAliasSyncWrite, 0, CAbstractFrameDevicePtr(), false);
    ASSERT_FALSE(held.IsEmpty());
    const UlqResult busy = Run(source, none, destSpec, c.node, 0);
    EXPECT_LT(busy, 0);
    EXPECT_EQ(none, nullptr);
    ResetFrameAliasingLock(held);
    char lock[64];
    std::snprintf(lock, sizeof lock, "Error %08X during conversion (Line:%d).\n", static_cast<uint32_t>(busy),
                  c.lockLine);
    EXPECT_EQ(recorder_->Joined(), "Error 80004002 during conversion (Line:" + std::to_string(c.deviceLine) +
                                       ").\n" + lock);
  }
}

// The final destination going into a store: an aliased frame cannot be one
// of a store's frames, except that D3D11ToCudaAlias does not check.
TEST_F(InteropConversionNodesTest, AFinalDestinationInAStoreIsRefusedByAllButD3D11ToCudaAlias) {
  struct Case {
    const CAliasCase* alias;
    int32_t storeLine;  // 0: aliases anyway
  } const cases[] = {{&kAliasCases[0], 2152}, {&kAliasCases[1], 2122}, {&kAliasCases[2], 0}, {&kAliasCases[3], 2058}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias->node);
    const FramePtr source = c.alias->direct3D11 ? Texture() : Surface(c.alias->sourceSubtype);
    const CAbstractFrameSpec destSpec = DestSpec(source, c.alias->destType, c.alias->destSubtype);
    // Any store will do: the nodes only look whether the step names one.
    CAbstractFrameSpec storeSpec = source->GetSpec();
    storeSpec.SetAdapterID(ati_.Get());
    const CCountedPtr<CAbstractFrameStore> store = converter_->GetFrameStore(
        storeSpec, c.alias->direct3D11 ? static_cast<CAbstractFrameDevice*>(device11_.Get()) : device9_.Get());
    ASSERT_NE(store, nullptr);
    recorder_->Clear();
    FramePtr dest;
    const UlqResult result = Run(source, dest, destSpec, c.alias->node, -1, nullptr, store.Get(), 2);
    if (c.storeLine == 0) {
      EXPECT_EQ(result, kResultSuccess) << recorder_->Joined();
      EXPECT_NE(dest, nullptr);
    } else {
      EXPECT_EQ(result, kResultNotImpl);
      EXPECT_EQ(recorder_->Joined(),
                "Error 80004001 during conversion (Line:" + std::to_string(c.storeLine) + ").\n");
    }
  }
}

TEST_F(InteropConversionNodesTest, SourcesOfAnotherClassAndMismatchedTraitsGiveAPointerError) {
  const FramePtr memory(new CFakeFrame(CAbstractFrameSpec(kFrameTypeDirect3D11, nullptr, FakePictureTraits(64, 32,
                                                                                                             kFormatBGRA),
                                                          kMapModeReadWrite, kFrameSubtypeDefault),
                                       CAbstractFrameDevicePtr(new CFakeFrameDevice)));
  FramePtr dest;
  EXPECT_EQ(Run(memory, dest, DestSpec(memory, kFrameTypeAMF, kFrameSubtypeAMFD3D11Aliased), "D3D11ToAMFAlias"),
            kResultPointer);
  EXPECT_EQ(recorder_->Joined(), "");

  // Traits that differ in format; a destination without a format is taken.
  const FramePtr texture = Texture();
  CAbstractFrameSpec other = DestSpec(texture, kFrameTypeAMF, kFrameSubtypeAMFD3D11Aliased);
  other.GetMutableTraits().SetFormat(CImageFormat(kFormatNV12));
  CAbstractFrameConversion step(CAbstractFrameConversionSource(kAliasKindAliasOrBlit, texture->GetSpec()), kOpKindConstruct,
                                other, nullptr, CImageConversionPars());
  CAbstractFrameConversionNodePtr none;
  CAbstractFrameConversionNodePtr node(new D3D11ToAMFAlias(CAbstractFrameConversionBuildContext{step, 1, none, none},
                                                           nullptr));
  CAbstractFrameConversionExecContext context{step, converter_, nullptr, nullptr, 0};
  FramePtr source = texture;
  EXPECT_EQ(node->Perform(context, source, dest, 0), kResultPointer);
  EXPECT_EQ(recorder_->Joined(), "Error 80004003 during conversion (Line:2150).\n");
  EXPECT_EQ(dest, nullptr);
}

// The blit node: a Direct2D bitmap copied into a temporary Direct3D 11 frame
// of the converter, which the AMF frame aliases (the source is only read).
class InteropBlitNodeTest : public InteropConversionNodesTest {
 protected:
  void SetUp() override {
    InteropConversionNodesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    try {
      context2D_ = new CDirect2D1Context(device11_, nullptr, logger_);
    } catch (int code) {
      GTEST_SKIP() << "no Direct2D context over the Direct3D 11 device: " << std::hex << code;
    }
    // Temporary frames come from the converter's stores on this device.
    ASSERT_TRUE(deviceSet_->AddDevice(CAbstractFrameDevicePtr(device11_.Get())));
    recorder_->Clear();
  }

  // A bitmap made holding TestPattern.
  FramePtr Bitmap() const {
    CImageTraits traits;
    traits.SetFormat(CImageFormat(kFormatBGRA));
    traits.SetSize(kWidth, kHeight);
    std::vector<Pixel> pixels(size_t(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) pixels[size_t(y) * kWidth + x] = TestPattern(x, y);
    return FramePtr(new CDirect2D1Frame(context2D_, traits, D2D1_BITMAP_OPTIONS_NONE, D2D1_ALPHA_MODE_PREMULTIPLIED,
                                        96.0f, 96.0f, pixels.data()));
  }

  // The texture's first kWidth x kHeight pixels as a readable copy (the
  // temporary texture has the traits' allocation size, which may be more).
  FramePtr ReadableCopy(const FramePtr& texture) const {
    const CDirect3D11FramePtr from = SignatureDynamicCast<CDirect3D11Frame>(texture);
    FramePtr copy(new CDirect3D11Frame(device11_, TestDirect3D11Spec(kFormatBGRA, kMapModeRead, kWidth, kHeight)));
    const CDirect3D11FramePtr to = SignatureDynamicCast<CDirect3D11Frame>(copy);
    if (from == nullptr || to == nullptr) return nullptr;
    const D3D11_BOX box = {0, 0, 0, UINT(kWidth), UINT(kHeight), 1};
    device11_->GetImmediateContext()->CopySubresourceRegion(to->GetTexture(), 0, 0, 0, 0, from->GetTexture(), 0,
                                                            &box);
    return copy;
  }

  // What the node logged (the stores and Direct3D log on their own).
  std::string NodeLines() const {
    std::string lines;
    for (const CRecordedLine& line : recorder_->Lines())
      if (line.function == "D2D1ToAMFBlitConstruct::Perform") lines += line.text + "\n";
    return lines;
  }

  static constexpr int32_t kWidth = 64, kHeight = 32;
  CDirect2D1ContextPtr context2D_;
};

TEST_F(InteropBlitNodeTest, TheBitmapIsCopiedIntoATextureThatTheAMFFrameHoldsAliased) {
  const FramePtr source = Bitmap();
  FramePtr dest;
  ASSERT_EQ(Run(source, dest, DestSpec(source, kFrameTypeAMF, kFrameSubtypeAMFD3D11Aliased),
                "D2D1ToAMFBlitConstruct"),
            kResultSuccess)
      << recorder_->Joined();
  ASSERT_NE(dest, nullptr);
  EXPECT_EQ(dest->GetSpec().GetFrameType(), kFrameTypeAMF);
  EXPECT_EQ(dest->GetSpec().GetSubtype(), kFrameSubtypeAMFD3D11Aliased);
  EXPECT_EQ(dest->GetReferenceCount(), 1);
  EXPECT_EQ(NodeLines(), "");

  // The AMF surface wraps the temporary texture, not the bitmap.
  const FramePtr temp(dest->GetAliasedFrame().Get());
  const CDirect3D11FramePtr texture = SignatureDynamicCast<CDirect3D11Frame>(temp);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(amfRuntime_.LastNative(), static_cast<void*>(texture->GetTexture()));
  EXPECT_FALSE(Aliased(source));
  EXPECT_TRUE(Aliased(temp));
  dest.Clear();
  EXPECT_FALSE(Aliased(temp));

  const FramePtr copy = ReadableCopy(temp);
  ASSERT_NE(copy, nullptr);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{kWidth - 1, 0}, std::pair{5, 7},
                             std::pair{kWidth - 1, kHeight - 1}}) {
    const Pixel got = ReadFramePixel(copy, x, y), want = TestPattern(x, y);
    EXPECT_EQ(std::memcmp(got.c, want.c, 4), 0)
        << x << "," << y << ": " << int(got.c[0]) << " " << int(got.c[1]) << " " << int(got.c[2]) << " "
        << int(got.c[3]);
  }
}

TEST_F(InteropBlitNodeTest, FailuresAreLoggedWithTheirStepsLine) {
  const FramePtr bitmap = Bitmap();
  const CAbstractFrameSpec destSpec = DestSpec(bitmap, kFrameTypeAMF, kFrameSubtypeAMFD3D11Aliased);
  const CAbstractFrameDeviceSetPtr amfOnly(new CAbstractFrameDeviceSet(nullptr, false, logger_));
  ASSERT_TRUE(amfOnly->AddDevice(CAbstractFrameDevicePtr(amf_.Get())));
  const CAbstractFrameDeviceSetPtr empty(new CAbstractFrameDeviceSet(nullptr, false, logger_));
  const FramePtr handedIn(new CFakeFrame(FakeFrameSpec(), CAbstractFrameDevicePtr(new CFakeFrameDevice)));

  struct Case {
    const char* name;
    FramePtr source;
    FramePtr given;              // a destination handed in
    CAbstractFrameDeviceSetPtr devices;  // null: the fixture's
    const char* amfFailure;      // an AMF operation made to fail
    uint32_t code;
    int32_t line;                // 0: nothing logged
  } const cases[] = {
      {"destination handed in", bitmap, handedIn, nullptr, nullptr, 0x8BF5000Fu, 0},
      {"no AMF device", bitmap, nullptr, empty, nullptr, 0x80004002u, 2184},
      {"no device for the temporary texture", bitmap, nullptr, amfOnly, nullptr, 0x80004005u, 2191},
      {"AMF surface refused", bitmap, nullptr, nullptr, "Context.CreateSurfaceFromDX11Native", 0, 2206},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_->Clear();
    amfRuntime_.Reset();
    if (c.amfFailure != nullptr) amfRuntime_.Fail(c.amfFailure, 6);
    const CAbstractFrameConverterPtr converter =
        c.devices != nullptr ? CAbstractFrameConverterPtr(new CAbstractFrameConverter(c.devices, logger_)) : nullptr;
    FramePtr dest = c.given;
    const UlqResult result = Run(c.source, dest, destSpec, "D2D1ToAMFBlitConstruct",
                                 CAbstractFrameConversion::kAliasingTimeoutInfinite, converter);
    amfRuntime_.Reset();
    EXPECT_EQ(dest.Get(), c.given.Get());
    if (c.code != 0) {
      EXPECT_EQ(static_cast<uint32_t>(result), c.code);
    }
    EXPECT_LT(result, 0);
    const std::string lines = NodeLines();
    if (c.line == 0) {
      EXPECT_EQ(lines, "");
    } else {
      char expected[64];
      std::snprintf(expected, sizeof expected, "Error %08X during conversion (Line:%d).\n",
                    static_cast<uint32_t>(result), c.line);
      EXPECT_EQ(lines, expected);
    }
  }
  // Every path only read the bitmap.
  EXPECT_FALSE(Aliased(bitmap));

  // A texture is no bitmap: the blit node's source class is its own.
  recorder_->Clear();
  const CAbstractFrameConversion step(CAbstractFrameConversionSource(kAliasKindBlit, bitmap->GetSpec()),
                                      kOpKindConstruct, destSpec, nullptr, CImageConversionPars());
  CAbstractFrameConversionNodePtr none;
  const CAbstractFrameConversionNodePtr node(
      new D2D1ToAMFBlitConstruct(CAbstractFrameConversionBuildContext{step, 1, none, none}, nullptr));
  CAbstractFrameConversionExecContext context{step, converter_, nullptr, nullptr, 0};
  FramePtr texture = Texture(), dest;
  EXPECT_EQ(node->Perform(context, texture, dest, 0), kResultPointer);
  EXPECT_EQ(dest, nullptr);
  EXPECT_EQ(NodeLines(), "");
}

}  // namespace
