/*
 * Cuts a stream of frames into counted buffers and passes those on as frames of their own. On the
 * push side DoWrite has FillBuffer copy the frames and rebased tags into a buffer and WriteBuffer
 * send it to the target. On the pull side DoRead has MakeBuffer allocate, reads the source
 * straight into the new storage and lets StoreBuffer place the pointer in the caller's frames.
 * Failures travel as negative results in the request.
 */
#include "sockets/buffers/data_bufferizer.h"

#include "base/objects/result.h"
#include "base/objects/safe_new.h"

// ---- CDataBufferizerPushSocket

CDataBufferizerPushSocket::CDataBufferizerPushSocket(const CDataTraits& frameTraits,
                                                     const CDataPushSocketPtr& target,
                                                     int64_t targetPosition, bool stamp)
    : CDataPushSocket(frameTraits), mTarget(target), mTargetPosition(targetPosition), mStamp(stamp) {}

int64_t CDataBufferizerPushSocket::DoWrite(CDataSocketRequest& request) {
  int64_t position = mPosition.load(std::memory_order_relaxed);
  int64_t base = 0;
  if (IsStreamPosition(request.position)) {
    if (request.position != position) {
      if (!mStamp) return request.Complete(kSocketParameterError, -1);
      position = request.position;
      // The jump is stored before the buffer exists, so a write that fails later still leaves the
      // socket at the new position.
      mPosition.store(position, std::memory_order_relaxed);
    }
    base = position;
  }

  // The buffer's tags count from its first frame.
  CSidebandList sideband;
  if (request.requested >= 1) {
    sideband = request.GetSideband();
    // Only the copy is shifted, so the request's own list stays as it is. A write at 8 with a tag
    // at 9 gives the buffer a tag at 1.
    if (base != 0) sideband.TransformPositions(-base, 1.0);
  }
  CDataSocketRequest fill(request, request.frames, request.requested, kSeqPosition, &sideband);
  fill.flags |= CDataSocketRequest::kSubRequest;
  CDataBufferPtr buffer;
  FillBuffer(buffer, fill);

  int64_t count = 0;
  if (request.MergeSubRequest(fill, 0) >= 0) {
    // The stamp has to be set before the write, since the target may share the buffer from then
    // on. A negative merge result means there is no buffer to stamp.
    if (mStamp) buffer->SetPosition(position);
    const int64_t accepted = WriteBuffer(request, buffer, mTargetPosition);
    // This position counts buffers while mPosition counts frames: writes of 3 and 5 frames from 0
    // move them to 2 and 8.
    if (IsStreamPosition(mTargetPosition)) mTargetPosition += accepted;
    if (request.result >= 0) {
      count = request.requested;
      mPosition.store(position + count, std::memory_order_relaxed);
    }
  }
  return request.Complete(kResultSuccess, count);
}

int32_t CDataBufferizerPushSocket::DoFlush(bool complete) {
  if (mTarget != nullptr) mTarget->Flush(complete);
  return kResultSuccess;
}

int64_t CDataBufferizerPushSocket::FillBuffer(CDataBufferPtr& buffer,
                                              CDataSocketRequest& request) {
  CDataBuffer* made = nullptr;
  const UlqResult code = SafeNewRaw(&made, request.frames, request.requested,
                                    CDataBuffer::kGrowable, &request.GetSideband());
  buffer = made;
  return request.Complete(code, code == kResultSuccess ? request.requested : 0);
}

int64_t CDataBufferizerPushSocket::WriteBuffer(CDataSocketRequest& request,
                                               const CDataBufferPtr& buffer,
                                               int64_t targetPosition) {
  // Frames taken and gone nowhere would be a loss reported as success.
  if (mTarget == nullptr) {
    request.SetResult(kSocketStateError, -1);
    return 0;
  }
  // ViewOfPointer needs a pointer it may point into, and this local one holds the buffer until the
  // target's Write returns.
  CDataBufferPtr element = buffer;
  CDataSocketRequest write(request, ViewOfPointer(element, MakeDataBufferTraits<CDataBuffer>()),
                           1, targetPosition, nullptr);
  write.flags |= CDataSocketRequest::kSubRequest;
  const int64_t accepted = mTarget->Write(write);
  request.MergeSubRequest(write, request.transferred);
  return accepted;
}

// ---- CDataBufferizerPullSocket

namespace {

int64_t CheckedFramesPerBuffer(int64_t framesPerBuffer) {
  // DoGetLength divides by this value, so zero must not get past the constructor.
  if (framesPerBuffer < 1) ThrowIfFailed(kSocketParameterError);
  return framesPerBuffer;
}

}  // namespace

CDataBufferizerPullSocket::CDataBufferizerPullSocket(const CDataPullSocketPtr& source,
                                                     int64_t framesPerBuffer,
                                                     int64_t sourcePosition,
                                                     const CDataTraits& bufferTraits)
    : CDataPullSocket(bufferTraits),
      mSource(source),
      mFramesPerBuffer(CheckedFramesPerBuffer(framesPerBuffer)),
      mSourcePosition(sourcePosition) {}

int64_t CDataBufferizerPullSocket::DoRead(CDataSocketRequest& request) {
  // Positions on this socket count buffers, not source frames, and only the next buffer can be
  // asked for.
  if (IsStreamPosition(request.position) && request.position != mBuffersHandedOut) {
    return request.Complete(kSocketParameterError, -1);
  }
  int64_t i = 0;
  while (i < request.requested && mSource != nullptr) {
    CDataBufferPtr buffer;
    const CSidebandList none;
    if (request.SetResult(MakeBuffer(buffer, mFramesPerBuffer,
                                     CFramePointer(mSource->GetTraits(), nullptr), none),
                          -1) < 0) {
      break;
    }
    CDataSocketRequest read(request, buffer->GetData(), mFramesPerBuffer, mSourcePosition,
                            &buffer->GetSideband());
    const int64_t before = mSourcePosition;
    const int64_t got = mSource->Read(read);
    if (IsStreamPosition(before)) {
      buffer->GetSideband().TransformPositions(-before, 1.0);
      // The position moves even if the buffer is dropped below: with 10 source frames and 4 per
      // buffer, the third read gets 2, the position ends at 10 and two buffers are handed out.
      mSourcePosition += got;
    }
    // A short read ends with end of stream: its partial buffer is dropped.
    if (request.MergeSubRequest(read, i) < 0) break;
    if (request.SetResult(StoreBuffer(request, i, buffer), -1) < 0) break;
    ++mBuffersHandedOut;
    ++i;
  }
  return request.Complete(kResultSuccess, i);
}

int64_t CDataBufferizerPullSocket::DoGetLength() {
  const int64_t length = mSource != nullptr ? mSource->GetLength() : kSeqPosition;
  if (length < 0) return kSeqPosition;
  // Rounded up with a remainder test, since adding mFramesPerBuffer - 1 first could overflow. 10
  // frames at 4 per buffer give 3, one more than DoRead hands out, because it drops the partial
  // one.
  return length / mFramesPerBuffer + (length % mFramesPerBuffer != 0 ? 1 : 0);
}

UlqResult CDataBufferizerPullSocket::MakeBuffer(CDataBufferPtr& buffer, int64_t count,
                                                const CFramePointer& descriptor,
                                                const CSidebandList& sideband) {
  CDataBuffer* made = nullptr;
  const UlqResult code =
      SafeNewRaw(&made, descriptor, count, CDataBuffer::kGrowable, &sideband);
  buffer = made;
  return code;
}

UlqResult CDataBufferizerPullSocket::StoreBuffer(CDataSocketRequest& request, int64_t index,
                                                 const CDataBufferPtr& buffer) {
  if (!(request.frames.traits == MakeDataBufferTraits<CDataBuffer>()) ||
      request.frames.data == nullptr) {
    return kSocketStateError;
  }
  CFramePointer at = request.frames;
  CDataBufferPtr element = buffer;
  // Copy goes through the element table, which assigns the pointer together with its reference, so
  // the stored buffer outlives the local element.
  at.Advance(index).Copy(ViewOfPointer(element, request.frames.traits), 1);
  return kResultSuccess;
}
