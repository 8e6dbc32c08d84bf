// The decoder socket's hardware half on a stand-in Direct3D 11 adapter: the
// installed maker's parameters, the retriever the emitter wraps (the
// adapter's, behind a staging copy through the hub's converter), the
// emitter stored back as the parameters' retriever, the hardware blitter
// beside the software one with the hardware output mode, and the tie
// between parameters and emitter undone when the socket goes, so that the
// device and its stand-in objects are released.
#include <gtest/gtest.h>

#include "frames/testing/memory_hub.h"
#include "h264/processor/processor.h"
#include "h264/socket/h2_video_decoder_emitter.h"
#include "h264/socket/h2_video_decoder_socket.h"
#include "h264/socket/hardware_decoding_path.h"
#include "libhwcodec/retrieval/h2_hardware_pixel_retriever.h"
// The DirectX headers bring windows.h, whose macros would rename
// declarations of the headers above.
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/testing/fake_d3d11_video.h"
#include "frames/testing/fake_adapter_id.h"
#include "libhwcodec/h2_d3d11_manager_win32.h"
#include "libhwcodec/h2_hardware_parameters_maker_win32.h"

namespace {

constexpr GUID kPlainH264Profile = {0x1b81be68, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};

class CNoWishSink : public CVideoPushSocket {
 public:
  CNoWishSink() : CVideoPushSocket(CRelayLoggerPtr()) {}
  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource*) override {
    return CAbstractFrameConversionDest();
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override { return r.Complete(kResultSuccess, r.requested); }
};

// Installs the maker for one test and puts the previous one back.
struct CInstalledMaker {
  CInstalledMaker() : previous(SetHardwareParametersMaker(&MakeH2HardwareManagerParameters)) {}
  ~CInstalledMaker() { SetHardwareParametersMaker(previous); }
  H2HardwareParametersMaker previous;
};

TEST(H2SocketHardwareHalf, D3D11SocketWiresParametersRetrieverEmitterAndBlitter) {
  struct Case {
    CAbstractGPUManufacturer manufacturer;
    bool intel;
  };
  for (const Case& c : {Case{kGPUManufacturerCPU, false}, Case{kGPUManufacturerIntel, true}}) {
    SCOPED_TRACE(c.intel);
    const CInstalledMaker installed;
    CFakeVideoLedger ledger;
    {
      CFakeVideoOffer offer;
      offer.profiles.push_back({kPlainH264Profile, S_OK});
      CFakeVideoFailures failures;
      memory_hub_test::CMemoryHub hub;
      auto* fake = new CFakeVideoD3D11Device(ledger, offer, failures);
      const CAbstractAdapterIDPtr adapter(new CFakeAdapterID(c.manufacturer, "GPU", 1));
      CDirect3D11DevicePtr device(new CDirect3D11Device(fake, adapter, CRelayLoggerPtr(hub.logger.Get())));
      fake->Release();
      H2HardwareDecodingPathPtr kept;
      {
        H2VideoDecoderSocketPtr socket(new H2VideoDecoderSocket(
            hub.hub, CVideoPushSocketPtr(new CNoWishSink()),
            CCancelableOperationAgentPtr(new CCancelableOperationAgent()), kHardwareDecodingD3D11, nullptr, false,
            "Test H.264 Processor", "Test H.264 Worker", true, true, CHardwareDecodingDisablingAgentPtr(),
            kSeqPosition, CAbstractFrameDevicePtr(device.Get())));
        ASSERT_EQ(socket->GetHardwareAPI(), kHardwareDecodingD3D11) << hub.logger->Joined();
        auto* processor = dynamic_cast<H2Processor*>(socket->GetDecoder().Get());
        ASSERT_NE(processor, nullptr);
        auto* emitter = dynamic_cast<H2VideoDecoderEmitter*>(processor->GetEmitter().Get());
        ASSERT_NE(emitter, nullptr);
        kept = emitter->GetHardwareParameters();
        auto* parameters = dynamic_cast<H2D3D11ManagerParameters*>(kept.Get());
        ASSERT_NE(parameters, nullptr);
        EXPECT_EQ(parameters->GetExtraSurfaces(), 20);
        // The manager hands its surfaces to the emitter, which decides
        // whether to copy them or pass them on.
        EXPECT_EQ(parameters->GetPixelRetriever().Get(), static_cast<H2HardwarePixelRetriever*>(emitter));
        auto* staging = dynamic_cast<H2HardwareStagingPixelRetriever*>(emitter->GetInnerRetriever().Get());
        ASSERT_NE(staging, nullptr);
        EXPECT_EQ(c.intel, dynamic_cast<H2HardwareIntelPixelRetriever*>(staging->GetInnerRetriever().Get()) != nullptr);
        // The hardware blitter beside the software one; the output mode is
        // the hardware one (planar 4:2:0) from the start.
        EXPECT_EQ(processor->GetBlitterCount(), 3);
        ASSERT_NE(processor->GetBlitter(2), nullptr);
        EXPECT_EQ(processor->GetOTFMode(), emitter->ChooseOTFMode(true));
      }
      // The socket is gone: the parameters no longer hold the emitter.
      EXPECT_EQ(dynamic_cast<H2HardwareManagerParameters*>(kept.Get())->GetPixelRetriever(), nullptr);
      kept.Clear();
    }
    EXPECT_EQ(ledger.live.load(), 0) << "stand-in objects still referenced";
  }
}

}  // namespace
