#include "frames/interop/interop_amf_contexts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/testing/recording_logger.h"
#include "base/text/string_builder.h"
#include "frames/amf/amf_frame.h"
#include "frames/amf/testing/fake_amf_runtime.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/directx/testing/direct3d11_test_device.h"
#include "frames/directx/testing/direct3d9_test_device.h"
#include "frames/interop/interop_adapter_ids.h"
#include "frames/testing/fake_frame.h"

namespace {

DXGI_ADAPTER_DESC AMDDescription(DWORD luid) {
  DXGI_ADAPTER_DESC description{};
  description.VendorId = 0x1002;
  description.DeviceId = 0x6719;
  description.AdapterLuid.LowPart = luid;
  return description;
}

std::string Printed(const CAbstractFrameDevice& device) {
  CStringBuilder text;
  device.Print(text);
  return text.c_str();
}

CAbstractFrameSpec Kind(CAbstractFrameType type, CAbstractFrameSubtype subtype, CAbstractAdapterID* adapter) {
  return CAbstractFrameSpec(type, adapter, kMapModeAny, subtype);
}

// Real Direct3D 9Ex and 11 devices (Wine's) on an AMD identity, the
// stand-in AMF runtime loaded as the program's AMF library.
class InteropAMFContextsTest : public testing::Test {
 protected:
  void SetUp() override {
    SafeNew(ati_, kGPUManufacturerAMD, "Radeon", AMDDescription(7), logger_);
    ASSERT_NE(ati_, nullptr);
    ASSERT_EQ(SafeNew(library_, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_AMF_RUNTIME, logger_),
              kResultSuccess);
    std::string reason;
    const CDirect3D11DevicePtr plain11 = MakeTestDirect3D11Device(logger_, reason);
    if (plain11 == nullptr) GTEST_SKIP() << reason;
    device11_ = new CDirect3D11Device(plain11->GetDevice(), CAbstractAdapterIDPtr(ati_.Get()), logger_);
    const CDirect3D9DevicePtr plain9 = devices9_.Make(reason);
    if (plain9 == nullptr) GTEST_SKIP() << reason;
    device9_ = new CDirect3D9Device(plain9->GetDevice9Ex(), CDirectXAdapterIDPtr(ati_.Get()),
                                    CDirect3D9AdapterPtr(), logger_);
    runtime_.Reset();
    recorder_->Clear();
  }
  void TearDown() override {
    device9_.Clear();
    device11_.Clear();
    library_.Clear();
    // Every context, surface and frame made by a test is gone.
    EXPECT_EQ(runtime_.LiveObjects(), 0);
  }

  std::string Lines() const { return recorder_->Joined(); }

  amf_test::CFakeAMFRuntime runtime_;
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CInteropDirectXATIAdapterIDPtr ati_;
  CAMFLibraryPtr library_;
  CDirect3D9TestDevices devices9_{logger_};
  CDirect3D9DevicePtr device9_;
  CDirect3D11DevicePtr device11_;
};

TEST_F(InteropAMFContextsTest, ContextsRunOnTheirDevicesAndServeTheirAliasedKinds) {
  CInteropDirect3D9AMFContextPtr on9;
  ASSERT_EQ(SafeNew(on9, library_, device9_, logger_), kResultSuccess);
  // InitDX9 takes the IDirect3DDevice9 of the 9Ex device.
  EXPECT_EQ(runtime_.Calls(), "Factory.CreateContext\nContext.InitDX9(device)\n");
  EXPECT_EQ(runtime_.LastNative(), static_cast<void*>(device9_->GetDevice()));
  EXPECT_EQ(on9->GetNativeMemoryType(), kAMFMemoryDX9);
  EXPECT_EQ(on9->GetSpawningDevice().Get(), device9_.Get());
  EXPECT_EQ(Printed(*on9).rfind("[Direct3D9AMFContext ", 0), 0u) << Printed(*on9);
  EXPECT_NE(Printed(*on9).find("NativeMemory:AMF_MEMORY_DX9"), std::string::npos) << Printed(*on9);

  runtime_.Reset();
  CInteropDirect3D11AMFContextPtr on11;
  ASSERT_EQ(SafeNew(on11, library_, device11_, logger_), kResultSuccess);
  EXPECT_EQ(runtime_.Calls(), "Factory.CreateContext\nContext.InitDX11(device, 110)\n");
  EXPECT_EQ(runtime_.LastNative(), static_cast<void*>(device11_->GetDevice()));
  EXPECT_EQ(on11->GetNativeMemoryType(), kAMFMemoryDX11);
  EXPECT_EQ(Printed(*on11).rfind("[Direct3D11AMFContext ", 0), 0u) << Printed(*on11);

  for (const bool prefer11 : {true, false}) {
    SCOPED_TRACE(prefer11);
    runtime_.Reset();
    CInteropDirectXAMFContextPtr both;
    ASSERT_EQ(SafeNew(both, library_, device9_, device11_, logger_, prefer11), kResultSuccess);
    EXPECT_EQ(runtime_.Calls(), "Factory.CreateContext\nContext.InitDX9(device)\nContext.InitDX11(device, 110)\n");
    EXPECT_EQ(both->GetNativeMemoryType(), prefer11 ? kAMFMemoryDX11 : kAMFMemoryDX9);
    EXPECT_EQ(both->GetSpawningDevice().Get(),
              prefer11 ? static_cast<CAbstractFrameDevice*>(device11_.Get()) : device9_.Get());
    EXPECT_EQ(both->GetSecondDevice().Get(),
              prefer11 ? static_cast<CAbstractFrameDevice*>(device9_.Get()) : device11_.Get());
    EXPECT_EQ(Printed(*both).rfind("[DirectXAMFContext ", 0), 0u) << Printed(*both);
  }

  // The aliased kinds are served whatever adapter the asked CAbstractFrameSpec names; the other
  // aliased kind and other adapters go by the base test.
  CAbstractAdapterIDPtr other(new CATIAdapterID(kGPUManufacturerAMD, "other", logger_));
  CInteropDirectXAMFContextPtr both;
  ASSERT_EQ(SafeNew(both, library_, device9_, device11_, logger_, true), kResultSuccess);
  struct Case {
    CAbstractFrameSubtype subtype;
    CAbstractAdapterID* adapter;
    bool on9, on11, onBoth;
  } const cases[] = {
      {kFrameSubtypeAMFD3D9Aliased, other.Get(), true, false, true},
      {kFrameSubtypeAMFD3D11Aliased, other.Get(), false, true, true},
      {kFrameSubtypeDefault, other.Get(), false, false, false},
      {kFrameSubtypeDefault, ati_.Get(), true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subtype);
    const CAbstractFrameSpec spec = Kind(kFrameTypeAMF, c.subtype, c.adapter);
    EXPECT_EQ(on9->CanServeSpec(spec), c.on9);
    EXPECT_EQ(on11->CanServeSpec(spec), c.on11);
    EXPECT_EQ(both->CanServeSpec(spec), c.onBoth);
  }
  EXPECT_FALSE(both->CanServeSpec(Kind(kFrameTypeCuda, kFrameSubtypeAMFD3D11Aliased, ati_.Get())));
}

// Which context, which AMF call fails with which result, and the line it
// leaves; the made context is released in every case.
TEST_F(InteropAMFContextsTest, FailuresThrowTheAMFResultAfterTheirLine) {
  enum Which { k9, k11, kBoth };
  struct Case {
    Which which;
    const char* failing;
    int32_t result;
    const char* line;
  } const cases[] = {
      {k9, "Factory.CreateContext", 3, "AMF error 3 (AMF_ACCESS_DENIED) initializing DX9 context."},
      {k9, "Context.InitDX9", 10, "AMF error 10 (AMF_NOT_SUPPORTED) initializing DX9 context."},
      {k11, "Context.InitDX11", 1, "AMF error 1 (AMF_FAIL) initializing DX11 context."},
      {kBoth, "Factory.CreateContext", 1, "AMF error 1 (AMF_FAIL) initializing DX context, step=0."},
      {kBoth, "Context.InitDX9", 1, "AMF error 1 (AMF_FAIL) initializing DX context, step=1."},
      {kBoth, "Context.InitDX11", 1, "AMF error 1 (AMF_FAIL) initializing DX context, step=2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    runtime_.Reset();
    runtime_.Fail(c.failing, c.result);
    recorder_->Clear();
    CAMFContextPtr made;
    UlqResult code = kResultSuccess;
    if (c.which == k9) {
      CInteropDirect3D9AMFContextPtr context;
      code = SafeNew(context, library_, device9_, logger_);
      made = CAMFContextPtr(context.Get());
    } else if (c.which == k11) {
      CInteropDirect3D11AMFContextPtr context;
      code = SafeNew(context, library_, device11_, logger_);
      made = CAMFContextPtr(context.Get());
    } else {
      CInteropDirectXAMFContextPtr context;
      code = SafeNew(context, library_, device9_, device11_, logger_, false);
      made = CAMFContextPtr(context.Get());
    }
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(code), 0x8BF60000u | uint32_t(c.result));
    const std::vector<CRecordedLine> lines = recorder_->Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].level, kLogError);
    EXPECT_EQ(lines[0].text, c.line);
    EXPECT_EQ(runtime_.LiveObjects(), 0);
  }
}

TEST_F(InteropAMFContextsTest, MissingPiecesAndNonAMDAdaptersAreRefused) {
  CInteropDirect3D9AMFContextPtr on9;
  EXPECT_EQ(static_cast<uint32_t>(SafeNew(on9, CAMFLibraryPtr(), device9_, logger_)), 0x8BF60001u);
  CInteropDirect3D11AMFContextPtr on11;
  EXPECT_EQ(static_cast<uint32_t>(SafeNew(on11, library_, CDirect3D11DevicePtr(), logger_)), 0x8BF60001u);
  CInteropDirectXAMFContextPtr both;
  EXPECT_EQ(static_cast<uint32_t>(SafeNew(both, library_, device9_, CDirect3D11DevicePtr(), logger_, true)),
            0x8BF60001u);
  EXPECT_EQ(Lines(),
            "Missing device or library to AMF-DX9 context constructor.\n"
            "Missing device or library to AMF-DX11 context constructor.\n"
            "Missing device or library to AMF-DX context constructor.\n");
  EXPECT_EQ(runtime_.Calls(), "");

  // A device on an adapter that is no AMD one: the context was made and
  // initialised, and is released when the AMF part refuses the adapter.
  recorder_->Clear();
  const CDirect3D11DevicePtr plain(new CDirect3D11Device(
      device11_->GetDevice(),
      CAbstractAdapterIDPtr(new CDirectXAdapterID(kGPUManufacturerUnknown, "plain", AMDDescription(9), logger_)),
      logger_));
  EXPECT_EQ(static_cast<uint32_t>(SafeNew(on11, library_, plain, logger_)), 0x8BF60001u);
  EXPECT_EQ(Lines(), "Cannot construct an AMF context for a non-ATI adapter.\n");
  EXPECT_EQ(runtime_.LiveObjects(), 0);
}

// An aliasing hold on frame in the Write direction, as the alias nodes take it.
CFrameAliasLock LockForWrite(const CAbstractFramePtr& frame, UlqResult& result) {
  CFrameAliasLock lock;
  frame->LockForAlias(lock, kAliasSyncWrite, 0, CAbstractFrameDevicePtr(), false, &result);
  return lock;
}

TEST_F(InteropAMFContextsTest, AliasedFramesWrapTheNativeObjectAndHoldTheSourceAliased) {
  CInteropDirectXAMFContextPtr context;
  ASSERT_EQ(SafeNew(context, library_, device9_, device11_, logger_, true), kResultSuccess);
  const CAMFContextPtr amf(context.Get());

  CAbstractFramePtr source11(new CDirect3D11Frame(device11_, TestDirect3D11Spec(kFormatBGRA, kMapModeReadWrite)));
  CAbstractFrameSpec spec9 = TestDirect3D11Spec(kFormatBGRA, kMapModeReadWrite);
  spec9.SetFrameKind(kFrameTypeDirect3D9, kFrameSubtypeDefault);
  CAbstractFramePtr source9(new CDirect3D9Frame(device9_, spec9));

  struct Case {
    CAbstractFramePtr source;
    void* native;
    CAbstractFrameSubtype subtype;
    const char* call;
  } const cases[] = {
      {source11, SignatureDynamicCast<CDirect3D11Frame>(source11)->GetTexture(), kFrameSubtypeAMFD3D11Aliased,
       "Context.CreateSurfaceFromDX11Native(native, null)\n"},
      {source9, SignatureDynamicCast<CDirect3D9Frame>(source9)->GetSurface(), kFrameSubtypeAMFD3D9Aliased,
       "Context.CreateSurfaceFromDX9Native(native, null)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    UlqResult locked = kResultFail;
    CFrameAliasLock lock = LockForWrite(c.source, locked);
    ASSERT_EQ(locked, kResultSuccess);
    CAMFFramePtr out(new CAMFFrame(amf, CAbstractFrameSpec(kFrameTypeAMF, nullptr, FakePictureTraits(),
                                                           kMapModeAny, kFrameSubtypeDefault)));
    runtime_.Reset();
    EXPECT_EQ(CAMFFrame::MakeInteropAliasedFrame(out, amf, lock), kResultSuccess);
    EXPECT_EQ(runtime_.Calls(), c.call);
    EXPECT_EQ(runtime_.LastNative(), c.native);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetSpec().GetFrameType(), kFrameTypeAMF);
    EXPECT_EQ(out->GetSpec().GetSubtype(), c.subtype);
    EXPECT_EQ(out->GetSpec().GetMapMode(), kMapModeTarget);
    EXPECT_TRUE(out->GetSpec().HasTraits());
    EXPECT_EQ(out->GetSpec().GetTraits().GetFormatId(), kFormatBGRA);
    EXPECT_EQ(out->GetSpec().GetAdapterID(), c.source->GetSpec().GetAdapterID());
    EXPECT_EQ(out->GetAliasedFrame().Get(), c.source.Get());
    ResetFrameAliasingLock(lock);

    // The made frame keeps the source aliased until it goes.
    UlqResult again = kResultSuccess;
    CFrameAliasLock second = LockForWrite(c.source, again);
    EXPECT_LT(again, 0);
    EXPECT_TRUE(second.IsEmpty());
    out.Clear();
    second = LockForWrite(c.source, again);
    EXPECT_EQ(again, kResultSuccess);
    ResetFrameAliasingLock(second);
  }
  EXPECT_EQ(Lines(), "");
}

TEST_F(InteropAMFContextsTest, AliasingFailuresLeaveTheOutFrameEmpty) {
  CInteropDirect3D11AMFContextPtr context;
  ASSERT_EQ(SafeNew(context, library_, device11_, logger_), kResultSuccess);
  const CAMFContextPtr amf(context.Get());
  UlqResult locked = kResultFail;

  // A frame of another API.
  CAbstractFramePtr memory(new CFakeFrame(CAbstractFrameSpec(kFrameTypeMemoryBuffer, nullptr,
                                                             FakePictureTraits(64, 32, kFormatNV12)),
                                          CAbstractFrameDevicePtr(new CFakeFrameDevice)));
  CFrameAliasLock lock = LockForWrite(memory, locked);
  ASSERT_EQ(locked, kResultSuccess);
  CAMFFramePtr out;
  EXPECT_EQ(CAMFFrame::MakeInteropAliasedFrame(out, amf, lock), kResultFail);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Lines(), "Unsupported frame of type MemoryBuffer and format YUV 4:2:0 Semi-planar UV to alias into an AMF frame.\n");
  ResetFrameAliasingLock(lock);

  // No context, no frame.
  EXPECT_EQ(CAMFFrame::MakeInteropAliasedFrame(out, CAMFContextPtr(), lock), kResultPointer);
  EXPECT_EQ(CAMFFrame::MakeInteropAliasedFrame(out, amf, CFrameAliasLock()), kResultPointer);

  // The runtime refuses the surface.
  recorder_->Clear();
  CAbstractFramePtr source(new CDirect3D11Frame(device11_, TestDirect3D11Spec(kFormatBGRA, kMapModeReadWrite)));
  lock = LockForWrite(source, locked);
  ASSERT_EQ(locked, kResultSuccess);
  runtime_.Fail("Context.CreateSurfaceFromDX11Native", 10);
  EXPECT_EQ(static_cast<uint32_t>(CAMFFrame::MakeInteropAliasedFrame(out, amf, lock)), 0x8BF6000Au);
  EXPECT_EQ(out, nullptr);
  const std::vector<CRecordedLine> lines = recorder_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.rfind("Result -1946812406 (", 0), 0u) << lines[0].text;
  EXPECT_NE(lines[0].text.find(") creating aliased frame (5.)"), std::string::npos) << lines[0].text;
  ResetFrameAliasingLock(lock);
}

}  // namespace
