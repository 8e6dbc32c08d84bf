/*
 * Builds the parts of an H.264 decoder, ties them to each other and takes the tie apart again at
 * the end. Bytes written to the socket land in a ring that the processor reads as its bit source,
 * and decoded pictures go through the emitter to the downstream socket. With a hardware path, the
 * emitter and the hardware parameters refer to each other, so both the failure handlers and the
 * destructor must clear the parameters' pixel retriever. The static device and adapter lookups
 * need only a hub and a spec, so they can run before a socket exists.
 */
#include "h264/socket/h2_video_decoder_socket.h"

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "base/tasks/task.h"
#include "frames/abstract_frame_device_set.h"
#include "h264/socket/h2_directx_devices.h"
#include "h264/socket/h2_video_decoder_emitter.h"
#include "h264/syntax/parameter_set_tracker.h"
#include "h264/processor/processor.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kGetDefaultDevice = "H2VideoDecoderSocket::GetDefaultDevice";
// The ring wakes a blocked writer once it has drained to this fullness.
constexpr float kWriterWakeFullness = 0.6f;
// Up to 32 workers (the processor takes no more than the machine has) and
// pipelined output: the on-the-fly conversion runs as worker tasks while the
// run thread decodes on.
constexpr int32_t kProcessorThreadLimit = 32;
constexpr bool kPipelinedOutput = true;

// MakeSuperPars calls this before it has checked the hub, so a null hub must give a null logger
// here and not a crash.
CRelayLoggerPtr HubLogger(const UAbstractHubPtr& hub) {
  return hub != nullptr ? hub->GetLogger() : CRelayLoggerPtr();
}

// The hardware parameters for api on the given (or default) device; null,
// with the reason logged under function, when there are none.
H2HardwareDecodingPathPtr MakeHardwarePath(const UAbstractHubPtr& hub, int32_t api,
                                                const CAbstractFrameDevicePtr& given, const char* function) {
  CAbstractFrameDevicePtr device = given;
  // A device from the caller is never swapped for the default one: if its type does not fit api,
  // the result is null and the stream decodes in software.
  if (device == nullptr) {
    CHardwareDecodingSpec spec;
    spec.api = api;
    spec.adapterChoice = kAdapterChoicePrimary;
    device = H2VideoDecoderSocket::GetDefaultDevice(hub, spec);
  }
  if (device == nullptr) return H2HardwareDecodingPathPtr();
  if (api == kHardwareDecodingD3D11) {
    if (!IsDirect3D11Device(device)) {
      LogPrintf(HubLogger(hub), function, kLogError, "Incorrect device type for D3D11 hardware decoding.");
      return H2HardwareDecodingPathPtr();
    }
    return MakeHardwareManagerParameters(hub, api, device);
  }
  if (api == kHardwareDecodingDXVA) {
    if (!IsDirect3D9Device(device)) {
      LogPrintf(HubLogger(hub), function, kLogError, "Incorrect device type for DXVA hardware decoding.");
      return H2HardwareDecodingPathPtr();
    }
    return MakeHardwareManagerParameters(hub, api, device);
  }
  // Reached by an api that is neither D3D11 nor DXVA when the caller did pass a device; without
  // one, GetDefaultDevice has already returned null for such an api.
  return H2HardwareDecodingPathPtr();
}

// Puts the tracker into slot 1 and the hardware blitter into slot 2 as the
// primary. Blitters that cannot be made leave the software blitter alone; a
// processor whose slots are taken otherwise is not what this socket built.
// Failures are logged under function.
void AttachHardwareBlitters(const UAbstractHubPtr& hub, int32_t api, H2Processor* processor,
                            const H2HardwareDecodingPathPtr& parameters,
                            const H2VideoDecoderEmitterPtr& emitter, const char* function) {
  // From here the emitter and the parameters refer to each other. The early return below leaves
  // that tie in place, and the destructor undoes it later.
  parameters->SetPixelRetriever(H2HardwarePixelRetrieverPtr(emitter.Get()));
  const D2IduroriBasePtr hardware = parameters->MakeBlitter();
  H2ParameterSetTracker* made = nullptr;
  SafeNewRaw(&made, parameters->IsHardwareParameters());
  const CCountedPtr<H2ParameterSetTracker> tracker(made);
  // Both blitters are checked before either is added, so a failure here leaves the processor's
  // slots as they were.
  if (hardware == nullptr || tracker == nullptr) {
    LogPrintf(HubLogger(hub), function, kLogError,
              "Unspawnable hardware decoding API %d, using software decoding instead.", api);
    return;
  }
  // The order of the two calls fixes the slots, since || runs left to right: the tracker must come
  // back as 1 and the hardware blitter as 2. If the tracker gets another index, the hardware
  // blitter is not added at all.
  if (processor->AddBlitter(D2IduroriBasePtr(tracker.Get())) != 1 || processor->AddBlitter(hardware) != 2) {
    LogPrintf(HubLogger(hub), function, kLogError, "State error configuring hardware decoding API %d.", api);
    ThrowIfFailed(kResultFail);
  }
  tracker->keepIntraSlice = false;
  // Index 2 is valid only because the check above has confirmed where the hardware blitter went.
  processor->SetPrimaryBlitterIndex(2);
}

}  // namespace

// The order of the steps follows from what each part takes: the emitter needs the hardware
// parameters and their retriever, the processor needs the emitter and its chosen output mode, and
// the blitters need the finished processor.
CVideoDecoderSocketPars H2VideoDecoderSocket::MakeSuperPars(
    const UAbstractHubPtr& hub, const CVideoPushSocketPtr& downstream, const CCancelableOperationAgentPtr& agent,
    int32_t api, const CImageConversionPars* transform, bool spare, const char* threadName,
    const char* workerName, bool outputInDecodingOrder, const CHardwareDecodingDisablingAgentPtr& disablingAgent,
    int64_t outputPosition, const CAbstractFrameDevicePtr& device) {
  const CRelayLoggerPtr logger = HubLogger(hub);
  // Declared outside the try block so that the handlers can still reach it to untie the emitter.
  H2HardwareDecodingPathPtr parameters;
  try {
    // Thrown inside the try block so that a missing hub goes through the same handlers as any
    // later failure.
    if (hub == nullptr) ThrowIfFailed(kResultFail);
    // A writer blocked on the ring wakes at 0.6 of 33554432 bytes, about 20.1 million still
    // unread. That leaves some 13.4 million free, room for three requests of the largest size,
    // 4194304.
    CRingBufferManagerPtr ring(
        new CRingBufferManager(nullptr, logger, kRingBytes, kMaxRequestBytes, kWriterWakeFullness));

    // Differs from api when no path was made: asking for D3D11 with a Direct3D 9 device leaves
    // this at kHardwareDecodingNone, and that is what the socket is told.
    int32_t apiInUse = kHardwareDecodingNone;
    if (api != kHardwareDecodingNone) {
      parameters = MakeHardwarePath(hub, api, device, TARNIX_FUNCTION_NAME);
      if (parameters != nullptr) {
        apiInUse = api;
      } else {
        LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError,
                  "Missing or invalid hardware decoding API %d, using software decoding instead.", api);
      }
    }

    const H2HardwarePixelRetrieverPtr retriever =
        parameters != nullptr ? parameters->MakePixelRetriever() : H2HardwarePixelRetrieverPtr();
    H2VideoDecoderEmitterPtr emitter(new H2VideoDecoderEmitter(hub, downstream, retriever, transform, agent,
                                                               parameters, disablingAgent, outputPosition));
    // Asked before the processor is made, because the processor takes the mode in its constructor.
    const CImageFormat otfMode = emitter->ChooseOTFMode(parameters != nullptr);

    const CDeinterlaceMode deinterlace(1, 1);
    const CPreImageTraits otfTraits;  // no overscan or forced size, default colour and geometry
    H2ProcessorPtr processor(new H2Processor(CBitSourceManagerPtr(ring.Get()), XDVideoEmitterPtr(emitter.Get()),
                                             logger, otfMode, &deinterlace, &otfTraits, kPipelinedOutput,
                                             kProcessorThreadLimit,
                                             0, 0, -1, spare ? 1 : 0, threadName, workerName));
    // The largest NAL unit is the ring's largest request.
    processor->SetMaxChunkSize(kMaxRequestBytes);
    processor->SetOutputInDecodingOrder(outputInDecodingOrder, mdSkipNone, CTaskSpec(false, umWait));

    if (parameters != nullptr) AttachHardwareBlitters(hub, api, processor.Get(), parameters, emitter, TARNIX_FUNCTION_NAME);

    // The ring goes in as manager while the processor already reads from it, so writer and decoder
    // share one buffer. The emitter is not listed; later code gets it through the decoder's
    // GetEmitter().
    CVideoDecoderSocketPars pars;
    pars.hub = hub;
    pars.manager = ring;
    pars.decoder = XDVideoDecoderPtr(processor.Get());
    pars.agent = agent;
    pars.hardwareAPI = apiInUse;
    return pars;
  } catch (int32_t code) {
    // The parameters refer back to the emitter: untie them so both can go.
    if (parameters != nullptr) parameters->SetPixelRetriever(H2HardwarePixelRetrieverPtr());
    LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError,
              "H2VideoDecoderSocket::MakeSuperPars() failing with exception %d (%s).", code, ResultName(code));
    // Rethrows the same code, so whoever constructs the socket sees the original failure.
    throw;
  } catch (...) {
    // Exceptions that are not result codes, such as std::bad_alloc from new, need the same
    // untying.
    if (parameters != nullptr) parameters->SetPixelRetriever(H2HardwarePixelRetrieverPtr());
    LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError,
              "H2VideoDecoderSocket::MakeSuperPars() failing with unknown exception.");
    throw;
  }
}

H2VideoDecoderSocket::H2VideoDecoderSocket(const UAbstractHubPtr& hub, const CVideoPushSocketPtr& downstream,
                                           const CCancelableOperationAgentPtr& agent, int32_t api,
                                           const CImageConversionPars* transform, bool spare, const char* threadName,
                                           const char* workerName, bool start, bool outputInDecodingOrder,
                                           const CHardwareDecodingDisablingAgentPtr& disablingAgent,
                                           int64_t outputPosition, const CAbstractFrameDevicePtr& device)
    : CVideoDecoderSocket(MakeSuperPars(hub, downstream, agent, api, transform, spare, threadName, workerName,
                                        outputInDecodingOrder, disablingAgent, outputPosition, device),
                          start) {
  LogPrintf(HubLogger(GetHub()), TARNIX_FUNCTION_NAME, kLogVerbose,
            "H2VideoDecoderSocket constructed.");
}

H2VideoDecoderSocket::~H2VideoDecoderSocket() {
  LogPrintf(HubLogger(GetHub()), TARNIX_FUNCTION_NAME, kLogVerbose,
            "H2VideoDecoderSocket destructed.");
  // The decoder must stop before the retriever is cleared below, or a running decode could lose it
  // in the middle of a picture.
  StopRunning();
  if (GetDecoder() != nullptr) {
    auto* const emitter = dynamic_cast<H2VideoDecoderEmitter*>(GetDecoder()->GetEmitter().Get());
    // A software decoder has no hardware parameters and so nothing to untie.
    if (emitter != nullptr && emitter->GetHardwareParameters() != nullptr) {
      emitter->GetHardwareParameters()->SetPixelRetriever(H2HardwarePixelRetrieverPtr());
    }
  }
}

// With a disabling agent, or without a decoder, the call is dropped silently; callers get no sign
// that the request was not stored.
void H2VideoDecoderSocket::SetHardwareDecodingDisabled(bool disabled) {
  if (GetDecoder() == nullptr) return;
  auto* const emitter = dynamic_cast<H2VideoDecoderEmitter*>(GetDecoder()->GetEmitter().Get());
  if (emitter != nullptr && !emitter->HasDisablingAgent()) emitter->SetExternalRequest(disabled);
}

CAbstractAdapterIDPtr H2VideoDecoderSocket::GetAdapterIDForSpec(const UAbstractHubPtr& hub,
                                                                const CHardwareDecodingSpec& spec) {
  if (hub == nullptr) return CAbstractAdapterIDPtr();
  if (spec.api == kHardwareDecodingDXVA) {
    // DXVA2 decodes on the reference device, whatever the choice.
    const CAbstractFrameDevicePtr reference = GetReferenceDirect3D9Device(hub);
    return reference != nullptr ? reference->GetAdapterID() : CAbstractAdapterIDPtr();
  }
  if (spec.api != kHardwareDecodingD3D11) return CAbstractAdapterIDPtr();
  // An ID that is not a DirectX adapter counts as no ID, which leaves the decision to
  // adapterChoice.
  const CAbstractAdapterIDPtr specified = IsDirectXAdapter(spec.adapterID) ? spec.adapterID : CAbstractAdapterIDPtr();
  return ChooseDirectXAdapter(ListDirectXAdapters(hub), spec.adapterChoice, specified);
}

CAbstractFrameDevicePtr H2VideoDecoderSocket::GetDefaultDevice(const UAbstractHubPtr& hub,
                                                               const CHardwareDecodingSpec& spec) {
  if (hub == nullptr) return CAbstractFrameDevicePtr();
  const CRelayLoggerPtr logger = hub->GetLogger();
  if (spec.api == kHardwareDecodingD3D11) {
    CAbstractAdapterIDPtr adapter = GetAdapterIDForSpec(hub, spec);
    if (adapter == nullptr) {
      // When the spec leads to no adapter, the first one listed is taken, so D3D11 gives up here
      // only if the list is empty.
      const std::vector<CAbstractAdapterIDPtr> adapters = ListDirectXAdapters(hub);
      if (!adapters.empty()) adapter = adapters.front();
    }
    if (adapter == nullptr) {
      LogPrintf(logger, kGetDefaultDevice, kLogError, "H2VideoDecoderSocket: No D3D11 adapter found.");
      return CAbstractFrameDevicePtr();
    }
    CAbstractFrameDevicePtr device;
    // Without a device set, device stays null and ends in the same log line as a failed lookup.
    if (hub->GetDeviceSet() != nullptr) {
      device = hub->GetDeviceSet()->FindOrMakeDeviceForSpec(
          CAbstractFrameSpec(kFrameTypeDirect3D11, adapter.Get(), kMapModeAny, kFrameSubtypeDefault), true, true);
    }
    if (device == nullptr) LogPrintf(logger, kGetDefaultDevice, kLogError, "H2VideoDecoderSocket: No D3D11 device found.");
    return device;
  }
  if (spec.api == kHardwareDecodingDXVA) {
    CAbstractFrameDevicePtr reference = GetReferenceDirect3D9Device(hub);
    if (reference == nullptr) return reference;
    const CAbstractAdapterIDPtr referenceAdapter = reference->GetAdapterID();
    const CAbstractAdapterIDPtr requested = IsDirectXAdapter(spec.adapterID) ? spec.adapterID : CAbstractAdapterIDPtr();
    // A mismatch is logged but does not change the result: a request for adapter B while the
    // reference device sits on A still returns the device on A. A spec without a DirectX adapter
    // ID skips the check.
    if (requested != nullptr && !requested->IsSameAdapter(referenceAdapter.Get())) {
      LogPrintf(logger, kGetDefaultDevice, kLogError,
                "H2VideoDecoderSocket: DXVA decoding device requested for an adapter ID other than the reference "
                "device's, this cannot work without setting a new reference device: req CDirectXAdapterIDPtr @ %p "
                "reference CAbstractAdapterIDPtr @ %p",
                static_cast<void*>(requested.Get()), static_cast<void*>(referenceAdapter.Get()));
    }
    return reference;
  }
  return CAbstractFrameDevicePtr();
}
