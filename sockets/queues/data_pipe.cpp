#include "sockets/queues/data_pipe.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <typeinfo>
#include <utility>

#include "base/objects/exact_class.h"
#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "base/time/time_base.h"

namespace {

const CDataTraits& QueueTraits(const CDataQueue* queue) {
  if (queue == nullptr) ThrowIfFailed(kResultPointer);
  return queue->GetItemTraits();
}

CDataPullSocket& PullFace(CDataBuffer& buffer) { return buffer; }

// The buffer's frames after its head room, as GetData answers them, without
// the call: a small write and read each ask for them once.
CFramePointer DataOf(const CDataBuffer& buffer) {
  CFramePointer data = buffer.GetFrames();
  return data.Advance(buffer.GetHeadRoom());
}

// Whether frames of these traits are plain bytes that the default table
// would copy as they lie.
bool IsPlainBytes(const CDataTraits& traits) {
  return traits.IsRaw() && traits.unitSize > 0 && traits.ops != nullptr &&
         typeid(*traits.ops) == typeid(CFrameOps);
}

// Moves bytes (from sizeof(Word) to twice that) as two words that may
// overlap, the first and the last of the range, both loaded before either
// is stored.
template <class Word>
[[gnu::always_inline]] inline void MoveFirstAndLastWord(uint8_t* to, const uint8_t* from,
                                                        size_t bytes) {
  Word first, last;
  std::memcpy(&first, from, sizeof(Word));
  std::memcpy(&last, from + bytes - sizeof(Word), sizeof(Word));
  std::memcpy(to, &first, sizeof(Word));
  std::memcpy(to + bytes - sizeof(Word), &last, sizeof(Word));
}

// The default table's copy of n (> 0) plain frames, both arrays not null:
// memmove, as a copy within one array may overlap. Up to 16 bytes (a frame
// or a few, what most writes of a pipe carry) are moved here: every load
// comes before the first store, which keeps overlapping ranges right, and
// it spares a library call that costs more than the copy.
[[gnu::always_inline]] inline void MovePlainFrames(const CFramePointer& destination,
                                                const CFramePointer& source, int64_t n) {
  const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(destination.traits.unitSize);
  uint8_t* to = destination.data;
  const uint8_t* from = source.data;
  if (bytes > 16) {
    std::memmove(to, from, bytes);
  } else if (bytes >= 8) {
    MoveFirstAndLastWord<uint64_t>(to, from, bytes);
  } else if (bytes >= 4) {
    MoveFirstAndLastWord<uint32_t>(to, from, bytes);
  } else if (bytes > 0) {
    const uint8_t first = from[0], middle = from[bytes / 2], last = from[bytes - 1];
    to[0] = first;
    to[bytes / 2] = middle;
    to[bytes - 1] = last;
  }
}

// Copies n frames from source to destination as destination.Copy(source, n)
// does. Raw frames of the default table are moved here: a write or read of a
// few frames would otherwise pay two calls, one of them virtual, for a copy
// of a few bytes.
void CopyFrames(const CFramePointer& destination, const CFramePointer& source, int64_t n) {
  if (n > 0 && source.traits.IsRaw() && IsPlainBytes(destination.traits) &&
      destination.data != nullptr && source.data != nullptr) {
    MovePlainFrames(destination, source, n);
    return;
  }
  destination.Copy(source, n);
}

// The bytes (objects and frame storage) of returned buffers beyond which a
// pool destroys the next one instead of keeping it, and the largest buffer
// kept at all: a burst of writes must not pin its memory for the life of the
// pipe.
constexpr int64_t kPoolByteBudget = 1024 * 1024;
constexpr int64_t kMaxPooledFrameBytes = 64 * 1024;

}  // namespace

// ---- The output socket's buffer pool
//
// A write makes one buffer, and the buffer's last reference usually goes on
// the reading thread. Instead of a heap round trip across threads for every
// write, the buffer goes back to the pool of the socket that made it:
// releasing threads push it onto a lock-free list, the writing thread takes
// that whole list over when its own list runs dry. Only the writing thread
// takes, so taking needs no compare-and-swap loop and cannot meet the ABA
// hazard of concurrent pops.
//
// Lifetime: the pool holds one count for the socket and one for every buffer
// it made that still exists (not per hand-out, so a write costs no count
// traffic on the pool). An idle buffer keeps a count of 1, the one its next
// writer will hold: a reader that holds the last reference hands the buffer
// back without moving the count, and the writer lends it without moving it
// either, so in a steady stream the count's cache line stays put. The socket
// closes the pool when it goes: the idle buffers are destroyed and the
// returned list is sealed with a mark, so buffers released later are
// destroyed instead of pooled; the last of them takes the pool with it.
//
// A lent buffer's nextInPool is stale: whoever lists the buffer sets it.

class CPooledDataBuffer;

class CDataQueueBufferPool : public virtual CCountedObject {
 public:
  CDataQueueBufferPool() = default;

  // An idle buffer of total frames (head room, data, tail room) when there
  // is one, else another idle buffer, else null. Writing thread only.
  CPooledDataBuffer* Take(int64_t total);
  // The first idle buffer of the writing thread's own list when it has
  // total frames, else null (Take then looks further). Writing thread only.
  inline CPooledDataBuffer* TakeFirstOfSize(int64_t total);
  // Puts a buffer just taken back at the front of that list.
  inline void PutBackFirst(CPooledDataBuffer* buffer);
  // Takes a buffer whose last reference went, with the idle buffer's count
  // of 1: pooled, or destroyed when the pool is closed or full or the buffer
  // is not worth keeping. Any thread.
  void Give(CPooledDataBuffer* buffer);
  // Takes a chain of buffers already made ready for the pool (first to last
  // through nextInPool; bytes: their cost) with one push. Any thread.
  void GiveList(CPooledDataBuffer* first, CPooledDataBuffer* last, int64_t bytes);
  // Destroys the idle buffers; buffers released later are destroyed.
  // Writing thread, once, and no Take afterwards.
  void Close();
  // Destroys a buffer that is not handed back (not listed; its count is not
  // looked at).
  static void Discard(CPooledDataBuffer* buffer);

 private:
  // Destroys every buffer of a list (the pool may go with the last one).
  static void DestroyList(CPooledDataBuffer* list);

  // The head of mReturned once the pool is closed: never a buffer, never
  // dereferenced.
  static CPooledDataBuffer* ClosedMark() {
    static char sMark;
    return reinterpret_cast<CPooledDataBuffer*>(&sMark);
  }

  // Whether the writing thread's own list has a buffer, after taking over
  // the returned ones when it had none.
  inline bool HasIdle();

  // The releasing threads' words and the writing thread's own list lie on
  // cache lines of their own: a push would otherwise take the list, which
  // every write reads, out of the writer's cache.
  //
  // Pushed by releasing threads; ClosedMark() once closed.
  alignas(64) std::atomic<CPooledDataBuffer*> mReturned{nullptr};
  // Bytes of the buffers pushed since the writing thread last took the list
  // over (then zeroed). A release racing that take-over may be missed or
  // counted once too often: the budget is held to within a buffer or two.
  std::atomic<int64_t> mReturnedBytes{0};
  alignas(64) CPooledDataBuffer* mIdle = nullptr;  // the writing thread's own list
};

class CPooledDataBuffer final : public CDataBuffer {
 public:
  CPooledDataBuffer(CDataQueueBufferPool* pool, const CFramePointer& view, int64_t length,
                    const CSidebandList* sideband, int64_t headRoom, int64_t tailRoom)
      : CDataBuffer(view, length, 0, sideband, headRoom, tailRoom),
        mPool(pool),
        mPlainWithoutRoom(IsPlainBytes(GetFrames().traits) && headRoom == 0 && tailRoom == 0) {
    mPool->AddRef();
  }
  ~CPooledDataBuffer() override { mPool->Release(); }
  CPooledDataBuffer(const CPooledDataBuffer&) = delete;
  CPooledDataBuffer& operator=(const CPooledDataBuffer&) = delete;

  // Back to the pool instead of the heap, with the idle buffer's count.
  void OnFinalRelease() override {
    AdjustReferenceCount(1);
    mPool->Give(this);
  }

  // The idle buffer's count handed to the writing thread, which alone holds
  // it: no first-reference step (a buffer has none).
  CDataBufferPtr Lend() { return CDataBufferPtr::Adopt(this); }
  // Ends a reader's hold on the buffer it has read to the end. When the
  // reader's reference is the last (nothing else lists a pooled buffer, so
  // none can appear meanwhile) it is taken over: true, and the buffer, with
  // its count of 1, is the caller's to hand back, untouched. Otherwise the
  // cursor is left after the frames, as the buffer's own read would leave
  // it for its other holders, and the reference is dropped without the
  // final-release step (true when it was the last after all).
  bool FinishRead() {
    if (HoldsOnlyReference()) return true;
    SetCursor(GetDataLength());
    if (AdjustReferenceCount(-1) != 0) return false;
    AdjustReferenceCount(1);  // the other holder let go meanwhile
    return true;
  }
  CDataQueueBufferPool* GetPool() const { return mPool; }

  // The buffer's memory: the object and its frame storage.
  int64_t GetCost() const {
    const CFrameArray& frames = GetFrames();
    return static_cast<int64_t>(sizeof(CPooledDataBuffer)) + frames.GetByteSize(frames.count);
  }

  // PrepareForPool, with a release that throws (an element's or a tag's
  // destructor) counted as not to be kept.
  bool TryPrepareForPool() noexcept {
    try {
      return PrepareForPool();
    } catch (...) {
      return false;
    }
  }

  // Drops what the last user left: the frames' references (object frames)
  // and the sideband. False when the buffer is not to be kept.
  bool PrepareForPool() {
    const CFrameArray& frames = GetFrames();
    if (GetFlags() != 0 || frames.GetByteSize(frames.count) > kMaxPooledFrameBytes) return false;
    if (!frames.traits.IsRaw() && frames.data != nullptr) {
      CFramePointer after;
      frames.traits.GetOps().Clear(after, frames, frames.count);
    }
    GetSideband().Clear();
    return true;
  }

  // Refill of the common write: plain bytes of the buffer's kind and very
  // length (view.data not null), without sideband, into a buffer without
  // room (else false, nothing done): the copy, and the read state of a new
  // buffer (PrepareForPool has already emptied the sideband).
  bool RefillPlain(const CFramePointer& view) {
    const CFrameArray& frames = GetFrames();
    if (!mPlainWithoutRoom || frames.data == nullptr) {
      return false;
    }
    MovePlainFrames(frames, view, frames.count);
    ResetReadState();
    return true;
  }

  // Makes the buffer what a new one of these arguments would be. The frame
  // storage is reallocated only when the size differs.
  UlqResult Refill(const CFramePointer& view, int64_t length, const CSidebandList* sideband) {
    // Writes of one size are the common case: the storage then stays. The
    // common write below copies over every frame, so new storage for it
    // neither keeps the old frames nor clears the new ones first.
    const bool plainWrite = mPlainWithoutRoom && view.data != nullptr && length > 0 && view.traits.IsRaw();
    UlqResult code = kResultSuccess;
    if (GetDataLength() != length) code = plainWrite ? SetLengthToOverwrite(length) : SetLength(length);
    if (code < 0) return code;
    const CFrameArray& frames = GetFrames();
    const int64_t head = GetHeadRoom();
    const int64_t tail = GetTailRoom();
    if (plainWrite && frames.data != nullptr) {
      // The common write: plain bytes into a buffer without room, copied as
      // CopyFrames would, without asking the table for each write.
      MovePlainFrames(frames, view, length);
    } else {
      CFrameOps& ops = frames.traits.GetOps();
      CFramePointer after;
      // Room and frames without a source read as cleared, as in a new buffer.
      if (head > 0) ops.Clear(after, frames, head);
      if (tail > 0) {
        CFramePointer end = frames;
        ops.Clear(after, end.Advance(frames.count - tail), tail);
      }
      if (view.data != nullptr) {
        CopyFrames(DataOf(*this), view, length);
      } else {
        ops.Clear(after, GetData(), length);
      }
    }
    CSidebandList& own = GetSideband();
    own.Clear();
    ResetReadState();
    try {
      if (sideband != nullptr && !sideband->IsEmpty()) own.InsertAll(*sideband);
    } catch (...) {
      code = CodeOfCurrentException();
    }
    return code;
  }

  CPooledDataBuffer* nextInPool = nullptr;

 private:
  // The cursor, position and sideband base of a new buffer, each stored
  // only when it differs: a buffer read to the end by a run is handed back
  // untouched, and a store would take its line from the reader's cache.
  void ResetReadState() {
    if (GetCursor() != 0) SetCursor(0);
    if (GetPosition() != kSeqPosition) SetPosition(kSeqPosition);
    CSidebandList& sideband = GetSideband();
    if (sideband.GetBasePosition() != 0) sideband.SetBasePosition(0);
  }

  CDataQueueBufferPool* mPool;  // counted by hand: one count per buffer
  // The frames are plain bytes of the default table and the buffer has no
  // head or tail room (neither ever changes): decided once, not on every
  // refill.
  const bool mPlainWithoutRoom;
};

void CDataQueueBufferPool::Discard(CPooledDataBuffer* buffer) { DestroyCountedObject(buffer); }

void CDataQueueBufferPool::DestroyList(CPooledDataBuffer* list) {
  while (list != nullptr) {
    CPooledDataBuffer* next = list->nextInPool;
    DestroyCountedObject(list);
    list = next;
  }
}

inline bool CDataQueueBufferPool::HasIdle() {
  if (mIdle == nullptr) {
    if (mReturned.load(std::memory_order_relaxed) == nullptr) return false;
    mIdle = mReturned.exchange(nullptr, std::memory_order_acquire);
    mReturnedBytes.store(0, std::memory_order_relaxed);
  }
  return true;
}

inline CPooledDataBuffer* CDataQueueBufferPool::TakeFirstOfSize(int64_t total) {
  if (!HasIdle()) return nullptr;
  CPooledDataBuffer* first = mIdle;
  if (first->GetFrames().count != total) return nullptr;
  mIdle = first->nextInPool;
  return first;
}

inline void CDataQueueBufferPool::PutBackFirst(CPooledDataBuffer* buffer) {
  buffer->nextInPool = mIdle;
  mIdle = buffer;
}

CPooledDataBuffer* CDataQueueBufferPool::Take(int64_t total) {
  if (!HasIdle()) return nullptr;
  // A buffer of the very size needs no new storage; writes of one size are
  // the common case.
  CPooledDataBuffer** link = &mIdle;
  for (CPooledDataBuffer* b = mIdle; b != nullptr; link = &b->nextInPool, b = b->nextInPool) {
    if (b->GetFrames().count == total) break;
  }
  if (*link == nullptr) link = &mIdle;
  CPooledDataBuffer* taken = *link;
  *link = taken->nextInPool;
  return taken;
}

void CDataQueueBufferPool::Give(CPooledDataBuffer* buffer) {
  CPooledDataBuffer* head = mReturned.load(std::memory_order_relaxed);
  bool keep = head != ClosedMark() && buffer->TryPrepareForPool();
  // Beyond the budget (after a burst) buffers go back to the heap.
  const int64_t cost = keep ? buffer->GetCost() : 0;
  if (keep && mReturnedBytes.fetch_add(cost, std::memory_order_relaxed) + cost > kPoolByteBudget) {
    mReturnedBytes.fetch_sub(cost, std::memory_order_relaxed);
    keep = false;
  }
  while (keep) {
    if (head == ClosedMark()) break;
    buffer->nextInPool = head;
    // Once listed, the buffer (and with it the pool) may be destroyed by a
    // close at any moment: nothing of either is touched after the push.
    if (mReturned.compare_exchange_weak(head, buffer, std::memory_order_release,
                                        std::memory_order_relaxed)) {
      return;
    }
  }
  Discard(buffer);  // may take the pool with it
}

void CDataQueueBufferPool::GiveList(CPooledDataBuffer* first, CPooledDataBuffer* last,
                                    int64_t bytes) {
  CPooledDataBuffer* head = mReturned.load(std::memory_order_relaxed);
  if (head != ClosedMark() &&
      mReturnedBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes <= kPoolByteBudget) {
    while (head != ClosedMark()) {
      last->nextInPool = head;
      // As in Give: nothing of the buffers or the pool is touched after the
      // push.
      if (mReturned.compare_exchange_weak(head, first, std::memory_order_release,
                                          std::memory_order_relaxed)) {
        return;
      }
    }
  } else if (head != ClosedMark()) {
    mReturnedBytes.fetch_sub(bytes, std::memory_order_relaxed);
  }
  // Closed, or beyond the budget: each buffer on its own way. The last may
  // take the pool with it.
  for (CPooledDataBuffer* b = first; b != nullptr;) {
    CPooledDataBuffer* next = b == last ? nullptr : b->nextInPool;
    b->nextInPool = nullptr;
    Give(b);
    b = next;
  }
}

// The buffers a read has finished with, handed back to their pool in one
// push instead of one push and one budget update each. Buffers of one pool
// at a time: one of another pool first sends those gathered.
class CPooledReturn {
 public:
  CPooledReturn() = default;
  ~CPooledReturn() { Flush(); }
  CPooledReturn(const CPooledReturn&) = delete;
  CPooledReturn& operator=(const CPooledReturn&) = delete;

  // Ends the reader's hold on a pooled buffer it has read to the end (a run
  // holds no other kind, FinishRead); the buffer joins the batch when the
  // reference was the last one. item is null afterwards.
  void Release(CDataBufferPtr& item) {
    auto* buffer = static_cast<CPooledDataBuffer*>(item.Detach());
    if (!buffer->FinishRead()) return;  // the other holder's release returns it
    if (!buffer->TryPrepareForPool()) {
      CDataQueueBufferPool::Discard(buffer);
      return;
    }
    if (mPool != buffer->GetPool()) Flush();
    mPool = buffer->GetPool();
    buffer->nextInPool = mFirst;
    if (mFirst == nullptr) mLast = buffer;
    mFirst = buffer;
    mBytes += buffer->GetCost();
  }

  void Flush() {
    if (mFirst == nullptr) return;
    CDataQueueBufferPool* pool = mPool;
    pool->GiveList(mFirst, mLast, mBytes);  // may take the pool with it
    mPool = nullptr;
    mFirst = mLast = nullptr;
    mBytes = 0;
  }

 private:
  CDataQueueBufferPool* mPool = nullptr;  // kept by the gathered buffers
  CPooledDataBuffer* mFirst = nullptr;
  CPooledDataBuffer* mLast = nullptr;
  int64_t mBytes = 0;
};

void CDataQueueBufferPool::Close() {
  CPooledDataBuffer* idle = mIdle;
  mIdle = nullptr;
  DestroyList(idle);
  DestroyList(mReturned.exchange(ClosedMark(), std::memory_order_acquire));
}

namespace {

// Whether the buffer reads and answers its length exactly as CDataBuffer
// does: no derived kind overrides the transfer.
bool IsPlainBuffer(const CDataBuffer& buffer) {
  return IsExactly<CPooledDataBuffer>(buffer) || IsExactly<CDataBuffer>(buffer);
}

// The most buffers a read takes from its queue in one turn of the lock.
constexpr int32_t kRunItems = 32;

}  // namespace

// ---- CDataQueueInputSocket

CDataQueueInputSocket::CDataQueueInputSocket(CDataQueue* queue, int64_t frameLimit)
    : CDataPullSocket(QueueTraits(queue)), mQueue(queue), mFrameLimit(frameLimit) {}

CDataQueueInputSocket::~CDataQueueInputSocket() = default;

UlqResult CDataQueueInputSocket::GetBuffer(CDataBufferPtr& out, CDataSocketRequest& request) {
  return mQueue->Get(out, request);
}

int64_t CDataQueueInputSocket::DoRead(CDataSocketRequest& request) {
  if (request.position != kSeqPosition && request.position != mFramesRead) {
    return request.Complete(kSocketParameterError, -1);
  }
  // Sideband handed back counts from the read's first frame (sequential) or
  // at stream positions (positioned).
  const int64_t base = request.position == kSeqPosition ? mFramesRead : 0;
  int64_t want = request.requested;
  if (mFrameLimit != kSeqPosition) want = std::min(want, mFrameLimit - mFramesRead);

  int64_t done = 0;
  CFramePointer frames = request.frames;
  // Whether the caller's frames take plain byte copies, asked once for all
  // the buffers this read serves.
  const bool plainOut = IsPlainBytes(frames.traits);
  // A plain pipe's queue hands out every buffer as it was put, so the
  // buffers of the plain kind that this read will serve are taken several
  // in one turn of the lock instead of one Get each: only into plain bytes
  // of the pipe's own kind (a copy that cannot fail, so no taken buffer can
  // be left over), and only while nothing has failed.
  const bool runs = IsExactly<CDataPipe>(*this) && plainOut && frames.data != nullptr &&
                    frames.traits == GetTraits() &&
                    (request.result == kResultNotSet || request.result == kResultSuccess);
  while (done < want) {
    if (mCurrent != nullptr && IsPlainBuffer(*mCurrent) && mCurrent->GetSideband().IsEmpty() &&
        frames.traits == mCurrent->GetTraits() && frames.data != nullptr) {
      // A buffer of the plain kind reads as its DoRead would at mOffset,
      // without a request of its own: frames copied, the cursor after them,
      // and no sideband to hand on.
      CDataBuffer& buffer = *mCurrent;
      const int64_t length = buffer.GetDataLength();
      const int64_t n = std::min(want - done, length - mOffset);
      if (n > 0) {
        CFramePointer from = DataOf(buffer);
        from.Advance(mOffset);
        if (plainOut && from.traits.IsRaw() && from.data != nullptr) {
          // CopyFrames' own plain copy (the caller's frames are not null).
          MovePlainFrames(frames, from, n);
        } else {
          CopyFrames(frames, from, n);
        }
        buffer.SetCursor(mOffset + n);
        frames.Advance(n);
        mOffset += n;
        mFramesRead += n;
        done += n;
        if (request.SetResult(kResultSuccess, done) != kResultSuccess) break;
      }
      if (mOffset >= length) {
        mCurrent.Clear();
        mOffset = 0;
      }
    } else if (mCurrent != nullptr) {
      CDataPullSocket& buffer = PullFace(*mCurrent);
      const int64_t length = buffer.GetLength();
      const int64_t n = std::min(want - done, length - mOffset);
      if (n > 0) {
        CDataSocketRequest sub(request, frames, n, mOffset, nullptr);
        const int64_t t = std::clamp<int64_t>(buffer.Read(sub), 0, n);
        if (!sub.ownSideband.IsEmpty()) {
          const int64_t shift = mFramesRead - base - mOffset;
          if (shift != 0) sub.ownSideband.TransformPositions(shift, 1.0);
          request.GetSideband().MoveAll(sub.ownSideband);
        }
        frames.Advance(t);
        mOffset += t;
        mFramesRead += t;
        done += t;
        if (request.MergeSubRequest(sub, done) != kResultSuccess) break;
      }
      if (mOffset >= length) {
        mCurrent.Clear();
        mOffset = 0;
      }
    }
    if (done >= want) break;

    if (runs && mCurrent == nullptr) {
      // What the Gets would check on each call.
      if ((request.flags & CDataSocketRequest::kAcceptDependency) != 0) {
        request.pendingDependency.Clear();
      }
      if (request.agent != nullptr) request.agent->CheckAbort();
      CDataBufferPtr run[kRunItems];
      // Buffers of the kind a pipe's own writes make; any other takes the
      // way of one Get.
      const int32_t taken =
          mQueue->TakeRun(run, kRunItems, want - done, typeid(CPooledDataBuffer));
      if (taken > 0) {
        // The frames first, then the returns: the copies run without calls.
        // Every buffer but the last is served whole (the run holds fewer
        // frames than asked for before its last buffer); the cursor of one
        // served whole is left to its return.
        int64_t left = want - done;
        int64_t lastServed = 0;  // of the last buffer
        for (int32_t i = 0; i < taken; ++i) {
          CDataBuffer& buffer = *run[i];
          const int64_t n = std::min(left, buffer.GetDataLength());
          if (n > 0) {
            MovePlainFrames(frames, DataOf(buffer), n);
            frames.Advance(n);
            left -= n;
          }
          lastServed = n;
        }
        mFramesRead += want - done - left;
        done = want - left;
        int32_t finishedCount = taken;
        if (lastServed < run[taken - 1]->GetDataLength()) {
          run[taken - 1]->SetCursor(lastServed);
          mCurrent = std::move(run[taken - 1]);
          mOffset = lastServed;
          --finishedCount;
        }
        CPooledReturn finished;
        for (int32_t i = 0; i < finishedCount; ++i) finished.Release(run[i]);
        request.SetResult(kResultSuccess, done);
        continue;
      }
    }

    const UlqResult code = GetBuffer(mCurrent, request);
    mOffset = 0;
    // A buffer handed out with the end of the stream is served all the
    // same: the end is reported once the queue has nothing left.
    if (code != kSocketEndOfStream || mCurrent == nullptr) {
      request.SetResult(code, -1);
      if (code < 0) break;
    }
    if (mCurrent != nullptr && !(mCurrent->GetTraits() == GetTraits())) {
      // Its frames cannot be copied into the caller's: it is dropped.
      mCurrent.Clear();
      request.SetResult(kSocketParameterError, -1);
      break;
    }
  }
  request.SetResult(kResultSuccess, done);
  return request.Finish();
}

int64_t CDataQueueInputSocket::GetReadableCount() {
  if (mCurrent != nullptr) return PullFace(*mCurrent).GetLength() - mOffset;
  if (mFrameLimit != kSeqPosition && mFramesRead >= mFrameLimit) return 0;
  CDataSocketRequest poll(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline::Expired(),
                          nullptr, 0);
  const UlqResult code = GetBuffer(mCurrent, poll);
  mOffset = 0;
  if (mCurrent == nullptr || (code < 0 && code != kSocketEndOfStream)) return 0;
  if (!(mCurrent->GetTraits() == GetTraits())) {
    mCurrent.Clear();
    return 0;
  }
  return PullFace(*mCurrent).GetLength();
}

void CDataQueueInputSocket::Close() {
  mFramesRead = 0;
  mCurrent.Clear();
  mOffset = 0;
  mQueue->Close();
}

// ---- CDataQueueOutputSocket

CDataQueueOutputSocket::CDataQueueOutputSocket(CDataQueue* queue, bool front)
    : CDataPushSocket(QueueTraits(queue)),
      mQueue(queue),
      mFront(front),
      mPlainFrames(IsPlainBytes(queue->GetItemTraits())) {}

CDataQueueOutputSocket::~CDataQueueOutputSocket() {
  if (mPool != nullptr) {
    mPool->Close();
    mPool->Release();  // buffers still in use keep it until they go
  }
}

int64_t CDataQueueOutputSocket::DoWrite(CDataSocketRequest& request) {
  // The common write of a plain pipe, plain bytes without sideband at the
  // end of the stream into a request that has not failed, refills the
  // buffer that came back first when it has the write's size, and puts it,
  // without the general making (WriteNewBuffer, which it would go through
  // the same way). A pooled buffer has the socket's kind.
  if (IsExactly<CDataPipe>(*this) && mPlainFrames && mPool != nullptr &&
      (request.position == kSeqPosition || request.position == mTotal) &&
      request.requested >= 1 && request.result >= 0 && request.sidebandTarget->IsEmpty() &&
      request.frames.data != nullptr && request.frames.traits == GetTraits()) {
    CPooledDataBuffer* reused = mPool->TakeFirstOfSize(request.requested);
    if (reused != nullptr) {
      if (reused->RefillPlain(request.frames)) {
        CDataBufferPtr buffer = reused->Lend();
        const UlqResult code = mFront && request.HasQueueOption()
                                   ? mQueue->PutTaken(buffer, true)
                                   : mQueue->PutTakenOfKind(buffer, request.requested);
        if (code >= 0) mTotal += request.requested;
        return request.Complete(code, code >= 0 ? request.requested : 0);
      }
      mPool->PutBackFirst(reused);
    }
  }
  return WriteNewBuffer(request);
}

int64_t CDataQueueOutputSocket::WriteNewBuffer(CDataSocketRequest& request) {
  if (request.position != kSeqPosition && request.position != mTotal) {
    return request.Complete(kSocketParameterError, -1);
  }
  int64_t count = 0;
  if (request.requested >= 1) {
    // The buffer's sideband counts from its first frame.
    CSidebandList* sideband = request.sidebandTarget;
    std::optional<CSidebandList> shifted;  // made only when there is something to shift
    if (request.position != kSeqPosition && mTotal != 0 && !sideband->IsEmpty()) {
      shifted.emplace(*sideband);
      shifted->TransformPositions(-mTotal, 1.0);
      sideband = &*shifted;
    }
    const bool front = mFront && request.HasQueueOption();
    CDataBufferPtr buffer;
    if (IsExactly<CDataPipe>(*this)) {
      // A plain pipe's MakeBuffer, PutBuffer and Put are these very ones,
      // and its queue is CDataQueue itself (no head or tail room): the
      // buffer is made without a request of its own, of PutBuffer's checks
      // only the frames' kind can fail (a write of other frames makes a
      // buffer of their kind), and the reference is handed to the queue
      // instead of copied.
      const UlqResult made =
          NewBuffer(buffer, request.frames, request.requested, sideband, 0, 0);
      if (request.SetResult(made < 0 ? made : kResultSuccess, 0) >= 0) {
        UlqResult code = kSocketParameterError;
        if (buffer != nullptr && buffer->GetTraits() == GetTraits()) {
          code = mQueue->PutTaken(buffer, front);
          if (code >= 0) mTotal += request.requested;
        }
        count = code >= 0 ? request.requested : 0;
        request.SetResult(code, count);
      }
    } else {
      // Derived pipes (video, sound, sample pipes) make and put their own
      // kinds of buffer.
      CDataSocketRequest sub(request.frames, request.requested, kSeqPosition, sideband, request.deadline,
                             CDataSocketRequest::CAgentLoan(request.agent),
                             (request.flags & ~CDataSocketRequest::kRaiseBits) | CDataSocketRequest::kSubRequest);
      MakeBuffer(buffer, sub);
      if (request.MergeSubRequest(sub, 0) >= 0) {
        const UlqResult code = PutBuffer(buffer, front);
        count = code >= 0 ? request.requested : 0;
        request.SetResult(code, count);
      }
    }
  }
  request.SetResult(kResultSuccess, count);
  return request.Finish();
}

int64_t CDataQueueOutputSocket::MakeBuffer(CDataBufferPtr& out, CDataSocketRequest& request) {
  return request.Complete(NewBuffer(out, request.frames, request.requested, request.sidebandTarget,
                                    mQueue->GetHeadRoom(), mQueue->GetTailRoom()),
                          request.requested);
}

UlqResult CDataQueueOutputSocket::NewBuffer(CDataBufferPtr& out, const CFramePointer& frames,
                                            int64_t length, const CSidebandList* sideband,
                                            int64_t head, int64_t tail) {
  if (mPool == nullptr) {
    mPool = new (std::nothrow) CDataQueueBufferPool;
    if (mPool != nullptr) mPool->AddRef();
  }
  // A recycled buffer when one fits the queue's room. Frames of another
  // kind (refused by PutBuffer) and sizes a new buffer would refuse go the
  // plain new buffer's way, so the pool only ever holds buffers of the
  // queue's kind.
  if (mPool != nullptr && frames.traits == GetTraits() && length >= 0 && head >= 0 &&
      tail >= 0 && length <= INT64_MAX - head - tail) {
    CPooledDataBuffer* reused = mPool->Take(head + length + tail);
    if (reused != nullptr && (reused->GetHeadRoom() != head || reused->GetTailRoom() != tail)) {
      CDataQueueBufferPool::Discard(reused);
      reused = nullptr;
    }
    if (reused != nullptr) {
      CDataBufferPtr held = reused->Lend();
      const UlqResult code = reused->Refill(frames, length, sideband);
      if (code >= 0) {
        out = std::move(held);
      } else {
        out.Clear();
      }
      return code;
    }
    TSafeNewRecord<CPooledDataBuffer> record;
    SafeNew(record, mPool, frames, length, sideband, head, tail);
    out = record.object;
    return record.code;
  }
  TSafeNewRecord<CDataBuffer> record;
  SafeNew(record, frames, length, 0, sideband, head, tail);
  out = record.object;
  return record.code;
}

UlqResult CDataQueueOutputSocket::PutBuffer(const CDataBufferPtr& buffer, bool front) {
  if (buffer == nullptr || !(buffer->GetTraits() == GetTraits()) ||
      buffer->GetHeadRoom() != mQueue->GetHeadRoom() ||
      buffer->GetTailRoom() != mQueue->GetTailRoom()) {
    return kSocketParameterError;
  }
  const int64_t length =
      IsPlainBuffer(*buffer) ? buffer->GetDataLength() : PullFace(*buffer).GetLength();
  const UlqResult code = mQueue->Put(buffer, front);
  if (code >= 0) mTotal += length;
  return code;
}

void CDataQueueOutputSocket::MarkEndOfStream(CControlAgentLock* lock) {
  mQueue->MarkEndOfStream(lock);
}

// ---- CDataPipe

CDataPipe::CDataPipe(const CDataTraits& traits, int64_t frameLimit, int32_t capacity,
                     bool keepUsage, const CAbstractControlAgentPtr& agent, bool front,
                     const CRecycledCountedObjectStorePtr& dependencyStore, const char* name)
    : CDataQueue(traits, capacity, keepUsage, agent, dependencyStore, name),
      CDataQueueInputSocket(this, frameLimit),
      CDataQueueOutputSocket(this, front) {}

CDataPipe::~CDataPipe() = default;

void CDataPipe::Reset() {
  ResetTotal();
  CDataQueueInputSocket::Close();
}

void CDataPipe::PrintName(CStringBuilder& text) const {
  if (!GetName().IsEmpty()) {
    text << "Name:" << GetName();
  } else {
    text.AppendFormat(24, "@%p", static_cast<const void*>(this));
  }
}

void CDataPipe::Print(CStringBuilder& text) const {
  text << "[CDataPipe ";
  PrintName(text);
  text << "]";
}

int64_t CDataPipe::GetResourceUsage(int32_t kind, void* context) const {
  int64_t total = CCountedObject::GetResourceUsage(kind, context);
  if (kind == kResourceMainMemoryBytes) total += static_cast<int64_t>(sizeof(CDataPipe));
  return total + CDataQueue::GetResourceUsage(kind, context);
}

CCountedPtr<CDataPipe> CDataPipe::GetPipeOf(CDataPushSocket* socket) {
  return CCountedPtr<CDataPipe>(dynamic_cast<CDataPipe*>(socket));
}
