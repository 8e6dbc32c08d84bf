#pragma once
// A 32-bit spin lock word (0 free, 1 held; no owner, no recursion), its scoped
// guard, and a small condition object built on it.
#include <cstdint>

struct CSpinLock {
  int32_t word = 0;

  static void Init(CSpinLock* lock);
  // True at once for a null lock or when the word changes 0 -> 1; without
  // waiting a busy lock gives false, with waiting it backs off until it wins.
  static bool Acquire(CSpinLock* lock, bool wait);
  // True for a null lock; otherwise true only when the word was 1.
  static bool Release(CSpinLock* lock);
  static void Destroy(CSpinLock*) {}
};

struct CSpinLockGuard {
  CSpinLock* lock;
  bool held;

  explicit CSpinLockGuard(CSpinLock* l, bool acquireNow = true);
  ~CSpinLockGuard();
  CSpinLockGuard(const CSpinLockGuard&) = delete;
  CSpinLockGuard& operator=(const CSpinLockGuard&) = delete;

  bool Lock(bool wait = true);
  bool Unlock();
};

struct CSpinCondition {
  int32_t waiters = 0;  // threads waiting
  int32_t signals = 0;  // wake-ups not yet consumed

  static void Init(CSpinCondition* condition);
  // The caller holds lock; returns true when a wake-up was consumed within
  // timeoutNs (0 or less: check once without sleeping). The lock is held again
  // on return.
  static bool Wait(CSpinCondition* condition, CSpinLock* lock, int64_t timeoutNs);
  static void Signal(CSpinCondition* condition);
  static void Broadcast(CSpinCondition* condition);
};
