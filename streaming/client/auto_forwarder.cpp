/*
 * Delivers samples to the client at their playback time and keeps the continuous time line they
 * are stamped on. A writer enters through DoWriteCommon or QueueSample, which stores the sample
 * with the governor's playback time in a small ring. The delivery thread in DoRunThreadLoop takes
 * it out, sleeps until that time and calls ForwardSample. The base class supplies the accounting
 * around a delivery, where AcquireReorderingTimeStamp must have set a first stamp before
 * AccountDelivery counts anything. The agent's lock guards the ring, mGovernorLock the governor
 * pointer and mStatsLock the updates of the running figures.
 */
#include "streaming/client/auto_forwarder.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "base/objects/result.h"
#include "base/time/time_base.h"
#include "net/network_wakable_operation_agent.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/sideband_list.h"
#include "streaming/delay/delay_governor_vocabulary.h"
#include "streaming/delay/learning_delay_governor.h"
#include "streaming/endpoint/link/endpoint.h"
#include "streaming/messages/stream_tag.h"

namespace {

constexpr int64_t kStatsSaveIntervalNs = 5'000'000'000;

// Collects the bytes of the serialized latency database.
class CForwarderStatsByteSink : public CDataPushSocket {
 public:
  // The serializer writes whole 32-bit words.
  CForwarderStatsByteSink() : CDataPushSocket(CDataTraits::Raw(4)) {}
  std::vector<uint8_t> bytes;

 protected:
  // Appends the frames as bytes, so three frames of 4 bytes add 12. A request without data adds
  // nothing but still completes successfully, and a negative count is reported as 0.
  int64_t DoWrite(CDataSocketRequest& request) override {
    const int64_t n = request.requested;
    if (n > 0 && request.frames.data != nullptr) {
      bytes.insert(bytes.end(), request.frames.data, request.frames.data + request.frames.GetByteSize(n));
    }
    return request.Complete(kResultSuccess, n > 0 ? n : 0);
  }
  int32_t DoFlush(bool) override { return 0; }
};

// A negative whole part at either end makes the interval unusable. An empty interval, such as 5 to
// 5, passes.
bool IsUsableInterval(const CTimeValue& begin, const CTimeValue& end) {
  return begin.whole >= 0 && end.whole >= 0 && !(begin > end);
}

// value in units of from per second, as ticks of to per second.
CTimeValue RescaleTicks(CTimeValue value, int32_t from, int32_t to) {
  // Dividing first goes through seconds, with the remainder held in the value's fractional part:
  // 24000 ticks at 48000 per second become 0.5, then 45000 at 90000 per second. The source rate
  // must not be zero, which the callers check.
  value.DivideBy(static_cast<int64_t>(from));
  value.MultiplyBy(static_cast<int64_t>(to));
  return value;
}

void AppendSeconds(CStringBuilder& text, double seconds) {
  const double ns = seconds * 1e9;
  // NaN, infinity or a value beyond the 64-bit range has no defined conversion to an integer, so
  // such durations print as zero. The limit of 9.2e18 ns lies just below the largest 64-bit value.
  const int64_t duration = std::isfinite(ns) && std::fabs(ns) < 9.2e18 ? static_cast<int64_t>(ns) : 0;
  PrintClockDuration(text, duration);
}

}  // namespace

// ---- Statistics record

void ZPAutoForwarderStatistics::Print(CStringBuilder& text) const {
  text << "[Name:" << Name << " RunningTime:";
  AppendSeconds(text, RunningTime);
  // Before anything was delivered the running time is zero, and the rate is given as 0 instead of
  // dividing by it. 300 frames in 10 seconds print as 30.000.
  const double fps = RunningTime != 0.0 ? static_cast<double>(FrameCount) / RunningTime : 0.0;
  text.AppendFormat(32, " AverageFPS:%.3f", fps);
  text << " LastDelay:";
  AppendSeconds(text, LastDelay);
  text << " LiveStats:";
  LiveStats.Print(text);
  text << " Stream:";
  if (Stream != nullptr) {
    Stream->Print(text);
  } else {
    text << "(null)";
  }
  text << "]";
}

void ZPAutoForwarderStatistics::PrintList(CStringBuilder& text,
                                          const std::vector<ZPAutoForwarderStatistics>& list) {
  text << "List<ZPAutoForwarderStatistics> = {";
  bool first = true;
  for (const ZPAutoForwarderStatistics& record : list) {
    text << (first ? " " : ", ");
    record.Print(text);
    first = false;
  }
  text << " }";
}

// ---- ZPAutoForwarder

ZPAutoForwarder::ZPAutoForwarder(const ZPAutoCallbacksPtr& callbacks,
                                 const ZPForwarderParameters& parameters)
    : TimeScale(parameters.TimeScale),
      OverflowPolicy(parameters.OverflowPolicy),
      BaselineSeconds(parameters.BaselineSeconds),
      mCallbacks(callbacks),
      mLastDuration(int64_t{0}),
      mLastOffset(int64_t{0}),
      mRunningTime(int64_t{0}) {
  Name << parameters.Name;
  if (mCallbacks != nullptr) mCallbacks->AdjustForwarderCount(1);
}

ZPAutoForwarder::ZPAutoForwarder(const ZPAutoCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                                 int32_t overflowPolicy, int32_t timeScale, double baselineSeconds,
                                 const char* name)
    : ZPAutoForwarder(callbacks, ZPForwarderParameters(name != nullptr ? name : kLegacyName, timeScale,
                                                       overflowPolicy, baselineSeconds)) {
  // The constructor delegated to has already counted this forwarder with the callbacks, so
  // counting again here would keep the count from returning to zero.
  mDelayGovernor = governor;
}

ZPAutoForwarder::~ZPAutoForwarder() {
  // The count is lowered while the callbacks are still held. Clearing the pointer first would
  // leave the count too high, and the joint delta would outlive the last forwarder.
  if (mCallbacks != nullptr) mCallbacks->AdjustForwarderCount(-1);
  mDelayGovernor.Clear();
  mCallbacks.Clear();
}

CStringBuilder ZPAutoForwarder::GetName() {
  CStringBuilder name;
  name << Name;
  return name;
}

void ZPAutoForwarder::SetDelayGovernor(const ZPDelayGovernorPtr& governor) {
  std::lock_guard<std::mutex> lock(mGovernorLock);
  mDelayGovernor = governor;
}

// Answers a counted copy, so a caller can finish a sample with its governor while SetDelayGovernor
// puts another in place.
ZPDelayGovernorPtr ZPAutoForwarder::GetDelayGovernor() {
  std::lock_guard<std::mutex> lock(mGovernorLock);
  return mDelayGovernor;
}

int64_t ZPAutoForwarder::CurrentTime() const { return UTimeBase::Now(); }

CRelayLoggerPtr ZPAutoForwarder::GovernorLogger(const ZPDelayGovernorPtr& governor) {
  if (governor == nullptr || governor->GetEndpoint() == nullptr) return nullptr;
  return governor->GetEndpoint()->GetLogger();
}

ZPAutoReceiverSummary ZPAutoForwarder::MakeSummary(const ZPStreamInfoPtr& stream, const ZPLiveStats& liveStats) {
  return MakeStatistics(stream, liveStats);
}

ZPAutoForwarderStatistics ZPAutoForwarder::MakeStatistics(const ZPStreamInfoPtr& stream,
                                                          const ZPLiveStats& liveStats) {
  ZPAutoForwarderStatistics record;
  std::lock_guard<std::mutex> lock(mStatsLock);
  // Until the first stamp is set there is nothing to report, and the record goes back with its
  // defaults, without name or stream.
  if (!mNextTimeStamp.IsSet()) return record;
  record.Stream = stream;
  record.LiveStats = liveStats;
  record.Name << Name;
  record.FrameCount = mDeliveredCount;
  // The running figures are in ticks, so 450000 at 90000 per second become 5 seconds. The check
  // keeps a zero rate from being a divisor.
  if (TimeScale > 0) {
    record.RunningTime = mRunningTime.ToDouble() / TimeScale;
    record.LastDelay = mLastOffset.ToDouble() / TimeScale;
  }
  return record;
}

// Answers the stamp for the next sample without advancing it; AccountDelivery does that once the
// sample is delivered. The offset receives the distance from sample start to playback start in
// this forwarder's ticks. Without a governor or with an invalid tag the result is an unset value
// and the offset is left as the caller had it. A delay of zero or less also leaves the offset
// alone and answers the present stamp, which may still be unset.
CTimeValue ZPAutoForwarder::AcquireReorderingTimeStamp(const CCountedPtr<CBitstreamTag>& tag,
                                                       CTimeValue& offset) {
  const ZPDelayGovernorPtr governor = GetDelayGovernor();
  if (governor == nullptr) return CTimeValue();
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "ZPAutoForwarder::AcquireReorderingTimeStamp";
  // The logger is fetched where a line is written: a counted copy on every
  // sample is an atomic on a line that every thread that logs shares.

  const int32_t scale = governor->GetTimeScale();
  CTagTiming timing;
  governor->GetTagTiming(tag, nullptr, false, timing);
  if (!IsUsableInterval(timing.mSampleStart, timing.mSampleEnd) ||
      !IsUsableInterval(timing.mPlaybackStart, timing.mPlaybackEnd)) {
    const CRelayLoggerPtr logger = GovernorLogger(governor);
    CLogLine line(logger, kLogVerbose, kFunction);
    line << Name << " invalid tag to AcquireReorderingTimeStamp(): ";
    if (tag != nullptr) tag->Print(line.Text());
    return CTimeValue();
  }

  const CTimeValue start = timing.mPlaybackStart;  // S, on the stream's time base
  const CTimeValue delay = start - timing.mSampleStart;  // D = S - P
  if (mCallbacks != nullptr && start.whole >= 0 && scale > 0 && delay > CTimeValue(int64_t{0})) {
    if (!mNextTimeStamp.IsSet()) {
      // The first forwarder of the client puts its stream at the baseline;
      // the others keep their distance to it in presentation time.
      CTimeValue proposed = CTimeValue(BaselineSeconds) * static_cast<int64_t>(scale);
      // With a baseline of 10 seconds at 90000 ticks, a video start of 450000 proposes 900000 -
      // 450000 = 450000 and lands on 900000. Audio starting at 459000 receives the same 450000 and
      // lands on 909000, keeping its distance of 0.1 seconds to the video.
      proposed -= start;
      const CTimeValue joint = mCallbacks->AcquireJointDelta(proposed);
      CTimeValue first = start + joint;
      // A later stream can start so far before the first one that the shift takes it below zero.
      // If the first started at 2000000, the shift is -1100000, and a start at 1000000 gives
      // -100000, which is replaced by 1.
      if (!(first > CTimeValue(int64_t{0}))) {
        CLogLine(GovernorLogger(governor), kLogError, kFunction)
            << Name << " ended up with a bad starting timestamp, the baseline timestamp needs to be higher.";
        first = CTimeValue(int64_t{1});
      }
      CTimeValue stamp = RescaleTicks(first, scale, TimeScale);
      // A positive tick can shrink below 1 at a coarser rate: 1 at 90000 per second is a third of
      // a tick at 30000.
      if (stamp < CTimeValue(int64_t{1})) stamp = CTimeValue(int64_t{1});
      {
        std::lock_guard<std::mutex> lock(mStatsLock);
        mNextTimeStamp = stamp;
        mFirstTimeStamp = stamp;
      }
      const CRelayLoggerPtr logger = GovernorLogger(governor);
      CLogLine line(logger, kLogVerbose, kFunction);
      line << Name << " initial reordered timestamp set to ";
      stamp.Print(line.Text());
      line << " based on a source start presentation timestamp of ";
      start.Print(line.Text());
      line << ", joint delta is ";
      joint.Print(line.Text());
      line << ".";
    }
    // Unlike the first stamp, the offset is worked out anew for each sample with a positive delay,
    // so it follows changes in the delay.
    offset = RescaleTicks(delay, scale, TimeScale);
    std::lock_guard<std::mutex> lock(mStatsLock);
    mLastOffset = offset;
  }
  return mNextTimeStamp;
}

// Stamps advance by the delivered durations and not by the source's times, so a gap in the stream
// leaves no gap here: 900000 plus a duration of 3000 gives 903000 for the next sample. Calls made
// before the first stamp is set count nothing.
void ZPAutoForwarder::AccountDelivery(const CTimeValue& duration, int64_t count) {
  std::lock_guard<std::mutex> lock(mStatsLock);
  if (!mNextTimeStamp.IsSet()) return;
  mNextTimeStamp += duration;
  mRunningTime += duration;
  mLastDuration = duration;
  mDeliveredCount += count;
}

void ZPAutoForwarder::BeginForward(const CCountedPtr<CBitstreamTag>& tag, int64_t) {
  // Bit 0 of the tag's position marks a blocked sample. The flag is set before the callbacks are
  // tested, so the report is attempted once in the forwarder's life.
  if (mBlockedReported || (ZPGetTagPosition(tag) & 1) == 0) return;
  mBlockedReported = true;
  if (mCallbacks == nullptr) return;
  // Fixed log tag: tests and log readers match it.
  CLogLine(mCallbacks->GetLogger(), kLogInfo, "ZPAutoForwarder::BeginForward")
      << "Received first blocked frame, reporting it to the client.";
  mCallbacks->FirstBlockedFrame();
}

void ZPAutoForwarder::CompleteForward(const CCountedPtr<CBitstreamTag>& tag, int64_t count,
                                      int64_t queuedTime, int64_t forwardStartTime,
                                      const CTimeValue& duration, int32_t disposition) {
  const int64_t completion = CurrentTime();
  const ZPDelayGovernorPtr governor = GetDelayGovernor();
  // Only a successful delivery moves the time line and may offer statistics, and a forwarder on
  // track 1 makes no offer. The governor below is told of every disposition, failures included.
  if (disposition == kZPTagDispositionSuccess) {
    AccountDelivery(duration, count);
    if (GetSyncTrack() != 1) OfferLearnedStatistics(governor, completion);
  }
  if (governor != nullptr) {
    const int32_t track = GetSyncTrack();
    governor->TrackTagDisposition(&track, tag, disposition, queuedTime, forwardStartTime, completion);
  }
}

void ZPAutoForwarder::OfferLearnedStatistics(const ZPDelayGovernorPtr& governor, int64_t completionTime) {
  // The first call finds no schedule and only sets one. With a first completion at 1 s the offer
  // falls due at 6 s: a completion at 3 s changes nothing, and one at 6.1 s makes the offer and
  // schedules the next for 11.1 s. A failed save is rescheduled in the same way, so it is not
  // retried on each sample.
  if (mNextStatsSave != 0 && mNextStatsSave <= completionTime) {
    auto* learning = dynamic_cast<ZPLearningDelayGovernor*>(governor.Get());
    // A missing governor, or one that does not learn, fails the cast and is passed over without a
    // log line.
    if (learning != nullptr && learning->ShouldSaveDatabase()) {
      CCountedPtr<CForwarderStatsByteSink> sink(new CForwarderStatsByteSink());
      const bool saved = learning->SaveToStream(sink.Get());
      if (saved && !sink->bytes.empty()) {
        if (mCallbacks != nullptr) mCallbacks->StoreLatencyStats(sink->bytes);
      } else {
        // Fixed log tag: tests and log readers match it.
        CLogLine(GovernorLogger(governor), kLogError, "ZPAutoForwarder::CompleteForward")
            << "Could not save stats to builtin prefs.";
      }
    }
  }
  // Scheduled when due or not yet scheduled; a steady stream of deliveries
  // must not keep pushing the next offer away.
  if (mNextStatsSave == 0 || mNextStatsSave <= completionTime) {
    mNextStatsSave = SaturatedClockAdd(completionTime, kStatsSaveIntervalNs);
  }
}

// ---- ZPAutoPushForwarder

ZPAutoPushForwarder::ZPAutoPushForwarder(const ZPAutoCallbacksPtr& callbacks,
                                         const ZPForwarderParameters& parameters)
    : ZPAutoForwarder(callbacks, parameters),
      ZPThreadedOperation(callbacks != nullptr ? callbacks->GetLogger() : CRelayLoggerPtr(),
                          CCountedPtr<CAbstractControlAgent>(new CNetworkWakableOperationAgent())),
      mPending(1) {
  mSampleAvailable.Init();
  mSlotFree.Init();
}

ZPAutoPushForwarder::ZPAutoPushForwarder(const ZPAutoCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                                         int32_t overflowPolicy, int32_t timeScale, double baselineSeconds,
                                         const char* name)
    : ZPAutoForwarder(callbacks, governor, overflowPolicy, timeScale, baselineSeconds, name),
      ZPThreadedOperation(GovernorLogger(governor),
                          CCountedPtr<CAbstractControlAgent>(new CNetworkWakableOperationAgent())),
      mPending(1) {
  // In this form the thread's logger comes from the governor's endpoint and not from the
  // callbacks, so it is null when either is missing.
  mSampleAvailable.Init();
  mSlotFree.Init();
}

CCountedPtr<CCancelableOperation> ZPAutoPushForwarder::GetDeliveryOperation() {
  return CCountedPtr<CCancelableOperation>(this);
}

ZPAutoPushForwarder::~ZPAutoPushForwarder() {
  mPending.clear();
  mSampleAvailable.Delete();
  mSlotFree.Delete();
}

CStringBuilder ZPAutoPushForwarder::GetName() { return ZPAutoForwarder::GetName(); }

// The size changes only while the ring is empty, because assign would throw away waiting samples;
// otherwise the request is ignored silently. Clamping 0 or a negative number to 1 also keeps the
// index arithmetic from dividing by zero.
void ZPAutoPushForwarder::SetMailboxSlots(int32_t slots) {
  const int32_t bounded = std::clamp<int32_t>(slots, 1, kMaxMailboxSlots);
  CControlAgentLock lock(GetAgent());
  if (mPendingCount == 0) {
    mPending.assign(static_cast<size_t>(bounded), SPending{});
    mPendingHead = 0;
  }
}

UlqResult ZPAutoPushForwarder::QueueSample(const CCountedObjectPtr& sample,
                                           const CCountedPtr<CBitstreamTag>& tag) {
  const ZPDelayGovernorPtr governor = GetDelayGovernor();
  if (governor == nullptr) return kResultPointer;
  // The governor is asked before the agent's lock is taken, so its work does not hold up the
  // delivery thread.
  const int64_t when = governor->GetTagPlaybackTime(tag);

  CCountedPtr<CAbstractControlAgent> agent = GetAgent();
  CControlAgentLock lock(agent);
  // When the delivery thread is not running the sample is dropped but reported as taken, so the
  // writer sees no error.
  if (GetState() != kStateRunning) return kResultSuccess;
  MxCriticalSection* section = lock.GetCriticalSection();

  const int64_t now = CurrentTime();
  // The writer may wait for a free slot until 5 ms after the sample's own playback time. A sample
  // due in 40 ms waits up to 45 ms, while one that is 10 ms late gives -5 and is not waited for at
  // all.
  const int64_t lead = SaturatedClockDifference(when, now) / 1'000'000;  // ms, toward zero
  const int64_t wait = lead + 5;
  if (MailboxFullLocked()) {
    bool woken = false;
    if (wait >= 0) woken = mSlotFree.Sleep(section, wait * 1'000'000);
    if (!woken) {
      // The output unit has overflowed: the client is slower than the stream.
      const int64_t late = CurrentTime();
      // The same 5 ms of grace are subtracted, so a sample already 20 ms past its time counts as
      // 15 ms of overflow.
      const int64_t overflowMs = SaturatedClockDifference(late, when) / 1'000'000 - 5;
      if (OverflowPolicy != 0) {
        // The lock is released before the governor and the logger are called, so the delivery
        // thread can go on meanwhile.
        lock.Unlock();
        const int32_t track = GetSyncTrack();
        governor->TrackTagDisposition(&track, tag, kZPTagDispositionPushOverflow, now, late, 0);
        // Both dropping policies say so: a sample lost here never reaches the
        // camera or the speaker, and the governor's disposition statistics
        // only show a share of them every half minute. The forwarders' other
        // discards are one line each as well, so a stalled consumer is seen
        // in the log with the pictures and blocks it cost.
        // Fixed log tag: tests and log readers match it.
        CLogLine line(ZPThreadedOperation::GetLogger(), kLogWarning, "ZPAutoPushForwarder::QueueSample");
        line << GetName();
        line.Text().AppendFormat(48, " output unit overflowed by %" PRId64 "ms, dropping sample: ", overflowMs);
        if (tag != nullptr) tag->Print(line.Text());
        return kResultSuccess;
      }
      CLogLine line(ZPThreadedOperation::GetLogger(), kLogWarning, "ZPAutoPushForwarder::QueueSample");
      line << GetName();
      line.Text().AppendFormat(48, " output unit overflowed by %" PRId64 "ms.", overflowMs);
    }
    // Reached under the waiting policy, without a time limit, and also after a successful first
    // wait, since another writer may have filled the slot in between. A sleep that ends without a
    // wake-up becomes a failure for the writer.
    if (MailboxFullLocked() && !mSlotFree.Sleep(section, -1)) return kResultFail;
  }
  const size_t slots = mPending.size();
  if (MailboxFullLocked()) {
    // Woken with every slot still taken: the newest waiting sample is
    // released and replaced, as the single slot's occupant would be.
    --mPendingCount;
  }
  // The free slot lies mPendingCount places after the oldest sample and wraps around: with 3
  // slots, head 2 and one waiting, the index is (2 + 1) % 3 = 0.
  SPending& slot = mPending[(static_cast<size_t>(mPendingHead) + static_cast<size_t>(mPendingCount)) % slots];
  slot.sample = sample;
  slot.when = when;
  slot.queuedAt = now;
  slot.tag = tag;
  ++mPendingCount;
  mSampleAvailable.WakeAll();
  return kResultSuccess;
}

// Each round takes the oldest sample under the agent's lock, then waits and delivers without it.
// The thread ends when the wait for a sample fails or ForwardSample answers false.
void ZPAutoPushForwarder::DoRunThreadLoop() {
  for (;;) {
    CCountedObjectPtr sample;
    CCountedPtr<CBitstreamTag> tag;
    int64_t when = 0;
    int64_t queuedAt = 0;
    {
      CControlAgentLock lock(GetAgent());
      bool taken = false;
      {
        // Marks the wait as one that UnblockLocked may interrupt. The section closes before the
        // lock is released further down.
        CBlockingSectionLocked blocking(lock, this);
        if (mPendingCount == 0) {
          if (!mSampleAvailable.Sleep(lock.GetCriticalSection(), -1)) return;
        }
        if (mPendingCount > 0) {
          SPending& slot = mPending[static_cast<size_t>(mPendingHead)];
          sample = std::move(slot.sample);
          // The slot must not keep a reference after the move, or the sample would stay alive in
          // the ring during and after its delivery.
          slot.sample.Clear();
          tag = std::move(slot.tag);
          slot.tag.Clear();
          when = slot.when;
          queuedAt = slot.queuedAt;
          mPendingHead = static_cast<int32_t>((static_cast<size_t>(mPendingHead) + 1) % mPending.size());
          --mPendingCount;
          // The slot is freed before the sleep for the playback time, so a writer can queue the
          // next sample while this one still waits. Even with a single slot, two samples can
          // therefore be in hand.
          mSlotFree.WakeAll();
          taken = true;
        }
      }
      if (!taken) {
        // Woken with nothing to do: let the agent raise a pending abort
        // outside the lock, then wait again.
        lock.Unlock();
        GetAgent()->CheckAbort();
        continue;
      }
    }
    SleepUntil(when);
    if (!ForwardSample(sample, tag, when, queuedAt)) return;
  }
}

// The deadline is an absolute time set up once, so a sleep that ends early resumes toward the same
// moment and does not lengthen the wait.
void ZPAutoPushForwarder::SleepUntil(int64_t when) {
  UlqTimeout<0> deadline(when);
  int64_t step = kNoStep;
  while (SleepWithAgent(deadline, GetAgent(), step)) {
  }
}

// Releases what was never delivered and wakes the writers. Without that wake-up, a writer waiting
// without a time limit would stay blocked, since no delivery thread is left to free a slot. The
// caller holds the agent's lock.
void ZPAutoPushForwarder::FinishThreadLocked() {
  for (SPending& slot : mPending) slot = SPending{};
  mPendingHead = 0;
  mPendingCount = 0;
  mSlotFree.WakeAll();
}

void ZPAutoPushForwarder::DoRunThreadCleanupLocked(CControlAgentLock& lock) {
  ZPThreadedOperation::DoRunThreadCleanupLocked(lock);
  FinishThreadLocked();
}

// The flag lets one wake-up through per blocking section; repeated requests do nothing until
// BlockingSectionFinished clears it. The woken thread may find the ring empty, and the loop then
// checks for an abort.
void ZPAutoPushForwarder::UnblockLocked(CControlAgentLock&, int32_t) {
  if (mUnblocked) return;
  mUnblocked = true;
  mSampleAvailable.WakeAll();
}

void ZPAutoPushForwarder::BlockingSectionFinished() { mUnblocked = false; }

// Turns each element of a write into a sample and queues it. An element that cannot be extracted
// is logged and skipped but still counts as processed, whereas a queueing error ends the loop. If
// the second of three elements fails to queue, the request reports 2 processed with that error.
UlqResult ZPAutoPushForwarder::DoWriteCommon(CDataSocketRequest& request) {
  // A request with kSeqPosition continues where the last write ended; any other position restarts
  // the count from there.
  if (request.position != kSeqPosition) mWritePosition = request.position;
  CFramePointer element = request.frames;
  int64_t processed = 0;
  for (int64_t i = 0; i < request.requested; ++i) {
    // The entry found may belong to a later position than the element's, so ExtractSample decides
    // whether the two make a usable sample.
    const CSidebandEntry entry = request.GetSideband().FindAtOrAfter(mWritePosition);
    CCountedObjectPtr sample;
    CCountedPtr<CBitstreamTag> tag;
    bool stop = false;
    if (!ExtractSample(element, entry, sample, tag)) {
      // Fixed log tag: tests and log readers match it.
      CLogLine(ZPThreadedOperation::GetLogger(), kLogError, "ZPAutoPushForwarder::DoWriteCommon")
          << GetName() << " got invalid write parameters.";
    } else {
      const UlqResult result = QueueSample(sample, tag);
      request.SetResult(result, -1, true);
      stop = result < 0;
    }
    ++mWritePosition;
    element.Advance(1);
    ++processed;
    if (stop) break;
  }
  request.SetResult(request.result, processed);
  request.Finish();
  return request.result;
}
