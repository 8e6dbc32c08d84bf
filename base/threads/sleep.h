#pragma once
// Precise short sleeps. The system sleep only resolves to the scheduler tick
// (about 15 ms), so spans below that go through high-resolution waitable
// timers kept in a process-wide pool: a sleep creates no system object in the
// steady state.
#include <cstdint>

// Sleeps ns nanoseconds; nothing for ns <= 0.
void SleepNanoseconds(int64_t ns);
void SleepMicroseconds(int64_t us);
void SleepMilliseconds(int32_t ms);

// The system sleep, whole milliseconds (rounded up by the callers above).
void SystemSleepMilliseconds(uint32_t ms);

// Gives the rest of the time slice to another ready thread.
void YieldProcessorSlice();

// Closes every pooled timer; run once at process exit by the at-exit list.
void ReleaseSleepTimerPool();

// Number of timer records currently resting in the pool (for tests).
int32_t SleepTimerPoolSize();

// One step of the shared spin back-off; attempt counts from 0 in the caller's
// loop. Pauses while attempt < P + 2 on a multi-processor machine, then yields,
// then sleeps 100 ns.
void SpinBackOff(int32_t attempt);

// One processor pause of a spin-wait loop (nothing where the processor has
// no such hint).
void PauseProcessor();

// True when the process may run on more than one processor (read once, at
// the first call). On a single processor a spin-wait only keeps the thread
// it waits for from running: the waiters that spin before they sleep skip
// the spin there.
bool SpinWaitingPays();

// The processors the process may run on, read once at the first call (the
// machine's count where the system does not report the process's mask).
int32_t UsableProcessorCount();

// What one SpinBackOff step does for a processor count (for tests).
enum class SpinBackOffStep { Pause, Yield, Sleep };
SpinBackOffStep SpinBackOffStepFor(int32_t attempt, int32_t processorCount);
