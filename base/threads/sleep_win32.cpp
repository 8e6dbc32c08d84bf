#include <windows.h>

#include <new>

#include "base/threads/sleep.h"
#include "base/threads/sleep_platform.h"

// A timer is an unnamed manual-reset waitable timer. High resolution is asked
// for first (the default timer resolves only to the scheduler tick) and the
// plain kind taken where the system does not offer it.
struct CSleepTimer {
  HANDLE handle;
};

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

CSleepTimer* CreateSleepTimer() {
  HANDLE handle = CreateWaitableTimerExW(
      nullptr, nullptr, CREATE_WAITABLE_TIMER_MANUAL_RESET | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
      TIMER_ALL_ACCESS);
  if (handle == nullptr) handle = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  if (handle == nullptr) return nullptr;
  CSleepTimer* timer = new (std::nothrow) CSleepTimer{handle};
  if (timer == nullptr) CloseHandle(handle);
  return timer;
}

void DestroySleepTimer(CSleepTimer* timer) {
  if (timer == nullptr) return;
  CloseHandle(timer->handle);
  delete timer;
}

bool WaitOnSleepTimer(CSleepTimer* timer, int64_t units100ns) {
  LARGE_INTEGER due;
  due.QuadPart = -units100ns;  // negative: relative to now
  if (!SetWaitableTimer(timer->handle, &due, 0, nullptr, nullptr, FALSE)) return false;
  return WaitForSingleObject(timer->handle, INFINITE) == WAIT_OBJECT_0;
}

void SystemSleepMilliseconds(uint32_t ms) { Sleep(ms); }

void YieldProcessorSlice() { SwitchToThread(); }

int32_t ReadUsableProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  int32_t count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}
