#pragma once
// Forwarders: the last stage of a received stream before the client.
//
// ZPAutoForwarder keeps the reordered time line: a continuous output time
// stamp in the forwarder's time scale that starts at the client's baseline
// and advances by the duration of every delivered sample, whatever gaps and
// jitter the source time stamps have. It reports every sample's fate to the
// stream's delay governor and offers the learning governor's statistics to
// the client every 5 s.
//
// ZPAutoPushForwarder adds a mailbox (one sample unless the kind asks for
// more slots) and a thread that hands each sample to the client at its
// delivery time:
//
//   producer: QueueSample(sample, tag)   (DoWriteCommon from the push socket)
//   thread:   mailbox -> sleep until delivery time -> ForwardSample
//
// The receiver that runs a forwarder sets mDelayGovernor, then starts the
// operation; it aborts the operation and clears the governor when it stops.
// Samples are accepted only while the operation is Running.
//
// Locks: the mailbox and its two condition variables live under the control
// agent's lock, which is never held while a sample is delivered. The time
// line is changed only on the forwarder thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/objects/counted_object.h"
#include "base/tasks/control_agent.h"
#include "base/text/string_builder.h"
#include "base/time/time_value.h"
#include "media/codec_format.h"
#include "streaming/client/auto_callbacks.h"
#include "streaming/delay/delay_governor.h"
#include "streaming/delay/live_stream.h"
#include "streaming/endpoint/stream_info.h"
#include "streaming/receive/receiver_hooks.h"
#include "streaming/session/streaming_operation.h"

class CDataSocketRequest;
struct CFramePointer;
struct CSidebandEntry;

// A forwarder's statistics record (MakeStatistics): the receivers' summary
// record with its text forms.
struct ZPAutoForwarderStatistics : ZPAutoReceiverSummary {
  // "[Name:" name " RunningTime:" duration " AverageFPS:" "%.3f" " LastDelay:"
  // duration " LiveStats:" live stats " Stream:" stream ("(null)") "]".
  void Print(CStringBuilder& text) const;
  // "List<ZPAutoForwarderStatistics> = {" " " first ", " others " }".
  static void PrintList(CStringBuilder& text, const std::vector<ZPAutoForwarderStatistics>& list);
};

// The receivers drive a forwarder through ZPReceiverForwarder: they set its
// governor and frame rate and start and abort its delivery thread.
class ZPAutoForwarder : public ZPReceiverForwarder {
 public:
  static constexpr const char* kLegacyName = "ZPAutoForwarderLegacyCtor";

  // Copies the parameters; with callbacks, counts this forwarder in them.
  ZPAutoForwarder(const ZPAutoCallbacksPtr& callbacks, const ZPForwarderParameters& parameters);
  // The older form, which also takes the governor from the start.
  ZPAutoForwarder(const ZPAutoCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                  int32_t overflowPolicy, int32_t timeScale, double baselineSeconds,
                  const char* name = kLegacyName);
  ZPAutoForwarder(const ZPAutoForwarder&) = delete;
  ZPAutoForwarder& operator=(const ZPAutoForwarder&) = delete;

  virtual CStringBuilder GetName();
  // An empty record while the time line has not started.
  virtual ZPAutoForwarderStatistics MakeStatistics(const ZPStreamInfoPtr& stream,
                                                   const ZPLiveStats& liveStats);
  // The reordered time stamp of the next sample (invalid until the time line
  // starts); offset receives the sample's playback delay in output ticks
  // when it could be computed.
  virtual CTimeValue AcquireReorderingTimeStamp(const CCountedPtr<CBitstreamTag>& tag,
                                                CTimeValue& offset);
  // Advances the time line by duration (nothing while it has not started).
  virtual void AccountDelivery(const CTimeValue& duration, int64_t count);
  // Reports the first blocked tag of this forwarder's life to the client.
  virtual void BeginForward(const CCountedPtr<CBitstreamTag>& tag, int64_t queuedTime);
  // Accounts a Success, offers learned statistics (video), and reports the
  // disposition to the governor.
  virtual void CompleteForward(const CCountedPtr<CBitstreamTag>& tag, int64_t count,
                               int64_t queuedTime, int64_t forwardStartTime,
                               const CTimeValue& duration, int32_t disposition);

  void SetDelayGovernor(const ZPDelayGovernorPtr& governor) override;
  ZPDelayGovernorPtr GetDelayGovernor();
  void SetFrameRate(const CFrameRate& rate) override { mFrameRate = rate; }
  // Null: the base has no thread of its own.
  CCountedPtr<CCancelableOperation> GetDeliveryOperation() override { return nullptr; }
  ZPAutoReceiverSummary MakeSummary(const ZPStreamInfoPtr& stream, const ZPLiveStats& liveStats) override;
  const CFrameRate& GetFrameRate() const { return mFrameRate; }
  const ZPAutoCallbacksPtr& GetCallbacks() const { return mCallbacks; }
  const CTimeValue& GetNextTimeStamp() const { return mNextTimeStamp; }
  const CTimeValue& GetFirstTimeStamp() const { return mFirstTimeStamp; }

  CStringBuilder Name;
  int32_t TimeScale;
  int32_t OverflowPolicy;
  double BaselineSeconds;

 protected:
  ~ZPAutoForwarder() override;

  // The program clock (a seam for tests).
  virtual int64_t CurrentTime() const;
  // 1 for an audio forwarder (the governor's sync track), else 0.
  virtual int32_t GetSyncTrack() const { return 0; }
  // The governor's owner's logger, or null.
  static CRelayLoggerPtr GovernorLogger(const ZPDelayGovernorPtr& governor);

  ZPAutoCallbacksPtr mCallbacks;
  // Set and cleared by the receiver while the forwarder thread may read it.
  std::mutex mGovernorLock;
  ZPDelayGovernorPtr mDelayGovernor;
  CFrameRate mFrameRate;
  CTimeValue mNextTimeStamp;
  CTimeValue mFirstTimeStamp;
  CTimeValue mLastDuration;
  CTimeValue mLastOffset;
  CTimeValue mRunningTime;
  int64_t mDeliveredCount = 0;
  int64_t mNextStatsSave = 0;
  bool mBlockedReported = false;

 private:
  // The learned statistics to the client (video forwarders, every 5 s).
  void OfferLearnedStatistics(const ZPDelayGovernorPtr& governor, int64_t completionTime);

  // Guards the snapshot MakeStatistics takes of the time line.
  std::mutex mStatsLock;
};

using ZPAutoForwarderPtr = CCountedPtr<ZPAutoForwarder>;

class ZPAutoPushForwarder : public ZPAutoForwarder,
                            public ZPThreadedOperation,
                            public CUnblockingMechanism {
 public:
  // The operation logs to the callbacks' logger and runs on a new wakable
  // network agent.
  ZPAutoPushForwarder(const ZPAutoCallbacksPtr& callbacks, const ZPForwarderParameters& parameters);
  // The older form: the operation logs to the governor's owner's logger.
  ZPAutoPushForwarder(const ZPAutoCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                      int32_t overflowPolicy, int32_t timeScale, double baselineSeconds,
                      const char* name = kLegacyName);

  // The forwarder's name names the operation too.
  CStringBuilder GetName() override;
  // The forwarder thread.
  CCountedPtr<CCancelableOperation> GetDeliveryOperation() override;

  // E_POINTER without a governor; 0 otherwise, also when the sample is
  // ignored (operation not Running) or dropped by the overflow policy.
  virtual UlqResult QueueSample(const CCountedObjectPtr& sample, const CCountedPtr<CBitstreamTag>& tag);
  // Delivers one sample on the forwarder thread; false ends the thread.
  virtual bool ForwardSample(const CCountedObjectPtr& sample, const CCountedPtr<CBitstreamTag>& tag,
                             int64_t when, int64_t queuedTime) = 0;
  // One written element (and the request's sideband entry at its position)
  // as a sample and its tag.
  virtual bool ExtractSample(const CFramePointer& element, const CSidebandEntry& entry,
                             CCountedObjectPtr& sample, CCountedPtr<CBitstreamTag>& tag) = 0;
  // The push socket's write: every element through QueueSample.
  virtual UlqResult DoWriteCommon(CDataSocketRequest& request);

 protected:
  ~ZPAutoPushForwarder() override;

  void DoRunThreadLoop() override;
  void DoRunThreadCleanupLocked(CControlAgentLock& lock) override;
  void UnblockLocked(CControlAgentLock& lock, int32_t code) override;
  void BlockingSectionFinished() override;

  // Sleeps through the agent until when (program clock); an abort ends it.
  // A seam for tests, which run on a clock of their own.
  virtual void SleepUntil(int64_t when);

  // How many samples the mailbox holds (1 to kMaxMailboxSlots); set by a
  // derived kind's constructor, before the thread starts.
  void SetMailboxSlots(int32_t slots);

 public:
  static constexpr int32_t kMaxMailboxSlots = 64;

 private:
  struct SPending {
    CCountedObjectPtr sample;
    int64_t when = 0;
    int64_t queuedAt = 0;
    CCountedPtr<CBitstreamTag> tag;
  };

  bool MailboxFullLocked() const { return mPendingCount >= static_cast<int32_t>(mPending.size()); }
  // Releases the samples left in the mailbox and frees the slots (the
  // agent's lock is held).
  void FinishThreadLocked();

  MxConditionVariable mSampleAvailable;
  MxConditionVariable mSlotFree;
  // A ring of slots, oldest at mPendingHead; under the agent's lock.
  std::vector<SPending> mPending;
  int32_t mPendingHead = 0;
  int32_t mPendingCount = 0;
  int64_t mWritePosition = 0;
  bool mUnblocked = false;
};

using ZPAutoPushForwarderPtr = CCountedPtr<ZPAutoPushForwarder>;
