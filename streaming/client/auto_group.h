#pragma once
// ZPAutoGroup: a self-contained auto-stream group. It follows one receive
// endpoint's stream table as an endpoint notifier, picks a channel in it,
// derives the streams to tune in (one video track, audio tracks 1-4, one log
// stream) and keeps one ZPAutoGroupHandler per tuned-in stream. How a
// handler is built for a stream is a concrete group's choice
// (ProcessNewStream), which registers it through AddStreamHandler.
//
//   class CMyGroup : public ZPAutoGroup { bool ProcessNewStream(...) override; };
//   CCountedPtr<CMyGroup> group(new CMyGroup(governor, callbacks, 0, 0));
//   group->StartOperation();   // attaches to the governor's endpoint
//   ...
//   group->AbortOperation();   // detaches: every handler is removed
//
// The endpoint the group follows is the owner of its delay governor; every
// log line goes to that endpoint's logger.
//
// Threads and locks: the notifier operations run on the endpoint's thread
// with the endpoint lock held; mChannel, mTunedIn, mExclusionFlags and
// mRemoteAddresses are touched only there. The handler list and the history
// have recursive locks of their own, so GetStatus and CountMediaHandlers may
// be called from any thread. A handler is released (its operations aborted)
// outside the handler lock.
#include <cstdint>
#include <deque>
#include <list>
#include <vector>

#include "base/objects/counted_object.h"
#include "base/tasks/bracketing_controller.h"
#include "base/tasks/cancelable_operation.h"
#include "base/tasks/threaded_operation.h"
#include "base/text/string_builder.h"
#include "streaming/client/auto_callbacks.h"
#include "streaming/client/auto_forwarder.h"
#include "streaming/delay/learning_delay_governor.h"
#include "streaming/delay/live_playback.h"
#include "streaming/endpoint/link/endpoint.h"
#include "streaming/endpoint/link/endpoint_notifier.h"
#include "streaming/endpoint/stream_info_table.h"
#include "streaming/receive/stream_consumers.h"
#include "streaming/session/session.h"

class CFillerEra;

// One tuned-in stream's pipeline objects, started when the handler is made
// and aborted, last made first, when it is released.
class ZPAutoGroupHandler : public virtual CCountedObject {
 public:
  using ConsumerController = TBracketingController<ZPConsumer>;
  using PlaybackController = TBracketingController<ZPLivePlayback>;
  using ForwarderController = TBracketingController<ZPAutoPushForwarder>;
  using OperationController = TBracketingController<CThreadedOperation>;

  // Starts the consumer, the playback, the forwarder and the trail operation
  // in this order (playback and forwarder may be null); the lead controller
  // (already running) and the extra object are kept.
  ZPAutoGroupHandler(const ZPConsumerPtr& consumer, const ZPLivePlaybackPtr& playback,
                     const CCountedObjectPtr& leadController, const ZPAutoPushForwarderPtr& forwarder,
                     const CCountedObjectPtr& extra, const CCountedPtr<CThreadedOperation>& trail);
  ZPAutoGroupHandler(const ZPAutoGroupHandler&) = delete;
  ZPAutoGroupHandler& operator=(const ZPAutoGroupHandler&) = delete;

  ZPConsumerPtr GetConsumer() const;
  ZPLivePlaybackPtr GetPlayback() const;
  ZPAutoPushForwarderPtr GetForwarder() const;
  // The consumer's stream (null when the consumer's thread has let it go).
  ZPStreamInfoPtr GetStream() const;
  // The forwarder's statistics with the stream and the playback's live
  // counters; E_POINTER (thrown) for a playback without live stream.
  ZPAutoForwarderStatistics MakeStatistics() const;

 protected:
  // Members go last to first: trail, extra, forwarder, lead, playback,
  // consumer; each controller aborts its operation as it goes.
  ~ZPAutoGroupHandler() override = default;

 private:
  CCountedPtr<ConsumerController> mConsumer;
  CCountedPtr<PlaybackController> mPlayback;
  CCountedObjectPtr mLead;
  CCountedPtr<ForwarderController> mForwarder;
  CCountedObjectPtr mExtra;
  CCountedPtr<OperationController> mTrail;
  // The stream as it was when the handler was made: the consumer drops its
  // own when its thread ends.
  ZPStreamInfoPtr mStream;
};
using ZPAutoGroupHandlerPtr = CCountedPtr<ZPAutoGroupHandler>;

struct ZPAutoGroupStatus {
  int64_t StartTime = 0;  // program clock
  CStringBuilder RemoteAddresses;
  std::vector<ZPAutoForwarderStatistics> Channels;

  // "[StartTime:" hh:mm:ss.mmm " Channels:" list " RemoteAddresses:" text "]".
  void Print(CStringBuilder& text) const;
};

class ZPAutoGroup : public CCancelableOperation, public ZPEndpointNotifier {
 public:
  // Statistics of removed handlers kept for the status: the newest this
  // many (a service reconnecting for weeks must not grow without bound).
  static constexpr size_t kMaxHistory = 64;
  static constexpr int64_t kInputWaitNs = 3000000000;       // initial input and fill-in content
  static constexpr int64_t kDeliveryEndDelayNs = 10000000;  // before EndDeliverySection

  // A null governor (or one without endpoint) throws E_POINTER; callbacks
  // may be null. exclusionFlags: 1 no video, 2 no audio, 4 no log.
  ZPAutoGroup(const ZPDelayGovernorPtr& governor, const ZPAutoCallbacksPtr& callbacks, int32_t preferredChannel,
              int32_t exclusionFlags);
  ZPAutoGroup(const ZPAutoGroup&) = delete;
  ZPAutoGroup& operator=(const ZPAutoGroup&) = delete;

  // ---- Operation part

  CStringBuilder GetName() override;
  // Attaches the notifier part to the endpoint (which at once reports its
  // table when active).
  void PrepareStartLocked(CControlAgentLock& lock) override;
  // Detaches it (every tuned-in stream is removed on the way).
  void FinishAbortLocked(CControlAgentLock& lock) override;

  // ---- Group operations

  // Handlers whose stream is a video or audio stream.
  virtual int32_t CountMediaHandlers();
  virtual ZPAutoGroupStatus GetStatus();
  // Refreshes the selections once with mask added to the exclusion flags.
  virtual void ApplyPipelineChanges(int32_t mask);
  // The endpoint and a fresh standard send endpoint into the session, then
  // the group and the session started.
  virtual void StartWithSession(const ZPSessionPtr& session);
  // The session and the group aborted, then the session's send endpoint and
  // the endpoint taken out of it.
  virtual void StopWithSession(const ZPSessionPtr& session);
  virtual ZPStreamInfoChannelPtr SelectChannel(const ZPStreamInfoTablePtr& table);
  virtual int32_t GetVideoTrack() { return 1; }
  virtual void GetAudioTrackRange(int32_t& first, int32_t& last, const ZPStreamInfoChannelPtr& channel);
  virtual CCountedPtr<ZPStreamInfoVideo> SelectVideoStream(const ZPStreamInfoChannelPtr& channel, int32_t track);
  virtual CCountedPtr<ZPStreamInfoAudio> SelectAudioStream(const ZPStreamInfoChannelPtr& channel, int32_t track);
  virtual CCountedPtr<ZPStreamInfoLog> SelectLogStream(const ZPStreamInfoChannelPtr& channel);
  virtual ZPStreamInfoTablePtr SelectTunedInStreams(const ZPStreamInfoChannelPtr& channel, int32_t videoTrack,
                                                    int32_t firstAudioTrack, int32_t lastAudioTrack);
  // True when the tuned-in set changed; removals run before additions.
  virtual bool ProcessChannelModifications(const ZPStreamInfoChannelPtr& channel);
  virtual void DoAddStream(const ZPStreamInfoPtr& stream);
  virtual void DoRemoveStream(const ZPStreamInfoPtr& stream);
  // Makes and registers the stream's handler (AddStreamHandler); true when
  // one was added.
  virtual bool ProcessNewStream(const ZPStreamInfoPtr& stream) = 0;
  // Throws E_FAIL when the playback's fill-in content does not arrive in
  // 3 s; the handler stays registered then.
  virtual void AddStreamHandler(const ZPConsumerPtr& consumer, const ZPLivePlaybackPtr& playback,
                                const CCountedPtr<CThreadedOperation>& lead, const ZPAutoPushForwarderPtr& forwarder,
                                const CCountedObjectPtr& extra, const CCountedPtr<CThreadedOperation>& trail);

  // The playback of the first handler that holds this very forwarder.
  ZPLivePlaybackPtr FindPlaybackForForwarder(const ZPAutoPushForwarderPtr& forwarder);

  // A learning governor for endpoint, restored from a stored latency block
  // ('ldgS' atom as the database saves it) when the block is sound; never
  // fails for a bad or missing block.
  static ZPLearningDelayGovernorPtr MakeDelayGovernor(const ZPEndpointPtr& endpoint, const void* block,
                                                      int32_t blockSize, const ZPTargetDelayProfile& profile,
                                                      const CCountedPtr<CFillerEra>& era, double electiveSpikeFraction,
                                                      double minDelaySeconds);

  // ---- Notifier part

  void EndpointAttached(ZPEndpoint* endpoint) override;
  void StreamTableChanged(ZPEndpoint* endpoint, bool unchanged, const ZPStreamInfoTablePtr& table) override;
  void RefreshNotifier(ZPEndpoint* endpoint) override;
  void PerformNotifierUpkeep(ZPEndpoint* endpoint) override;
  void NotificationReceived(ZPEndpoint* endpoint, const CCountedPtr<ZPNotificationTag>& notification) override;
  void EndpointDetached(ZPEndpoint* endpoint) override;

  // ---- Inspection

  int32_t GetExclusionFlags() const { return mExclusionFlags; }
  ZPStreamInfoChannelPtr GetChannel() const { return mChannel; }
  ZPStreamInfoTablePtr GetTunedIn() const { return mTunedIn; }
  int32_t GetHandlerCount();
  const ZPDelayGovernorPtr& GetGovernor() const { return mGovernor; }

 protected:
  ~ZPAutoGroup() override;

  ZPEndpointPtr GetEndpoint() const { return mGovernor->GetEndpoint(); }
  // The refresh and upkeep paths' common body and closing line.
  void RefreshSelections(const char* function);
  void AppendHistory(const ZPAutoForwarderStatistics& record);

  ZPAutoCallbacksPtr mCallbacks;
  ZPDelayGovernorPtr mGovernor;
  MxCriticalSection mHandlerLock;  // guards mHandlers
  std::list<ZPAutoGroupHandlerPtr> mHandlers;
  int32_t mPreferredChannel;
  int32_t mExclusionFlags;
  int64_t mStartTime;
  CStringBuilder mRemoteAddresses;
  MxCriticalSection mHistoryLock;  // guards mHistory
  std::deque<ZPAutoForwarderStatistics> mHistory;
  ZPStreamInfoChannelPtr mChannel;
  ZPStreamInfoTablePtr mTunedIn;
};
using ZPAutoGroupPtr = CCountedPtr<ZPAutoGroup>;
