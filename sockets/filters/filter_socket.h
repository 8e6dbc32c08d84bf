#pragma once
// Filter sockets: forward sockets that do something to the frames on their
// way to or from their target (pace them, copy them elsewhere, count them,
// check them, reshape reads, simulate faults).
//
// Every filter is a class template whose parameter is the forward socket it
// derives from: CDataForwardPullSocket, CDataForwardPushSocket or
// CDataForwardPumpSocket here, and the image, video and sound forward sockets
// that derive from them. A filter relies only on what those forward sockets
// offer, so one definition serves every flavour:
//
//   template <class Base>
//   class TCountingSocket : public TFilterSocket<Base> {
//    public:
//     using typename TFilterSocket<Base>::TargetPtr;
//     explicit TCountingSocket(const TargetPtr& target) : TFilterSocket<Base>(target) {}
//     int64_t ProcessTransfer(CDataSocketRequest& sub) override {
//       frames += sub.requested;                      // sees every transfer
//       return sub.Complete(kResultSuccess, sub.requested);
//     }
//     int64_t frames = 0;
//   };
//
// What the forward sockets do with the hooks (sockets/core/data_socket.h):
//   pull   BeginTransfer, the target's Read, InputTransferred, ProcessTransfer
//          on a sub-request over the delivered frames, EndTransfer; a failed
//          sub-request is merged into the caller's request with the smaller
//          count;
//   push   BeginTransfer, InputTransferred, ProcessTransfer on a sub-request
//          over the written frames, the target's Write only when that did not
//          fail, EndTransfer;
//   pump   the target pump's loop with the filter as hook socket: the hooks
//          run for every chunk.
// An exception between BeginTransfer and EndTransfer reaches AbortTransfer
// and passes on.
//
// Filters that replace DoRead or DoWrite build sub-requests of the caller's
// request (the sub-request constructor clears the raise bits), run them
// through Base::DoRead / Base::DoWrite, so that the hooks still run and the
// target is called, or straight on the target, and fold them back with
// MergeSubRequest before they complete the caller's request.
//
// A filter prints as any socket does, under its instantiated class name.
#include <type_traits>
#include <utility>

#include "sockets/core/data_pump_socket.h"
#include "sockets/core/data_socket.h"

// The counted target pointer of a forward socket (CDataPullSocketPtr for a
// forward pull socket, CDataPumpSocketPtr for a forward pump, ...).
template <class Base>
using TFilterTargetPtr = std::remove_cvref_t<decltype(std::declval<Base&>().GetTarget())>;

// The common frame of the filter templates: a forward socket built over its
// target. A null target throws E_POINTER; the traits are the target's.
template <class Base>
class TFilterSocket : public Base {
 public:
  using TargetPtr = TFilterTargetPtr<Base>;

  explicit TFilterSocket(const TargetPtr& target) : Base(target) {}
};
