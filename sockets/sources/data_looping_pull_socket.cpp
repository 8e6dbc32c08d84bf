#include "sockets/sources/data_looping_pull_socket.h"

#include <algorithm>

#include "sockets/sources/stream_arithmetic.h"

CDataLoopingPullSocket::CDataLoopingPullSocket(const CDataPullSocketPtr& source, int64_t loopStart,
                                               int64_t loopEnd, int64_t length)
    : CDataPullSocket(ThrowIfNull(source)->GetTraits()),
      mSource(source),
      mLoopStart(loopStart),
      mSourcePosition(loopStart),
      mLoopEnd(loopEnd),
      mLength(length) {}

int64_t CDataLoopingPullSocket::DoRead(CDataSocketRequest& request) {
  if (request.position != kSeqPosition && request.position != mPosition) {
    int64_t moved = 0;
    const bool fits = CheckedSubtract(request.position, mPosition, moved) &&
                      CheckedAdd(mSourcePosition, moved, moved);
    if (!fits) return request.Complete(kSocketParameterError, 0);
    mSourcePosition = moved;
    mPosition = request.position;
  }
  int64_t count = std::max<int64_t>(request.requested, 0);
  if (mLength != kSeqPosition) count = std::clamp<int64_t>(mLength - mPosition, 0, count);
  int64_t delivered = 0;
  while (delivered < count) {
    const int64_t loopEnd = mLoopEnd == kSeqPosition ? mSource->GetLength() : mLoopEnd;
    int64_t n = count - delivered;
    if (loopEnd >= 0) {
      int64_t loopLength = 0;
      if (!CheckedSubtract(loopEnd, mLoopStart, loopLength) || loopLength < 1) break;
      // Into [loop start, loop end) by whole loop lengths.
      if (mSourcePosition < mLoopStart || mSourcePosition >= loopEnd) {
        int64_t offset = 0;
        if (!CheckedSubtract(mSourcePosition, mLoopStart, offset)) {
          request.SetResult(kSocketParameterError, -1);
          break;
        }
        offset %= loopLength;
        mSourcePosition = mLoopStart + (offset < 0 ? offset + loopLength : offset);
      }
      n = std::min(n, loopEnd - mSourcePosition);
      if (n < 1) break;
    }
    int64_t shift = 0;
    if (!CheckedSubtract(mPosition, mSourcePosition, shift)) {
      request.SetResult(kSocketParameterError, -1);
      break;
    }
    CSidebandList sideband;
    CFramePointer frames = request.frames;
    frames.Advance(delivered);
    CDataSocketRequest sub(request, frames, n, mSourcePosition, &sideband);
    const int64_t got = std::clamp<int64_t>(mSource->Read(sub), 0, n);
    sideband.TransformPositions(shift, 1.0);
    request.GetSideband().MoveAll(sideband);
    mSourcePosition += got;
    mPosition += got;
    delivered += got;
    request.MergeSubRequest(sub, 0);
    // A source that delivers nothing without failing would spin forever.
    if (request.result < 0 || got == 0) break;
  }
  return request.Complete(kResultSuccess, delivered);
}
