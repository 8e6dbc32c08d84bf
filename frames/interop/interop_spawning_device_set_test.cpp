/*
 * Checks which class of device an interop spawning set makes for the AMF and CUDA kinds, and what
 * it logs when a combined AMF context fails. AMF and CUDA are played by fake libraries, while the
 * Direct3D devices are made on the first adapter DXGI lists. The fixture builds adapters,
 * libraries, factory and set in that order, and tests ask for devices through Make and search the
 * recorded log through Logged. A set keeps the devices it made and may serve them again, so tests
 * replace set_ whenever a fresh choice is wanted.
 */
#include "frames/interop/interop_spawning_device_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/amf/testing/fake_amf_runtime.h"
#include "frames/cuda/testing/fake_cuda_driver.h"
#include "frames/directx/directx_libraries.h"
#include "frames/interop/interop_adapter_ids.h"
#include "frames/interop/interop_amf_contexts.h"
#include "frames/interop/interop_cuda_devices.h"
#include "frames/interop/interop_library_loader_set.h"

namespace {

// The machine's first DXGI adapter's description (Wine's), so that the
// Direct3D devices the set spawns can be made on it.
bool FirstAdapterDescription(DXGI_ADAPTER_DESC& description, const CRelayLoggerPtr& logger) {
  const CDXGILibraryPtr dxgi(new CDXGILibrary(CDXGILibrary::kDynamic, logger));
  IDXGIFactory1* factory = nullptr;
  // A failure here makes the fixture skip its tests rather than fail them, as it does when no
  // adapter is listed.
  if (FAILED(dxgi->CreateFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)))) return false;
  IDXGIAdapter1* adapter = nullptr;
  bool found = false;
  if (SUCCEEDED(factory->EnumAdapters1(0, &adapter))) {
    // Zeroed so that the copy below has defined contents even when GetDesc1 fails; the caller then
    // sees false and does not use them.
    DXGI_ADAPTER_DESC1 description1{};
    found = SUCCEEDED(adapter->GetDesc1(&description1));
    // A DXGI_ADAPTER_DESC1 begins with the fields of a DXGI_ADAPTER_DESC.
    std::memcpy(&description, &description1, sizeof(description));
    // These are plain COM pointers, so each reference is given back by hand, and only on the path
    // where the adapter was obtained.
    adapter->Release();
  }
  factory->Release();
  return found;
}

// An interop spawning set on Wine's adapter, with the stand-in AMF runtime
// and CUDA driver as its libraries.
class InteropSpawningDeviceSetTest : public testing::Test {
 protected:
  void SetUp() override {
    DXGI_ADAPTER_DESC description{};
    // GTEST_SKIP returns from SetUp at once and the test body is not run, so the members left null
    // below are never used.
    if (!FirstAdapterDescription(description, logger_)) GTEST_SKIP() << "DXGI lists no adapter here";
    SafeNew(ati_, kGPUManufacturerAMD, "Radeon", description, logger_);
    cuda_.SetCapableDevices(1);
    ASSERT_EQ(SafeNew(cudaLibrary_, CAbstractFrameLibrary::kOwnedPath, cuda_.Path(), logger_), kResultSuccess);
    SafeNew(cudaAdapter_, kGPUManufacturerNVIDIA, "GeForce", cudaLibrary_, description, 0, logger_);
    ASSERT_NE(cudaAdapter_, nullptr);
    CAMFLibraryPtr amf;
    ASSERT_EQ(SafeNew(amf, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_AMF_RUNTIME, logger_), kResultSuccess);
    loaders_ = new CInteropLibraryLoaderSet(logger_);
    // The set looks for the AMF library through its loader set, so adding the fake one here is
    // what puts it in use. The CUDA library travels with the adapter made above instead.
    loaders_->AddLibrary(CAbstractFrameLibraryPtr(amf.Get()));
    factory_ = new CInteropSupportFactory(logger_, CAbstractAdapterIDPtr(ati_.Get()));
    set_ = new CInteropSpawningDeviceSet(factory_, CAbstractLibraryLoaderSetPtr(loaders_.Get()));
    runtime_.Reset();
  }

  // Goes through the public entry point, so a device the set already keeps can be returned instead
  // of a new one. The same adapter with another subtype may therefore give the same object.
  CAbstractFrameDevicePtr Make(CAbstractFrameType type, CAbstractFrameSubtype subtype, CAbstractAdapterID* adapter) {
    return set_->FindOrMakeDeviceForSpec(CAbstractFrameSpec(type, adapter, kMapModeAny, subtype), true, true);
  }
  // Searches the joined text of the whole log, so a match may come from any line since the last
  // Clear.
  bool Logged(const std::string& text) const { return recorder_->Joined().find(text) != std::string::npos; }

  // The fakes are declared first and so destroyed last, after the libraries, adapters and the set
  // that use them. In the same way recorder_ has to stay above logger_, which is initialised from
  // it.
  amf_test::CFakeAMFRuntime runtime_;
  CFakeCudaDriver cuda_{TARNIX_FAKE_CUDA_FULL};
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CInteropDirectXATIAdapterIDPtr ati_;
  CCudaLibraryPtr cudaLibrary_;
  CInteropDirectXCudaAdapterIDPtr cudaAdapter_;
  CCountedPtr<CInteropLibraryLoaderSet> loaders_;
  CInteropSupportFactoryPtr factory_;
  CInteropSpawningDeviceSetPtr set_;
};

TEST_F(InteropSpawningDeviceSetTest, AMFKindsOnAnAMDInteropAdapterGetContextsOnBothDirect3DDevices) {
  const CAbstractFrameDevicePtr device = Make(kFrameTypeAMF, kFrameSubtypeAMFD3D11Aliased, ati_.Get());
  // Null when the device is of another class, for example a context on a single Direct3D device,
  // which is what a failed combined attempt would give.
  const CInteropDirectXAMFContextPtr both(dynamic_cast<CInteropDirectXAMFContext*>(device.Get()));
  ASSERT_NE(both, nullptr) << recorder_->Joined();
  // The D3D11 subtype makes the wanted version 11, so that side has to be the preferred one:
  // Direct3D 11 as the spawning device and Direct3D 9 as the second.
  EXPECT_EQ(both->GetNativeMemoryType(), kAMFMemoryDX11);
  EXPECT_NE(SignatureDynamicCast<CDirect3D11Device>(both->GetSpawningDevice()), nullptr);
  EXPECT_NE(SignatureDynamicCast<CDirect3D9Device>(both->GetSecondDevice()), nullptr);
  // The context that exists serves the other aliased kind too.
  EXPECT_EQ(Make(kFrameTypeAMF, kFrameSubtypeAMFD3D9Aliased, ati_.Get()).Get(), device.Get());
}

TEST_F(InteropSpawningDeviceSetTest, AFailedCombinedContextFallsBackToTheWantedDevice) {
  // The made flag tells the cases apart. With 11 wanted, the single context does not need InitDX9
  // and succeeds; with 9 wanted, the fallback needs the very call that was made to fail, so
  // nothing is made.
  struct Case {
    CAbstractFrameSubtype subtype;
    const char* fallback;
    bool made;
  } const cases[] = {{kFrameSubtypeAMFD3D11Aliased, "D3D11", true}, {kFrameSubtypeAMFD3D9Aliased, "D3D9", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fallback);
    // InitDX9 fails: the combined context and the Direct3D 9 one cannot be had.
    runtime_.Fail("Context.InitDX9", 1);
    // Without this the second case could pass on lines that the first one logged.
    recorder_->Clear();
    // The first case leaves a working context in its set, which could otherwise be served to the
    // second.
    set_ = new CInteropSpawningDeviceSet(factory_, CAbstractLibraryLoaderSetPtr(loaders_.Get()));
    const CAbstractFrameDevicePtr device = Make(kFrameTypeAMF, c.subtype, ati_.Get());
    // The number is the signed form of the code 0x8BF60001.
    EXPECT_TRUE(Logged("Creating a CInteropDirectXAMFContext failed with error -1946812415 (")) << recorder_->Joined();
    EXPECT_TRUE(Logged(std::string("), trying a ") + c.fallback + "-only context.")) << recorder_->Joined();
    if (c.made) {
      EXPECT_NE(dynamic_cast<CInteropDirect3D11AMFContext*>(device.Get()), nullptr) << recorder_->Joined();
    } else {
      EXPECT_TRUE(Logged("evaluating SafeNew(CInteropDirect3D9AMFContextPtr, amfLibrary, d3d9ATIDevice, "
                         "GetLogger()) at line 1387."))
          << recorder_->Joined();
      // Tests for the common context class, so it rules out a context of any kind and not just the
      // Direct3D 9 one.
      EXPECT_EQ(dynamic_cast<CAMFContext*>(device.Get()), nullptr);
    }
  }
  // Clears the forced failure once both cases are done.
  runtime_.Reset();
}

TEST_F(InteropSpawningDeviceSetTest, CudaKindsOnADirectXCudaAdapterGetInteropDevices) {
  // Only the D3D9 aliased subtype leads to a Direct3D 9 device. The default and host map subtypes
  // name no version and are expected on Direct3D 11.
  struct Case {
    CAbstractFrameSubtype subtype;
    bool direct3D11;
  } const cases[] = {{kFrameSubtypeDefault, true},
                     {kFrameSubtypeCudaD3D11Aliased, true},
                     {kFrameSubtypeCudaHostMapAliased, true},
                     {kFrameSubtypeCudaD3D9Aliased, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subtype);
    // A new set for each case, because the adapter stays the same and a device kept from the case
    // before could answer the request.
    set_ = new CInteropSpawningDeviceSet(factory_, CAbstractLibraryLoaderSetPtr(loaders_.Get()));
    const CAbstractFrameDevicePtr device = Make(kFrameTypeCuda, c.subtype, cudaAdapter_.Get());
    if (c.direct3D11) {
      EXPECT_NE(dynamic_cast<CInteropDirect3D11CudaFrameDevice*>(device.Get()), nullptr) << recorder_->Joined();
    } else {
      EXPECT_NE(dynamic_cast<CInteropDirect3D9CudaFrameDevice*>(device.Get()), nullptr) << recorder_->Joined();
    }
  }
  // A plain CUDA adapter gets the plain CUDA device (from a new set: the
  // interop device above is on the same adapter and would serve it).
  set_ = new CInteropSpawningDeviceSet(factory_, CAbstractLibraryLoaderSetPtr(loaders_.Get()));
  // Uses the same CUDA library but has no DirectX side, so the cast to the interop adapter gives
  // null and the request goes to the inner CUDA set.
  CCudaAdapterIDPtr plain(new CCudaAdapterID(kGPUManufacturerNVIDIA, "plain", cudaLibrary_, 0, logger_));
  const CAbstractFrameDevicePtr device = Make(kFrameTypeCuda, kFrameSubtypeDefault, plain.Get());
  EXPECT_NE(dynamic_cast<CCudaFrameDevice*>(device.Get()), nullptr) << recorder_->Joined();
  // Completes the check above: the device has to be a CUDA one and must not be the interop kind.
  EXPECT_EQ(dynamic_cast<CInteropCudaFrameDevice*>(device.Get()), nullptr);
}

}  // namespace
