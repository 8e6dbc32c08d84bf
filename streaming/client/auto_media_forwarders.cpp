/*
 * Takes written video frames and sound buffers, pairs each with its bitstream tag and passes it to
 * the client callbacks at its delivery time. DoWrite feeds requests to the shared DoWriteCommon,
 * ExtractSample turns a written element into a counted sample and its tag, and ForwardSample turns
 * that pair back into a typed delivery. ForwardSample places the delivery between BeginForward and
 * CompleteForward, so that the outcome is reported for the tag whether the delivery succeeds or
 * fails. The delivery steps share one set of lateness rules and are virtual, so a subclass can
 * change the destination and keep the reporting.
 */
#include "streaming/client/auto_media_forwarders.h"

#include <cmath>

#include "base/objects/exact_class.h"
#include "base/time/time_base.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/sideband_list.h"
#include "streaming/delay/delay_governor_vocabulary.h"

namespace {

// Delivery delays (when - now) beyond these are nonsense relative to the
// clock (out of range) or too late to be worth showing (stale).
constexpr int64_t kOutOfRangeDelayNs = 9'999'999'999;
// Negative because the delay is when minus now. A sample exactly 200 ms late still passes, since
// the test is a strict less-than.
constexpr int64_t kStaleDelayNs = -200'000'000;

// The two drop verdicts have the same effect on the sample and differ only in the wording of the
// log line.
enum class EDeliveryVerdict { kDeliver, kStale, kOutOfRange };

// The range test has to come first: a delay of -12 s is also below the stale limit and would
// otherwise be logged as stale. For example, -150,000,000 is delivered, -300,000,000 is stale and
// +12,000,000,000 is out of range. An early sample within the range, say one due in 5 s, is
// delivered, and the caller sleeps until it is due.
EDeliveryVerdict JudgeDeliveryDelay(int64_t delay) {
  if (delay < -kOutOfRangeDelayNs || delay > kOutOfRangeDelayNs) return EDeliveryVerdict::kOutOfRange;
  if (delay < kStaleDelayNs) return EDeliveryVerdict::kStale;
  return EDeliveryVerdict::kDeliver;
}

struct SMediaDeliveryWords {
  const char* function;
  const char* rangeHead;  // "Video frame with timestamp="
  const char* staleHead;  // "Dropping stale video frame with timestamp="
};

// Fixed log tag: tests and log readers match it.
constexpr SMediaDeliveryWords kVideoWords{"ZPAutoVideoForwarder::ForwardVideoSample",
                                          "Video frame with timestamp=",
                                          "Dropping stale video frame with timestamp="};
// Fixed log tag: tests and log readers match it.
constexpr SMediaDeliveryWords kAudioWords{"ZPAutoAudioForwarder::ForwardAudioSample",
                                          "Audio buffer with timestamp=",
                                          "Dropping stale audio buffer with timestamp="};

// The stale and out-of-range rules: true when the sample is to be delivered,
// else the drop is logged.
bool PassesDeliveryRules(const CRelayLoggerPtr& logger, const SMediaDeliveryWords& words, int64_t when,
                         int64_t now, const CTimeValue& timestamp) {
  // The verdict and the logged figure both use this one difference, so the log shows the very
  // value that was judged.
  const int64_t delay = SaturatedClockDifference(when, now);
  const EDeliveryVerdict verdict = JudgeDeliveryDelay(delay);
  if (verdict == EDeliveryVerdict::kDeliver) return true;
  CLogLine line(logger, kLogInfo, words.function);
  line << (verdict == EDeliveryVerdict::kOutOfRange ? words.rangeHead : words.staleHead);
  timestamp.Print(line.Text());
  line << " when=";
  PrintClockTime(line.Text(), when, false);
  line << (verdict == EDeliveryVerdict::kOutOfRange ? " has out-of-range live delay=" : " delay=");
  PrintClockDuration(line.Text(), delay);
  return false;
}

}  // namespace

// At 30 frames per second and a timeScale of 90000 the result is 90000 * (1 / 30), about 3000
// ticks. The finiteness test is needed beside the sign test because a NaN compares false with <=
// 0.0 and would get through.
CTimeValue ZPVideoFrameDuration(int32_t timeScale, const CFrameRate& rate) {
  if (!std::isfinite(rate.value) || rate.value <= 0.0) return CTimeValue(int64_t{0});
  CTimeValue duration(timeScale);
  duration.MultiplyBy(1.0 / rate.value);
  return duration;
}

// With 256 frames, a timeScale of 90000 and 48000 Hz this gives 256 * 90000 / 48000 = 480 ticks;
// at 44100 Hz it is about 522.45, so the fraction matters when durations are added up. A frame
// count or timeScale of 0 or below also gives 0, so an empty buffer does not move the time line.
CTimeValue ZPSoundBufferDuration(int32_t timeScale, int64_t frames, int32_t sampleRate) {
  if (sampleRate <= 0 || timeScale <= 0 || frames <= 0) return CTimeValue(int64_t{0});
  CTimeValue duration(frames);
  duration.MultiplyBy(static_cast<int64_t>(timeScale));
  duration.DivideBy(static_cast<int64_t>(sampleRate));
  return duration;
}

// ---- Video

ZPAutoVideoForwarder::ZPAutoVideoForwarder(const ZPAutoCallbacksPtr& callbacks,
                                           const ZPForwarderParameters& parameters)
    : CVideoPushSocket(callbacks != nullptr ? callbacks->GetLogger() : CRelayLoggerPtr()),
      ZPAutoPushForwarder(callbacks, parameters) {}

ZPAutoVideoForwarder::ZPAutoVideoForwarder(const ZPAutoCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                                           int32_t overflowPolicy, int32_t timeScale, double baselineSeconds,
                                           const CCountedPtr<ZPStreamInfoVideo>& stream)
    : CVideoPushSocket(GovernorLogger(governor)),
      ZPAutoPushForwarder(callbacks, governor, overflowPolicy, timeScale, baselineSeconds) {
  // The stream is checked only after both bases are built, so a null stream ends the construction
  // with an exception. ForwardSample later derives each frame's duration from this rate.
  mFrameRate = ThrowIfNull(stream)->FrameRate;
}

ZPAutoVideoForwarder::~ZPAutoVideoForwarder() = default;

// The count is read from the request after DoWriteCommon has run, because that call reports
// through the request.
int64_t ZPAutoVideoForwarder::DoWrite(CDataSocketRequest& request) {
  DoWriteCommon(request);
  return request.transferred;
}

// Nothing is waited for or discarded here, whatever the flag says.
int32_t ZPAutoVideoForwarder::DoFlush(bool) { return 0; }

// Only slot 0 is read, so an element stands for one frame. The sample is already filled in when a
// missing tag makes the answer false, so a caller has to go by the return value and not by the
// sample.
bool ZPAutoVideoForwarder::ExtractSample(const CFramePointer& element, const CSidebandEntry& entry,
                                         CCountedObjectPtr& sample, CCountedPtr<CBitstreamTag>& tag) {
  if (!IsVideoFrameArray(element)) return false;
  const CAbstractFramePtr& frame = VideoFrameSlot(element, 0);
  if (frame == nullptr) return false;
  sample = CCountedObjectPtr(static_cast<CCountedObject*>(frame.Get()));
  tag = entry.tag;
  return tag != nullptr;
}

bool ZPAutoVideoForwarder::ForwardSample(const CCountedObjectPtr& sample, const CCountedPtr<CBitstreamTag>& tag,
                                         int64_t when, int64_t queuedTime) {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "ZPAutoVideoForwarder::ForwardSample";
  // Recovers the frame from the counted base pointer that ExtractSample stored. The cast gives
  // null for a null sample and for another kind of object, so one test covers both. That exit
  // comes before BeginForward, so no CompleteForward is owed for it.
  CAbstractFramePtr frame(dynamic_cast<CAbstractFrame*>(sample.Get()));
  if (frame == nullptr || tag == nullptr) {
    CLogLine(ZPThreadedOperation::GetLogger(), kLogError, kFunction)
        << "ZPAutoVideoForwarder: Invalid frame being forwarded.";
    return false;
  }
  BeginForward(tag, queuedTime);
  const CTimeValue duration = ZPVideoFrameDuration(TimeScale, mFrameRate);
  CTimeValue offset(int64_t{0});
  const CTimeValue reordered = AcquireReorderingTimeStamp(tag, offset);
  // Taken before the delivery step, which may sleep until when, so that wait falls after
  // forwardStart.
  const int64_t forwardStart = CurrentTime();
  const bool ok = ForwardVideoSample(frame, &when, reordered, duration, offset, tag);
  if (!ok) {
    CLogLine(ZPThreadedOperation::GetLogger(), kLogError, kFunction)
        << "ZPAutoVideoForwarder: Error forwarding video sample.";
  }
  // Reached after a failed delivery too, so that the BeginForward above gets its matching end. The
  // 1 is the number of frames.
  CompleteForward(tag, 1, queuedTime, forwardStart, duration,
                  ok ? kZPTagDispositionSuccess : kZPTagDispositionDeliveryError);
  return ok;
}

bool ZPAutoVideoForwarder::ForwardVideoSample(const CAbstractFramePtr& frame, const int64_t* when,
                                              const CTimeValue& timestamp, const CTimeValue& duration,
                                              const CTimeValue& offset, const CCountedPtr<CBitstreamTag>& tag) {
  // A null when means now, which makes the delay about zero and lets the frame pass the rules. The
  // callbacks get the address of this local, so they receive a time even then, but the pointer is
  // good only during the call.
  const int64_t deliveryTime = when != nullptr ? *when : CurrentTime();
  if (!PassesDeliveryRules(ZPThreadedOperation::GetLogger(), kVideoWords, deliveryTime, CurrentTime(),
                           timestamp)) {
    return true;
  }
  SleepUntil(deliveryTime);
  // Tested after the rules and the sleep, so without callbacks a dropped frame still answers true
  // and only a frame that was due answers false.
  if (mCallbacks == nullptr) return false;
  return mCallbacks->ForwardVideoSample(frame, &deliveryTime, timestamp, duration, offset, tag);
}

// ---- Audio

ZPAutoAudioForwarder::ZPAutoAudioForwarder(const ZPAutoCallbacksPtr& callbacks,
                                           const ZPForwarderParameters& parameters)
    : CDataPushSocket(CSoundBuffer::GetDataTraits()), ZPAutoPushForwarder(callbacks, parameters) {
  // Neither audio constructor delegates to the other, so each sets the slot count itself; a
  // further constructor would have to do the same to absorb bursts.
  SetMailboxSlots(kMailboxSlots);
}

ZPAutoAudioForwarder::ZPAutoAudioForwarder(const ZPAutoCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                                           int32_t overflowPolicy, int32_t timeScale, double baselineSeconds)
    : CDataPushSocket(CSoundBuffer::GetDataTraits()),
      ZPAutoPushForwarder(callbacks, governor, overflowPolicy, timeScale, baselineSeconds) {
  SetMailboxSlots(kMailboxSlots);
}

ZPAutoAudioForwarder::~ZPAutoAudioForwarder() = default;

int64_t ZPAutoAudioForwarder::DoWrite(CDataSocketRequest& request) {
  DoWriteCommon(request);
  return request.transferred;
}

int32_t ZPAutoAudioForwarder::DoFlush(bool) { return 0; }

bool ZPAutoAudioForwarder::ExtractSample(const CFramePointer& element, const CSidebandEntry&,
                                         CCountedObjectPtr& sample, CCountedPtr<CBitstreamTag>& tag) {
  // Guards the reinterpret_cast below: the element's address is untyped, and only the sound
  // buffer's own traits show that a counted CSoundBuffer pointer lies there.
  if (element.data == nullptr || element.traits.ops != CSoundBuffer::GetDataTraits().ops) return false;
  const CCountedPtr<CSoundBuffer>& buffer = *reinterpret_cast<const CCountedPtr<CSoundBuffer>*>(element.data);
  // The write request's sideband entry is ignored for audio, so a buffer with an empty list has no
  // tag and is refused before GetAt(0) is reached.
  if (buffer == nullptr || buffer->GetSideband().IsEmpty()) return false;
  tag = buffer->GetSideband().GetAt(0).tag;
  sample = CCountedObjectPtr(static_cast<CCountedObject*>(buffer.Get()));
  return tag != nullptr;
}

bool ZPAutoAudioForwarder::ForwardSample(const CCountedObjectPtr& sample, const CCountedPtr<CBitstreamTag>& tag,
                                         int64_t when, int64_t queuedTime) {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "ZPAutoAudioForwarder::ForwardSample";
  // A sample is a plain CSoundBuffer (ExtractSample's): the search of the
  // class graph from the counted base is left to any other kind.
  CCountedPtr<CSoundBuffer> buffer(DynamicCastExpecting<CSoundBuffer>(sample.Get()));
  if (buffer == nullptr || tag == nullptr) {
    CLogLine(ZPThreadedOperation::GetLogger(), kLogError, kFunction)
        << "ZPAutoAudioForwarder: Invalid sound buffer being forwarded.";
    return false;
  }
  BeginForward(tag, queuedTime);
  // Serves both as the length for the duration and as the count given to CompleteForward, where
  // video passes 1.
  const int64_t count = buffer->GetLength();
  const CTimeValue duration = ZPSoundBufferDuration(TimeScale, count, buffer->GetSoundTraits().GetSampleRate());
  CTimeValue offset(int64_t{0});
  const CTimeValue reordered = AcquireReorderingTimeStamp(tag, offset);
  const int64_t forwardStart = CurrentTime();
  const bool ok = ForwardAudioSample(buffer, &when, reordered, duration, offset, tag);
  if (!ok) {
    CLogLine(ZPThreadedOperation::GetLogger(), kLogError, kFunction)
        << "ZPAutoAudioForwarder: Error forwarding audio sample.";
  }
  CompleteForward(tag, count, queuedTime, forwardStart, duration,
                  ok ? kZPTagDispositionSuccess : kZPTagDispositionDeliveryError);
  return ok;
}

bool ZPAutoAudioForwarder::ForwardAudioSample(const CCountedPtr<CSoundBuffer>& buffer, const int64_t* when,
                                              const CTimeValue& timestamp, const CTimeValue& duration,
                                              const CTimeValue& offset, const CCountedPtr<CBitstreamTag>& tag) {
  // Follows the same order as the video step: a dropped buffer answers true before SleepUntil, so
  // it costs the thread no wait.
  const int64_t deliveryTime = when != nullptr ? *when : CurrentTime();
  if (!PassesDeliveryRules(ZPThreadedOperation::GetLogger(), kAudioWords, deliveryTime, CurrentTime(),
                           timestamp)) {
    return true;
  }
  SleepUntil(deliveryTime);
  if (mCallbacks == nullptr) return false;
  return mCallbacks->ForwardAudioSample(buffer, &deliveryTime, timestamp, duration, offset, tag);
}
