#pragma once
// The pool of sleep timers behind SleepNanoseconds. Each record owns one
// platform timer and is used by one sleeping thread at a time; the pool hands
// out the most recently returned record first and only grows, to the largest
// number of threads that slept at once.
#include <atomic>
#include <cstdint>

struct CSleepTimer;  // the platform's timer

struct CSleepTimerRecord {
  CSleepTimerRecord* next = nullptr;
  CSleepTimer* timer = nullptr;
};

class CSleepTimerPool {
 public:
  constexpr CSleepTimerPool() = default;
  CSleepTimerPool(const CSleepTimerPool&) = delete;
  CSleepTimerPool& operator=(const CSleepTimerPool&) = delete;

  // A record from the pool, or a new one with a new timer; null when either
  // cannot be made.
  CSleepTimerRecord* Take();
  void Give(CSleepTimerRecord* record);
  // Records resting in the pool.
  int32_t Size() const;
  // Detaches the whole pool and frees every record and its timer.
  void ReleaseAll();

 private:
  CSleepTimerRecord* PopLocked();

  // Pops and pushes hold this word for a few instructions. A plain
  // compare-and-swap list would suffer the ABA hazard: a thread could swing
  // the head to a record that another thread popped meanwhile.
  mutable std::atomic<bool> busy_{false};
  CSleepTimerRecord* head_ = nullptr;
  int32_t size_ = 0;

  void Lock() const;
  void Unlock() const { busy_.store(false, std::memory_order_release); }
};
