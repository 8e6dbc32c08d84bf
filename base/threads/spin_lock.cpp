#include "base/threads/spin_lock.h"

#include <atomic>

#include "base/threads/sleep.h"

namespace {

std::atomic_ref<int32_t> Word(int32_t& w) { return std::atomic_ref<int32_t>(w); }

bool CompareAndSwap(int32_t& w, int32_t expected, int32_t desired) {
  return Word(w).compare_exchange_strong(expected, desired, std::memory_order_seq_cst);
}

// Takes one from signals when it is above limit; retries while others change it.
bool TakeSignalAbove(int32_t& signals, int32_t limit) {
  int32_t current = Word(signals).load();
  while (current > limit) {
    if (Word(signals).compare_exchange_weak(current, current - 1)) return true;
  }
  return false;
}

// Gives back the wake-ups that exceed the number of waiters (a waiter left
// without consuming the one meant for it), re-reading both after each swap.
void TakeBackSurplus(CSpinCondition* condition) {
  for (;;) {
    const int32_t waiters = Word(condition->waiters).load();
    int32_t signals = Word(condition->signals).load();
    if (waiters < 0 || signals <= waiters) return;
    Word(condition->signals).compare_exchange_strong(signals, signals - 1);
  }
}

constexpr int64_t kWaitSliceNs = 1'000'000;

}  // namespace

void CSpinLock::Init(CSpinLock* lock) {
  if (lock != nullptr) Word(lock->word).store(0);
}

bool CSpinLock::Acquire(CSpinLock* lock, bool wait) {
  if (lock == nullptr) return true;
  if (CompareAndSwap(lock->word, 0, 1)) return true;
  if (!wait) return false;
  for (int32_t attempt = 0;; attempt = attempt < INT32_MAX ? attempt + 1 : attempt) {
    SpinBackOff(attempt);
    if (CompareAndSwap(lock->word, 0, 1)) return true;
  }
}

bool CSpinLock::Release(CSpinLock* lock) {
  if (lock == nullptr) return true;
  return CompareAndSwap(lock->word, 1, 0);
}

CSpinLockGuard::CSpinLockGuard(CSpinLock* l, bool acquireNow) : lock(l), held(false) {
  if (acquireNow) Lock(true);
}

CSpinLockGuard::~CSpinLockGuard() { Unlock(); }

bool CSpinLockGuard::Lock(bool wait) {
  if (held) return true;
  if (CSpinLock::Acquire(lock, wait)) held = true;
  return held;
}

bool CSpinLockGuard::Unlock() {
  if (!held) return true;
  const bool released = CSpinLock::Release(lock);
  if (released) held = false;
  return released;
}

void CSpinCondition::Init(CSpinCondition* condition) {
  Word(condition->waiters).store(0);
  Word(condition->signals).store(0);
}

bool CSpinCondition::Wait(CSpinCondition* condition, CSpinLock* lock, int64_t timeoutNs) {
  if (lock == nullptr || Word(lock->word).load() == 0) return false;
  if (Word(condition->signals).load() > Word(condition->waiters).load()) return false;

  int64_t remaining = timeoutNs > 0 ? timeoutNs : -1;
  Word(condition->waiters).fetch_add(1);
  CSpinLock::Release(lock);

  bool woken = false;
  for (;;) {
    if (TakeSignalAbove(condition->signals, 0)) {
      woken = true;
      break;
    }
    if (remaining <= 0) break;
    const int64_t slice = remaining < kWaitSliceNs ? remaining : kWaitSliceNs;
    SleepNanoseconds(slice);
    remaining -= slice;
  }

  Word(condition->waiters).fetch_sub(1);
  // A wake-up given after this waiter stopped looking (or a second one that
  // raced with the one it consumed) would otherwise stay behind with nobody to
  // take it, and make every later Wait fail at once.
  TakeBackSurplus(condition);
  CSpinLock::Acquire(lock, true);
  return woken;
}

void CSpinCondition::Signal(CSpinCondition* condition) {
  const int32_t waiters = Word(condition->waiters).load();
  if (waiters <= 0 || Word(condition->signals).load() >= waiters) return;
  Word(condition->signals).fetch_add(1);
  TakeBackSurplus(condition);
}

void CSpinCondition::Broadcast(CSpinCondition* condition) {
  for (;;) {
    const int32_t waiters = Word(condition->waiters).load();
    if (waiters <= 0) return;
    int32_t signals = Word(condition->signals).load();
    if (Word(condition->signals).compare_exchange_strong(signals, waiters)) break;
  }
  // A waiter may have left between the count's reading and the swap.
  TakeBackSurplus(condition);
}
