#pragma once
// Whether the waiters of one object (a semaphore, a task queue) should spin
// before they sleep, learned from how its recent spins ended. A spin pays
// when what it waits for comes within it: the hand-over then costs neither
// side a system call. A wait for something that comes at a slow pace (a
// picture every 33 ms) loses every spin, so after a few unanswered spins in a
// row the waiters sleep at once, and only a short spin now and then looks
// whether hand-overs have become quick again; one answered spin gives the
// full spin back, and so does a sleep that ended soon after it began (a
// spin would have been answered), for the waiters that report their sleeps
// (the semaphores; a task queue's wakes are often for nothing, see
// CTaskMasterQueue::Pop).
//
// The history is a hint read and written with relaxed operations by every
// waiter of the object: a lost update only shifts one wait's spin.
#include <atomic>
#include <cstdint>

class CSpinHistory {
 public:
  // Unanswered spins in a row after which the waiters skip the spin; each
  // one before halves the spin.
  static constexpr int32_t kSkipAfter = 3;
  // While skipping, one wait in this many spins all the same, the shortest
  // spin, to see whether hand-overs have become quick again.
  static constexpr int32_t kProbeEvery = 8;
  // A sleep shorter than this (about what a full spin lasts) would have
  // been a spin's answer.
  static constexpr int64_t kSoonNs = 50'000;

  // The share of a full spin of full steps that this wait spins before it
  // sleeps; 0: sleep at once. A wait that spins (a result above 0) tells
  // how its spin ended with Answered or Unanswered.
  int32_t Budget(int32_t full) {
    int32_t misses = mMisses.load(std::memory_order_relaxed);
    if (misses < kSkipAfter) return Shortened(full, misses);
    if (++misses < kSkipAfter + kProbeEvery) {
      mMisses.store(misses, std::memory_order_relaxed);
      return 0;
    }
    mMisses.store(kSkipAfter, std::memory_order_relaxed);
    return Shortened(full, kSkipAfter - 1);
  }

  // The spin took what it waited for.
  void Answered() {
    if (mMisses.load(std::memory_order_relaxed) != 0) mMisses.store(0, std::memory_order_relaxed);
  }

  // The spin ended without it: the waiter goes to sleep.
  void Unanswered() {
    const int32_t misses = mMisses.load(std::memory_order_relaxed);
    if (misses < kSkipAfter) mMisses.store(misses + 1, std::memory_order_relaxed);
  }

  // A waiter that did not spin, or spun in vain, was woken after sleeping
  // ns nanoseconds.
  void Slept(int64_t ns) {
    if (ns < kSoonNs) Answered();
  }

  // full halved halves times, at least 1 (0 for full <= 0).
  static constexpr int32_t Shortened(int32_t full, int32_t halves) {
    return full <= 0 ? 0 : (full >> halves > 0 ? full >> halves : 1);
  }

 private:
  std::atomic<int32_t> mMisses{0};
};
