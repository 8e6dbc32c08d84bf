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

CDirectXAdapterIDPtr DirectXAdapter(uint32_t vendor, uint32_t device) {
  DXGI_ADAPTER_DESC description{};
  description.VendorId = vendor;
  description.DeviceId = device;
  description.AdapterLuid.LowPart = device;
  return new CDirectXAdapterID(GPUManufacturerFromVendorID(vendor), "GPU", description, CRelayLoggerPtr());
}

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
  EXPECT_EQ(link->MakeRawFrameSpec(raw, traits), kResultSuccess);
  EXPECT_EQ(raw.GetFrameType(), kFrameTypeDirect3D9);
  EXPECT_EQ(raw.GetMapMode(), kMapModeReadWrite);
  EXPECT_EQ(raw.GetTraits().GetFormatId(), kFormatNV12);

  CCountedPtr<CAbstractFrame> frame =
      device->MakeFrame(CAbstractFrameSpec(kFrameTypeDirect3D9, nullptr, traits, kMapModeReadWrite));
  ASSERT_NE(frame, nullptr);
  IDirect3DSurface9* surface = frame.DynamicCast<CDirect3D9Frame>()->GetSurface();
  ASSERT_NE(surface, nullptr);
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
  EXPECT_EQ(references(), before + 1);
  described.Drop();
  EXPECT_EQ(references(), before);

  NVidiaD3D9DeviceLinkPtr empty;
  ASSERT_EQ(SafeNew(empty, CDirect3D9DevicePtr(), nvenc, UAbstractHubPtr()), kResultSuccess);
  EXPECT_FALSE(empty->GetEncodeDevice(type, native));
}

}  // namespace
