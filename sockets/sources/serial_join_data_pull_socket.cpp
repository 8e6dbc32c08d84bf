#include "sockets/sources/serial_join_data_pull_socket.h"

#include <algorithm>
#include <new>
#include <utility>

#include "sockets/sources/stream_arithmetic.h"

CSerialJoinDataPullSocket::~CSerialJoinDataPullSocket() { delete[] mSegments; }

void CSerialJoinDataPullSocket::UpdateLayout() {
  int64_t start = 0;
  for (int32_t i = 0; i < mCount; ++i) {
    const int64_t length = mSegments[i].source->GetLength();
    if (length < 0 || length > INT64_MAX - start) ThrowIfFailed(kSocketParameterError);
    mSegments[i].start = start;
    mSegments[i].length = length;
    start += length;
  }
  mTotalLength = start;
}

CSerialJoinDataPullSocket::Segment& CSerialJoinDataPullSocket::GetSegment(int32_t index) {
  if (index < 0 || index >= mCount) {
    mNullSegment = Segment();
    return mNullSegment;
  }
  return mSegments[index];
}

void CSerialJoinDataPullSocket::InsertSource(const CDataPullSocketPtr& source, int32_t index) {
  if (source == nullptr || !(source->GetTraits() == GetTraits())) {
    ThrowIfFailed(kSocketParameterError);
  }
  if (mCount == mCapacity) {
    if (mCapacity > INT32_MAX / 2) ThrowIfFailed(kResultOutOfMemory);
    const int32_t capacity = mCapacity == 0 ? 32 : 2 * mCapacity;
    auto* grown = new (std::nothrow) Segment[static_cast<size_t>(capacity)];
    if (grown == nullptr) ThrowIfFailed(kResultOutOfMemory);
    std::move(mSegments, mSegments + mCount, grown);
    delete[] mSegments;
    mSegments = grown;
    mCapacity = capacity;
  }
  if (index < 0 || index > mCount) index = mCount;
  std::move_backward(mSegments + index, mSegments + mCount, mSegments + mCount + 1);
  mSegments[index] = Segment{source, -1, -1};
  ++mCount;
  UpdateLayout();
}

void CSerialJoinDataPullSocket::RemoveSourceAt(int32_t index) {
  if (index < 0 || index >= mCount) return;
  std::move(mSegments + index + 1, mSegments + mCount, mSegments + index);
  mSegments[--mCount] = Segment();
  UpdateLayout();
}

int64_t CSerialJoinDataPullSocket::DoRead(CDataSocketRequest& request) {
  if (request.position != kSeqPosition) mPosition = request.position;
  const int64_t first = mPosition;
  const int64_t end = SaturatedAdd(first, std::max<int64_t>(request.requested, 0));
  int32_t index = 0;
  while (index < mCount && !(mSegments[index].start <= first &&
                             first - mSegments[index].start < mSegments[index].length)) {
    ++index;
  }
  if (index == mCount) return request.Complete(kResultSuccess, 0);
  int64_t delivered = 0;
  for (; index < mCount && mPosition < end; ++index) {
    // The segment stays alive through its read even when the source removes
    // itself from the join.
    const Segment segment = mSegments[index];
    const int64_t offset = mPosition - segment.start;
    const int64_t n = std::min(end - mPosition, segment.length - offset);
    if (n <= 0) continue;
    CSidebandList sideband;
    CFramePointer frames = request.frames;
    frames.Advance(delivered);
    CDataSocketRequest sub(request, frames, n, offset, &sideband);
    const int64_t got = std::clamp<int64_t>(segment.source->Read(sub), 0, n);
    sideband.TransformPositions(segment.start, 1.0);
    request.GetSideband().MoveAll(sideband);
    mPosition += got;
    delivered += got;
    request.MergeSubRequest(sub, 0);
    if (request.result < 0) break;
  }
  return request.Complete(kResultSuccess, mPosition - first);
}
