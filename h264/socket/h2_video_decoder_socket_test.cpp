// How the H.264 decoder socket sets a stream up: which hardware requests
// fall back to software and with which lines, what the processor gets, and
// which adapter and device a request finds on a machine without DirectX
// adapters (the DirectX lists themselves are the adapter-choice tests').
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames/testing/fake_adapter_id.h"
#include "frames/testing/memory_hub.h"
#include "h264/socket/h2_video_decoder_emitter.h"
#include "h264/socket/h2_video_decoder_socket.h"
#include "h264/processor/processor.h"
#include "video/testing/video_test_sockets.h"

namespace {

using memory_hub_test::CMemoryHub;


// A socket made here writes its frames to sink and logs through hub, so one setup per case keeps
// log lines from mixing.
struct CSocketSetup {
  CMemoryHub hub;
  CCountedPtr<video_test::CListSink> sink{new video_test::CListSink()};

  // With start left false the socket is only built and its decoder does not run. A null device
  // stands for a request that names none, which lets the socket look for one itself.
  H2VideoDecoderSocketPtr Make(int32_t api, const CAbstractFrameDevicePtr& device, bool start = false) {
    return H2VideoDecoderSocketPtr(new H2VideoDecoderSocket(
        hub.hub, CVideoPushSocketPtr(sink.Get()), CCancelableOperationAgentPtr(new CCancelableOperationAgent()), api,
        nullptr, false, "Test H.264 Processor", "Test H.264 Worker", start, true,
        CHardwareDecodingDisablingAgentPtr(), kSeqPosition, device));
  }
  // A valid device that is neither Direct3D 11 nor Direct3D 9, so a D3D11 or DXVA request that
  // carries it is turned down for its type and not for a missing device.
  CAbstractFrameDevicePtr MemoryDevice() {
    return hub.devices->FindOrMakeDeviceForSpec(
        CAbstractFrameSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), kMapModeAny, kFrameSubtypeDefault),
        true, true);
  }
  // Keeps the logged order, so comparing the whole list also catches an extra error line or a
  // swapped pair.
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> lines;
    for (const CRecordedLine& line : hub.logger->Lines()) {
      if (line.level >= kLogError) lines.push_back(line.text);
    }
    return lines;
  }
  // Looks at lines of every level. The constructed and destructed lines lie below kLogError: the
  // software case finds them although its error list must be empty.
  bool Logged(const std::string& text) const {
    for (const CRecordedLine& line : hub.logger->Lines()) {
      if (line.text == text) return true;
    }
    return false;
  }
};

TEST(H2VideoDecoderSocketTest, RequestsWithoutUsableHardwareDecodeInSoftware) {
  struct Case {
    const char* what;
    int32_t api;
    bool memoryDevice;
    std::vector<std::string> lines;
  };
  // A line that gives the reason comes before the general one. D3D11 with the memory device logs
  // the device type first, then API 4; DXVA without a device logs just the general line with API
  // 1, while D3D11 without one first reports the failed adapter search.
  const Case cases[] = {
      {"software", kHardwareDecodingNone, true, {}},
      {"VT", kHardwareDecodingVT, false,
       {"Missing or invalid hardware decoding API 2, using software decoding instead."}},
      {"VDA", kHardwareDecodingVDA, false,
       {"Missing or invalid hardware decoding API 3, using software decoding instead."}},
      {"unknown API", 9, false, {"Missing or invalid hardware decoding API 9, using software decoding instead."}},
      {"D3D11 without adapter", kHardwareDecodingD3D11, false,
       {"H2VideoDecoderSocket: No D3D11 adapter found.",
        "Missing or invalid hardware decoding API 4, using software decoding instead."}},
      {"D3D11 on another device", kHardwareDecodingD3D11, true,
       {"Incorrect device type for D3D11 hardware decoding.",
        "Missing or invalid hardware decoding API 4, using software decoding instead."}},
      {"DXVA on another device", kHardwareDecodingDXVA, true,
       {"Incorrect device type for DXVA hardware decoding.",
        "Missing or invalid hardware decoding API 1, using software decoding instead."}},
      {"DXVA without reference device", kHardwareDecodingDXVA, false,
       {"Missing or invalid hardware decoding API 1, using software decoding instead."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case; with a shared logger, the constructed line of an earlier case would
    // satisfy the checks of a later one.
    CSocketSetup setup;
    H2VideoDecoderSocketPtr socket = setup.Make(c.api, c.memoryDevice ? setup.MemoryDevice() : nullptr);
    EXPECT_EQ(setup.ErrorLines(), c.lines);
    EXPECT_EQ(socket->GetHardwareAPI(), kHardwareDecodingNone);
    // A borrowed pointer, like emitter below: both are valid only while socket holds the decoder,
    // so neither may be used after the Clear.
    auto* processor = dynamic_cast<H2Processor*>(socket->GetDecoder().Get());
    ASSERT_NE(processor, nullptr);
    // A hardware blitter would come on top of the software one, so a count of 1 with primary index
    // 0 shows that none was added.
    EXPECT_EQ(processor->GetBlitterCount(), 1);
    EXPECT_EQ(processor->GetPrimaryBlitterIndex(), 0);
    EXPECT_TRUE(processor->GetOutputInDecodingOrder());
    EXPECT_EQ(processor->GetOTFMode().GetFormat(), kFormatAny);
    auto* emitter = dynamic_cast<H2VideoDecoderEmitter*>(processor->GetEmitter().Get());
    ASSERT_NE(emitter, nullptr);
    EXPECT_EQ(emitter->GetHardwareDecodingState(), kHardwareDisabled);
    EXPECT_EQ(socket->GetHardwareDecodingDevice(), nullptr);
    EXPECT_TRUE(setup.Logged("H2VideoDecoderEmitter constructed, not attempting hardware decoding."));
    EXPECT_TRUE(setup.Logged("H2VideoDecoderSocket constructed."));
    // Drops the last reference. The emitter's destructed line must follow at once, which would
    // fail if a reference cycle kept the emitter alive.
    socket.Clear();
    EXPECT_TRUE(setup.Logged("H2VideoDecoderSocket destructed."));
    EXPECT_TRUE(setup.Logged("H2VideoDecoderEmitter destructed."));
  }
}

TEST(H2VideoDecoderSocketTest, StartsRunningAndRefusesAMissingHub) {
  CSocketSetup setup;
  H2VideoDecoderSocketPtr socket = setup.Make(kHardwareDecodingNone, nullptr, true);
  EXPECT_TRUE(socket->IsDecoderRunning());
  socket.Clear();

  // The integer is caught by hand because its value matters, not just that something was thrown.
  // ADD_FAILURE reports a call that returns normally.
  try {
    H2VideoDecoderSocket::MakeSuperPars(UAbstractHubPtr(), CVideoPushSocketPtr(setup.sink.Get()),
                                        CCancelableOperationAgentPtr(), kHardwareDecodingNone, nullptr, false,
                                        nullptr, nullptr, true, CHardwareDecodingDisablingAgentPtr(), kSeqPosition,
                                        CAbstractFrameDevicePtr());
    ADD_FAILURE() << "no exception";
  } catch (int32_t code) {
    EXPECT_EQ(code, kResultFail);
  }
}

TEST(H2VideoDecoderSocketTest, NoDirectXAdapterMeansNoAdapterOrDevice) {
  CSocketSetup setup;
  CHardwareDecodingSpec spec;
  // Stays in spec for every pass, so even kAdapterChoiceSpecified, which names this adapter, must
  // find nothing: it is not a DirectX adapter.
  spec.adapterID = new CFakeAdapterID(kGPUManufacturerIntel, "Not DirectX", 1);
  for (int32_t api : {kHardwareDecodingNone, kHardwareDecodingDXVA, kHardwareDecodingVT, kHardwareDecodingD3D11}) {
    for (int32_t choice : {kAdapterChoiceNone, kAdapterChoicePrimary, kAdapterChoiceAlternate, kAdapterChoiceSpecified}) {
      SCOPED_TRACE(testing::Message() << "api " << api << " choice " << choice);
      spec.api = api;
      spec.adapterChoice = choice;
      EXPECT_EQ(H2VideoDecoderSocket::GetAdapterIDForSpec(setup.hub.hub, spec), nullptr);
      EXPECT_EQ(H2VideoDecoderSocket::GetDefaultDevice(setup.hub.hub, spec), nullptr);
      // A null hub gives a null answer here, where MakeSuperPars throws.
      EXPECT_EQ(H2VideoDecoderSocket::GetAdapterIDForSpec(UAbstractHubPtr(), spec), nullptr);
    }
  }
  // Only D3D11 looks for an adapter, and says so when there is none.
  std::vector<std::string> expected(4, "H2VideoDecoderSocket: No D3D11 adapter found.");
  // The 4 by 4 passes make 48 calls on one logger, yet leave 4 lines: one for each adapter choice
  // under D3D11.
  EXPECT_EQ(setup.ErrorLines(), expected);
}

}  // namespace
