#pragma once
// CRingBufferManager: the live byte stream between a video decoder socket and
// its decoder. The socket's thread appends bytes (Write); the decoder thread
// reads them through CBitSource readers (reader 0 and clones). Writers block
// while the ring is full, readers block until the bytes they ask for have
// arrived; Interrupt / unblock / reset break both kinds of waits.
//
// Storage layout (capacity = size + maxRequest, plus 16 zero bytes):
//
//   [0, size)          ring area; the writer appends to the newer segment
//   [size, capacity)   mirror area: when a reader's run crosses the wrap, the
//                      start of the newer data is copied behind the older
//                      data, so every request of up to maxRequest bytes is
//                      one contiguous run
//   16 zero bytes      readers load 32-bit words at any byte offset
//
// Reader positions are byte offsets from the window origin (the oldest byte
// still kept). A written chunk may carry a counted reference (the sample's
// bitstream tag), which covers the bytes from there to the next reference;
// GetExternalRef answers the one covering a byte.
//
// One lock guards all state; writers wait on the space condition, readers on
// the data condition. Reader positions change through the base class's
// atomics, and clones are made under the lock, as every step that shifts the
// positions is.
#include <cstdint>

#include "base/threads/mx_threads.h"
#include "codec/bit_source.h"

// An optional source that readers poll for more input (at most once per
// kRefillBytes written bytes, with the ring's lock released). True asks the
// ring to interrupt its waits.
class CRingBufferFeeder {
 public:
  virtual ~CRingBufferFeeder();
  virtual bool Poll() = 0;
};

class CRingBufferManager : public CBitSourceManager {
 public:
  static constexpr int32_t kPaddingBytes = 16;
  static constexpr int32_t kRefillBytes = 16384;
  static constexpr int32_t kMinSize = 256;

  // Throws the result -1 (as an int) when size < maxRequest (or either is
  // negative). With a logger and a non-zero rawStreamId, a raw stream
  // "RingBufferRawStream%d" is opened that receives a copy of every chunk.
  CRingBufferManager(CRingBufferFeeder* feeder, const CCountedPtr<CRelayLogger>& logger,
                     int32_t size, int32_t maxRequest, float lowWater, int32_t rawStreamId = 0);
  // InterruptAndDrain, then everything goes.
  ~CRingBufferManager() override;

  // --- bit-source manager operations -------------------------------------
  // The base's clone, under the lock: a position copied while another
  // reader's step shifts the positions would be off by that step.
  int32_t CloneReader(int32_t reader) override;
  // 0 bytes: the reader's first request fetches.
  int32_t GetCurrentBuffer(int32_t reader, uint8_t** data) override;
  // Consumes *consumed bytes, at most up to the last byte written (*consumed
  // is lowered to what was consumed), then blocks until wanted bytes are
  // there behind the rest of the step (at the new position when it was
  // taken whole), the ring is interrupted, or the request cannot be met
  // (logged); answers the bytes available from the new position, data at
  // the first.
  int32_t RequestBytes(int32_t reader, int32_t* consumed, int32_t wanted, uint8_t** data) override;
  // The same consumption and wait, for least bytes only; then what has
  // arrived, up to wanted.
  int32_t RequestSomeBytes(int32_t reader, int32_t* consumed, int32_t least, int32_t wanted,
                           uint8_t** data) override;
  int32_t NextBuffer(int32_t reader) override;
  uint8_t* GetReaderData(int32_t reader) override;
  // The reference of the last chunk starting at or before the reader's
  // position + offset; *blockStart its window position (-1 before the first).
  void GetExternalRef(CCountedPtr<CCountedObject>* out, int32_t reader, int32_t offset,
                      int32_t* blockStart) override;
  bool IsContinuous() override { return true; }
  bool AllowsOverread() override { return true; }
  bool LimitsLookahead() override { return true; }
  // hard: InterruptAndDrain; soft: Interrupt. Answers 0.
  int32_t BeginUnblock(bool hard) override;
  // hard: Reset, answers 1 (readers must invalidate); soft: ClearInterrupt, 0.
  int32_t EndUnblock(bool hard) override;
  // ResetAfterDelay(0).
  int32_t Reset() override;
  // InterruptAndDrain, an optional sleep (lock released), then the ring is
  // emptied and every reader goes back to 0. Answers 0.
  virtual int32_t ResetAfterDelay(int32_t microseconds);

  // --- own operations -----------------------------------------------------
  // Appends length bytes, blocking while the ring is full; a ref starts a
  // node at the first byte written, a null ref none (the bytes belong to the
  // node before them). With granularity > 0 a chunk cut by a full ring is a
  // multiple of it. Answers the bytes written (short when interrupted or
  // unblocked).
  int32_t Write(const uint8_t* data, int32_t length, CCountedObject* ref = nullptr,
                int32_t granularity = 0);
  void Interrupt();
  // Interrupt, drop what no reader asked for, wait until no thread is
  // blocked inside.
  void InterruptAndDrain();
  void ClearInterrupt();
  // Every write that began before returns what it wrote so far.
  void UnblockWriters();
  void SetFeeder(CRingBufferFeeder* feeder);
  void SetLowWater(float value);
  void SetOneShotWater(float value);
  // False for newSize < 256, newMaxRequest > newSize or a failed allocation
  // (the ring then stays as it was).
  bool Resize(int32_t newSize, int32_t newMaxRequest);
  // A reference node at the current write end; a null ref ends the
  // coverage of the node before (the bytes that follow carry none).
  void AttachRef(CCountedObject* ref);
  int32_t GetFreeSpace();
  double GetFullness();
  CCountedPtr<CCountedObject> GetFirstRef();
  CCountedPtr<CCountedObject> GetLastRef();
  // Keeps a copy of the most recent bytes written (0: none, the default).
  void SetHistorySize(int32_t bytes);
  // The most recent min(fill, length) written bytes in stream order.
  int32_t ReadHistory(uint8_t* out, int32_t length);
  // Drops what no reader has requested yet.
  void DiscardUnrequested();

  // --- figures ------------------------------------------------------------
  int32_t GetSize();
  int32_t GetMaxRequest();
  int64_t GetTotalWritten();
  // Stream offset of the window origin.
  int64_t GetOrigin();
  bool IsInterrupted();
  // Threads blocked in Write / in a request right now.
  int32_t GetWritersWaiting();
  int32_t GetReadersWaiting();

 private:
  struct Segment {
    int32_t start;   // window position
    int32_t offset;  // storage offset
    int32_t length;
  };
  struct RefNode {
    RefNode* next = nullptr;
    CCountedPtr<CCountedObject> ref;
    int32_t distance = 0;  // from the previous node's window position
  };
  struct History {
    int32_t start = 0;
    int32_t fill = 0;
    int32_t size = 0;
    uint8_t* bytes = nullptr;
  };

  int32_t DoRequestLocked(int32_t reader, int32_t n);
  // Blocks until n bytes are there at the reader's position, the ring is
  // interrupted or the request cannot be met (logged); false for a reader
  // without a position.
  bool WaitForBytesLocked(int32_t reader, int32_t n);
  // What is there at the reader's position, at most n bytes, as one run
  // (the start of the newer data mirrored behind the older when needed).
  int32_t TakeBytesLocked(int32_t reader, int32_t n);
  // Moves the reader on by bytes, not past the last byte written; answers
  // the bytes it moved.
  int32_t ConsumeLocked(int32_t reader, int32_t bytes);
  uint8_t* PointerAtLocked(int32_t position, const char* function);
  void WakeWritersIfDrainedLocked();
  void AttachRefLocked(CCountedObject* ref);
  void InterruptLocked();
  void TruncateLocked();
  void InterruptAndDrainLocked();
  void ClearLocked();
  void AppendHistoryLocked(const uint8_t* data, int32_t n);
  int32_t FreeSpaceLocked() const;
  double FullnessLocked() const;
  void RecycleNode(RefNode* node);
  void ResetReadersLocked();

  int64_t mOrigin = 0;
  int64_t mTotalWritten = 0;
  CRingBufferFeeder* mFeeder;
  uint8_t* mStorage = nullptr;
  RefNode* mRefHead = nullptr;
  RefNode* mRefTail = nullptr;
  RefNode* mRefFree = nullptr;
  Segment mNewer;
  Segment mOlder;
  MxCriticalSection mLock;
  MxConditionVariable mSpaceCond;
  MxConditionVariable mDataCond;
  int32_t mCapacity;
  int32_t mMaxRequest;
  int32_t mSize;
  int32_t mRequestedEnd = 0;
  float mLowWater;
  float mOneShotWater = -1.0f;
  int32_t mWanted = 0;
  int32_t mWritersWaiting = 0;
  int32_t mReadersWaiting = 0;
  int32_t mRefHeadPos = 0;
  int32_t mRefLastPos = 0;
  uint8_t mInterrupted = 0;
  uint8_t mInRefill = 0;
  int32_t mRefillCountdown = 0;
  int32_t mWriteSeq = 0;
  int32_t mUnblockSeq = 0;
  CCountedPtr<CRelayLogger> mRawStream;
  History mHistory;
};

using CRingBufferManagerPtr = CCountedPtr<CRingBufferManager>;
