#pragma once
// ZPAutoReceiverGroup: turns a receive endpoint's stream table into running
// receivers. As a notifier of the endpoint it picks one channel of each new
// table, chooses the streams to tune in (one video stream, the audio of
// tracks 1-4, the log stream) and keeps one receiver per tuned-in stream:
// made, reused or retired as streams come and go. It opens and closes the
// sample sink's delivery sections, makes the one learning delay governor
// its receivers share, and steers video selection below a bit-rate limit
// once decoding has fallen back to software.
//
//   group->StartWithSession(session);   // registers with the endpoint
//   ... endpoint calls StreamTableChanged / PerformNotifierUpkeep ...
//   group->ApplyPipelineChanges(0x01);  // refresh now, limit lifted
//   group->AbortWithSession(session);
//
// Threads: notifier operations run under the endpoint's lock; the receiver
// list and the retired summaries have locks of their own.
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "base/system/cpu_features.h"
#include "base/tasks/cancelable_operation.h"
#include "base/text/string_builder.h"
#include "media/sound_traits.h"
#include "streaming/delay/delay_governor.h"
#include "streaming/delay/delay_governor_vocabulary.h"
#include "streaming/endpoint/link/endpoint_notifier.h"
#include "streaming/endpoint/stream_info.h"
#include "streaming/endpoint/stream_info_table.h"
#include "streaming/endpoint/target_delay_profile.h"
#include "streaming/receive/auto_receiver.h"
#include "streaming/receive/receiver_configs.h"
#include "streaming/receive/receiver_hooks.h"

class ZPSession;
class ZPSendEndpoint;
class ZPReceiveEndpoint;
class ZPStreamSelectionFilter;
class ZPAutoReceiverVideo;
class ZPNotificationTag;

// The channel client's tuning record. It owns its latency block: a copy
// gets a block of its own, so the client's record and the group's copy
// never free the same one.
struct ZPChannelClientParameters {
  // The channel client's defaults: at most 20 s of delay, at least 50 ms.
  ZPDelayGovernorSettings mSettings = MakeDelayGovernorSettings(20'000'000'000, 50'000'000, 0.0);
  ZPTargetDelayProfile mProfile = MakeFactoryTargetDelayProfile();
  int32_t mStreamChoice = -1;      // 1 or more: that channel number
  int32_t mSelectionFlags = 0;     // OR-ed into every tune-in
  uint8_t* mLatencyInfo = nullptr; // one latency-database atom, may be null
  int32_t mLatencyInfoSize = 0;
  int32_t mSoftwareDecodingBitRate = 4000000;  // per core; 0 or less: no limit
  bool mSharedFillerEra = true;

  ZPChannelClientParameters() = default;
  // The client's tuning from its parts: the governor settings get at most
  // 20 s of delay, minDelaySeconds (truncated to ns; saturated, NaN as 0)
  // and the elective fraction, the rest at their standard values. The
  // latency bytes are copied when given with a size that is not negative;
  // the size is kept as given.
  ZPChannelClientParameters(int32_t streamChoice, int32_t selectionFlags, const uint8_t* latencyInfo,
                            int32_t latencyInfoSize, const ZPTargetDelayProfile& profile, bool sharedFillerEra,
                            double electiveSpikeFraction, double minDelaySeconds,
                            int32_t softwareDecodingBitRate);
  ZPChannelClientParameters(const ZPChannelClientParameters& other);
  ZPChannelClientParameters& operator=(const ZPChannelClientParameters& other);
  ~ZPChannelClientParameters();
  // Replaces the block with a copy of size bytes (null or size < 0: none).
  void SetLatencyInfo(const uint8_t* bytes, int32_t size);
};

// Tune-in flags.
inline constexpr int32_t kZPTuneInNoVideo = 0x01;
inline constexpr int32_t kZPTuneInNoAudio = 0x02;
inline constexpr int32_t kZPTuneInNoLog = 0x04;
inline constexpr int32_t kZPTuneInAbortRemoved = 0x80;
inline constexpr int32_t kZPTuneInRefresh = 0x100;

// The retired summaries keep only the newest ones: a service that
// reconnects for weeks would otherwise grow them without end.
inline constexpr size_t kZPMaxRetiredSummaries = 64;

// What the group asks of the sample sink's side besides the receivers'
// hooks. Every default does nothing (or keeps the group's own choice).
class ZPReceiverGroupCallbacks : public ZPReceiverCallbacks {
 public:
  virtual void Attach(ZPEndpoint* endpoint) { (void)endpoint; }
  virtual void Detach(ZPEndpoint* endpoint) { (void)endpoint; }
  virtual void BeginDeliverySection() {}
  virtual void EndDeliverySection() {}
  virtual void RefreshConfiguration(const CCountedPtr<ZPStreamInfoChannel>& channel, int32_t videoTrack,
                                    int32_t firstAudioTrack, int32_t lastAudioTrack, const CFrameRate& rate) {
    (void)channel, (void)videoTrack, (void)firstAudioTrack, (void)lastAudioTrack, (void)rate;
  }
  // chosen may be changed.
  virtual void AdjustPlaybackFrameRate(CFrameRate& chosen, const CFrameRate& current, const CFrameRate& fallback,
                                       const ZPStreamInfoTablePtr& table) {
    (void)chosen, (void)current, (void)fallback, (void)table;
  }
  // selected may be changed.
  virtual void VideoStreamSelected(CCountedPtr<ZPStreamInfoVideo>& selected, const ZPStreamInfoTablePtr& channel,
                                   int32_t track) {
    (void)selected, (void)channel, (void)track;
  }
  virtual void AudioStreamSelected(CCountedPtr<ZPStreamInfoAudio>& selected, const ZPStreamInfoTablePtr& channel,
                                   int32_t track) {
    (void)selected, (void)channel, (void)track;
  }
  // Null keeps the group's own filter. Defined out of line: the filter's
  // class is only declared here.
  virtual CCountedPtr<ZPStreamSelectionFilter> GetVideoSelectionFilter(
      const CCountedPtr<ZPStreamInfoChannel>& channel, int32_t track, const CFrameRate& rate,
      const ZPReframerSpecsPtr& specs);
  virtual CCountedPtr<ZPStreamSelectionFilter> GetAudioSelectionFilter(
      const CCountedPtr<ZPStreamInfoChannel>& channel, int32_t track, const CSoundTraits& traits);
  // Bit 0x100 asks for a refresh with the other bits as its flags.
  virtual uint32_t GetUpkeepFlags(ZPEndpoint* endpoint) {
    (void)endpoint;
    return 0;
  }
  virtual void DeliverNotification(ZPEndpoint* endpoint, const CCountedPtr<ZPNotificationTag>& tag) {
    (void)endpoint, (void)tag;
  }

 protected:
  ~ZPReceiverGroupCallbacks() override = default;
};
using ZPReceiverGroupCallbacksPtr = CCountedPtr<ZPReceiverGroupCallbacks>;

struct ZPReceiverGroupSummary {
  int64_t CreationTime = 0;
  CStringBuilder ConnectionText;
  std::vector<ZPAutoReceiverSummary> Receivers;
};

class ZPAutoReceiverGroup : public CCancelableOperation, public ZPEndpointNotifier {
 public:
  // callbacks may be null. softwareDecodingLimit: the limit starts in force.
  ZPAutoReceiverGroup(const ZPEndpointPtr& endpoint, const ZPReceiverGroupCallbacksPtr& callbacks,
                      const ZPChannelClientParameters& parameters, const ZPAutoReceiverVideoConfig& video,
                      const ZPAutoReceiverAudioConfig& audio, bool softwareDecodingLimit);

  virtual int32_t CountDeliveringReceivers();
  virtual ZPReceiverGroupSummary GetReceiverSummary();
  virtual void ApplyPipelineChanges(int32_t flags);
  virtual CFrameRate GetCurrentVideoFrameRate();
  virtual UlqResult StartWithSession(ZPSession* session);
  virtual void AbortWithSession(ZPSession* session);
  virtual ZPDelayGovernorPtr MakeDelayGovernor();
  virtual CFrameRate GetDefaultFrameRate(const ZPStreamInfoTablePtr& table);
  virtual CFrameRate ChoosePlaybackFrameRate(const CFrameRate& current, const ZPStreamInfoTablePtr& table);
  virtual CCountedPtr<ZPStreamInfoChannel> SelectChannel(const ZPStreamInfoTablePtr& table);
  virtual CCountedPtr<ZPStreamSelectionFilter> MakeVideoSelectionFilter();
  virtual CCountedPtr<ZPStreamSelectionFilter> MakeAudioSelectionFilter();
  virtual int32_t GetSoftwareDecodingBitRateLimit();
  virtual int32_t GetVideoTrack() { return 1; }
  virtual void GetAudioTrackRange(int32_t& first, int32_t& last) { first = 1, last = 4; }
  virtual CCountedPtr<ZPStreamInfoVideo> SelectVideoStream(const CCountedPtr<ZPStreamInfoChannel>& channel,
                                                          int32_t track, const CFrameRate& rate);
  virtual CCountedPtr<ZPStreamInfoAudio> SelectAudioStream(const CCountedPtr<ZPStreamInfoChannel>& channel,
                                                          int32_t track);
  virtual ZPStreamInfoPtr SelectLogStream(const CCountedPtr<ZPStreamInfoChannel>& channel);
  virtual ZPStreamInfoTablePtr SelectTunedInStreams(const CCountedPtr<ZPStreamInfoChannel>& channel,
                                                    int32_t videoTrack, int32_t firstAudio, int32_t lastAudio,
                                                    const CFrameRate& rate, int32_t flags);
  virtual bool ProcessChannelModifications(const CCountedPtr<ZPStreamInfoChannel>& channel, int32_t flags);
  // A table with streams in which no channel was chosen tunes in nothing:
  // one warning says why, until a table gives a channel again.
  void WarnNothingToReceive(const ZPStreamInfoTablePtr& table);
  virtual bool DoChangeTunedInStreams(const ZPStreamInfoTablePtr& table, const CFrameRate& rate, int32_t flags);
  virtual void DoAbortAllReceivers();
  virtual void DoAddStream(const ZPStreamInfoPtr& stream, const CFrameRate& rate, int32_t flags);
  virtual void DoUpdateStreams(const ZPStreamInfoChangeList& changes) { (void)changes; }
  virtual void DoRemoveStream(const ZPStreamInfoPtr& stream, int32_t flags);
  virtual void DoEndDeliverySection();
  virtual bool ProcessNewStream(const ZPStreamInfoPtr& stream, const CFrameRate& rate, int32_t flags);
  virtual ZPAutoReceiverPtr MakeReceiver(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                                         const ZPStreamInfoPtr& stream) = 0;

  // ---- Endpoint notifier
  void EndpointAttached(ZPEndpoint* endpoint) override;
  void StreamTableChanged(ZPEndpoint* endpoint, bool unchanged, const ZPStreamInfoTablePtr& table) override;
  void RefreshNotifier(ZPEndpoint* endpoint) override;
  void PerformNotifierUpkeep(ZPEndpoint* endpoint) override;
  void NotificationReceived(ZPEndpoint* endpoint, const CCountedPtr<ZPNotificationTag>& notification) override;
  void EndpointDetached(ZPEndpoint* endpoint) override;

  // ---- Non-virtual
  ZPDelayGovernorPtr FindDelayGovernor(bool create);
  CCountedPtr<ZPAutoReceiverVideo> GetVideoReceiver(int32_t n);
  // The live playback of the receiver whose forwarder is forwarder,
  // referenced, or null (also for a null forwarder).
  ZPLivePlaybackPtr FindReceiverPlayback(const ZPReceiverForwarderPtr& forwarder);
  // The n-th receiver (from 0) of class T, referenced, or null.
  template <class T> CCountedPtr<T> GetReceiverOfClass(int32_t n);
  bool IsSoftwareDecodingLimitInForce() const { return mSoftwareDecodingLimit.load(); }
  int32_t GetReceiverCount();
  const ZPEndpointPtr& GetEndpoint() const { return mEndpoint; }
  const ZPReceiverGroupCallbacksPtr& GetCallbacks() const { return mCallbacks; }
  const ZPChannelClientParameters& GetParameters() const { return mParameters; }

  // Core count for the limit: the logical count, halved with hyper-threading
  // from 4 up; the limit is perCore x min(cores, 8), -1 when perCore <= 0.
  static int32_t SoftwareDecodingBitRateLimit(int32_t perCoreBitRate, const CCPUFeatureWord& cpu);
  // Selection by wanted traits, portrait traits matched in landscape; with
  // no usable size the first stream of the track (warning when logger).
  static CCountedPtr<ZPStreamInfoVideo> VideoStreamMatchingTraits(const ZPStreamInfoTable* channel, int32_t track,
                                                                  const CFrameRate& rate, const CImageTraits& traits,
                                                                  ZPStreamSelectionFilter* filter,
                                                                  CRelayLogger* logger);
  static CCountedPtr<ZPStreamInfoAudio> AudioStreamMatchingTraits(const ZPStreamInfoTable* channel, int32_t track,
                                                                  const CSoundTraits& traits,
                                                                  ZPStreamSelectionFilter* filter,
                                                                  CRelayLogger* logger);

 protected:
  ~ZPAutoReceiverGroup() override;
  void PrepareStartLocked(CControlAgentLock& lock) override;
  void FinishAbortLocked(CControlAgentLock& lock) override;
  // Loads the stored latency block into the governor's database; logs.
  void RestoreLatencyStats(ZPDelayGovernor* governor);
  void AddRetiredSummary(ZPAutoReceiverSummary summary);

  ZPChannelClientParameters mParameters;
  ZPReceiverGroupCallbacksPtr mCallbacks;
  ZPEndpointPtr mEndpoint;
  std::recursive_mutex mReceiversLock;
  std::list<ZPAutoReceiverPtr> mReceivers;
  int64_t mCreationTime = 0;
  std::mutex mConnectionTextLock;
  CStringBuilder mConnectionText;
  std::mutex mRetiredLock;
  std::list<ZPAutoReceiverSummary> mRetiredReceivers;
  CCountedPtr<ZPStreamInfoChannel> mChannel;
  // Set by the warning of WarnNothingToReceive (the endpoint's notifier
  // calls, under its lock, are the only ones to touch it).
  bool mToldNothingToReceive = false;
  ZPStreamInfoTablePtr mTunedInTable;
  ZPReframerSpecsPtr mReframerSpecs;
  CSoundTraits mAudioTraits;
  std::atomic<int32_t> mPendingChanges{0};
  std::atomic<bool> mSoftwareDecodingLimit{false};
  // The send endpoint StartWithSession added, removed again by AbortWithSession.
  CCountedPtr<ZPSendEndpoint> mSendEndpoint;
};
using ZPAutoReceiverGroupPtr = CCountedPtr<ZPAutoReceiverGroup>;

template <class T> CCountedPtr<T> ZPAutoReceiverGroup::GetReceiverOfClass(int32_t n) {
  std::lock_guard<std::recursive_mutex> lock(mReceiversLock);
  for (const ZPAutoReceiverPtr& receiver : mReceivers) {
    if (auto* typed = dynamic_cast<T*>(receiver.Get()); typed != nullptr && n-- == 0) return CCountedPtr<T>(typed);
  }
  return nullptr;
}
