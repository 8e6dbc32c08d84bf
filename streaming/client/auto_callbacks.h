#pragma once
// ZPAutoCallbacks: the client's side of the auto-receiving stack. The
// receiver group, its receivers and the forwarders tell the client what
// happens through it, ask it for choices and, last, hand it every decoded
// video frame and sound buffer at its delivery time. Every operation has a
// neutral default; the product's callbacks derive from this class.
//
// Besides the defaults the callbacks own what all forwarders of one client
// share: the forwarder factory (MakeForwarder) with its parameters, the
// client's logger and the joint reordering delta that puts the video and
// the audio forwarders on one time line.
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

class CAbstractFrame;
class CBitstreamTag;
class CSoundBuffer;
class ZPAutoForwarder;
class ZPEndpoint;
class ZPNotificationTag;
class ZPStreamInfo;
class ZPStreamInfoAudio;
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

class ZPAutoCallbacks : public ZPServiceNotifier {
 public:
  // The logger may be null.
  explicit ZPAutoCallbacks(const CCountedPtr<CRelayLogger>& logger);

  virtual void Attach(const CCountedPtr<ZPEndpoint>& endpoint);
  // The learned latency statistics (the latency database in stream form).
  virtual void StoreLatencyStats(const std::vector<uint8_t>& block);
  virtual void BeginDeliverySection();
  virtual void StreamStarted(const CCountedPtr<ZPStreamInfo>& stream);
  // Called once per forwarder, for the first sample whose tag is blocked.
  virtual void FirstBlockedFrame();
  // Logs "Callbacks ignoring notification: " and the tag (warning).
  virtual void DeliverNotification(const CCountedPtr<ZPEndpoint>& endpoint,
                                   const CCountedPtr<ZPNotificationTag>& tag);
  // The recording logger of a ZPAutoLogger (the start-up lines repeated at
  // the head of every log file); null for any other logger.
  virtual CCountedPtr<CRelayLogger> GetAutoLogger();
  virtual void StreamStopped(const CCountedPtr<ZPStreamInfo>& stream);
  virtual void EndDeliverySection();
  // chosen may be changed; the default leaves it.
  virtual void ChooseFrameRate(CFrameRate& chosen, const CFrameRate& requested,
                               const CFrameRate& streamRate,
                               const CCountedPtr<ZPStreamInfoTable>& table);
  virtual void VideoStreamSelected(CCountedPtr<ZPStreamInfoVideo>& selected,
                                   const CCountedPtr<ZPStreamInfoTable>& table, int32_t track);
  virtual void AudioStreamSelected(CCountedPtr<ZPStreamInfoAudio>& selected,
                                   const CCountedPtr<ZPStreamInfoTable>& table, int32_t track);
  // A video or an audio forwarder for the stream; null for any other kind
  // of stream or when the forwarder cannot be made.
  virtual CCountedPtr<ZPAutoForwarder> MakeForwarder(const CCountedPtr<ZPStreamInfo>& stream);
  virtual bool WantsVideoPull();
  // true: the client took the sample. false stops the forwarder that called.
  // The defaults take (and drop) every sample. when points to the delivery
  // time (program-clock ns); the time values are in the forwarder's ticks.
  virtual bool ForwardVideoSample(const CCountedPtr<CAbstractFrame>& frame, const int64_t* when,
                                  const CTimeValue& timestamp, const CTimeValue& duration,
                                  const CTimeValue& offset, const CCountedPtr<CBitstreamTag>& tag);
  virtual bool ForwardAudioSample(const CCountedPtr<CSoundBuffer>& buffer, const int64_t* when,
                                  const CTimeValue& timestamp, const CTimeValue& duration,
                                  const CTimeValue& offset, const CCountedPtr<CBitstreamTag>& tag);
  virtual void Detach(const CCountedPtr<ZPEndpoint>& endpoint);
  // -1: no preference.
  virtual int32_t GetPipelineMode();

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

 private:
  std::mutex mJointDeltaLock;  // guards mJointDelta
  CTimeValue mJointDelta;
  std::atomic<int32_t> mForwarderCount{0};
};

using ZPAutoCallbacksPtr = CCountedPtr<ZPAutoCallbacks>;
