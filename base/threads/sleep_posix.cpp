#include <errno.h>
#include <sched.h>
#include <time.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <new>

#include "base/threads/sleep.h"
#include "base/threads/sleep_platform.h"

// A timer here is a deadline on the monotonic clock; the record in the pool
// keeps the same take/arm/wait/give cycle as a system timer object.
struct CSleepTimer {
  timespec deadline;
};

namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

timespec AddNanoseconds(timespec t, int64_t ns) {
  t.tv_sec += static_cast<time_t>(ns / kNanosecondsPerSecond);
  t.tv_nsec += static_cast<long>(ns % kNanosecondsPerSecond);
  if (t.tv_nsec >= kNanosecondsPerSecond) {
    t.tv_nsec -= kNanosecondsPerSecond;
    t.tv_sec += 1;
  }
  return t;
}

// Waits until the monotonic deadline, across signal interruptions.
bool SleepUntil(const timespec& deadline) {
  for (;;) {
    const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    if (rc == 0) return true;
    if (rc != EINTR) return false;
  }
}

// The short sleeps are waits of a set length (the decoder's reconstruction
// polls its parse every 120 us): the system's default timer slack of 50 us
// made each such sleep last about half as long again. A thread that sleeps
// on the timers asks once for a slack of 1 us.
void NarrowTimerSlack() {
#if defined(__linux__)
  thread_local bool narrowed = false;
  if (narrowed) return;
  narrowed = true;
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
#endif
}

}  // namespace

CSleepTimer* CreateSleepTimer() { return new (std::nothrow) CSleepTimer{}; }

void DestroySleepTimer(CSleepTimer* timer) { delete timer; }

bool WaitOnSleepTimer(CSleepTimer* timer, int64_t units100ns) {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
  NarrowTimerSlack();
  timer->deadline = AddNanoseconds(now, units100ns * 100);
  return SleepUntil(timer->deadline);
}

void SystemSleepMilliseconds(uint32_t ms) {
  if (ms == 0) {
    sched_yield();  // as the system sleep of 0 gives up the time slice
    return;
  }
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return;
  SleepUntil(AddNanoseconds(now, static_cast<int64_t>(ms) * 1'000'000));
}

void YieldProcessorSlice() { sched_yield(); }

int32_t ReadUsableProcessorCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return 0;
  return CPU_COUNT(&allowed);
}
