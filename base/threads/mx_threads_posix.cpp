// The Mx primitives on Linux: a futex lock word for the critical section
// (mx_section_lock_posix.h; the section keeps its own recursion), a condition
// variable on a futex sequence word, a futex counting semaphore, pthread keys
// for TLS, detached pthreads for runners.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "base/threads/mx_platform.h"
#include "base/threads/sleep.h"
#include "base/threads/spin_history.h"

// A wait reads the sequence under the section's lock and sleeps while it has
// not changed; a wake advances it, so a wake that comes between the read and
// the sleep is not lost. Sleepers counts the threads from their read until
// they are awake again, so that a wake with nobody waiting makes no system
// call.
struct MxSystemConditionVariable {
  std::atomic<int32_t> sequence{0};
  std::atomic<int32_t> sleepers{0};
};

// A counting semaphore that lives in user space, with a futex word on which
// committed waiters sleep. `count` is the semaphore's count while it is >= 0;
// below 0 it counts the waiters that have committed to sleep. A release that
// finds committed waiters posts one wake-up token and wakes one sleeper; a
// release without waiters, and a take of an available count, are a single
// atomic operation. (A mutex + condition variable semaphore serialises every
// release and take of a busy semaphore on its mutex: a lock convoy when many
// threads use it; and a releaser that woke every time some thread was asleep
// would pay a system call per release while the woken thread is still on its
// way.) A waiter spins briefly before it commits, so that a count that
// comes soon is taken without any system call on either side; the spin
// adapts to whether the recent spins on this semaphore were answered
// (spin_history.h), so that a semaphore released at a slow pace puts its
// waiters to sleep at once.
//
// Every hand-over goes through an atomic read-modify-write with release and
// acquire order (the count, or the token word for a sleeper), so the
// happens-before from releasing to taking thread is carried by the atomics
// themselves, which ThreadSanitizer follows; the system calls only sleep and
// wake.
struct MxSystemSemaphore {
  // 64 bits, so that a release can add first and check the maximum after:
  // the word cannot overflow, and a release refused at the maximum only
  // ever shows a count that was briefly one too high.
  alignas(64) std::atomic<int64_t> count{0};
  // Wake-up tokens posted for committed waiters and not yet taken; the futex
  // word.
  alignas(64) std::atomic<int32_t> tokens{0};
  // How the recent spins of its waiters ended. Written only by waiters on
  // their way to sleep or just woken, so it shares the sleepers' line.
  CSpinHistory spin;
};

namespace {

// The absolute CLOCK_MONOTONIC time ms from now.
timespec DeadlineAfter(uint32_t ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += static_cast<time_t>(ms / 1000);
  ts.tv_nsec += static_cast<decltype(ts.tv_nsec)>(ms % 1000) * 1000000;
  if (ts.tv_nsec >= 1000000000) {
    ts.tv_nsec -= 1000000000;
    ts.tv_sec += 1;
  }
  return ts;
}

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) &&
                  std::atomic<int32_t>::is_always_lock_free,
              "a futex word must be a plain 32-bit int");
static_assert(std::atomic<int64_t>::is_always_lock_free, "the count must be lock-free");

constexpr int64_t kMaxSemaphoreCount = 0x7FFFFFFF;

// The busy wait before a waiter commits to sleep: pauses in all (some tens
// of microseconds), the most pauses between two looks at the count, and
// yields after them. A count that comes within that span costs the releaser
// no system call and the waiter no trip through the scheduler. The spin's
// history shortens both, or skips them, while spins go unanswered.
constexpr int32_t kSemaphoreSpinPauses = 2000;
constexpr int32_t kSemaphoreSpinMaxStep = 16;
constexpr int32_t kSemaphoreSpinYields = 8;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool IsPast(const timespec& deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec ||
         (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

int32_t* FutexWord(std::atomic<int32_t>& word) { return reinterpret_cast<int32_t*>(&word); }

// Sleeps while the word holds expected, at most until the absolute
// CLOCK_MONOTONIC deadline (null: no limit). 0 when woken, otherwise the
// error: EAGAIN (the word had changed), EINTR (a signal), ETIMEDOUT.
int FutexWait(std::atomic<int32_t>& word, int32_t expected, const timespec* deadline) {
  // FUTEX_WAIT_BITSET takes an absolute time-out on CLOCK_MONOTONIC.
  const long rc = syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG,
                          expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
  return rc == 0 ? 0 : errno;
}

// false only on time-out; wake-ups, signals and a changed word return true
// (the caller looks again).
bool FutexWaitUntil(std::atomic<int32_t>& word, int32_t expected, const timespec* deadline) {
  return FutexWait(word, expected, deadline) != ETIMEDOUT;
}

void FutexWake(std::atomic<int32_t>& word, int32_t count) {
  syscall(SYS_futex, FutexWord(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0);
}

// Takes a count while it is positive; never waits.
bool TryTakeCount(MxSystemSemaphore* semaphore) {
  int64_t count = semaphore->count.load(std::memory_order_relaxed);
  while (count > 0) {
    if (semaphore->count.compare_exchange_weak(count, count - 1, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// Takes a posted wake-up token; never waits.
bool TryTakeToken(MxSystemSemaphore* semaphore) {
  int32_t tokens = semaphore->tokens.load(std::memory_order_relaxed);
  while (tokens > 0) {
    if (semaphore->tokens.compare_exchange_weak(tokens, tokens - 1, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// A committed waiter's sleep: true with a token taken, false at the deadline
// (null: none) without one.
bool WaitForToken(MxSystemSemaphore* semaphore, const timespec* deadline) {
  for (;;) {
    if (TryTakeToken(semaphore)) return true;
    if (!FutexWaitUntil(semaphore->tokens, 0, deadline)) return TryTakeToken(semaphore);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Critical section and condition variable

MxSystemCriticalSection* MxSysCreateSection() {
  auto* s = new MxSystemCriticalSection;
#if defined(MX_SECTION_LOCK_TSAN)
  __tsan_mutex_create(s, 0);
#endif
  return s;
}

void MxSysDeleteSection(MxSystemCriticalSection* section) {
#if defined(MX_SECTION_LOCK_TSAN)
  __tsan_mutex_destroy(section, 0);
#endif
  delete section;
}

namespace {

// Looks at the word this many times (a pause apart) before sleeping: a holder
// that is running gives a section back within that span.
constexpr int32_t kSectionSpins = 100;

}  // namespace

void MxSysEnterContendedSection(MxSystemCriticalSection* section) {
  for (int32_t i = 0; i < kSectionSpins; ++i) {
    CpuRelax();
    int32_t word = section->word.load(std::memory_order_relaxed);
    if (word == 0 && section->word.compare_exchange_weak(word, 1, std::memory_order_acquire,
                                                         std::memory_order_relaxed)) {
      return;
    }
  }
  // Sleep, marking the word 2 on every try: a thread woken here cannot know
  // whether others still sleep on it.
  while (section->word.exchange(2, std::memory_order_acquire) != 0)
    FutexWait(section->word, 2, nullptr);
}

void MxSysWakeSectionSleeper(MxSystemCriticalSection* section) { FutexWake(section->word, 1); }

MxSystemConditionVariable* MxSysCreateCondition() { return new MxSystemConditionVariable; }

void MxSysDeleteCondition(MxSystemConditionVariable* variable) { delete variable; }

int32_t MxSysSleepCondition(MxSystemConditionVariable* variable, MxSystemCriticalSection* section,
                            uint32_t ms) {
  timespec deadline{};
  if (ms != kMxInfiniteWait) deadline = DeadlineAfter(ms);
  // The count before the read, and both sequentially consistent, against a
  // wake's advance before its look at the count: either the wake sees this
  // sleeper, or this sleeper reads the advanced sequence and does not sleep.
  variable->sleepers.fetch_add(1, std::memory_order_seq_cst);
  const int32_t seen = variable->sequence.load(std::memory_order_seq_cst);
  MxSysLeaveSection(section);
  const int error = FutexWait(variable->sequence, seen, ms != kMxInfiniteWait ? &deadline : nullptr);
  variable->sleepers.fetch_sub(1, std::memory_order_relaxed);
  // As any entry: the waker often still holds the section, and gives it back
  // within the spin of a contended entry.
  MxSysEnterSection(section);
  // A changed sequence and a signal count as a wake-up (callers loop).
  if (error == 0 || error == EAGAIN || error == EINTR) return 1;
  return error == ETIMEDOUT ? 0 : -1;
}

namespace {

// Advances the sequence, then wakes up to count sleepers when there are any.
void WakeConditionSleepers(MxSystemConditionVariable* variable, int32_t count) {
  variable->sequence.fetch_add(1, std::memory_order_seq_cst);
  if (variable->sleepers.load(std::memory_order_seq_cst) > 0) FutexWake(variable->sequence, count);
}

}  // namespace

void MxSysWakeCondition(MxSystemConditionVariable* variable) {
  WakeConditionSleepers(variable, 1);
}

void MxSysWakeAllCondition(MxSystemConditionVariable* variable) {
  WakeConditionSleepers(variable, INT32_MAX);
}

// ---------------------------------------------------------------------------
// Semaphore

int32_t MxSysTakeAvailableSemaphore(MxSystemSemaphore* semaphore, int32_t most) {
  int64_t count = semaphore->count.load(std::memory_order_relaxed);
  while (count > 0) {
    const int32_t taken = count < most ? static_cast<int32_t>(count) : most;
    if (semaphore->count.compare_exchange_weak(count, count - taken, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
      return taken;
    }
  }
  return 0;
}

MxSystemSemaphore* MxSysCreateSemaphore() { return new (std::nothrow) MxSystemSemaphore; }

void MxSysCloseSemaphore(MxSystemSemaphore* semaphore) { delete semaphore; }

bool MxSysReleaseSemaphore(MxSystemSemaphore* semaphore) {
  const int64_t count = semaphore->count.fetch_add(1, std::memory_order_release);
  if (count >= kMaxSemaphoreCount) {
    semaphore->count.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  if (count < 0) {
    // A waiter has committed to sleep (or is about to): hand it a token.
    semaphore->tokens.fetch_add(1, std::memory_order_release);
    FutexWake(semaphore->tokens, 1);
  }
  return true;
}

namespace {

// The spin before a waiter commits: true with a count taken. Its length is
// the share of the full spin that the semaphore's spin history grants, and
// its end is told to the history.
bool SpinForCount(MxSystemSemaphore* semaphore, const timespec* deadline) {
  const int32_t yields = semaphore->spin.Budget(kSemaphoreSpinYields);
  if (yields == 0) return false;
  // Busy wait first, polling at growing intervals: spinning threads must not
  // keep taking the line away from the releaser. Not on a single processor,
  // where the releaser cannot run meanwhile.
  const int32_t pauses =
      SpinWaitingPays() ? kSemaphoreSpinPauses * yields / kSemaphoreSpinYields : 0;
  int32_t step = 1;
  for (int32_t spent = 0; spent < pauses; spent += step) {
    for (int32_t i = 0; i < step; ++i) CpuRelax();
    if (step < kSemaphoreSpinMaxStep) step *= 2;
    if (semaphore->count.load(std::memory_order_relaxed) > 0 && TryTakeCount(semaphore)) {
      semaphore->spin.Answered();
      return true;
    }
  }
  // Then give the processor away a few times: when more threads are ready
  // than there are processors, the releaser may be one of them.
  for (int32_t i = 0; i < yields && !(deadline != nullptr && IsPast(*deadline)); ++i) {
    sched_yield();
    if (semaphore->count.load(std::memory_order_relaxed) > 0 && TryTakeCount(semaphore)) {
      semaphore->spin.Answered();
      return true;
    }
  }
  semaphore->spin.Unanswered();
  return false;
}

}  // namespace

bool MxSysWaitSemaphore(MxSystemSemaphore* semaphore, uint32_t ms, bool spin) {
  if (TryTakeCount(semaphore)) return true;
  if (ms == 0) return false;
  const bool timed = ms != kMxInfiniteWait;
  timespec deadline{};
  if (timed) deadline = DeadlineAfter(ms);
  if (spin && SpinForCount(semaphore, timed ? &deadline : nullptr)) return true;
  // Commit: take a count, or register as a sleeper by driving it below 0.
  if (semaphore->count.fetch_sub(1, std::memory_order_acquire) > 0) return true;
  const int64_t sleptFrom = spin ? MonotonicNs() : 0;
  if (WaitForToken(semaphore, ms != kMxInfiniteWait ? &deadline : nullptr)) {
    if (spin) semaphore->spin.Slept(MonotonicNs() - sleptFrom);
    return true;
  }
  // Timed out: withdraw the registration while it still stands. When a
  // release has already counted this waiter (the count is back at 0 or
  // above), its token is on the way: take it, and with it the count.
  int64_t count = semaphore->count.load(std::memory_order_relaxed);
  for (;;) {
    if (count < 0) {
      if (semaphore->count.compare_exchange_weak(count, count + 1, std::memory_order_relaxed,
                                                 std::memory_order_relaxed)) {
        return false;
      }
    } else {
      return WaitForToken(semaphore, nullptr);
    }
  }
}

uint32_t MxSysTlsAlloc() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return kMxTlsInvalidIndex;
  return static_cast<uint32_t>(key);
}

bool MxSysTlsFree(uint32_t index) {
  return index != kMxTlsInvalidIndex && pthread_key_delete(static_cast<pthread_key_t>(index)) == 0;
}

bool MxSysTlsSetValue(uint32_t index, void* value) {
  return pthread_setspecific(static_cast<pthread_key_t>(index), value) == 0;
}

void* MxSysTlsGetValue(uint32_t index) {
  return pthread_getspecific(static_cast<pthread_key_t>(index));
}

// ---------------------------------------------------------------------------
// Threads

static_assert(sizeof(pthread_t) <= sizeof(MxThreadHandle), "pthread_t must fit a handle");

namespace {

// The new thread waits at this gate until Start has stored the handle in the
// runner: a short body may otherwise finish and delete the runner first.
struct StartGate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  MxThreadRunner* runner = nullptr;
};

void* PosixThreadEntry(void* argument) {
  MxThreadRunner* runner;
  {
    std::unique_ptr<std::shared_ptr<StartGate>> holder(
        static_cast<std::shared_ptr<StartGate>*>(argument));
    StartGate& gate = **holder;
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.opened.wait(lock, [&] { return gate.open; });
    runner = gate.runner;
  }
  MxThreadRunner::ThreadProcedure(runner);
  return nullptr;
}

MxThreadHandle ToHandle(pthread_t thread) {
  MxThreadHandle handle = nullptr;
  std::memcpy(&handle, &thread, sizeof(thread));
  return handle;
}

pthread_t FromHandle(MxThreadHandle handle) {
  pthread_t thread{};
  std::memcpy(&thread, &handle, sizeof(thread));
  return thread;
}

// Full thread names by thread id: the system keeps 15 bytes.
std::mutex& NameMutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<uint32_t, std::string>& NameTable() {
  static auto* table = new std::unordered_map<uint32_t, std::string>;  // lives to the end
  return *table;
}

}  // namespace

bool MxSysStartThread(MxThreadRunner* runner, MxThreadHandle* stored, MxThreadHandle* copy) {
  auto gate = std::make_shared<StartGate>();
  gate->runner = runner;
  auto* argument = new std::shared_ptr<StartGate>(gate);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, PosixThreadEntry, argument);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete argument;
    return false;
  }
  *stored = *copy = ToHandle(thread);
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->open = true;
    gate->opened.notify_one();
  }
  return true;
}

bool MxSysSetThreadPriority(MxThreadHandle thread, int32_t priority) {
  // Linux has per-thread nice values but no handle-based setter: only the
  // calling thread can be adjusted (the thread procedure raises its own).
  // Raising needs privileges; an unprivileged failure is only reported.
  if (!thread || !pthread_equal(FromHandle(thread), pthread_self())) return false;
  int nice = -static_cast<int>(static_cast<int8_t>(priority));
  return setpriority(PRIO_PROCESS, static_cast<id_t>(MxSysCurrentThreadId()), nice) == 0;
}

namespace {
// The process's nice level (the main thread's), the "normal" of the steps.
bool ProcessNice(int& nice) {
  errno = 0;
  nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  return !(nice == -1 && errno != 0);
}
}  // namespace

bool MxSetCurrentThreadPriority(int32_t priority) {
  int base = 0;
  if (!ProcessNice(base)) return false;
  // Nice levels run from -20 (highest) to 19; a step past either end is cut.
  const int64_t wanted = int64_t{base} - priority;
  const int nice = static_cast<int>(wanted < -20 ? -20 : wanted > 19 ? 19 : wanted);
  return setpriority(PRIO_PROCESS, static_cast<id_t>(MxSysCurrentThreadId()), nice) == 0;
}

int32_t MxGetCurrentThreadPriority() {
  int base = 0;
  if (!ProcessNice(base)) return kMxThreadPriorityNormal;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(MxSysCurrentThreadId()));
  if (nice == -1 && errno != 0) return kMxThreadPriorityNormal;
  return base - nice;
}

namespace {
// The kernel's scheduling attributes (the first version of the record; the
// libc has no wrapper for the calls).
struct CSchedAttributes {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;
  uint64_t deadline;
  uint64_t period;
};
constexpr uint32_t kSchedNormal = 0;
constexpr uint64_t kSchedResetOnFork = 1;
constexpr uint64_t kShortSliceNs = 100'000;
}  // namespace

bool MxSetCurrentThreadShortSlices(bool on) {
#if defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
  CSchedAttributes attributes{};
  attributes.size = sizeof(attributes);
  if (syscall(SYS_sched_getattr, 0, &attributes, sizeof(attributes), 0) != 0) return false;
  // Only the fair class has slices; a thread given another policy keeps it.
  if (attributes.policy != kSchedNormal) return false;
  attributes.size = sizeof(attributes);
  attributes.flags &= kSchedResetOnFork;  // the others need the longer record
  attributes.runtime = on ? kShortSliceNs : 0;  // 0: the system's default slice
  attributes.deadline = attributes.period = 0;
  return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
#else
  (void)on;
  return false;
#endif
}

void MxSysSetThreadName(const char* name) {
  // The system takes 15 bytes; cut on a UTF-8 character boundary.
  size_t length = std::strlen(name);
  size_t cut = length < 15 ? length : 15;
  while (cut > 0 && cut < length && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  char shortName[16];
  std::memcpy(shortName, name, cut);
  shortName[cut] = '\0';
  pthread_setname_np(pthread_self(), shortName);
  std::lock_guard<std::mutex> lock(NameMutex());
  NameTable()[MxSysCurrentThreadId()] = name;
}

void MxSysThreadEnding() {
  std::lock_guard<std::mutex> lock(NameMutex());
  NameTable().erase(MxSysCurrentThreadId());
}

uint32_t MxSysCurrentThreadId() {
  thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

namespace {

// Reads /proc/self/task/<tid>/<leaf> into buffer; the length or -1.
int32_t ReadTaskFile(uint32_t threadId, const char* leaf, char* buffer, int32_t capacity) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/task/%u/%s", threadId, leaf);
  FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  size_t n = std::fread(buffer, 1, static_cast<size_t>(capacity - 1), f);
  std::fclose(f);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

}  // namespace

bool MxSysThreadTimes(uint32_t threadId, int64_t* userNs, int64_t* kernelNs) {
  char stat[1024];
  if (ReadTaskFile(threadId, "stat", stat, sizeof(stat)) <= 0) return false;
  // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
  const char* p = std::strrchr(stat, ')');
  if (!p) return false;
  uint64_t utime = 0, stime = 0;
  if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %" SCNu64 " %" SCNu64,
                  &utime, &stime) != 2)
    return false;
  const int64_t ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return false;
  const int64_t nsPerTick = 1000000000 / ticks;
  *userNs = static_cast<int64_t>(utime) * nsPerTick;
  *kernelNs = static_cast<int64_t>(stime) * nsPerTick;
  return true;
}

int32_t MxSysGetThreadDescription(uint32_t threadId, char* buffer, int32_t capacity) {
  {
    std::lock_guard<std::mutex> lock(NameMutex());
    auto it = NameTable().find(threadId);
    if (it != NameTable().end()) {
      size_t n = it->second.size();
      if (n > static_cast<size_t>(capacity - 1)) n = static_cast<size_t>(capacity - 1);
      std::memcpy(buffer, it->second.data(), n);
      buffer[n] = '\0';
      return static_cast<int32_t>(n);
    }
  }
  // A thread not named through the layer: the system's (short) name.
  int32_t n = ReadTaskFile(threadId, "comm", buffer, capacity);
  if (n <= 0) return -1;
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
  return n;
}

void MxSysInitStatics() {
  (void)NameMutex();
  (void)NameTable();
}
