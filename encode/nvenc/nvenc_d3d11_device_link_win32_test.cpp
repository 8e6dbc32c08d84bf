#include "encode/nvenc/nvenc_d3d11_device_link_win32.h"

#include <gtest/gtest.h>

#include <string>

#include "encode/nvenc/nvenc_encoder.h"
#include "encode/nvenc/nvenc_encoding_session.h"
#include "encode/nvenc/testing/fake_nvenc_device.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/testing/direct3d11_test_device.h"

namespace {

// A real Direct3D 11 device (skipped where there is none), the stand-in
// runtime and a link between them.
class NVENCD3D11LinkTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    device = MakeTestDirect3D11Device(logger, reason);
    if (device == nullptr) GTEST_SKIP() << reason;
    ASSERT_EQ(SafeNew(nvenc, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_NVENC_RUNTIME, logger), kResultSuccess);
    ASSERT_EQ(SafeNew(link, device, nvenc, UAbstractHubPtr()), kResultSuccess);
  }

  // Members are destroyed in reverse order, so the fake goes last, after the link, library and
  // device declared below it.
  nvenc_test::CFakeNVENCDevice fake;
  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger};
  const CRelayLoggerPtr logger{recorder.Get()};
  CDirect3D11DevicePtr device;
  NVidiaVideoLibraryPtr nvenc;
  NVidiaD3D11DeviceLinkPtr link;
};

TEST_F(NVENCD3D11LinkTest, OpensOnTheDeviceAndDescribesItsTextures) {

  // 99 is neither of the device type constants, so the check on type fails if the call returns
  // true without writing it.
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
  // A BGRA pixel takes 4 bytes, so a row of 64 pixels gives 64 * 4 = 256.
  EXPECT_EQ(described.pitch, 256u);
  // The description holds the texture until it is dropped.
  ID3D11Texture2D* texture = frame.DynamicCast<CDirect3D11Frame>()->GetTexture();
  texture->AddRef();
  // Release returns the count that is left, so an AddRef and Release pair reads the count without
  // changing it. held still includes the reference taken by DescribeInputResource.
  const ULONG held = texture->Release();
  described.Drop();
  texture->AddRef();
  EXPECT_EQ(texture->Release(), held - 1);

  NVidiaD3D11DeviceLinkPtr empty;
  ASSERT_EQ(SafeNew(empty, CDirect3D11DevicePtr(), nvenc, UAbstractHubPtr()), kResultSuccess);
  EXPECT_FALSE(empty->GetEncodeDevice(type, native));
}

TEST_F(NVENCD3D11LinkTest, DerivedForADirect3D11Device) {
  // A null hub is enough here because a library is passed; the link asks the hub for one only when
  // it has none.
  NVidiaDeviceLinkPtr derived = NVidiaVideoEncoder::DeriveDeviceLink(device, nullptr, nvenc);
  ASSERT_NE(derived, nullptr);
  EXPECT_NE(derived.DynamicCast<NVidiaD3D11DeviceLink>(), nullptr);
  EXPECT_EQ(derived->GetFrameDevice().Get(), device.Get());
  // Without a library or a hub the link cannot be made: null, and no throw.
  EXPECT_EQ(NVidiaVideoEncoder::DeriveDeviceLink(device, nullptr, nullptr), nullptr);
}

TEST_F(NVENCD3D11LinkTest, ASessionRegistersATextureOnceAndHoldsItWhileRegistered) {
  NVidiaVideoEncoderPtr encoder;
  ASSERT_EQ(SafeNew(encoder, NVidiaDeviceLinkPtr(link), kNVENCCodecH264), kResultSuccess);
  CCountedPtr<CAbstractFrame> frame = device->MakeFrame(TestDirect3D11Spec(kFormatBGRA, kMapModeReadWrite, 64, 32));
  ASSERT_NE(frame, nullptr);
  ID3D11Texture2D* texture = frame.DynamicCast<CDirect3D11Frame>()->GetTexture();
  const auto references = [texture] {
    texture->AddRef();
    return texture->Release();
  };
  const ULONG before = references();

  NVidiaVideoEncodingSessionPtr session;
  ASSERT_EQ(SafeNew(session, encoder, frame->GetSpec().GetTraits(), NVidiaVideoEncoder::Preset(1),
                    NVidiaVideoEncoder::kProfileNone, NVENCLevel(51), NVENCRateControlMode(1), 0, 30),
            kResultSuccess);
  ASSERT_EQ(session->Configure(30, 1, 4'000'000, 0, false, CColorSpec()), kResultSuccess);
  // The same frame goes in twice under timestamps 0 and 1, so the second input has to reuse the
  // first one's registration.
  for (int64_t i = 0; i < 2; ++i) {
    ASSERT_EQ(session->QueueInput(frame, CTimeValue(i), CTimeValue(i), nullptr, nullptr), kResultSuccess);
  }
  EXPECT_EQ(fake.Live("registrations"), 1);
  // Once, with the texture's allocated size and BGRA's row length.
  const std::string calls = fake.Calls();
  const size_t registered = calls.find("nvEncRegisterResource type 0 64x");
  ASSERT_NE(registered, std::string::npos) << calls;
  // The search restarts one character past the first hit, so it can only find a second
  // registration.
  EXPECT_EQ(calls.find("nvEncRegisterResource", registered + 1), std::string::npos) << calls;
  EXPECT_NE(calls.find("pitch 256", registered), std::string::npos) << calls;
  EXPECT_EQ(references(), before + 1);
  XDVideoEncoderOutputBufferPtr unit;
  for (int64_t i = 0; i < 2; ++i) {
    ASSERT_EQ(session->ReceiveOutputBuffer(unit, nullptr), kResultSuccess);
    EXPECT_EQ(unit->GetTimestamp().whole, i);
  }
  unit = nullptr;
  EXPECT_EQ(fake.Live("mapped"), 0);
  // The registration must end with the session, while the encoder and the frame are still held;
  // the frame also keeps the texture valid for references().
  session = nullptr;
  EXPECT_EQ(fake.Live("registrations"), 0);
  EXPECT_EQ(references(), before);
  encoder = nullptr;
  EXPECT_EQ(fake.LiveEncoders(), 0);
}

}  // namespace
