// The H.264 decoder socket over the process's interop hub, with the
// machine's own DirectX adapters and Direct3D devices: requests for APIs this
// build has no hardware manager for, or for D3D11 on a Direct3D 9 device,
// decode in software with the lines that say why; adapter choice reads the
// DXGI adapter list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "h264/socket/h2_directx_devices.h"
#include "h264/socket/h2_video_decoder_emitter.h"
#include "h264/socket/h2_video_decoder_socket.h"
#include "h264/processor/processor.h"
#include "video/testing/video_test_sockets.h"
// The DirectX headers bring windows.h, whose macros (GetCurrentTime,
// GetFreeSpace) would rename declarations of the headers above.
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/directx_adapter_id.h"
#include "frames/interop/interop_statics.h"

namespace {

class H2DecoderSocketInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = GetInteropHub(CRelayLoggerPtr(recorder.Get()));
    ASSERT_NE(hub, nullptr);
  }

  // A started socket for api on device; its decoder must run in software.
  H2VideoDecoderSocketPtr MakeSoftwareSocket(int32_t api, const CAbstractFrameDevicePtr& device) {
    H2VideoDecoderSocketPtr socket(new H2VideoDecoderSocket(
        UAbstractHubPtr(hub.Get()), CVideoPushSocketPtr(sink.Get()),
        CCancelableOperationAgentPtr(new CCancelableOperationAgent()), api, nullptr, false, "Test H.264 Processor",
        "Test H.264 Worker", true, true, CHardwareDecodingDisablingAgentPtr(), kSeqPosition, device));
    EXPECT_TRUE(socket->IsDecoderRunning());
    EXPECT_EQ(socket->GetHardwareAPI(), kHardwareDecodingNone);
    auto* processor = dynamic_cast<H2Processor*>(socket->GetDecoder().Get());
    EXPECT_NE(processor, nullptr);
    if (processor != nullptr) {
      EXPECT_EQ(processor->GetBlitterCount(), 1);
    }
    EXPECT_EQ(socket->GetHardwareDecodingDevice(), nullptr);
    return socket;
  }
  std::vector<std::string> Lines(const char* function) const {
    std::vector<std::string> lines;
    for (const CRecordedLine& line : recorder->Lines()) {
      if (line.function == function && line.level >= kLogError) lines.push_back(line.text);
    }
    return lines;
  }

  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger};
  UInteropHubPtr hub;
  CCountedPtr<video_test::CListSink> sink{new video_test::CListSink()};
};

TEST_F(H2DecoderSocketInteropTest, ApisWithoutAManagerDecodeInSoftware) {
  struct Case {
    int32_t api;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {kHardwareDecodingNone, {}},
      {kHardwareDecodingVT, {"Missing or invalid hardware decoding API 2, using software decoding instead."}},
      {kHardwareDecodingVDA, {"Missing or invalid hardware decoding API 3, using software decoding instead."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.api);
    recorder->Clear();
    H2VideoDecoderSocketPtr socket = MakeSoftwareSocket(c.api, CAbstractFrameDevicePtr());
    EXPECT_EQ(Lines("H2VideoDecoderSocket::MakeSuperPars"), c.lines);
    EXPECT_TRUE(Lines("H2VideoDecoderSocket::GetDefaultDevice").empty());
  }
}

TEST_F(H2DecoderSocketInteropTest, D3D11OnADirect3D9DeviceDecodesInSoftware) {
  const CDirect3D9DevicePtr& d3d9 = hub->GetReferenceDevice();
  if (d3d9 == nullptr) GTEST_SKIP() << "Direct3D 9 makes no device here";
  H2VideoDecoderSocketPtr socket =
      MakeSoftwareSocket(kHardwareDecodingD3D11, CAbstractFrameDevicePtr(d3d9.Get()));
  const std::vector<std::string> expected = {
      "Incorrect device type for D3D11 hardware decoding.",
      "Missing or invalid hardware decoding API 4, using software decoding instead."};
  EXPECT_EQ(Lines("H2VideoDecoderSocket::MakeSuperPars"), expected);
}

TEST_F(H2DecoderSocketInteropTest, AdaptersAndDevicesComeFromTheDirectXList) {
  const std::vector<CAbstractAdapterIDPtr> adapters = ListDirectXAdapters(UAbstractHubPtr(hub.Get()));
  if (adapters.empty()) GTEST_SKIP() << "DXGI lists no adapter here";
  for (const CAbstractAdapterIDPtr& adapter : adapters) {
    EXPECT_NE(dynamic_cast<CDirectXAdapterID*>(adapter.Get()), nullptr);
  }
  CHardwareDecodingSpec spec;
  spec.api = kHardwareDecodingD3D11;
  spec.adapterChoice = kAdapterChoicePrimary;
  EXPECT_EQ(H2VideoDecoderSocket::GetAdapterIDForSpec(UAbstractHubPtr(hub.Get()), spec), adapters[0]);
  spec.adapterChoice = kAdapterChoiceSpecified;
  spec.adapterID = adapters.back();
  EXPECT_EQ(H2VideoDecoderSocket::GetAdapterIDForSpec(UAbstractHubPtr(hub.Get()), spec), adapters.back());

  // DXVA decodes on the reference device, whatever the choice.
  spec.api = kHardwareDecodingDXVA;
  const CDirect3D9DevicePtr& d3d9 = hub->GetReferenceDevice();
  const CAbstractFrameDevicePtr dxvaDevice = H2VideoDecoderSocket::GetDefaultDevice(UAbstractHubPtr(hub.Get()), spec);
  EXPECT_EQ(dxvaDevice.Get(), static_cast<CAbstractFrameDevice*>(d3d9.Get()));

  // A Direct3D 11 device on the first adapter, when Direct3D 11 makes one.
  spec.api = kHardwareDecodingD3D11;
  spec.adapterChoice = kAdapterChoiceNone;
  const CAbstractFrameDevicePtr device = H2VideoDecoderSocket::GetDefaultDevice(UAbstractHubPtr(hub.Get()), spec);
  if (device == nullptr) {
    EXPECT_EQ(Lines("H2VideoDecoderSocket::GetDefaultDevice"),
              std::vector<std::string>{"H2VideoDecoderSocket: No D3D11 device found."});
    return;
  }
  EXPECT_TRUE(IsDirect3D11Device(device));
  EXPECT_TRUE(device->GetAdapterID()->IsSameAdapter(adapters[0].Get()));
  // This build has no hardware manager: the right device still ends in software.
  recorder->Clear();
  H2VideoDecoderSocketPtr socket = MakeSoftwareSocket(kHardwareDecodingD3D11, device);
  EXPECT_EQ(Lines("H2VideoDecoderSocket::MakeSuperPars"),
            std::vector<std::string>{"Missing or invalid hardware decoding API 4, using software decoding instead."});
}

}  // namespace
