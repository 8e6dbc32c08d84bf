#include "sockets/filters/frame_size_changer_socket.h"

#include <algorithm>

#include "sockets/sources/stream_arithmetic.h"

namespace {

const CDataTraits& CheckedChangerTraits(const CDataTraits& traits, const CDataSocket* other) {
  if (other == nullptr) ThrowIfFailed(kResultPointer);
  if (traits.unitSize < 1 || other->GetTraits().unitSize < 1) {
    ThrowIfFailed(kSocketParameterError);
  }
  return traits;
}

// value x from / to in out when that is a whole number (and fits).
bool Convert(int64_t value, int32_t from, int32_t to, int64_t& out) {
  int64_t bytes = 0;
  if (!CheckedMultiply(value, from, bytes) || bytes % to != 0) return false;
  out = bytes / to;
  return true;
}

// A position in the other size; the position markers stay as they are.
bool ConvertPosition(int64_t position, int32_t from, int32_t to, int64_t& out) {
  if (position == kSeqPosition || position == kCurPosition) {
    out = position;
    return true;
  }
  return Convert(position, from, to, out);
}

// The request's frame count and position in the other side's frame size;
// false when either does not convert.
bool ConvertRequest(const CDataSocketRequest& request, int32_t from, int32_t to, int64_t& count,
                    int64_t& position) {
  return Convert(request.requested, from, to, count) &&
         ConvertPosition(request.position, from, to, position);
}

}  // namespace

// ---- CFrameSizeChangerPullSocket

CFrameSizeChangerPullSocket::CFrameSizeChangerPullSocket(const CDataTraits& traits,
                                                         const CDataPullSocketPtr& source)
    : CDataPullSocket(CheckedChangerTraits(traits, source)), mSource(source) {}

int64_t CFrameSizeChangerPullSocket::DoRead(CDataSocketRequest& request) {
  const int32_t s = GetTraits().unitSize;
  const int32_t t = mSource->GetTraits().unitSize;
  int64_t count = 0, position = 0;
  if (!ConvertRequest(request, s, t, count, position)) {
    return request.Complete(kSocketParameterError, -1);
  }
  const CFramePointer frames(mSource->GetTraits(), request.frames.data);
  CDataSocketRequest sub(request, frames, count, position,
                         CDataSocketRequest::ParentSidebandTarget());
  const int64_t delivered = std::clamp<int64_t>(mSource->Read(sub), 0, std::max<int64_t>(count, 0));
  request.GetSideband().TransformPositions(int64_t{0}, static_cast<double>(t) / s);
  request.MergeSubRequest(sub, 0);
  int64_t own = 0;
  if (!Convert(delivered, t, s, own)) {
    request.SetResult(kSocketParameterError, -1);
    own = delivered * t / s;
  }
  return request.Complete(kResultSuccess, own);
}

int64_t CFrameSizeChangerPullSocket::DoGetLength() {
  const int64_t length = mSource->GetLength();
  if (length < 0) return kSeqPosition;
  int64_t own = 0;
  return Convert(length, mSource->GetTraits().unitSize, GetTraits().unitSize, own) ? own : 0;
}

// ---- CFrameSizeChangerPushSocket

CFrameSizeChangerPushSocket::CFrameSizeChangerPushSocket(const CDataTraits& traits,
                                                         const CDataPushSocketPtr& target)
    : CDataPushSocket(CheckedChangerTraits(traits, target)), mTarget(target) {}

int64_t CFrameSizeChangerPushSocket::DoWrite(CDataSocketRequest& request) {
  const int32_t s = GetTraits().unitSize;
  const int32_t t = mTarget->GetTraits().unitSize;
  int64_t count = 0, position = 0;
  if (!ConvertRequest(request, s, t, count, position)) {
    return request.Complete(kSocketParameterError, 0);
  }
  CSidebandList sideband = request.GetSideband();
  sideband.TransformPositions(int64_t{0}, static_cast<double>(s) / t);
  const CFramePointer frames(mTarget->GetTraits(), request.frames.data);
  CDataSocketRequest sub(request, frames, count, position, &sideband);
  sub.flags |= CDataSocketRequest::kSubRequest;
  const int64_t written = std::clamp<int64_t>(mTarget->Write(sub), 0, std::max<int64_t>(count, 0));
  request.MergeSubRequest(sub, 0);
  return request.Complete(kResultSuccess, written * t / s);
}

int32_t CFrameSizeChangerPushSocket::DoFlush(bool complete) {
  mTarget->Flush(complete);
  return kResultSuccess;
}
