/*
 * Delivers media through sockets instead of client callbacks, in two directions. The socket
 * forwarders override only the last delivery step of the auto forwarders: they sleep until the
 * delivery time and write the sample with its tag to a target, while the inherited ForwardSample
 * keeps doing the reporting. Their running count mWritten is the position of the next write. The
 * puller works on demand: GetCurrentFrame reads from a source and keeps one held frame with its
 * sideband, timestamp, playback time and completion flag, all guarded by mLock.
 */
#include "streaming/client/auto_socket_forwarders.h"

#include <cinttypes>

#include "base/objects/result.h"
#include "media/bitstream_tag_pts.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/socket_result.h"
#include "streaming/delay/delay_governor_vocabulary.h"
#include "streaming/endpoint/link/endpoint.h"

namespace {

constexpr uint32_t kSocketForwardFlags = 0x800F;
// The read result that GetCurrentFrame takes as an empty source: it ends the reading without an
// error line.
constexpr UlqResult kPullerNothingAvailable = static_cast<UlqResult>(0x8C000001u);

// Writes count elements of frames with tag at position, waiting as long as
// the target needs; the count written (0 when the write failed).
int64_t WriteTagged(CDataPushSocket& target, const CFramePointer& frames, int64_t count, int64_t position,
                    const CCountedPtr<CBitstreamTag>& tag) {
  // The tag is inserted at the same position as the request, so it marks the first element
  // written. The request only points at this local list, which therefore has to outlive the Write
  // call.
  CSidebandList sideband;
  sideband.Insert(tag, position, 0);
  CDataSocketRequest request(frames, count, position, &sideband, CSocketDeadline::Forever(), nullptr,
                             kSocketForwardFlags);
  int64_t written = 0;
  try {
    // The return value is used only when Write completes. If it raises after the target took 100
    // of 256 elements, the result is the 100 in request.transferred, and the caller's next
    // position continues from there.
    written = target.Write(request);
  } catch (...) {
    // A short or failed write raises; what the target took still counts,
    // and the failure itself is not reported.
    written = request.transferred;
  }
  // Keeps a negative count from moving the caller's position backwards.
  return written > 0 ? written : 0;
}

}  // namespace

// ---- Socket forwarders

ZPAutoSocketVideoForwarder::ZPAutoSocketVideoForwarder(const CVideoPushSocketPtr& target,
                                                       const ZPAutoCallbacksPtr& callbacks,
                                                       const ZPForwarderParameters& parameters)
    : ZPAutoVideoForwarder(callbacks, parameters), mTarget(target) {}

ZPAutoSocketVideoForwarder::ZPAutoSocketVideoForwarder(const CVideoPushSocketPtr& target,
                                                       const ZPAutoCallbacksPtr& callbacks,
                                                       const ZPDelayGovernorPtr& governor, int32_t overflowPolicy,
                                                       int32_t timeScale, double baselineSeconds,
                                                       const CCountedPtr<ZPStreamInfoVideo>& stream)
    : ZPAutoVideoForwarder(callbacks, governor, overflowPolicy, timeScale, baselineSeconds, stream),
      mTarget(target) {}

ZPAutoSocketVideoForwarder::~ZPAutoSocketVideoForwarder() { mTarget.Clear(); }

// Frames are passed on to the target unchanged, so the target itself has to say which frames it
// accepts. Without a target the base class answers.
CAbstractFrameConversionDest ZPAutoSocketVideoForwarder::GetVideoPushDest(
    const CAbstractFrameConversionSource* wanted) {
  if (mTarget == nullptr) return ZPAutoVideoForwarder::GetVideoPushDest(wanted);
  return mTarget->GetVideoPushDest(wanted);
}

// Replaces the base step altogether, so the stale and out-of-range rules do not apply and a late
// frame is still written. Each return is true, even without a target or after a failed write, so
// ForwardSample reports success and the forwarder goes on. A null when means no wait.
bool ZPAutoSocketVideoForwarder::ForwardVideoSample(const CAbstractFramePtr& frame, const int64_t* when,
                                                    const CTimeValue&, const CTimeValue&, const CTimeValue&,
                                                    const CCountedPtr<CBitstreamTag>& tag) {
  if (when != nullptr) SleepUntil(*when);
  if (mTarget == nullptr) return true;
  // A one-element array of frame pointers is what the request needs, and the parameter is const,
  // so a local copy supplies the address.
  CAbstractFramePtr element = frame;
  // The position passed is the count before this write; only what the target took is added, so
  // positions stay continuous after a failure.
  mWritten += WriteTagged(*mTarget, CFramePointer(MakeVideoFrameTraits(), reinterpret_cast<uint8_t*>(&element)), 1,
                          mWritten, tag);
  return true;
}

ZPAutoSocketAudioForwarder::ZPAutoSocketAudioForwarder(const CDataPushSocketPtr& target,
                                                       const ZPAutoCallbacksPtr& callbacks,
                                                       const ZPForwarderParameters& parameters)
    : ZPAutoAudioForwarder(callbacks, parameters), mTarget(target) {}

ZPAutoSocketAudioForwarder::ZPAutoSocketAudioForwarder(const CDataPushSocketPtr& target,
                                                       const ZPAutoCallbacksPtr& callbacks,
                                                       const ZPDelayGovernorPtr& governor, int32_t overflowPolicy,
                                                       int32_t timeScale, double baselineSeconds)
    : ZPAutoAudioForwarder(callbacks, governor, overflowPolicy, timeScale, baselineSeconds), mTarget(target) {}

ZPAutoSocketAudioForwarder::~ZPAutoSocketAudioForwarder() { mTarget.Clear(); }

// Like the video version, but the position counts the buffer's elements: three full writes of 256
// go to positions 0, 256 and 512. A null buffer is skipped and still answers true.
bool ZPAutoSocketAudioForwarder::ForwardAudioSample(const CCountedPtr<CSoundBuffer>& buffer, const int64_t* when,
                                                    const CTimeValue&, const CTimeValue&, const CTimeValue&,
                                                    const CCountedPtr<CBitstreamTag>& tag) {
  if (when != nullptr) SleepUntil(*when);
  if (mTarget == nullptr || buffer == nullptr) return true;
  mWritten += WriteTagged(*mTarget, buffer->GetData(), buffer->GetLength(), mWritten, tag);
  return true;
}

// ---- Video puller

ZPAutoVideoPuller::ZPAutoVideoPuller(const ZPAutoCallbacksPtr& callbacks, const ZPForwarderParameters& parameters)
    : ZPAutoForwarder(callbacks, parameters) {}

// The two unnamed integers are accepted and ignored.
ZPAutoVideoPuller::ZPAutoVideoPuller(const CDataPullSocketPtr& source, const ZPAutoCallbacksPtr& callbacks, int32_t,
                                     const ZPDelayGovernorPtr& governor, int32_t overflowPolicy, int32_t,
                                     int32_t timeScale, double baselineSeconds)
    : ZPAutoForwarder(callbacks, governor, overflowPolicy, timeScale, baselineSeconds, kLegacyPullerName),
      mSource(source) {}

ZPAutoVideoPuller::~ZPAutoVideoPuller() {
  mSource.Clear();
  mHeldSideband.Clear();
  mHeldFrame.Clear();
}

// Shares the lock with GetCurrentFrame, which holds it while reading, so a change of source waits
// for a running call. The frame already held stays until a read replaces it.
void ZPAutoVideoPuller::SetSource(const CDataPullSocketPtr& source) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mSource = source;
}

// Gives the held frame's first tag only if it is a CBitstreamTagPTS; null means the frame cannot
// be scheduled. It takes no lock itself, so the caller must hold mLock.
CCountedPtr<CBitstreamTag> ZPAutoVideoPuller::HeldPresentationTag() const {
  if (mHeldFrame == nullptr || mHeldSideband.IsEmpty()) return nullptr;
  CCountedPtr<CBitstreamTag> tag = mHeldSideband.GetAt(0).tag;
  if (dynamic_cast<CBitstreamTagPTS*>(tag.Get()) == nullptr) return nullptr;
  return tag;
}

// Mode 2 returns the held frame without reading, and mode 3 returns a frame only if this call read
// one; other modes read and return whatever is then held. With a nonzero OverflowPolicy, a time of
// 100 and a held frame due at 90, the loop reads the next frame, and if that one is due at 130 the
// next pass keeps it and stops.
void ZPAutoVideoPuller::GetCurrentFrame(CAbstractFramePtr& frame, int32_t mode, CSidebandList* sideband,
                                        CTimeValue* timestamp, int64_t* playbackTime,
                                        CCountedPtr<CBitstreamTag>* tag) {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "ZPAutoVideoPuller::GetCurrentFrame";
  std::lock_guard<std::recursive_mutex> lock(mLock);
  const ZPDelayGovernorPtr governor = GetDelayGovernor();
  const CRelayLoggerPtr logger = GovernorLogger(governor);
  const CTimeValue duration = ZPVideoFrameDuration(TimeScale, mFrameRate);
  bool readOne = false;

  if (mode != 2 && mSource != nullptr && governor != nullptr) {
    for (;;) {
      const int64_t now = CurrentTime();
      const CCountedPtr<CBitstreamTag> held = HeldPresentationTag();
      if (held != nullptr) {
        const int64_t playback = governor->GetTagPlaybackTime(held);
        if (OverflowPolicy == 0 || now <= playback) {
          // The held frame stays current until its playback time has passed.
          if (!mCompleted) {
            // The flag makes CompleteForward run once per tagged frame however often the same
            // frame is fetched. The playback time is asked for again at this moment and stays
            // fixed for later calls.
            mCompleted = true;
            mHeldPlaybackTime = playback;
            CompleteForward(held, 1, mLastReadTime, now, duration, kZPTagDispositionSuccess);
          }
          break;
        }
      }
      CAbstractFramePtr next;
      // The earliest possible deadline has already passed, so the read does not wait for a frame;
      // a wait here would block other users of mLock.
      CDataSocketRequest request(CFramePointer(MakeVideoFrameTraits(), reinterpret_cast<uint8_t*>(&next)), 1,
                                 kSeqPosition, nullptr, CSocketDeadline(INT64_MIN), nullptr, 0);
      const int64_t count = mSource->Read(request);
      // Having no further frame ends the loop but leaves the held one in place, so the caller gets
      // the last frame again.
      if (count < 1 || next == nullptr) {
        if (request.result != kPullerNothingAvailable && request.result < 0) {
          CLogLine line(logger, kLogError, kFunction);
          line.Text().AppendFormat(64, "ZPAutoVideoPuller got error %ld (", static_cast<long>(request.result));
          line << ResultName(request.result) << ") from read.";
        }
        break;
      }
      const int64_t readTime = CurrentTime();
      if (held != nullptr && !mCompleted) {
        // Replaced before any call kept it: the old frame was never shown.
        mCompleted = true;
        CompleteForward(held, 1, mLastReadTime, readTime, duration, kZPTagDispositionPushOverflow);
        // Policy 2 silences only the warning; the overflow disposition above is reported either
        // way.
        if (OverflowPolicy != 2) {
          CLogLine line(logger, kLogWarning, kFunction);
          line << "ZPAutoVideoPuller output unit overflowed, dropping sample: ";
          held->Print(line.Text());
        }
      }
      // Frame and sideband are replaced together because the tag is looked up in the sideband. The
      // variable held still refers to the old frame's tag.
      mHeldFrame = next;
      mHeldSideband = request.GetSideband();
      mCompleted = false;
      mLastReadTime = readTime;
      const CCountedPtr<CBitstreamTag> fresh = HeldPresentationTag();
      if (fresh != nullptr) {
        BeginForward(fresh, readTime);
        CTimeValue ignored(int64_t{0});
        mHeldTimestamp = AcquireReorderingTimeStamp(fresh, ignored);
        mHeldPlaybackTime = governor->GetTagPlaybackTime(fresh);
      } else {
        // A frame without a presentation tag is neither begun nor completed, and the next pass
        // finds nothing to hold on to. Three such frames waiting in the source are therefore read
        // in one call, and the third remains.
        mHeldTimestamp = CTimeValue();
        mHeldPlaybackTime = 0;
      }
      readOne = true;
    }
    if (mHeldFrame == nullptr) CLogLine(logger, kLogError, kFunction) << "ZPAutoVideoPuller could not get frame.";
  }

  frame = (mode == 3 && !readOne) ? CAbstractFramePtr() : mHeldFrame;
  const bool returned = frame != nullptr;
  if (sideband != nullptr) {
    if (returned) {
      *sideband = mHeldSideband;
    } else {
      sideband->Clear();
    }
  }
  if (timestamp != nullptr) *timestamp = returned ? mHeldTimestamp : CTimeValue();
  if (playbackTime != nullptr) *playbackTime = returned ? mHeldPlaybackTime : 0;
  // Filled from the held sideband even when mode 3 withholds the frame, and with whatever kind of
  // tag comes first, unlike the outputs above.
  if (tag != nullptr) *tag = mHeldSideband.IsEmpty() ? CCountedPtr<CBitstreamTag>() : mHeldSideband.GetAt(0).tag;
}
