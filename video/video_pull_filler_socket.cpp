#include "video/video_pull_filler_socket.h"

#include <cmath>

#include "base/objects/result.h"
#include "media/bitstream_tag.h"
#include "sockets/buffers/data_buffer_traits.h"

namespace {

// First latency event a makeshift tag forgets: Filled and everything after.
constexpr int32_t kFirstEventOfFilling = 15;

// The ticks of one frame at frameRate; refused (0x8C000004) when no frame
// duration follows from it.
CTimeValue FrameDurationOf(const CCountedPtr<CBitstreamTagManager>& tagManager, double frameRate) {
  if (tagManager == nullptr) ThrowIfFailed(kResultPointer);
  if (!std::isfinite(frameRate) || !(frameRate > 0.0)) ThrowIfFailed(kSocketParameterError);
  const CTimeValue duration = CTimeValue(int64_t{tagManager->GetTimeScale()}) * (1.0 / frameRate);
  if (!IsStreamDurationInRange(duration)) ThrowIfFailed(kSocketParameterError);
  return duration;
}

CTimeValue ToleranceOf(const CCountedPtr<CBitstreamTagManager>& tagManager, double seconds) {
  if (tagManager == nullptr) ThrowIfFailed(kResultPointer);
  return CTimeValue(int64_t{tagManager->GetTimeScale()}) * seconds;
}

}  // namespace

CVideoPullFillerSocket::CVideoPullFillerSocket(const CVideoPullSocketPtr& source, double frameRate,
                                               const CCountedPtr<CBitstreamTagManager>& tagManager,
                                               const CRelayLoggerPtr& logger, const CCountedPtr<CFillerEra>& era,
                                               const CTimeValue& initialDefaultTimestamp, int64_t sourceStart,
                                               const char* name, double toleranceSeconds, bool normalizeSideband)
    : CVideoPullSocket(logger),
      CDataPullFillerSocket(MakeVideoFrameTraits(), CDataPullSocketPtr(source.Get()), tagManager, logger,
                            FrameDurationOf(tagManager, frameRate), era, initialDefaultTimestamp,
                            ToleranceOf(tagManager, toleranceSeconds), name, normalizeSideband),
      CRateLimiterLogic(logger, FrameDurationOf(tagManager, frameRate), CTimeValue(), 0.0, 0.2, false),
      mSourcePosition(sourceStart) {}

CVideoPullFillerSocket::~CVideoPullFillerSocket() {
  // Fixed log tag: tests and log readers match it.
  CLogLine(CDataPullFillerSocket::GetLogger(), kLogVerbose, "CVideoPullFillerSocket::~CVideoPullFillerSocket")
      << CDataPullFillerSocket::GetName() << " video filler destructed.";
  mLastFrame.Clear();
}

void CVideoPullFillerSocket::Print(CStringBuilder& text) const { CVideoPullSocket::Print(text); }

int64_t CVideoPullFillerSocket::DoRead(CDataSocketRequest& request) { return CDataPullFillerSocket::DoRead(request); }

int64_t CVideoPullFillerSocket::DoGetLength() { return mSource->GetLength(); }

CAbstractFrameConversionSource CVideoPullFillerSocket::GetVideoPullSource(const CAbstractFrameConversionDest* wanted) {
  if (mLastFrame == nullptr) return CVideoPullSocket::GetVideoPullSource(wanted);
  return CAbstractFrameConversionSource(kAliasKindAliasOrBlit, mLastFrame->GetSpec());
}

bool CVideoPullFillerSocket::HasFillInContent() { return mHasFillIn.load(std::memory_order_acquire); }

int64_t CVideoPullFillerSocket::AcquireSegment(CDataSocketRequest& request, CTimeValue& segmentTimestamp,
                                               const CTimeValue& reference) {
  // Fixed log tag: tests and log readers match it.
  static const char kFunction[] = "CVideoPullFillerSocket::AcquireSegment";
  const CRelayLoggerPtr& logger = CDataPullFillerSocket::GetLogger();
  segmentTimestamp = CTimeValue();
  for (;;) {
    CAbstractFramePtr frame;
    int64_t position = mSourcePosition == kCurPosition ? request.position : mSourcePosition;
    if (position == kCurPosition) position = kSeqPosition;
    CDataSocketRequest sub(ViewOfPointer(frame, MakeVideoFrameTraits()), 1, position, nullptr, request.deadline,
                           request.agent,
                           request.flags & ~(CDataSocketRequest::kRaiseBits | CDataSocketRequest::kSubRequest));
    const int64_t read = mSource->Read(sub);
    request.MergeSubRequest(sub, 0);
    if (request.result < 0 || read < 1) return request.Complete(kResultSuccess, 0);
    if (mSourcePosition != kSeqPosition) ++mSourcePosition;

    if (frame == nullptr) {
      CLogLine(logger, kLogError, kFunction)
          << CDataPullFillerSocket::GetName() << " video live stream error: null frame.";
      continue;
    }
    mLastFrame = frame;

    // An initial fill-in marker only supplies the last frame and tag.
    const auto taken = ProcessSideband(sub.GetSideband(), 1, position == kSeqPosition ? 0 : position, reference);
    // Asked on other threads (a receiver waiting for its playback's first
    // content) while this reading thread replaces the two pointers.
    mHasFillIn.store(mLastTag != nullptr, std::memory_order_release);
    if (taken != kSidebandTaken) continue;
    CTimeInterval& presentation = mTimeMapping.presentation;
    // A frame played slower than it was taken keeps its own length on the
    // time line: the line holds one frame per period.
    if (mTimeMapping.GetSpeed() < 1.0) presentation.end = presentation.begin + mTimeMapping.sample.GetDuration();

    CTimeValue stamp = presentation.begin;
    if (!stamp.IsSet()) {
      CLogLine(logger, kLogError, kFunction)
          << CDataPullFillerSocket::GetName() << " video live stream error: invalid presentation timestamp.";
      continue;
    }
    const CTimeValue duration = presentation.end - presentation.begin;
    if (!(duration > CTimeValue(int64_t{0}))) {
      CLogLine(logger, kLogError, kFunction)
          << CDataPullFillerSocket::GetName() << " video live stream error: invalid presentation duration.";
      continue;
    }
    const int32_t action = ComputeAction(stamp, presentation.end, nullptr, true);
    presentation = CTimeInterval(stamp, stamp.IsSet() ? stamp + duration : stamp);
    if (action == kRateActionKeep) {
      segmentTimestamp = stamp;
      return request.Complete(kResultSuccess, 1);
    }
  }
}

int64_t CVideoPullFillerSocket::FillInFrames(CDataSocketRequest& request, const CTimeValue& start,
                                             const CTimeValue& reference) {
  // Fixed log tag: tests and log readers match it.
  static const char kFunction[] = "CVideoPullFillerSocket::FillInFrames";
  (void)reference;  // the PTS manager's Filled event takes its own clock
  request.GetSideband().Clear();
  if (mLastFrame == nullptr || mLastTag == nullptr) {
    CLogLine(CDataPullFillerSocket::GetLogger(), kLogError, kFunction)
        << CDataPullFillerSocket::GetName() << " video live stream error: can't synthesize first frame.";
    return request.Complete(kSocketStateError, 0);
  }
  if (!IsVideoFrameArray(request.frames)) return request.Complete(kSocketParameterError, 0);

  // Exactly the requested slots: a hole longer than the read is filled on
  // by the next read.
  CTimeValue t = start;
  int64_t made = 0;
  UlqResult code = kResultSuccess;
  for (; made < request.requested; ++made) {
    CCountedPtr<CBitstreamTag> tag = mTagManager->MakeRetimedTag(mLastTag, &t, kFirstEventOfFilling, true);
    if (tag == nullptr) {
      CLogLine(CDataPullFillerSocket::GetLogger(), kLogError, kFunction)
          << CDataPullFillerSocket::GetName() << " video live stream error: synthesizing makeshift tag.";
      code = kSocketStateError;
      break;
    }
    if (mLastSequenceNumber > 0) tag->SetSequenceNumber(++mLastSequenceNumber);
    mTagManager->TagFilled(tag);
    VideoFrameSlot(request.frames, made) = mLastFrame;
    request.GetSideband().Insert(tag, made, 0);
    t += mFrameDuration;
  }
  return request.Complete(code, made);
}

int64_t CVideoPullFillerSocket::CopyFrames(CDataSocketRequest& request, const CTimeValue& timestamp) {
  // Fixed log tag: tests and log readers match it.
  static const char kFunction[] = "CVideoPullFillerSocket::CopyFrames";
  if (mLastFrame == nullptr || mLastTag == nullptr || request.position != 0 || request.requested != 1 ||
      !IsVideoFrameArray(request.frames)) {
    CLogLine(CDataPullFillerSocket::GetLogger(), kLogError, kFunction)
        << CDataPullFillerSocket::GetName() << " video live stream error: bad copy request.";
    return request.Complete(kSocketParameterError, -1);
  }
  CCountedPtr<CBitstreamTag> tag = mLastTag;
  if (!(mTagManager->GetPresentationTime(tag) == timestamp)) {
    tag = mTagManager->MakeRetimedTag(tag, &timestamp, -1, true);
    if (tag == nullptr) {
      CLogLine(CDataPullFillerSocket::GetLogger(), kLogError, kFunction)
          << CDataPullFillerSocket::GetName() << " video live stream error: synthesizing copy makeshift tag.";
      return request.Complete(kSocketStateError, 0);
    }
  }
  VideoFrameSlot(request.frames, 0) = mLastFrame;
  request.GetSideband().Insert(tag, 0, 0);
  return request.Complete(kResultSuccess, 1);
}
