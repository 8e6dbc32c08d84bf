#pragma once
// Variations of the forwarders that the service itself never makes:
//   - socket forwarders write each due sample into a target push socket
//     instead of handing it to the client callbacks (no stale or range
//     rules; a failed write counts 0 frames and still answers true);
//   - the video puller turns the push model around: a consumer asks it for
//     the current frame; it holds one frame read from its source, keeps it
//     while its playback time has not passed, reads newer ones once it has,
//     and reports each frame's fate to the governor.
#include <cstdint>
#include <mutex>

#include "sockets/core/data_socket.h"
#include "sockets/core/sideband_list.h"
#include "streaming/client/auto_media_forwarders.h"

class ZPAutoSocketVideoForwarder : public ZPAutoVideoForwarder {
 public:
  ZPAutoSocketVideoForwarder(const CVideoPushSocketPtr& target, const ZPAutoCallbacksPtr& callbacks,
                             const ZPForwarderParameters& parameters);
  ZPAutoSocketVideoForwarder(const CVideoPushSocketPtr& target, const ZPAutoCallbacksPtr& callbacks,
                             const ZPDelayGovernorPtr& governor, int32_t overflowPolicy, int32_t timeScale,
                             double baselineSeconds, const CCountedPtr<ZPStreamInfoVideo>& stream);

  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource* wanted) override;
  bool ForwardVideoSample(const CAbstractFramePtr& frame, const int64_t* when, const CTimeValue& timestamp,
                          const CTimeValue& duration, const CTimeValue& offset,
                          const CCountedPtr<CBitstreamTag>& tag) override;
  bool IsRestartable() override { return true; }
  int64_t GetWritten() const { return mWritten; }

 protected:
  ~ZPAutoSocketVideoForwarder() override;

 private:
  CVideoPushSocketPtr mTarget;
  int64_t mWritten = 0;
};

class ZPAutoSocketAudioForwarder : public ZPAutoAudioForwarder {
 public:
  ZPAutoSocketAudioForwarder(const CDataPushSocketPtr& target, const ZPAutoCallbacksPtr& callbacks,
                             const ZPForwarderParameters& parameters);
  ZPAutoSocketAudioForwarder(const CDataPushSocketPtr& target, const ZPAutoCallbacksPtr& callbacks,
                             const ZPDelayGovernorPtr& governor, int32_t overflowPolicy, int32_t timeScale,
                             double baselineSeconds);

  bool ForwardAudioSample(const CCountedPtr<CSoundBuffer>& buffer, const int64_t* when, const CTimeValue& timestamp,
                          const CTimeValue& duration, const CTimeValue& offset,
                          const CCountedPtr<CBitstreamTag>& tag) override;
  bool IsRestartable() override { return true; }
  int64_t GetWritten() const { return mWritten; }

 protected:
  ~ZPAutoSocketAudioForwarder() override;

 private:
  CDataPushSocketPtr mTarget;
  int64_t mWritten = 0;
};

class ZPAutoVideoPuller : public ZPAutoForwarder {
 public:
  static constexpr const char* kLegacyPullerName = "ZPLegacyVideoPullerCtor";

  ZPAutoVideoPuller(const ZPAutoCallbacksPtr& callbacks, const ZPForwarderParameters& parameters);
  // The older form, with a source from the start; the two unnamed values
  // are accepted and not used.
  ZPAutoVideoPuller(const CDataPullSocketPtr& source, const ZPAutoCallbacksPtr& callbacks, int32_t,
                    const ZPDelayGovernorPtr& governor, int32_t overflowPolicy, int32_t, int32_t timeScale,
                    double baselineSeconds);

  // The source of frames; null clears it.
  void SetSource(const CDataPullSocketPtr& source);
  bool IsVideoPuller() override { return true; }
  void SetVideoSource(const CVideoPullSocketPtr& source) override { SetSource(source); }
  // Mode 2 returns what is held without reading; mode 3 returns a frame
  // only when this call read one; other modes read as needed. Every out
  // argument but frame may be null; tag gets the held frame's tag (any kind)
  // whether or not a frame is returned.
  void GetCurrentFrame(CAbstractFramePtr& frame, int32_t mode, CSidebandList* sideband, CTimeValue* timestamp,
                       int64_t* playbackTime, CCountedPtr<CBitstreamTag>* tag);

 protected:
  ~ZPAutoVideoPuller() override;

 private:
  // The presentation tag of the held frame, or null.
  CCountedPtr<CBitstreamTag> HeldPresentationTag() const;

  std::recursive_mutex mLock;  // guards everything below
  CAbstractFramePtr mHeldFrame;
  CSidebandList mHeldSideband;
  bool mCompleted = false;
  int64_t mLastReadTime = 0;
  int64_t mHeldPlaybackTime = 0;
  CTimeValue mHeldTimestamp;
  CDataPullSocketPtr mSource;
};

using ZPAutoVideoPullerPtr = CCountedPtr<ZPAutoVideoPuller>;
