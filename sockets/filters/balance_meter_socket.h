#pragma once
// TBalanceMeterSocket: books the frames and tags that pass into a balance
// account that several meters may share. Positive weights book frames in and
// open markers, negative weights book them out and close markers, so that the
// account's balance counts what lies between the meters:
//
//   input meter   frame weight  1: +frames          marker weight  1: BeginMarker
//   output meter  frame weight -1: -frames          marker weight -1: EndMarker
//
// A tag opens or closes a marker when it has one: a tag with a creation time
// is one credit at the marker of that time.
#include <cstdint>

#include "sockets/accounting/balance_account.h"
#include "sockets/filters/filter_socket.h"

template <class Base>
class TBalanceMeterSocket : public TFilterSocket<Base> {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TBalanceMeterSocket"; }

  using typename TFilterSocket<Base>::TargetPtr;

  // A null account throws E_POINTER.
  TBalanceMeterSocket(const TargetPtr& target, const CAtomicBalanceAccountPtr& account,
                      int32_t markerWeight, int32_t frameWeight, int32_t tagWeight)
      : TFilterSocket<Base>(target),
        mAccount(account),
        mMarkerWeight(markerWeight),
        mFrameWeight(frameWeight),
        mTagWeight(tagWeight) {
    if (mAccount == nullptr) ThrowIfFailed(kResultPointer);
  }

  int64_t ProcessTransfer(CDataSocketRequest& sub) override {
    const CSidebandList& sideband = sub.GetSideband();
    // The weights are 32-bit bookings: the sum wraps as the account does.
    const uint32_t delta =
        static_cast<uint32_t>(mFrameWeight) * static_cast<uint32_t>(sub.requested) +
        static_cast<uint32_t>(mTagWeight) * static_cast<uint32_t>(sideband.GetCount());
    if (delta != 0) mAccount->AddToBalance(static_cast<int32_t>(delta));
    if (mMarkerWeight != 0) {
      for (const CSidebandListItem& item : sideband) {
        int32_t marker = -1;
        const int32_t credits = MarkerCredits(item.tag.Get(), marker);
        if (credits <= 0) continue;
        if (mMarkerWeight < 0) {
          mAccount->EndMarker(marker);
        } else {
          mAccount->BeginMarker(marker, static_cast<int32_t>(static_cast<uint32_t>(credits) *
                                                             static_cast<uint32_t>(mMarkerWeight)));
        }
      }
    }
    return sub.Complete(kResultSuccess, sub.requested);
  }

  const CAtomicBalanceAccountPtr& GetAccount() const { return mAccount; }

 private:
  // The tag's balance marker: one credit at its creation time, none for a
  // tag without one.
  static int32_t MarkerCredits(const CBitstreamTag* tag, int32_t& marker) {
    return tag != nullptr && tag->GetCreationTime(marker) ? 1 : 0;
  }

  CAtomicBalanceAccountPtr mAccount;
  int32_t mMarkerWeight;
  int32_t mFrameWeight;
  int32_t mTagWeight;
};

extern template class TBalanceMeterSocket<CDataForwardPullSocket>;
extern template class TBalanceMeterSocket<CDataForwardPushSocket>;
extern template class TBalanceMeterSocket<CDataForwardPumpSocket>;
