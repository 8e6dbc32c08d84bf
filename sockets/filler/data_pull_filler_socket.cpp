#include "sockets/filler/data_pull_filler_socket.h"

#include <algorithm>

#include "base/system/mem_utils.h"
#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "media/bitstream_tag.h"
#include "sockets/filters/rate_limiter_logic.h"

namespace {

const CTimeValue kZero(int64_t{0});
const CTimeValue kOneTick(int64_t{1});

// The whole frames of duration in span, which is a distance between a
// segment's stamp and a place on the time line. Stamps are whole ticks while
// a frame may last a fraction of one, so a span a little short of k frames
// (a stamp rounded down) counts as k: by up to one tick, but never by half a
// frame or more. Where a frame lasts a tick or two (a time scale equal to the
// sample rate) a whole tick of slack would add a frame to every hole and
// skip a frame too many of early content.
int64_t WholeFramesIn(const CTimeValue& span, const CTimeValue& duration) {
  const CTimeValue half = duration * 0.5;
  return TruncatedTimeQuotient(span + (half < kOneTick ? half : kOneTick), duration);
}

// The result of a hook's sub-request: a short count, or a completion code
// that only says it was short, is the read's I/O error; another failure is
// the hook's own.
bool IsShortOnly(UlqResult code) {
  return code >= 0 || code == kSocketEndOfStream || code == kSocketIOError;
}

}  // namespace

CDataPullFillerSocket::CDataPullFillerSocket(
    const CDataTraits& traits, const CDataPullSocketPtr& source,
    const CCountedPtr<CBitstreamTagManager>& tagManager, const CRelayLoggerPtr& logger,
    const CTimeValue& frameDuration, const CCountedPtr<CFillerEra>& era,
    const CTimeValue& initialDefaultTimestamp, const CTimeValue& alignmentTolerance,
    const char* name, bool normalizeSideband)
    : CDataPullSocket(traits),
      mSource(ThrowIfNull(source)),
      mFrameDuration(frameDuration),
      mAlignmentTolerance(alignmentTolerance),
      mInitialDefaultTimestamp(initialDefaultTimestamp),
      mTagManager(tagManager),
      mLogger(logger),
      mName(name),
      mNormalizeSideband(normalizeSideband) {
  if (tagManager == nullptr) ThrowIfFailed(kResultPointer);
  // Every place on the time line is a multiple of the frame duration: a
  // duration of 0 or less (a frame rate of 0, say) cannot make one.
  if (!IsStreamDurationInRange(frameDuration)) ThrowIfFailed(kSocketParameterError);
  mEra = era != nullptr ? era : CCountedPtr<CFillerEra>(new CFillerEra(logger));
  // The class name is not final yet: it is not stored as the name here.
  // Fixed log tag: tests and log readers match it.
  CLogLine line(mLogger, kLogVerbose, "CDataPullFillerSocket::CDataPullFillerSocket");
  if (mName.IsEmpty()) {
    line << GetObjectTypeName(*this);
  } else {
    line << mName;
  }
  line << " constructed.";
}

CDataPullFillerSocket::~CDataPullFillerSocket() {
  // Fixed log tag: tests and log readers match it.
  CLogLine(mLogger, kLogVerbose, "CDataPullFillerSocket::~CDataPullFillerSocket")
      << GetName() << " destructed.";
  // The era prints the channel name when it leaves: before the name goes.
  mEraRegistration.Clear();
}

const char* CDataPullFillerSocket::GetName() {
  if (mName.IsEmpty()) {
    const CStringBuilder type = GetObjectTypeName(*this);
    mName.Assign(type.IsEmpty() ? "<null>" : type.GetText(), -1);
  }
  return mName.GetText();
}

CTimeValue CDataPullFillerSocket::GetExpectedTimestamp(bool startIfUnset) {
  if (!mExpectedTimestamp.IsSet() && startIfUnset) ComputeFirstInputTimestamp(CTimeValue());
  return mExpectedTimestamp;
}

void CDataPullFillerSocket::ComputeFirstInputTimestamp(const CTimeValue& t) {
  // Fixed log tag: tests and log readers match it.
  static const char kFunction[] = "CDataPullFillerSocket::ComputeFirstInputTimestamp";
  const char* name = GetName();
  if (IsStreamTimeInRange(t)) {
    CLogLine(mLogger, kLogInfo, kFunction) << name << " live stream first timestamp is " << t
                                           << ".";
    mFirstTimestamp = t;
  } else {
    CLogLine(mLogger, kLogWarning, kFunction)
        << name << " live stream starting out with fill-in content, using initial default timestamp of "
        << mInitialDefaultTimestamp << ".";
    mFirstTimestamp = mInitialDefaultTimestamp;
  }
  TSafeNewRecord<CFillerEraRegistration> made;
  SafeNew(made, mEra, name, &CFillerEra::AddChannel, name, mFirstTimestamp, mFrameDuration);
  // The new registration first, then the old one leaves: a shared era keeps
  // its start meanwhile.
  mEraRegistration = made.object;
  mExpectedTimestamp = mFirstTimestamp;
}

void CDataPullFillerSocket::AdoptSideband(CDataSocketRequest& request, CDataSocketRequest& sub,
                                          int64_t shift) {
  CSidebandList& made = sub.GetSideband();
  if (made.IsEmpty()) return;
  if (shift != 0) made.TransformPositions(shift, 1.0);
  request.GetSideband().MoveAll(made);
}

int64_t CDataPullFillerSocket::DoRead(CDataSocketRequest& request) {
  // Fixed log tag: tests and log readers match it.
  static const char kFunction[] = "CDataPullFillerSocket::DoRead";
  if (request.position != kSeqPosition && request.position != mRunningTotal) {
    request.SetResult(kSocketParameterError, -1);
    return request.Finish();
  }
  // Sideband positions count from the read's start for a sequential read and
  // are stream positions for a positioned one.
  const int64_t base = request.position == kSeqPosition ? mRunningTotal : 0;
  const int64_t entryTotal = mRunningTotal;
  CTimeValue entryExpected = mExpectedTimestamp;
  const char* name = GetName();

  const int64_t requested = request.requested;
  if (requested <= 0) {
    CLogLine(mLogger, kLogError, kFunction) << name << " live stream count is 0.";
    return request.Complete(kResultSuccess, 0);
  }

  const CTimeValue tolerance = mAlignmentTolerance > kZero ? mAlignmentTolerance : kZero;
  const CTimeValue reference =
      request.attachmentKind == CDataSocketRequest::kAttachReferenceTime &&
              request.attachment != nullptr
          ? *static_cast<const CTimeValue*>(request.attachment)
          : CTimeValue();
  const auto framesAt = [&](int64_t done) {
    CFramePointer at = request.frames;
    return at.Advance(done);
  };

  int64_t done = 0;
  while (done < requested) {
    if (mSegmentReadPosition >= mSegmentLength) {
      mSegmentReadPosition = 0;
      mSegmentLength = 0;
      mSegmentTimestamp = CTimeValue();
      CDataSocketRequest sub(request, CFramePointer(GetTraits(), nullptr), 1, kSeqPosition,
                             nullptr);
      sub.flags |= request.flags & CDataSocketRequest::kSubRequest;
      CTimeValue stamp;
      const int64_t length = AcquireSegment(sub, stamp, reference);
      if (sub.result != kSocketTimedOut) {
        request.MergeSubRequest(sub, 0);
        if (request.result < 0) {
          CLogLine(mLogger, kLogError, kFunction) << name << " live stream acquisition error.";
          break;
        }
      }
      if (length <= 0 || !stamp.IsSet()) {
        request.SetResult(kSocketTimedOut, -1);
        break;
      }
      if (!IsStreamTimeInRange(stamp)) {
        // A stamp no time line reaches: the segment is dropped.
        CLogLine(mLogger, kLogError, kFunction)
            << name << " live stream error: segment timestamp out of range " << stamp << ".";
        continue;
      }
      mSegmentLength = length;
      mSegmentTimestamp = stamp;
    }

    CTimeValue m = mSegmentTimestamp + mFrameDuration * mSegmentReadPosition;
    if (!mExpectedTimestamp.IsSet()) {
      ComputeFirstInputTimestamp(m);
      entryExpected = mExpectedTimestamp;
    }

    // Content earlier than the time line by a frame or more is skipped.
    const CTimeValue delta = m - mExpectedTimestamp;
    if (delta < kZero - tolerance) {
      if (delta < kZero - kOneTick) {
        if (m >= mFirstTimestamp) {
          CLogLine(mLogger, kLogWarning, kFunction)
              << name << " live stream warning: obsolete segment received (ts:" << m
              << " expectedTs:" << mExpectedTimestamp << ", delta:" << delta << ").";
        } else {
          CLogLine(mLogger, kLogInfo, kFunction)
              << name << " live stream truncating start segment (ts:" << m
              << " expectedTs:" << mExpectedTimestamp << ", delta:" << delta << ").";
        }
      }
      const int64_t skip = WholeFramesIn(mExpectedTimestamp - m, mFrameDuration);
      if (skip > 0) {
        mSegmentReadPosition = skip >= mSegmentLength - mSegmentReadPosition
                                   ? mSegmentLength
                                   : mSegmentReadPosition + skip;
        continue;
      }
    }
    if (request.result < 0) break;

    const CTimeValue off = m - mExpectedTimestamp;
    bool resynchronise = false;
    if (off < kZero - tolerance) {
      resynchronise = true;
    } else if (off > tolerance) {
      const int64_t gap = WholeFramesIn(off, mFrameDuration);
      if (gap > 0) {
        const int64_t n = std::min(gap, requested - done);
        CDataSocketRequest sub(request, framesAt(done), n, kSeqPosition, nullptr);
        const int64_t filled = std::clamp<int64_t>(
            FillInFrames(sub, mExpectedTimestamp, reference), 0, n);
        AdoptSideband(request, sub, mRunningTotal - base);
        mRunningTotal += filled;
        done += filled;
        // The time line moves by what was filled, also when it fell short.
        const CTimeValue expected = mExpectedTimestamp + mFrameDuration * filled;
        if (!IsShortOnly(sub.result)) request.MergeSubRequest(sub, 0);
        if (sub.result < 0 || filled < n) {
          CLogLine(mLogger, kLogError, kFunction) << name << " live stream fill-in error.";
          if (request.result >= 0) request.SetResult(kSocketIOError, -1);
          mExpectedTimestamp = expected;
          break;
        }
        if (gap <= requested - done + n) {
          const CTimeValue limit = tolerance > kOneTick ? tolerance : kOneTick;
          const CTimeValue left = expected - m;
          if (left < kZero - limit || left > limit) {
            CLogLine(mLogger, kLogWarning, kFunction)
                << name
                << " live stream issue: post-incomplete fill-in timestamp remains unaligned (ts:"
                << m << " expectedTs:" << expected << ").";
          }
        }
        mExpectedTimestamp = expected;
        if (!(tolerance > kZero)) m = mExpectedTimestamp;
      } else {
        if (off > kOneTick) {
          CLogLine(mLogger, kLogWarning, kFunction)
              << name
              << " live stream issue: timestamp is slightly unaligned beyond the tolerance (ts:"
              << m << " expectedTs:" << mExpectedTimestamp << ").";
        }
        resynchronise = true;
      }
    }
    if (resynchronise) {
      if (tolerance > kZero) {
        mExpectedTimestamp = m;
      } else {
        m = mExpectedTimestamp;
      }
    }

    const int64_t k = std::min(requested - done, mSegmentLength - mSegmentReadPosition);
    if (k > 0) {
      CDataSocketRequest sub(request, framesAt(done), k, mSegmentReadPosition, nullptr);
      const int64_t copied = std::clamp<int64_t>(CopyFrames(sub, m), 0, k);
      AdoptSideband(request, sub, mRunningTotal - mSegmentReadPosition - base);
      mRunningTotal += copied;
      mSegmentReadPosition += copied;
      done += copied;
      mExpectedTimestamp += mFrameDuration * copied;
      if (!IsShortOnly(sub.result)) request.MergeSubRequest(sub, 0);
      if (sub.result < 0 || copied < k) {
        CLogLine(mLogger, kLogError, kFunction) << name << " live stream copy error.";
        if (request.result >= 0) request.SetResult(kSocketIOError, -1);
        break;
      }
    }
  }

  if (mNormalizeSideband) {
    const UlqResult code = NormalizeSideband(request, entryExpected, entryTotal - base);
    if (code < 0) {
      CLogLine line(mLogger, kLogError, kFunction);
      line << name;
      line.Text().AppendFormat(64, " live stream sideband normalization error %d.", code);
    }
  }
  return request.Complete(kResultSuccess, done);
}

int32_t CDataPullFillerSocket::ProcessSideband(const CSidebandList& sideband, int64_t count,
                                               int64_t firstPosition,
                                               const CTimeValue& reference) {
  // Fixed log tag: tests and log readers match it.
  static const char kFunction[] = "CDataPullFillerSocket::ProcessSideband";
  const char* name = GetName();
  bool marker = false;
  for (const CSidebandListItem& item : sideband) {
    if (item.tag == nullptr) continue;
    mTagManager->TagFilled(item.tag);
    if (mTagManager->IsCreationTimeWithheld(item.tag)) {
      if (mLastTag != nullptr) {
        CLogLine(mLogger, kLogError, kFunction)
            << name << " filler error: received initial fill-in content twice.";
        mTimeMapping = CTimeMapping();
        return kSidebandError;
      }
      mLastTag = item.tag;
      mLastSequenceNumber = -1;
      marker = true;
    }
  }
  if (marker) {
    mTimeMapping = CTimeMapping();
    return kSidebandFillInMarker;
  }

  CCountedPtr<CBitstreamTag> tag;
  GetSidebandPlaybackInterval(mTimeMapping, name, mTagManager, mLogger, sideband, mFrameDuration,
                              count, firstPosition, &tag, true);
  if (IsPlaybackMappingValid(mTimeMapping) && tag != nullptr) {
    mLastTag = tag;
    mLastSequenceNumber = tag->GetSequenceNumber();
    return kSidebandTaken;
  }
  CLogLine line(mLogger, kLogError, kFunction);
  if (IsPlaybackMappingValid(mTimeMapping)) {
    line << name << " filler error: no tag for interval ";
    mTimeMapping.Print(line.Text());
    line << ".";
  } else {
    line << name << " filler error: invalid interval ";
    mTimeMapping.Print(line.Text());
    line << (tag != nullptr ? " for tag." : " with no tag.");
  }
  mTimeMapping = CTimeMapping();
  return kSidebandError;
}

UlqResult CDataPullFillerSocket::NormalizeSideband(CDataSocketRequest& request,
                                                   const CTimeValue& timestamp,
                                                   int64_t position) {
  // Fixed log tag: tests and log readers match it.
  static const char kFunction[] = "CDataPullFillerSocket::NormalizeSideband";
  CSidebandList& list = request.GetSideband();
  CCountedPtr<CBitstreamTag> tag = list.IsEmpty() ? nullptr : list.GetHead()->tag;
  list.Clear();
  if (tag != nullptr) {
    if (!(mTagManager->GetPresentationTime(tag) == timestamp)) {
      tag = mTagManager->MakeRetimedTag(tag, &timestamp, -1, true);
      if (tag == nullptr) {
        CLogLine(mLogger, kLogError, kFunction)
            << GetName() << " live stream error: normalizing tag.";
        return kSocketStateError;
      }
    }
  } else {
    if (mLastTag != nullptr) tag = mTagManager->MakeRetimedTag(mLastTag, &timestamp, -1, true);
    if (tag == nullptr) {
      CLogLine(mLogger, kLogError, kFunction)
          << GetName() << " live stream error: cloning tag for normalization.";
      return kSocketStateError;
    }
  }
  list.Insert(tag, position, 0);
  return kResultSuccess;
}
