#include "sockets/buffers/data_tag_bufferizer.h"

#include <algorithm>

#include "base/objects/result.h"
#include "base/time/time_base.h"

namespace {

bool IsBoundaryItem(const CSidebandListItem& item, DataBoundaryTest test) {
  if (item.tag == nullptr) return false;
  return test == nullptr || test(item.GetEntry());
}

}  // namespace

// ---- CDataTagBufferizerPushSocket

CDataTagBufferizerPushSocket::CDataTagBufferizerPushSocket(const CDataTraits& frameTraits,
                                                           const CDataPushSocketPtr& target,
                                                           DataBoundaryTest boundaryTest,
                                                           int64_t targetPosition,
                                                           bool waitForBoundary)
    : CDataBufferizerPushSocket(frameTraits, target, targetPosition, false),
      mBoundaryTest(boundaryTest),
      mWaitForBoundary(waitForBoundary) {}

bool CDataTagBufferizerPushSocket::IsBoundary(const CSidebandListItem& item) const {
  return IsBoundaryItem(item, mBoundaryTest);
}

void CDataTagBufferizerPushSocket::WriteCurrent(CDataSocketRequest& request) {
  const int64_t targetPosition = GetTargetPosition();
  const int64_t accepted = WriteBuffer(request, mCurrent, targetPosition);
  if (IsStreamPosition(targetPosition)) SetTargetPosition(targetPosition + accepted);
  mCurrent = nullptr;
}

int64_t CDataTagBufferizerPushSocket::DoWrite(CDataSocketRequest& request) {
  // base: where the next frame to handle lies in the request's sideband
  // coordinates (relative to the request for a sequential write).
  int64_t base = 0;
  if (IsStreamPosition(request.position)) {
    if (request.position != GetPosition()) return request.Complete(kSocketParameterError, -1);
    base = request.position;
  }
  CSidebandList pending(request.GetSideband());
  CFramePointer frames = request.frames;
  const int64_t requested = request.requested;
  int64_t done = 0;
  while (done < requested) {
    int64_t n = requested - done;
    bool startsAtBoundary = false;
    for (const CSidebandListItem& item : pending) {
      // Entries before the frames belong to none of them; they must not
      // hide the boundaries that follow.
      if (!IsBoundary(item) || item.position < base) continue;
      if (item.position == base) {
        startsAtBoundary = true;
        continue;
      }
      n = std::min(n, item.position - base);
      break;
    }

    if (startsAtBoundary && mCurrent != nullptr) {
      WriteCurrent(request);
      if (request.result < 0) break;
    }

    CSidebandList taken = pending.ExtractBefore(SaturatedClockAdd(base, n));
    int64_t at = -1;  // where the chunk goes in the buffer; -1: dropped
    if (mCurrent != nullptr) {
      at = mCurrent->GetDataLength();
    } else if (startsAtBoundary || !mWaitForBoundary) {
      at = 0;
    }
    if (at >= 0) {
      taken.TransformPositions(at - base, 1.0);
      CDataSocketRequest chunk(request, frames, n, at, &taken);
      chunk.flags |= CDataSocketRequest::kSubRequest;
      if (mCurrent != nullptr) {
        mCurrent->Write(chunk);
      } else {
        FillBuffer(mCurrent, chunk);
      }
      if (request.MergeSubRequest(chunk, request.transferred) < 0) break;
    }
    frames.Advance(n);
    done += n;
    SetPosition(GetPosition() + n);
    base += n;
  }
  request.SetResult(kResultSuccess, done);
  return request.Finish();
}

int32_t CDataTagBufferizerPushSocket::DoFlush(bool force) {
  UlqResult result = kResultSuccess;
  if ((force || !mWaitForBoundary) && mCurrent != nullptr) {
    CDataSocketRequest local(CFramePointer(GetTraits(), nullptr), 0, kCurPosition, nullptr,
                             CSocketDeadline::Forever(), nullptr, CDataSocketRequest::kRaiseUsual);
    WriteCurrent(local);
    if (local.result < 0) result = local.result;
  }
  CDataBufferizerPushSocket::DoFlush(force);
  return result;
}

// ---- CDataTagBufferizerPullSocket

namespace {

int64_t CheckedSourcePosition(int64_t position) {
  if (position < 0) ThrowIfFailed(kSocketParameterError);
  return position;
}

}  // namespace

CDataTagBufferizerPullSocket::CDataTagBufferizerPullSocket(const CDataPullSocketPtr& source,
                                                           DataBoundaryTest boundaryTest,
                                                           int64_t chunkSize,
                                                           int64_t sourcePosition,
                                                           bool waitForBoundary,
                                                           const CDataTraits& bufferTraits)
    : CDataBufferizerPullSocket(ThrowIfNull(source), chunkSize,
                                CheckedSourcePosition(sourcePosition), bufferTraits),
      mPending(source->GetTraits()),
      mBoundaryTest(boundaryTest),
      mWaitForBoundary(waitForBoundary) {}

bool CDataTagBufferizerPullSocket::IsBoundary(const CSidebandListItem& item) const {
  return IsBoundaryItem(item, mBoundaryTest);
}

void CDataTagBufferizerPullSocket::Compact() {
  const int64_t position = GetSourcePosition();
  const int64_t start = position - mPendingCount;
  const int64_t skip = mBufferStart - start;
  if (mBufferStart < 0 || skip <= 0) return;
  const int64_t keep = position - mBufferStart;
  CFramePointer after;
  if (keep <= 0) {
    mPending.traits.GetOps().Clear(after, mPending, mPendingCount);
    mPendingCount = 0;
    return;
  }
  CFramePointer from = mPending;
  from.Advance(skip);
  mPending.traits.GetOps().Copy(after, mPending, from, keep);  // may overlap: handled
  CFramePointer behind = mPending;
  behind.Advance(keep);
  mPending.traits.GetOps().Clear(after, behind, skip);
  mPendingCount = keep;
}

int64_t CDataTagBufferizerPullSocket::DoRead(CDataSocketRequest& request) {
  if (IsStreamPosition(request.position) && request.position != GetBuffersHandedOut()) {
    return request.Complete(kSocketParameterError, -1);
  }
  const CDataPullSocketPtr& source = GetSource();
  const int64_t length = source->GetLength();
  const bool lengthKnown = length >= 0;
  const int64_t requested = request.requested;
  int64_t i = 0;
  UlqResult lastRead = kResultSuccess;
  bool failed = false;
  while (i < requested && !failed) {
    const int64_t position = GetSourcePosition();
    const int64_t start = position - mPendingCount;

    // Hand out a buffer for every boundary (or the known end of the source)
    // that closes a run from the buffer start.
    bool rescan = true;
    while (rescan && i < requested && !failed) {
      rescan = false;
      const CSidebandListItem* item = mPendingSideband.GetHead();
      for (;;) {
        bool candidate;
        int64_t b;
        if (item != nullptr) {
          b = item->position;
          candidate = IsBoundary(*item) && b >= start && b < position;
        } else {
          b = position;
          candidate = lengthKnown && position == length;
        }
        if (candidate) {
          if (mBufferStart == -1) mBufferStart = mWaitForBoundary ? b : start;
          if (b > 0 && mBufferStart < b) {
            mPendingSideband.DropBefore(mBufferStart);
            // The run's entries are taken out of the list, not copied: the
            // buffer makes its own copies, and a count taken and dropped
            // again on every tag is a line the other media threads share.
            CSidebandList entries = mPendingSideband.ExtractBefore(b);
            entries.TransformPositions(-mBufferStart, 1.0);
            CFramePointer from = mPending;
            from.Advance(mBufferStart - start);
            CDataBufferPtr buffer;
            // The run leaves the pending frames only once the caller holds
            // its buffer: a buffer that cannot be made or stored stays
            // pending instead of being lost, its entries put back.
            if (request.SetResult(MakeBuffer(buffer, b - mBufferStart, from, entries), -1) < 0 ||
                request.SetResult(StoreBuffer(request, i, buffer), -1) < 0) {
              entries.TransformPositions(mBufferStart, 1.0);
              mPendingSideband.MoveAll(entries);
              failed = true;
              break;
            }
            mBufferStart = b;
            ++i;
            rescan = true;  // the list changed under the walk
            break;
          }
        }
        if (item == nullptr) break;
        item = item->next;
      }
    }

    if (mBufferStart == -1 && mWaitForBoundary) {
      // Everything before the first boundary is dropped anyway: a source
      // without boundaries must not pile up frames.
      CFramePointer after;
      mPending.traits.GetOps().Clear(after, mPending, mPendingCount);
      mPendingCount = 0;
      mPendingSideband.Clear();
    } else {
      Compact();
    }

    if (failed || request.result < 0 || i >= requested) break;
    if (request.SetResult(lastRead, -1) < 0) break;

    int64_t n = GetFramesPerBuffer();
    if (lengthKnown) n = std::min(n, length - position);
    if (n < 1) break;

    const int64_t needed = mPendingCount + n;
    if (needed > mPending.count) {
      // Doubling keeps the copies of a long run linear; the exact size is
      // tried when the doubled one cannot be had.
      const int64_t doubled = mPending.count <= INT64_MAX / 2 ? mPending.count * 2 : needed;
      UlqResult code = mPending.Resize(std::max(needed, doubled), true, nullptr, true);
      if (code < 0 && doubled > needed) code = mPending.Resize(needed, true, nullptr, true);
      if (request.SetResult(code, -1) < 0) break;
    }

    CFramePointer into = mPending;
    into.Advance(mPendingCount);
    CDataSocketRequest read(request, into, n, position, nullptr);
    read.flags &= ~CDataSocketRequest::kSubRequest;
    // A source answering more than it was asked must not push the pending
    // count past the array.
    const int64_t got = std::clamp<int64_t>(source->Read(read), 0, n);
    lastRead = read.result;
    // Tags outside the frames read belong to none of them.
    CSidebandList& tags = read.GetSideband();
    tags.TrimToRange(position, position + got);
    mPendingSideband.MoveAll(tags);
    SetSourcePosition(position + got);
    mPendingCount += got;
  }
  SetBuffersHandedOut(GetBuffersHandedOut() + i);
  request.SetResult(kResultSuccess, i);
  return request.Finish();
}
