#pragma once
// The H.264 decoder of one video stream behind a push socket of raw bytes.
// Construction assembles everything before the socket base exists: the 32 MiB
// bitstream ring, the H2VideoDecoderEmitter that writes decoded frames to the
// downstream socket, the H2Processor with its software blitter and, where a
// device allows it, the hardware decoding path. A stream whose hardware path
// cannot be had (no device, a device of the wrong type, an API this platform
// lacks) decodes in software; only a processor in an unexpected state fails
// construction.
//
//   H2VideoDecoderSocketPtr socket(new H2VideoDecoderSocket(
//       hub, downstream, agent, spec.api, &transform, false, "ZP H.264 Processor",
//       "ZP H.264 Worker", true, true, disablingAgent, kSequentialPosition,
//       H2VideoDecoderSocket::GetDefaultDevice(hub, spec)));
//   socket->Write(bytesWithTags);   // the decoder runs from construction
//   socket->Flush(true);            // end of stream stops it
//
// The hub is the process's frame hub (the interop hub in the Windows build):
// its converter, device set, adapter list and logger serve the decoder.
#include <cstdint>

#include "frames/abstract_frame_device.h"
#include "frames/abstract_hub.h"
#include "codec/hardware_decoding_spec.h"
#include "codec/video_decoder_socket.h"
#include "media/image_conversion_pars.h"
#include "video/video_sockets.h"

class H2VideoDecoderSocket : public CVideoDecoderSocket {
 public:
  // The bitstream ring: its size, and the largest request (also the largest
  // NAL unit the processor takes).
  static constexpr int32_t kRingBytes = 33554432;
  static constexpr int32_t kMaxRequestBytes = 4194304;

  // Builds the decoder (MakeSuperPars with every argument but start), then
  // the socket; start runs the decoder at once (a start failure throws).
  // Throws E_FAIL without a hub. transform may be null (no change);
  // disablingAgent and device may be null.
  H2VideoDecoderSocket(const UAbstractHubPtr& hub, const CVideoPushSocketPtr& downstream,
                       const CCancelableOperationAgentPtr& agent, int32_t api,
                       const CImageConversionPars* transform, bool spare, const char* threadName,
                       const char* workerName, bool start, bool outputInDecodingOrder,
                       const CHardwareDecodingDisablingAgentPtr& disablingAgent, int64_t outputPosition,
                       const CAbstractFrameDevicePtr& device);
  // Stops the decoder and unties the hardware path from the emitter.
  ~H2VideoDecoderSocket() override;
  H2VideoDecoderSocket(const H2VideoDecoderSocket&) = delete;
  H2VideoDecoderSocket& operator=(const H2VideoDecoderSocket&) = delete;

  static CVideoDecoderSocketPars MakeSuperPars(const UAbstractHubPtr& hub, const CVideoPushSocketPtr& downstream,
                                               const CCancelableOperationAgentPtr& agent, int32_t api,
                                               const CImageConversionPars* transform, bool spare,
                                               const char* threadName, const char* workerName,
                                               bool outputInDecodingOrder,
                                               const CHardwareDecodingDisablingAgentPtr& disablingAgent,
                                               int64_t outputPosition, const CAbstractFrameDevicePtr& device);

  // The device hardware decoding would use for this hardware decoding spec;
  // null without a hub, for APIs other than DXVA and D3D11, or when none can
  // be had (logged).
  static CAbstractFrameDevicePtr GetDefaultDevice(const UAbstractHubPtr& hub, const CHardwareDecodingSpec& spec);
  // The adapter the hardware decoding spec names (see ChooseDirectXAdapter); null when none.
  static CAbstractAdapterIDPtr GetAdapterIDForSpec(const UAbstractHubPtr& hub, const CHardwareDecodingSpec& spec);

  // Stores disabled as the emitter's external request when the emitter has
  // no disabling agent of its own.
  void SetHardwareDecodingDisabled(bool disabled);
};
using H2VideoDecoderSocketPtr = CCountedPtr<H2VideoDecoderSocket>;
