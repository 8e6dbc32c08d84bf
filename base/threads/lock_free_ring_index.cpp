#include "base/threads/lock_free_ring_index.h"

#include "base/objects/result.h"

namespace {

bool IsZeroOrPowerOfTwo(int32_t capacity) {
  return capacity == 0 || (capacity > 0 && (capacity & (capacity - 1)) == 0);
}

}  // namespace

CLockFreeRingIndex::CLockFreeRingIndex(int32_t capacity) : mCapacity(capacity) {
  if (!IsZeroOrPowerOfTwo(capacity)) ThrowIfFailed(-1);
}

void CLockFreeRingIndex::RaiseForward(std::atomic<uint32_t>& target, uint32_t value,
                                      uint32_t guess) {
  // The first try goes straight to the compare-and-swap with the likely old
  // value: a load first would fetch the line shared and then again for the
  // write. A wrong guess costs one more round with the value it returns. A
  // guess that is not behind value would end the loop untried: load instead.
  uint32_t current = static_cast<int32_t>(value - guess) > 0 ? guess : target.load();
  // Forward only: a stale value from a slower committer never moves it back.
  while (static_cast<int32_t>(value - current) > 0) {
    if (target.compare_exchange_weak(current, value)) return;
  }
}

int32_t CLockFreeRingIndex::ReserveWrite(int32_t n) {
  if (n < 0) return -1;
  const uint32_t mask = static_cast<uint32_t>(mCapacity) - 1;
  uint32_t reserved = mWritesReserved.value.load();
  // Acquire pairs with the release of whoever refreshed it, which had read
  // read-released itself: the readers' last use of the freed slots happens
  // before this writer reuses them.
  uint32_t released = mWritesReserved.seen.load(std::memory_order_acquire);
  bool fresh = false;
  for (;;) {
    const int32_t held = static_cast<int32_t>(reserved - released);
    if (held < 0) {
      // Our reserved value went stale while readers released past it.
      reserved = mWritesReserved.value.load();
      released = mReadReleased.value.load();
      fresh = true;
      continue;
    }
    if (static_cast<int64_t>(held) + n >= mCapacity) {
      if (fresh) return -1;
      // Full by the remembered position: look at the readers' line, and
      // remember what it says (forward only, like the position itself).
      const uint32_t remembered = released;
      released = mReadReleased.value.load();
      RaiseForward(mWritesReserved.seen, released, remembered);
      fresh = true;
      continue;
    }
    if (mWritesReserved.value.compare_exchange_weak(reserved, reserved + static_cast<uint32_t>(n)))
      return static_cast<int32_t>(reserved & mask);
    fresh = false;
  }
}

void CLockFreeRingIndex::CommitWrite(int32_t n) {
  const uint32_t done = mWritesDone.value.fetch_add(static_cast<uint32_t>(n)) +
                        static_cast<uint32_t>(n);
  if (done == mWritesReserved.value.load())
    RaiseForward(mPublished.value, done, done - static_cast<uint32_t>(n));
}

int32_t CLockFreeRingIndex::ReserveRead(int32_t n) {
  if (n < 0) return -1;
  const uint32_t mask = static_cast<uint32_t>(mCapacity) - 1;
  uint32_t reserved = mReadsReserved.value.load();
  for (;;) {
    const uint32_t published = mPublished.value.load();
    // Reinterpreted as signed: a reader that raced ahead of a stale published
    // value sees a negative count, never a huge one.
    if (static_cast<int32_t>(published - reserved) < n) return -1;
    if (mReadsReserved.value.compare_exchange_weak(reserved, reserved + static_cast<uint32_t>(n)))
      return static_cast<int32_t>(reserved & mask);
  }
}

void CLockFreeRingIndex::CommitRead(int32_t n) {
  const uint32_t done = mReadsDone.value.fetch_add(static_cast<uint32_t>(n)) +
                        static_cast<uint32_t>(n);
  if (done == mReadsReserved.value.load())
    RaiseForward(mReadReleased.value, done, done - static_cast<uint32_t>(n));
}

int32_t CLockFreeRingIndex::Available() const {
  const uint32_t reserved = mReadsReserved.value.load();
  const uint32_t published = mPublished.value.load();
  const int32_t available = static_cast<int32_t>(published - reserved);
  return available > 0 ? available : 0;
}
