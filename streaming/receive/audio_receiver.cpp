/*
 * Mixes the received audio streams into one output. For each stream a consumer writes samples into
 * a chain of sockets that times them through a live playback, converts them to the mixer's format
 * and leaves them in a pipe, which the shared mixer reads as one of its sources. A pump operation
 * then pulls the mix, converted to the output's format, and pushes it through a bufferizer to the
 * output. The mixer has to exist before its receivers, because each of them holds a reference to
 * it and takes its mixer socket, control agent and forwarder from it.
 */
#include "streaming/receive/audio_receiver.h"

#include "audio/sockets/sound_bufferizers.h"
#include "audio/sockets/sound_filter_sockets.h"
#include "audio/sockets/sound_forward_socket.h"
#include "audio/sockets/sound_pipe.h"
#include "audio/sockets/sound_pull_filler_socket.h"
#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/tasks/cancelable_operation.h"
#include "base/text/string_builder.h"
#include "net/network_wakable_operation_agent.h"
#include "sockets/core/stream_position.h"
#include "sockets/filler/filler_era.h"
#include "sockets/queues/pump_socket_operation.h"
#include "streaming/delay/live_playback.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/receive/stream_consumers.h"

namespace {

// The audio regulator holds the consumer while the playback's queue plus
// the samples in flight reach 100, in steps of 15 ms until 95.
constexpr int32_t kAudioRegulatorHigh = 100;
constexpr int32_t kAudioRegulatorLow = 95;
constexpr int64_t kAudioRegulatorStep = 15000000;
// In nanoseconds like the step above, where 15000000 is 15 ms, so this is 30 s.
constexpr int64_t kAudioRegulatorStatsInterval = 30000000000;

// The two track values are tested separately. The main value picks the source position in the
// mixer, the mic value picks the names of sockets and playback, so a stream with track 3 would be
// mixed at kOtherSourcePosition under the "Main" names.
constexpr int32_t kMicSyncTrack = 2;
constexpr int32_t kMainSyncTrack = 1;
constexpr int32_t kReceiverPipeCapacity = 8;

// The mixer always sums 32-bit float stereo at the stream's rate.
constexpr CSoundSampleType kMixFormat = 6;
constexpr int32_t kMixChannels = 2;

using CSoundRateMeasuringPushSocket = TFrameRateMeasuringSocket<CSoundForwardPushSocket>;

// Shared by all three conversions: a receiver's push into its pipe, the pull out of the mixer, and
// the pump.
const CSampleRateConverterPars kAudioConverterPars{0.5, 4194304, 1, false};

void LogAudioLine(CRelayLogger* logger, const char* function, const char* text) {
  LogText(logger, function, kLogVerbose, CStringBuilder(text));
}

// Null is a regular answer here, for a missing governor as well as for a governor without an
// endpoint.
CRelayLoggerPtr GovernorEndpointLogger(const ZPDelayGovernorPtr& governor) {
  if (governor == nullptr || governor->GetEndpoint() == nullptr) return nullptr;
  return governor->GetEndpoint()->GetLogger();
}

// The target must not be null: its own sample rate is the nominal rate that the measuring socket
// is given.
CSoundPushSocketPtr MakeSoundMeasuring(const CSoundPushSocketPtr& target, const char* name,
                                       const CRelayLoggerPtr& logger) {
  return CSoundPushSocketPtr(new CSoundRateMeasuringPushSocket(
      target, static_cast<double>(target->GetSampleRate()), CStringBuilder(name), logger,
      ZPAutoReceiver::kRateReportThreshold, ZPAutoReceiver::kRateReportInterval, ZPAutoReceiver::kRateReportAlpha,
      ZPAutoReceiver::kRateReportWindow, false, -1));
}

// The governor's tags read where they play. The mix is made of conditioned
// playbacks, whose fillers have already played their samples onto the
// governor's presentation line (at twice their rate through a catch-up) and
// stamped them there: a frame of the mix is a frame of presentation. So a
// run of mixed frames plays over exactly its own length from its tag's
// presentation time; mapping its length through the governor again, as
// samples, would speed a catch-up up a second time (its sound at four times
// its rate, the rest of its span filled with silence). Retimed and copied
// tags are still the governor's.
class CPresentedTagManager : public CBitstreamTagManager {
 public:
  // The governor must not be null, since the methods below use the raw pointer untested;
  // MakeFixedSizeBufferFiller checks it before it builds this object.
  explicit CPresentedTagManager(const ZPDelayGovernorPtr& governor)
      : CBitstreamTagManager(CCountedObjectPtr(governor.Get())), mGovernor(governor.Get()) {}

  int32_t GetTimeScale() const override { return mGovernor->GetTimeScale(); }
  bool IsCreationTimeWithheld(const CCountedPtr<CBitstreamTag>& tag) override {
    return mGovernor->IsCreationTimeWithheld(tag);
  }
  // Both spans are the duration from the governor's playback start,
  // whichever side the duration is given for; a tag the governor cannot
  // place keeps its unusable answer.
  void GetTagTiming(const CCountedPtr<CBitstreamTag>& tag, const CTimeValue* duration, bool,
                    CTagTiming& timing) override {
    // The duration is withheld from the governor on purpose, so that it cannot scale it. Only its
    // playback start, and its own end as a fallback, are taken from the answer.
    mGovernor->GetTagTiming(tag, nullptr, true, timing);
    CTimeValue end = timing.mPlaybackEnd;
    // With a start of 5.000 s and a duration of 20 ms the end becomes 5.020 s, also during a
    // catch-up. Without a duration, or when the governor's interval is not valid, the governor's
    // own end stays.
    if (duration != nullptr && CTimeInterval(timing.mPlaybackStart, end).IsValid()) {
      end = timing.mPlaybackStart + *duration;
    }
    // Sample span and playback span are made equal on every path, which tells the filler that the
    // frames need no change of speed.
    timing.mSampleStart = timing.mPlaybackStart;
    timing.mSampleEnd = end;
    timing.mPlaybackEnd = end;
  }
  CTimeValue GetPresentationTime(const CCountedPtr<CBitstreamTag>& tag) override {
    return mGovernor->GetPresentationTime(tag);
  }
  void TagFilled(const CCountedPtr<CBitstreamTag>& tag) override { mGovernor->TagFilled(tag); }
  CCountedPtr<CBitstreamTag> MakeRetimedTag(const CCountedPtr<CBitstreamTag>& tag, const CTimeValue* newTime,
                                            int32_t firstEventToForget, bool shiftEventTimes) override {
    return mGovernor->MakeRetimedTag(tag, newTime, firstEventToForget, shiftEventTimes);
  }
  CCountedPtr<CBitstreamTag> MakeTagCopy(const CCountedPtr<CBitstreamTag>& tag) override {
    return mGovernor->MakeTagCopy(tag);
  }

 protected:
  // Protected, so that outside code cannot delete the object directly; it lives as long as counted
  // pointers hold it.
  ~CPresentedTagManager() override = default;

 private:
  ZPDelayGovernor* mGovernor;  // held as the owner
};

// No governor counts as a shared era, while a governor whose era is null or of another class does
// not, because the cast then gives null.
bool IsSharedEra(const ZPDelayGovernorPtr& governor) {
  return governor == nullptr || dynamic_cast<CFillerSharedEra*>(governor->GetSharedEra().Get()) != nullptr;
}

}  // namespace

// ---- ZPAutoReceiverAudioMixer

ZPAutoReceiverAudioMixer::ZPAutoReceiverAudioMixer(const ZPDelayGovernorPtr& governor,
                                                   const CDataPushSocketPtr& output,
                                                   const CSoundTraits& streamTraits,
                                                   const ZPAutoReceiverAudioConfig& config, bool mostDerived) {
  (void)mostDerived;
  ThrowIfNull(governor.Get());
  mLogger = GovernorEndpointLogger(governor);
  // One agent serves the pump operation below and the pipe of each receiver that joins this mixer.
  mAgent = new CCancelableOperationAgent();
  mOutput = output;
  mTraits = config.mTraits;
  mBufferFrames = config.mBufferFrames;
  mPlaybackValue = config.mPlaybackValue;
  mSpareValue = config.mSpareValue;
  mFixedSizeBuffers = config.mFixedSizeBuffers;
  LogAudioLine(mLogger.Get(), TARNIX_FUNCTION_NAME, "ZPAutoReceiverAudioMixer construction starting.");

  // The output's delivery thread runs for the mixer's whole life.
  mOutputLogger = mLogger;
  // The output need not be a forwarder; if it is none, this block is skipped. The governor is set
  // before the delivery operation starts, so delivery does not begin without it.
  if (const ZPReceiverForwarderPtr forwarder = GetForwarder()) {
    forwarder->SetDelayGovernor(governor);
    const CCountedPtr<CCancelableOperation> delivery = forwarder->GetDeliveryOperation();
    ZPStartOperationIfIdle(delivery.Get());
    // From here on the delivery's logger, when it has one, is used for the output measuring and
    // the pump, while mLogger stays with the construction lines and the filler.
    if (delivery != nullptr && delivery->GetLogger() != nullptr) mOutputLogger = delivery->GetLogger();
  }

  try {
    mMixerSocket = new CSoundMixerSocket(CSoundTraits(kMixFormat, kMixChannels, streamTraits.GetSampleRate()),
                                         kMixerMinimumSources, kMixerKneeDb, kMixerChunk, 0, nullptr,
                                         kMixerLimiterMode, kMixerThresholdDb);
  } catch (...) {
    LogAudioLine(mLogger.Get(), TARNIX_FUNCTION_NAME, "ZPAutoReceiverAudioMixer construction failed.");
    throw;
  }

  CSoundPushSocketPtr bufferizer;
  // The output side is built back to front, as each socket takes its target in its constructor:
  // first the bufferizer at the output, then the measuring socket around it.
  if (mFixedSizeBuffers) {
    bufferizer = new CSoundBufferizerPushSocket(mTraits, mOutput, kSeqPosition, false);
  } else {
    bufferizer = new CSoundTagBufferizerPushSocket(mTraits, mOutput, nullptr, kSeqPosition, false);
  }
  const CSoundPushSocketPtr mixedOutput = MakeSoundMeasuring(bufferizer, "Mixed Playback Output", mOutputLogger);

  // The mixer works in its own float stereo format, so the mix is converted on the pull side to
  // the traits that mixedOutput reports.
  CSoundPullSocketPtr source = static_cast<CSoundPullSocket&>(*mMixerSocket)
                                   .MakeAdaptedSocket(mixedOutput->GetSoundTraits(), kAudioConverterPars, kMixerChunk);
  ThrowIfNull(source.Get());
  if (mFixedSizeBuffers) {
    // Equal buffers for the sample sink: filler covers the stretches where
    // the mix runs dry.
    const CDataPullSocketPtr cut(
        static_cast<CDataPullSocket*>(new CSoundTagBufferizerPullSocket(source, nullptr, mBufferFrames, 0, false)));
    source = MakeFixedSizeBufferFiller(cut, mixedOutput->GetSoundTraits(), governor, mLogger);
  }
  mPumpSource = source;

  const CSoundPumpSocketPtr pump(
      new CSoundPumpSocket(source, mixedOutput, kAudioConverterPars, mBufferFrames, nullptr, kPumpName));
  mPumpOperation = new CPumpSocketOperation(CDataPumpSocketPtr(pump.Get()), mOutputLogger, kPumpName,
                                            CCountedPtr<CAbstractControlAgent>(mAgent.Get()));
  // Made last, when the source, the output and the agent that the pump uses are all in place. The
  // destructor clears this controller before it releases any of them.
  mPumpController = new TBracketingController<CPumpSocketOperation>(mPumpOperation);
  LogAudioLine(mLogger.Get(), TARNIX_FUNCTION_NAME, "ZPAutoReceiverAudioMixer constructed.");
}

CSoundPullSocketPtr ZPAutoReceiverAudioMixer::MakeFixedSizeBufferFiller(const CDataPullSocketPtr& source,
                                                                        const CSoundTraits& traits,
                                                                        const ZPDelayGovernorPtr& governor,
                                                                        const CRelayLoggerPtr& logger) {
  // The filler reads tag times through the wrapper but takes the era from the governor itself. The
  // null check here also covers the governor's use in the next statement.
  const CCountedPtr<CBitstreamTagManager> presented(new CPresentedTagManager(ThrowIfNull(governor)));
  return CSoundPullSocketPtr(new CSoundPullFillerSocket(
      source, traits, presented, logger, governor->GetSharedEra(), CTimeValue(int64_t{1}), kSeqPosition,
      "Fixed-sized Audio Buffer Filler", 0.001, true, CPhaseVocoderSpec{2048, 32}, int64_t{4096}, -0.1));
}

// The order matters: delivery is aborted, then the pump's controller is cleared, and only then
// does the forwarder lose its governor, so neither is left running against a forwarder without
// one. The references go last.
ZPAutoReceiverAudioMixer::~ZPAutoReceiverAudioMixer() {
  LogAudioLine(mLogger.Get(), TARNIX_FUNCTION_NAME, "ZPAutoReceiverAudioMixer destruction starting.");
  const ZPReceiverForwarderPtr forwarder = GetForwarder();
  if (forwarder != nullptr) ZPAbortOperationIfActive(forwarder->GetDeliveryOperation().Get());
  mPumpController.Clear();
  if (forwarder != nullptr) forwarder->SetDelayGovernor(nullptr);
  // Logged before the members below are released, so it marks the end of the shutdown, not of the
  // release.
  LogAudioLine(mLogger.Get(), TARNIX_FUNCTION_NAME, "ZPAutoReceiverAudioMixer destructed.");
  mPumpOperation.Clear();
  mPumpSource.Clear();
  mOutput.Clear();
  mMixerSocket.Clear();
  mAgent.Clear();
}

// Gives null when the output is null or not a forwarder, so callers have to test the result before
// using it.
ZPReceiverForwarderPtr ZPAutoReceiverAudioMixer::GetForwarder() const {
  return ZPReceiverForwarderPtr(dynamic_cast<ZPReceiverForwarder*>(mOutput.Get()));
}

// ---- ZPAutoReceiverAudio

ZPAutoReceiverAudio::ZPAutoReceiverAudio(const ZPReceiverCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                                         const ZPLiveStreamSpec& spec, const CSoundTraits& streamTraits,
                                         const ZPAutoReceiverAudioMixerPtr& mixer, bool mostDerived)
    : ZPAutoReceiver(callbacks, governor, spec), mMixer(ThrowIfNull(mixer)) {
  (void)mostDerived;
  const CRelayLoggerPtr logger = GovernorEndpointLogger(governor);
  LogAudioLine(logger.Get(), TARNIX_FUNCTION_NAME, "ZPAutoReceiverAudio construction starting.");
  mForwarder = mMixer->GetForwarder();

  const CSoundMixerSocketPtr& mixerSocket = mMixer->GetMixerSocket();
  // The pipe carries the mixer's own format, not the stream's. Streams of different formats are
  // converted before the pipe, and the mixer reads the same format from every receiver.
  const CSoundTraits mixTraits = static_cast<const CSoundPullSocket&>(*mixerSocket).GetSoundTraits();
  const CCountedPtr<CSoundPipe> pipe(new CSoundPipe(mixTraits, kSeqPosition, kReceiverPipeCapacity, false,
                                                    CAbstractControlAgentPtr(mMixer->GetAgent().Get())));

  // On a shared era the receivers' time stamps lie on the mixer's time line
  // already; on a plain one the source's first read fixes its offset.
  CSoundPullSocketPtr pipeSource = pipe->GetSoundInput();
  int64_t offset = kMixerOffsetUnset;
  // Sequentializer and offset belong together: the reads count from 0 and the source sits at
  // offset 0, which leaves positions in the pipe unshifted on the mixer's time line.
  if (IsSharedEra(governor)) {
    pipeSource = new TInputSequentializerSocket<CSoundForwardPullSocket>(pipeSource, 0, false);
    offset = 0;
  }
  const CSoundMixerSourcePtr source(new CSoundMixerSource(mixTraits, pipeSource, offset, 1, 0.0, false));
  const int32_t position = spec.mSyncTrack == kMainSyncTrack ? kMainSourcePosition : kOtherSourcePosition;
  // Both the result code and the controller are checked, because GetMixerSource later dereferences
  // the controller without a test.
  ThrowIfFailed(MakeMixerSourceBracket(mMixerSourceController, mixerSocket, source, &CSoundMixerSocket::AddSource,
                                       position));
  ThrowIfNull(mMixerSourceController.Get());

  const bool mic = spec.mSyncTrack == kMicSyncTrack;
  const CSoundPushSocketPtr adapted =
      pipe->GetSoundOutput()->MakeAdaptedSocket(streamTraits, kAudioConverterPars, ZPAutoReceiverAudioMixer::kMixerChunk);
  ThrowIfNull(adapted.Get());
  const CSoundPushSocketPtr playbackOutput =
      MakeSoundMeasuring(adapted, mic ? "ZP Mic Audio Playback Output" : "ZP Main Audio Playback Output", logger);

  // Without a governor the head stays the measured pipe output and no playback is put in front of
  // it. StartReceiving refuses such a receiver.
  CSoundPushSocketPtr head = playbackOutput;
  if (governor != nullptr) {
    // The playback gets an agent of its own, unlike the pipe behind it, which uses the mixer's.
    const CCountedPtr<ZPLiveAudioPlayback> playback(new ZPLiveAudioPlayback(
        governor, spec, streamTraits, 1, playbackOutput,
        CAbstractControlAgentPtr(new CNetworkWakableOperationAgent()), mic ? "ZP Mic Audio" : "ZP Main Audio", 0.001,
        mMixer->GetPlaybackValue()));
    mPlayback = ZPLivePlaybackPtr(playback.Get());
    const CSoundPushSocketPtr bufferizer(new CSoundTagBufferizerPushSocket(
        streamTraits, CDataPushSocketPtr(static_cast<CDataPushSocket*>(playback.Get())), nullptr, kSeqPosition, false));
    head = MakeSoundMeasuring(bufferizer, mic ? "ZP Mic Audio Playback Input" : "ZP Main Audio Playback Input", logger);

    // The regulator watches the output of the playback's sample pipe. The spec is kept as a member
    // because it is needed twice: by the playback here and by the consumer made in StartReceiving.
    // When the governor disables regulation, the consumer gets the spec as it was default-made.
    if (!governor->DisablesRegulation()) {
      mRegulatorSpec = CRegulatorSpec(
          CCountedPtr<CDataQueueOutputSocket>(playback->GetSamplePipe()->GetOutputSocket().Get()),
          kAudioRegulatorHigh, kAudioRegulatorLow, kAudioRegulatorStep,
          CCountedPtr<CJournaledAtomicBalanceAccount>(new CJournaledAtomicBalanceAccount()), false, logger,
          kAudioRegulatorStatsInterval, "ZP Audio Regulator");
      mPlayback->SetRegulatorSettings(mRegulatorSpec);
    }
  }
  mInput = head;
  LogAudioLine(logger.Get(), TARNIX_FUNCTION_NAME, "ZPAutoReceiverAudio constructed.");
}

// Receiving is aborted before the chain is taken apart. The mixer source's controller is cleared
// before mMixer, since this may be the last reference to the mixer that the source was added to.
ZPAutoReceiverAudio::~ZPAutoReceiverAudio() {
  CRelayLogger* logger = GetReceiverLogger();
  LogAudioLine(logger, TARNIX_FUNCTION_NAME, "ZPAutoReceiverAudio destruction starting.");
  ZPAutoReceiverAudio::Abort();
  LogAudioLine(logger, TARNIX_FUNCTION_NAME, "ZPAutoReceiverAudio destructed.");
  mInput.Clear();
  mMixerSourceController.Clear();
  mMixer.Clear();
}

// Valid from the end of construction until the destructor clears the controller.
const CSoundMixerSourcePtr& ZPAutoReceiverAudio::GetMixerSource() const { return mMixerSourceController->GetSource(); }

// Unusable arguments throw, while a consumer that does not start is reported as false. A null
// stream fails the cast like one of another class, so the stream can be dereferenced below.
bool ZPAutoReceiverAudio::StartReceiving(const ZPStreamInfoPtr& stream) {
  if (dynamic_cast<ZPStreamInfoAudio*>(stream.Get()) == nullptr) ThrowIfFailed(kResultPointer);
  if (mDelayGovernor == nullptr) {
    // Without a governor there is no endpoint to consume from; only a proxy
    // stream may come without one, and even that cannot be received here.
    if (stream->ProxyMode != kZPProxyModePlayServe) ThrowIfFailed(kResultFail);
    // Both ways through this block throw; only the code differs, kResultPointer for a play-serve
    // proxy stream and kResultFail for the others.
    ThrowIfFailed(kResultPointer);
  }
  // A governor without an endpoint and one whose endpoint cannot receive both give null here and
  // throw.
  ZPReceiveEndpoint* endpoint = dynamic_cast<ZPReceiveEndpoint*>(mDelayGovernor->GetEndpoint().Get());
  ThrowIfNull(endpoint);
  mConsumer = new ZPAudioConsumer(ZPReceiveEndpointPtr(endpoint), stream, mInput, kConsumerChunk, mRegulatorSpec);
  const bool started = StartConsumer();
  // A consumer that did not start is dropped, so that mConsumer does not hold one that is not
  // running.
  if (!started) mConsumer.Clear();
  return started;
}
