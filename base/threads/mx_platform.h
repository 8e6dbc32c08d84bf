#pragma once
// The system primitives behind the Mx layer, one implementation per platform
// (mx_threads_posix.cpp, mx_threads_win32.cpp). Internal to base/: the rest
// of the framework uses mx_threads.h.
#include <cstdint>

#include "base/threads/mx_threads.h"

// Non-recursive system lock; its enter, leave and try-enter are declared in
// mx_threads.h, whose critical section calls them inline.
MxSystemCriticalSection* MxSysCreateSection();
void MxSysDeleteSection(MxSystemCriticalSection* section);

MxSystemConditionVariable* MxSysCreateCondition();
void MxSysDeleteCondition(MxSystemConditionVariable* variable);
// Waits on variable, releasing section (which the caller holds) and taking it
// back. 1 woken, 0 time-out, -1 any other failure.
int32_t MxSysSleepCondition(MxSystemConditionVariable* variable, MxSystemCriticalSection* section,
                            uint32_t ms);
void MxSysWakeCondition(MxSystemConditionVariable* variable);
void MxSysWakeAllCondition(MxSystemConditionVariable* variable);

MxSystemSemaphore* MxSysCreateSemaphore();
void MxSysCloseSemaphore(MxSystemSemaphore* semaphore);
bool MxSysReleaseSemaphore(MxSystemSemaphore* semaphore);
// spin: whether the wait may spin before it sleeps (false for a caller that
// has just spun on its own); where the system sleeps at once it is ignored.
bool MxSysWaitSemaphore(MxSystemSemaphore* semaphore, uint32_t ms, bool spin);
// Takes up to most (> 0) counts that are there; never waits. The number taken.
int32_t MxSysTakeAvailableSemaphore(MxSystemSemaphore* semaphore, int32_t most);

uint32_t MxSysTlsAlloc();  // kMxTlsInvalidIndex on failure
bool MxSysTlsFree(uint32_t index);
bool MxSysTlsSetValue(uint32_t index, void* value);
void* MxSysTlsGetValue(uint32_t index);

// Starts a thread that runs MxThreadRunner::ThreadProcedure(runner). The
// handle is stored in *stored (the runner's field) and in *copy before the new
// thread may touch the runner. False when the system refuses the thread.
bool MxSysStartThread(MxThreadRunner* runner, MxThreadHandle* stored, MxThreadHandle* copy);
bool MxSysSetThreadPriority(MxThreadHandle thread, int32_t priority);
// Names the calling thread for the system and debuggers.
void MxSysSetThreadName(const char* name);
// Called by the thread procedure when the thread's body has ended.
void MxSysThreadEnding();
uint32_t MxSysCurrentThreadId();
bool MxSysThreadTimes(uint32_t threadId, int64_t* userNs, int64_t* kernelNs);
int32_t MxSysGetThreadDescription(uint32_t threadId, char* buffer, int32_t capacity);
// Forces the platform's once-only look-ups.
void MxSysInitStatics();
