/*
 * Runs the interop devices, mappings and aliased frames against a fake CUDA driver that records
 * its calls and can be told to fail one of them, together with real Direct3D test devices. Each
 * test compares the recorded calls, the log lines and the result codes with what is expected. The
 * fixture sets up the shared adapter and devices and afterwards checks that registrations,
 * mappings and contexts are back where they started. Tests are skipped where a Direct3D device
 * cannot be made.
 */
#include "frames/interop/interop_cuda_devices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/testing/recording_logger.h"
#include "base/text/string_builder.h"
#include "frames/cuda/testing/fake_cuda_driver.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/directx/testing/direct3d11_test_device.h"
#include "frames/directx/testing/direct3d9_test_device.h"
#include "frames/interop/interop_adapter_ids.h"

namespace {

DXGI_ADAPTER_DESC NVIDIADescription() {
  DXGI_ADAPTER_DESC description{};
  // The PCI vendor number of NVIDIA, matching the manufacturer the fixture passes for the adapter.
  description.VendorId = 0x10DE;
  description.AdapterLuid.LowPart = 11;
  return description;
}

// Formats with the same %p conversion as the log lines, so that addresses can be compared as text.
std::string Pointer(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

// The stand-in CUDA driver with two capable devices, and Wine's Direct3D 9Ex
// and 11 devices on a CUDA identity of ordinal 1.
class InteropCudaDevicesTest : public testing::Test {
 protected:
  void SetUp() override {
    driver_.SetCapableDevices(2);
    ASSERT_EQ(SafeNew(library_, CAbstractFrameLibrary::kOwnedPath, driver_.Path(), logger_), kResultSuccess);
    ASSERT_EQ(SafeNew(adapter_, kGPUManufacturerNVIDIA, "GeForce", library_, NVIDIADescription(), 1, logger_),
              kResultSuccess);
    std::string reason;
    device11_ = MakeTestDirect3D11Device(logger_, reason);
    if (device11_ == nullptr) GTEST_SKIP() << reason;
    device9_ = devices9_.Make(reason);
    if (device9_ == nullptr) GTEST_SKIP() << reason;
    // The baseline is taken after the library, adapter and Direct3D devices exist, so tests count
    // only the contexts they add. Clearing the events and the log next keeps the setup's own calls
    // out of the expected strings.
    contexts_ = driver_.LiveContexts();
    driver_.ClearEvents();
    recorder_->Clear();
  }
  void TearDown() override {
    // Nothing registered, mapped or made is left behind.
    EXPECT_EQ(driver_.InteropRegistered(), 0);
    EXPECT_EQ(driver_.InteropMapped(), 0);
    EXPECT_EQ(driver_.LiveContexts(), contexts_);
    EXPECT_EQ(driver_.StackDepth(), 0);
  }

  // Returns null after a recorded failure, so callers assert on the pointer before using it.
  CInteropDirect3D11CudaFrameDevicePtr Make11() {
    CInteropDirect3D11CudaFrameDevicePtr device;
    EXPECT_EQ(SafeNew(device, device11_, adapter_), kResultSuccess);
    return device;
  }
  CAbstractFramePtr Frame11() const {
    return new CDirect3D11Frame(device11_, TestDirect3D11Spec(kFormatBGRA, kMapModeReadWrite));
  }
  static CFrameAliasLock Lock(const CAbstractFramePtr& frame) {
    CFrameAliasLock lock;
    // Starts as a failure, so a lock call that never writes its result is noticed.
    UlqResult result = kResultFail;
    frame->LockForAlias(lock, kAliasSyncWrite, 0, CAbstractFrameDevicePtr(), false, &result);
    EXPECT_EQ(result, kResultSuccess);
    return lock;
  }
  std::string Events() { return driver_.Events(); }

  // Declared first and therefore destroyed last, after the library, adapter and devices below that
  // depend on it.
  CFakeCudaDriver driver_{TARNIX_FAKE_CUDA_FULL};
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CCudaLibraryPtr library_;
  CInteropDirectXCudaAdapterIDPtr adapter_;
  CDirect3D11DevicePtr device11_;
  CDirect3D9TestDevices devices9_{logger_};
  CDirect3D9DevicePtr device9_;
  // Number of live contexts at the end of SetUp, the value TearDown expects to find again.
  int32_t contexts_ = 0;
};

TEST_F(InteropCudaDevicesTest, Direct3D11DeviceMakesItsContextOnTheAdaptersDevice) {
  CInteropDirect3D11CudaFrameDevicePtr device = Make11();
  ASSERT_NE(device, nullptr);
  // Flag 8 is CU_CTX_MAP_HOST and device 1 is the adapter's ordinal. Exact equality also shows
  // that the older creation call was not made.
  EXPECT_EQ(Events(), "cuD3D11CtxCreateOnDevice flags=8 device=1\ncuD3D11GetDirect3DDevice\n");
  EXPECT_EQ(driver_.InteropNative(), static_cast<void*>(device11_->GetDevice()));
  EXPECT_EQ(driver_.LiveContexts(), contexts_ + 1);
  EXPECT_EQ(device->GetDeviceHandle(), 1);
  EXPECT_EQ(recorder_->Joined(), "");
  CStringBuilder text;
  device->Print(text);
  EXPECT_EQ(std::string(text.c_str()).rfind("[Direct3D11CudaFrameDevice ", 0), 0u) << text.c_str();

  // Its aliased kind whatever the adapter; the other one by the base test.
  CAbstractAdapterIDPtr other(new CDirectXAdapterID(kGPUManufacturerUnknown, "other", NVIDIADescription(), logger_));
  EXPECT_TRUE(device->CanServeSpec(CAbstractFrameSpec(kFrameTypeCuda, other.Get(), kMapModeAny,
                                                      kFrameSubtypeCudaD3D11Aliased)));
  // The subtype of the other Direct3D version is left to the base test, which refuses it for a
  // foreign adapter.
  EXPECT_FALSE(device->CanServeSpec(CAbstractFrameSpec(kFrameTypeCuda, other.Get(), kMapModeAny,
                                                       kFrameSubtypeCudaD3D9Aliased)));
}

// How the context is made: the call naming the device, its fall-back for a
// driver that cannot, and the failures, with what each leaves.
TEST_F(InteropCudaDevicesTest, ContextCreationFallsBackAndFailsCleanly) {
  // Row one answers 101, which leads to the older call and a usable device. Row two answers 2,
  // which is not retried. Row three lets the creation succeed and fails the recheck, so the new
  // context must be destroyed again. The low bits of thrown are the driver's code: 304 is 0x130.
  struct Case {
    const char* failing;
    int32_t result;
    uint32_t thrown;  // 0: made
    const char* events;
  } const cases[] = {
      {"cuD3D11CtxCreateOnDevice", 101, 0,
       "cuD3D11CtxCreateOnDevice flags=8 device=1\ncuD3D11CtxCreate flags=8 device=0\ncuD3D11GetDirect3DDevice\n"},
      {"cuD3D11CtxCreateOnDevice", 2, 0x8BF40002u, "cuD3D11CtxCreateOnDevice flags=8 device=1\n"},
      {"cuD3D11GetDirect3DDevice", 304, 0x8BF40130u,
       "cuD3D11CtxCreateOnDevice flags=8 device=1\ncuD3D11GetDirect3DDevice\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + " " + std::to_string(c.result));
    driver_.ConfigureInterop(c.failing, c.result);
    driver_.ClearEvents();
    recorder_->Clear();
    // Declared inside the loop so that the context made by the first row is gone before the next
    // row counts live contexts.
    CInteropDirect3D11CudaFrameDevicePtr device;
    const UlqResult code = SafeNew(device, device11_, adapter_);
    EXPECT_EQ(Events(), c.events);
    EXPECT_EQ(static_cast<uint32_t>(code), c.thrown);
    // Holds for success and failure alike: a new context must not stay current on the calling
    // thread.
    EXPECT_EQ(driver_.StackDepth(), 0);
    if (c.thrown == 0) {
      // The legacy call made the context on device 0, not the adapter's.
      EXPECT_NE(recorder_->Joined().find("Cuda device mismatch (0000000000000001 != 0000000000000000) creating "
                                         "interop context for external device " +
                                         Pointer(device11_->GetDevice()) + "."),
                std::string::npos)
          << recorder_->Joined();
    } else {
      EXPECT_EQ(device, nullptr);
      EXPECT_EQ(driver_.LiveContexts(), contexts_);
      const std::vector<CRecordedLine> lines = recorder_->Lines();
      ASSERT_FALSE(lines.empty());
      // Only the last line is checked, because a failed recheck logs a line of its own before the
      // general one.
      EXPECT_EQ(lines.back().text.rfind("Cuda error " + std::to_string(c.result) + " (", 0), 0u) << lines.back().text;
      EXPECT_NE(lines.back().text.find(") creating interop context for external device 3/" +
                                       Pointer(device11_->GetDevice()) + "."),
                std::string::npos)
          << lines.back().text;
    }
  }
  // Ends the configured failure.
  driver_.ConfigureInterop(nullptr, 0);
}

TEST_F(InteropCudaDevicesTest, Direct3D11TexturesRegisterOnceAndMapPerAlias) {
  CInteropDirect3D11CudaFrameDevicePtr device = Make11();
  ASSERT_NE(device, nullptr);
  const CAbstractFramePtr source = Frame11();
  driver_.ClearEvents();
  // The first round registers and maps, the second only maps. That the register call is missing
  // from the second round's events shows that the device reused its node.
  for (int32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    CFrameAliasLock lock = Lock(source);
    CInteropAliasedCudaFramePtr frame;
    ASSERT_EQ(SafeNew(frame, device, lock, kMapModeReadWrite, static_cast<CUstream>(nullptr)), kResultSuccess);
    // Gives up the test's own hold on the source. Whatever still blocks the lock attempt further
    // down is then held by the CUDA frame alone.
    ResetFrameAliasingLock(lock);
    const std::string mapping =
        "cuGraphicsResourceSetMapFlags flags=0\ncuGraphicsMapResources count=1 stream=null\n"
        "cuGraphicsSubResourceGetMappedArray index=0 level=0\n";
    EXPECT_EQ(Events(), round == 0 ? "cuGraphicsD3D11RegisterResource flags=0\n" + mapping : mapping);
    EXPECT_EQ(driver_.InteropRegistered(), 1);
    EXPECT_EQ(driver_.InteropMapped(), 1);
    EXPECT_EQ(frame->GetSpec().GetFrameType(), kFrameTypeCuda);
    EXPECT_EQ(frame->GetSpec().GetSubtype(), kFrameSubtypeCudaD3D11Aliased);
    EXPECT_EQ(frame->GetSpec().GetTraits().GetFormatId(), kFormatBGRA);
    EXPECT_EQ(frame->GetMapping()->GetKey().native,
              static_cast<IUnknown*>(SignatureDynamicCast<CDirect3D11Frame>(source)->GetTexture()));
    EXPECT_NE(frame->GetMapping()->GetMappedArray(), nullptr);
    // The source stays aliased while the CUDA frame lives.
    CFrameAliasLock second;
    // Preset to success, so the check passes only if LockForAlias really reports a failure.
    UlqResult busy = kResultSuccess;
    source->LockForAlias(second, kAliasSyncWrite, 0, CAbstractFrameDevicePtr(), false, &busy);
    EXPECT_LT(busy, 0);
    driver_.ClearEvents();
    frame.Clear();
    // Releasing the frame unmaps and does nothing else with the driver's interop calls; the
    // registration is still in place for the next round.
    EXPECT_EQ(Events(), "cuGraphicsUnmapResources count=1 stream=null\n");
    EXPECT_EQ(driver_.InteropMapped(), 0);
    driver_.ClearEvents();
  }
  // The registration goes with the device.
  device.Clear();
  // Searched for and not compared whole, as destroying the device may record other calls too.
  EXPECT_NE(Events().find("cuGraphicsUnregisterResource\n"), std::string::npos) << Events();
  EXPECT_EQ(recorder_->Joined(), "");
}

TEST_F(InteropCudaDevicesTest, MapFlagsFollowTheMapMode) {
  CInteropDirect3D11CudaFrameDevicePtr device = Make11();
  ASSERT_NE(device, nullptr);
  const CAbstractFramePtr source = Frame11();
  // The mapping class is used directly here, so neither a source lock nor a CUDA frame is
  // involved.
  const CInteropCudaResourceSpec key{
      3, static_cast<IUnknown*>(SignatureDynamicCast<CDirect3D11Frame>(source)->GetTexture())};
  // The modes lie on both sides of the Discard range that the flag function tests: Write and
  // ReadWrite must not fall into it, and neither must Target.
  struct Case {
    CAbstractFrameMapMode mode;
    uint32_t flags;
  } const cases[] = {{kMapModeRead, 1},        {kMapModeWrite, 0},         {kMapModeReadWrite, 0},
                     {kMapModeDiscard, 2},     {kMapModeReadDiscard, 2},   {kMapModeReadWriteDiscard, 2},
                     {kMapModeTarget, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    driver_.ClearEvents();
    // Goes at the end of each round, so the texture is unmapped before it is mapped with the next
    // mode.
    CInteropCudaMappedResourcePtr mapped;
    ASSERT_EQ(SafeNew(mapped, device, key, c.mode, static_cast<CUstream>(nullptr)), kResultSuccess);
    EXPECT_NE(Events().find("cuGraphicsResourceSetMapFlags flags=" + std::to_string(c.flags) + "\n"),
              std::string::npos)
        << Events();
  }
}

TEST_F(InteropCudaDevicesTest, FailedRegistrationOrMappingLeavesNothingMapped) {
  CInteropDirect3D11CudaFrameDevicePtr device = Make11();
  ASSERT_NE(device, nullptr);
  const CAbstractFramePtr source = Frame11();
  const std::string native = Pointer(SignatureDynamicCast<CDirect3D11Frame>(source)->GetTexture());
  // The order of the rows matters. The registration has to fail first, because once the second row
  // has registered the texture the node is reused and the register call is not made again.
  struct Case {
    const char* failing;
    const char* line;
  } const cases[] = {
      {"cuGraphicsD3D11RegisterResource", ") while trying to register frame 3/"},
      {"cuGraphicsMapResources", ") mapping resource for 3/"},
      {"cuGraphicsSubResourceGetMappedArray", ") mapping resource for 3/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    driver_.ConfigureInterop(c.failing, 700);
    recorder_->Clear();
    CFrameAliasLock lock = Lock(source);
    CInteropAliasedCudaFramePtr frame;
    // The configured 700 is 0x2BC, which appears in the low bits of the result whichever of the
    // three calls failed.
    EXPECT_EQ(static_cast<uint32_t>(SafeNew(frame, device, lock, kMapModeReadWrite, static_cast<CUstream>(nullptr))),
              0x8BF402BCu);
    EXPECT_EQ(frame, nullptr);
    // For the last row the map call itself succeeded, so this shows that the constructor undid it
    // before throwing.
    EXPECT_EQ(driver_.InteropMapped(), 0);
    const std::vector<CRecordedLine> lines = recorder_->Lines();
    // One failure gives exactly one line, written where it happened and not repeated by the
    // callers above.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.rfind("Cuda error 700 (", 0), 0u) << lines[0].text;
    EXPECT_NE(lines[0].text.find(c.line + native + "."), std::string::npos) << lines[0].text;
    ResetFrameAliasingLock(lock);
  }
  driver_.ConfigureInterop(nullptr, 0);

  // No source, and a source of another API.
  CInteropAliasedCudaFramePtr frame;
  // A default lock holds no frame, so the constructor ends with 999, which is 0x3E7 in the low
  // bits, before it asks the device for anything.
  EXPECT_EQ(static_cast<uint32_t>(SafeNew(frame, device, CFrameAliasLock(), kMapModeReadWrite,
                                          static_cast<CUstream>(nullptr))),
            0x8BF403E7u);
}

TEST_F(InteropCudaDevicesTest, Direct3D9DevicesUseTheLegacyCallsKeyedByTheirExInterface) {
  CInteropDirect3D9CudaFrameDevicePtr device;
  ASSERT_EQ(SafeNew(device, device9_, adapter_), kResultSuccess);
  // Kind 1 goes straight to the older creation call, which takes no device; the fake driver
  // answers with device 0.
  EXPECT_EQ(Events(), "cuD3D9CtxCreate flags=8 device=0\ncuD3D9GetDirect3DDevice\n");
  EXPECT_EQ(driver_.InteropNative(), static_cast<void*>(device9_->GetDevice9Ex()));
  EXPECT_TRUE(device->CanServeSpec(CAbstractFrameSpec(kFrameTypeCuda, nullptr, kMapModeAny,
                                                      kFrameSubtypeCudaD3D9Aliased)));

  // Borrows the Direct3D 11 test spec for its traits and changes only the frame kind.
  CAbstractFrameSpec spec = TestDirect3D11Spec(kFormatBGRA, kMapModeReadWrite);
  spec.SetFrameKind(kFrameTypeDirect3D9, kFrameSubtypeDefault);
  const CAbstractFramePtr source(new CDirect3D9Frame(device9_, spec));
  // A pitch outside 1..32768 is refused and the resource unmapped again.
  struct Case {
    uint64_t pitch;
    uint32_t result;
  } const cases[] = {{256, 0}, {0, 0x8BF403E7u}, {40000, 0x8BF403E7u}};
  // A pitch of 256 lies in the accepted range, while 0 falls below it and 40000 exceeds 32768.
  // Both refusals give 999, although each driver call itself succeeded.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pitch);
    driver_.ConfigureInterop(nullptr, 0, -1, c.pitch);
    driver_.ClearEvents();
    recorder_->Clear();
    CFrameAliasLock lock = Lock(source);
    CInteropAliasedCudaFramePtr frame;
    EXPECT_EQ(static_cast<uint32_t>(SafeNew(frame, CInteropCudaFrameDevicePtr(device.Get()), lock, kMapModeRead,
                                            static_cast<CUstream>(nullptr))),
              c.result);
    // Released whether or not a frame was made, so the source can be locked again in the next
    // round.
    ResetFrameAliasingLock(lock);
    if (c.result == 0) {
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frame->GetSpec().GetSubtype(), kFrameSubtypeCudaD3D9Aliased);
      EXPECT_EQ(frame->GetMapping()->GetMappedPitch(), 256u);
      EXPECT_EQ(driver_.InteropMapped(), 1);
    } else {
      // The pitch is known only after mapping, so a refusal has to be followed by an unmap.
      EXPECT_NE(Events().find("cuD3D9UnmapResources count=1\n"), std::string::npos) << Events();
      EXPECT_EQ(recorder_->Lines().size(), 1u);
    }
    frame.Clear();
    EXPECT_EQ(driver_.InteropMapped(), 0);
  }
  driver_.ConfigureInterop(nullptr, 0);
  // The events were last cleared at the start of the final round, so this text covers that round
  // alone. Flag 1 is the read-only flag chosen for kMapModeRead.
  const std::string made = Events();
  EXPECT_NE(made.find("cuD3D9ResourceSetMapFlags flags=1\n"), std::string::npos) << made;
}

}  // namespace
