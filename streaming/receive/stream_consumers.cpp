#include "streaming/receive/stream_consumers.h"

#include <algorithm>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/tasks/cancelable_operation.h"
#include "h264/socket/h2_video_decoder_socket.h"
#include "h264/processor/processor.h"
#include "h264/syntax/sequence_par_set.h"
#include "codec/video_decoder_emitter.h"
#include "media/bitstream_tag_manager.h"
#include "media/bitstream_tag_pts.h"
#include "media/codec_format.h"
#include "media/frame_tag.h"
#include "media/frame_traits.h"
#include "media/image_format.h"
#include "sockets/buffers/log_buffer.h"
#include "streaming/delay/delay_governor.h"
#include "streaming/messages/stream_tag.h"
#include "streaming/receive/bounded_sample_pipe.h"
#include "streaming/receive/hardware_decoding_disabling.h"
#include "streaming/receive/receiver_unit_ops.h"
#include "streaming/receive/regulator_socket.h"
#include "video/video_conversion_sockets.h"
#include "video/video_filter_sockets.h"

namespace {

// The rate measuring socket's settings in the consumer's chain.
constexpr double kRateAlpha = 0.1;
constexpr int64_t kRateMinimumWindow = 1000000000;    // 1 s
constexpr double kRateReportThreshold = 0.3;
constexpr int64_t kRateReportInterval = 30000000000;  // 30 s

const CRelayLoggerPtr& ConsumerLoggerOf(const ZPReceiveEndpointPtr& endpoint) {
  return ThrowIfNull(endpoint)->GetLogger();
}

// Samples per second for PCM audio, bytes per second for anything else.
double InitialRateOf(const ZPStreamInfo& stream) {
  const auto* audio = dynamic_cast<const ZPStreamInfoAudio*>(&stream);
  if (audio != nullptr && stream.Stream.format == kCodecLinearPCM) {
    return static_cast<double>(audio->Sound.GetSampleRate());
  }
  return static_cast<double>(stream.Stream.bitrate) * 0.125;
}

CDataPushSocketPtr MakeAudioConsumerDest(const ZPStreamInfoPtr& stream,
                                         const CSoundPushSocketPtr& soundSocket,
                                         int64_t chunkSize) {
  const CCountedPtr<ZPStreamInfoAudio> audio = CastToStreamInfoAudio(stream);
  return CDataPushSocketPtr(
      ThrowIfNull(soundSocket)->MakeAdaptedSocket(audio->Sound, CSampleRateConverterPars{}, chunkSize));
}

// The log consumer's settings: the regulator defaults, no watched queue.
CRegulatorSpec LogConsumerRegulator() { return CRegulatorSpec(); }

// The end of a video destination chain: the decoder socket itself or the
// one behind the input balance meter.
CCountedPtr<CVideoDecoderSocket> DecoderAtEndOf(const CDataPushSocketPtr& destination,
                                                const CRegulatorSpec& regulator) {
  CDataPushSocketPtr end = destination;
  if (regulator.mBalanceAccount != nullptr) {
    auto* meter = dynamic_cast<TBalanceMeterSocket<CDataForwardPushSocket>*>(destination.Get());
    end = meter != nullptr ? meter->GetTarget() : nullptr;
  }
  CCountedPtr<CVideoDecoderSocket> decoder(dynamic_cast<CVideoDecoderSocket*>(end.Get()));
  return ThrowIfNull(decoder);
}

// Whether the decoder could ever hold a picture of this size: the fill
// picture is allocated at the stream's size, which comes from the peer.
bool FitsDecoderPictureCap(const CImageTraits& traits) {
  const int64_t widthMbs = (int64_t{traits.GetWidth()} + 15) / 16;
  const int64_t heightMbs = (int64_t{traits.GetHeight()} + 15) / 16;
  return widthMbs > 0 && heightMbs > 0 && widthMbs <= kH2MaxSideMbs && heightMbs <= kH2MaxSideMbs &&
         widthMbs * heightMbs <= kH2MaxFrameMbs;
}

// The fill picture is made by the decoder's own YUV machinery: traits of
// another format take this one, each plane it has beyond the old format's
// sized as the one before it.
void SwitchFillTraitsTo(CImageTraits& traits, const CImageFormat& format) {
  const int32_t oldPlanes = traits.GetPlaneCount();
  *traits.GetFormatAddress() = format;
  const int32_t newPlanes = traits.GetPlaneCount();
  for (int32_t plane = std::max(oldPlanes, 1); plane < newPlanes && plane < 4; ++plane) {
    traits.mPlaneAllocWidth[plane] = traits.mPlaneAllocWidth[plane - 1];
    traits.mPlaneAllocHeight[plane] = traits.mPlaneAllocHeight[plane - 1];
  }
}

// A black picture of the traits from the emitter's frame store; null when
// that format cannot be allocated or filled (format 0 from a peer, say).
CAbstractFramePtr MakeBlackFillFrame(CVideoDecoderEmitter& emitter, const CImageTraits& traits) {
  CAbstractFramePtr frame;
  emitter.AllocateFrame(frame, traits, false);
  if (frame == nullptr || !ClearFrameToBlack(*frame)) return nullptr;
  return frame;
}

// The format a fill picture falls back to: the decoder's own output format
// when it names a YUV one, else NV12, which the decoder always makes.
CImageFormat FillFallbackFormat(XDVideoDecoder& decoder) {
  const CImageFormat output = decoder.GetOTFMode();
  if (output.IsYUV()) return output;
  return CImageFormat(kFormatNV12, kNormalPlaneOrder);
}

}  // namespace

// ---- ZPConsumer

ZPConsumer::ZPConsumer(const ZPReceiveEndpointPtr& endpoint, const ZPStreamInfoPtr& stream,
                       const CDataPushSocketPtr& destination, const char* name,
                       const CRegulatorSpec& regulator, int64_t chunkSize,
                       CCountedClassFilter elementClass)
    : ZPThreadedOperation(ConsumerLoggerOf(endpoint), nullptr),
      mEndpoint(endpoint),
      mStream(ThrowIfNull(stream)),
      mRegulator(regulator),
      mChunkSize(chunkSize) {
  const CRelayLoggerPtr& logger = endpoint->GetLogger();
  ThrowIfFailed(MakeZPBoundedSamplePipe(mSamplePipe, *ThrowIfNull(destination), logger, name,
                                        kMaxPipeBuffers, false, GetAgent(), kSeqPosition, false,
                                        nullptr));

  CDataPushSocketPtr head(mSamplePipe->GetOutputSocket());
  const bool logStream = GetCodecStreamKind(mStream->Stream.format) == kCodecStreamLog;
  if (!logStream) {
    // Samples are re-stamped onto the stream's translation time base on
    // their way into the pipe (the base may change while the stream runs:
    // the translator reads it on every write). The stream info answers an
    // identity translation, which passes the stamps as they are, when it
    // has none.
    head = new TTimestampWriteTranslatorSocket<CDataForwardPushSocket>(
        head, CBitstreamTimeBasePtr(mStream->GetTranslationTimeBase().Get()),
        CCountedPtr<CBitstreamTagManager>(
            new CBitstreamPTSTagManager(CCountedObjectPtr(mStream.Get()), mStream->TimeScaleHz)));
    head = new TFrameRateMeasuringSocket<CDataForwardPushSocket>(
        head, InitialRateOf(*mStream), CStringBuilder(name), logger, kRateReportThreshold,
        kRateReportInterval, kRateAlpha, kRateMinimumWindow, false);
  }
  mInputSocket = new CAtomToTaggedPushSocket(head, 0, logger, mRegulator.mTagAddedDelay,
                                             endpoint->GetEndpointTimeBase(), elementClass);
  mSubscription = endpoint->SubscribeToIncoming(mStream->MuxChannelID,
                                                CDataPushSocketPtr(mInputSocket.Get()));
  ThrowIfNull(mSubscription);

  mDestination = destination;
  mDeencap = new ZPConsumerDeencapSocket(mDestination, logger);
}

ZPConsumer::~ZPConsumer() { ReleaseMembers(); }

void ZPConsumer::ReleaseMembers() {
  mDeencap.Clear();
  mDestination.Clear();
  mSubscription.Clear();
  mInputSocket.Clear();
  mSamplePipe.Clear();
  mStream.Clear();
  mEndpoint.Clear();
}

CStringBuilder ZPConsumer::GetRunLogSuffix() {
  CStringBuilder text;
  text << ": " << mStream << ".";
  return text;
}

CDataPushSocketPtr ZPConsumer::MakePumpTarget() const {
  if (mRegulator.mWatchedOutput == nullptr) return CDataPushSocketPtr(mDeencap.Get());
  return CDataPushSocketPtr(new TRegulatorSocket<CDataForwardPushSocket, CDataQueueOutputSocket>(
      CDataPushSocketPtr(mDeencap.Get()), mRegulator));
}

void ZPConsumer::DoRunThreadLoop() {
  CDataPullSocketPtr source(mSamplePipe->GetInputSocket());
  CDataPushSocketPtr target = MakePumpTarget();
  if (mChunkSize == 1) {
    PumpData(source, target, kSeqPosition, kSeqPosition);
  } else {
    // The pipe's wake socket ends the idle wait as soon as a sample is put:
    // without it every sample would wait for the pump's next look, up to
    // the whole interval (and half of it on average) at every consumer.
    CAbstractIODescriptorPtr wake;
    mSamplePipe->GetWakeSocket(wake);
    TCountedPtrArray<CMultiplexPumpSpec> pumps;
    pumps.Append(new CMultiplexPumpSpec(source, target, wake, nullptr, mChunkSize, false,
                                        kSeqPosition, kSeqPosition, true));
    RunMultiplexedPumps(pumps, mPumpPollInterval, this);
  }
}

void ZPConsumer::DoRunThreadCleanupLocked(CControlAgentLock& lock) {
  ReleaseMembers();
  ZPThreadedOperation::DoRunThreadCleanupLocked(lock);
}

bool ZPConsumer::SetupInitialFillContent() { return false; }

// ---- ZPLogConsumer

ZPLogConsumer::ZPLogConsumer(const ZPReceiveEndpointPtr& endpoint, const ZPStreamInfoPtr& stream,
                             const CDataPushSocketPtr& logSink)
    : ZPConsumer(endpoint, stream, logSink, "ZPLogConsumer", LogConsumerRegulator(), 1,
                 &IsCountedSerializationOfKind<CLogBuffer>) {}

// ---- ZPAudioConsumer

ZPAudioConsumer::ZPAudioConsumer(const ZPReceiveEndpointPtr& endpoint,
                                 const ZPStreamInfoPtr& stream,
                                 const CSoundPushSocketPtr& soundSocket, int64_t chunkSize,
                                 const CRegulatorSpec& regulator)
    : ZPConsumer(endpoint, stream, MakeAudioConsumerDest(stream, soundSocket, chunkSize),
                 "ZPAudioConsumer", regulator, chunkSize) {}

bool ZPAudioConsumer::SetupInitialFillContent() {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kFunction = "ZPAudioConsumer::SetupInitialFillContent";
  try {
    const CCountedPtr<ZPStreamInfoAudio> audio = CastToStreamInfoAudio(mStream);
    const CTimeValue time = mEndpoint->GetStreamStartTime(mStream);
    CCountedPtr<CBitstreamTagPTS> tag;
    ThrowIfFailed(ZPMakePTSTag(tag, audio->TimeScaleHz, time.whole,
                               CBitstreamTimeBasePtr(mEndpoint->GetEndpointTimeBase().Get()), -1, 0,
                               -1, 0));
    ZPMarkTagSynthesized(CCountedPtr<CBitstreamTag>(tag.Get()));

    const int64_t total = mDeencap->GetInputTotal();
    CSidebandList sidebands(CSidebandEntry(CCountedPtr<CBitstreamTag>(tag.Get()), total, 0));
    // One silent element of exactly the socket's frame size: wider frames
    // than a fixed buffer would be read past its end.
    const CDataTraits& traits = mDeencap->GetTraits();
    std::vector<uint8_t> silence(static_cast<size_t>(traits.unitSize > 0 ? traits.unitSize : 1), 0);
    CDataSocketRequest request(CFramePointer(traits, silence.data()), 1, total, &sidebands,
                               CSocketDeadline::Forever(), nullptr, 0x800F);
    mDeencap->Write(request);
    ThrowIfFailed(request.result);
    mDeencap->Flush(false);
    // The endpoint's first sample must still land at the expected position.
    mDeencap->SetInputTotal(total);
    return true;
  } catch (int code) {
    LogPrintf(GetLogger(), kFunction, kLogError,
              "ZPAudioConsumer: Error %d setting up initial audio fill content.", code);
  } catch (...) {
    LogText(GetLogger(), kFunction, kLogError,
            CStringBuilder("ZPAudioConsumer: Unknown error setting up initial audio fill content."));
  }
  return false;
}

// ---- ZPVideoConsumer

ZPVideoConsumer::ZPVideoConsumer(const ZPReceiveEndpointPtr& endpoint,
                                 const ZPStreamInfoPtr& stream, const CVideoPushSocketPtr& output,
                                 const CHardwareDecodingSpec& spec,
                                 const CImageConversionPars* decoderOptions, bool processorOption,
                                 bool decodingOrder, const CRegulatorSpec& regulator,
                                 const CCountedPtr<ZPDelayGovernor>& governor)
    : ZPVideoConsumer(endpoint, stream,
                      MakeVideoConsumerDest(endpoint, stream, output, spec, decoderOptions,
                                            processorOption, decodingOrder, regulator, governor),
                      regulator) {}

ZPVideoConsumer::ZPVideoConsumer(const ZPReceiveEndpointPtr& endpoint,
                                 const ZPStreamInfoPtr& stream,
                                 const CDataPushSocketPtr& destination,
                                 const CRegulatorSpec& regulator)
    : ZPConsumer(endpoint, stream, destination, "ZPVideoConsumer", regulator, kVideoChunkBytes),
      mDecoder(DecoderAtEndOf(destination, regulator)) {}

ZPVideoConsumer::~ZPVideoConsumer() { mDecoder.Clear(); }

void ZPVideoConsumer::DoRunThreadCleanupLocked(CControlAgentLock& lock) {
  if (mDecoder != nullptr && mDecoder->GetOperationAgent() != nullptr) {
    mDecoder->GetOperationAgent()->Abort(kDecoderAbortCode);
  }
  mDecoder.Clear();
  ZPConsumer::DoRunThreadCleanupLocked(lock);
}

bool ZPVideoConsumer::SetupInitialFillContent() {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kFunction = "ZPVideoConsumer::SetupInitialFillContent";
  const CRelayLoggerPtr& logger = GetLogger();
  try {
    const CCountedPtr<ZPStreamInfoVideo> video = CastToStreamInfoVideo(mStream);
    XDVideoDecoder* decoder = ThrowIfNull(mDecoder)->GetDecoder().Get();
    auto* emitter = dynamic_cast<CVideoDecoderEmitter*>(ThrowIfNull(decoder)->GetEmitter().Get());
    ThrowIfNull(emitter)->SetTimeBase(CBitstreamTimeBasePtr(mEndpoint->GetEndpointTimeBase().Get()));

    CImageTraits traits = video->Image;
    if (!FitsDecoderPictureCap(traits)) {
      LogPrintf(logger, kFunction, kLogWarning,
                "ZPVideoConsumer: Skipping initial video fill content: %dx%d is beyond the decoder's "
                "picture size limit.",
                traits.GetWidth(), traits.GetHeight());
      return false;
    }
    if (traits.IsRGB()) {
      LogPrintf(logger, kFunction, kLogWarning,
                "ZPVideoConsumer: Video encoding traits indicate a RGB format (%s), which is probably a "
                "bug in this context. Switching to f420SemiPlanarUV for initial content.",
                GetImageFormatName(traits.GetFormatId()));
      SwitchFillTraitsTo(traits, CImageFormat(kFormatNV12, kNormalPlaneOrder));
    }
    const int64_t alignX = int64_t{1} << traits.GetWidthAlignBits();
    const int64_t alignY = int64_t{1} << traits.GetHeightAlignBits();
    if (alignX < 64 || alignY < 32) {
      const int64_t width = (traits.GetPlaneAllocationWidth(0) + 63) / 64 * 64;
      const int64_t height = (traits.GetPlaneAllocationHeight(0) + 31) / 32 * 32;
      traits.SetPlaneAllocSize(-1, static_cast<int32_t>(width), static_cast<int32_t>(height));
      LogPrintf(logger, kFunction, kLogWarning,
                "ZPVideoConsumer: Detected low allocation alignments of %lldx%lld.",
                static_cast<long long>(alignX), static_cast<long long>(alignY));
    }

    CAbstractFramePtr frame = MakeBlackFillFrame(*emitter, traits);
    if (frame == nullptr) {
      // A stream's format the decoder cannot make is no reason to start
      // without a picture: the playback waits for its first one.
      const CImageFormat fallback = FillFallbackFormat(*decoder);
      if (fallback == traits.GetImageFormat()) ThrowIfFailed(kResultFail);
      LogPrintf(logger, kFunction, kLogWarning,
                "ZPVideoConsumer: Cannot make initial video fill content in the stream's format %d (%s); "
                "using %s.",
                traits.GetFormatId(), GetImageFormatName(traits.GetFormatId()),
                GetImageFormatName(fallback.mFormat));
      SwitchFillTraitsTo(traits, fallback);
      frame = MakeBlackFillFrame(*emitter, traits);
      if (frame == nullptr) ThrowIfFailed(kResultFail);
    }

    const CTimeValue time = mEndpoint->GetStreamStartTime(mStream);
    CCountedPtr<CBitstreamTagPTS> pts;
    ThrowIfFailed(ZPMakePTSTag(pts, video->TimeScaleHz, time.whole,
                               CBitstreamTimeBasePtr(mEndpoint->GetEndpointTimeBase().Get()), -1, 0,
                               -1, 0));
    const CCountedPtr<CBitstreamTag> tag(pts.Get());
    ZPMarkTagSynthesized(tag);
    const CCountedPtr<CFrameTag> frameTag = emitter->MakeFrameTag(CFrameTraits(), tag);
    CStringBuilder line("ZPVideoConsumer: Emitting initial video fill content with spec ");
    frame->GetSpec().Print(line);
    line << " and tag ";
    if (frameTag != nullptr) {
      frameTag->Print(line);
    } else {
      line << "(null)";
    }
    line << ".";
    LogText(logger, kFunction, kLogInfo, line);
    ThrowIfFailed(emitter->OutputFrame(frame, frameTag));
    return true;
  } catch (int code) {
    LogPrintf(logger, kFunction, kLogError,
              "ZPVideoConsumer: Error %d setting up initial video fill content.", code);
  } catch (...) {
    LogText(logger, kFunction, kLogError,
            CStringBuilder("ZPVideoConsumer: Unknown error setting up initial video fill content."));
  }
  return false;
}

CAbstractFrameDevicePtr ZPVideoConsumer::GetDecodingDevice() {
  return mDecoder != nullptr ? mDecoder->GetHardwareDecodingDevice() : nullptr;
}

CDataPushSocketPtr MakeVideoConsumerDest(const ZPReceiveEndpointPtr& endpoint,
                                         const ZPStreamInfoPtr& stream,
                                         const CVideoPushSocketPtr& output,
                                         const CHardwareDecodingSpec& spec,
                                         const CImageConversionPars* decoderOptions,
                                         bool processorOption, bool decodingOrder,
                                         const CRegulatorSpec& regulator,
                                         const CCountedPtr<ZPDelayGovernor>& governor) {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kFunction = "ZPVideoConsumer::MakeVideoConsumerDest";
  (void)stream;
  CVideoPushSocketPtr head = ThrowIfNull(output);
  if (regulator.mBalanceAccount != nullptr) {
    // Decoded pictures leaving the decoder take their markers off the account.
    head = new TBalanceMeterSocket<CVideoForwardPushSocket>(head, regulator.mBalanceAccount, -1, 0, 0);
  }
  CHardwareDecodingDisablingAgentPtr disabling(new ZPVideoHardwareDecodingDisablingAgent(governor));

  const UAbstractHubPtr hub = GetInteropHubForEndpoint(endpoint);
  CAbstractFrameDevicePtr device;
  if (hub != nullptr && spec.api != kHardwareDecodingNone) {
    device = H2VideoDecoderSocket::GetDefaultDevice(hub, spec);
    CStringBuilder line;
    if (device != nullptr) {
      line << "ZPVideoConsumer: Selected hardware decoding spec " << spec << ".";
      LogText(hub->GetLogger(), kFunction, kLogInfo, line);
    } else {
      line << "ZPVideoConsumer: Error locating device for requested hardware decoding spec "
           << spec << ".";
      LogText(hub->GetLogger(), kFunction, kLogError, line);
    }
  }

  CCancelableOperationAgentPtr agent(new CCancelableOperationAgent());
  CCountedPtr<H2VideoDecoderSocket> decoder(new H2VideoDecoderSocket(
      hub, head, agent, spec.api, decoderOptions, processorOption, "ZP H.264 Processor",
      "ZP H.264 Worker", true, decodingOrder, disabling, kSeqPosition, device));
  // The phone marks the end of each picture with a user-data SEI: the
  // picture is then complete at once instead of at the next one's start.
  // Set before any byte is written, so the running decoder sees it.
  auto* processor = dynamic_cast<H2Processor*>(decoder->GetDecoder().Get());
  ThrowIfNull(processor)->SetNudgeOnMarker(true);
  CDataPushSocketPtr result(decoder.Get());
  if (regulator.mBalanceAccount != nullptr) {
    // Marked samples entering the decoder are counted onto the account.
    result = new TBalanceMeterSocket<CDataForwardPushSocket>(result, regulator.mBalanceAccount, 1, 0, 0);
  }
  return result;
}

UAbstractHubPtr GetInteropHubForEndpoint(const ZPReceiveEndpointPtr& endpoint) {
  (void)endpoint;
  // The process-wide hub is installed by the interop back-end; every
  // endpoint's receivers share it.
  return GetProcessHub();
}
