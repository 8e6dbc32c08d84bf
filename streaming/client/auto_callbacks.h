#pragma once
// ZPAutoCallbacks: the client's side of the auto-receiving stack. The
// receiver group, its receivers and the forwarders tell the client what
// happens through it, ask it for choices and, last, hand it every decoded
// video frame and sound buffer at its delivery time. Every operation has a
// neutral default; the product's callbacks derive from this class.
//
// Besides the defaults the callbacks own what all forwarders of one client
// share: the forwarder factory (MakeForwarder) with its parameters, the
// default reframing targets and live reframing options, the client's logger
// and the joint reordering delta that puts the video and the audio
// forwarders on one time line.
//
// The receivers sit below this class in the build order and reach it
// through ZPReceiverCallbacks, which it implements.
//
//   CCountedPtr<ZPAutoCallbacks> callbacks(new ZPAutoCallbacks(logger));
//   ZPAutoForwarderPtr forwarder = callbacks->MakeForwarder(videoInfo);
//
// Threads: the slots are called from the receiver group's thread, the
// receivers' threads and each forwarder's thread. The base takes only its
// small joint-delta lock; derived classes guard their own state.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/text/string_builder.h"
#include "base/time/time_value.h"
#include "media/codec_format.h"
#include "streaming/discovery/service.h"
#include "streaming/endpoint/stream_selection.h"
#include "streaming/receive/receiver_hooks.h"
#include "streaming/receive/reframer_specs.h"

class CAbstractFrame;
class CBitstreamTag;
class CSoundBuffer;
class CSoundTraits;
class ZPAutoForwarder;
class ZPEndpoint;
class ZPNotificationTag;
class ZPStreamInfo;
class ZPStreamInfoAudio;
class ZPStreamInfoChannel;
class ZPStreamInfoTable;
class ZPStreamInfoVideo;

// What a forwarder is made with: its name (which begins its log lines and
// names its statistics), the ticks per second of everything it hands out,
// what QueueSample does when the previous sample still waits (0 wait for
// it, 1 drop the new one with a warning, 2 drop it silently) and where the
// client's common time line starts, in seconds.
struct ZPForwarderParameters {
  CStringBuilder Name;
  int32_t TimeScale = 90000;
  int32_t OverflowPolicy = 2;
  double BaselineSeconds = 10.0;

  // A null name gives "ZPAutoForwarder".
  ZPForwarderParameters(const char* name, int32_t timeScale, int32_t overflowPolicy,
                        double baselineSeconds);
  ZPForwarderParameters(const ZPForwarderParameters& other);
  ZPForwarderParameters& operator=(const ZPForwarderParameters& other);
};

class ZPAutoCallbacks : public ZPServiceNotifier, public ZPReceiverCallbacks {
 public:
  // The logger may be null.
  explicit ZPAutoCallbacks(const CCountedPtr<CRelayLogger>& logger);

  virtual void Attach(const CCountedPtr<ZPEndpoint>& endpoint);
  // The learned latency statistics (the latency database in stream form).
  virtual void StoreLatencyStats(const std::vector<uint8_t>& block);
  virtual void BeginDeliverySection();
  // startTime: program-clock ns of the receiver's start.
  void StreamStarted(const CCountedPtr<ZPStreamInfo>& stream, int64_t startTime) override;
  // Called once per forwarder, for the first sample whose tag is blocked.
  virtual void FirstBlockedFrame();
  // Logs "Callbacks ignoring notification: " and the tag (warning).
  virtual void DeliverNotification(const CCountedPtr<ZPEndpoint>& endpoint,
                                   const CCountedPtr<ZPNotificationTag>& tag);
  // The recording logger of a ZPAutoLogger (the start-up lines repeated at
  // the head of every log file); null for any other logger.
  virtual CCountedPtr<CRelayLogger> GetAutoLogger();
  void StreamStopped(const CCountedPtr<ZPStreamInfo>& stream) override;
  virtual void EndDeliverySection();
  // The receiver group, while it takes in changed channel contents and
  // before it selects the tuned-in streams again; rate is the playback
  // frame rate the selection will use (all zero before there is one).
  virtual void RefreshConfiguration(const CCountedPtr<ZPStreamInfoChannel>& channel, int32_t videoTrack,
                                    int32_t firstAudioTrack, int32_t lastAudioTrack, const CFrameRate& rate);
  // chosen may be changed; the default leaves it.
  virtual void ChooseFrameRate(CFrameRate& chosen, const CFrameRate& requested,
                               const CFrameRate& streamRate,
                               const CCountedPtr<ZPStreamInfoTable>& table);
  virtual void VideoStreamSelected(CCountedPtr<ZPStreamInfoVideo>& selected,
                                   const CCountedPtr<ZPStreamInfoTable>& table, int32_t track);
  virtual void AudioStreamSelected(CCountedPtr<ZPStreamInfoAudio>& selected,
                                   const CCountedPtr<ZPStreamInfoTable>& table, int32_t track);
  // A filter that replaces the receiver group's own when it selects a video
  // (audio) stream of the track; null keeps the group's.
  virtual CCountedPtr<ZPStreamSelectionFilter> GetVideoStreamPreference(
      const CCountedPtr<ZPStreamInfoChannel>& channel, int32_t track, const CFrameRate& rate,
      const CCountedPtr<ZPReframerSpecs>& specs);
  virtual CCountedPtr<ZPStreamSelectionFilter> GetAudioStreamPreference(
      const CCountedPtr<ZPStreamInfoChannel>& channel, int32_t track, const CSoundTraits& traits);
  // A video or an audio forwarder for the stream; null for any other kind
  // of stream or when the forwarder cannot be made.
  virtual CCountedPtr<ZPAutoForwarder> MakeForwarder(const CCountedPtr<ZPStreamInfo>& stream);
  // The receivers' form: MakeForwarder for the stream.
  ZPReceiverForwarderPtr MakeForwarder(const ZPDelayGovernorPtr& governor, const ZPLiveStreamSpec& spec,
                                       const ZPStreamInfoPtr& stream) override;
  virtual bool WantsVideoPull();
  // The receivers' name for WantsVideoPull.
  bool WantsPullMode() override { return WantsVideoPull(); }
  // true: the client took the sample. false stops the forwarder that called.
  // The defaults take (and drop) every sample. when points to the delivery
  // time (program-clock ns); the time values are in the forwarder's ticks.
  virtual bool ForwardVideoSample(const CCountedPtr<CAbstractFrame>& frame, const int64_t* when,
                                  const CTimeValue& timestamp, const CTimeValue& duration,
                                  const CTimeValue& offset, const CCountedPtr<CBitstreamTag>& tag);
  virtual bool ForwardAudioSample(const CCountedPtr<CSoundBuffer>& buffer, const int64_t* when,
                                  const CTimeValue& timestamp, const CTimeValue& duration,
                                  const CTimeValue& offset, const CCountedPtr<CBitstreamTag>& tag);
  // The receiver group, first thing in each upkeep of its endpoint. Bit
  // 0x100 asks the group to refresh its stream selections, with the other
  // bits as that refresh's flags.
  virtual uint32_t PerformNotifierUpkeep(const CCountedPtr<ZPEndpoint>& endpoint);
  virtual void Detach(const CCountedPtr<ZPEndpoint>& endpoint);
  // The callbacks' own options and targets, with a new reference; never
  // null here.
  CCountedPtr<ZPReframerLiveOptions> GetReframerLiveOptions() override;
  CCountedPtr<ZPReframerSpecs> GetReframerSpecs() override;
  // -1: no preference.
  int32_t GetPipelineMode() override;

  // Called with +1 by a forwarder's constructor and -1 by its destructor;
  // when the count falls to 0 or below the joint delta becomes unset, so the
  // next forwarder to start sets a new one. Answers the new count.
  int32_t AdjustForwarderCount(int32_t delta);
  // The joint delta; when it is unset it becomes proposed first. One step
  // with respect to the other forwarders and AdjustForwarderCount.
  CTimeValue AcquireJointDelta(const CTimeValue& proposed);
  CTimeValue GetJointDelta();
  // The unset mark of the joint delta: the smallest 64-bit integer + 1.
  static CTimeValue UnsetJointDelta() { return CTimeValue(INT64_MIN + 1, 0.0); }
  static bool IsJointDeltaUnset(const CTimeValue& delta) {
    return delta.whole == INT64_MIN + 1 && delta.fraction == 0.0;
  }

  const CCountedPtr<CRelayLogger>& GetLogger() const { return mLogger; }
  const ZPForwarderParameters& GetVideoParameters() const { return mVideoParameters; }
  const ZPForwarderParameters& GetAudioParameters() const { return mAudioParameters; }
  int32_t GetForwarderCount() const { return mForwarderCount.load(); }

 protected:
  ~ZPAutoCallbacks() override;

  ZPForwarderParameters mVideoParameters;
  ZPForwarderParameters mAudioParameters;
  CCountedPtr<CRelayLogger> mLogger;
  ZPReframerLiveOptionsPtr mReframerLiveOptions;
  ZPReframerSpecsPtr mReframerSpecs;

 private:
  std::mutex mJointDeltaLock;  // guards mJointDelta
  CTimeValue mJointDelta;
  std::atomic<int32_t> mForwarderCount{0};
};

using ZPAutoCallbacksPtr = CCountedPtr<ZPAutoCallbacks>;
