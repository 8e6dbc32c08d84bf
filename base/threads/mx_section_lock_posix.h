#pragma once
// The critical section's system lock on Linux: a futex word, 0 free, 1 taken,
// 2 taken with threads that may sleep on it. glibc's mutex costs some 34
// instructions to take and 32 to give back per uncontended turn, behind a
// call each; here a turn is one compare-and-swap in and one exchange out,
// inline. Only a contended entry, and a leave that finds sleepers, call out
// (mx_threads_posix.cpp).
//
// ThreadSanitizer is told that the word is a mutex, so that its lock-order
// and misuse reports keep working.
#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#define MX_SECTION_LOCK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MX_SECTION_LOCK_TSAN 1
#endif
#endif
#if defined(MX_SECTION_LOCK_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

struct MxSystemCriticalSection {
  std::atomic<int32_t> word{0};
};

// Waits for and takes a word that was not free; returns holding it.
void MxSysEnterContendedSection(MxSystemCriticalSection* section);
// Wakes one thread sleeping on the word.
void MxSysWakeSectionSleeper(MxSystemCriticalSection* section);

inline void MxSysEnterSection(MxSystemCriticalSection* section) {
#if defined(MX_SECTION_LOCK_TSAN)
  __tsan_mutex_pre_lock(section, 0);
#endif
  int32_t expected = 0;
  if (!section->word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
    MxSysEnterContendedSection(section);
  }
#if defined(MX_SECTION_LOCK_TSAN)
  __tsan_mutex_post_lock(section, 0, 0);
#endif
}

inline bool MxSysTryEnterSection(MxSystemCriticalSection* section) {
#if defined(MX_SECTION_LOCK_TSAN)
  __tsan_mutex_pre_lock(section, __tsan_mutex_try_lock);
#endif
  int32_t expected = 0;
  const bool taken = section->word.compare_exchange_strong(
      expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
#if defined(MX_SECTION_LOCK_TSAN)
  __tsan_mutex_post_lock(
      section, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
      0);
#endif
  return taken;
}

inline void MxSysLeaveSection(MxSystemCriticalSection* section) {
#if defined(MX_SECTION_LOCK_TSAN)
  __tsan_mutex_pre_unlock(section, 0);
#endif
  if (section->word.exchange(0, std::memory_order_release) == 2) MxSysWakeSectionSleeper(section);
#if defined(MX_SECTION_LOCK_TSAN)
  __tsan_mutex_post_unlock(section, 0);
#endif
}

// Under ThreadSanitizer the word starts a new record, as if destroyed and
// made again; elsewhere nothing. The caller holds it on no thread.
inline void MxSysForgetSectionOrder(MxSystemCriticalSection* section) {
#if defined(MX_SECTION_LOCK_TSAN)
  __tsan_mutex_destroy(section, 0);
  __tsan_mutex_create(section, 0);
#else
  (void)section;
#endif
}
