#pragma once
// The forwarding protocol shared by the image and video forward sockets: a
// read or write passes through the socket's five filter hooks around the call
// on its target.
//
//   pull  BeginTransfer, the target's Read, InputTransferred, ProcessTransfer
//         on a sub-request over the delivered frames, EndTransfer; a failed
//         sub-request leaves the request at most the frames it processed;
//   push  BeginTransfer, InputTransferred, ProcessTransfer on a sub-request
//         over the frames to write, the target's Write only when that did not
//         fail, EndTransfer.
//
// A request that arrives failed is finished with 0 frames after
// BeginTransfer; an exception after it reaches AbortTransfer and passes on
// (EndTransfer is then not called). Without a target the request completes
// with 0x8C000005.
#include <algorithm>
#include <cstdint>

#include "base/objects/result.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/transfer_guard.h"

// A forward socket's target, E_POINTER thrown when it is null (the socket
// takes its logger from it).
template <class Ptr>
const Ptr& CheckedTarget(const Ptr& target) {
  if (target == nullptr) ThrowIfFailed(kResultPointer);
  return target;
}

// The pump a forward pump socket stands in front of, E_POINTER thrown when
// it is null (the forward pump copies its ends from it).
template <class Ptr>
const auto& CheckedPump(const Ptr& pump) {
  return *CheckedTarget(pump);
}

// Absorbs other as the new target: the new one referenced before the old one
// is released (assignment of a counted pointer does both in that order).
template <class Ptr>
bool TakeTarget(Ptr& target, const Ptr& other) {
  if (target != other) target = other;
  return true;
}

// Reads through target (may be null) with self's hooks.
inline int64_t ForwardRead(CDataSocket& self, CDataPullSocket* target, CDataSocketRequest& request) {
  self.BeginTransfer(request);
  if (request.result < 0) return request.Complete(kResultSuccess, 0);
  const int64_t n = RunGuarded(&self, request, [&] {
    int64_t count = target != nullptr ? target->Read(request) : request.Complete(kSocketStateError, -1);
    // The hooks walk the caller's frames: never more than it asked for.
    count = std::clamp<int64_t>(count, 0, std::max<int64_t>(request.requested, 0));
    if (request.transferred > count) request.transferred = count;
    self.InputTransferred(request);
    // "Current" becomes "sequential" in the sub-request (its constructor's rule).
    CDataSocketRequest sub(request, request.frames, count, kCurPosition, CDataSocketRequest::ParentSidebandTarget());
    sub.flags |= CDataSocketRequest::kSubRequest;
    const int64_t processed = self.ProcessTransfer(sub);
    if (sub.result < 0) {
      request.MergeSubRequest(sub, std::clamp<int64_t>(processed, 0, count));
      count = request.Finish();
    }
    return count;
  });
  self.EndTransfer(request, n);
  return n;
}

// Writes through target (may be null) with self's hooks.
inline int64_t ForwardWrite(CDataSocket& self, CDataPushSocket* target, CDataSocketRequest& request) {
  self.BeginTransfer(request);
  if (request.result < 0) return request.Complete(kResultSuccess, 0);
  const int64_t n = RunGuarded(&self, request, [&] {
    self.InputTransferred(request);
    CDataSocketRequest sub(request, request.frames, request.requested, request.position,
                           CDataSocketRequest::ParentSidebandTarget());
    // A write's position is passed on as given, "current" included.
    sub.position = request.position;
    sub.flags |= CDataSocketRequest::kSubRequest;
    const int64_t processed = self.ProcessTransfer(sub);
    if (sub.result < 0) {
      request.MergeSubRequest(sub, std::clamp<int64_t>(processed, 0, request.requested));
      return request.Finish();
    }
    return target != nullptr ? target->Write(request) : request.Complete(kSocketStateError, 0);
  });
  self.EndTransfer(request, n);
  return n;
}
