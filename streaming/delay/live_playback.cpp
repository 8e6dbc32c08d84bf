/*
 * Plays live video and audio by passing written samples through a queue, a live stream built on
 * the delay governor and an optional conditioning filler. DoWrite reports the samples to the
 * governor and queues them; at the far end either the playback's own thread pumps them into an
 * output, or a caller pulls them through DoRead. Whether an output was given at construction
 * decides between the two for the object's whole life. ZPLivePlayback holds what video and audio
 * share: waiting for first input, idling and leaving on an abort. WaitForInput is of use only
 * before the thread has started, since the queue then belongs to the playback.
 */
#include "streaming/delay/live_playback.h"

#include <algorithm>

#include "audio/sockets/sound_bufferizers.h"
#include "audio/sockets/sound_pull_filler_socket.h"
#include "base/objects/result.h"
#include "base/time/time_base.h"
#include "sockets/core/socket_result.h"
#include "streaming/endpoint/stream_info.h"

namespace {

// The longest single sleep of a thread that has nothing to pump.
constexpr int64_t kIdleStep = 200000000;  // 200 ms
// The gap between two looks at the queue, so new input is noticed about this late at worst.
constexpr int64_t kInputPollStep = 1000000;  // 1 ms
// Limits an output that fails at once to about 50 attempts a second.
constexpr int64_t kPumpAgainPause = 20000000;         // 20 ms
constexpr int64_t kPumpWarningInterval = 5000000000;  // 5 s
// The pump request raises none of its failures: raised through the agent a
// failure would also end the operation, and with it all later playback. The
// failure is answered in the request instead (PumpAgainAfter); the abort's
// stop code still leaves the pump as an exception.
constexpr uint32_t kPlaybackPumpFlags = 0;

// Throws on a null governor or endpoint. Constructors call it in their initialiser lists, so a bad
// governor is refused before the body runs.
CRelayLoggerPtr EndpointLogger(const ZPDelayGovernorPtr& governor) {
  return ThrowIfNull(ThrowIfNull(governor)->GetEndpoint())->GetLogger();
}

// "ZP " kind " Playback (" name ")".
CStringBuilder PlaybackPipeName(const ZPLiveStreamSpec& spec, const char* name) {
  CStringBuilder text("ZP ");
  text << ZPStreamKindName(spec.mSyncTrack) << " Playback (" << (name != nullptr ? name : "(none)") << ")";
  return text;
}

// The conditioning filler's name: the playback's name and " Conditioning".
CStringBuilder ConditioningName(const char* name) {
  CStringBuilder text(name != nullptr ? name : "<null>");
  text << " Conditioning";
  return text;
}

// Whether a push playback pumps again after its pump returned with result
// (the caller has checked that the operation is not going away). The end of
// the stream ends the playback, as does a pump that ended without a failure
// (an open-ended pump stops only on one). A failed read of the conditioned
// stream or a failed write to the output costs the chunk in hand, not the
// rest of the connection: the playback pumps again after a short pause, so
// that an output that keeps failing cannot spin the thread. An abort ends
// the pause at once (the agent throws its stop code). One warning a few
// seconds at most, with the failures not told since, keeps a failure that
// does not clear from flooding the log.
class CPumpRestarts {
 public:
  bool PumpAgainAfter(UlqResult result, const CRelayLoggerPtr& logger, const CAbstractControlAgentPtr& agent,
                      const char* function) {
    // Success and the end of the stream both mean there is nothing left to pump; any other
    // negative result is treated as passing.
    if (result >= 0 || result == kSocketEndOfStream) return false;
    const int64_t now = UTimeBase::Now();
    // mWarned lets the first failure through whatever the clock reads, as mNextWarning has no
    // meaning before it.
    if (!mWarned || now >= mNextWarning) {
      CLogLine line(logger, kLogWarning, function);
      line << "Pump ended with result " << static_cast<int32_t>(result) << " (" << ResultName(result)
           << "); playback goes on.";
      // With a failure every 20 ms, a warning after 5 s reports about 250 untold ones. The count
      // is cleared below so that none is told twice.
      if (mUntold > 0) {
        line.Text().AppendFormat(64, " %lld more failures since the last warning.", static_cast<long long>(mUntold));
      }
      mWarned = true;
      mUntold = 0;
      mNextWarning = now + kPumpWarningInterval;
    } else {
      ++mUntold;
    }
    // The loop body is empty because SleepWithAgent does the sleeping; its false return ends the
    // pause.
    UlqTimeout<0> until = UlqTimeout<0>::FromNow(kPumpAgainPause);
    int64_t step = kNoStep;
    while (SleepWithAgent(until, agent, step)) {
    }
    return true;
  }

 private:
  bool mWarned = false;
  int64_t mNextWarning = 0;
  int64_t mUntold = 0;  // failures since the last warning
};

}  // namespace

// Half a frame period: 25 frames a second give 0.02 s. A zero, negative or NaN rate gives 0 and so
// avoids the division.
double ZPConditioningFillSeconds(const CFrameRate& frameRate) {
  return frameRate.value > 0.0 ? 0.5 / frameRate.value : 0.0;
}

// A quarter of the pump chunk, but at least 64 unless the chunk itself is smaller: 1024 gives 256,
// 200 gives 64 because its quarter is only 50, and 40 stays 40.
int64_t ZPConditioningChunk(int64_t pumpChunk) {
  const int64_t quarter = pumpChunk >> 2;
  return quarter >= 64 ? quarter : std::min<int64_t>(pumpChunk, 64);
}

// ---- ZPLivePlayback

ZPLivePlayback::ZPLivePlayback(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                               const ZPLiveStreamPtr& liveStream, const CAbstractControlAgentPtr& agent)
    : ZPThreadedOperation(EndpointLogger(governor), agent),
      mGovernor(governor),
      mSpec(spec),
      mLiveStream(ThrowIfNull(liveStream)) {}

// The live stream was built on the governor, so it is released first. Clearing by hand fixes this
// order whatever order the members are declared in.
ZPLivePlayback::~ZPLivePlayback() {
  mRegulatorSettings = CRegulatorSpec();
  mLiveStream.Clear();
  mGovernor.Clear();
}

// There is no queue at this level, so waiting is not implemented; the video and audio classes
// override this with WaitForQueue. After the start both levels answer kResultUnexpected.
UlqResult ZPLivePlayback::WaitForInput(int64_t) {
  return mStarted.load() ? kResultUnexpected : kResultNotImpl;
}

bool ZPLivePlayback::HasLiveInput() { return mLiveStream->GetSource()->HasFillInContent(); }

CDataPushSocketPtr ZPLivePlayback::GetInputSocket() { return nullptr; }

// The DoWrite methods look only at whether a watched output is set, and pass that on to the
// governor with each delivery.
void ZPLivePlayback::SetRegulatorSettings(const CRegulatorSpec& settings) { mRegulatorSettings = settings; }

// The thread loops hand this object to their pumps. Throwing the stop code from here is what ends
// a pump that has no length limit once the operation is going away.
void ZPLivePlayback::PumpIteration() {
  ZPThreadedOperation::PumpIteration();
  if (IsGoingAway()) GetAgent()->ThrowAbortCode(kStopCode, false);
}

// Keeps the thread alive in pull mode, where the reader drives the stream and there is nothing to
// pump.
void ZPLivePlayback::IdleUntilAborted() {
  const CAbstractControlAgentPtr agent = GetAgent();
  while (!IsGoingAway()) {
    UlqTimeout<0> until = UlqTimeout<0>::FromNow(kIdleStep);
    int64_t step = kNoStep;
    // The abort is tested between sleep steps as well, so leaving need not wait for the whole 200
    // ms.
    while (!IsGoingAway() && SleepWithAgent(until, agent, step)) {
    }
  }
}

// Polls until the queue holds something, the deadline passes or playback starts. The queue is
// looked at before the clock, so waiting input wins over an expired deadline, and a deadline in
// the past amounts to a single look.
UlqResult ZPLivePlayback::WaitForQueue(CDataQueue& queue, int64_t deadline) {
  while (!mStarted.load()) {
    if (queue.GetCount() > 0) return kResultSuccess;
    const int64_t now = UTimeBase::Now();
    if (deadline <= now) return kSocketTimedOut;
    // Sleeps to the nearer of the next poll and the deadline: with 0.4 ms left it sleeps 0.4 ms,
    // not 1 ms, and then looks at the queue once more. The saturating addition keeps a clock value
    // near the limit from wrapping.
    UlqTimeout<0> until(std::min(SaturatedClockAdd(now, kInputPollStep), deadline));
    int64_t step = kNoStep;
    SleepUntilOrFor(until, step);
  }
  return kResultUnexpected;
}

// ---- ZPLiveVideoPlayback

ZPLiveVideoPlayback::Chain ZPLiveVideoPlayback::MakeChain(const ZPDelayGovernorPtr& governor,
                                                          const ZPLiveStreamSpec& spec,
                                                          const CAbstractControlAgentPtr& agent, const char* name,
                                                          double fillSeconds) {
  // This also refuses a null governor or endpoint, both of which are dereferenced below. The chain
  // is built in a function of its own because the ZPLivePlayback base needs the finished stream
  // before the constructor body can run.
  const CRelayLoggerPtr logger = EndpointLogger(governor);
  Chain chain;
  const CStringBuilder pipeName = PlaybackPipeName(spec, name);
  ThrowIfFailed(MakeZPVideoSamplePipe(chain.pipe, logger, logger, pipeName.GetText(), 0, false, agent,
                                      kSeqPosition, false, nullptr));
  const CBitstreamTimeBasePtr timeBase(governor->GetEndpoint()->GetEndpointTimeBase().Get());
  // The stream reads from the pipe's input socket, so the pipe has to exist first.
  chain.stream = MakeLiveVideoStream(CVideoPullSocketPtr(chain.pipe->GetInputSocket().Get()), governor, spec,
                                     timeBase, name, fillSeconds, 0);
  // No stream: the governor has accepted no stream spec yet (or the stream spec has no
  // frame rate to fill with).
  ThrowIfNull(chain.stream.Get());
  return chain;
}

// Push form: the thread pumps the stream into output. A null output gives the same object as the
// pull form below.
ZPLiveVideoPlayback::ZPLiveVideoPlayback(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                                         int32_t conditioningOption, const CVideoPushSocketPtr& output,
                                         const CAbstractControlAgentPtr& agent, const char* name,
                                         double fillSeconds)
    : ZPLiveVideoPlayback(MakeChain(governor, spec, agent, name, fillSeconds), governor, spec,
                          conditioningOption, output, agent, name) {}

// Pull form: with no output the thread idles and the caller reads from this object.
ZPLiveVideoPlayback::ZPLiveVideoPlayback(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                                         int32_t conditioningOption, const CAbstractControlAgentPtr& agent,
                                         const char* name, double fillSeconds)
    : ZPLiveVideoPlayback(MakeChain(governor, spec, agent, name, fillSeconds), governor, spec,
                          conditioningOption, nullptr, agent, name) {}

ZPLiveVideoPlayback::ZPLiveVideoPlayback(const Chain& chain, const ZPDelayGovernorPtr& governor,
                                         const ZPLiveStreamSpec& spec, int32_t conditioningOption,
                                         const CVideoPushSocketPtr& output, const CAbstractControlAgentPtr& agent,
                                         const char* name)
    : CVideoPushSocket(EndpointLogger(governor)),
      CVideoPullSocket(EndpointLogger(governor)),
      ZPLivePlayback(governor, spec, chain.stream, agent),
      mSamplePipe(chain.pipe),
      mOutput(output) {
  // The chain carries the general stream type, but reading needs its video side. A stream of
  // another type gives null here, which both branches below turn into an exception.
  auto* stream = dynamic_cast<ZPLiveVideoStream*>(chain.stream.Get());
  // Bit 0 inserts the conditioning filler, and bit 1 only changes the filler's last argument. So 1
  // and 3 both condition, while 2 alone does nothing.
  if ((conditioningOption & 1) != 0) {
    const CStringBuilder conditioningName = ConditioningName(name);
    mConditioning = new CVideoPullFillerSocket(
        CVideoPullSocketPtr(ThrowIfNull(stream)), spec.mFrameRate.value,
        CCountedPtr<CBitstreamTagManager>(governor.Get()), EndpointLogger(governor), governor->GetOwnEra(),
        CTimeValue(int64_t{1}), kSeqPosition, conditioningName.GetText(),
        ZPConditioningFillSeconds(spec.mFrameRate), (conditioningOption & 3) == 3);
  } else {
    // Without conditioning the live stream takes the filler's place, so DoRead and the thread loop
    // need not tell the cases apart.
    mConditioning = CVideoPullSocketPtr(ThrowIfNull(stream));
  }
  // Fixed log tag: tests and log readers match it.
  CLogLine(EndpointLogger(governor), kLogVerbose, "ZPLiveVideoPlayback::ZPLiveVideoPlayback")
      << "ZPLiveVideoPlayback constructed.";
}

ZPLiveVideoPlayback::~ZPLiveVideoPlayback() {
  // Fixed log tag: tests and log readers match it.
  CLogLine(ZPLivePlayback::GetLogger(), kLogVerbose, "ZPLiveVideoPlayback::~ZPLiveVideoPlayback")
      << "ZPLiveVideoPlayback destructed.";
  // Released from the reading end back to the source: the conditioning stage draws on the pipe, so
  // the pipe goes last. The base still holds the live stream until its own destructor runs.
  mConditioning.Clear();
  mOutput.Clear();
  mSamplePipe.Clear();
}

UlqResult ZPLiveVideoPlayback::WaitForInput(int64_t deadline) { return WaitForQueue(*mSamplePipe, deadline); }

// Returns the writing side of the pipe itself, not this object, so data written there bypasses
// DoWrite and its report to the governor.
CDataPushSocketPtr ZPLiveVideoPlayback::GetInputSocket() {
  if (mSamplePipe == nullptr) return nullptr;
  return CDataPushSocketPtr(static_cast<CDataQueueOutputSocket*>(mSamplePipe.Get()));
}

int64_t ZPLiveVideoPlayback::DoWrite(CDataSocketRequest& request) {
  // During shutdown the samples are dropped but reported as fully written, so the writer sees no
  // failure.
  if (IsGoingAway()) return request.Complete(kResultSuccess, request.requested);
  // The governor is told before the samples are queued, because the playback thread may take them
  // as soon as they are in the pipe.
  mGovernor->TrackDelivered(&mSpec.mSyncTrack, request.requested, request.GetSideband(),
                            mRegulatorSettings.mWatchedOutput != nullptr);
  return mSamplePipe->GetOutputSocket()->Write(request);
}

int32_t ZPLiveVideoPlayback::DoFlush(bool complete) {
  if (!IsGoingAway()) mSamplePipe->GetOutputSocket()->Flush(complete);
  return 0;
}

// With an output, writers are told what the output wants, so frames can arrive in a form that
// suits their final destination. Otherwise the pipe answers.
CAbstractFrameConversionDest ZPLiveVideoPlayback::GetVideoPushDest(const CAbstractFrameConversionSource* wanted) {
  if (mOutput != nullptr) return mOutput->GetVideoPushDest(wanted);
  return mSamplePipe->GetOutputSocket()->GetVideoPushDest(wanted);
}

// In push mode the thread is the stream's consumer. An outside reader gets the end of the stream
// at once, as it would otherwise take samples away from the output.
int64_t ZPLiveVideoPlayback::DoRead(CDataSocketRequest& request) {
  if (mOutput != nullptr) return request.Complete(kSocketEndOfStream, 0);
  return mConditioning->Read(request);
}

// Zero in push mode matches the immediate end of stream that DoRead reports.
int64_t ZPLiveVideoPlayback::DoGetLength() { return mOutput != nullptr ? 0 : mConditioning->GetLength(); }

// In pull mode the question goes to the pipe's reading side, past the conditioning filler.
CAbstractFrameConversionSource ZPLiveVideoPlayback::GetVideoPullSource(const CAbstractFrameConversionDest* wanted) {
  if (mOutput != nullptr) return CVideoPullSocket::GetVideoPullSource(wanted);
  return mSamplePipe->GetInputSocket()->GetVideoPullSource(wanted);
}

void ZPLiveVideoPlayback::DoRunThreadLoop() {
  // Comes before any pumping, so that callers of WaitForInput stop watching a queue that the pump
  // is about to drain.
  MarkStarted();
  if (mOutput == nullptr) {
    IdleUntilAborted();
    return;
  }
  CPumpRestarts restarts;
  for (;;) {
    // A fresh request for each round lets PumpAgainAfter judge this pump's result alone, without a
    // failure left from the last one.
    CDataSocketRequest request(CFramePointer(), kSeqPosition, kSeqPosition, nullptr, CSocketDeadline::Forever(),
                               GetAgent(), kPlaybackPumpFlags);
    mConditioning->PumpToVideo(mOutput, request, kSeqPosition, nullptr, GetDefaultVideoConversion(), this,
                               "ZPLiveVideoPlayback", false);
    // The abort is tested first, so a pump that ended because of the shutdown is neither logged as
    // a failure nor followed by a pause.
    if (IsGoingAway() || !restarts.PumpAgainAfter(request.result, ZPLivePlayback::GetLogger(), GetAgent(),
                                                  TARNIX_FUNCTION_NAME)) {
      return;
    }
  }
}

// ---- ZPLiveAudioPlayback

ZPLiveAudioPlayback::Chain ZPLiveAudioPlayback::MakeChain(const ZPDelayGovernorPtr& governor,
                                                          const ZPLiveStreamSpec& spec, const CSoundTraits& traits,
                                                          const CAbstractControlAgentPtr& agent, const char* name,
                                                          double fillSeconds) {
  // Mirrors the video chain, except that the pipe's elements are pointers to whole sound buffers,
  // not single samples.
  const CRelayLoggerPtr logger = EndpointLogger(governor);
  Chain chain;
  const CStringBuilder pipeName = PlaybackPipeName(spec, name);
  ThrowIfFailed(MakeZPDataSamplePipe(chain.pipe, CSoundBuffer::GetDataTraits(), logger, pipeName.GetText(), 0,
                                     false, agent, kSeqPosition, false, nullptr));
  const CBitstreamTimeBasePtr timeBase(governor->GetEndpoint()->GetEndpointTimeBase().Get());
  chain.stream = MakeLiveAudioStream(CDataPullSocketPtr(chain.pipe->GetInputSocket().Get()), governor, spec,
                                     traits, timeBase, name, fillSeconds, 0);
  // No stream: the governor has accepted no stream spec yet, or the sound
  // traits are no stream the filler can time (no sample rate).
  ThrowIfNull(chain.stream.Get());
  return chain;
}

// Push form, as for video. pumpChunk sizes the pump's transfers and, through ZPConditioningChunk,
// the pieces fed to the conditioning filler.
ZPLiveAudioPlayback::ZPLiveAudioPlayback(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                                         const CSoundTraits& traits, int32_t conditioningOption,
                                         const CSoundPushSocketPtr& output, const CAbstractControlAgentPtr& agent,
                                         const char* name, double fillSeconds, int64_t pumpChunk)
    : ZPLiveAudioPlayback(MakeChain(governor, spec, traits, agent, name, fillSeconds), governor, spec, traits,
                          conditioningOption, output, agent, name, pumpChunk) {}

// Pull form. pumpChunk still matters here, since the tag bufferizer in front of the filler takes
// its size from it.
ZPLiveAudioPlayback::ZPLiveAudioPlayback(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                                         const CSoundTraits& traits, int32_t conditioningOption,
                                         const CAbstractControlAgentPtr& agent, const char* name,
                                         double fillSeconds, int64_t pumpChunk)
    : ZPLiveAudioPlayback(MakeChain(governor, spec, traits, agent, name, fillSeconds), governor, spec, traits,
                          conditioningOption, nullptr, agent, name, pumpChunk) {}

ZPLiveAudioPlayback::ZPLiveAudioPlayback(const Chain& chain, const ZPDelayGovernorPtr& governor,
                                         const ZPLiveStreamSpec& spec, const CSoundTraits& traits,
                                         int32_t conditioningOption, const CSoundPushSocketPtr& output,
                                         const CAbstractControlAgentPtr& agent, const char* name,
                                         int64_t pumpChunk)
    : CDataPushSocket(CSoundBuffer::GetDataTraits()),
      CSoundPullSocket(traits),
      ZPLivePlayback(governor, spec, chain.stream, agent),
      mSamplePipe(chain.pipe),
      mOutput(output),
      mPumpChunk(pumpChunk) {
  // Checked before the options are looked at, so a stream that is not audio is refused with or
  // without conditioning.
  CSoundPullSocketPtr stream(ThrowIfNull(dynamic_cast<ZPLiveAudioStream*>(chain.stream.Get())));
  // The option bits work as for video. The filler's tolerance is two sample periods, about 42
  // microseconds at 48000 Hz.
  if ((conditioningOption & 1) != 0) {
    // Every tag cuts: each live read's tagged run becomes its own buffer,
    // so the conditioning filler times the runs as the live stream did.
    const CSoundTagBufferizerPullSocketPtr cut(
        new CSoundTagBufferizerPullSocket(stream, nullptr, ZPConditioningChunk(pumpChunk), 0, false));
    const CStringBuilder conditioningName = ConditioningName(name);
    // The live filler refused traits without a sample rate, so the
    // tolerance below divides by a positive rate.
    mConditioning = new CSoundPullFillerSocket(
        CDataPullSocketPtr(cut.Get()), traits, CCountedPtr<CBitstreamTagManager>(governor.Get()),
        EndpointLogger(governor), governor->GetOwnEra(), CTimeValue(int64_t{1}), kSeqPosition,
        conditioningName.GetText(), 2.0 / traits.GetSampleRate(), (conditioningOption & 3) == 3,
        CPhaseVocoderSpec{2048, 32}, int64_t{4096}, -0.1);
  } else {
    // Without the filler no cutting is needed, so the live stream is read directly.
    mConditioning = stream;
  }
}

ZPLiveAudioPlayback::~ZPLiveAudioPlayback() {
  // Same order as for video: the reading end first, the pipe it draws on last.
  mConditioning.Clear();
  mOutput.Clear();
  mSamplePipe.Clear();
}

UlqResult ZPLiveAudioPlayback::WaitForInput(int64_t deadline) { return WaitForQueue(*mSamplePipe, deadline); }

CDataPushSocketPtr ZPLiveAudioPlayback::GetInputSocket() {
  if (mSamplePipe == nullptr) return nullptr;
  return CDataPushSocketPtr(static_cast<CDataQueueOutputSocket*>(mSamplePipe.Get()));
}

int64_t ZPLiveAudioPlayback::DoWrite(CDataSocketRequest& request) {
  if (IsGoingAway()) return request.Complete(kResultSuccess, request.requested);
  // The elements may be read as CSoundBuffer pointers only when the request carries that type.
  // Anything else is passed on to the pipe without being reported.
  if (request.frames.traits.ops == CSoundBuffer::GetDataTraits().ops && request.frames.data != nullptr) {
    auto* const* buffers = reinterpret_cast<CSoundBuffer* const*>(request.frames.data);
    // Each buffer has its own sideband, so buffers are reported one by one, where video reports a
    // whole request at once. Null entries are skipped here but still reach the pipe with the rest.
    for (int64_t i = 0; i < request.requested; ++i) {
      if (buffers[i] == nullptr) continue;
      mGovernor->TrackDelivered(&mSpec.mSyncTrack, 1, buffers[i]->CDataBuffer::GetSideband(),
                                mRegulatorSettings.mWatchedOutput != nullptr);
    }
  }
  return mSamplePipe->GetOutputSocket()->Write(request);
}

int32_t ZPLiveAudioPlayback::DoFlush(bool complete) {
  // Once the operation is going away the queued data will not be played, so there is nothing worth
  // flushing.
  if (!IsGoingAway()) mSamplePipe->GetOutputSocket()->Flush(complete);
  return 0;
}

int64_t ZPLiveAudioPlayback::DoRead(CDataSocketRequest& request) {
  // As for video, the thread is the only consumer in push mode, so an outside reader finds the
  // stream already ended.
  if (mOutput != nullptr) return request.Complete(kSocketEndOfStream, 0);
  return mConditioning->Read(request);
}

int64_t ZPLiveAudioPlayback::DoGetLength() { return mOutput != nullptr ? 0 : mConditioning->GetLength(); }

// Follows the video loop: mark the start, idle without an output, otherwise pump until the stream
// ends or the operation is aborted, pausing after each failure.
void ZPLiveAudioPlayback::DoRunThreadLoop() {
  MarkStarted();
  if (mOutput == nullptr) {
    IdleUntilAborted();
    return;
  }
  const CSampleRateConverterPars pars{0.5, 4194304, 1, false};
  // Lives outside the loop because the warning interval and the count of untold failures must
  // carry over from one pump to the next.
  CPumpRestarts restarts;
  for (;;) {
    CDataSocketRequest request(CFramePointer(), kSeqPosition, kSeqPosition, nullptr, CSocketDeadline::Forever(),
                               GetAgent(), kPlaybackPumpFlags);
    // Passing this object lets PumpIteration break off the pump on an abort.
    mConditioning->PumpToSound(mOutput, request, kSeqPosition, pars, mPumpChunk, this, nullptr);
    if (IsGoingAway() || !restarts.PumpAgainAfter(request.result, ZPLivePlayback::GetLogger(), GetAgent(),
                                                  TARNIX_FUNCTION_NAME)) {
      return;
    }
  }
}
