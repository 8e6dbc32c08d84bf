#include "sockets/buffers/data_buffer.h"

#include <algorithm>

#include "base/objects/result.h"
#include "sockets/sources/stream_arithmetic.h"

CDataBuffer::CDataBuffer(const CDataTraits& traits, int64_t length, int32_t flags,
                         const CSidebandList* sideband, int64_t headRoom, int64_t tailRoom)
    : CDataPullSocket(traits),
      CDataPushSocket(traits),
      mFrames(traits),
      mHeadRoom(headRoom),
      mTailRoom(tailRoom),
      mFlags(flags) {
  AllocateFrames(traits, length, (flags & kNoClear) == 0);
  if (sideband != nullptr) mSideband = *sideband;
}

CDataBuffer::CDataBuffer(const CFramePointer& view, int64_t length, int32_t flags,
                         const CSidebandList* sideband, int64_t headRoom, int64_t tailRoom)
    : CDataPullSocket(view.traits),
      CDataPushSocket(view.traits),
      mFrames(view.traits),
      mHeadRoom(headRoom),
      mTailRoom(tailRoom),
      mFlags(flags) {
  const bool copy = view.data != nullptr;
  // Copied frames are written once: only the rooms around them are cleared.
  AllocateFrames(view.traits, length, !copy && (flags & kNoClear) == 0);
  if (copy) {
    if (length > 0) GetData().Copy(view, length);
    ClearFrames(0, mHeadRoom);
    ClearFrames(mHeadRoom + length, mTailRoom);
  }
  if (sideband != nullptr) mSideband = *sideband;
}

CDataBuffer::CDataBuffer(const CDataPullSocketPtr& source, int64_t count, int64_t position,
                         int32_t flags)
    : CDataPullSocket(ThrowIfNull(source)->GetTraits()),
      CDataPushSocket(source->GetTraits()),
      mFrames(source->GetTraits()),
      mHeadRoom(0),
      mTailRoom(0),
      mFlags(flags) {
  if (count == kSeqPosition) count = source->GetLength();
  if (count < 0) ThrowIfFailed(kSocketParameterError);
  // Cleared first, so that a short read leaves no stale frames behind.
  AllocateFrames(GetTraits(), count, true);
  CDataSocketRequest read(mFrames, count, position, &mSideband, CSocketDeadline::Forever(),
                          nullptr, CDataSocketRequest::kRaiseUsual);
  source->Read(read);
  if (position != kSeqPosition && position != 0) mSideband.TransformPositions(-position, 1.0);
}

CDataBuffer::CDataBuffer(const CDataBuffer& other)
    : CCountedObject(other),
      CDataPullSocket(other.GetTraits()),
      CDataPushSocket(other.GetTraits()),
      mFrames(other.GetTraits()),
      mHeadRoom(other.mHeadRoom),
      mTailRoom(other.mTailRoom),
      mPosition(other.mPosition),
      mFlags(other.mFlags) {
  CFrameArray::Allocate(mFrames, other.mFrames, other.mFrames.count, false);
  mFrames.Copy(other.mFrames, other.mFrames.count);
}

CDataBuffer& CDataBuffer::operator=(const CDataBuffer& other) {
  if (&other == this) return *this;
  if (!(other.GetTraits() == GetTraits())) ThrowIfFailed(kSocketParameterError);
  mFrames.Free();
  mCursor = 0;
  CFrameArray::Allocate(mFrames, other.mFrames, other.mFrames.count, false);
  mFrames.Copy(other.mFrames, other.mFrames.count);
  static_cast<CDataTraits&>(static_cast<CDataPullSocket&>(*this)) = other.GetTraits();
  static_cast<CDataTraits&>(static_cast<CDataPushSocket&>(*this)) = other.GetTraits();
  mHeadRoom = other.mHeadRoom;
  mTailRoom = other.mTailRoom;
  mFlags = other.mFlags;
  return *this;
}

CDataBuffer::~CDataBuffer() = default;

int64_t CDataBuffer::GetResourceUsage(int32_t kind, void* context) const {
  const int64_t frames = GetTraits().GetOps().GetResourceUsage(mFrames, mFrames.count, kind, context);
  if (kind != kResourceMainMemoryBytes) return frames;
  // The room a growing write left behind the frames is held memory too.
  const int64_t room = mFrames.GetByteSize(mFrames.capacity - mFrames.count);
  return static_cast<int64_t>(sizeof(*this)) + frames + room;
}

void CDataBuffer::AllocateFrames(const CDataTraits& traits, int64_t length, bool zeroFill) {
  const int64_t total = CheckedSizeSum(mHeadRoom, length, mTailRoom);
  if (total < 0) ThrowIfFailed(kSocketParameterError);
  CFrameArray::Allocate(mFrames, CFramePointer(traits, nullptr), total, zeroFill);
}

CFramePointer CDataBuffer::GetData() const {
  CFramePointer data = mFrames;
  return data.Advance(mHeadRoom);
}

void CDataBuffer::ClearFrames(int64_t i, int64_t n) {
  if (n <= 0) return;
  CFramePointer at = mFrames;
  CFramePointer after;
  GetTraits().GetOps().Clear(after, at.Advance(i), n);
}

UlqResult CDataBuffer::SetLength(int64_t length) {
  const int64_t total = CheckedSizeSum(mHeadRoom, length, mTailRoom);
  if (total < 0) return kSocketParameterError;
  const int64_t oldEnd = mHeadRoom + GetDataLength();
  const int64_t oldTotal = mFrames.count;
  const UlqResult code = mFrames.Resize(total, true, nullptr, true);
  if (code < 0) return code;
  // The old tail room now lies inside the data or the new tail room.
  if (total > oldTotal) ClearFrames(oldEnd, oldTotal - oldEnd);
  return kResultSuccess;
}

UlqResult CDataBuffer::SetLengthToOverwrite(int64_t length) {
  if (mHeadRoom != 0 || mTailRoom != 0 || !GetTraits().IsRaw()) return SetLength(length);
  if (length < 0) return kSocketParameterError;
  return mFrames.Resize(length, false, nullptr, false);
}

bool CDataBuffer::StartTransfer(CDataSocketRequest& request) {
  // Frames of another kind or missing storage would be overrun.
  if (!(request.frames.traits == GetTraits()) ||
      (request.requested > 0 && request.frames.data == nullptr)) {
    return false;
  }
  if (request.position != kSeqPosition && request.position != kCurPosition) {
    mCursor = request.position;
  }
  return true;
}

int64_t CDataBuffer::DoRead(CDataSocketRequest& request) {
  if (!StartTransfer(request)) return request.Complete(kSocketParameterError, 0);
  const int64_t requested = std::max<int64_t>(request.requested, 0);
  // Frames before the buffer's start read as cleared frames.
  int64_t cleared = 0;
  if (mCursor < 0) {
    cleared = mCursor < -requested ? requested : -mCursor;
    CFramePointer after;
    request.frames.traits.GetOps().Clear(after, request.frames, cleared);
    mCursor += cleared;
  }
  const int64_t available = mCursor >= 0 ? std::max<int64_t>(GetDataLength() - mCursor, 0) : 0;
  const int64_t n = std::min(requested - cleared, available);
  if (n > 0) {
    CFramePointer to = request.frames;
    CFramePointer from = GetData();
    to.Advance(cleared).Copy(from.Advance(mCursor), n);
    mSideband.CopyAdvance(request.GetSideband(), n, mCursor);
    mCursor += n;
  }
  return request.Complete(kResultSuccess, cleared + std::max<int64_t>(n, 0));
}

int64_t CDataBuffer::DoWrite(CDataSocketRequest& request) {
  if (!StartTransfer(request)) return request.Complete(kSocketParameterError, 0);
  if (mCursor < 0 || request.requested < 1) return request.Complete(kResultSuccess, 0);
  int64_t n = request.requested;
  const int64_t length = GetDataLength();
  if ((mFlags & kGrowable) == 0) {
    if (length - mCursor <= 0) return request.Complete(kResultSuccess, 0);
    n = std::min(n, length - mCursor);
  } else if (mCursor > length || n > length - mCursor) {
    const int64_t end = CheckedSizeSum(mCursor, n, 0);
    const int64_t total = CheckedSizeSum(mHeadRoom, end, mTailRoom);
    if (end < 0 || total < 0) return request.Complete(kSocketParameterError, 0);
    const int64_t oldEnd = mHeadRoom + length;
    const int64_t oldTotal = mFrames.count;
    // Growth by capacity: a buffer filled by many small appended writes
    // copies its frames a bounded number of times.
    const UlqResult code = mFrames.Grow(total, true);
    if (code < 0) return request.Complete(code, 0);
    // The new storage is cleared except what was copied over: the old tail
    // room, which now lies inside the data (or the new tail room).
    ClearFrames(oldEnd, oldTotal - oldEnd);
  }
  CFramePointer to = GetData();
  to.Advance(mCursor).Copy(request.frames, n);
  mSideband.InsertAdvance(request.GetSideband(), n, mCursor);
  mCursor += n;
  return request.Complete(kResultSuccess, n);
}
