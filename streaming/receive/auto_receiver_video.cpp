/*
 * Builds, once per receiver, the chain of sockets a decoded video frame travels from reframing to
 * the forwarder or puller, and then starts, stops, reconfigures and aborts streams over that one
 * chain. The constructor picks push or pull mode and wires the chain from its far end back to
 * mHead, because each socket takes its target when it is made. A start looks for a forwarder if
 * none is held, runs the configuration, and gives a new consumer mHead to write to. Abort empties
 * the splitter's scheduler slot, and the next configuration fills it again. What the statistics
 * view reads from other threads is mostly kept as a snapshot under mStatsLock.
 */
#include "streaming/receive/auto_receiver_video.h"

#include <algorithm>

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/tasks/control_agent.h"
#include "base/text/string_builder.h"
#include "frames/abstract_frame_device.h"
#include "sockets/core/stream_position.h"
#include "sockets/queues/pump_socket_operation.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/receive/reframer_socket_store.h"
#include "streaming/receive/stream_consumers.h"
#include "streaming/receive/video_receiver_config.h"
#include "video/video_pump_socket.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kVideoCtorTag = "ZPAutoReceiverVideo::ZPAutoReceiverVideo";
// Fixed log tag: tests and log readers match it.
constexpr const char* kVideoDtorTag = "ZPAutoReceiverVideo::~ZPAutoReceiverVideo";
// Fixed log tag: tests and log readers match it.
constexpr const char* kVideoStartTag = "ZPAutoReceiverVideo::StartReceiving";
// Fixed log tag: tests and log readers match it.
constexpr const char* kVideoAbortTag = "ZPAutoReceiverVideo::Abort";
// The overlay regulator lets a frame into the overlay pipe only while the
// pipe is empty; the video regulator holds the consumer while the
// playback's queue plus the frames inside the decoder reach 20, until 17.
constexpr int64_t kOverlayRegulatorStep = 2000000;
constexpr int64_t kVideoRegulatorStep = 30000000;
constexpr int32_t kVideoRegulatorHigh = 20;
constexpr int32_t kVideoRegulatorLow = 17;
// Room for 8 frames, though the regulator in front, with its limits of 1 and 0, lets just one
// wait.
constexpr int32_t kOverlayPipeCapacity = 8;

// Throws for a null governor, and also for an endpoint that is null or of another type:
// dynamic_cast yields null in both cases, so one check covers them.
ZPReceiveEndpointPtr ReceiveEndpointOf(const ZPDelayGovernorPtr& governor) {
  ZPReceiveEndpoint* endpoint = dynamic_cast<ZPReceiveEndpoint*>(ThrowIfNull(governor.Get())->GetEndpoint().Get());
  return ZPReceiveEndpointPtr(ThrowIfNull(endpoint));
}

void LogVideoLine(CRelayLogger* logger, const char* function, LogLevel level, const char* text) {
  LogText(logger, function, level, CStringBuilder(text));
}

}  // namespace

// ---- ZPVideoSinkSwitch

void ZPVideoSinkSwitch::SetTarget(const CVideoPushSocketPtr& target) {
  // Declared outside the locked block so that the previous target's reference is dropped after
  // mLock is released. If it was the last one, the target's destructor runs without the lock and
  // cannot block a writer or deadlock by calling back into the switch.
  CVideoPushSocketPtr old;
  {
    std::lock_guard<std::mutex> hold(mLock);
    old = mTarget;
    mTarget = target;
  }
}

// Hands out a counted reference taken under the lock, so the caller's target stays alive even if
// SetTarget replaces it a moment later.
CVideoPushSocketPtr ZPVideoSinkSwitch::GetTarget() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mTarget;
}

int64_t ZPVideoSinkSwitch::GetDroppedCount() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mDropped;
}

// The answer depends on whether a target is set at the time of the call; without one the base
// class's default stands in.
CAbstractFrameConversionDest ZPVideoSinkSwitch::GetVideoPushDest(const CAbstractFrameConversionSource* wanted) {
  const CVideoPushSocketPtr target = GetTarget();
  return target != nullptr ? target->GetVideoPushDest(wanted) : CVideoPushSocket::GetVideoPushDest(wanted);
}

// Works on the target seen at entry. A SetTarget that comes during the write takes effect with the
// next one, so one last write can still reach a target that was just cleared.
int64_t ZPVideoSinkSwitch::DoWrite(CDataSocketRequest& request) {
  const CVideoPushSocketPtr target = GetTarget();
  if (target != nullptr) return target->Write(request);
  {
    // A target set between GetTarget and this point does not rescue these frames; they are counted
    // as dropped.
    std::lock_guard<std::mutex> hold(mLock);
    if (request.requested > 0) mDropped += request.requested;
  }
  // The writer sees full success, so the pipeline keeps running with nobody at its end. With 3
  // frames requested, mDropped grows by 3 and the request completes with 3; a negative count adds
  // nothing and completes with 0.
  return request.Complete(kResultSuccess, request.requested > 0 ? request.requested : 0);
}

// The switch holds no frames of its own, so without a target there is nothing to flush.
int32_t ZPVideoSinkSwitch::DoFlush(bool complete) {
  const CVideoPushSocketPtr target = GetTarget();
  if (target != nullptr) target->Flush(complete);
  return kResultSuccess;
}

// ---- ZPAutoReceiverVideo

ZPAutoReceiverVideo::ZPAutoReceiverVideo(const ZPReceiverCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                                         const ZPLiveStreamSpec& spec, const ZPReceiverForwarderPtr& forwarder,
                                         const ZPAutoReceiverVideoConfig& config)
    : ZPAutoReceiver(callbacks, governor, spec), mVideoConfig(config), mReframerSpecs(new ZPReframerSpecs()) {
  // Comes first because everything below needs the endpoint's logger and hub; a missing governor
  // ends the construction here.
  const ZPReceiveEndpointPtr endpoint = ReceiveEndpointOf(governor);
  const CRelayLoggerPtr& logger = endpoint->GetLogger();
  LogVideoLine(logger.Get(), kVideoCtorTag, kLogVerbose, "ZPAutoReceiverVideo construction starting.");
  mHub = GetInteropHubForEndpoint(endpoint);

  // A given forwarder decides the mode and the callbacks are not asked. The mode is settled here
  // for the receiver's whole life, as the chain is built for one of the two.
  if (forwarder != nullptr) {
    mForwarder = forwarder;
    forwarder->SetDelayGovernor(governor);
    forwarder->SetFrameRate(spec.mFrameRate);
    mPullMode = forwarder->IsVideoPuller();
  } else {
    // Without a forwarder the callbacks are the only ones who can choose the mode, so this must
    // throw before the next statement dereferences them.
    if (callbacks == nullptr) ThrowIfFailed(kResultUnexpected);
    mPullMode = callbacks->WantsPullMode();
  }

  // Set by the build step to the socket that reframed frames enter: the playback itself in push
  // mode, the statistics overlay in pull mode.
  CVideoPushSocketPtr playbackInputTarget;
  if (mPullMode) {
    BuildPullOutput(mHub, playbackInputTarget);
  } else {
    BuildPushOutput(mHub, logger, playbackInputTarget);
  }
  const CVideoPushSocketPtr playbackInput = MakeMeasuring(playbackInputTarget, "ZP Video Playback Input", logger);

  // Reframing. Nobody configured live options and the callbacks keep none:
  // the reframer sockets still need a set, so they get the neutral one.
  mLiveOptions = mVideoConfig.mLiveOptions;
  // The configuration's options win over those of the callbacks, and callbacks may be null here
  // when a forwarder was given.
  if (mLiveOptions == nullptr && callbacks != nullptr) mLiveOptions = callbacks->GetReframerLiveOptions();
  if (mLiveOptions == nullptr) mLiveOptions = ZPReframerLiveOptions::MakeDefault();

  CVideoInsetFrameStoreCachePtr insets(new CVideoInsetFrameStoreCache(mHub));
  insets->SetRefreshGap(kInsetRefreshGap);
  // The store and the splitter below must get this same joiner: the reframer sockets write their
  // results to it while the splitter feeds them, and it puts frames finished by parallel workers
  // back in order.
  const CVideoJoinerPushSocketPtr joiner = MakeVideoJoiner(playbackInput, CJoinerSpec());
  ThrowIfNull(joiner.Get());
  const CRecycledCountedObjectStorePtr store(
      new ZPReframerSocketStore(CVideoPushSocketPtr(joiner.Get()), insets, mLiveOptions, mReframerSpecs));
  CParallelTaskSpec task;
  task.mLogger = logger;
  // This count does not last: the scheduler is set to 0 workers right after the splitter is made,
  // and ApplyVideoConfig gives it the real number.
  task.mWorkerCount = 1;
  task.mQueueLimit = kReframingQueueLimit;
  task.mThreadName = kReframingThreadName;
  mSplitter = MakeRecyclingVideoSplitter(logger, store, CJoinerPushSocketPtr(joiner.Get()), task);
  ThrowIfNull(mSplitter.Get());
  // The workers run from the moment the configuration gives them a count.
  if (const CSchedulerPtr scheduler = mSplitter->GetScheduler()) scheduler->ChangeWorkerCount(0, nullptr);
  // The entry of the chain stays the same object across streams; each new consumer is pointed at
  // it.
  mHead = MakeMeasuring(CVideoPushSocketPtr(mSplitter.Get()), "ZP Video Reframing Input", logger);

  // Without regulation mRegulatorSpec is left as it was. Otherwise the playback gets it here and
  // StartReceiving passes it to each consumer, so both ends work with the same account. With the
  // limits 20 and 17, a consumer held at 20 frames goes on once the count is down to 17.
  auto* video = dynamic_cast<ZPLiveVideoPlayback*>(mPlayback.Get());
  if (video != nullptr && !governor->DisablesRegulation()) {
    mRegulatorSpec = CRegulatorSpec(CCountedPtr<CDataQueueOutputSocket>(video->GetSamplePipe()->GetOutputSocket().Get()),
                                    kVideoRegulatorHigh, kVideoRegulatorLow, kVideoRegulatorStep,
                                    CCountedPtr<CJournaledAtomicBalanceAccount>(new CJournaledAtomicBalanceAccount()),
                                    false, logger, CRegulatorSpec::kDefaultStatsInterval, "ZP Video Regulator");
    mPlayback->SetRegulatorSettings(mRegulatorSpec);
  }
  LogVideoLine(logger.Get(), kVideoCtorTag, kLogVerbose, "ZPAutoReceiverVideo constructed.");
}

ZPAutoReceiverVideo::~ZPAutoReceiverVideo() {
  // Fetched before anything is torn down, as both closing log lines use it.
  CRelayLogger* logger = GetReceiverLogger();
  LogVideoLine(logger, kVideoDtorTag, kLogVerbose, "ZPAutoReceiverVideo destruction starting.");
  // Stops the stream before its sockets are released. Running it after an earlier Abort does no
  // harm: the scheduler slot is already empty and no spawned forwarder is left.
  ZPAutoReceiverVideo::Abort();
  LogVideoLine(logger, kVideoDtorTag, kLogVerbose, "ZPAutoReceiverVideo destructed.");
  {
    // The statistics getters may be called from the overlay's thread, so the snapshots are cleared
    // under their lock.
    std::lock_guard<std::mutex> hold(mStatsLock);
    mStatsStream.Clear();
    mStatsDecodingAdapter.Clear();
    mStatsOutputAdapter.Clear();
  }
  // Clearing these by hand releases them before the overlay, the overlay pipe and the hub. Left to
  // the language, members go in reverse order of declaration, which would drop the receiver's hub
  // reference first.
  mReframingAdapter.Clear();
  mHead.Clear();
  mPlaybackOutput.Clear();
  mNullSink.Clear();
  mSplitter.Clear();
  mOutputConversion.Clear();
  mReframerSpecs.Clear();
}

// Wraps target in a socket that passes frames on and reports their rate under the given name,
// measured against the stream's frame rate. BuildPullOutput makes the pull-side counterpart with
// the same constants.
CVideoPushSocketPtr ZPAutoReceiverVideo::MakeMeasuring(const CVideoPushSocketPtr& target, const char* name,
                                                       const CRelayLoggerPtr& logger) const {
  return CVideoPushSocketPtr(new CVideoRateMeasuringPushSocket(
      target, mStreamSpec.mFrameRate.value, CStringBuilder(name), logger, ZPAutoReceiver::kRateReportThreshold,
      ZPAutoReceiver::kRateReportInterval, ZPAutoReceiver::kRateReportAlpha, ZPAutoReceiver::kRateReportWindow, false));
}

// target must be complete before the call, since it is asked what it wants: in push mode that is
// the measured way into the overlay pipe, in pull mode the playback. ApplyVideoConfig later hands
// the result to the video configuration.
CCountedPtr<CVideoPushManagedConversion> ZPAutoReceiverVideo::MakeOutputConversion(const UAbstractHubPtr& hub,
                                                                                   const CVideoPushSocketPtr& target) {
  // The constructor completes the destination from what target wants.
  CManagedFrameConversion conversion(hub, CAbstractFrameSpec(), kManagedStoreShared, kAliasKindAliasOrBlit,
                                     kOpKindAssignOrConstruct, nullptr, nullptr, CImageConversionPars());
  return CCountedPtr<CVideoPushManagedConversion>(
      new CVideoPushManagedConversion(target, conversion, "ZP Video Output Conversion", false));
}

// Wired from the sink back to the playback. The pipe in the middle separates two threads: the
// playback's writes in, the pump's reads out and runs the overlay.
void ZPAutoReceiverVideo::BuildPushOutput(const UAbstractHubPtr& hub, const CRelayLoggerPtr& logger,
                                          CVideoPushSocketPtr& playbackInputTarget) {
  CVideoPushSocketPtr sink = mForwarder != nullptr ? mForwarder->GetVideoPushSocket() : nullptr;
  // Also true for a forwarder that has no push socket. mNullSink exists only in this case, and
  // StartReceiving checks for it before attaching a forwarder made later.
  if (sink == nullptr) {
    mNullSink = new ZPVideoSinkSwitch(logger);
    sink = mNullSink;
  }

  // Pipe and pump share this one agent, so they are controlled together.
  const CCountedPtr<CCancelableOperationAgent> pipeAgent(new CCancelableOperationAgent());
  mOverlayPipe = new CVideoPipe(logger, kSeqPosition, kOverlayPipeCapacity, false,
                                CAbstractControlAgentPtr(pipeAgent.Get()), false, nullptr, "Overlay Pipe");
  mTypedOverlay = new ZPStatisticsOverlay(hub, sink, CCountedObjectPtr(mDelayGovernor.Get()),
                                          mVideoConfig.mStatistics, mVideoConfig.mOverlayEnabled,
                                          ZPPipelineModeSourcePtr(mCallbacks.Get()));
  mOverlay = mTypedOverlay;
  // A null hub is allowed for here: the pump then gets no converter.
  const CDataPumpSocketPtr pump(new CVideoPumpSocket(
      CDataPullSocketPtr(static_cast<CVideoPullSocket*>(mOverlayPipe->GetInputSocket().Get())), CDataPushSocketPtr(mTypedOverlay.Get()),
      hub != nullptr ? hub->GetConverter() : nullptr, GetDefaultVideoConversion(), nullptr, "ZP Overlay Pump", false));
  // Only made here, not started. With no pump running, frames would stay in the overlay pipe.
  mOverlayPumpOp = new CPumpSocketOperation(pump, logger, "ZP Overlay", CAbstractControlAgentPtr(pipeAgent.Get()),
                                            kCurPosition, kCurPosition);

  const CCountedPtr<CVideoQueueOutputSocket> pipeInput = mOverlayPipe->GetOutputSocket();
  // High 1 and low 0 mean that once a frame is queued, the next write waits until the pump has
  // taken it. This keeps the playback from running ahead of the overlay.
  const CVideoPushSocketPtr regulator(new CVideoRegulatorSocket(
      CVideoPushSocketPtr(pipeInput.Get()),
      CRegulatorSpec(CCountedPtr<CDataQueueOutputSocket>(pipeInput.Get()), 1, 0, kOverlayRegulatorStep, nullptr,
                     false, nullptr, CRegulatorSpec::kDefaultStatsInterval, nullptr)));
  // Sits before the regulator, so the measured rate is that of frames leaving the output
  // conversion.
  const CVideoPushSocketPtr playbackOutput = MakeMeasuring(regulator, "ZP Video Playback Output", logger);
  mOutputConversion = MakeOutputConversion(hub, playbackOutput);

  const ZPLiveVideoPlaybackPtr playback(new ZPLiveVideoPlayback(mDelayGovernor, mStreamSpec, 1,
                                                                CVideoPushSocketPtr(mOutputConversion.Get()),
                                                                nullptr, "ZP Video", 0.001));
  mPlayback = ZPLivePlaybackPtr(playback.Get());
  playbackInputTarget = CVideoPushSocketPtr(playback.Get());
}

// Here the playback is the last stage, so it is made first and gets no output socket; the puller
// reads from it. Overlay and conversion come before it, and mOverlayPipe, mOverlayPumpOp and
// mNullSink stay null.
void ZPAutoReceiverVideo::BuildPullOutput(const UAbstractHubPtr& hub, CVideoPushSocketPtr& playbackInputTarget) {
  const CRelayLoggerPtr logger = CRelayLoggerPtr(GetReceiverLogger());
  const ZPLiveVideoPlaybackPtr playback(
      new ZPLiveVideoPlayback(mDelayGovernor, mStreamSpec, 1, nullptr, "ZP Video", 0.001));
  mPlayback = ZPLivePlaybackPtr(playback.Get());
  mOutputConversion = MakeOutputConversion(hub, CVideoPushSocketPtr(playback.Get()));
  mPlaybackOutput = new CVideoRateMeasuringPullSocket(
      CVideoPullSocketPtr(playback.Get()), mStreamSpec.mFrameRate.value, CStringBuilder("ZP Video Playback Output"),
      logger, ZPAutoReceiver::kRateReportThreshold, ZPAutoReceiver::kRateReportInterval,
      ZPAutoReceiver::kRateReportAlpha, ZPAutoReceiver::kRateReportWindow, false);
  // A puller given to the constructor gets its source now; one made by the callbacks gets it in
  // StartReceiving. Abort takes it away from either.
  if (mForwarder != nullptr) mForwarder->SetVideoSource(mPlaybackOutput);
  // No overlay pipe, pump or regulator: the overlay runs on the writer's thread.
  mTypedOverlay = new ZPStatisticsOverlay(hub, CVideoPushSocketPtr(mOutputConversion.Get()),
                                          CCountedObjectPtr(mDelayGovernor.Get()), mVideoConfig.mStatistics,
                                          mVideoConfig.mOverlayEnabled, ZPPipelineModeSourcePtr(mCallbacks.Get()));
  mOverlay = mTypedOverlay;
  playbackInputTarget = CVideoPushSocketPtr(mTypedOverlay.Get());
}

// Does nothing when the overlay has no view. The view holds a counted reference to its source, so
// a receiver set here is kept alive until another source replaces it.
void ZPAutoReceiverVideo::ExchangeViewSource(const CCountedObjectPtr& source) {
  if (mTypedOverlay != nullptr && mTypedOverlay->GetView() != nullptr) mTypedOverlay->GetView()->SetStatisticsSource(source);
}

// Called by StartReceiving, which builds the consumer from the returned decoding spec, and by
// RefreshConfiguration, which drops that spec and so changes only the reframing side.
CHardwareDecodingSpec ZPAutoReceiverVideo::ApplyVideoConfig(const CCountedPtr<ZPStreamInfoVideo>& stream) {
  ZPHubVideoConfigEnvironment hubMachine(mHub);
  const ZPVideoConfigEnvironment& machine = mMachine != nullptr ? *mMachine : hubMachine;
  ZPVideoReframingSetup setup;
  // The same object that the reframer socket store received in the constructor, so new specs reach
  // the reframers without rebuilding the chain.
  setup.mReframerSpecs = mReframerSpecs;
  const CHardwareDecodingSpec decoding =
      ZPSetupVideoConfig(mVideoConfig, stream, machine, mCallbacks.Get(), mOutputConversion.Get(),
                         CRelayLoggerPtr(GetReceiverLogger()), setup);
  mReframingAdapter = setup.mReframingAdapter;
  {
    // A second reference for GetOutputAdapter, which may run on the overlay's thread.
    std::lock_guard<std::mutex> hold(mStatsLock);
    mStatsOutputAdapter = mReframingAdapter;
  }
  // A splitter given a scheduler of its own keeps its workers. A count the
  // callbacks left at 0 or below means one worker per processor: no workers
  // would stall every picture in the splitter.
  if (mSplitter != nullptr && mSplitter->GetSpec().mScheduler == nullptr) {
    // A configured 3 gives 3 workers. On a machine with four processors, 0 or -1 gives 4; should
    // the processor count itself come back as 0, max makes it 1.
    const int32_t workers = setup.mReframingThreads > 0 ? setup.mReframingThreads
                                                        : std::max(1, machine.GetProcessorCount());
    CSchedulerPtr scheduler = mSplitter->GetScheduler();
    if (scheduler != nullptr) {
      scheduler->ChangeWorkerCount(workers, nullptr);
    } else {
      // An aborted receiver gave its scheduler up; a fresh one serves the
      // next stream.
      mSplitter->GetSpec().MakeScheduler(scheduler);
      ThrowIfNull(scheduler.Get());
      // The workers are set before the scheduler goes into the slot, so a frame arriving right
      // after the exchange finds someone to run it.
      scheduler->ChangeWorkerCount(workers, nullptr);
      // The slot is normally empty here; a scheduler found in it would be terminated instead of
      // being left running unowned.
      if (const CSchedulerPtr old = mSplitter->ExchangeScheduler(scheduler)) old->Terminate(nullptr);
    }
  }
  return decoding;
}

// The order matters: the forwarder is attached first, the configuration then yields the decoding
// spec the consumer needs, and the statistics are filled in before the view is pointed at this
// receiver.
bool ZPAutoReceiverVideo::StartReceiving(const ZPStreamInfoPtr& stream) {
  // A null stream and one of another kind both give null here and are refused before anything has
  // changed.
  const CCountedPtr<ZPStreamInfoVideo> video(dynamic_cast<ZPStreamInfoVideo*>(stream.Get()));
  if (video == nullptr) ThrowIfFailed(kResultPointer);
  const ZPReceiveEndpointPtr endpoint = ReceiveEndpointOf(mDelayGovernor);

  // Asked only while no forwarder is held. Abort drops a spawned one, so the start after it asks
  // again.
  if (mForwarder == nullptr && mCallbacks != nullptr) {
    const ZPReceiverForwarderPtr made = mCallbacks->MakeForwarder(mDelayGovernor, mStreamSpec, stream);
    if (made != nullptr) {
      const bool puller = made->IsVideoPuller();
      const CVideoPushSocketPtr push = puller ? nullptr : made->GetVideoPushSocket();
      // A forwarder of the wrong kind for the pipeline is let go unused.
      if (puller == mPullMode && (puller || (push != nullptr && mNullSink != nullptr))) {
        if (puller) {
          made->SetVideoSource(mPlaybackOutput);
        } else {
          mNullSink->SetTarget(push);
        }
        mForwarder = made;
        made->SetFrameRate(mStreamSpec.mFrameRate);
        // Marks the forwarder as made for this receiver. Abort releases only such a one; a
        // forwarder passed to the constructor stays.
        mForwarderSpawned = true;
        CStringBuilder line("ZPAutoReceiverVideo spawned video ");
        line << (puller ? "puller" : "forwarder") << ".";
        LogText(GetReceiverLogger(), kVideoStartTag, kLogInfo, line);
      }
    }
  }

  const CHardwareDecodingSpec decoding = ApplyVideoConfig(video);
  const CCountedPtr<ZPVideoConsumer> consumer(new ZPVideoConsumer(endpoint, stream, mHead, decoding, nullptr, false,
                                                                  true, mRegulatorSpec, mDelayGovernor));
  mConsumer = ZPConsumerPtr(consumer.Get());
  {
    // Taken before the consumer's thread runs: it drops its decoder when it ends.
    const CAbstractFrameDevicePtr device = consumer->GetDecodingDevice();
    std::lock_guard<std::mutex> hold(mStatsLock);
    mStatsStream = stream;
    // Null when the consumer decodes without a device.
    mStatsDecodingAdapter = device != nullptr ? device->GetAdapterID() : nullptr;
    mStatsReceiving = true;
  }
  // From here receiver, overlay and view refer to each other in a circle, which StopReceiving
  // undoes. The cast names which of the two base classes is handed over.
  ExchangeViewSource(CCountedObjectPtr(static_cast<ZPStatisticsReceiver*>(this)));
  const bool started = StartConsumer();
  // Takes back the flag set before the start, so the view stops reporting a decoding adapter for a
  // stream that does not run.
  if (!started) {
    mConsumer.Clear();
    std::lock_guard<std::mutex> hold(mStatsLock);
    mStatsReceiving = false;
  }
  return started;
}

bool ZPAutoReceiverVideo::StopReceiving() {
  // The base class stops the stream first; the flag below goes down whatever the result, but the
  // view's source changes only after a real stop.
  const bool stopped = ZPAutoReceiver::StopReceiving();
  {
    std::lock_guard<std::mutex> hold(mStatsLock);
    mStatsReceiving = false;
  }
  // The receiver stops being the view's source, which also breaks the
  // reference loop receiver -> overlay -> view -> receiver.
  if (stopped) ExchangeViewSource(CCountedObjectPtr(mDelayGovernor.Get()));
  return stopped;
}

void ZPAutoReceiverVideo::Abort() {
  CRelayLogger* logger = GetReceiverLogger();
  LogVideoLine(logger, kVideoAbortTag, kLogVerbose, "ZPAutoReceiverVideo aborting.");
  // Applies to any puller, spawned or not, so that it no longer reads from a playback that is
  // about to stop.
  if (mForwarder != nullptr && mForwarder->IsVideoPuller()) mForwarder->SetVideoSource(nullptr);
  // From now on frames that still come through are dropped at the switch instead of reaching the
  // forwarder.
  if (mForwarderSpawned && mNullSink != nullptr) mNullSink->SetTarget(nullptr);
  // The reframing workers stop: the splitter's own scheduler is taken out
  // and terminated, which first runs what is queued on its workers. Frames
  // the decoder still delivers meanwhile are refused by the empty slot; a
  // scheduler left with no workers would keep them for ever, and the
  // splitter's end would wait for them. The next configuration makes a
  // fresh scheduler.
  if (mSplitter != nullptr && mSplitter->GetSpec().mScheduler == nullptr) {
    if (const CSchedulerPtr scheduler = mSplitter->ExchangeScheduler(nullptr)) scheduler->Terminate(nullptr);
  }
  ZPAutoReceiver::Abort();
  // Released only after the base class's Abort, so mForwarder stays valid while that runs.
  if (mForwarderSpawned) {
    mForwarder.Clear();
    mForwarderSpawned = false;
    LogVideoLine(logger, kVideoAbortTag, kLogInfo, "ZPAutoReceiverVideo released video forwarder/puller.");
  }
  LogVideoLine(logger, kVideoAbortTag, kLogVerbose, "ZPAutoReceiverVideo done aborting.");
}

void ZPAutoReceiverVideo::RefreshConfiguration() {
  // Only a receiver that is streaming video now is reconfigured; an idle one
  // (kept for reuse, its workers stopped) is configured at its next start.
  if (mDelayGovernor == nullptr || mDelayGovernor->GetEndpoint() == nullptr) return;
  // A consumer made but not yet running is passed over as well; StartReceiving has just configured
  // it.
  if (mConsumer == nullptr || mConsumer->GetState() != CCancelableOperation::kStateRunning) return;
  const CCountedPtr<ZPStreamInfoVideo> video(dynamic_cast<ZPStreamInfoVideo*>(mConsumer->GetStream().Get()));
  // The decoding spec is discarded: the running consumer keeps the one it was made with.
  if (video != nullptr) (void)ApplyVideoConfig(video);
}

// Reads the live specs rather than a snapshot, so a refreshed configuration shows at the next
// call.
CImageTraits ZPAutoReceiverVideo::GetReframedTraits() { return mReframerSpecs->GetReframerSpec().GetTraits(); }

bool ZPAutoReceiverVideo::HasStatisticsConsumer() {
  std::lock_guard<std::mutex> hold(mStatsLock);
  return mStatsReceiving;
}

// The stream info outlasts a stop; HasStatisticsConsumer tells whether it is still being received.
CCountedPtr<ZPStreamInfo> ZPAutoReceiverVideo::GetStatisticsStreamInfo() {
  std::lock_guard<std::mutex> hold(mStatsLock);
  return mStatsStream;
}

// Null unless a stream is being received, because the stored adapter itself is not cleared on a
// stop.
CAbstractAdapterIDPtr ZPAutoReceiverVideo::GetDecodingAdapter() {
  std::lock_guard<std::mutex> hold(mStatsLock);
  return mStatsReceiving ? mStatsDecodingAdapter : nullptr;
}

// Unlike the decoding adapter, this one is reported between streams too: it is the choice of the
// latest configuration.
CAbstractAdapterIDPtr ZPAutoReceiverVideo::GetOutputAdapter() {
  std::lock_guard<std::mutex> hold(mStatsLock);
  return mStatsOutputAdapter;
}
