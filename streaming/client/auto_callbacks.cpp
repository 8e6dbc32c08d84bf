/*
 * Supplies the neutral defaults of the client callbacks and the state that the forwarders of one
 * client share. MakeForwarder picks a forwarder by the stream's type and hands it a reference to
 * these callbacks together with the video or audio parameters. Forwarders then report their coming
 * and going through AdjustForwarderCount and agree on one time shift through AcquireJointDelta.
 * Both work under mJointDeltaLock, and the shift lasts until the count is back at zero or below.
 */
#include "streaming/client/auto_callbacks.h"

#include "streaming/client/auto_logger.h"
#include "streaming/client/auto_media_forwarders.h"
#include "streaming/endpoint/link/endpoint.h"
#include "streaming/endpoint/stream_info.h"
#include "streaming/endpoint/stream_info_table.h"
#include "streaming/messages/notification_tag.h"

ZPForwarderParameters::ZPForwarderParameters(const char* name, int32_t timeScale,
                                             int32_t overflowPolicy, double baselineSeconds)
    : TimeScale(timeScale), OverflowPolicy(overflowPolicy), BaselineSeconds(baselineSeconds) {
  Name << (name != nullptr ? name : "ZPAutoForwarder");
}

ZPForwarderParameters::ZPForwarderParameters(const ZPForwarderParameters& other)
    : TimeScale(other.TimeScale),
      OverflowPolicy(other.OverflowPolicy),
      BaselineSeconds(other.BaselineSeconds) {
  Name << other.Name;
}

ZPForwarderParameters& ZPForwarderParameters::operator=(const ZPForwarderParameters& other) {
  // Without this check, assigning an object to itself would truncate the name and then append the
  // emptied text, losing it.
  if (this == &other) return *this;
  Name.Truncate(0);
  Name << other.Name;
  TimeScale = other.TimeScale;
  OverflowPolicy = other.OverflowPolicy;
  BaselineSeconds = other.BaselineSeconds;
  return *this;
}

// Video and audio get the same tick rate and the same baseline, so both can be placed on one time
// line: 10.0 seconds at 90000 ticks per second puts the first stamp at 900000. The joint delta
// starts unset, which leaves its choice to the first forwarder that asks.
ZPAutoCallbacks::ZPAutoCallbacks(const CCountedPtr<CRelayLogger>& logger)
    : mVideoParameters("Video", 90000, 2, 10.0),
      mAudioParameters("Audio", 90000, 2, 10.0),
      mLogger(logger),
      // No colour adjustment, fit, and the reframer's own rotation.
      mReframerLiveOptions(new ZPReframerLiveOptions(0.0, 0.0, 0.0, 0.0, ZPReframerLiveOptions::kNoRotationOverride)),
      // Any frame type on any adapter, no alternative shapes.
      mReframerSpecs(new ZPReframerSpecs(CAbstractFrameSpec(kFrameTypeAny, nullptr, kMapModeAny, kFrameSubtypeDefault),
                                         {}, false)),
      mJointDelta(UnsetJointDelta()) {}

ZPAutoCallbacks::~ZPAutoCallbacks() = default;

void ZPAutoCallbacks::Attach(const CCountedPtr<ZPEndpoint>&) {}
void ZPAutoCallbacks::StoreLatencyStats(const std::vector<uint8_t>&) {}
void ZPAutoCallbacks::BeginDeliverySection() {}
void ZPAutoCallbacks::StreamStarted(const CCountedPtr<ZPStreamInfo>&, int64_t) {}
void ZPAutoCallbacks::FirstBlockedFrame() {}

// A notification without a tag is still logged, with a placeholder in place of the tag's text.
void ZPAutoCallbacks::DeliverNotification(const CCountedPtr<ZPEndpoint>&,
                                          const CCountedPtr<ZPNotificationTag>& tag) {
  // Fixed log tag: tests and log readers match it.
  CLogLine line(mLogger, kLogWarning, "ZPAutoCallbacks::DeliverNotification");
  line << "Callbacks ignoring notification: ";
  if (tag != nullptr) {
    tag->Print(line.Text());
  } else {
    line << "<null>";
  }
}

CCountedPtr<CRelayLogger> ZPAutoCallbacks::GetAutoLogger() {
  // The cast of a null logger gives null as well, so a missing logger and a logger of another type
  // take the same way out.
  auto* autoLogger = dynamic_cast<ZPAutoLogger*>(mLogger.Get());
  if (autoLogger == nullptr) return nullptr;
  return autoLogger->GetRecorder();
}

void ZPAutoCallbacks::StreamStopped(const CCountedPtr<ZPStreamInfo>&) {}
void ZPAutoCallbacks::EndDeliverySection() {}
void ZPAutoCallbacks::RefreshConfiguration(const CCountedPtr<ZPStreamInfoChannel>&, int32_t, int32_t, int32_t,
                                           const CFrameRate&) {}
void ZPAutoCallbacks::ChooseFrameRate(CFrameRate&, const CFrameRate&, const CFrameRate&,
                                      const CCountedPtr<ZPStreamInfoTable>&) {}
// The selection arrives by reference; leaving it untouched here keeps the caller's choice, and an
// override may replace it.
void ZPAutoCallbacks::VideoStreamSelected(CCountedPtr<ZPStreamInfoVideo>&,
                                          const CCountedPtr<ZPStreamInfoTable>&, int32_t) {}
void ZPAutoCallbacks::AudioStreamSelected(CCountedPtr<ZPStreamInfoAudio>&,
                                          const CCountedPtr<ZPStreamInfoTable>&, int32_t) {}

CCountedPtr<ZPStreamSelectionFilter> ZPAutoCallbacks::GetVideoStreamPreference(
    const CCountedPtr<ZPStreamInfoChannel>&, int32_t, const CFrameRate&, const CCountedPtr<ZPReframerSpecs>&) {
  return nullptr;
}

CCountedPtr<ZPStreamSelectionFilter> ZPAutoCallbacks::GetAudioStreamPreference(
    const CCountedPtr<ZPStreamInfoChannel>&, int32_t, const CSoundTraits&) {
  return nullptr;
}

// A null stream fails both casts and gives null, as an unknown kind of stream does. The new
// forwarder holds a counted pointer to these callbacks, so they live at least as long as it does.
// Exceptions from its construction end here, so callers only have to test for null.
CCountedPtr<ZPAutoForwarder> ZPAutoCallbacks::MakeForwarder(const CCountedPtr<ZPStreamInfo>& stream) {
  try {
    if (dynamic_cast<ZPStreamInfoVideo*>(stream.Get()) != nullptr) {
      CCountedPtr<ZPAutoVideoForwarder> forwarder(
          new ZPAutoVideoForwarder(ZPAutoCallbacksPtr(this), mVideoParameters));
      return CCountedPtr<ZPAutoForwarder>(forwarder.Get());
    }
    if (dynamic_cast<ZPStreamInfoAudio*>(stream.Get()) != nullptr) {
      CCountedPtr<ZPAutoAudioForwarder> forwarder(
          new ZPAutoAudioForwarder(ZPAutoCallbacksPtr(this), mAudioParameters));
      return CCountedPtr<ZPAutoForwarder>(forwarder.Get());
    }
  } catch (...) {
    // A forwarder that cannot be made is no forwarder.
  }
  return nullptr;
}

// Goes through the virtual one-argument form, so a derived class that overrides that one also
// changes what the receivers get. The temporary lives until the end of the statement, long enough
// for the returned pointer to take its own reference.
ZPReceiverForwarderPtr ZPAutoCallbacks::MakeForwarder(const ZPDelayGovernorPtr&, const ZPLiveStreamSpec&,
                                                      const ZPStreamInfoPtr& stream) {
  // The receiver sets the governor and the frame rate itself when it starts
  // the forwarder.
  return ZPReceiverForwarderPtr(MakeForwarder(stream).Get());
}

bool ZPAutoCallbacks::WantsVideoPull() { return false; }

bool ZPAutoCallbacks::ForwardVideoSample(const CCountedPtr<CAbstractFrame>&, const int64_t*,
                                         const CTimeValue&, const CTimeValue&, const CTimeValue&,
                                         const CCountedPtr<CBitstreamTag>&) {
  return true;
}

bool ZPAutoCallbacks::ForwardAudioSample(const CCountedPtr<CSoundBuffer>&, const int64_t*,
                                         const CTimeValue&, const CTimeValue&, const CTimeValue&,
                                         const CCountedPtr<CBitstreamTag>&) {
  return true;
}

// Zero leaves bit 0x100 clear, so the default does not ask for a new stream selection.
uint32_t ZPAutoCallbacks::PerformNotifierUpkeep(const CCountedPtr<ZPEndpoint>&) { return 0; }
void ZPAutoCallbacks::Detach(const CCountedPtr<ZPEndpoint>&) {}
CCountedPtr<ZPReframerLiveOptions> ZPAutoCallbacks::GetReframerLiveOptions() { return mReframerLiveOptions; }
CCountedPtr<ZPReframerSpecs> ZPAutoCallbacks::GetReframerSpecs() { return mReframerSpecs; }
int32_t ZPAutoCallbacks::GetPipelineMode() { return -1; }

int32_t ZPAutoCallbacks::AdjustForwarderCount(int32_t delta) {
  // The count and the reset form one step with AcquireJointDelta, so a
  // forwarder starting while the last one goes away never keeps a delta
  // that is about to be cleared.
  std::lock_guard<std::mutex> lock(mJointDeltaLock);
  // fetch_add answers the old count, so delta is added once more to get the new one. With a count
  // of 2, a delta of -1 gives 1 and the joint delta stays; the next -1 gives 0 and unsets it. The
  // count is atomic because GetForwarderCount reads it without the lock.
  const int32_t count = mForwarderCount.fetch_add(delta) + delta;
  if (count <= 0) mJointDelta = UnsetJointDelta();
  return count;
}

// The first proposal wins. If video proposes 450000 while the delta is unset, it gets 450000 back;
// audio proposing 441000 afterwards also gets 450000, and its own value is dropped.
CTimeValue ZPAutoCallbacks::AcquireJointDelta(const CTimeValue& proposed) {
  std::lock_guard<std::mutex> lock(mJointDeltaLock);
  if (IsJointDeltaUnset(mJointDelta)) mJointDelta = proposed;
  return mJointDelta;
}

// The value has a whole and a fractional part, so it is copied under the lock to keep a reader
// from seeing half of a change. The answer can be the unset mark, which callers must test with
// IsJointDeltaUnset before calculating with it.
CTimeValue ZPAutoCallbacks::GetJointDelta() {
  std::lock_guard<std::mutex> lock(mJointDeltaLock);
  return mJointDelta;
}
