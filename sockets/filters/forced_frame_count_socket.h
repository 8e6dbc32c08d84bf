#pragma once
// TForcedFrameCountSocket (pull): shows the target under a fixed length and
// a shifted position. A read at position p reads the target at p + offset
// and hands back the tags at the caller's positions:
//
//   TForcedFrameCountSocket<CDataForwardPullSocket> s(target, 10, 100);
//   s.Read(frames, 10, 0, ...);   // target positions 100-109, tags at 0-9
#include <cstdint>

#include "base/time/time_base.h"
#include "sockets/filters/filter_socket.h"

template <class Base>
class TForcedFrameCountSocket : public TFilterSocket<Base> {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TForcedFrameCountSocket"; }

  using typename TFilterSocket<Base>::TargetPtr;

  TForcedFrameCountSocket(const TargetPtr& target, int64_t length, int64_t offset)
      : TFilterSocket<Base>(target), mLength(length), mOffset(offset) {}

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    // Shifted positions are held to the int64 range, as sideband positions are.
    const int64_t position = request.position == kSeqPosition
                                 ? kSeqPosition
                                 : SaturatedClockAdd(request.position, mOffset);
    CDataSocketRequest sub(request, request.frames, request.requested, position,
                           CDataSocketRequest::ParentSidebandTarget());
    const int64_t n = Base::DoRead(sub);
    request.GetSideband().TransformPositions(SaturatedClockDifference(0, mOffset), 1.0);
    request.MergeSubRequest(sub, 0, false);
    request.SetResult(kResultSuccess, n);
    return request.Finish();
  }

  // The configured length, whatever the target holds.
  int64_t DoGetLength() override { return mLength; }

 private:
  int64_t mLength;
  int64_t mOffset;
};

extern template class TForcedFrameCountSocket<CDataForwardPullSocket>;
