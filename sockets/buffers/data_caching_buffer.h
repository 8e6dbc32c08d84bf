#pragma once
// CDataCachingBuffer: random access to a window of a stream read from a pull
// socket. The reader asks that at least n frames be available from its
// current position (Fill), looks at them in place (GetFrameView,
// GetFramePointer), consumes some (Consume) and may jump (Seek):
//
//   CDataCachingBuffer cache(source, 4096, 188, 1, 0, 0);
//   int64_t n = cache.Fill(1000, false, false);        // blocks for the frames
//   const uint8_t* p = cache.GetFramePointer(0);       // raw streams only
//   cache.Consume(n);
//
// Reads from the source are sized to end on multiples of the granularity and
// to touch at least `minimum blocks` granules, as far as the window has room.
// The unread frames move to the window's front only when at least 20% of the
// window is consumed and at most 30% is still cached, so moves stay small.
// The sideband of the cached frames is kept in stream positions.
//
// Frames leaving the cache are cleared for object element kinds, so no
// references stay behind; for raw kinds the `tail room` frames after the
// window, and after the last frame of an ended stream, read as zeros.
//
// Not a socket and not counted; one reader thread uses it.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "media/frame_ops.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/sideband_list.h"

// Raised by Fill when a stream of known length ends before that length.
inline constexpr UlqResult kCachedStreamEndedEarly = -39;

class CDataCachingBuffer : public CDataTraits {
 public:
  // A window of capacity frames (a capacity of 0 grows on the first Fill that
  // asks for it) with headRoom frames before it and tailRoom after it, all
  // cleared; the length is the source's. A granularity below 1 counts as 1.
  // A null source throws E_POINTER; negative sizes 0x8C000004.
  CDataCachingBuffer(const CDataPullSocketPtr& source, int64_t capacity, int64_t granularity,
                     int32_t minimumBlocks, int64_t tailRoom, int64_t headRoom);
  CDataCachingBuffer(const CDataCachingBuffer&) = delete;
  CDataCachingBuffer& operator=(const CDataCachingBuffer&) = delete;
  virtual ~CDataCachingBuffer();

  virtual int64_t GetCachedCount() const { return mEnd - mStart; }
  virtual int64_t GetCapacity() const { return mCapacity; }
  // Frames left in the stream from the current position; 0x7FFFFFFF while
  // the length is unknown.
  virtual int64_t GetRemaining() const;
  // Fill with no deadline and no agent.
  virtual int64_t Fill(int64_t count, bool grow, bool exact);
  // Makes up to count frames available from the current position; answers
  // how many are (fewer at the end of the stream, after a short read, or
  // when the window is smaller and grow is off). exact reads only what is
  // missing, with no alignment or read-ahead. Raises source failures other
  // than end of stream and time-out, a failed growth, and
  // kCachedStreamEndedEarly.
  virtual int64_t Fill(int64_t count, CSocketDeadline deadline,
                       const CCountedPtr<CAbstractControlAgent>& agent, bool grow, bool exact);
  // Moves the position count frames on (beyond the cached frames through
  // Seek); answers the new position.
  virtual int64_t Consume(int64_t count);
  // The cached frame index frames after the position; traits with a null
  // pointer when it is not cached.
  virtual CFramePointer GetFrameView(int64_t index) const;
  // The same as a plain pointer, for raw element kinds only.
  virtual uint8_t* GetFramePointer(int64_t index);
  virtual const uint8_t* GetFramePointer(int64_t index) const;
  // The stream's length, kSeqPosition while unknown.
  virtual int64_t GetLength() const { return mLength; }
  // CopyAdvance of the cached sideband.
  virtual int64_t CopySideband(CSidebandList& out, int64_t count, int64_t start);
  virtual CSidebandEntry FindSidebandAtOrBefore(int64_t position) const;
  // The stream position of the first unconsumed frame.
  virtual int64_t GetPosition() const { return mSourcePosition + mStart - mEnd; }
  // To target (at least 0, at most a known length): within the cached frames
  // only the position moves, elsewhere the cache is dropped and the next Fill
  // reads from there. Answers the position reached.
  virtual int64_t Seek(int64_t target);
  // Shortens a stream of known length by count frames (throws 0x8C000002
  // when the length is unknown), dropping cached frames beyond the new end.
  virtual void TrimEnd(int64_t count);
  // Shrinks the window (only 0 < capacity < the current one), dropping the
  // newest cached frames that no longer fit. Answers the capacity.
  virtual int64_t SetCapacity(int64_t capacity);

  // The first and the last stream position cached, for readers that manage
  // a window over the cache: [GetPosition(), GetSourcePosition()).
  int64_t GetSourcePosition() const { return mSourcePosition; }
  const CSidebandList& GetSideband() const { return mSideband; }
  const CDataPullSocketPtr& GetSource() const { return mSource; }

 private:
  // The frame at window index i (head room not counted).
  CFramePointer WindowAt(int64_t i) const;
  // Clears n frames from window index i (any element kind).
  void ClearWindow(int64_t i, int64_t n);
  // Clears them for object element kinds only.
  void ReleaseWindow(int64_t i, int64_t n);
  // Moves the unconsumed frames to the window's front, clearing behind them.
  void MoveToFront();
  // Keeps the sideband of [source position - end, source position).
  void TrimSideband();
  // Drops the sideband of frames before the position, keeping the last entry
  // at or before it (FindSidebandAtOrBefore still finds what governs the
  // position), so that a reader that never seeks keeps a bounded list.
  void DropConsumedSideband();

  CFrameArray mFrames;
  int64_t mCapacity;
  int64_t mStart = 0;
  int64_t mEnd = 0;
  int64_t mSourcePosition = 0;
  int64_t mLength;
  int64_t mInitialCapacity;
  int64_t mGranularity;
  int64_t mHeadRoom;
  int64_t mTailRoom;
  CDataPullSocketPtr mSource;
  CSidebandList mSideband;
  int32_t mMinimumBlocks;
};
