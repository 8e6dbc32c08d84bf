#pragma once
// ZPDelayGovernor: decides when every sample of one receiver group plays and
// watches how late the samples arrive. The group's video, main-audio and
// microphone streams share one governor (tracks 0, 1, 2):
//
//   - it accepts each stream's ZPLiveStreamSpec; the first accepted one fixes
//     the time scale and installs the PTS tag manager;
//   - it maps sample times to playback times (here a fixed delay, mMinDelay;
//     the automatic governors move it);
//   - every delivered sample becomes a latency sample (latency_samples.cpp:
//     statistics, spike mode, the summary handed to the endpoint);
//   - it records the fate of every sample, finds the pipeline stage behind a
//     discard and keeps per-disposition statistics;
//   - it writes a frame log when the endpoint's logger offers one.
//
// Threads and locks: streams, playbacks and forwarders call in from their
// own threads. mLock (recursive) guards the tag-manager installation, the
// window sizes, the statistics, the spike state and the dispositions; log
// lines and notifications are produced after it is left. Media threads never
// wait for it: a delivery pushes its latency sample onto a lock-free stack
// and only tries the lock to drain it. The mapping operations take no lock in
// this class.
#include <atomic>
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/threads/mx_threads.h"
#include "base/time/time_value.h"
#include "media/bitstream_tag_manager.h"
#include "sockets/filler/filler_era.h"
#include "streaming/delay/delay_governor_vocabulary.h"
#include "streaming/delay/latency_stats.h"
#include "streaming/endpoint/link/endpoint.h"

class CBitstreamPTSTagManager;
class CCpuLoadMeter;
class CSidebandList;
struct ZPLiveStats;
class CStringBuilder;
class CTSPlayerComputedPTS;

inline constexpr int32_t kZPGovernorTrackCount = 3;
inline constexpr int32_t kZPDispositionCount = 10;

// The notification codes the governors raise.
inline constexpr int32_t kZPNotifySpikeModeStarted = 515;
inline constexpr int32_t kZPNotifySpikeModeEnded = 516;
inline constexpr int32_t kZPNotifyLatencyIncreased = 517;
inline constexpr int32_t kZPNotifyLargeDiscardSpike = 518;
inline constexpr int32_t kZPNotifyLatencyDecreased = 519;

// Per disposition 0..9: the latency attributed to it and the frames' whole
// pipeline span, in seconds.
struct ZPDispositionStats {
  ZPRunningStats mAttributed[kZPDispositionCount];
  ZPRunningStats mTotal[kZPDispositionCount];

  // "[" name ":[R=" attributed " T=" total "]" ... (dispositions 1..9) "]".
  void Print(CStringBuilder& text) const;
};

// One delivered sample on its way from a media thread to the statistics.
// The time after the output regulator travels with it, so that the media
// threads never touch the windows that a resync reads under the lock.
struct ZPLatencySample {
  CTimeValue mQueueTime;  // QTS in time-base units; unset when the tag has none
  int64_t mTime = 0;      // program clock when delivered
  double mLatency = 0.0;  // seconds; 0 when the sample carries only mPostRegulation
  ZPLatencySample* mNext = nullptr;
  int32_t mTrack = 0;
  double mPostRegulation = -1.0;  // seconds; below 0: none
};

class ZPDelayGovernor : public CBitstreamTagManager {
 public:
  // Needs an endpoint with a logger (else E_POINTER is thrown). era null:
  // a new plain era.
  ZPDelayGovernor(const ZPEndpointPtr& endpoint, const ZPDelayGovernorSettings& settings,
                  const CCountedPtr<CFillerEra>& era);
  ZPDelayGovernor(const ZPDelayGovernor&) = delete;
  ZPDelayGovernor& operator=(const ZPDelayGovernor&) = delete;

  // ---- Tag-manager part

  // The tag manager's time scale; 0 before the first accepted spec.
  int32_t GetTimeScale() const override;
  // The tag's sample and playback span (see the time mapping in the .cpp).
  void GetTagTiming(const CCountedPtr<CBitstreamTag>& tag, const CTimeValue* duration,
                    bool durationOnSampleSide, CTagTiming& timing) override;
  // The playback start when both spans are valid, else unset.
  CTimeValue GetPresentationTime(const CCountedPtr<CBitstreamTag>& tag) override;
  // A copy of the PTS tag: computed presentation time set to newTime (when
  // given and >= 0), event times firstEventToForget..16 cleared (1..16).
  CCountedPtr<CBitstreamTag> MakeRetimedTag(const CCountedPtr<CBitstreamTag>& tag,
                                            const CTimeValue* newTime, int32_t firstEventToForget,
                                            bool shiftEventTimes) override;
  CCountedPtr<CBitstreamTag> MakeTagCopy(const CCountedPtr<CBitstreamTag>& tag) override;

  // ---- Governor operations

  // Whether the receivers leave their consumers unregulated (no watched
  // queue, no balance account). No governor here opts out.
  virtual bool DisablesRegulation() const { return false; }
  virtual int64_t GetReadSlack() const { return mSettings.mReadSlack; }
  virtual int64_t GetReleaseLead() const { return mSettings.mReleaseLead; }
  virtual int64_t GetMinDelay() const { return mSettings.mMinDelay; }
  virtual int64_t GetUntimedDelay() const { return mSettings.mUntimedDelay; }
  // Program-clock ns.
  virtual int64_t GetTagReleaseTime(const CCountedPtr<CBitstreamTag>& tag);
  virtual int64_t GetReleaseTime(const CTimeValue& sampleTime);
  virtual int64_t GetTagPlaybackTime(const CCountedPtr<CBitstreamTag>& tag);
  virtual int64_t GetPlaybackTime(const CTimeValue& sampleTime);
  // Sample interval -> playback interval (time-base units). The flags and
  // noWait matter to the automatic governors; with noWait a busy lock gives
  // the invalid mapping there.
  virtual CTimeMapping SampleToPlayback(const CTimeInterval& sample, bool includeStart = true,
                                        bool includeEnd = true, bool noWait = false);
  virtual CTimeMapping PresentationToPlayback(const CTimeInterval& presentation,
                                              bool includeStart = true, bool includeEnd = true);
  virtual bool IgnoresTagEvents() const { return false; }
  virtual bool UsesAutomaticDelay() const { return false; }
  virtual bool VerifyStreamSpec(const ZPLiveStreamSpec& spec, bool addedStream);
  virtual void TrackDelivered(const int32_t* track, int64_t count, const CSidebandList& sideband,
                              bool regulator);
  // The statistics are printed only when their period's line is written.
  virtual void TrackFilled(const int32_t* track, int64_t count, const CSidebandList& sideband,
                           const char* streamName, const ZPLiveStats* streamStatistics);
  virtual void CheckResyncing(const ZPLiveStreamSpec& spec, bool fillIn);
  // queued, delivered, accepted: program-clock ns, 0 when absent.
  virtual void TrackTagDisposition(const int32_t* track, const CCountedPtr<CBitstreamTag>& tag,
                                   int32_t disposition, int64_t queued, int64_t delivered,
                                   int64_t accepted);
  virtual int64_t GetPresentationDelay();
  // The statistics a resync works from, copied into out; false when there
  // are none. The base: mLatencyStats.
  virtual bool GetResyncLatencyStats(bool longTerm, const ZPTargetDelayProfile* profile,
                                     CStringBuilder* text, ZPLatencyStats& out);
  // Appends the text the last GetResyncLatencyStats would have written into
  // its text, for a caller that has held the governor lock since that call
  // (nothing the text shows has changed). A resync only logs the text when
  // it syncs, so it asks for it then instead of formatting it on every check.
  // The base writes none.
  virtual void PrintResyncLatencyStats(CStringBuilder& text);
  // The reference of the load rule of the spike classification (a copy).
  virtual ZPLatencyStats GetSpikeReferenceStats();
  virtual void ReportLatencySummary(int64_t time, const ZPLatencySummary& longTermSummary);
  // Drains the pending latency samples; waitForLock false only tries the
  // lock and leaves them queued when it is busy.
  virtual void ProcessLatencySamples(bool waitForLock);

  // ---- Non-virtual

  // Capacities of the video and audio windows (see the .cpp).
  void SetWindowSizes(int32_t videoCount, int32_t audioCount);
  ZPDispositionStats GetDispositionStats(bool overall, int32_t track);
  void TrackTagDispositionWithoutTimes(const int32_t* track, const CCountedPtr<CBitstreamTag>& tag,
                                       int32_t disposition);

  const ZPDelayGovernorSettings& GetSettings() const { return mSettings; }
  // What the live streams build their fillers on: the PTS tag manager (null
  // until the first stream spec is accepted), the era that all live fillers
  // of the group share and the one of their conditioning fillers.
  CCountedPtr<CBitstreamTagManager> GetStreamTagManager() const;
  const CCountedPtr<CFillerEra>& GetSharedEra() const { return mSharedEra; }
  const CCountedPtr<CFillerEra>& GetOwnEra() const { return mOwnEra; }
  const ZPEndpointPtr& GetEndpoint() const { return mEndpoint; }
  MxCriticalSection& GetLock() { return mLock; }
  // Spike state, for the statistics view: the track in spike mode (-1 none).
  int32_t GetSpikeTrack();
  int64_t GetElectiveSpikes();
  // The last latency sample of track (seconds; 0 for a track out of range),
  // read without the lock, as the statistics view does: the one writer
  // stores it atomically.
  double GetLastLatency(int32_t track) const {
    if (track < 0 || track >= kZPGovernorTrackCount) return 0.0;
    return std::atomic_ref<double>(const_cast<double&>(mLastLatency[track])).load(std::memory_order_relaxed);
  }
  // Copies of the statistics, under the lock.
  ZPLatencyStats GetLatencyStats();
  ZPShortTermStats GetRecentStats();
  ZPShortTermStats GetPostRegulationStats();

 protected:
  ~ZPDelayGovernor() override;

  // The program clock; the schedules of the governor (spike notices, frame
  // statistics, summaries, resync checks) read it through here.
  virtual int64_t CurrentTime() const;
  // The machine's processor load 0..1 for the load rule (the meter is made
  // on first use; none: 0). Under mLock.
  virtual double SampleProcessorLoadLocked();

  CTimeValue NowAsPosition(int64_t now) const;
  CTimeValue DurationAsUnits(int64_t ns) const;
  int64_t PositionAsTicks(const CTimeValue& position) const;
  // The installed tag manager, referenced (null before the first spec).
  CCountedPtr<CBitstreamPTSTagManager> GetTagManager() const;
  // Whether a tag manager is set, without a counted copy of it.
  bool HasTagManager() const;
  // Queues a notification on the endpoint; a failed allocation sends
  // nothing.
  void Notify(int32_t code, const char* message, int64_t par0, double par1, double par2,
              const char* par3);
  void WriteFrameLogLine(LogLevel level, const CStringBuilder& text);
  static const char* TrackName(int32_t track);

  MxCriticalSection mLock;
  ZPEndpointPtr mEndpoint;
  CRelayLoggerPtr mLogger;
  ZPDelayGovernorSettings mSettings;
  ZPLatencyStats mLatencyStats;
  ZPShortTermStats mRecentStats;
  ZPShortTermStats mLongStats;
  bool mCresting = false;
  CCountedPtr<CFillerEra> mSharedEra;
  CCountedPtr<CFillerEra> mOwnEra;
  double mMaxLatency = 0.0;
  int64_t mSpikeStart = 0;
  int32_t mSpikeTrack = -1;
  int64_t mElectiveSpikes = 0;
  std::atomic<int64_t> mLastSummaryTime{0};
  CTimeValue mLastQueueTime[kZPGovernorTrackCount];
  double mLastLatency[kZPGovernorTrackCount] = {};
  int64_t mSettleUntil = 0;
  ZPShortTermStats mPostRegulationStats;
  double mPostRegulationLevel = 0.0;
  ZPTagEventIntervalStats mEventIntervals[kZPGovernorTrackCount];
  ZPDispositionStats mCurrentDispositions[kZPGovernorTrackCount];
  ZPDispositionStats mOverallDispositions[kZPGovernorTrackCount];
  std::atomic<int64_t> mNextFrameStatsTime[kZPGovernorTrackCount] = {};
  std::atomic<int64_t> mNextNetworkStatsTime{0};
  int64_t mLastDiscardSpikeTime[kZPDispositionCount] = {};
  CCpuLoadMeter* mCpuLoadMeter = nullptr;
  int64_t mLastLoadTime = 0;
  double mCpuLoad = 0.0;
  int64_t mLastDisturbanceTime = 0;
  // The first live connection's disturbance time, looked up outside the lock
  // (the lookup takes the endpoint's routing locks) at most every 200 ms.
  std::atomic<int64_t> mConnectionDisturbance{0};
  std::atomic<int64_t> mNextDisturbanceLookup{0};
  MxCriticalSection mFrameLogLock;
  CRelayLoggerPtr mFrameLog;
  std::atomic<int64_t> mFrameCount[kZPGovernorTrackCount] = {};
  std::atomic<ZPLatencySample*> mPendingSamples{nullptr};

 private:
  // One drained batch under mLock; returns the batch maximum.
  struct BatchMax {
    double latency = 0.0;
    int64_t time = 0;
    double threshold = 0.0;
    int32_t track = -1;
  };
  void ProcessSampleLocked(const ZPLatencySample& sample, BatchMax& batch);
  bool IsLoadSpikeLocked(const ZPLatencySample& sample, int32_t normalCount);
  void WriteFrameLogHeader();
  void LogNetworkStats();

  // Guards the tag-manager pointer only (installed under mLock, read by the
  // media threads without it).
  mutable MxCriticalSection mTagManagerLock;
  CCountedPtr<CBitstreamPTSTagManager> mTagManager;
  // What the media threads ask of the installed manager on every block,
  // stored with it: reading them takes neither the lock (whose entry writes
  // its line from every thread) nor a counted copy of the manager.
  std::atomic<bool> mHasTagManager{false};
  std::atomic<int32_t> mTagManagerTimeScale{0};
};
using ZPDelayGovernorPtr = CCountedPtr<ZPDelayGovernor>;
