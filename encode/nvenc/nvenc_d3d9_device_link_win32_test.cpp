#include "encode/nvenc/nvenc_d3d9_device_link_win32.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/recording_logger.h"
#include "encode/nvenc/nvenc_encoder.h"
#include "frames/abstract_adapter_id_set.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/directx/testing/direct3d9_test_device.h"
#include "frames/testing/fake_adapter_id.h"
#include "frames/testing/memory_hub.h"

namespace {

// The device number doubles as the low part of the LUID, so adapters made with different numbers
// also differ in LUID; the rest of the description is zero.
CDirectXAdapterIDPtr DirectXAdapter(uint32_t vendor, uint32_t device) {
  DXGI_ADAPTER_DESC description{};
  description.VendorId = vendor;
  description.DeviceId = device;
  description.AdapterLuid.LowPart = device;
  return new CDirectXAdapterID(GPUManufacturerFromVendorID(vendor), "GPU", description, CRelayLoggerPtr());
}

// The set holds, in this order, a non-DirectX NVIDIA entry, first, a non-DirectX CPU, other and
// second. Index 1 for NVIDIA therefore passes over first and the three entries that do not count,
// and lands on second. Index 1 with the unknown maker counts every DirectX adapter and lands on
// other. An index past the last match, or -1, finds nothing.
TEST(NVENCDirectXAdapterTest, CountsOnlyDirectXAdaptersOfTheMaker) {
  UAbstractStaticsPtr statics(new memory_hub_test::CNoAdapterStatics);
  CAbstractAdapterIDSetPtr adapters(new CAbstractAdapterIDSet);
  const CDirectXAdapterIDPtr first = DirectXAdapter(0x10DE, 1);
  const CDirectXAdapterIDPtr other = DirectXAdapter(0x1002, 2);
  const CDirectXAdapterIDPtr second = DirectXAdapter(0x10DE, 3);
  ASSERT_TRUE(adapters->AddAdapterID(new CFakeAdapterID(kGPUManufacturerNVIDIA, "not DirectX", 1)));
  ASSERT_TRUE(adapters->AddAdapterID(first.Get()));
  ASSERT_TRUE(adapters->AddAdapterID(new CFakeAdapterID(kGPUManufacturerUnknown, "CPU", 2, true)));
  ASSERT_TRUE(adapters->AddAdapterID(other.Get()));
  ASSERT_TRUE(adapters->AddAdapterID(second.Get()));
  statics->SetAdapterIDSet(adapters);
  struct Case {
    int32_t index;
    CAbstractGPUManufacturer maker;
    CDirectXAdapterID* expected;
  };
  const Case cases[] = {
      {0, kGPUManufacturerNVIDIA, first.Get()},  {1, kGPUManufacturerNVIDIA, second.Get()},
      {2, kGPUManufacturerNVIDIA, nullptr},      {1, kGPUManufacturerUnknown, other.Get()},
      {3, kGPUManufacturerUnknown, nullptr},     {-1, kGPUManufacturerNVIDIA, nullptr},
  };
  for (const Case& c : cases) {
    // found starts null in each round, so a failed search must leave it null to equal the expected
    // pointer.
    CCountedPtr<CDirectXAdapterID> found;
    EXPECT_EQ(FindDirectXAdapterID(found, *statics, c.index, c.maker), c.expected != nullptr) << c.index;
    EXPECT_EQ(found.Get(), c.expected) << c.index;
  }
}

TEST(NVENCD3D9LinkTest, OpensOnTheDeviceDescribesItsSurfacesAndIsDerivedForIt) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  const CRelayLoggerPtr logger(recorder.Get());
  CDirect3D9TestDevices devices(logger);
  std::string reason;
  CDirect3D9DevicePtr device = devices.Make(reason);
  if (device == nullptr) GTEST_SKIP() << reason;
  NVidiaVideoLibraryPtr nvenc;
  ASSERT_EQ(SafeNew(nvenc, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_NVENC_RUNTIME, logger), kResultSuccess);

  NVidiaDeviceLinkPtr link = NVidiaVideoEncoder::DeriveDeviceLink(device, nullptr, nvenc);
  ASSERT_NE(dynamic_cast<NVidiaD3D9DeviceLink*>(link.Get()), nullptr);
  EXPECT_EQ(link->GetFrameDevice().Get(), device.Get());
  uint32_t type = 99;
  void* native = nullptr;
  ASSERT_TRUE(link->GetEncodeDevice(type, native));
  EXPECT_EQ(type, kNVENCDeviceTypeDirectX);
  EXPECT_EQ(native, device->GetDevice());

  CAbstractFrameSpec raw;
  CImageTraits traits;
  traits.SetFormat(CImageFormat(kFormatBGRA));
  traits.SetSize(64, 32);
  // BGRA traits go in and NV12 comes out: the raw spec keeps the given traits except for the
  // format.
  EXPECT_EQ(link->MakeRawFrameSpec(raw, traits), kResultSuccess);
  EXPECT_EQ(raw.GetFrameType(), kFrameTypeDirect3D9);
  EXPECT_EQ(raw.GetMapMode(), kMapModeReadWrite);
  EXPECT_EQ(raw.GetTraits().GetFormatId(), kFormatNV12);

  CCountedPtr<CAbstractFrame> frame =
      device->MakeFrame(CAbstractFrameSpec(kFrameTypeDirect3D9, nullptr, traits, kMapModeReadWrite));
  ASSERT_NE(frame, nullptr);
  IDirect3DSurface9* surface = frame.DynamicCast<CDirect3D9Frame>()->GetSurface();
  ASSERT_NE(surface, nullptr);
  // Release returns the remaining count, so this pair reads the surface's count and leaves it as
  // it was.
  const auto references = [surface] {
    surface->AddRef();
    return surface->Release();
  };
  const ULONG before = references();
  NVENCInputResource described;
  ASSERT_TRUE(link->DescribeInputResource(described, *frame));
  EXPECT_EQ(described.type, kNVENCResourceTypeDirectX);
  EXPECT_EQ(described.resource, surface);
  EXPECT_EQ(described.width, 64u);
  EXPECT_EQ(described.pitch, 256u);
  // The description took a reference of its own, and Drop must give back exactly that one.
  EXPECT_EQ(references(), before + 1);
  described.Drop();
  EXPECT_EQ(references(), before);

  NVidiaD3D9DeviceLinkPtr empty;
  ASSERT_EQ(SafeNew(empty, CDirect3D9DevicePtr(), nvenc, UAbstractHubPtr()), kResultSuccess);
  EXPECT_FALSE(empty->GetEncodeDevice(type, native));
}

// The interop hub's reference device as its back-end hands it over: one
// hub keeps a Direct3D 9 device, every other hub none.
struct CReferenceDeviceStandIn {
  // NVENCHubHooks holds plain function pointers, which cannot carry state, so hub and device are
  // static members that Get and Application can reach.
  static inline UAbstractHubPtr hub;
  static inline CAbstractFrameDevicePtr device;
  static CAbstractFrameDevicePtr Get(const UAbstractHubPtr& asked) {
    return asked.Get() == hub.Get() ? device : nullptr;
  }
  static UAbstractHubPtr Application(const CRelayLoggerPtr&) { return hub; }
  // The hooks are uninstalled before the statics are cleared, so they are no longer installed when
  // the pointers go. As a destructor this also runs when a failed ASSERT leaves the test early,
  // which keeps hooks and counted pointers from reaching later tests.
  ~CReferenceDeviceStandIn() {
    SetNVENCHubHooks(NVENCHubHooks());
    hub = nullptr;
    device = nullptr;
  }
};

TEST(NVENCD3D9LinkTest, TheReferenceDeviceOnTheAdapterIsReused) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  const CRelayLoggerPtr logger(recorder.Get());
  CDirect3D9TestDevices makers(logger);
  const CDirectXAdapterIDPtr first = DirectXAdapter(0x10DE, 1);
  const CDirectXAdapterIDPtr second = DirectXAdapter(0x10DE, 2);
  std::string reason;
  // reference and onFirst are separate devices on the same adapter, so comparing pointers tells
  // where a link took its device from.
  CDirect3D9DevicePtr reference = makers.Make(reason, first);
  if (reference == nullptr) GTEST_SKIP() << reason;
  CDirect3D9DevicePtr onFirst = makers.Make(reason, first);
  CDirect3D9DevicePtr onSecond = makers.Make(reason, second);
  ASSERT_NE(onFirst, nullptr) << reason;
  ASSERT_NE(onSecond, nullptr) << reason;
  NVidiaVideoLibraryPtr nvenc;
  ASSERT_EQ(SafeNew(nvenc, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_NVENC_RUNTIME, logger), kResultSuccess);

  // The device set holds other devices on both adapters, so that a link on
  // the reference device can only come from the hub.
  CAbstractFrameDeviceSetPtr devices(new CAbstractFrameDeviceSet(nullptr, false, logger));
  ASSERT_TRUE(devices->AddDevice(CAbstractFrameDevicePtr(onFirst.Get())));
  ASSERT_TRUE(devices->AddDevice(CAbstractFrameDevicePtr(onSecond.Get())));
  UAbstractStaticsPtr statics(new memory_hub_test::CNoAdapterStatics);
  CAbstractAdapterIDSetPtr adapters(new CAbstractAdapterIDSet);
  // Only first is in the adapter set: a search can find no other, and second is used only where a
  // case passes it directly.
  ASSERT_TRUE(adapters->AddAdapterID(first.Get()));
  statics->SetAdapterIDSet(adapters);
  const UAbstractHubPtr hub(new UAbstractHub(statics, devices));
  // Both hubs share statics and devices, so only the hub's identity decides whether Get returns
  // the reference device.
  const UAbstractHubPtr otherHub(new UAbstractHub(statics, devices));

  CReferenceDeviceStandIn standIn;
  CReferenceDeviceStandIn::hub = hub;
  CReferenceDeviceStandIn::device = reference.Get();
  struct Case {
    bool hooked;
    CAbstractFrameType type;
    const UAbstractHubPtr* hub;
    CAbstractAdapterIDPtr adapter;
    CAbstractFrameDevice* expected;
  };
  const Case cases[] = {
      {true, kFrameTypeDirect3D9, &hub, first.Get(), reference.Get()},
      // No adapter given: the search finds the first NVIDIA one.
      {true, kFrameTypeDirect3D9, &hub, nullptr, reference.Get()},
      // The reference device is on another adapter: the set's device.
      {true, kFrameTypeDirect3D9, &hub, second.Get(), onSecond.Get()},
      // A hub that keeps no reference device, or no hook installed.
      {true, kFrameTypeDirect3D9, &otherHub, first.Get(), onFirst.Get()},
      {false, kFrameTypeDirect3D9, &hub, first.Get(), onFirst.Get()},
      // Direct3D 11 never takes the Direct3D 9 device.
      {true, kFrameTypeDirect3D11, &hub, first.Get(), nullptr},
  };
  for (const Case& c : cases) {
    // The hooks start out null and are installed anew for each case, so the row without hooks also
    // clears those of the row before.
    NVENCHubHooks hooks;
    if (c.hooked) hooks.referenceDirect3D9Device = &CReferenceDeviceStandIn::Get;
    SetNVENCHubHooks(hooks);
    // A search is allowed only in the row that gives no adapter.
    NVidiaDeviceLinkPtr link =
        NVidiaVideoEncoder::MakeDeviceLinkForType(c.type, *c.hub, c.adapter, nvenc, c.adapter == nullptr, nullptr);
    // The row's index in cases, which labels its failures.
    const int line = static_cast<int>(&c - cases);
    if (c.expected == nullptr) {
      EXPECT_EQ(link, nullptr) << line;
      continue;
    }
    ASSERT_NE(dynamic_cast<NVidiaD3D9DeviceLink*>(link.Get()), nullptr) << line;
    EXPECT_EQ(link->GetFrameDevice().Get(), c.expected) << line;
    // The link keeps the hub it was asked for, also when its device came from the device set.
    EXPECT_EQ(link->GetHub().Get(), c.hub->Get()) << line;
  }

  // Without a hub the application's hub is taken, and its reference device
  // with it: NVENC opens its session on that device.
  NVENCHubHooks hooks;
  hooks.applicationHub = &CReferenceDeviceStandIn::Application;
  hooks.referenceDirect3D9Device = &CReferenceDeviceStandIn::Get;
  SetNVENCHubHooks(hooks);
  NVidiaDeviceLinkPtr link = NVidiaVideoEncoder::MakeDeviceLink(kFrameTypeDirect3D9, nullptr, first.Get(), nvenc);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->GetFrameDevice().Get(), reference.Get());
  EXPECT_EQ(link->GetHub().Get(), hub.Get());
  uint32_t type = 99;
  void* native = nullptr;
  ASSERT_TRUE(link->GetEncodeDevice(type, native));
  EXPECT_EQ(native, reference->GetDevice());
}

}  // namespace
