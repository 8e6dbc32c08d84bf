#pragma once
// TNonReentrantCheckSocket: refuses a transfer that re-enters a guarded
// section on the same thread. While a read, write or pump passes through one
// such socket, any transfer on the same thread through a socket guarded by
// the same bit of the same check point fails with 0x8C000008 "Socket
// reentrancy check failed" instead of running; the outer transfer goes on.
//
// Sockets sharing a check point with disjoint masks guard sections of their
// own; with the same mask they guard one section together. Each thread has
// its own bits, so one socket may be used on several threads at once.
//
// Pull and push guards hold their bits from BeginTransfer to EndTransfer or
// AbortTransfer. A pump guard holds them for the whole Pump call: a pump's
// per-chunk hooks do not always come in pairs (a read that timed out with
// nothing, or a failing hook, never reaches EndTransfer).
#include <cstdint>
#include <type_traits>

#include "base/logging/non_reentrant_logger.h"
#include "sockets/core/socket_result.h"
#include "sockets/filters/filter_socket.h"

static_assert(sizeof(uintptr_t) >= sizeof(uint64_t), "the guard bits are 64 bits");

// The bits one guard claims on the calling thread.
class CReentryClaim {
 public:
  // A null point makes one of its own, so that the guard only guards against
  // re-entering itself.
  CReentryClaim(uint64_t mask, const CNonReentrantPointPtr& point)
      : mPoint(point != nullptr ? point : CNonReentrantPointPtr(new CNonReentrantPoint())),
        mMask(mask) {}

  // Sets the mask on this thread unless one of its bits is already set;
  // false when it was.
  bool Enter() const {
    const uintptr_t bits = mPoint->GetThreadBits();
    if ((bits & mMask) != 0) return false;
    mPoint->SetThreadBits(bits | mMask);
    return true;
  }
  void Leave() const { mPoint->SetThreadBits(mPoint->GetThreadBits() & ~mMask); }

  const CNonReentrantPointPtr& GetPoint() const { return mPoint; }
  uint64_t GetMask() const { return static_cast<uint64_t>(mMask); }

 private:
  CNonReentrantPointPtr mPoint;
  uintptr_t mMask;
};

// The pull and push guards: the transfer hooks claim and clear the bits.
template <class Base, bool kIsPump = std::is_base_of_v<CDataPumpSocket, Base>>
class TNonReentrantCheckFrame : public TFilterSocket<Base> {
 public:
  using typename TFilterSocket<Base>::TargetPtr;

  TNonReentrantCheckFrame(const TargetPtr& target, uint64_t mask,
                          const CNonReentrantPointPtr& point)
      : TFilterSocket<Base>(target), mClaim(mask, point) {}

  // A refused request fails before anything moves; the forward socket then
  // completes it without EndTransfer.
  void BeginTransfer(CDataSocketRequest& request) override {
    if (!mClaim.Enter()) request.SetResult(kSocketReentrancy, 0, false);
  }
  void EndTransfer(CDataSocketRequest&, int64_t) override { mClaim.Leave(); }
  void AbortTransfer(CDataSocketRequest&) override { mClaim.Leave(); }

  const CReentryClaim& GetClaim() const { return mClaim; }

 private:
  CReentryClaim mClaim;
};

// The pump guard: the whole Pump call holds the bits.
template <class Base>
class TNonReentrantCheckFrame<Base, true> : public TFilterSocket<Base> {
 public:
  using typename TFilterSocket<Base>::TargetPtr;

  TNonReentrantCheckFrame(const TargetPtr& target, uint64_t mask,
                          const CNonReentrantPointPtr& point)
      : TFilterSocket<Base>(target), mClaim(mask, point) {}

  int64_t Pump(CDataSocketRequest& request, int64_t targetPosition) override {
    if (!mClaim.Enter()) return request.Complete(kSocketReentrancy, 0);
    struct Leave {
      const CReentryClaim& claim;
      ~Leave() { claim.Leave(); }
    } leave{mClaim};
    return Base::Pump(request, targetPosition);
  }

  const CReentryClaim& GetClaim() const { return mClaim; }

 private:
  CReentryClaim mClaim;
};

template <class Base>
class TNonReentrantCheckSocket : public TNonReentrantCheckFrame<Base> {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TNonReentrantCheckSocket"; }

  using typename TFilterSocket<Base>::TargetPtr;

  // mask: the bits this socket claims while a transfer passes through it;
  // point: the check point whose thread bits it shares, or null for one of
  // its own.
  TNonReentrantCheckSocket(const TargetPtr& target, uint64_t mask,
                           const CNonReentrantPointPtr& point = nullptr)
      : TNonReentrantCheckFrame<Base>(target, mask, point) {}
};

extern template class TNonReentrantCheckSocket<CDataForwardPullSocket>;
extern template class TNonReentrantCheckSocket<CDataForwardPushSocket>;
extern template class TNonReentrantCheckSocket<CDataForwardPumpSocket>;
