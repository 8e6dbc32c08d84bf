#include "sockets/core/data_socket_request.h"

#include <exception>
#include <utility>

CDataSocketRequest::CDataSocketRequest(const CFramePointer& frames_, int64_t requested_,
                                       int64_t position_, CSidebandList* sidebandTarget_,
                                       CSocketDeadline deadline_,
                                       CCountedPtr<CAbstractControlAgent> agent_, uint32_t flags_,
                                       int32_t attachmentKind_, void* attachment_)
    : position(position_),
      deadline(deadline_),
      agent(std::move(agent_)),
      sidebandTarget(sidebandTarget_ != nullptr ? sidebandTarget_ : &ownSideband),
      requested(requested_),
      flags(flags_),
      attachmentKind(attachmentKind_),
      attachment(attachment_),
      frames(frames_) {}

CDataSocketRequest::CDataSocketRequest(CDataSocketRequest& parent_, const CFramePointer& frames_,
                                       int64_t count, int64_t position_,
                                       CSidebandList* sidebandTarget_, int64_t deadline_,
                                       CCountedPtr<CAbstractControlAgent> agent_)
    : position(position_ == kCurPosition ? parent_.position : position_),
      deadline(deadline_ != 0 ? CSocketDeadline(deadline_) : parent_.deadline),
      agent(agent_ != nullptr ? std::move(agent_) : parent_.agent),
      sidebandTarget(&ownSideband),
      requested(count == kSeqPosition ? parent_.requested : count),
      flags(parent_.flags & ~(kRaiseBits | kSubRequest)),
      frames(frames_) {
  if (position == kCurPosition) position = kSeqPosition;
  if (sidebandTarget_ == &parent_.ownSideband) {
    ownSideband = parent_.ownSideband;
  } else if (sidebandTarget_ == ParentSidebandTarget()) {
    sidebandTarget = parent_.sidebandTarget;
  } else if (sidebandTarget_ != nullptr) {
    sidebandTarget = sidebandTarget_;
  }
}

UlqResult CDataSocketRequest::SetResult(UlqResult code, int64_t count, bool force) {
  if (result == kResultNotSet || code < 0 || force) result = code;
  if (count >= 0) transferred = count;
  return result;
}

UlqResult CDataSocketRequest::MergeSubRequest(const CDataSocketRequest& sub, int64_t count,
                                              bool force) {
  if (count < 0) count = sub.transferred;
  SetResult(sub.result == kResultNotSet ? kResultSuccess : sub.result, count, force);
  if (pendingDependency == nullptr && sub.pendingDependency != nullptr) {
    pendingDependency = sub.pendingDependency;
  }
  return result;
}

int64_t CDataSocketRequest::Finish() {
  if (result >= 0 && requested > 0 && transferred < requested) {
    result = IsSubRequest() ? kSocketIOError : kSocketEndOfStream;
  }
  if (parent != nullptr) {
    // A parent whose target is this request's own list already holds them.
    if (!IsSubRequest() && parent->sidebandTarget != &ownSideband &&
        parent->sidebandTarget != nullptr) {
      parent->sidebandTarget->MoveAll(ownSideband);
    }
    parent->transferred += transferred;
  }
  if (result >= 0) {
    result = kResultSuccess;
    return transferred;
  }
  if (parent != nullptr && parent->result >= 0) parent->result = result;
  uint32_t bit;
  if (IsSubRequest()) {
    bit = (result == kSocketEndOfStream || result == kSocketIOError) ? kRaiseSubShort
          : result == kSocketTimedOut                                ? kRaiseSubTimeout
                                                                     : kRaiseSubFailure;
  } else {
    bit = result == kSocketEndOfStream ? kRaiseEndOfStream
          : result == kSocketTimedOut  ? kRaiseTimeout
                                       : kRaiseFailure;
  }
  if ((flags & bit) != 0) Raise(result);
  return transferred;
}

void CDataSocketRequest::Raise(UlqResult code) {
  // A failure found while unwinding is only recorded.
  if (std::uncaught_exceptions() > 0) return;
  if (agent != nullptr && (flags & kRaiseDirect) == 0) {
    agent->ThrowAbortCode(code, false);
    return;
  }
  ThrowIfFailed(code);
}
