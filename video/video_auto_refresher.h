#pragma once
// Keeping a stalled video stream alive. A CVideoAutoRefresher reads from its
// source; when nothing arrives before its refresh deadline it hands out the
// last frame again, its presentation time moved on as if it had been
// captured anew (at the stamp phase of each interval), optionally as a fresh
// copy made by a converter. The last frame and its tag live in a
// CVideoAutoRefresherCache that several sockets may share:
// TRefreshMemorizerSocket filters anywhere in a pipeline (pull or push)
// remember the last tagged frame that passed them, so a refresher elsewhere
// can repeat frames it never read itself.
//
//   CVideoAutoRefresherCachePtr cache(new CVideoAutoRefresherCache);
//   push chain: ... -> memorizer(cache) -> ...
//   CVideoAutoRefresherPtr refresher(
//       new CVideoAutoRefresher(source, tags, 100'000'000, cache, 0.5, nullptr, false));
//
// An interval of 0 or less turns refreshing off: the refresher then only
// forwards. The cache is guarded by its own lock; a refresher and a
// memorizer are each driven by one thread at a time.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/threads/mx_threads.h"
#include "media/bitstream_tag_manager.h"
#include "sockets/core/socket_result.h"
#include "video/video_sockets.h"

class CVideoAutoRefresherCache : public virtual CCountedObject {
 public:
  CVideoAutoRefresherCache();
  ~CVideoAutoRefresherCache() override;

  // Replaces the last frame and tag (storing the same objects again changes
  // nothing) and stamps the store time with the program clock.
  virtual void StoreFrame(const CAbstractFramePtr& frame, const CCountedPtr<CBitstreamTag>& tag);
  // Forgets the frame and tag; store time 0.
  virtual void Clear();
  // Copies of what is stored into the slots that are given; always true.
  virtual bool GetFrame(CAbstractFramePtr* frame, CCountedPtr<CBitstreamTag>* tag, int64_t* storeTime);

 private:
  MxCriticalSection mLock;
  CAbstractFramePtr mFrame;
  CCountedPtr<CBitstreamTag> mTag;
  int64_t mStoreTime = 0;
};
using CVideoAutoRefresherCachePtr = CCountedPtr<CVideoAutoRefresherCache>;

class CVideoAutoRefresher : public CVideoForwardPullSocket {
 public:
  // A null source throws E_POINTER; a null cache makes an empty one; the
  // phase is held to [0.01, 0.99]. interval in nanoseconds.
  CVideoAutoRefresher(const CVideoPullSocketPtr& source, const CCountedPtr<CBitstreamTagManager>& tags,
                      int64_t interval, const CVideoAutoRefresherCachePtr& cache, double phase,
                      const CAbstractFrameConverterPtr& converter, bool storeFrames);
  ~CVideoAutoRefresher() override;

  const CVideoAutoRefresherCachePtr& GetCache() const { return mCache; }
  int64_t GetDeliveredCount() const { return mDelivered; }
  int64_t GetSourcePosition() const { return mSourcePosition; }
  double GetStampPhase() const { return mPhase; }
  int64_t GetRefreshDeadline() const { return mRefreshDeadline; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;

 private:
  bool Refreshes() const { return mInterval > 0; }
  // The repeat of the cached frame for request; false (the request holds
  // the time-out) when its tag cannot be re-timed.
  bool Repeat(CDataSocketRequest& request, CDataSocketRequest& sub, int64_t start, const CAbstractFramePtr& frame,
              const CCountedPtr<CBitstreamTag>& tag, int64_t storeTime);

  CVideoAutoRefresherCachePtr mCache;
  CAbstractFrameConverterPtr mConverter;
  int64_t mInterval;
  CCountedPtr<CBitstreamTagManager> mTags;
  int64_t mRefreshDeadline;
  int64_t mDelivered = 0;
  int64_t mSourcePosition = 0;
  double mPhase;
  bool mStoreFrames;
};
using CVideoAutoRefresherPtr = CCountedPtr<CVideoAutoRefresher>;

// Stores the last frame of every transfer that carries a tag at exactly
// that frame's position, and passes every frame on untouched. T is
// CVideoForwardPullSocket or CVideoForwardPushSocket.
template <class T>
class TRefreshMemorizerSocket : public T {
 public:
  // A null target throws E_POINTER; a null cache makes an empty one.
  using TargetPtr = std::remove_cvref_t<decltype(std::declval<T&>().GetTarget())>;
  TRefreshMemorizerSocket(const TargetPtr& target, const CVideoAutoRefresherCachePtr& cache, int64_t start)
      : T(target), mCache(cache != nullptr ? cache : CVideoAutoRefresherCachePtr(new CVideoAutoRefresherCache)),
        mPosition(start) {}

  int64_t ProcessTransfer(CDataSocketRequest& sub) override {
    const bool positioned = sub.position != kSeqPosition && sub.position != kCurPosition;
    int64_t n = sub.requested;
    UlqResult result = kResultSuccess;
    if (!positioned || sub.position == mPosition) {
      if (n > 0 && IsVideoFrameArray(sub.frames)) {
        const CSidebandEntry entry = sub.GetSideband().FindAtOrAfter(n - 1 + (positioned ? mPosition : 0));
        const CAbstractFramePtr& frame = VideoFrameSlot(sub.frames, n - 1);
        if (entry.position == n - 1 + (positioned ? mPosition : 0) && entry.tag != nullptr && frame != nullptr) {
          mCache->StoreFrame(frame, entry.tag);
        }
      }
      mPosition += n;
    } else {
      result = kSocketStateError;
      n = 0;
    }
    sub.SetResult(result, n);
    return sub.Finish();
  }

  const CVideoAutoRefresherCachePtr& GetCache() const { return mCache; }
  int64_t GetMemorizerPosition() const { return mPosition; }

 private:
  CVideoAutoRefresherCachePtr mCache;
  int64_t mPosition;
};

// The two memorizers the library has.
class CRefreshMemorizerPullSocket : public TRefreshMemorizerSocket<CVideoForwardPullSocket> {
 public:
  using TRefreshMemorizerSocket::TRefreshMemorizerSocket;
};
class CRefreshMemorizerPushSocket : public TRefreshMemorizerSocket<CVideoForwardPushSocket> {
 public:
  using TRefreshMemorizerSocket::TRefreshMemorizerSocket;
};
