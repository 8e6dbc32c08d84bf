#include "base/threads/sleep.h"

#include <new>

#include "base/system/cpu_features.h"
#include "base/threads/sleep_platform.h"
#include "base/threads/sleep_timer_pool.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TARNIX_PAUSE() _mm_pause()
#else
#define TARNIX_PAUSE() ((void)0)
#endif

namespace {

// Spans from here on go to the system sleep: its tick resolution is good
// enough for them.
constexpr int64_t kTimerLimitNs = 15'000'000;

constinit CSleepTimerPool gTimerPool;

// The system sleep for ns, rounded up to whole milliseconds. Spans beyond the
// 32-bit millisecond range are clamped below the "forever" value.
void SystemSleepNanoseconds(int64_t ns) {
  if (ns <= 0) return;
  int64_t ms = ns / 1'000'000 + (ns % 1'000'000 != 0 ? 1 : 0);
  if (ms > 0xFFFFFFFEll) ms = 0xFFFFFFFEll;
  SystemSleepMilliseconds(static_cast<uint32_t>(ms));
}

// Frees the pool after everything else at exit: this object is constructed
// before the program's entry point, so its destructor runs after the at-exit
// handlers registered while the program ran.
struct CTimerPoolExitCleanup {
  ~CTimerPoolExitCleanup() { gTimerPool.ReleaseAll(); }
} gTimerPoolExitCleanup;

}  // namespace

void CSleepTimerPool::Lock() const {
  for (int32_t attempt = 0;; ++attempt) {
    bool expected = false;
    if (!busy_.load(std::memory_order_relaxed) &&
        busy_.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
      return;
    }
    // Not SpinBackOff: its last step sleeps, which would come back here.
    if (attempt < 64) {
      TARNIX_PAUSE();
    } else {
      YieldProcessorSlice();
    }
  }
}

CSleepTimerRecord* CSleepTimerPool::PopLocked() {
  CSleepTimerRecord* record = head_;
  if (record != nullptr) {
    head_ = record->next;
    record->next = nullptr;
    --size_;
  }
  return record;
}

CSleepTimerRecord* CSleepTimerPool::Take() {
  Lock();
  CSleepTimerRecord* record = PopLocked();
  Unlock();
  if (record != nullptr) return record;

  record = new (std::nothrow) CSleepTimerRecord;
  if (record == nullptr) return nullptr;
  record->timer = CreateSleepTimer();
  if (record->timer == nullptr) {
    delete record;
    return nullptr;
  }
  return record;
}

void CSleepTimerPool::Give(CSleepTimerRecord* record) {
  if (record == nullptr) return;
  Lock();
  record->next = head_;
  head_ = record;
  ++size_;
  Unlock();
}

int32_t CSleepTimerPool::Size() const {
  Lock();
  const int32_t size = size_;
  Unlock();
  return size;
}

void CSleepTimerPool::ReleaseAll() {
  Lock();
  CSleepTimerRecord* record = head_;
  head_ = nullptr;
  size_ = 0;
  Unlock();
  while (record != nullptr) {
    CSleepTimerRecord* next = record->next;
    DestroySleepTimer(record->timer);
    delete record;
    record = next;
  }
}

void SleepNanoseconds(int64_t ns) {
  if (ns <= 0) return;
  if (ns >= kTimerLimitNs) {
    SystemSleepNanoseconds(ns);
    return;
  }
  CSleepTimerRecord* record = gTimerPool.Take();
  if (record == nullptr) {
    SystemSleepNanoseconds(ns);
    return;
  }
  const bool slept = WaitOnSleepTimer(record->timer, (ns + 99) / 100);
  gTimerPool.Give(record);
  if (!slept) SystemSleepNanoseconds(ns);
}

void SleepMicroseconds(int64_t us) {
  if (us <= 0) return;
  if (us < 15'000) {
    SleepNanoseconds(us * 1'000);
    return;
  }
  SystemSleepNanoseconds(us > INT64_MAX / 1'000 ? INT64_MAX : us * 1'000);
}

void SleepMilliseconds(int32_t ms) {
  if (ms <= 0) return;
  if (ms < 15) {
    SleepNanoseconds(static_cast<int64_t>(ms) * 1'000'000);
    return;
  }
  SystemSleepMilliseconds(static_cast<uint32_t>(ms));
}

void ReleaseSleepTimerPool() { gTimerPool.ReleaseAll(); }

int32_t SleepTimerPoolSize() { return gTimerPool.Size(); }

SpinBackOffStep SpinBackOffStepFor(int32_t attempt, int32_t processorCount) {
  const int64_t p = processorCount < 1 ? 1 : processorCount;
  if (p > 1 && attempt < p + 2) return SpinBackOffStep::Pause;
  const int64_t yieldLimit = 2 * (p + 2) > 20 ? 2 * (p + 2) : 20;
  if (attempt < yieldLimit) return SpinBackOffStep::Yield;
  return SpinBackOffStep::Sleep;
}

void PauseProcessor() { TARNIX_PAUSE(); }

int32_t UsableProcessorCount() {
  // A process whose mask the system does not report counts the machine's.
  static const int32_t count = [] {
    const int32_t usable = ReadUsableProcessorCount();
    return usable == 0 ? GetProcessorCount() : usable;
  }();
  return count;
}

bool SpinWaitingPays() { return UsableProcessorCount() > 1; }

void SpinBackOff(int32_t attempt) {
  switch (SpinBackOffStepFor(attempt, GetProcessorCount())) {
    case SpinBackOffStep::Pause:
      TARNIX_PAUSE();
      break;
    case SpinBackOffStep::Yield:
      YieldProcessorSlice();
      break;
    case SpinBackOffStep::Sleep:
      SleepNanoseconds(100);
      break;
  }
}
