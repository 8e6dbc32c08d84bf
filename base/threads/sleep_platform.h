#pragma once
// The platform's high-resolution timers for short sleeps.
#include <cstdint>

struct CSleepTimer;

// A new timer, or null when the system cannot make one.
CSleepTimer* CreateSleepTimer();
void DestroySleepTimer(CSleepTimer* timer);

// Arms the timer once for units100ns units of 100 ns and waits for it. False
// when arming failed or the wait did not end with the timer signalled.
bool WaitOnSleepTimer(CSleepTimer* timer, int64_t units100ns);

// The number of processors the calling process may run on now (its affinity
// mask); 0 when the system does not say.
int32_t ReadUsableProcessorCount();
