#pragma once
// Position bookkeeping of a bounded lock-free ring shared by many producers
// and many consumers. The caller owns the slot array (or byte buffer); this
// class only hands out regions of it:
//
//   int32_t p = ring.ReserveWrite(n);   // -1: full
//   ... copy n elements to slots p, p+1, ... (wrapping at the capacity) ...
//   ring.CommitWrite(n);
//
//   int32_t q = ring.ReserveRead(m);    // -1: fewer than m published
//   ... copy m elements out of slots q, q+1, ... ...
//   ring.CommitRead(m);
//
// Counters run freely and wrap; every difference is taken modulo 2^32. Each
// counter lives alone on its own 128-byte line so that producers and
// consumers do not share cache lines. At most capacity - 1 elements are held.
//
// Publication: overlapping writers commit in any order; the writer whose
// commit makes writes-done catch up with writes-reserved publishes everything
// reserved so far. Readers release slots the same way.
//
// Writers keep the last read-released value they saw beside writes-reserved
// and read the readers' line again only when the ring looks full by it: the
// released position only moves forward, so an old value can make the ring
// look fuller than it is, never emptier.
#include <atomic>
#include <cstdint>

class CLockFreeRingIndex {
 public:
  // capacity must be 0 or a power of two; anything else throws -1 (as an int,
  // through ThrowIfFailed).
  explicit CLockFreeRingIndex(int32_t capacity);
  CLockFreeRingIndex(const CLockFreeRingIndex&) = delete;
  CLockFreeRingIndex& operator=(const CLockFreeRingIndex&) = delete;

  int32_t Capacity() const { return mCapacity; }

  // First slot of n reserved slots (masked with capacity - 1), or -1 when the
  // ring would then hold capacity elements or more (or n is negative).
  int32_t ReserveWrite(int32_t n);
  // Marks n reserved slots as written; publishes when no other write is open.
  void CommitWrite(int32_t n);
  // First slot of n published slots, or -1 when fewer than n are published
  // and not yet reserved by other readers (or n is negative).
  int32_t ReserveRead(int32_t n);
  // Marks n reserved slots as read; frees them for writers when no other read
  // is open.
  void CommitRead(int32_t n);
  // Published elements not yet reserved by a reader; at least 0.
  int32_t Available() const;

 private:
  struct alignas(128) Counter {
    std::atomic<uint32_t> value{0};
    // Writes-reserved only: read-released as writers last saw it.
    std::atomic<uint32_t> seen{0};
  };

  // Raises target to value unless it is already there or beyond (modulo 2^32);
  // guess is its likely present value.
  static void RaiseForward(std::atomic<uint32_t>& target, uint32_t value, uint32_t guess);

  int32_t mCapacity;
  Counter mReadReleased;
  Counter mReadsDone;
  Counter mReadsReserved;
  Counter mPublished;
  Counter mWritesDone;
  Counter mWritesReserved;
  Counter mSpare;  // only zeroed
};
