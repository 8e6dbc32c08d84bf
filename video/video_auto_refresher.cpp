#include "video/video_auto_refresher.h"

#include <algorithm>
#include <cmath>

#include "base/time/time_value.h"
#include "frames/abstract_frame_store.h"

CVideoAutoRefresherCache::CVideoAutoRefresherCache() { mLock.Init(); }

CVideoAutoRefresherCache::~CVideoAutoRefresherCache() {
  mFrame = nullptr;
  mTag = nullptr;
  mLock.Delete();
}

void CVideoAutoRefresherCache::StoreFrame(const CAbstractFramePtr& frame, const CCountedPtr<CBitstreamTag>& tag) {
  MxScopedLock lock(&mLock);
  if (mFrame.Get() != frame.Get()) mFrame = frame;
  if (mTag.Get() != tag.Get()) mTag = tag;
  mStoreTime = UTimeBase::Now();
}

void CVideoAutoRefresherCache::Clear() {
  MxScopedLock lock(&mLock);
  mFrame = nullptr;
  mTag = nullptr;
  mStoreTime = 0;
}

bool CVideoAutoRefresherCache::GetFrame(CAbstractFramePtr* frame, CCountedPtr<CBitstreamTag>* tag,
                                        int64_t* storeTime) {
  MxScopedLock lock(&mLock);
  if (frame != nullptr) *frame = mFrame;
  if (tag != nullptr) *tag = mTag;
  if (storeTime != nullptr) *storeTime = mStoreTime;
  return true;
}

namespace {

CVideoPullSocketPtr RequireSource(const CVideoPullSocketPtr& source) {
  if (source == nullptr) ThrowIfFailed(kResultPointer);
  return source;
}

constexpr const char* kRefresherTag = "CVideoAutoRefresher::DoRead";

bool HasFrame(CVideoAutoRefresherCache& cache) {
  CAbstractFramePtr frame;
  cache.GetFrame(&frame, nullptr, nullptr);
  return frame != nullptr;
}

}  // namespace

CVideoAutoRefresher::CVideoAutoRefresher(const CVideoPullSocketPtr& source,
                                         const CCountedPtr<CBitstreamTagManager>& tags, int64_t interval,
                                         const CVideoAutoRefresherCachePtr& cache, double phase,
                                         const CAbstractFrameConverterPtr& converter, bool storeFrames)
    : CVideoForwardPullSocket(RequireSource(source)),
      mCache(cache != nullptr ? cache : CVideoAutoRefresherCachePtr(new CVideoAutoRefresherCache)),
      mConverter(converter),
      mInterval(interval),
      mTags(tags),
      mRefreshDeadline(SaturatedClockAdd(UTimeBase::Now(), interval)),
      // NaN counts as the lowest phase.
      mPhase(phase > 0.99 ? 0.99 : (phase > 0.01 ? phase : 0.01)),
      mStoreFrames(storeFrames) {}

CVideoAutoRefresher::~CVideoAutoRefresher() = default;

int64_t CVideoAutoRefresher::DoRead(CDataSocketRequest& request) {
  const bool positioned = request.position != kSeqPosition && request.position != kCurPosition;
  if (positioned && request.position != mDelivered) return request.Complete(kSocketStateError, 0);
  const int64_t start = positioned ? request.position : 0;
  CVideoPullSocketPtr& source = GetTarget();
  if (source == nullptr) return request.Complete(kSocketStateError, 0);
  const bool frames = IsVideoFrameArray(request.frames);

  for (;;) {
    // While a frame is cached, the source is given only until the refresh
    // deadline.
    const bool refreshFirst =
        Refreshes() && mRefreshDeadline < request.deadline.deadline && HasFrame(*mCache);
    CDataSocketRequest sub(request.frames, request.requested, mSourcePosition, &request.GetSideband(),
                           CSocketDeadline(refreshFirst ? mRefreshDeadline : request.deadline.deadline), request.agent,
                           request.flags & ~(CDataSocketRequest::kRaiseBits | CDataSocketRequest::kSubRequest));
    sub.PassOnAttachment(request, CDataSocketRequest::kAttachReferenceTime);
    const int64_t n = source->Read(sub);
    const bool timedOut = n <= 0 && sub.result == kSocketTimedOut;
    // The frame vanished from a shared cache while we waited for the
    // refresh deadline: wait for the request's own deadline instead.
    if (timedOut && refreshFirst && !HasFrame(*mCache)) continue;

    const int64_t now = UTimeBase::Now();
    if (Refreshes() && frames && timedOut) {
      CAbstractFramePtr cached;
      CCountedPtr<CBitstreamTag> tag;
      int64_t storeTime = 0;
      mCache->GetFrame(&cached, &tag, &storeTime);
      if (cached != nullptr && (request.deadline.deadline == kClockForever || now >= mRefreshDeadline)) {
        if (Repeat(request, sub, start, cached, tag, storeTime)) return request.transferred;
        request.MergeSubRequest(sub, 0);
        return request.Finish();
      }
    }

    request.MergeSubRequest(sub, -1);
    const int64_t got = std::max<int64_t>(n, 0);
    request.GetSideband().TransformPositions(start - mSourcePosition, 1.0);
    if (frames && got > 0 && Refreshes()) {
      if (mStoreFrames) {
        const CSidebandEntry entry = request.GetSideband().FindAtOrAfter(start + got - 1);
        const CAbstractFramePtr& last = VideoFrameSlot(request.frames, got - 1);
        if (entry.position == start + got - 1 && entry.tag != nullptr && last != nullptr) {
          mCache->StoreFrame(last, entry.tag);
        }
      }
      mRefreshDeadline = SaturatedClockAdd(now, mInterval);
    }
    mSourcePosition += got;
    mDelivered += got;
    request.SetResult(kResultSuccess, got);
    return request.Finish();
  }
}

bool CVideoAutoRefresher::Repeat(CDataSocketRequest& request, CDataSocketRequest& sub, int64_t start,
                                 const CAbstractFramePtr& frame, const CCountedPtr<CBitstreamTag>& tag,
                                 int64_t storeTime) {
  const int64_t shiftNs = SaturatedClockDifference(mRefreshDeadline, storeTime) +
                          int64_t(std::trunc((mPhase - 1.0) * double(mInterval)));
  const double shiftSeconds = double(shiftNs) * 1e-9;
  mRefreshDeadline = SaturatedClockAdd(mRefreshDeadline, mInterval);
  const CTimeValue shift =
      CTimeValue(int64_t(mTags != nullptr ? mTags->GetTimeScale() : 0), 0.0) * shiftSeconds;
  CCountedPtr<CBitstreamTag> retimed;
  if (mTags != nullptr && tag != nullptr) {
    const CTimeValue newTime = mTags->GetPresentationTime(tag) + shift;
    retimed = mTags->MakeRetimedTag(tag, &newTime, -1, true);
  }
  if (retimed == nullptr) {
    if (GetLogger() != nullptr) {
      CStringBuilder line;
      line << "CVideoAutoRefresher can't replicate frame with shift " << shift << ".";
      LogText(GetLogger(), kRefresherTag, kLogError, line);
    }
    return false;
  }
  request.GetSideband().Insert(retimed, start, 0);

  CAbstractFramePtr out = frame;
  if (mConverter != nullptr) {
    CAbstractFrameStore* store = dynamic_cast<CAbstractFrameStore*>(frame->GetStore().Get());
    const CAbstractFrameConversion conversion(CAbstractFrameConversionSource(kAliasKindBlit, frame->GetSpec()),
                                              kOpKindConstruct, frame->GetSpec(), store, CImageConversionPars());
    CAbstractFramePtr copy;
    const UlqResult r = mConverter->Convert(frame, nullptr, conversion, &copy, "CVideoAutoRefresher", nullptr, nullptr);
    if (r < 0 || copy == nullptr) {
      if (GetLogger() != nullptr) {
        CStringBuilder line;
        line.AppendFormat(160, "Error %ld (%s) duplicating frame for auto-refreshing.", long(r), ResultName(r));
        LogText(GetLogger(), kRefresherTag, kLogError, line);
      }
    } else {
      out = copy;
    }
  }
  (void)sub;
  VideoFrameSlot(request.frames, 0) = out;
  ++mDelivered;
  request.SetResult(kResultSuccess, 1, true);
  request.Finish();
  return true;
}
