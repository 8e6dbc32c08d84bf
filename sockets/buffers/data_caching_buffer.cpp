/*
 * Keeps a sliding window of a source's stream in one array laid out as head room, window and tail
 * room. The cached frames lie between mStart and mEnd, and mSourcePosition is the stream position
 * just past mEnd, so the reader's position follows from these three and they must change together.
 * Fill alone reads the source and appends at mEnd; consuming, seeking, trimming and shrinking only
 * drop frames or move the position. The sideband is held in stream positions, so moving frames
 * inside the window leaves it valid.
 */
#include "sockets/buffers/data_caching_buffer.h"

#include <algorithm>

#include "base/objects/result.h"
#include "sockets/sources/stream_arithmetic.h"

CDataCachingBuffer::CDataCachingBuffer(const CDataPullSocketPtr& source, int64_t capacity,
                                       int64_t granularity, int32_t minimumBlocks,
                                       int64_t tailRoom, int64_t headRoom)
    : CDataTraits(ThrowIfNull(source)->GetTraits()),
      mFrames(source->GetTraits()),
      mCapacity(capacity),
      mLength(source->GetLength()),
      mInitialCapacity(capacity),
      mGranularity(std::max<int64_t>(granularity, 1)),
      mHeadRoom(headRoom),
      mTailRoom(tailRoom),
      mSource(source),
      mMinimumBlocks(minimumBlocks) {
  const int64_t total = CheckedSizeSum(headRoom, capacity, tailRoom);
  if (total < 0) ThrowIfFailed(kSocketParameterError);
  if (mLength < 0) mLength = kSeqPosition;
  CFrameArray::Allocate(mFrames, CFramePointer(*this, nullptr), total, true);
}

CDataCachingBuffer::~CDataCachingBuffer() = default;

CFramePointer CDataCachingBuffer::WindowAt(int64_t i) const {
  CFramePointer at = mFrames;
  return at.Advance(mHeadRoom + i);
}

void CDataCachingBuffer::ClearWindow(int64_t i, int64_t n) {
  if (n <= 0) return;
  CFramePointer after;
  GetOps().Clear(after, WindowAt(i), n);
}

void CDataCachingBuffer::ReleaseWindow(int64_t i, int64_t n) {
  if (!IsRaw()) ClearWindow(i, n);
}

int64_t CDataCachingBuffer::GetRemaining() const {
  if (mLength < 0) return 0x7FFFFFFF;
  // This is the length minus GetPosition(): with length 30, source position 30, mStart 12 and mEnd
  // 30, 18 frames are left.
  return mEnd + mLength - mSourcePosition - mStart;
}

void CDataCachingBuffer::MoveToFront() {
  if (mStart <= 0) return;
  const int64_t cached = mEnd - mStart;
  if (cached > 0) {
    CFramePointer after;
    GetOps().Copy(after, WindowAt(0), WindowAt(mStart), cached);
  }
  // Object elements: the moved-from slots behind the frames hold second
  // references until cleared.
  ClearWindow(cached, IsRaw() ? mTailRoom : std::max(mTailRoom, mStart));
  mEnd = cached;
  mStart = 0;
}

void CDataCachingBuffer::TrimSideband() {
  // The range begins at window index 0, not at the reader's position, so an entry just before
  // mStart can still be found after a short forward seek. Callers update mEnd and mSourcePosition
  // first.
  mSideband.TrimToRange(mSourcePosition - mEnd, mSourcePosition);
}

void CDataCachingBuffer::DropConsumedSideband() {
  const CSidebandEntry governing = mSideband.FindAtOrBefore(GetPosition());
  if (!governing.IsEmpty()) mSideband.DropBefore(governing.position);
}

int64_t CDataCachingBuffer::Fill(int64_t count, bool grow, bool exact) {
  return Fill(count, CSocketDeadline::Forever(), nullptr, grow, exact);
}

int64_t CDataCachingBuffer::Fill(int64_t want, CSocketDeadline deadline,
                                 const CCountedPtr<CAbstractControlAgent>& agent, bool grow,
                                 bool exact) {
  want = std::max<int64_t>(want, 0);
  const int64_t cached = mEnd - mStart;
  if (cached >= want) return want;

  DropConsumedSideband();
  // An empty cache has mStart equal to mEnd, so zeroing both keeps the position. This branch also
  // keeps a zero capacity out of the divisions below.
  if (cached == 0 || mCapacity <= 0) {
    mStart = mEnd = 0;
  } else if (mStart > 0 && mStart * 100 / mCapacity >= 20 && cached * 100 / mCapacity <= 30) {
    MoveToFront();
  }

  const bool lengthKnown = mLength >= 0;
  const int64_t sourceLeft = lengthKnown ? std::max<int64_t>(mLength - mSourcePosition, 0) : 0;
  // Capping want at the known end first means a short read later can only come from the source: at
  // position 100 of 120, a want of 50 becomes 20.
  if (lengthKnown && cached + sourceLeft < want) want = cached + sourceLeft;

  int64_t room = mCapacity - mEnd;
  if (room + cached < want) {
    if (mCapacity < want && grow) {
      int64_t capacity = mCapacity > 0              ? mCapacity
                         : mInitialCapacity / 2 > 0 ? mInitialCapacity / 2
                                                    : 512;
      // Doubles at least once: from 100 a want of 250 gives 400, and an empty window starts at 512
      // and gets 1024 for 700. mCapacity changes only once Resize has succeeded.
      do {
        if (capacity > INT64_MAX / 2) ThrowIfFailed(kResultOutOfMemory);
        capacity *= 2;
      } while (capacity < want);
      const int64_t total = CheckedSizeSum(mHeadRoom, capacity, mTailRoom);
      if (total < 0) ThrowIfFailed(kResultOutOfMemory);
      ThrowIfFailed(mFrames.Resize(total, true, nullptr, true));
      mCapacity = capacity;
      ClearWindow(mCapacity, mTailRoom);
      room = mCapacity - cached;
    } else {
      want = std::min(want, mCapacity);
      // Counts the consumed slots as room, which holds only because MoveToFront follows; the
      // growth branch relies on the same move.
      room += mStart;
    }
    MoveToFront();
  }

  int64_t n = want - cached;
  if (n <= 0) return want;
  const int64_t g = mGranularity;
  if (deadline.IsForever() && !exact && mSourcePosition >= 0 &&
      mSourcePosition <= INT64_MAX - n - g) {
    // End the read on a granule boundary, then read ahead whole granules
    // until it touches the minimum number of them, within the room (and the
    // stream) left.
    n = (mSourcePosition + n + g - 1) / g * g - mSourcePosition;
    const int64_t limit = lengthKnown ? std::min(room, sourceLeft) : room;
    const auto touched = [&](int64_t k) {
      return (mSourcePosition + k + g - 1) / g - mSourcePosition / g;
    };
    if (n > limit) {
      // The limit is still at least the missing count, since want was already capped by both the
      // stream's end and the window.
      n = limit;
    } else {
      while (touched(n) < mMinimumBlocks && n <= limit - g) n += g;
    }
  }

  CSidebandList arrived;
  CDataSocketRequest read(WindowAt(mEnd), n, mSourcePosition, &arrived, deadline,
                          CDataSocketRequest::CAgentLoan(agent), CDataSocketRequest::kRaiseUsual);
  const int64_t got = std::clamp<int64_t>(mSource->Read(read), 0, n);
  mSideband.MoveAll(arrived);

  bool endedEarly = false;
  // With a deadline or an agent a short read proves nothing about the end, so the length stays as
  // it was and the caller may fill again.
  if (got < n) {
    if (deadline.IsForever() && agent == nullptr) {
      if (lengthKnown) {
        endedEarly = true;
      } else {
        mLength = mSourcePosition + got;
      }
    }
    want = std::min(want, cached + got);
  }
  // What arrived is kept even when the stream ended before its known length.
  mEnd += got;
  mSourcePosition += got;
  // When mEnd equals the capacity, the frames after the last one are the tail room itself, so
  // nothing stale follows.
  if (mLength >= 0 && mSourcePosition >= mLength && mEnd < mCapacity) {
    ClearWindow(mEnd, mTailRoom);
  }
  // Raised last, after mEnd and mSourcePosition have advanced, so a later Fill continues behind
  // the frames that did arrive.
  if (endedEarly) ThrowIfFailed(kCachedStreamEndedEarly);
  return want;
}

int64_t CDataCachingBuffer::Consume(int64_t count) {
  const int64_t position = GetPosition();
  if (count <= 0) return position;
  // The sum saturates instead of overflowing, and Seek then holds it to a known length.
  if (count > mEnd - mStart) return Seek(count > INT64_MAX - position ? INT64_MAX : position + count);
  ReleaseWindow(mStart, count);
  mStart += count;
  return GetPosition();
}

CFramePointer CDataCachingBuffer::GetFrameView(int64_t index) const {
  if (index < 0 || index >= mEnd - mStart) return CFramePointer(*this, nullptr);
  return WindowAt(mStart + index);
}

uint8_t* CDataCachingBuffer::GetFramePointer(int64_t index) {
  return IsRaw() ? GetFrameView(index).data : nullptr;
}

const uint8_t* CDataCachingBuffer::GetFramePointer(int64_t index) const {
  return IsRaw() ? GetFrameView(index).data : nullptr;
}

int64_t CDataCachingBuffer::CopySideband(CSidebandList& out, int64_t count, int64_t start) {
  return mSideband.CopyAdvance(out, count, start);
}

CSidebandEntry CDataCachingBuffer::FindSidebandAtOrBefore(int64_t position) const {
  return mSideband.FindAtOrBefore(position);
}

int64_t CDataCachingBuffer::Seek(int64_t target) {
  target = std::max<int64_t>(target, 0);
  if (mLength >= 0) target = std::min(target, mLength);
  const int64_t position = GetPosition();
  // A target equal to mSourcePosition leaves no cached frame ahead of it, so it takes the dropping
  // path too.
  if (target < position || target >= mSourcePosition) {
    ReleaseWindow(mStart, mEnd - mStart);
    mStart = mEnd = 0;
    mSourcePosition = target;
  } else if (target != position) {
    ReleaseWindow(mStart, target - position);
    mStart += target - position;
  }
  TrimSideband();
  return target;
}

void CDataCachingBuffer::TrimEnd(int64_t count) {
  if (mLength < 0) ThrowIfFailed(kSocketEndOfStream);
  count = std::max<int64_t>(count, 0);
  const int64_t length = mLength - std::min(mLength, count);
  if (mSourcePosition > length) {
    // With frames 20 to 49 cached and the end moved to 40, 10 are dropped. If the new end lies
    // before the position, all cached frames go and the position falls back to the new end.
    const int64_t drop = std::min(mSourcePosition - length, mEnd - mStart);
    ReleaseWindow(mEnd - drop, drop);
    mEnd -= drop;
    mSourcePosition = length;
    if (mEnd <= mStart) mStart = mEnd = 0;
    // The stream now ends at the last cached frame.
    if (mEnd < mCapacity) ClearWindow(mEnd, mTailRoom);
  }
  TrimSideband();
  mLength = length;
}

int64_t CDataCachingBuffer::SetCapacity(int64_t capacity) {
  if (capacity <= 0 || capacity >= mCapacity) return mCapacity;
  const int64_t cached = mEnd - mStart;
  const int64_t keep = std::min(cached, capacity);
  CFrameArray frames(*this);
  CFrameArray::Allocate(frames, mFrames, mHeadRoom + capacity + mTailRoom, true);
  if (keep > 0) {
    CFramePointer to = frames;
    to.Advance(mHeadRoom);
    to.Copy(WindowAt(mStart), keep);
  }
  mFrames = std::move(frames);
  // Stepping back makes the next Fill read the dropped frames again: shrinking to 50 with 10 to 79
  // cached keeps 10 to 59 and sets the source position to 60.
  mSourcePosition -= cached - keep;
  mStart = 0;
  mEnd = keep;
  mCapacity = capacity;
  TrimSideband();
  return mCapacity;
}
