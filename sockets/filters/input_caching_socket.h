#pragma once
// TInputCachingSocket (pull): keeps the most recent frames of its source in
// a window of a fixed size N, so that a reader may read any frame of that
// window again, and reads from the source only what a request needs:
//
//   TInputCachingSocket<CDataForwardPullSocket> s(target, 100);
//   s.Read(frames, 10, 20, ...);   // reads 20-29 from the source
//   s.Read(frames, 10, 15, ...);   // 15-29 are cached: no source read
//
// The window always ends at the furthest frame read so far when reading
// forwards. A read that reaches behind the window's start fails with
// 0x8C000005: the source is only read forwards. Requests larger than N read
// their first frames straight from the source. The source is read straight,
// not through the hooks.
#include <algorithm>
#include <cstdint>

#include "sockets/buffers/data_caching_buffer.h"
#include "sockets/filters/filter_socket.h"

template <class Base>
class TInputCachingSocket : public TFilterSocket<Base> {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TInputCachingSocket"; }

  using typename TFilterSocket<Base>::TargetPtr;

  // A window of lookBack frames; the cache holds twice that. A null target
  // throws E_POINTER.
  TInputCachingSocket(const TargetPtr& target, int64_t lookBack)
      : TFilterSocket<Base>(target),
        mCache(this->GetTarget(), 2 * std::max<int64_t>(lookBack, 0), 1, 1, 0, 0),
        mLookBack(std::max<int64_t>(lookBack, 0)) {}

  // The next position of a sequential read; the stream positions kept.
  int64_t GetReadPosition() const { return mReadPosition; }
  int64_t GetWindowStart() const { return mWindowStart; }
  int64_t GetWindowEnd() const { return mWindowEnd; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    if (request.position != kSeqPosition) mReadPosition = request.position;
    const int64_t requested = std::max<int64_t>(request.requested, 0);
    int64_t d = 0;

    if (requested - mLookBack >= 1) {
      // What the window cannot hold comes straight from the source.
      CDataSocketRequest sub(request, request.frames, requested - mLookBack, mReadPosition,
                             CDataSocketRequest::ParentSidebandTarget());
      d = std::max<int64_t>(this->GetTarget()->Read(sub), 0);
      mReadPosition += d;
      request.MergeSubRequest(sub, 0, false);
    }

    int64_t e = requested - d;
    if (request.result < 0 || e <= 0) {
      request.SetResult(kResultSuccess, d);
      return request.Finish();
    }

    // The window: it ends at the furthest frame needed and keeps at most N.
    const int64_t need = mReadPosition + e;
    int64_t start = mWindowStart;
    int64_t end = mWindowEnd;
    if (end <= start) {
      start = mReadPosition;
      end = need;
    } else if (need > end) {
      start = std::max(need - mLookBack, std::min(mReadPosition, start));
      end = need;
    } else if (mReadPosition < start) {
      start = mReadPosition;
      end = std::min(mReadPosition + mLookBack, std::max(end, need));
    }
    // Frames before the cache's position are gone, and the source cannot be
    // read backwards.
    if (start < mCache.GetPosition() || mCache.Seek(start) != start) {
      request.SetResult(kSocketStateError, d);
      return request.Finish();
    }
    mWindowStart = start;
    mWindowEnd = end;

    int64_t held = 0;
    try {
      held = mCache.Fill(end - start, request.deadline, request.agent, false, false);
    } catch (int code) {
      // The source failed: the read keeps its code and still delivers what
      // was cached.
      request.SetResult(code != 0 ? code : kSocketIOError, -1);
      held = mCache.GetCachedCount();
    }
    if (held < end - start) {
      if (request.result >= 0) {
        request.SetResult(request.deadline.HasExpired() ? kSocketTimedOut : kSocketIOError, -1);
      }
      mWindowEnd = start + held;
    }

    e = std::min(e, mWindowEnd - mReadPosition);
    if (e > 0) {
      CSidebandList tags;
      mCache.CopySideband(tags, e, mReadPosition);
      request.GetSideband().MoveAll(tags);
      CFramePointer to = request.frames;
      to.Advance(d).Copy(mCache.GetFrameView(mReadPosition - mWindowStart), e);
      mReadPosition += e;
      d += e;
    }
    request.SetResult(kResultSuccess, d);
    return request.Finish();
  }

 private:
  CDataCachingBuffer mCache;
  int64_t mReadPosition = 0;
  int64_t mWindowStart = 0;
  int64_t mWindowEnd = 0;
  int64_t mLookBack;
};

extern template class TInputCachingSocket<CDataForwardPullSocket>;
