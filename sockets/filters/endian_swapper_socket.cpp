#include "sockets/filters/endian_swapper_socket.h"

#include <algorithm>
#include <cstring>

namespace {

// Whether frames can be reversed byte-wise: raw, with storage, more than a
// byte each. Counted pointers never are.
bool Swappable(const CFramePointer& frames) {
  return frames.data != nullptr && frames.traits.IsRaw() && frames.traits.unitSize > 1;
}

}  // namespace

void SwapElementBytes(uint8_t* to, const uint8_t* from, int64_t count, int32_t size) {
  if (count <= 0 || size < 1) return;
  switch (size) {
    case 1:
      if (to != from) std::memmove(to, from, static_cast<size_t>(count));
      return;
    case 2:
      for (int64_t i = 0; i < count; ++i, to += 2, from += 2) {
        const uint8_t a = from[0], b = from[1];
        to[0] = b;
        to[1] = a;
      }
      return;
    case 3:
      for (int64_t i = 0; i < count; ++i, to += 3, from += 3) {
        const uint8_t a = from[0], b = from[1], c = from[2];
        to[0] = c;
        to[1] = b;
        to[2] = a;
      }
      return;
    case 4:
      for (int64_t i = 0; i < count; ++i, to += 4, from += 4) {
        uint32_t v;
        std::memcpy(&v, from, 4);
        v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
        std::memcpy(to, &v, 4);
      }
      return;
    default:
      for (int64_t i = 0; i < count; ++i, to += size, from += size) {
        if (to != from) std::memcpy(to, from, static_cast<size_t>(size));
        std::reverse(to, to + size);
      }
      return;
  }
}

// ---- CEndianSwapperPushSocket

CEndianSwapperPushSocket::CEndianSwapperPushSocket(const CDataPushSocketPtr& target,
                                                   int64_t scratchCapacity, int64_t position)
    : CDataForwardPushSocket(target), mScratch(target->GetTraits()), mPosition(position) {
  // Only raw elements of more than a byte are ever reversed.
  if (GetTraits().IsRaw() && GetTraits().unitSize > 1) {
    CFrameArray::Allocate(mScratch, CFramePointer(GetTraits(), nullptr),
                          std::max<int64_t>(scratchCapacity, 1), false);
  }
}

int64_t CEndianSwapperPushSocket::DoWrite(CDataSocketRequest& request) {
  if (request.position != kSeqPosition) mPosition = request.position;
  if (!Swappable(request.frames) || mScratch.count == 0) {
    const int64_t n = CDataForwardPushSocket::DoWrite(request);
    mPosition += n;
    return n;
  }
  const int32_t size = GetTraits().unitSize;
  int64_t total = 0;
  while (total < request.requested) {
    const int64_t piece = std::min(request.requested - total, mScratch.count);
    SwapElementBytes(mScratch.data, request.frames.data + total * size, piece, size);
    CSidebandList sideband = request.GetSideband().CopyRange(mPosition, mPosition + piece);
    CDataSocketRequest sub(request, mScratch, piece, mPosition, &sideband);
    sub.flags |= CDataSocketRequest::kSubRequest;
    const int64_t written = std::clamp<int64_t>(CDataForwardPushSocket::DoWrite(sub), 0, piece);
    mPosition += written;
    total += written;
    request.MergeSubRequest(sub, 0);
    if (request.result < 0) break;
  }
  return request.Complete(kResultSuccess, total);
}

// ---- CEndianSwapperPullSocket

int64_t CEndianSwapperPullSocket::ProcessTransfer(CDataSocketRequest& sub) {
  if (Swappable(sub.frames)) {
    SwapElementBytes(sub.frames.data, sub.frames.data, sub.requested, sub.frames.traits.unitSize);
  }
  return sub.Complete(kResultSuccess, sub.requested);
}
