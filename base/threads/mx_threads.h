#pragma once
// The Mx platform layer: the only place where the framework touches the
// system's thread and lock primitives. A recursion-counting critical section
// with its scoped lock, a counting semaphore, a condition variable that hands
// the section's recursion over while it waits, a few atomics, thread-local
// storage whose values are destroyed when an Mx thread ends, and
// MxThreadRunner, the base of every thread the framework starts.
//
// Every time-out is a relative span in nanoseconds: 0 polls, a negative span
// waits without limit.
#include <atomic>
#include <cstdint>

// The system objects behind the wrappers; each platform file defines them.
struct MxSystemCriticalSection;
struct MxSystemConditionVariable;
struct MxSystemSemaphore;

// The whole-millisecond wait of a system call for a span in nanoseconds:
// 0 for 0, kMxInfiniteWait for a negative span, otherwise rounded up, at least
// 1 and at most 0x7FFFFFFF.
inline constexpr uint32_t kMxInfiniteWait = 0xFFFFFFFFu;
uint32_t MxTimeoutToMilliseconds(int64_t timeoutNs);

// The system lock underneath a critical section. The lock is not recursive:
// the section keeps its own recursion, so a nested entry costs no system call.
// On Windows it is an SRW lock behind these calls (mx_threads_win32.cpp); on
// Linux a futex word whose uncontended turns are inline.
#if defined(_WIN32)
void MxSysEnterSection(MxSystemCriticalSection* section);
void MxSysLeaveSection(MxSystemCriticalSection* section);
bool MxSysTryEnterSection(MxSystemCriticalSection* section);
void MxSysForgetSectionOrder(MxSystemCriticalSection* section);
#else
#include "base/threads/mx_section_lock_posix.h"
#endif

// A value that tells the calling thread from every other live thread (never
// 0): the address of a thread-local byte.
inline thread_local char tMxThreadTag = 0;
inline uintptr_t MxCurrentThreadTag() { return reinterpret_cast<uintptr_t>(&tMxThreadTag); }

// Recursive critical section that counts its depth (the number of nested
// entries of the owning thread; 0 when free). The depth is changed only by
// the owner.
struct MxCriticalSection {
  MxSystemCriticalSection* section = nullptr;
  int32_t depth = 0;
  // The owning thread's tag, 0 when free. Set by a thread that has just taken
  // the system lock and cleared by the owner before it releases it; any other
  // thread only compares it with its own tag, which it never finds there
  // unless it is the owner, so relaxed order is enough.
  std::atomic<uintptr_t> owner{0};

  // Allocates and initialises the system section; the int is not used.
  void Init(int32_t unused = 0);
  void Delete();
  // Enters (blocking); returns the new depth (1 for a first entry).
  int32_t Enter() {
    const uintptr_t self = MxCurrentThreadTag();
    if (owner.load(std::memory_order_relaxed) != self) {
      MxSysEnterSection(section);
      owner.store(self, std::memory_order_relaxed);
    }
    return ++depth;
  }
  void Leave() {
    if (--depth == 0) {
      owner.store(0, std::memory_order_relaxed);
      MxSysLeaveSection(section);
    }
  }
  // Enters only when no thread holds the section, the calling one included:
  // a thread that already holds it gets false and keeps its depth.
  bool TryEnter() {
    const uintptr_t self = MxCurrentThreadTag();
    if (owner.load(std::memory_order_relaxed) == self) return false;
    if (!MxSysTryEnterSection(section)) return false;
    owner.store(self, std::memory_order_relaxed);
    depth = 1;
    return true;
  }
  // Whether the calling thread holds the section.
  bool IsHeldByCaller() const {
    return owner.load(std::memory_order_relaxed) == MxCurrentThreadTag();
  }
  // For a section in an object that a pool hands out again, called while no
  // thread holds it: the race detector's record of the orders it was taken
  // in starts afresh, so that one owner's order is not held against the
  // next, whose use never overlaps it. Nothing in other builds.
  void ForgetLockOrder() {
    if (section != nullptr) MxSysForgetSectionOrder(section);
  }
};

// Enters at construction, leaves at destruction when still held. Methods
// whose names end in Locked expect the caller to hold such a lock.
struct MxScopedLock {
  MxCriticalSection* section;
  bool held;

  explicit MxScopedLock(MxCriticalSection* s) : section(s), held(true) { section->Enter(); }
  ~MxScopedLock() {
    if (held) section->Leave();
  }
  MxScopedLock(const MxScopedLock&) = delete;
  MxScopedLock& operator=(const MxScopedLock&) = delete;

  // Leaves early; the destructor then leaves nothing.
  void Unlock() {
    if (held) {
      held = false;
      section->Leave();
    }
  }

 protected:
  MxScopedLock(MxCriticalSection* s, bool lockNow) : section(s), held(false) {
    if (lockNow && section) {
      section->Enter();
      held = true;
    }
  }
};

// Unnamed counting semaphore, count 0 at creation, maximum 0x7FFFFFFF.
struct MxSemaphore {
  MxSystemSemaphore* handle = nullptr;

  bool Create();
  void Close();
  // Adds one count; false when the maximum is reached or there is no
  // semaphore.
  bool Release();
  // True only when a count was taken within the time-out; not alertable.
  bool Wait(int64_t timeoutNs);
  // Wait for a caller that has just spun on its own for what releases the
  // semaphore: sleeps without spinning again first.
  bool WaitAfterSpin(int64_t timeoutNs);
  // Takes up to most counts that are there without waiting, as that many
  // Wait(0) calls would; the number taken (0 without a semaphore or for
  // most <= 0).
  int32_t TakeAvailable(int32_t most);
};

// Condition variable that cooperates with MxCriticalSection's depth.
struct MxConditionVariable {
  MxSystemConditionVariable* variable = nullptr;

  void Init();
  void Delete();
  // The caller holds section (at any depth). Releases it completely for the
  // wait (other threads may enter it, their Enter returning 1), then takes it
  // back at the caller's depth. True when woken, false on time-out. A section
  // that the calling thread does not hold gives false at once without
  // waiting. Wake-ups may be spurious: callers loop on their condition.
  bool Sleep(MxCriticalSection* section, int64_t timeoutNs);
  void Wake();
  void WakeAll();
};

// Atomics with full ordering on plain 32-bit and pointer cells.
int32_t MxAtomicAdd(int32_t n, int32_t* counter);  // returns the new value
bool MxAtomicCompareAndSwap32(int32_t expected, int32_t desired, int32_t* target);
bool MxAtomicCompareAndSwapPointer(void* expected, void* desired, void** target);
void MxAtomicStore32(int32_t* target, int32_t value);

// Thread-local storage. An index with a destructor gets its non-null value
// handed to the destructor when an Mx thread ends (threads not started by
// MxThreadRunner do not run them).
using MxTlsDestructor = void (*)(void* value);
inline constexpr uint32_t kMxTlsInvalidIndex = 0xFFFFFFFFu;
// kMxTlsInvalidIndex when the system has no index left.
uint32_t MxTlsAlloc(MxTlsDestructor destructor);
bool MxTlsFree(uint32_t index);
bool MxTlsSetValue(uint32_t index, void* value);
void* MxTlsGetValue(uint32_t index);
// Number of registered TLS destructors (for tests).
int32_t MxTlsRegisteredDestructorCount();

using MxThreadHandle = void*;

// Base of every thread the framework starts. A started runner belongs to its
// thread: the thread procedure deletes it after Run returns (or throws), so
// nothing may use it afterwards.
class MxThreadRunner {
 public:
  // Told when the runner's thread has finished its body and TLS destructors.
  class Notifier {
   public:
    virtual ~Notifier();
    virtual void OnThreadFinished(MxThreadRunner* runner) = 0;
  };

  MxThreadRunner();
  MxThreadRunner(const MxThreadRunner&) = delete;
  MxThreadRunner& operator=(const MxThreadRunner&) = delete;

  // Creates the thread, running at once, and returns its handle. Throws
  // MxGenericException (code -1, "MxError") when the thread cannot be made.
  virtual MxThreadHandle Start();
  // The thread's body.
  virtual void Run() = 0;
  // Names the calling thread (call it on the runner's own thread). A null
  // name does nothing.
  virtual void SetName(const char* name);
  // Sets the priority of the runner's thread (1 = above normal).
  virtual bool SetPriority(uint8_t priority);
  // Destructors of runners may throw; the thread procedure swallows it.
  virtual ~MxThreadRunner() noexcept(false);

  MxThreadHandle GetThread() const { return mThread; }
  Notifier* GetNotifier() const { return mNotifier; }
  void SetNotifier(Notifier* notifier) { mNotifier = notifier; }

  // The thread procedure of every started runner (public for the platform
  // start code; not for other callers).
  static uint32_t ThreadProcedure(MxThreadRunner* runner);

 protected:
  MxThreadHandle mThread;
  Notifier* mNotifier;
};

// The calling thread's system id.
uint32_t MxGetCurrentThreadId();
// User and kernel time of a thread of this process in ns; both 0 and false
// on failure.
bool MxGetThreadTimes(uint32_t threadId, int64_t* userNs, int64_t* kernelNs);
// The full name given to a thread of this process with SetName (Linux keeps
// only 15 bytes in the system, so the full name is remembered here). Copies at
// most capacity - 1 bytes and a NUL; returns the length copied, -1 when the
// thread has no name.
int32_t MxGetThreadDescription(uint32_t threadId, char* buffer, int32_t capacity);
// SleepNanoseconds.
void MxSleep(int64_t ns);
// The raw performance counter in nanoseconds (not calibrated).
int64_t MxGetPreciseTime();

// Priorities of the calling thread, in steps from the process's normal one:
// 0 normal, -1 below normal, 1 above normal (Windows' thread priorities).
// Linux has no such classes under SCHED_OTHER: a step is one nice level
// from the process's own (the main thread's), which is the nearest
// equivalent; raising above it needs privileges and then fails.
inline constexpr int32_t kMxThreadPriorityBelowNormal = -1;
inline constexpr int32_t kMxThreadPriorityNormal = 0;
bool MxSetCurrentThreadPriority(int32_t priority);
// The calling thread's priority in the same steps.
int32_t MxGetCurrentThreadPriority();
// Asks that the calling thread, when it wakes while every processor is busy,
// run at once instead of at the end of the running thread's time slice (a
// thread that others wait on and that runs in short bursts: the decoder's
// run thread hands out the next picture's work). Linux: a short time slice
// of the fair scheduler (100 us), which lets a waking thread preempt one
// with the default slice; off restores the default. Windows boosts a thread
// whose wait completes already: nothing to do. False when the system
// refuses or has no such control.
bool MxSetCurrentThreadShortSlices(bool on);

// When set, every Mx thread raises its own priority before running.
void MxSetRaisedThreadPriority(bool raised);
bool MxGetRaisedThreadPriority();
// The Mx level, 5 at start; the setter accepts 1 to 5 and ignores others.
void MxSetLevel(int32_t level);
int32_t MxGetLevel();

struct MxThreadStampRecord {
  const void* pointer = nullptr;
  int32_t value = 0;
  int32_t serial = 0;     // process-wide, the first stamp is 1
  uint32_t threadId = 0;  // the thread that made the stamp
};
void MxThreadStamp(MxThreadStampRecord* record, const void* pointer, int32_t value);

// "text (path:line)" in the next of 8 rotating 2048-byte buffers of the
// calling thread (at most 2047 characters); "text(BUFSMALL)" when the two
// strings do not fit. The text stays valid until the thread has made 8 more.
const char* MxFormatSourceMessage(const char* path, int32_t line, const char* text);
