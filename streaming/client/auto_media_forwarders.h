#pragma once
// The two forwarders the callbacks' MakeForwarder makes. Each is a push
// socket into which the receiving pipeline writes counted frame (video) or
// sound-buffer (audio) pointers, and a ZPAutoPushForwarder whose thread hands
// each sample to the client at its delivery time.
//
//   video: the sample's tag travels in the write request's sideband;
//   audio: in the sound buffer's own sideband list (its first entry).
//
// At delivery a sample more than 0.2 s late is dropped as stale and one
// 10 s or more away from the clock is dropped as out of range; both count as
// handled (Success) so that the time line keeps pace with real time. A
// sample the client refuses is a DeliveryError and ends the forwarder
// thread.
#include <cstdint>

#include "audio/sockets/sound_buffer.h"
#include "frames/abstract_frame.h"
#include "sockets/core/data_socket.h"
#include "streaming/client/auto_forwarder.h"
#include "video/video_sockets.h"

// The ticks of timeScale per second that one frame at rate lasts; 0 when
// the rate is 0, negative or not a finite number (the time line then holds
// still instead of turning infinite).
CTimeValue ZPVideoFrameDuration(int32_t timeScale, const CFrameRate& rate);
// The ticks that frames sound frames at sampleRate last, exact in the time
// value's fraction; 0 when the rate is 0 or below.
CTimeValue ZPSoundBufferDuration(int32_t timeScale, int64_t frames, int32_t sampleRate);

class ZPAutoVideoForwarder : public CVideoPushSocket, public ZPAutoPushForwarder {
 public:
  ZPAutoVideoForwarder(const ZPAutoCallbacksPtr& callbacks, const ZPForwarderParameters& parameters);
  // The older form: the frame rate comes from the stream (E_POINTER without
  // one) and the socket logs to the governor's owner's logger.
  ZPAutoVideoForwarder(const ZPAutoCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                       int32_t overflowPolicy, int32_t timeScale, double baselineSeconds,
                       const CCountedPtr<ZPStreamInfoVideo>& stream);

  // The receiving pipeline writes into this socket itself.
  CVideoPushSocketPtr GetVideoPushSocket() override { return CVideoPushSocketPtr(this); }

  // The forwarder's own delivery step: drops stale and out-of-range frames
  // (answering true), else sleeps until when and hands the frame to the
  // callbacks (false without callbacks).
  virtual bool ForwardVideoSample(const CAbstractFramePtr& frame, const int64_t* when,
                                  const CTimeValue& timestamp, const CTimeValue& duration,
                                  const CTimeValue& offset, const CCountedPtr<CBitstreamTag>& tag);

  bool ForwardSample(const CCountedObjectPtr& sample, const CCountedPtr<CBitstreamTag>& tag, int64_t when,
                     int64_t queuedTime) override;
  bool ExtractSample(const CFramePointer& element, const CSidebandEntry& entry, CCountedObjectPtr& sample,
                     CCountedPtr<CBitstreamTag>& tag) override;

 protected:
  ~ZPAutoVideoForwarder() override;
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;
};

using ZPAutoVideoForwarderPtr = CCountedPtr<ZPAutoVideoForwarder>;

class ZPAutoAudioForwarder : public CDataPushSocket, public ZPAutoPushForwarder {
 public:
  // The sound reaches the forwarder in bursts: the mixer's pump cuts each
  // stretch the live playback releases into buffers of 256 frames (5.3 to
  // 5.8 ms) and writes them one after another, and those of a stretch the
  // pipeline held up arrive already past their delivery time. A single slot
  // then drops every buffer that finds the one before it not yet taken
  // (a late buffer gets no wait at all), although the forwarder thread
  // delivers late buffers at once. 32 slots hold 171-186 ms of such
  // buffers: a burst of a stalled stretch and a consumer held up by a loaded
  // machine fit (a sanitized service on two busy processors stalls for
  // 100 ms and more, which 16 slots did not hold), and the forwarder still
  // drops what stays behind for longer. The slots are empty while the
  // consumer keeps up, so they add no latency.
  static constexpr int32_t kMailboxSlots = 32;

  ZPAutoAudioForwarder(const ZPAutoCallbacksPtr& callbacks, const ZPForwarderParameters& parameters);
  // The older form (see ZPAutoForwarder).
  ZPAutoAudioForwarder(const ZPAutoCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                       int32_t overflowPolicy, int32_t timeScale, double baselineSeconds);

  virtual bool ForwardAudioSample(const CCountedPtr<CSoundBuffer>& buffer, const int64_t* when,
                                  const CTimeValue& timestamp, const CTimeValue& duration,
                                  const CTimeValue& offset, const CCountedPtr<CBitstreamTag>& tag);

  bool ForwardSample(const CCountedObjectPtr& sample, const CCountedPtr<CBitstreamTag>& tag, int64_t when,
                     int64_t queuedTime) override;
  bool ExtractSample(const CFramePointer& element, const CSidebandEntry& entry, CCountedObjectPtr& sample,
                     CCountedPtr<CBitstreamTag>& tag) override;

 protected:
  ~ZPAutoAudioForwarder() override;
  int32_t GetSyncTrack() const override { return 1; }
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;
};

using ZPAutoAudioForwarderPtr = CCountedPtr<ZPAutoAudioForwarder>;
