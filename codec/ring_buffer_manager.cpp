/*
 * Moves a byte stream from blocking writers to one or more readers through a ring with spare room
 * behind it, so that a run crossing the wrap can be read in one piece. Write fills the newer of
 * two segments; at the end of the ring that becomes the older one and writing restarts at offset
 * 0. The slowest reader decides how far the window moves. Positions count from the window's start,
 * so readers, segments and reference nodes must shift together under mLock. Sleeping or polling
 * the feeder releases the lock, so positions must be read again afterwards.
 */
#include "codec/ring_buffer_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/objects/result.h"

namespace {

constexpr int64_t kNsPerMs = 1000 * 1000;
// Length of one wait for a request that might never be met; WaitForBytesLocked gives up after
// three of them.
constexpr int64_t kReaderRetryNs = 50 * kNsPerMs;
constexpr int64_t kDrainPollNs = 10 * kNsPerMs;
// Write sequence numbers wrap; an unblock covers at most this many writes.
constexpr int32_t kUnblockSpan = 1000000000;

// Subtracting as unsigned keeps the order right across the wrap: INT32_MIN minus INT32_MAX gives
// 1, so the number after the wrap still counts as the later one.
int32_t SeqDiff(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Releases a recursive section completely and takes it back at the same
// depth when it ends: blocking calls (the feeder, drain sleeps) run unlocked.
class CUnlockedScope {
 public:
  // The caller must own the section. The depth is read before the first Leave, while it still
  // belongs to this thread. Whatever the lock guards may have changed by the time the scope ends.
  explicit CUnlockedScope(MxCriticalSection* section) : mSection(section), mDepth(section->depth) {
    for (int32_t i = 0; i < mDepth; ++i) mSection->Leave();
  }
  ~CUnlockedScope() {
    for (int32_t i = 0; i < mDepth; ++i) mSection->Enter();
  }
  CUnlockedScope(const CUnlockedScope&) = delete;
  CUnlockedScope& operator=(const CUnlockedScope&) = delete;

 private:
  MxCriticalSection* mSection;
  int32_t mDepth;
};

}  // namespace

CRingBufferFeeder::~CRingBufferFeeder() = default;

CRingBufferManager::CRingBufferManager(CRingBufferFeeder* feeder,
                                       const CCountedPtr<CRelayLogger>& logger, int32_t size,
                                       int32_t maxRequest, float lowWater, int32_t rawStreamId)
    : CBitSourceManager(logger),
      mFeeder(feeder),
      mCapacity(0),
      mMaxRequest(maxRequest),
      mSize(size),
      mLowWater(lowWater) {
  // The sum is made in 64 bits so that the check against INT32_MAX sees the true value and not a
  // wrapped one.
  const int64_t capacity = static_cast<int64_t>(size) + maxRequest;
  if (size < maxRequest || size <= 0 || maxRequest < 0 || capacity + kPaddingBytes > INT32_MAX) {
    ThrowIfFailed(-1);
    // Throwing is disabled: fall back to the smallest sound ring.
    mSize = kMinSize;
    mMaxRequest = std::clamp(maxRequest, 0, kMinSize);
  }
  // The first mSize bytes form the ring. The mMaxRequest bytes behind it take the copy that
  // TakeBytesLocked makes when a read crosses the wrap.
  mCapacity = mSize + mMaxRequest;
  mStorage = new uint8_t[static_cast<size_t>(mCapacity) + kPaddingBytes];
  std::memset(mStorage + mCapacity, 0, kPaddingBytes);
  mNewer = {0, 0, 0};
  // An empty older segment has its offset at mSize, the end of the ring, and length 0. Code that
  // tests mOlder.length relies on this form.
  mOlder = {0, mSize, 0};
  mLock.Init();
  mSpaceCond.Init();
  mDataCond.Init();
  if (logger != nullptr && rawStreamId != 0) {
    // Ids 31 to 39 give the indexes 0 to 8 and any other id gives 9: id 33 opens
    // RingBufferRawStream2, id 40 opens RingBufferRawStream9.
    const int32_t index = rawStreamId - 31 >= 0 && rawStreamId - 31 <= 8 ? rawStreamId - 31 : 9;
    char name[32];
    std::snprintf(name, sizeof(name), "RingBufferRawStream%d", static_cast<int>(index));
    mRawStream = logger->OpenDumpLogger(rawStreamId, name, true, false);
  }
}

CRingBufferManager::~CRingBufferManager() {
  {
    // The inner block ends the lock before mLock is deleted below. Draining first lets sleeping
    // readers and writers leave before the storage and the conditions go.
    MxScopedLock lock(&mLock);
    InterruptAndDrainLocked();
  }
  for (RefNode* list : {mRefHead, mRefFree}) {
    while (list != nullptr) {
      RefNode* next = list->next;
      delete list;
      list = next;
    }
  }
  mRefHead = mRefTail = mRefFree = nullptr;
  delete[] mStorage;
  delete[] mHistory.bytes;
  mRawStream = nullptr;
  mSpaceCond.Delete();
  mDataCond.Delete();
  mLock.Delete();
}

// ---------------------------------------------------------------------------
// Bit-source manager operations

int32_t CRingBufferManager::CloneReader(int32_t reader) {
  // Holding the lock keeps ConsumeLocked from shifting the positions while the new reader takes
  // over its place.
  MxScopedLock lock(&mLock);
  return CBitSourceManager::CloneReader(reader);
}

// Hands out no buffer: readers of this source get their data through RequestBytes and
// RequestSomeBytes.
int32_t CRingBufferManager::GetCurrentBuffer(int32_t, uint8_t** data) {
  if (data != nullptr) *data = nullptr;
  return 0;
}

int32_t CRingBufferManager::RequestBytes(int32_t reader, int32_t* consumed, int32_t wanted,
                                         uint8_t** data) {
  if (data != nullptr) *data = nullptr;
  if (!CheckReader(reader, TARNIX_FUNCTION_NAME)) return 0;
  MxScopedLock lock(&mLock);
  const int32_t asked = consumed != nullptr ? *consumed : 0;
  const int32_t moved = ConsumeLocked(reader, asked);
  // Reports the step really made, which can be shorter than the one asked for. The caller must
  // keep the difference and pass it again.
  if (consumed != nullptr) *consumed = moved;
  // The part of the step the reader could not take yet lies before the
  // bytes it wants: it waits for both.
  const int64_t behind = asked > moved ? static_cast<int64_t>(asked) - moved : 0;
  // With a step of 100 of which 60 were taken, and 200 bytes wanted, the request is for 240. The
  // count returned starts at the reader's position, so it includes the 40 bytes still to be
  // skipped.
  const int32_t available = DoRequestLocked(
      reader, static_cast<int32_t>(std::clamp<int64_t>(behind + wanted, 0, INT32_MAX)));
  if (available > 0 && data != nullptr) {
    *data = PointerAtLocked(GetReaderPosition(reader), TARNIX_FUNCTION_NAME);
  }
  return available;
}

int32_t CRingBufferManager::RequestSomeBytes(int32_t reader, int32_t* consumed, int32_t least,
                                             int32_t wanted, uint8_t** data) {
  if (data != nullptr) *data = nullptr;
  if (!CheckReader(reader, TARNIX_FUNCTION_NAME)) return 0;
  MxScopedLock lock(&mLock);
  const int32_t asked = consumed != nullptr ? *consumed : 0;
  const int32_t moved = ConsumeLocked(reader, asked);
  if (consumed != nullptr) *consumed = moved;
  // As in RequestBytes: the part of the step not taken yet lies before the
  // bytes asked for.
  const int64_t behind = asked > moved ? static_cast<int64_t>(asked) - moved : 0;
  wanted = std::max(0, wanted);
  const auto bound = [](int64_t n) { return static_cast<int32_t>(std::clamp<int64_t>(n, 0, INT32_MAX)); };
  // Waits only for the smaller amount but takes up to the larger one. With least 10, wanted 500
  // and 80 bytes present, it returns 80 at once.
  const int32_t available = WaitForBytesLocked(reader, bound(behind + std::clamp(least, 0, wanted)))
                                ? TakeBytesLocked(reader, bound(behind + wanted))
                                : 0;
  if (available > 0 && data != nullptr) {
    *data = PointerAtLocked(GetReaderPosition(reader), TARNIX_FUNCTION_NAME);
  }
  return available;
}

int32_t CRingBufferManager::NextBuffer(int32_t) { return 0; }

uint8_t* CRingBufferManager::GetReaderData(int32_t reader) {
  if (!CheckReader(reader, TARNIX_FUNCTION_NAME)) return nullptr;
  MxScopedLock lock(&mLock);
  // Looks without waiting. It does not raise mRequestedEnd either, so bytes seen only this way can
  // still be cut off by TruncateLocked.
  return PointerAtLocked(GetReaderPosition(reader), TARNIX_FUNCTION_NAME);
}

void CRingBufferManager::GetExternalRef(CCountedPtr<CCountedObject>* out, int32_t reader,
                                        int32_t offset, int32_t* blockStart) {
  if (out != nullptr) *out = nullptr;
  if (blockStart != nullptr) *blockStart = -1;
  if (!CheckReader(reader, TARNIX_FUNCTION_NAME)) return;
  MxScopedLock lock(&mLock);
  // Kept in 64 bits, since position plus offset may leave the 32-bit range.
  const int64_t target = static_cast<int64_t>(GetReaderPosition(reader)) + offset;
  const RefNode* found = nullptr;
  int64_t foundPos = -1;
  int64_t position = mRefHeadPos;
  // Nodes store only the distance to the one before, so positions are summed from the head. The
  // last node at or before the target wins; of several at one position, that is the one attached
  // last.
  for (const RefNode* node = mRefHead; node != nullptr; node = node->next) {
    if (node != mRefHead) position += node->distance;
    if (position > target) break;
    found = node;
    foundPos = position;
  }
  if (found == nullptr) return;
  if (out != nullptr) *out = found->ref;
  if (blockStart != nullptr) {
    *blockStart = static_cast<int32_t>(std::clamp<int64_t>(foundPos, INT32_MIN, INT32_MAX));
  }
}

int32_t CRingBufferManager::BeginUnblock(bool hard) {
  MxScopedLock lock(&mLock);
  // A hard unblock also drops the bytes nobody requested and waits for the sleepers to leave. A
  // soft one only wakes them and keeps the data.
  if (hard) {
    InterruptAndDrainLocked();
  } else {
    InterruptLocked();
  }
  return 0;
}

int32_t CRingBufferManager::EndUnblock(bool hard) {
  // A hard end empties the ring and returns 1; a soft end lets reading and writing go on with the
  // data that is there.
  if (hard) {
    Reset();
    return 1;
  }
  ClearInterrupt();
  return 0;
}

int32_t CRingBufferManager::Reset() { return ResetAfterDelay(0); }

int32_t CRingBufferManager::ResetAfterDelay(int32_t microseconds) {
  MxScopedLock lock(&mLock);
  InterruptAndDrainLocked();
  if (microseconds > 0) {
    // Rounds up to whole milliseconds, so 1500 microseconds become 2 ms and even 1 microsecond
    // sleeps for 1 ms.
    const int64_t ms = (static_cast<int64_t>(microseconds) + 999) / 1000;
    CUnlockedScope unlocked(&mLock);
    MxSleep(ms * kNsPerMs);
  }
  // Cleared only after the sleep: until then the interrupt flag stays set and Write returns 0.
  ClearLocked();
  return 0;
}

// ---------------------------------------------------------------------------
// Writing

int32_t CRingBufferManager::Write(const uint8_t* data, int32_t length, CCountedObject* ref,
                                  int32_t granularity) {
  // Returns the number of bytes stored. This is less than length when an interrupt or an unblock
  // ends the write early, or when a granule cannot fit.
  if (data == nullptr || length <= 0) return 0;
  granularity = std::max(0, granularity);
  MxScopedLock lock(&mLock);
  mWriteSeq = static_cast<int32_t>(static_cast<uint32_t>(mWriteSeq) + 1);
  const int32_t seq = mWriteSeq;
  // Pulls an old unblock mark along. Left more than 2^31 writes behind, its difference would turn
  // negative and new writes would count as covered.
  if (SeqDiff(mWriteSeq, mUnblockSeq) > kUnblockSpan) {
    mUnblockSeq = static_cast<int32_t>(static_cast<uint32_t>(mWriteSeq) - kUnblockSpan);
  }
  if (mInterrupted) return 0;

  int32_t remaining = length;
  bool first = true;
  while (remaining > 0) {
    const int32_t at = mNewer.offset + mNewer.length;
    int32_t room = mSize - at;
    // With an older segment present the writer is chasing it from below and must stop at its first
    // unread byte.
    if (mOlder.length > 0) room = std::min(room, mOlder.offset - at);
    int32_t n = 0;
    if (room > 0) {
      // Only a write that carries a reference starts a node: the bytes of
      // one without belong to the reference before them. A sample written in
      // pieces, with its tag on the first, would otherwise hand its picture
      // no tag at all whenever a piece ends before the picture's first slice.
      if (first) {
        // Attached before the copy, so the node's position is that of the write's first byte. A
        // wrap that follows does not change it, as the new segment starts at the same position.
        if (ref != nullptr) AttachRefLocked(ref);
        first = false;
      }
      n = remaining;
      // Cuts a partial write to whole granules: with 1000 bytes of room and a granularity of 188,
      // 60 are left over and 940 are written. Room for less than one granule gives 0 and leads to
      // the branches below.
      if (remaining > room) n = granularity > 0 ? room - room % granularity : room;
    }
    if (n > 0) {
      const uint8_t* src = data + (length - remaining);
      std::memcpy(mStorage + at, src, static_cast<size_t>(n));
      if (mRawStream != nullptr) {
        mRawStream->Log("", kLogRaw, reinterpret_cast<const char*>(src), n);
      }
      AppendHistoryLocked(src, n);
      mTotalWritten += n;
      mNewer.length += n;
      remaining -= n;
      mRefillCountdown = std::max(0, mRefillCountdown - n);
      // mWanted holds the smallest shortfall among the waiting readers. If one lacks 500 bytes and
      // another 200, a write of 188 leaves 12 and wakes nobody; the next one wakes them all.
      if (mReadersWaiting > 0) {
        mWanted -= n;
        if (mWanted <= 0) {
          mWanted = 0;
          mDataCond.WakeAll();
        }
      }
      if (remaining == 0) break;
    } else if (mOlder.length > 0) {
      // Full: wait for the readers, unless an unblock covered this write.
      if (SeqDiff(seq, mUnblockSeq) <= 0) break;
      ++mWritersWaiting;
      // Sleeps without a timeout, so each path that frees room or ends the wait must signal
      // mSpaceCond. Afterwards the loop works out the room afresh, because the segments may have
      // moved.
      mSpaceCond.Sleep(&mLock, -1);
      --mWritersWaiting;
    } else if (mNewer.length == 0) {
      // An empty ring that still cannot take one granule never will: stop
      // rather than wrap empty segments for ever.
      break;
    } else {
      // The newer segment reached the end of the ring area: it stays behind
      // as the older segment, and writing goes on at offset 0.
      mOlder = mNewer;
      mNewer = {mOlder.start + mOlder.length, 0, 0};
    }
    if (mInterrupted) break;
  }
  return length - remaining;
}

void CRingBufferManager::AttachRef(CCountedObject* ref) {
  MxScopedLock lock(&mLock);
  AttachRefLocked(ref);
}

void CRingBufferManager::AttachRefLocked(CCountedObject* ref) {
  // The end of the data written so far, so a reference attached here covers the bytes that come
  // next.
  const int32_t position = mNewer.start + mNewer.length;
  int32_t distance = 0;
  if (mRefTail != nullptr) {
    distance = position - mRefLastPos;
    if (distance < 0) {
      ReportProgrammingError(TARNIX_FUNCTION_NAME);
      distance = 0;
    }
  }
  // Takes a node from the free list first; a new one is allocated only when none is left there.
  RefNode* node = mRefFree;
  if (node != nullptr) {
    mRefFree = node->next;
  } else {
    node = new RefNode;
  }
  node->next = nullptr;
  node->ref = ref;
  node->distance = distance;
  if (mRefTail != nullptr) {
    mRefTail->next = node;
  } else {
    mRefHead = node;
    mRefHeadPos = position;
  }
  mRefTail = node;
  mRefLastPos = position;
}

void CRingBufferManager::RecycleNode(RefNode* node) {
  // Drops the reference now, so that a node waiting on the free list does not keep the object
  // alive.
  node->ref = nullptr;
  node->distance = 0;
  node->next = mRefFree;
  mRefFree = node;
}

void CRingBufferManager::AppendHistoryLocked(const uint8_t* src, int32_t n) {
  History& h = mHistory;
  if (h.size <= 0 || n <= 0) return;
  // A piece at least as large as the history replaces all of it, so only its last h.size bytes are
  // copied.
  if (n >= h.size) {
    std::memcpy(h.bytes, src + (n - h.size), static_cast<size_t>(h.size));
    h.start = 0;
    h.fill = h.size;
    return;
  }
  // With size 10, start 0 and fill 8, a piece of 4 puts 2 bytes at index 8 and 2 at index 0. The
  // overflow of 2 then moves start to 2, dropping the oldest bytes.
  const int32_t w = (h.start + h.fill) % h.size;
  const int32_t first = std::min(n, h.size - w);
  std::memcpy(h.bytes + w, src, static_cast<size_t>(first));
  std::memcpy(h.bytes, src + first, static_cast<size_t>(n - first));
  const int32_t overflow = h.fill + n - h.size;
  if (overflow > 0) {
    h.start = (h.start + overflow) % h.size;
    h.fill = h.size;
  } else {
    h.fill += n;
  }
}

// ---------------------------------------------------------------------------
// Reading

int32_t CRingBufferManager::ConsumeLocked(int32_t reader, int32_t bytes) {
  if (bytes < 0) ReportProgrammingError(TARNIX_FUNCTION_NAME);
  // A reader that read on past the bytes written (its bits past the view
  // read as zero) cannot move past them: the window would then begin ahead
  // of the stream, and the next bytes written would stand at the positions of
  // the bytes it skipped. It keeps the rest of its step for when they come.
  const int32_t end = mNewer.start + mNewer.length;
  const int32_t at = GetReaderPosition(reader);
  if (at >= 0 && bytes > 0) bytes = static_cast<int32_t>(std::min<int64_t>(bytes, std::max(0, end - at)));
  if (bytes != 0) AddToReader(reader, bytes);
  // The window can only move up to the slowest reader, as everything behind that position may
  // still be read.
  int32_t m = GetLowestReaderPosition();
  if (m < 0) {
    ReportProgrammingError(TARNIX_FUNCTION_NAME);
    // With no valid lowest position nothing holds data back, so the window moves past all that was
    // written or requested.
    m = std::max(end, mRequestedEnd);
  }
  if (m <= 0) return bytes;

  ShiftReaders(-static_cast<int64_t>(m));
  for (Segment* s : {&mNewer, &mOlder}) {
    // Take an older segment at start 0 and offset 700 with 300 bytes, and a newer one at start
    // 300. Moving by 120 leaves the older at offset 820 with 180 bytes, and the newer at start
    // 180.
    const int64_t start = static_cast<int64_t>(s->start) - m;
    if (start < 0) {
      const int32_t overlap = static_cast<int32_t>(std::min<int64_t>(-start, s->length));
      s->offset += overlap;
      s->length -= overlap;
      s->start = 0;
    } else {
      s->start = static_cast<int32_t>(start);
    }
  }
  mOrigin += m;
  mRequestedEnd = std::max(0, mRequestedEnd - m);
  // Once the older segment starts no earlier than the newer, it holds nothing but copied bytes
  // that the newer has too. Dropping it opens its space to the writer.
  if (mOlder.length == 0 || mOlder.start >= mNewer.start) mOlder = {mNewer.start, mSize, 0};
  // An empty segment goes back to offset 0, so the next write finds the longest run of room.
  if (mNewer.length == 0) mNewer.offset = 0;

  if (mRefHead != nullptr) {
    mRefHeadPos -= m;
    mRefLastPos -= m;
    // The head may begin before the window, since its last bytes can still be unread. It goes only
    // when the next node starts at or before position 0: with the head at -200 and a distance of
    // 188, the next is at -12 and takes over.
    while (mRefHead->next != nullptr && mRefHeadPos + mRefHead->next->distance <= 0) {
      RefNode* head = mRefHead;
      mRefHead = head->next;
      mRefHeadPos += mRefHead->distance;
      RecycleNode(head);
    }
  }
  WakeWritersIfDrainedLocked();
  return bytes;
}

int32_t CRingBufferManager::DoRequestLocked(int32_t reader, int32_t n) {
  // False means the reader has no valid position. An interrupt or an abandoned wait still gives
  // true, and TakeBytesLocked then returns what is there.
  if (!WaitForBytesLocked(reader, n)) return 0;
  return TakeBytesLocked(reader, n);
}

bool CRingBufferManager::WaitForBytesLocked(int32_t reader, int32_t n) {
  int32_t tries = 0;
  int32_t p = 0;
  int32_t end = 0;
  for (;;) {
    // The feeder is polled again after about kRefillBytes written bytes. mInRefill keeps other
    // readers from polling while the lock is released, and must be cleared on a throw too, or no
    // poll would ever follow.
    if (mFeeder != nullptr && !mInRefill && mRefillCountdown <= 0) {
      mInRefill = 1;
      CRingBufferFeeder* feeder = mFeeder;
      bool stop = false;
      try {
        CUnlockedScope unlocked(&mLock);
        stop = feeder->Poll();
      } catch (...) {
        mInRefill = 0;
        throw;
      }
      if (stop) InterruptLocked();
      mInRefill = 0;
      mRefillCountdown = kRefillBytes;
    }
    p = GetReaderPosition(reader);
    if (p < 0) {
      ReportProgrammingError(TARNIX_FUNCTION_NAME);
      return false;
    }
    end = mNewer.start + mNewer.length;
    if (mInterrupted || static_cast<int64_t>(p) + n <= end) break;
    // More than the whole ring can never be present at once, so waiting would not end.
    if (n > mSize) {
      LogPrintf(GetLogger(), TARNIX_FUNCTION_NAME, kLogError,
                "Read request to the ring buffer (%d) is larger than the buffer size itself "
                "(%d)! Aborting request.",
                n, mSize);
      break;
    }
    // The range ends beyond what the ring can hold from the window's start, so it can be filled
    // only after the slowest reader moves. That may never happen, hence waits with a timeout: the
    // fourth pass gives up.
    if (static_cast<int64_t>(p) + n > mSize) {
      if (tries == 0) {
        LogPrintf(GetLogger(), TARNIX_FUNCTION_NAME, kLogError,
                  "The ring buffer seems to be a bit small for our actual usage patterns. "
                  "Blocking with a timeout to prevent a deadlock.");
        tries = 1;
      } else if (tries == 3) {
        LogPrintf(GetLogger(), TARNIX_FUNCTION_NAME, kLogError,
                  "Too many timeouts expired waiting for the ring buffer to unclog. The ring "
                  "buffer is too small. Aborting request to prevent a deadlock.");
        break;
      } else {
        ++tries;
      }
    }
    // Wakes the writers whatever the fill level. Otherwise a writer waiting for the low-water mark
    // and a reader waiting for data could block each other.
    if (mWritersWaiting > 0) mSpaceCond.WakeAll();
    const int32_t shortfall = static_cast<int32_t>(static_cast<int64_t>(p) + n - end);
    // The first waiter sets the mark and later ones can only lower it, so the reader that needs
    // least is not woken late.
    if (mReadersWaiting == 0 || shortfall < mWanted) mWanted = shortfall;
    ++mReadersWaiting;
    mDataCond.Sleep(&mLock, tries > 0 ? kReaderRetryNs : -1);
    --mReadersWaiting;
  }
  return true;
}

int32_t CRingBufferManager::TakeBytesLocked(int32_t reader, int32_t n) {
  const int32_t p = GetReaderPosition(reader);
  if (p < 0) {
    ReportProgrammingError(TARNIX_FUNCTION_NAME);
    return 0;
  }
  const int32_t end = mNewer.start + mNewer.length;
  const int32_t available = std::max(0, std::min(n, end - p));
  // Remembers the furthest byte promised to a reader. TruncateLocked keeps the data up to here and
  // drops the rest.
  mRequestedEnd = std::max(mRequestedEnd, p + available);
  if (p >= mNewer.start) return available;

  // The reader is in the older segment: its run may continue into the newer
  // data, whose start is mirrored behind the older data.
  if (mOlder.length <= 0 || p < mOlder.start) {
    ReportProgrammingError(TARNIX_FUNCTION_NAME);
    return 0;
  }
  const int32_t olderEnd = mOlder.start + mOlder.length;
  // If the older data ends at position 300 and a reader at 280 asks for 50, then 30 bytes must
  // come from the newer segment.
  const int32_t need = p + available - olderEnd;
  if (need <= 0) return available;
  if (olderEnd < mNewer.start) {
    ReportProgrammingError(TARNIX_FUNCTION_NAME);
    return std::max(0, available - need);
  }
  const int32_t dest = mOlder.offset + mOlder.length;
  const int32_t fits = std::clamp(mCapacity - dest, 0, need);
  const int32_t missing = need - fits;
  if (missing > 0) {
    LogPrintf(GetLogger(), TARNIX_FUNCTION_NAME, kLogError,
              "Actual request (%d) larger than specified max request (%d) and impossible to "
              "fulfill, %d bytes will in fact be missing!",
              n, mMaxRequest, missing);
  }
  if (fits > 0) {
    // The older segment may already hold some copied bytes, so copying resumes where it ends.
    // After 30 such bytes, a longer request starts 30 bytes into the newer segment.
    std::memmove(mStorage + dest, mStorage + mNewer.offset + (olderEnd - mNewer.start),
                 static_cast<size_t>(fits));
    mOlder.length += fits;
  }
  return available - missing;
}

uint8_t* CRingBufferManager::PointerAtLocked(int32_t p, const char* function) {
  // The newer segment is tried first, since copied bytes exist in both. The end itself is accepted
  // too, so a reader that has caught up gets the place of the next byte instead of an error.
  if (p >= 0 && p >= mNewer.start && p <= mNewer.start + mNewer.length) {
    return mStorage + mNewer.offset + (p - mNewer.start);
  }
  if (mOlder.length > 0 && p >= mOlder.start && p <= mOlder.start + mOlder.length) {
    return mStorage + mOlder.offset + (p - mOlder.start);
  }
  ReportProgrammingError(function);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Waking, interrupting, draining

int32_t CRingBufferManager::FreeSpaceLocked() const {
  if (mOlder.length > 0) {
    // The usable room is the gap between the write end and the first unread byte of the older
    // segment.
    return std::min(mSize - mNewer.length, mOlder.offset - mNewer.offset - mNewer.length);
  }
  return mSize - mNewer.length;
}

double CRingBufferManager::FullnessLocked() const {
  const double fullness = 1.0 - static_cast<double>(FreeSpaceLocked()) / mSize;
  // After Resize to a smaller size the data held can exceed mSize. The free space is then
  // negative, and without the limit the result would pass 1.
  return std::min(1.0, fullness);
}

void CRingBufferManager::WakeWritersIfDrainedLocked() {
  if (mWritersWaiting <= 0) return;
  const double fullness = FullnessLocked();
  // A one-shot mark above 0 replaces the normal one until it is reached, then switches itself off.
  if (mOneShotWater > 0) {
    if (fullness <= mOneShotWater) {
      mOneShotWater = -1.0f;
      mSpaceCond.WakeAll();
    }
    return;
  }
  // Writers sleep until the ring has drained to the mark, not just until some room appears. With a
  // mark of 0.5 they go on once half of it is free.
  if (fullness <= mLowWater) mSpaceCond.WakeAll();
}

void CRingBufferManager::InterruptLocked() {
  if (mInterrupted) return;
  mInterrupted = 1;
  mSpaceCond.WakeAll();
  mDataCond.WakeAll();
}

void CRingBufferManager::TruncateLocked() {
  // Cuts both segments back to the furthest requested position, so what readers were given stays
  // in place.
  const int32_t h = mRequestedEnd;
  if (mOlder.length > 0) {
    const int32_t keep = h - mOlder.start;
    if (keep <= 0) {
      mOlder = {h, mSize, 0};
    } else {
      mOlder.length = std::min(mOlder.length, keep);
    }
  }
  const int32_t keep = h - mNewer.start;
  if (keep <= 0) {
    if (mOlder.length > 0) {
      // The cut lies in the older segment, which becomes the newer one so that writing goes on
      // behind it. With older data from 0 to 300 and a cut at 250, 250 bytes stay and the next
      // byte gets position 250.
      mNewer = mOlder;
      mOlder = {mNewer.start, mSize, 0};
    } else {
      mNewer = {h, 0, 0};
    }
  } else {
    mNewer.length = std::min(mNewer.length, keep);
  }

  // Reference nodes that start beyond the kept data go.
  RefNode* last = nullptr;
  int64_t lastPos = 0;
  int64_t position = mRefHeadPos;
  for (RefNode* node = mRefHead; node != nullptr; node = node->next) {
    if (node != mRefHead) position += node->distance;
    // A node exactly at the cut stays; it covers whatever is written there next.
    if (position > h) break;
    last = node;
    lastPos = position;
  }
  RefNode* drop = last != nullptr ? last->next : mRefHead;
  while (drop != nullptr) {
    RefNode* next = drop->next;
    RecycleNode(drop);
    drop = next;
  }
  if (last != nullptr) {
    last->next = nullptr;
    mRefTail = last;
    mRefLastPos = static_cast<int32_t>(lastPos);
  } else {
    mRefHead = mRefTail = nullptr;
    mRefHeadPos = mRefLastPos = 0;
  }
  WakeWritersIfDrainedLocked();
}

void CRingBufferManager::InterruptAndDrainLocked() {
  InterruptLocked();
  TruncateLocked();
  // Polls until the sleepers have left. The lock must be free meanwhile, as they need it to return
  // from their wait. The loop also ends if someone clears the interrupt.
  while (mInterrupted && (mWritersWaiting > 0 || mReadersWaiting > 0)) {
    CUnlockedScope unlocked(&mLock);
    MxSleep(kDrainPollNs);
  }
}

void CRingBufferManager::ResetReadersLocked() {
  const int32_t slots = GetReaderSlots();
  for (int32_t i = 0; i < slots; ++i) {
    std::atomic<int32_t>& slot = Slot(i);
    int32_t seen = slot.load(std::memory_order_acquire);
    // A negative slot is left alone, even if it turns negative during the loop, because a failed
    // exchange loads the current value into seen.
    while (seen >= 0 && !slot.compare_exchange_weak(seen, 0, std::memory_order_acq_rel)) {
    }
  }
}

void CRingBufferManager::ClearLocked() {
  // Starts over at position 0. mOrigin, mTotalWritten, the write numbers and the history keep
  // their values.
  mInterrupted = 0;
  while (mRefHead != nullptr) {
    // The link is saved first, because RecycleNode points next at the free list.
    RefNode* next = mRefHead->next;
    RecycleNode(mRefHead);
    mRefHead = next;
  }
  mRefTail = nullptr;
  mNewer = {0, 0, 0};
  mOlder = {0, mSize, 0};
  mRequestedEnd = 0;
  mRefHeadPos = 0;
  mRefLastPos = 0;
  // Zero makes the next waiting read poll the feeder at once.
  mRefillCountdown = 0;
  mWanted = 0;
  ResetReadersLocked();
}

void CRingBufferManager::Interrupt() {
  MxScopedLock lock(&mLock);
  InterruptLocked();
}

void CRingBufferManager::InterruptAndDrain() {
  MxScopedLock lock(&mLock);
  InterruptAndDrainLocked();
}

void CRingBufferManager::ClearInterrupt() {
  MxScopedLock lock(&mLock);
  mInterrupted = 0;
}

void CRingBufferManager::UnblockWriters() {
  MxScopedLock lock(&mLock);
  // Covers the writes begun so far: one that is waiting returns its short count, while a later one
  // has a higher number and waits as usual.
  mUnblockSeq = mWriteSeq;
  mSpaceCond.WakeAll();
}

void CRingBufferManager::DiscardUnrequested() {
  MxScopedLock lock(&mLock);
  TruncateLocked();
}

// ---------------------------------------------------------------------------
// Settings and figures

void CRingBufferManager::SetFeeder(CRingBufferFeeder* feeder) {
  MxScopedLock lock(&mLock);
  mFeeder = feeder;
}

void CRingBufferManager::SetLowWater(float value) {
  MxScopedLock lock(&mLock);
  mLowWater = value;
  // A higher mark may already be met, and no read need follow to notice it.
  WakeWritersIfDrainedLocked();
}

void CRingBufferManager::SetOneShotWater(float value) {
  MxScopedLock lock(&mLock);
  mOneShotWater = value;
  WakeWritersIfDrainedLocked();
}

bool CRingBufferManager::Resize(int32_t newSize, int32_t newMaxRequest) {
  if (newSize < kMinSize || newMaxRequest > newSize || newMaxRequest < 0) return false;
  MxScopedLock lock(&mLock);
  if (newSize == mSize && newMaxRequest == mMaxRequest) return true;
  LogPrintf(GetLogger(), TARNIX_FUNCTION_NAME, kLogInfo,
            "Resizing buffer from %d to %d, max request from %d to %d.", mSize, newSize,
            mMaxRequest, newMaxRequest);
  const bool olderFirst = mOlder.length > 0 && mOlder.start < mNewer.start;
  const int32_t w0 = olderFirst ? mOlder.start : mNewer.start;
  // Counts the stream bytes held in both segments, leaving out the copied ones that overlap.
  const int32_t used = mNewer.start + mNewer.length - w0;
  // Data already held is not dropped by a smaller size: the storage must take all of it plus the
  // copy room.
  const int64_t newCapacity = static_cast<int64_t>(std::max(newSize, used)) + newMaxRequest;
  if (newCapacity + kPaddingBytes > INT32_MAX) {
    LogPrintf(GetLogger(), TARNIX_FUNCTION_NAME, kLogError, "Buffer reallocation failed!");
    return false;
  }
  if (newCapacity > mCapacity) {
    // Allocated before any member changes, so a failure leaves the ring working at its old size.
    uint8_t* storage = new (std::nothrow) uint8_t[static_cast<size_t>(newCapacity) + kPaddingBytes];
    if (storage == nullptr) {
      LogPrintf(GetLogger(), TARNIX_FUNCTION_NAME, kLogError,
                "Buffer reallocation failed!");
      return false;
    }
    std::memset(storage + newCapacity, 0, kPaddingBytes);
    int32_t copied = 0;
    if (olderFirst) {
      // Takes the older bytes only up to the newer segment's start, since those copied behind them
      // follow anyway. The result is one segment at offset 0. Pointers handed out earlier end with
      // the old block.
      copied = std::min(mNewer.start - mOlder.start, mOlder.length);
      std::memcpy(storage, mStorage + mOlder.offset, static_cast<size_t>(copied));
    }
    std::memcpy(storage + copied, mStorage + mNewer.offset, static_cast<size_t>(mNewer.length));
    delete[] mStorage;
    mStorage = storage;
    mCapacity = static_cast<int32_t>(newCapacity);
    mNewer = {w0, 0, copied + mNewer.length};
    mOlder = {mNewer.start, newSize, 0};
  } else {
    if (mNewer.offset != 0) {
      std::memmove(mStorage, mStorage + mNewer.offset, static_cast<size_t>(mNewer.length));
      mNewer.offset = 0;
    }
    if (mOlder.length == 0) {
      mOlder = {mNewer.start, newSize, 0};
    } else if (newSize > mSize) {
      // Moves the older data up by the growth, as far as the storage allows, which widens the gap
      // the writer can fill.
      const int32_t shift = std::clamp(
          std::min(newSize - mSize, mCapacity - mOlder.offset - mOlder.length), 0, INT32_MAX);
      if (shift > 0) {
        std::memmove(mStorage + mOlder.offset + shift, mStorage + mOlder.offset,
                     static_cast<size_t>(mOlder.length));
        mOlder.offset += shift;
      }
    }
  }
  mSize = newSize;
  mMaxRequest = newMaxRequest;
  WakeWritersIfDrainedLocked();
  return true;
}

int32_t CRingBufferManager::GetFreeSpace() {
  MxScopedLock lock(&mLock);
  return FreeSpaceLocked();
}

double CRingBufferManager::GetFullness() {
  MxScopedLock lock(&mLock);
  return FullnessLocked();
}

CCountedPtr<CCountedObject> CRingBufferManager::GetFirstRef() {
  MxScopedLock lock(&mLock);
  return mRefHead != nullptr ? mRefHead->ref : CCountedPtr<CCountedObject>();
}

CCountedPtr<CCountedObject> CRingBufferManager::GetLastRef() {
  MxScopedLock lock(&mLock);
  return mRefTail != nullptr ? mRefTail->ref : CCountedPtr<CCountedObject>();
}

void CRingBufferManager::SetHistorySize(int32_t bytes) {
  bytes = std::max(0, bytes);
  MxScopedLock lock(&mLock);
  History& h = mHistory;
  // Size 0 turns the history off: bytes is null and AppendHistoryLocked returns at once.
  uint8_t* fresh = bytes > 0 ? new uint8_t[static_cast<size_t>(bytes)] : nullptr;
  const int32_t keep = std::min(h.fill, bytes);
  for (int32_t i = 0; i < keep; ++i) fresh[i] = h.bytes[(h.start + i) % h.size];
  delete[] h.bytes;
  h.bytes = fresh;
  h.size = bytes;
  h.start = 0;
  h.fill = keep;
}

int32_t CRingBufferManager::ReadHistory(uint8_t* out, int32_t length) {
  if (out == nullptr || length <= 0) return 0;
  MxScopedLock lock(&mLock);
  const History& h = mHistory;
  const int32_t n = std::min(h.fill, length);
  // Returns the newest bytes, oldest first. With size 10, start 2 and fill 10, a read of 4 begins
  // at index 8 and takes 8, 9, 0 and 1.
  const int32_t begin = h.size > 0 ? (h.start + h.fill - n) % h.size : 0;
  for (int32_t i = 0; i < n; ++i) out[i] = h.bytes[(begin + i) % h.size];
  return n;
}

int32_t CRingBufferManager::GetSize() {
  MxScopedLock lock(&mLock);
  return mSize;
}

int32_t CRingBufferManager::GetMaxRequest() {
  MxScopedLock lock(&mLock);
  return mMaxRequest;
}

int64_t CRingBufferManager::GetTotalWritten() {
  MxScopedLock lock(&mLock);
  return mTotalWritten;
}

int64_t CRingBufferManager::GetOrigin() {
  MxScopedLock lock(&mLock);
  // The sum of all window shifts made by ConsumeLocked.
  return mOrigin;
}

bool CRingBufferManager::IsInterrupted() {
  MxScopedLock lock(&mLock);
  return mInterrupted != 0;
}

int32_t CRingBufferManager::GetWritersWaiting() {
  MxScopedLock lock(&mLock);
  return mWritersWaiting;
}

int32_t CRingBufferManager::GetReadersWaiting() {
  MxScopedLock lock(&mLock);
  return mReadersWaiting;
}
