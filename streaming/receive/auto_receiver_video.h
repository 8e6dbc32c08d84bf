#pragma once
// ZPAutoReceiverVideo: the receiver of the tuned-in video stream. Its
// constructor builds, once, the pipeline between the H.264 decoder and the
// sample sink; each StartReceiving only makes a new video consumer whose
// decoder writes into the head of it.
//
// Push mode (a forwarder, or none yet):
//   "ZP Video Reframing Input" (rate) -> reframing splitter: one recycled
//   reframer socket per frame on the "ZP Reframing Task" workers -> joiner
//   (order of entry) -> "ZP Video Playback Input" (rate) -> "ZP Video" live
//   playback, its own thread -> "ZP Video Output Conversion" -> "ZP Video
//   Playback Output" (rate) -> overlay regulator (at most one frame waiting)
//   -> "Overlay Pipe" -> "ZP Overlay" pump thread -> statistics overlay ->
//   the forwarder, or the sink switch that drops frames until one is spawned.
// Pull mode (a puller, or the callbacks want one): ... joiner -> "ZP Video
//   Playback Input" -> statistics overlay (writer's thread) -> output
//   conversion -> "ZP Video" playback, whose pull side the puller reads
//   through "ZP Video Playback Output".
//
// Threads: construction, start, stop and abort on the receive endpoint's
// thread; frames on the consumer, decoder, reframing, playback and overlay
// threads. The statistics view's source is exchanged atomically.
#include <cstdint>
#include <mutex>

#include "frames/abstract_adapter_id.h"
#include "frames/abstract_hub.h"
#include "frames/video_inset_frame_store_cache.h"
#include "codec/hardware_decoding_spec.h"
#include "video/video_filter_sockets.h"
#include "streaming/receive/auto_receiver.h"
#include "streaming/receive/receiver_configs.h"
#include "streaming/receive/regulator_socket.h"
#include "streaming/receive/reframer_specs.h"
#include "streaming/receive/statistics_overlay.h"
#include "streaming/receive/statistics_view.h"
#include "video/video_conversion_sockets.h"
#include "video/video_queue.h"
#include "video/video_splitter.h"

class CPumpSocketOperation;
class ZPVideoConfigEnvironment;

using CVideoRateMeasuringPushSocket = TFrameRateMeasuringSocket<CVideoForwardPushSocket>;
using CVideoRateMeasuringPullSocket = TFrameRateMeasuringSocket<CVideoForwardPullSocket>;

// The end of a push pipeline before a forwarder exists: frames written
// without a target are taken and dropped; a target set later receives the
// frames from then on. The target may be set and cleared while another
// thread writes.
class ZPVideoSinkSwitch : public CVideoPushSocket {
 public:
  explicit ZPVideoSinkSwitch(const CRelayLoggerPtr& logger) : CVideoPushSocket(logger) {}

  // Null clears it.
  void SetTarget(const CVideoPushSocketPtr& target);
  CVideoPushSocketPtr GetTarget() const;
  int64_t GetDroppedCount() const;

  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* wanted) override;

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;

 private:
  mutable std::mutex mLock;  // guards the two below; never held across a write
  CVideoPushSocketPtr mTarget;
  int64_t mDropped = 0;
};
using ZPVideoSinkSwitchPtr = CCountedPtr<ZPVideoSinkSwitch>;

class ZPAutoReceiverVideo : public ZPAutoReceiver, public ZPStatisticsReceiver {
 public:
  // The settings of the reframing joiner and splitter.
  static constexpr int32_t kReframingQueueLimit = 100;
  static constexpr const char* kReframingThreadName = "ZP Reframing Task";
  // How long an inset store keeps its frames before it refreshes them.
  static constexpr int64_t kInsetRefreshGap = 4000000000;

  // governor is required (E_POINTER), and with it its endpoint; callbacks
  // are required when no forwarder is given (E_UNEXPECTED). forwarder may
  // be a video forwarder, a puller or null. The environment answers the
  // machine's questions for the configuration (null: this machine's).
  ZPAutoReceiverVideo(const ZPReceiverCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                      const ZPLiveStreamSpec& spec, const ZPReceiverForwarderPtr& forwarder,
                      const ZPAutoReceiverVideoConfig& config);

  // E_POINTER for a stream that is not video; exceptions of the
  // configuration and of StartConsumer pass on.
  bool StartReceiving(const ZPStreamInfoPtr& stream) override;
  bool StopReceiving() override;
  void Abort() override;
  // The video configuration anew for the current stream (nothing without).
  void RefreshConfiguration() override;

  // Statistics view source: called on the overlay's thread while the
  // endpoint's thread starts and stops streams, so they read snapshots
  // taken under mStatsLock.
  CCountedPtr<ZPDelayGovernor> GetStatisticsGovernor() override { return mDelayGovernor; }
  bool HasStatisticsConsumer() override;
  CCountedPtr<ZPStreamInfo> GetStatisticsStreamInfo() override;
  CImageTraits GetReframedTraits() override;
  CFrameRate GetOutputFrameRate() override { return mStreamSpec.mFrameRate; }
  CAbstractAdapterIDPtr GetDecodingAdapter() override;
  CAbstractAdapterIDPtr GetOutputAdapter() override;

  // Replaces the machine the configuration asks (tests give fake adapters);
  // null: this machine's. Not owned; must outlive the receiver's starts.
  void SetConfigEnvironment(const ZPVideoConfigEnvironment* machine) { mMachine = machine; }

  const CVideoPushSocketPtr& GetHead() const { return mHead; }
  bool IsPullMode() const { return mPullMode; }
  bool IsForwarderSpawned() const { return mForwarderSpawned; }
  const ZPReframerSpecsPtr& GetReframerSpecs() const { return mReframerSpecs; }
  const ZPReframerLiveOptionsPtr& GetLiveOptions() const { return mLiveOptions; }
  const ZPStatisticsOverlayPtr& GetOverlay() const { return mTypedOverlay; }
  const CVideoPipePtr& GetOverlayPipe() const { return mOverlayPipe; }
  const ZPVideoSinkSwitchPtr& GetNullSink() const { return mNullSink; }
  const CCountedPtr<CVideoRecyclingSplitterPushSocket>& GetSplitter() const { return mSplitter; }
  const CVideoPullSocketPtr& GetPlaybackOutput() const { return mPlaybackOutput; }
  const ZPLivePlaybackPtr& GetPlayback() const { return mPlayback; }

 protected:
  ~ZPAutoReceiverVideo() override;

 private:
  void BuildPushOutput(const UAbstractHubPtr& hub, const CRelayLoggerPtr& logger,
                       CVideoPushSocketPtr& playbackInputTarget);
  void BuildPullOutput(const UAbstractHubPtr& hub, CVideoPushSocketPtr& playbackInputTarget);
  // The output conversion over target, its destination completed from what
  // target wants.
  CCountedPtr<CVideoPushManagedConversion> MakeOutputConversion(const UAbstractHubPtr& hub,
                                                                const CVideoPushSocketPtr& target);
  CVideoPushSocketPtr MakeMeasuring(const CVideoPushSocketPtr& target, const char* name,
                                    const CRelayLoggerPtr& logger) const;
  // Runs the configuration for stream and applies its reframing worker count.
  CHardwareDecodingSpec ApplyVideoConfig(const CCountedPtr<ZPStreamInfoVideo>& stream);
  void ExchangeViewSource(const CCountedObjectPtr& source);

  ZPAutoReceiverVideoConfig mVideoConfig;
  ZPReframerSpecsPtr mReframerSpecs;
  ZPReframerLiveOptionsPtr mLiveOptions;
  CCountedPtr<CVideoPushManagedConversion> mOutputConversion;
  CCountedPtr<CVideoRecyclingSplitterPushSocket> mSplitter;
  ZPVideoSinkSwitchPtr mNullSink;
  CVideoPullSocketPtr mPlaybackOutput;
  CVideoPushSocketPtr mHead;
  CAbstractAdapterIDPtr mReframingAdapter;
  ZPStatisticsOverlayPtr mTypedOverlay;
  // What the statistics getters answer; written on the endpoint's thread.
  std::mutex mStatsLock;
  ZPStreamInfoPtr mStatsStream;
  CAbstractAdapterIDPtr mStatsDecodingAdapter;
  CAbstractAdapterIDPtr mStatsOutputAdapter;
  bool mStatsReceiving = false;
  CVideoPipePtr mOverlayPipe;
  UAbstractHubPtr mHub;
  const ZPVideoConfigEnvironment* mMachine = nullptr;
  bool mPullMode = false;
  bool mForwarderSpawned = false;
};
using ZPAutoReceiverVideoPtr = CCountedPtr<ZPAutoReceiverVideo>;
