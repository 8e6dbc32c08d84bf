#pragma once
// TInputSequentializerSocket (pull): serves reads at any position at or after
// its source's current one from a source that is only read forwards. A read
// ahead of the source reads and discards the frames in between; a read behind
// it fails with 0x8C000003:
//
//   TInputSequentializerSocket<CDataForwardPullSocket> s(target, 0, false);
//   s.Read(frames, 20, 150, ...);   // reads and drops 0-149, delivers 150-169
//
// A positioned source is read with explicit positions; otherwise it is read
// sequentially and the positions of the tags it returns are moved by the
// stream position of the read. The source is read straight, not through the
// hooks.
#include <algorithm>
#include <cstdint>

#include "sockets/filters/filter_socket.h"

template <class Base>
class TInputSequentializerSocket : public TFilterSocket<Base> {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TInputSequentializerSocket"; }

  using typename TFilterSocket<Base>::TargetPtr;

  TInputSequentializerSocket(const TargetPtr& target, int64_t startPosition,
                             bool positionedSource)
      : TFilterSocket<Base>(target),
        mSourcePosition(startPosition),
        mPositionedSource(positionedSource) {}

  // The position of the next frame the source delivers.
  int64_t GetSourcePosition() const { return mSourcePosition; }
  // Frames handed out, and frames read and dropped to reach a position.
  int64_t GetDelivered() const { return mDelivered; }
  int64_t GetSkipped() const { return mSkipped; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    if (request.requested < 1) return request.Complete(kResultSuccess, 0);
    CDataPullSocket& source = *this->GetTarget();
    const int64_t p = request.position;
    if (p != kSeqPosition && p < mSourcePosition) {
      request.SetResult(kSocketIOError, 0);
      return request.Finish();
    }
    if (p != kSeqPosition && p > mSourcePosition) {
      // The request's own frames serve as scratch; the tags are dropped.
      CSidebandList scratch;
      int64_t used = 0;
      while (mSourcePosition < p) {
        const int64_t k = std::min(request.requested, p - mSourcePosition);
        used = std::max(used, k);
        CDataSocketRequest sub(request, request.frames, k, SourcePosition(), &scratch);
        const int64_t got = source.Read(sub);
        scratch.Clear();
        if (got > 0) {
          mSourcePosition += got;
          mSkipped += got;
        }
        request.MergeSubRequest(sub, 0, false);
        // A source that answers nothing without failing would be asked
        // forever: that is an I/O error too.
        if (request.result >= 0 && got <= 0) request.SetResult(kSocketIOError, 0);
        if (request.result < 0) {
          ClearScratch(request, used);
          request.SetResult(kResultSuccess, 0);
          return request.Finish();
        }
      }
      ClearScratch(request, used);
    }
    CDataSocketRequest sub(request, request.frames, request.requested, SourcePosition(),
                           CDataSocketRequest::ParentSidebandTarget());
    const int64_t n = std::max<int64_t>(source.Read(sub), 0);
    // Tags go onto the stream's positions only for a positioned caller; a
    // sequential caller counts them from its own first frame, as the source
    // gave them, or its tag bufferizers would never see a boundary again.
    if (!mPositionedSource && p != kSeqPosition) request.GetSideband().TransformPositions(mSourcePosition, 1.0);
    mSourcePosition += n;
    mDelivered += n;
    request.MergeSubRequest(sub, 0, false);
    request.SetResult(kResultSuccess, n);
    return request.Finish();
  }

 private:
  int64_t SourcePosition() const { return mPositionedSource ? mSourcePosition : kSeqPosition; }

  static void ClearScratch(CDataSocketRequest& request, int64_t n) {
    if (n <= 0) return;
    CFramePointer after;
    request.frames.traits.GetOps().Clear(after, request.frames, n);
  }

  int64_t mSourcePosition;
  int64_t mDelivered = 0;
  int64_t mSkipped = 0;
  bool mPositionedSource;
};

extern template class TInputSequentializerSocket<CDataForwardPullSocket>;
