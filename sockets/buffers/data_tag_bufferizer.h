#pragma once
// Tag bufferizers: cut a frame stream into CDataBuffer objects at boundary
// tags instead of at a fixed size. Every buffer starts at a frame that
// carries a boundary tag in the sideband and ends right before the next
// one, so that, say, each buffer holds one coded picture or one access unit
// of a byte stream.
//
//   CDataTagBufferizerPushSocket  collects written frames and writes each
//                                 finished buffer to its target
//   CDataTagBufferizerPullSocket  reads its source in chunks and hands out
//                                 one buffer per boundary-to-boundary run
//
// A boundary is a sideband entry with a tag that the boundary test accepts;
// without a test every entry with a tag is one. Not locked: one thread at a
// time.
#include <cstdint>

#include "sockets/buffers/data_bufferizer.h"

// Decides whether a sideband entry (its tag is set) starts a new buffer.
using DataBoundaryTest = bool (*)(const CSidebandEntry& entry);

class CDataTagBufferizerPushSocket : public CDataBufferizerPushSocket {
 public:
  // frameTraits: the frames written to it. targetPosition: where the target
  // receives the first buffer (kSeqPosition: sequential). waitForBoundary:
  // frames before the first boundary (with no buffer open) are dropped, and
  // a plain flush keeps the open buffer.
  CDataTagBufferizerPushSocket(const CDataTraits& frameTraits, const CDataPushSocketPtr& target,
                               DataBoundaryTest boundaryTest, int64_t targetPosition,
                               bool waitForBoundary);

  // The buffer being filled; null when none is open.
  const CDataBufferPtr& GetCurrentBuffer() const { return mCurrent; }
  bool GetWaitForBoundary() const { return mWaitForBoundary; }

 protected:
  // Frames up to the next boundary go into the open buffer; a boundary
  // writes the open buffer to the target and opens a new one. The last
  // buffer stays open until the next boundary or a flush. A position that
  // does not follow on fails with 0x8C000004.
  int64_t DoWrite(CDataSocketRequest& request) override;
  // With force, or without the wait-for-boundary option, writes the open
  // buffer to the target; then forwards the flush. Answers the buffer
  // write's result (0 when nothing was written).
  int32_t DoFlush(bool force) override;

 private:
  bool IsBoundary(const CSidebandListItem& item) const;
  // Writes the open buffer to the target and drops it.
  void WriteCurrent(CDataSocketRequest& request);

  CDataBufferPtr mCurrent;
  DataBoundaryTest mBoundaryTest;
  bool mWaitForBoundary;
};

class CDataTagBufferizerPullSocket : public CDataBufferizerPullSocket {
 public:
  // chunkSize: the frames of each source read (below 1 throws 0x8C000004).
  // sourcePosition: the stream position of the next source frame; it must
  // not be negative (0x8C000004). waitForBoundary: the first buffer starts
  // at the first boundary instead of the first frame read.
  CDataTagBufferizerPullSocket(const CDataPullSocketPtr& source, DataBoundaryTest boundaryTest,
                               int64_t chunkSize, int64_t sourcePosition, bool waitForBoundary,
                               const CDataTraits& bufferTraits = MakeDataBufferTraits<CDataBuffer>());

  // Frames read and not yet handed out.
  int64_t GetPendingCount() const { return mPendingCount; }
  // The stream position where the next buffer starts; -1 until known.
  int64_t GetBufferStart() const { return mBufferStart; }
  bool GetWaitForBoundary() const { return mWaitForBoundary; }

 protected:
  // Fills each requested frame with one buffer that runs from a boundary to
  // the next boundary or to the known end of the source. With an unknown
  // source length the frames after the last boundary are never handed out.
  int64_t DoRead(CDataSocketRequest& request) override;
  // kSeqPosition: the number of buffers depends on the tags.
  int64_t DoGetLength() override { return kSeqPosition; }

 private:
  bool IsBoundary(const CSidebandListItem& item) const;
  // Moves the frames from the buffer start to the front of the pending
  // array and clears the ones behind them.
  void Compact();

  CFrameArray mPending;          // capacity: mPending.count
  int64_t mPendingCount = 0;     // the source frames [position - count, position)
  CSidebandList mPendingSideband;  // at stream positions
  int64_t mBufferStart = -1;
  DataBoundaryTest mBoundaryTest;
  bool mWaitForBoundary;
};
