/*
 * Moves one H.264 stream between hardware and software decoding at picture starts, and decides
 * where each decoded surface ends up. ApplyEmitterChanges is the state machine: it hands over to
 * CheckHardwareHealth while hardware decodes and to TryReEnable while software waits, and TurnOff
 * and RemoveHardwareBlitter carry out the way back to software. When a pass changes whether
 * hardware is in use, ChooseOTFMode probes the downstream socket again and SetOTFMode passes the
 * result to the processor. RetrieveAndConvert is a separate path, independent of the state: it
 * copies a surface into the buffer's frame or attaches it to the buffer. mState links the two
 * threads, so the order of its stores relative to the blitter changes matters.
 */
#include "h264/socket/h2_video_decoder_emitter.h"

#include "base/logging/relay_logger.h"
#include "base/time/time_base.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "h264/syntax/parameter_set_tracker.h"
#include "h264/processor/processor.h"
#include "media/image_format.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kApplyChanges = "H2VideoDecoderEmitter::ApplyEmitterChanges";

// The hardware blitter in slot 2 with its manager report; null when slot 2
// holds none.
H2HardwareManagerReport* HardwareReportOf(H2Processor* processor) {
  return dynamic_cast<H2HardwareManagerReport*>(processor->GetBlitter(2).Get());
}

// Null when slot 1 is empty or holds another kind of blitter. ApplyEmitterChanges tests for that
// before it enters the switch, which is why TryReEnable can use the tracker without a check of its
// own.
H2ParameterSetTracker* TrackerOf(H2Processor* processor) {
  return dynamic_cast<H2ParameterSetTracker*>(processor->GetBlitter(1).Get());
}

}  // namespace

// The presence of hardwareParameters alone picks the first state. Without them the stream begins
// in kHardwareDisabled, which no branch of ApplyEmitterChanges leaves. A null hub is accepted here
// and gives the retriever base an empty logger.
H2VideoDecoderEmitter::H2VideoDecoderEmitter(const UAbstractHubPtr& hub, const CVideoPushSocketPtr& downstream,
                                             const H2HardwarePixelRetrieverPtr& retriever,
                                             const CImageConversionPars* transform,
                                             const CCancelableOperationAgentPtr& agent,
                                             const H2HardwareDecodingPathPtr& hardwareParameters,
                                             const CHardwareDecodingDisablingAgentPtr& disablingAgent,
                                             int64_t position)
    : CVideoDecoderEmitter(hub, downstream, transform, agent, position),
      H2HardwareRemotePixelRetriever(retriever, hub != nullptr ? hub->GetLogger() : CRelayLoggerPtr()),
      mHardwareParameters(hardwareParameters),
      mState(hardwareParameters != nullptr ? kHardwareStarting : kHardwareDisabled),
      mDisablingAgent(disablingAgent) {
  LogPrintf(GetLogger(), TARNIX_FUNCTION_NAME, kLogVerbose,
            "H2VideoDecoderEmitter constructed, %s hardware decoding.",
            hardwareParameters != nullptr ? "attempting" : "not attempting");
}

H2VideoDecoderEmitter::~H2VideoDecoderEmitter() {
  LogPrintf(GetLogger(), TARNIX_FUNCTION_NAME, kLogVerbose,
            "H2VideoDecoderEmitter destructed.");
  mDisablingAgent.Clear();
  mHardwareParameters.Clear();
}

// Puts two questions to the downstream socket: what it wants for the hardware surface, then what
// it wants for a frame with the buffer's spec. Both answers must agree with a copy into the
// buffer, otherwise the copied pixels would need a conversion after all.
bool H2VideoDecoderEmitter::TakesRetrievedPixels(const CAbstractFrameSpec& hardwareSpec,
                                                 const CAbstractFrameSpec& bufferSpec) {
  if (GetDownstream() == nullptr) return false;
  // The surface must be wanted in CPU memory at all...
  const CAbstractFrameConversionSource surface(kAliasKindAliasOrBlit, hardwareSpec);
  const CAbstractFrameConversionDest forSurface = GetDownstream()->GetVideoPushDest(&surface);
  if (forSurface.mKind == kOpKindNone) return false;
  const CAbstractAdapterIDPtr& adapter = forSurface.mSpec.GetAdapterID();
  // An adapter ID, when the answer has one, decides by itself; the frame type is consulted only
  // for an answer without an adapter.
  if (adapter != nullptr ? !adapter->IsCPU() : forSurface.mSpec.GetFrameType() != kFrameTypeMemoryBuffer) return false;
  // ...and in exactly the buffer's memory form.
  CAbstractFrameSpec asked = bufferSpec;
  // Overscan is resolved on a copy of the buffer's spec and later on the answer too, so both sides
  // of the final comparison have gone through the same step.
  asked.GetMutableTraits().ResolveDecoderOverscan();
  const CAbstractFrameConversionSource buffer(kAliasKindAliasOrBlit, asked);
  CAbstractFrameConversionDest forBuffer = GetDownstream()->GetVideoPushDest(&buffer);
  if (forBuffer.mKind == kOpKindNone) return false;
  forBuffer.mSpec.GetMutableTraits().ResolveDecoderOverscan();
  return CAbstractFrameSpec::Compare(forBuffer.mSpec, asked) == 0;
}

int32_t H2VideoDecoderEmitter::RetrieveAndConvert(const CAbstractFramePtr& hardwareFrame,
                                                  const CImageBufferSpec& destination, const CImageRect& crop,
                                                  int32_t maxWidth, int32_t maxHeight,
                                                  const XDOTFBufferPtr& buffer) {
  // The cast gives null both for a null buffer and for a buffer of another class, so the one test
  // below covers the two cases.
  auto* otf = dynamic_cast<CVideoDecoderOTFBuffer*>(buffer.Get());
  // A buffer without a surface would be emitted from memory nobody wrote.
  if (otf == nullptr || hardwareFrame == nullptr) return kResultPointer;
  const CAbstractFramePtr& frame = otf->GetFrame();
  const H2HardwarePixelRetrieverPtr& inner = GetInnerRetriever();
  if (inner != nullptr && frame != nullptr) {
    const CImageRect rect = frame->GetSpec().GetTraits().GetAllocationRect();
    // The identity test runs first and spares the two downstream questions when a transform
    // applies. It is made against the frame's allocation rectangle because that is the memory the
    // inner retriever would fill.
    if (GetTransform().IsIdentity(&rect) && TakesRetrievedPixels(hardwareFrame->GetSpec(), frame->GetSpec())) {
      const int32_t result = inner->RetrieveAndConvert(hardwareFrame, destination, crop, maxWidth, maxHeight, buffer);
      // Success leaves the buffer without a remote frame; any other result falls through to the
      // attachment below.
      if (result == 0) return 0;
      // Fixed log tag: tests and log readers match it.
      LogPrintf(GetLogger(), "H2VideoDecoderEmitter::RetrieveAndConvert", kLogError,
                "Error %d (%s) retrieving pixels for frame, trying conversion instead.", result, ResultName(result));
    }
  }
  // Reached without an inner retriever or frame, with a transform, with a mismatched wish or after
  // a failed copy. The surface is kept with the buffer, so the picture is not lost and the caller
  // gets 0.
  otf->SetRemoteFrame(hardwareFrame);
  return 0;
}

void H2VideoDecoderEmitter::ClearAllOutstandingRemoteFramePointers() {
  LogPrintf(GetLogger(), TARNIX_FUNCTION_NAME, kLogInfo, "Remote frame pointer clearing requested.");
}

int64_t H2VideoDecoderEmitter::CurrentTime() { return UTimeBase::Now(); }

// The parameters stay after a turn-off because a re-enable needs them to make a new blitter, so
// the state has to be tested as well before the device is given out.
CAbstractFrameDevicePtr H2VideoDecoderEmitter::GetHardwareDecodingDevice() {
  if (mHardwareParameters == nullptr || !UsesHardware(GetHardwareDecodingState())) {
    return CAbstractFrameDevicePtr();
  }
  return mHardwareParameters->GetDevice();
}

// With an agent, its answer overwrites mExternalRequest, and TurnOff reads that member later to
// pick the delay. Without one, the value last given to SetExternalRequest stands.
bool H2VideoDecoderEmitter::PollDisablingAgent() {
  if (mDisablingAgent != nullptr) mExternalRequest = mDisablingAgent->ShouldDisable();
  return mExternalRequest;
}

void H2VideoDecoderEmitter::ApplyEmitterChanges(XDVideoDecoder* decoder) {
  // Taken before any transition, so that the end of the method can tell whether this pass changed
  // the use of hardware.
  const bool wasHardware = UsesHardware(GetHardwareDecodingState());
  H2Processor* const processor = dynamic_cast<H2Processor*>(decoder);
  if (processor == nullptr || TrackerOf(processor) == nullptr) {
    // Nothing to switch between: software for good.
    mState.store(kHardwareDisabled, std::memory_order_release);
  } else {
    switch (GetHardwareDecodingState()) {
      case kHardwareStarting: {
        H2HardwareManagerReport* const report = HardwareReportOf(processor);
        if (report == nullptr) {
          mState.store(kHardwareDisabled, std::memory_order_release);
        } else if (report->FailedToInitialize()) {
          LogPrintf(GetLogger(), kApplyChanges, kLogError,
                    "Turning off hardware decoding because it failed to initialize.");
          // Stored directly instead of through TurnOff: a hardware blitter that never started
          // counts as no turn-off and sets no retry time.
          mState.store(kHardwareDisabled, std::memory_order_release);
          RemoveHardwareBlitter(processor);
        } else {
          // One transition per call: the failure rate is first read at the next picture start that
          // gets here.
          mState.store(kHardwareEnabled, std::memory_order_release);
        }
        break;
      }
      case kHardwareEnabled:
      case kHardwareConfirmed:
        CheckHardwareHealth(processor);
        break;
      case kHardwareRetryShort:
      case kHardwareRetryLong:
        TryReEnable(processor);
        break;
      default:
        break;
    }
  }
  // Compares the use of hardware, not the state. Enabled to Confirmed, or RetryShort to Disabled,
  // changes nothing for the output format and so causes no new probe.
  const bool isHardware = UsesHardware(GetHardwareDecodingState());
  if (isHardware != wasHardware && processor != nullptr) UpdateOTFMode(processor, isHardware);
}

// The checks run in order of weight: failed initialization ends hardware for good, an external
// request comes next, and the failure rate is weighed last. Hardware that passes all three becomes
// Confirmed.
void H2VideoDecoderEmitter::CheckHardwareHealth(H2Processor* processor) {
  H2HardwareManagerReport* const report = HardwareReportOf(processor);
  if (report == nullptr) return;
  if (report->FailedToInitialize()) {
    LogPrintf(GetLogger(), kApplyChanges, kLogError,
              "Turning off hardware decoding because it failed to initialize.");
    TurnOff(processor, true);
    return;
  }
  int32_t counted = 0;
  const double ratio = report->GetSuccessRatio(kSuccessLimit, &counted);
  // Polled before the rate is weighed, so a request wins even at a perfect ratio, and
  // mExternalRequest is up to date when TurnOff reads it.
  if (PollDisablingAgent()) {
    LogPrintf(GetLogger(), kApplyChanges, kLogError,
              "Turning off hardware decoding because of an external request.");
    TurnOff(processor, false);
  } else if (ratio < kMinSuccessRatio && counted >= kMinCountedPictures) {
    // Both limits must be crossed. A ratio of 0.4 over 10 pictures turns hardware off and logs
    // 60.00%; 0.5 over 10 does not, and neither does 0.0 over 9.
    LogPrintf(GetLogger(), kApplyChanges, kLogError,
              "High hardware-decoding failure rate detected (%.2f%% out of %d recent pictures,) turning off "
              "hardware decoding for now.",
              (1.0 - ratio) * 100.0, counted);
    TurnOff(processor, false);
  } else {
    mState.store(kHardwareConfirmed, std::memory_order_release);
  }
}

void H2VideoDecoderEmitter::TurnOff(H2Processor* processor, bool failedToInitialize) {
  // The retry delay is counted from this moment.
  mLastTurnOff = CurrentTime();
  // Counted before the comparison, so the ninth turn-off still gets a retry and the tenth, with 10
  // >= 10, ends in kHardwareDisabled.
  ++mTurnOffs;
  int32_t state = kHardwareRetryShort;
  if (failedToInitialize || mTurnOffs >= kMaxTurnOffs) {
    state = kHardwareDisabled;
  } else if (mExternalRequest) {
    state = kHardwareRetryLong;
  }
  // Stored before the blitter goes, so that a device query from another thread stops handing out
  // the device first.
  mState.store(state, std::memory_order_release);
  RemoveHardwareBlitter(processor);
}

void H2VideoDecoderEmitter::TryReEnable(H2Processor* processor) {
  // The state remembers why hardware was turned off, and so which delay applies. The retry is due
  // at exactly mLastTurnOff plus the delay, not one nanosecond later.
  const int64_t delay = GetHardwareDecodingState() == kHardwareRetryShort ? kRetryShortDelay : kRetryLongDelay;
  if (CurrentTime() < SaturatedClockAdd(mLastTurnOff, delay)) return;
  // While the agent asks for software, the wait simply goes on.
  if (mDisablingAgent != nullptr && PollDisablingAgent()) return;
  LogPrintf(GetLogger(), kApplyChanges, kLogWarning,
            "Attempting to re-enable hardware decoding (total failures: %d).", mTurnOffs);
  D2IduroriBasePtr blitter = mHardwareParameters != nullptr ? mHardwareParameters->MakeBlitter() : D2IduroriBasePtr();
  // Missing parameters and a failed MakeBlitter both arrive here as a null blitter and become slot
  // -1, which takes the same way out as a wrong slot.
  const int32_t slot = blitter != nullptr ? processor->AddBlitter(blitter) : -1;
  if (slot != 2) {
    // A blitter that landed in another slot would decode beside the
    // software one for nothing: it goes again.
    if (slot >= 0) processor->RemoveBlitter(slot);
    LogPrintf(GetLogger(), kApplyChanges, kLogError,
              "Unspawnable hardware decoding blitter, sticking with software decoding");
    mState.store(kHardwareDisabled, std::memory_order_release);
    return;
  }
  H2ParameterSetTracker* const tracker = TrackerOf(processor);
  // The new blitter has seen nothing of the stream, so it takes over what the tracker gathered,
  // and it must do so before it becomes primary.
  blitter->InheritState(processor->GetBlitter(1));
  // Cleared only after the inheritance, which is what the kept slice was for.
  tracker->keepIntraSlice = false;
  processor->SetPrimaryBlitterIndex(2);
  // Stored last, when the blitter is in its slot, filled and primary.
  mState.store(kHardwareEnabled, std::memory_order_release);
}

void H2VideoDecoderEmitter::RemoveHardwareBlitter(H2Processor* processor) {
  // Primary goes back to the software blitter before slot 2 is emptied, so the index never names a
  // removed blitter.
  processor->SetPrimaryBlitterIndex(0);
  processor->RemoveBlitter(2);
  // The tracker keeps the first intra slice after each picture start from
  // now on, for the hardware blitter of a later re-enable to inherit.
  if (H2ParameterSetTracker* const tracker = TrackerOf(processor)) tracker->keepIntraSlice = true;
}

void H2VideoDecoderEmitter::UpdateOTFMode(H2Processor* processor, bool hardware) {
  SetOTFMode(processor, ChooseOTFMode(hardware), kApplyChanges,
             hardware ? "hardware decoding was changed to true" : "hardware decoding was changed to false");
}

void H2VideoDecoderEmitter::SetOTFMode(H2Processor* processor, const CImageFormat& mode, const char* function,
                                       const char* because) {
  // An unchanged mode costs neither a log line nor a call into the processor.
  if (mode == processor->GetOTFMode()) return;
  LogPrintf(GetLogger(), function, kLogInfo, "Changing OTF mode to %s because %s.",
            GetImageFormatName(mode.mFormat), because);
  processor->SetOTFMode(mode, CTaskSpec(false, umWait));
}

void H2VideoDecoderEmitter::RefreshOutputFormat(XDVideoDecoder* decoder) {
  const CImageFormat wish = GetWishedMemoryFormat();
  // kFormatAny is no wish to follow, and a wish already answered is not probed a second time.
  if (wish.mFormat == kFormatAny || wish == mRefreshedForWish) return;
  H2Processor* const processor = dynamic_cast<H2Processor*>(decoder);
  if (processor == nullptr || wish == processor->GetOTFMode()) return;
  // Remembered before the outcome is known. ChooseOTFMode may settle on another format than the
  // wish, and without this record each following picture start would probe again.
  mRefreshedForWish = wish;
  SetOTFMode(processor, ChooseOTFMode(UsesHardware(GetHardwareDecodingState())),
             TARNIX_FUNCTION_NAME, "the downstream socket asks for another format");
}

CImageFormat H2VideoDecoderEmitter::ChooseOTFMode(bool hardware) {
  // kFormatAny serves as the mark for "no answer yet" until the fallback at the end.
  CImageFormat mode(kFormatAny, kNormalPlaneOrder);
  // With a transform the picture is converted anyway, so the socket is not asked.
  if (GetTransform().IsIdentity(nullptr) && GetDownstream() != nullptr) {
    // A picture of a typical size in the decoder's output form, to learn
    // which memory format the downstream socket takes.
    CImageTraits probe;
    probe.mDeinterlaceModes = CDeinterlaceMode(1, 1);
    probe.mPixelAspectRatio = 1.0;
    probe.mWidth = 640;
    probe.mHeight = 480;
    probe.mFlags = kDefaultImageFlags;
    CAbstractFrameSpec spec;
    // The probe must look like what the decoder will really emit: the hardware path describes its
    // own surface for NV12, while software offers planar 4:2:0 in plain memory.
    if (hardware && mHardwareParameters != nullptr) {
      probe.mFormat = CImageFormat(kFormatNV12, kNormalPlaneOrder);
      for (int32_t plane = 0; plane < 4; ++plane) {
        probe.mPlaneAllocWidth[plane] = 640;
        probe.mPlaneAllocHeight[plane] = 480;
      }
      spec = mHardwareParameters->GetDecodedFrameSpec(probe);
    } else {
      probe.mFormat = CImageFormat(kFormatYUV420P, kNormalPlaneOrder);
      probe.mWidthAlignBits = 4;
      probe.mHeightAlignBits = 4;
      spec = CAbstractFrameSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), probe, kMapModeReadWrite,
                                kFrameSubtypeDefault);
    }
    const CAbstractFrameConversionSource asked(kAliasKindAliasOrBlit, spec);
    const CAbstractFrameConversionDest answer = GetDownstream()->GetVideoPushDest(&asked);
    // An answer counts only if it names plain memory and carries traits; a socket that wants a
    // device frame leaves the mode at kFormatAny.
    if (answer.mKind != kOpKindNone && answer.mSpec.GetFrameType() == kFrameTypeMemoryBuffer &&
        answer.mSpec.HasTraits()) {
      mode = answer.mSpec.GetTraits().GetImageFormat();
    }
  }
  if (mode.mFormat != kFormatAny) return mode;
  // Hardware surfaces must land in memory in some format; software pictures
  // need no on-the-fly conversion.
  return hardware ? CImageFormat(kFormatYUV420P, kNormalPlaneOrder) : CImageFormat(kFormatAny, kNormalPlaneOrder);
}
