#include "encode/nvenc/nvenc_d3d11_device_link_win32.h"

#include <gtest/gtest.h>

#include <string>

#include "encode/nvenc/nvenc_encoder.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/testing/direct3d11_test_device.h"

namespace {

TEST(NVENCD3D11LinkTest, OpensOnTheDeviceAndDescribesItsTextures) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  const CRelayLoggerPtr logger(recorder.Get());
  std::string reason;
  CDirect3D11DevicePtr device = MakeTestDirect3D11Device(logger, reason);
  if (device == nullptr) GTEST_SKIP() << reason;
  NVidiaVideoLibraryPtr nvenc;
  ASSERT_EQ(SafeNew(nvenc, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_NVENC_RUNTIME, logger), kResultSuccess);
  NVidiaD3D11DeviceLinkPtr link;
  ASSERT_EQ(SafeNew(link, device, nvenc, UAbstractHubPtr()), kResultSuccess);

  uint32_t type = 99;
  void* native = nullptr;
  ASSERT_TRUE(link->GetEncodeDevice(type, native));
  EXPECT_EQ(type, kNVENCDeviceTypeDirectX);
  EXPECT_EQ(native, device->GetDevice());

  CCountedPtr<CAbstractFrame> frame = device->MakeFrame(TestDirect3D11Spec(kFormatBGRA, kMapModeReadWrite, 64, 32));
  ASSERT_NE(frame, nullptr);
  NVENCInputResource described;
  ASSERT_TRUE(link->DescribeInputResource(described, *frame));
  EXPECT_EQ(described.type, kNVENCResourceTypeDirectX);
  EXPECT_EQ(described.resource, frame.DynamicCast<CDirect3D11Frame>()->GetTexture());
  EXPECT_EQ(described.width, 64u);
  EXPECT_EQ(described.pitch, 256u);

  NVidiaD3D11DeviceLinkPtr empty;
  ASSERT_EQ(SafeNew(empty, CDirect3D11DevicePtr(), nvenc, UAbstractHubPtr()), kResultSuccess);
  EXPECT_FALSE(empty->GetEncodeDevice(type, native));
}

}  // namespace

namespace {

TEST(NVENCD3D11LinkTest, DerivedForADirect3D11Device) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  const CRelayLoggerPtr logger(recorder.Get());
  std::string reason;
  CDirect3D11DevicePtr device = MakeTestDirect3D11Device(logger, reason);
  if (device == nullptr) GTEST_SKIP() << reason;
  NVidiaVideoLibraryPtr nvenc;
  ASSERT_EQ(SafeNew(nvenc, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_NVENC_RUNTIME, logger), kResultSuccess);
  NVidiaDeviceLinkPtr link = NVidiaVideoEncoder::DeriveDeviceLink(device, nullptr, nvenc);
  ASSERT_NE(link, nullptr);
  EXPECT_NE(link.DynamicCast<NVidiaD3D11DeviceLink>(), nullptr);
  EXPECT_EQ(link->GetFrameDevice().Get(), device.Get());
}

}  // namespace
