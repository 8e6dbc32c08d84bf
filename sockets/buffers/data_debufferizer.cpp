#include "sockets/buffers/data_debufferizer.h"

#include <algorithm>

#include "base/objects/result.h"

namespace {

// The position a sub-request is given for a socket's running position:
// kCurPosition stands for the request's, and stays a marker only when that
// is one too.
int64_t ResolvePosition(int64_t position, const CDataSocketRequest& request) {
  if (position != kCurPosition) return position;
  return request.position == kCurPosition ? kSeqPosition : request.position;
}

// Frames a socket cannot take: missing storage, or elements of another kind
// (which would be read or written with the wrong unit size).
bool IsForeignFrames(const CDataSocketRequest& request, const CDataTraits& traits) {
  return request.requested > 0 && (request.frames.data == nullptr || !(request.frames.traits == traits));
}

}  // namespace

// ---- CDataDebufferizerPushSocket

CDataDebufferizerPushSocket::CDataDebufferizerPushSocket(const CDataPushSocketPtr& target,
                                                         int64_t targetPosition, bool stamp,
                                                         const CDataTraits& bufferTraits)
    : CDataPushSocket(bufferTraits), mTarget(target), mTargetPosition(targetPosition), mStamp(stamp) {}

int64_t CDataDebufferizerPushSocket::DoWrite(CDataSocketRequest& request) {
  if (IsForeignFrames(request, GetTraits()) ||
      (IsStreamPosition(request.position) && request.position != mBufferCount)) {
    return request.Complete(kSocketParameterError, -1);
  }
  int64_t processed = 0;
  CFramePointer element = request.frames;
  for (; processed < request.requested; ++processed, element.Advance(1)) {
    const CDataBufferPtr buffer = GetBuffer(element);
    if (buffer != nullptr) {
      if (mStamp && IsStreamPosition(buffer->GetPosition())) mTargetPosition = buffer->GetPosition();
      const int64_t written = WriteFrames(request, buffer, mTargetPosition);
      if (IsStreamPosition(mTargetPosition)) mTargetPosition += written;
      if (request.result < 0) break;
    }
    ++mBufferCount;
  }
  return request.Complete(kResultSuccess, processed);
}

int32_t CDataDebufferizerPushSocket::DoFlush(bool complete) {
  if (mTarget != nullptr) mTarget->Flush(complete);
  return kResultSuccess;
}

CDataBufferPtr CDataDebufferizerPushSocket::GetBuffer(const CFramePointer& descriptor) {
  if (!(descriptor.traits == MakeDataBufferTraits<CDataBuffer>()) || descriptor.data == nullptr) {
    return nullptr;
  }
  return CDataBufferPtr(*reinterpret_cast<CDataBuffer* const*>(descriptor.data));
}

int64_t CDataDebufferizerPushSocket::WriteFrames(CDataSocketRequest& request,
                                                 const CDataBufferPtr& buffer,
                                                 int64_t targetPosition) {
  const int64_t n = buffer->GetLength();
  if (n <= 0) return 0;
  if (mTarget == nullptr) {
    request.SetResult(kSocketStateError, -1);
    return 0;
  }
  const int64_t position = ResolvePosition(targetPosition, request);
  // A copy: the buffer may be read by other threads at the same time.
  CSidebandList sideband(buffer->GetSideband());
  if (IsStreamPosition(position) && position != 0) sideband.TransformPositions(position, 1.0);
  CDataSocketRequest write(request, buffer->GetData(), n, position, &sideband);
  write.flags |= CDataSocketRequest::kSubRequest;
  const int64_t written = mTarget->Write(write);
  request.MergeSubRequest(write, request.transferred);
  return written;
}

// ---- CDataDebufferizerPullSocket

CDataDebufferizerPullSocket::CDataDebufferizerPullSocket(const CDataTraits& frameTraits,
                                                         const CDataPullSocketPtr& source,
                                                         int64_t sourcePosition, int64_t length,
                                                         const CDataTraits& bufferTraits)
    : CDataPullSocket(frameTraits),
      mBufferTraits(bufferTraits),
      mSource(source),
      mSourcePosition(sourcePosition),
      mLength(length) {}

int64_t CDataDebufferizerPullSocket::DoRead(CDataSocketRequest& request) {
  if (IsForeignFrames(request, GetTraits()) ||
      (IsStreamPosition(request.position) && request.position != mFramesHandedOut)) {
    return request.Complete(kSocketParameterError, -1);
  }
  // Tags of a sequential read count from its first frame.
  const int64_t base = IsStreamPosition(request.position) ? 0 : mFramesHandedOut;
  int64_t done = 0;
  CFramePointer to = request.frames;
  while (done < request.requested) {
    if (mCurrent != nullptr) {
      const int64_t length = mCurrent->GetLength();
      const int64_t n = std::min(length - mOffset, request.requested - done);
      if (n > 0) {
        CFramePointer from = mCurrent->GetData();
        to = to.Copy(from.Advance(mOffset), n);
        // CopyRange leaves the buffer's list alone: the buffer may be shared.
        CSidebandList tags = mCurrent->GetSideband().CopyRange(mOffset, mOffset + n);
        const int64_t shift = mFramesHandedOut - base - mOffset;
        if (shift != 0) tags.TransformPositions(shift, 1.0);
        request.GetSideband().MoveAll(tags);
        mFramesHandedOut += n;
        mOffset += n;
        done += n;
      }
      if (mOffset >= length) {
        mCurrent = nullptr;
        mOffset = 0;
      }
      continue;
    }
    CDataBufferPtr next = ReadBuffer(request, mSource, mSourcePosition);
    if (next == nullptr) break;
    if (IsStreamPosition(mSourcePosition)) ++mSourcePosition;
    if (!(next->GetTraits() == GetTraits())) {
      request.SetResult(kSocketParameterError, -1);
      break;
    }
    mCurrent = std::move(next);
    mOffset = 0;
    if (request.result < 0) break;
  }
  return request.Complete(kResultSuccess, done);
}

CDataBufferPtr CDataDebufferizerPullSocket::ReadBuffer(CDataSocketRequest& request,
                                                       CDataPullSocket* source,
                                                       int64_t sourcePosition) {
  if (source == nullptr) return nullptr;
  if (!(source->GetTraits() == mBufferTraits)) {
    request.SetResult(kSocketParameterError, -1);
    return nullptr;
  }
  CDataBufferPtr buffer;
  CDataSocketRequest read(request, ViewOfPointer(buffer, mBufferTraits), 1, sourcePosition,
                          nullptr);
  source->Read(read);
  request.MergeSubRequest(read, request.transferred);
  return buffer;
}
