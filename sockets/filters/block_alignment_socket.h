#pragma once
// TBlockAlignmentSocket (pull): reads its source only at positions that are
// multiples of a block size B and in whole blocks, and serves reads at any
// position and of any size. Whole blocks inside a read go straight into the
// caller's frames; the block around a read's unaligned ends is read into a
// block buffer that stays until a read needs another block:
//
//   TBlockAlignmentSocket<CDataForwardPullSocket> aligned(device, 8);
//   aligned.Read(frames, 5, 13, ...);   // reads [8, 16) and [16, 24)
//
// A block that comes back short ends the request after serving what it
// holds (0x8C000002). The length is the source's.
#include <algorithm>
#include <cstdint>

#include "sockets/core/socket_result.h"
#include "sockets/filters/filter_socket.h"

template <class Base>
class TBlockAlignmentSocket : public TFilterSocket<Base> {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TBlockAlignmentSocket"; }

  using typename TFilterSocket<Base>::TargetPtr;

  // blockSize frames per block (at least 1, else 0x8C000004). Allocation
  // failure throws E_OUTOFMEMORY.
  TBlockAlignmentSocket(const TargetPtr& target, int64_t blockSize)
      : TFilterSocket<Base>(target), mBlockSize(blockSize) {
    if (blockSize <= 0) ThrowIfFailed(kSocketParameterError);
    CFrameArray::Allocate(mBlock, CFramePointer(this->GetTraits(), nullptr), blockSize, true);
  }

  int64_t GetBlockSize() const { return mBlockSize; }
  // The source positions held in the block buffer, [start, end).
  int64_t GetBlockStart() const { return mBlockStart; }
  int64_t GetBlockEnd() const { return mBlockEnd; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    // Positions are block-aligned from 0 on: only sequential reads and
    // positions of 0 or more have a block.
    if (request.position != kSeqPosition && request.position < 0) {
      request.SetResult(kSocketParameterError, 0);
      return request.Finish();
    }
    const int64_t start = request.position == kSeqPosition ? mPosition : request.position;
    const int64_t end = SaturatedClockAdd(start, std::max<int64_t>(request.requested, 0));
    CSidebandList& sideband = request.GetSideband();
    int64_t a = start;
    bool isShort = false;
    mPosition = start;
    while (a < end) {
      // Serve what the block buffer holds.
      if (mBlockStart <= a && a < mBlockEnd) {
        const int64_t k = std::min(end, mBlockEnd) - a;
        CFramePointer to = request.frames;
        to.Advance(a - start);
        CFramePointer from = mBlock;
        from.Advance(a - mBlockStart);
        to.Copy(from, k);
        if (!mBlockSideband.IsEmpty()) {
          CSidebandList served = mBlockSideband.CopyRange(a, a + k);
          sideband.MoveAll(served);
        }
        a += k;
        mPosition = a;
      }
      if (isShort) break;

      // Whole blocks straight into the caller's frames.
      const int64_t blocks = (end - a) / mBlockSize;
      if (a % mBlockSize == 0 && blocks >= 1) {
        const int64_t count = blocks * mBlockSize;
        CFramePointer to = request.frames;
        to.Advance(a - start);
        CDataSocketRequest sub(request, to, count, a, nullptr);
        const int64_t got = std::clamp<int64_t>(Base::DoRead(sub), 0, count);
        sideband.MoveAll(sub.ownSideband);
        a += got;
        mPosition = a;
        if (request.MergeSubRequest(sub, 0) < 0 || got < count) break;
      }
      if (a >= end) break;

      // The block around a, into the block buffer.
      mBlockSideband.Clear();
      const int64_t blockStart = a - a % mBlockSize;
      CDataSocketRequest sub(request, mBlock, mBlockSize, blockStart, &mBlockSideband);
      const int64_t got = std::clamp<int64_t>(Base::DoRead(sub), 0, mBlockSize);
      mBlockStart = blockStart;
      mBlockEnd = SaturatedClockAdd(blockStart, got);
      // A short block is served as far as it goes; the caller's request ends
      // short only when it did not get all it asked for.
      const bool failed = sub.result != kSocketEndOfStream && request.MergeSubRequest(sub, 0) < 0;
      if (failed || got < mBlockSize) isShort = true;
    }
    request.SetResult(kResultSuccess, a - start);
    return request.Finish();
  }

 private:
  CFrameArray mBlock;
  int64_t mBlockSize;
  int64_t mBlockStart = 0;
  int64_t mBlockEnd = 0;
  int64_t mPosition = 0;  // the next position of a sequential read
  CSidebandList mBlockSideband;  // tags of the block, at source positions
};

extern template class TBlockAlignmentSocket<CDataForwardPullSocket>;
