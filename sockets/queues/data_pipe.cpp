#include "sockets/queues/data_pipe.h"

#include <algorithm>

#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "base/time/time_base.h"

namespace {

const CDataTraits& QueueTraits(const CDataQueue* queue) {
  if (queue == nullptr) ThrowIfFailed(kResultPointer);
  return queue->GetItemTraits();
}

CDataPullSocket& PullFace(CDataBuffer& buffer) { return buffer; }

}  // namespace

// ---- CDataQueueInputSocket

CDataQueueInputSocket::CDataQueueInputSocket(CDataQueue* queue, int64_t frameLimit)
    : CDataPullSocket(QueueTraits(queue)), mQueue(queue), mFrameLimit(frameLimit) {}

CDataQueueInputSocket::~CDataQueueInputSocket() = default;

UlqResult CDataQueueInputSocket::GetBuffer(CDataBufferPtr& out, CDataSocketRequest& request) {
  return mQueue->Get(out, request);
}

int64_t CDataQueueInputSocket::DoRead(CDataSocketRequest& request) {
  if (request.position != kSeqPosition && request.position != mFramesRead) {
    return request.Complete(kSocketParameterError, -1);
  }
  // Sideband handed back counts from the read's first frame (sequential) or
  // at stream positions (positioned).
  const int64_t base = request.position == kSeqPosition ? mFramesRead : 0;
  int64_t want = request.requested;
  if (mFrameLimit != kSeqPosition) want = std::min(want, mFrameLimit - mFramesRead);

  int64_t done = 0;
  CFramePointer frames = request.frames;
  while (done < want) {
    if (mCurrent != nullptr) {
      CDataPullSocket& buffer = PullFace(*mCurrent);
      const int64_t length = buffer.GetLength();
      const int64_t n = std::min(want - done, length - mOffset);
      if (n > 0) {
        CDataSocketRequest sub(request, frames, n, mOffset, nullptr);
        const int64_t t = std::clamp<int64_t>(buffer.Read(sub), 0, n);
        if (!sub.ownSideband.IsEmpty()) {
          const int64_t shift = mFramesRead - base - mOffset;
          if (shift != 0) sub.ownSideband.TransformPositions(shift, 1.0);
          request.GetSideband().MoveAll(sub.ownSideband);
        }
        frames.Advance(t);
        mOffset += t;
        mFramesRead += t;
        done += t;
        if (request.MergeSubRequest(sub, done) != kResultSuccess) break;
      }
      if (mOffset >= length) {
        mCurrent.Clear();
        mOffset = 0;
      }
    }
    if (done >= want) break;

    const UlqResult code = GetBuffer(mCurrent, request);
    mOffset = 0;
    // A buffer handed out with the end of the stream is served all the
    // same: the end is reported once the queue has nothing left.
    if (code != kSocketEndOfStream || mCurrent == nullptr) {
      request.SetResult(code, -1);
      if (code < 0) break;
    }
    if (mCurrent != nullptr && !(mCurrent->GetTraits() == GetTraits())) {
      // Its frames cannot be copied into the caller's: it is dropped.
      mCurrent.Clear();
      request.SetResult(kSocketParameterError, -1);
      break;
    }
  }
  request.SetResult(kResultSuccess, done);
  return request.Finish();
}

int64_t CDataQueueInputSocket::GetReadableCount() {
  if (mCurrent != nullptr) return PullFace(*mCurrent).GetLength() - mOffset;
  if (mFrameLimit != kSeqPosition && mFramesRead >= mFrameLimit) return 0;
  CDataSocketRequest poll(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline::Expired(),
                          nullptr, 0);
  const UlqResult code = GetBuffer(mCurrent, poll);
  mOffset = 0;
  if (mCurrent == nullptr || (code < 0 && code != kSocketEndOfStream)) return 0;
  if (!(mCurrent->GetTraits() == GetTraits())) {
    mCurrent.Clear();
    return 0;
  }
  return PullFace(*mCurrent).GetLength();
}

void CDataQueueInputSocket::Close() {
  mFramesRead = 0;
  mCurrent.Clear();
  mOffset = 0;
  mQueue->Close();
}

// ---- CDataQueueOutputSocket

CDataQueueOutputSocket::CDataQueueOutputSocket(CDataQueue* queue, bool front)
    : CDataPushSocket(QueueTraits(queue)), mQueue(queue), mFront(front) {}

CDataQueueOutputSocket::~CDataQueueOutputSocket() = default;

int64_t CDataQueueOutputSocket::DoWrite(CDataSocketRequest& request) {
  if (request.position != kSeqPosition && request.position != mTotal) {
    return request.Complete(kSocketParameterError, -1);
  }
  int64_t count = 0;
  if (request.requested >= 1) {
    // The buffer's sideband counts from its first frame.
    CSidebandList* sideband = request.sidebandTarget;
    CSidebandList shifted;
    if (request.position != kSeqPosition && mTotal != 0 && !sideband->IsEmpty()) {
      shifted = *sideband;
      shifted.TransformPositions(-mTotal, 1.0);
      sideband = &shifted;
    }
    CDataSocketRequest sub(request.frames, request.requested, kSeqPosition, sideband,
                           request.deadline, request.agent,
                           (request.flags & ~CDataSocketRequest::kRaiseBits) |
                               CDataSocketRequest::kSubRequest);
    CDataBufferPtr buffer;
    MakeBuffer(buffer, sub);
    const bool front = mFront && request.HasQueueOption();
    if (request.MergeSubRequest(sub, 0) >= 0) {
      const UlqResult code = PutBuffer(buffer, front);
      count = code >= 0 ? request.requested : 0;
      request.SetResult(code, count);
    }
  }
  request.SetResult(kResultSuccess, count);
  return request.Finish();
}

int64_t CDataQueueOutputSocket::MakeBuffer(CDataBufferPtr& out, CDataSocketRequest& request) {
  TSafeNewRecord<CDataBuffer> record;
  SafeNew(record, request.frames, request.requested, 0,
          static_cast<const CSidebandList*>(request.sidebandTarget), mQueue->GetHeadRoom(),
          mQueue->GetTailRoom());
  out = record.object;
  return request.Complete(record.code, request.requested);
}

UlqResult CDataQueueOutputSocket::PutBuffer(const CDataBufferPtr& buffer, bool front) {
  if (buffer == nullptr || !(buffer->GetTraits() == GetTraits()) ||
      buffer->GetHeadRoom() != mQueue->GetHeadRoom() ||
      buffer->GetTailRoom() != mQueue->GetTailRoom()) {
    return kSocketParameterError;
  }
  const int64_t length = PullFace(*buffer).GetLength();
  const UlqResult code = mQueue->Put(buffer, front);
  if (code >= 0) mTotal += length;
  return code;
}

void CDataQueueOutputSocket::MarkEndOfStream(CControlAgentLock* lock) {
  mQueue->MarkEndOfStream(lock);
}

// ---- CDataPipe

CDataPipe::CDataPipe(const CDataTraits& traits, int64_t frameLimit, int32_t capacity,
                     bool keepUsage, const CAbstractControlAgentPtr& agent, bool front,
                     const CRecycledCountedObjectStorePtr& dependencyStore, const char* name)
    : CDataQueue(traits, capacity, keepUsage, agent, dependencyStore, name),
      CDataQueueInputSocket(this, frameLimit),
      CDataQueueOutputSocket(this, front) {}

CDataPipe::~CDataPipe() = default;

void CDataPipe::Reset() {
  ResetTotal();
  CDataQueueInputSocket::Close();
}

void CDataPipe::PrintName(CStringBuilder& text) const {
  if (!GetName().IsEmpty()) {
    text << "Name:" << GetName();
  } else {
    text.AppendFormat(24, "@%p", static_cast<const void*>(this));
  }
}

void CDataPipe::Print(CStringBuilder& text) const {
  text << "[CDataPipe ";
  PrintName(text);
  text << "]";
}

int64_t CDataPipe::GetResourceUsage(int32_t kind, void* context) const {
  int64_t total = CCountedObject::GetResourceUsage(kind, context);
  if (kind == kResourceMainMemoryBytes) total += static_cast<int64_t>(sizeof(CDataPipe));
  return total + CDataQueue::GetResourceUsage(kind, context);
}

CCountedPtr<CDataPipe> CDataPipe::GetPipeOf(CDataPushSocket* socket) {
  return CCountedPtr<CDataPipe>(dynamic_cast<CDataPipe*>(socket));
}
