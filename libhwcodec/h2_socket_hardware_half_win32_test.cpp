// The decoder socket's hardware half on stand-in accelerators. On a
// stand-in Direct3D 11 adapter: the installed maker's parameters, the
// retriever the emitter wraps (the adapter's, behind a staging copy through
// the hub's converter), the emitter stored back as the parameters'
// retriever, the hardware blitter beside the software one with the hardware
// output mode, and the tie between parameters and emitter undone when the
// socket goes, so that the device and its stand-in objects are released.
// Then a real x264 stream with I, P and B pictures (made at build time,
// with ffprobe's display order beside it) decoded through the socket on a
// scripted Direct3D 11 video context and on a scripted DXVA2 decoder over
// the stand-in DXVA2 services: every picture reaches the accelerator, and
// the sink, which asks for nothing, gets every decoder surface handed on as
// a GPU frame, in display order, with its own access unit's tag.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "frames/testing/memory_hub.h"
#include "frames/testing/sideband_source_tag.h"
#include "h264/processor/processor.h"
#include "h264/socket/h2_video_decoder_emitter.h"
#include "h264/socket/h2_video_decoder_socket.h"
#include "h264/socket/hardware_decoding_path.h"
#include "h264/testing/access_units.h"
#include "libhwcodec/retrieval/h2_hardware_pixel_retriever.h"
#include "media/bitstream_tag_pts.h"
// The DirectX headers bring windows.h, whose macros would rename
// declarations of the headers above.
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/directx/testing/fake_d3d11_video.h"
#include "frames/dxva/common/dxva_video_rules.h"
#include "frames/dxva/testing/fake_dxva_services.h"
#include "frames/testing/fake_adapter_id.h"
#include "libhwcodec/h2_d3d11_manager_win32.h"
#include "libhwcodec/h2_dxva_manager_win32.h"
#include "libhwcodec/h2_hardware_parameters_maker_win32.h"
#include "libhwcodec/testing/scripted_dxva_decoder_win32.h"
#include "libhwcodec/testing/scripted_video_context_win32.h"

namespace {

constexpr GUID kPlainH264Profile = {0x1b81be68, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};
constexpr GUID kNoEncryption = {0x1b81bed0, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};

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

// The test stream: an x264 stream of 12 pictures, I, P and B, and for each
// picture ffprobe outputs (display order) its access unit's number.
struct CIpbStream {
  std::vector<uint8_t> bytes;
  std::vector<CAccessUnit> units;
  std::vector<int64_t> displayOrder;
};

CIpbStream ReadIpbStream(const std::string& file) {
  CIpbStream stream;
  std::ifstream in(file, std::ios::binary);
  stream.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  stream.units = FindAccessUnits(stream.bytes);
  std::ifstream order(file + ".order");
  std::string line;
  while (std::getline(order, line)) {
    if (!line.empty() && line[0] != '\r') stream.displayOrder.push_back(std::stoll(line.substr(0, line.find(','))));
  }
  return stream;
}

// Writes the stream in one request with access unit k's tag (computed PTS k)
// at its first byte, then ends the stream.
void DecodeTagged(H2VideoDecoderSocket& socket, const CIpbStream& stream) {
  CSidebandList sideband;
  for (size_t k = 0; k < stream.units.size(); ++k) {
    sideband.Insert(CCountedPtr<CBitstreamTag>(new CTSPlayerComputedPTS(int64_t(k), 90000, nullptr)),
                    stream.units[k].start);
  }
  CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), const_cast<uint8_t*>(stream.bytes.data())),
                             int64_t(stream.bytes.size()), kSeqPosition, &sideband, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(socket.Write(request), int64_t(stream.bytes.size()));
  EXPECT_EQ(request.result, kResultSuccess);
  // The end of the stream stops the decoder, which emits what it holds.
  EXPECT_EQ(socket.Flush(true), 0);
}

// A sink that asks for nothing, so that hardware frames come to it as they
// are; it notes of every frame the access unit its tag names and which
// decoder surface it is (a Direct3D 11 array slice or a Direct3D 9 surface's
// address), keeping no frame.
class CSurfaceSink : public CNoWishSink {
 public:
  struct CReceived {
    int64_t unit = -1;
    int32_t subtype = -1;
    int64_t surface = -1;
  };
  std::vector<CReceived> Received() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    const auto* source = FirstSidebandSourceTag<CTSPlayerComputedPTS>(r);
    const int64_t unit = source != nullptr ? source->GetComputedPTS() : -1;
    std::lock_guard<std::mutex> lock(mMutex);
    for (int64_t i = 0; i < r.requested; ++i) {
      const CAbstractFramePtr frame = VideoFrameSlot(r.frames, i);
      CReceived seen;
      seen.unit = unit;
      if (frame) seen.subtype = int32_t(frame->GetSpec().GetSubtype());
      if (auto* d3d11 = dynamic_cast<CDirect3D11Frame*>(frame.Get())) seen.surface = d3d11->GetArraySlice();
      if (auto* d3d9 = dynamic_cast<CDirect3D9Frame*>(frame.Get())) {
        seen.surface = int64_t(reinterpret_cast<uintptr_t>(d3d9->GetSurface()));
      }
      mReceived.push_back(seen);
    }
    return r.Complete(kResultSuccess, r.requested);
  }

 private:
  std::mutex mMutex;
  std::vector<CReceived> mReceived;
};

// The display order the accelerator was given: the submitted pictures (in
// decoding order) sorted by their picture order counts.
std::vector<int64_t> DisplayOrderOf(const std::vector<H2Dxva::DXVA_PicParams_H264>& pictures) {
  std::vector<int64_t> order(pictures.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = int64_t(k);
  auto poc = [&](int64_t k) {
    return std::min(pictures[size_t(k)].CurrFieldOrderCnt[0], pictures[size_t(k)].CurrFieldOrderCnt[1]);
  };
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return poc(a) < poc(b); });
  return order;
}

// Every picture went to the accelerator once, in decoding order, each with
// a report number of its own.
void ExpectEveryPictureSubmitted(const std::vector<H2Dxva::DXVA_PicParams_H264>& pictures, const CIpbStream& stream) {
  ASSERT_EQ(pictures.size(), stream.units.size());
  std::vector<uint32_t> numbers;
  for (const H2Dxva::DXVA_PicParams_H264& p : pictures) numbers.push_back(p.StatusReportFeedbackNumber);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_TRUE(std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end()) << "a report number twice";
  EXPECT_EQ(DisplayOrderOf(pictures), stream.displayOrder);
}

// The sink got every picture once, in display order, with its own access
// unit's tag, each as the decoder surface (of subtype) its own picture was
// decoded into (surfaces, by decoding number); a picture whose decode
// failed as a frame of memory.
void ExpectSurfacesInDisplayOrder(const std::vector<CSurfaceSink::CReceived>& received, const CIpbStream& stream,
                                  CAbstractFrameSubtype subtype, const std::vector<int64_t>& surfaces,
                                  const std::map<size_t, uint8_t>& failed = {}) {
  ASSERT_EQ(received.size(), stream.units.size());
  for (size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE(i);
    const int64_t unit = stream.displayOrder[i];
    EXPECT_EQ(received[i].unit, unit);
    if (failed.count(size_t(unit)) != 0) {
      EXPECT_EQ(received[i].subtype, int32_t(kFrameSubtypeDefault)) << "a failed picture's surface handed on";
      continue;
    }
    EXPECT_EQ(received[i].subtype, int32_t(subtype));
    EXPECT_EQ(received[i].surface, surfaces[size_t(unit)]);
  }
}

#ifdef TARNIX_SOCKET_IPB_STREAM
#define REQUIRE_IPB_STREAM(stream)                                                        \
  const CIpbStream stream = ReadIpbStream(TARNIX_SOCKET_IPB_STREAM);                       \
  ASSERT_EQ(stream.units.size(), 12u) << TARNIX_SOCKET_IPB_STREAM;                         \
  ASSERT_EQ(stream.displayOrder.size(), 12u) << TARNIX_SOCKET_IPB_STREAM << ".order"
#else
#define REQUIRE_IPB_STREAM(stream) \
  GTEST_SKIP() << "no native ffmpeg made the stream at build time"; \
  const CIpbStream stream
#endif

// Every picture goes to the scripted video context on one decoder, and its
// array slice comes to the sink in the picture's place; a picture the
// accelerator reports as failed goes on too, as a damaged frame of memory.
TEST(H2SocketHardwareHalf, D3D11HandsEveryDecodedSurfaceOnInDisplayOrderWithItsTag) {
  REQUIRE_IPB_STREAM(stream);
  struct Case {
    const char* name;
    std::map<size_t, uint8_t> reportStatus;  // by decoding number
  };
  const Case cases[] = {
      {"every picture decodes", {}},
      // The stream's fourth picture is a B picture no other refers to.
      {"the accelerator fails a B picture", {{3, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CInstalledMaker installed;
    CFakeVideoLedger ledger;
    hwtest::CScriptedVideoContext context;
    context.typeSizes = {{D3D11_VIDEO_DECODER_BUFFER_PICTURE_PARAMETERS, 1040},
                         {D3D11_VIDEO_DECODER_BUFFER_INVERSE_QUANTIZATION_MATRIX, 224},
                         {D3D11_VIDEO_DECODER_BUFFER_BITSTREAM, 1 << 20},
                         {D3D11_VIDEO_DECODER_BUFFER_SLICE_CONTROL, 65536}};
    context.reportSubmitted = true;
    context.readsViewSlices = true;
    context.reportStatus = c.reportStatus;
    CCountedPtr<CSurfaceSink> sink(new CSurfaceSink());
    memory_hub_test::CMemoryHub hub;
    {
      CFakeVideoOffer offer;
      offer.profiles.push_back({kPlainH264Profile, S_OK});
      CFakeVideoOffer::Config config;
      config.config.guidConfigBitstreamEncryption = kNoEncryption;
      config.config.guidConfigMBcontrolEncryption = kNoEncryption;
      config.config.guidConfigResidDiffEncryption = kNoEncryption;
      config.config.ConfigBitstreamRaw = 1;  // long slice entries
      config.config.ConfigSpecificIDCT = 2;
      offer.configs[kPlainH264Profile.Data1] = {config};
      CFakeVideoFailures failures;
      auto* fake = new CFakeVideoD3D11Device(ledger, offer, failures, context.Referenced());
      const CAbstractAdapterIDPtr adapter(new CFakeAdapterID(kGPUManufacturerCPU, "GPU", 1));
      CDirect3D11DevicePtr device(new CDirect3D11Device(fake, adapter, CRelayLoggerPtr(hub.logger.Get())));
      fake->Release();
      CHardwareDecodingSpec spec;
      spec.api = kHardwareDecodingD3D11;
      H2VideoDecoderSocketPtr socket(new H2VideoDecoderSocket(
          hub.hub, CVideoPushSocketPtr(sink.Get()), CCancelableOperationAgentPtr(new CCancelableOperationAgent()),
          spec.api, nullptr, false, "Test H.264 Processor", "Test H.264 Worker", true, false,
          CHardwareDecodingDisablingAgentPtr(), kSeqPosition, CAbstractFrameDevicePtr(device.Get())));
      ASSERT_EQ(socket->GetHardwareAPI(), kHardwareDecodingD3D11) << hub.logger->Joined();
      DecodeTagged(*socket, stream);
    }
    // One decoder on one texture array took every picture.
    ASSERT_EQ(ledger.decoders.size(), 1u) << hub.logger->Joined();
    ASSERT_EQ(ledger.textures.size(), 1u);
    EXPECT_EQ(ledger.textures[0].ArraySize, 48u);
    ExpectEveryPictureSubmitted(context.pictures, stream);
    const std::vector<int64_t> slices(context.pictureSlices.begin(), context.pictureSlices.end());
    ExpectSurfacesInDisplayOrder(sink->Received(), stream, kFrameSubtypeD3D11VideoDecoder, slices, c.reportStatus);
    if (HasFailure()) ADD_FAILURE() << hub.logger->Joined();
    EXPECT_EQ(ledger.live.load(), 0) << "stand-in objects still referenced";
    EXPECT_EQ(context.references.load(), 0) << "the video context is still referenced";
  }
}

// The stand-in DXVA2 services hand out the scripted decoder, and the hub's
// loader set the stand-in DXVA2 library, as the socket's maker finds it.
class H2SocketHardwareHalfDXVA : public DXVAFakeServicesTest {
 protected:
  void SetUp() override {
    DXVAFakeServicesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    decoderService_->offers = {{kDXVA2ModeH264E, {static_cast<D3DFORMAT>(kDXVAFormatNV12)}}};
    decoderService_->bitstreamRaw = {2};  // short slice entries
    scripted_ = new hwtest::CScriptedDXVADecoder();
    scripted_->sizes = {{DXVA2_PictureParametersBufferType, 1040},
                        {DXVA2_InverseQuantizationMatrixBufferType, 224},
                        {DXVA2_BitStreamDateBufferType, 1 << 20},
                        {DXVA2_SliceControlBufferType, 65536}};
    scripted_->reportExecuted = true;
    decoderService_->scriptedDecoder = scripted_;
    ASSERT_TRUE(loaders_->AddLibrary(
        CAbstractFrameLibraryPtr(new CFakeDXVALibrary(module_, logger_, decoderService_, processorService_))));
  }
  void TearDown() override {
    if (decoderService_ != nullptr) decoderService_->scriptedDecoder = nullptr;
    if (scripted_ != nullptr) scripted_->Release();
    DXVAFakeServicesTest::TearDown();
  }

  hwtest::CScriptedDXVADecoder* scripted_ = nullptr;
};

TEST_F(H2SocketHardwareHalfDXVA, HandsEveryDecodedSurfaceOnInDisplayOrderWithItsTag) {
  REQUIRE_IPB_STREAM(stream);
  const CInstalledMaker installed;
  CCountedPtr<CSurfaceSink> sink(new CSurfaceSink());
  {
    const UAbstractHubPtr hub(new UAbstractHub(new memory_hub_test::CNoAdapterStatics, set_));
    CHardwareDecodingSpec spec;
    spec.api = kHardwareDecodingDXVA;
    H2VideoDecoderSocketPtr socket(new H2VideoDecoderSocket(
        hub, CVideoPushSocketPtr(sink.Get()), CCancelableOperationAgentPtr(new CCancelableOperationAgent()),
        spec.api, nullptr, false, "Test H.264 Processor", "Test H.264 Worker", true, false,
        CHardwareDecodingDisablingAgentPtr(), kSeqPosition, CAbstractFrameDevicePtr(d3d9_.Get())));
    ASSERT_EQ(socket->GetHardwareAPI(), kHardwareDecodingDXVA) << recorder_->Joined();
    DecodeTagged(*socket, stream);
  }
  EXPECT_EQ(decoderService_->decoderSurfaces, 48u) << recorder_->Joined();
  ExpectEveryPictureSubmitted(scripted_->pictures, stream);
  std::vector<int64_t> surfaces;
  for (IDirect3DSurface9* surface : scripted_->pictureSurfaces) {
    EXPECT_NE(surface, nullptr);
    surfaces.push_back(int64_t(reinterpret_cast<uintptr_t>(surface)));
  }
  ExpectSurfacesInDisplayOrder(sink->Received(), stream, kFrameSubtypeD3D9VideoDecoder, surfaces);
  if (HasFailure()) ADD_FAILURE() << recorder_->Joined();
}

}  // namespace
