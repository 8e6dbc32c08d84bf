/*
 * Wakes a thread blocked on a multiplex set by sending a byte over the set's own wake socket, and
 * keeps sent and read bytes in balance. A blocking section runs started, perhaps unblocked, then
 * finished, with mState deciding by compare and exchange who may send. Bytes that could not be
 * read back are counted in mPending and drained later, while mInterrupts counts wakes sent outside
 * a section.
 */
#include "net/multiplex_unblocker.h"

#include "base/logging/relay_logger.h"
#include "base/objects/signature_id.h"
#include "base/threads/sleep.h"

namespace {

// How long a wake byte already sent may take to arrive over loopback.
constexpr int64_t kLateWakeMicroseconds = 1000000;

}  // namespace

CMultiplexUnblocker::CMultiplexUnblocker(const CRecycledCountedObjectStorePtr& store)
    : CRecycledCountedObject(store) {
  // Throwing here is what lets every other method use mSet without a null check.
  if (SafeNew(mSet) != kResultSuccess || mSet == nullptr) ThrowIfFailed(kResultPointer);
}

void CMultiplexUnblocker::BlockingSectionStarted() {
  if (!ChangeState(kIdle, kEntering)) return;
  while (mPending.load(std::memory_order_acquire) >= 1) {
    if (!mSet->ReceiveWake()) {
      ChangeState(kEntering, kBlocking);
      // Fixed log tag: tests and log readers match it.
      GlobalLogPrintf("CMultiplexUnblocker::BlockingSectionStarted", kLogError,
                      "CMultiplexUnblocker: receive failed again (%d)!",
                      mPending.load(std::memory_order_acquire));
      return;
    }
    // fetch_sub returns the old count: with 2 pending, the first pass gets 2 and loops, the second
    // gets 1 and stops.
    if (mPending.fetch_sub(1, std::memory_order_acq_rel) == 1) break;
  }
  ChangeState(kEntering, kBlocking);
}

void CMultiplexUnblocker::UnblockLocked(CControlAgentLock&, int32_t) {
  // Only one caller can win this exchange, so repeated aborts in a section send no second byte.
  if (!ChangeState(kBlocking, kWoken)) return;
  for (int32_t attempt = 0; attempt < 3; ++attempt) {
    if (mSet->SendWake()) return;
    // Fixed log tag: tests and log readers match it.
    GlobalLogPrintf("CMultiplexUnblocker::UnblockLocked", kLogError,
                    "CMultiplexUnblocker: send failed (try %d).", attempt);
    SleepNanoseconds(50);
  }
}

void CMultiplexUnblocker::BlockingSectionFinished() {
  // The unconditional exchange shuts out a late UnblockLocked, which needs kBlocking, and its old
  // value tells whether a wake was claimed.
  const int32_t was = mState.exchange(kLeaving, std::memory_order_acq_rel);
  if (was == kWoken && !mSet->ReceiveWake()) {
    const int32_t pending = mPending.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Fixed log tag: tests and log readers match it.
    GlobalLogPrintf("CMultiplexUnblocker::BlockingSectionFinished", kLogError,
                    "CMultiplexUnblocker: receive failed (%d), will clear on reuse.", pending);
  }
  ChangeState(kLeaving, kIdle);
}

bool CMultiplexUnblocker::Interrupt() {
  if (!mSet->SendWake()) {
    GlobalLogPrintf(TARNIX_FUNCTION_NAME, kLogError,
                    "CMultiplexUnblocker: interrupt send failed.");
    return false;
  }
  mInterrupts.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

bool CMultiplexUnblocker::DrainPendingWake() {
  // The count is tested first so that a byte nobody owes is left for the wait it is meant to end.
  if (mPending.load(std::memory_order_acquire) < 1 || !mSet->ReceiveWake()) return false;
  mPending.fetch_sub(1, std::memory_order_acq_rel);
  return true;
}

bool CMultiplexUnblocker::ConsumeInterrupt() {
  // Takes the whole count at once: after two interrupts, both bytes are read back here but the
  // caller sees true once.
  int32_t sent = mInterrupts.exchange(0, std::memory_order_acq_rel);
  if (sent == 0) return false;
  for (; sent > 0; --sent) {
    if (mSet->ReceiveWake()) continue;
    // Sent but not arrived yet over loopback: give it a moment.
    auto* wake = dynamic_cast<CWindowsSocketDescriptor*>(mSet->GetWakeDescriptor().Get());
    if (wake != nullptr) {
      const SocketHandle socket = wake->GetSocket();
      uint8_t ready = 0;
      // The result is ignored because the read below decides.
      SocketSelect(&socket, 1, nullptr, 0, kLateWakeMicroseconds, &ready, nullptr);
    }
    if (!mSet->ReceiveWake()) mPending.fetch_add(1, std::memory_order_acq_rel);
  }
  return true;
}

bool CMultiplexUnblocker::PrepareToRecycle() {
  mSet->Clear();
  mSet->ForgetLockOrder();
  return CRecycledCountedObject::PrepareToRecycle();
}

bool CMultiplexUnblocker::CanKeep() { return mSet->CanKeepUnblocker(); }

CCountedPtr<CMultiplexUnblockerStore> GetMultiplexUnblockerStore() {
  return CMultiplexUnblockerStore::Get();
}

CMultiplexUnblockerPtr TakeMultiplexUnblocker() {
  CCountedPtr<CMultiplexUnblockerStore> store = GetMultiplexUnblockerStore();
  // Without a store the result is an empty pointer, so callers must test it.
  return store != nullptr ? store->Take(true) : CMultiplexUnblockerPtr();
}
