#include "sockets/core/data_socket_request.h"

#include <exception>
#include <utility>

void CDataSocketRequest::CopyOwnSideband(const CDataSocketRequest& parent_) {
  ownSideband = parent_.ownSideband;
}

int64_t CDataSocketRequest::FinishSlow() {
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
