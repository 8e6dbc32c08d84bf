// The Mx primitives on pthreads: a recursive mutex for the critical section,
// a condition variable on CLOCK_MONOTONIC, a mutex + condition counting
// semaphore, pthread keys for TLS, detached pthreads for runners.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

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

struct MxSystemCriticalSection {
  pthread_mutex_t mutex;
};

struct MxSystemConditionVariable {
  pthread_cond_t cond;
};

struct MxSystemSemaphore {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t count;
};

namespace {

void InitMonotonicCondition(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
}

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

}  // namespace

MxSystemCriticalSection* MxSysCreateSection() {
  auto* s = new MxSystemCriticalSection;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&s->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return s;
}

void MxSysDeleteSection(MxSystemCriticalSection* section) {
  pthread_mutex_destroy(&section->mutex);
  delete section;
}

void MxSysEnterSection(MxSystemCriticalSection* section) { pthread_mutex_lock(&section->mutex); }

void MxSysLeaveSection(MxSystemCriticalSection* section) { pthread_mutex_unlock(&section->mutex); }

bool MxSysTryEnterSection(MxSystemCriticalSection* section) {
  return pthread_mutex_trylock(&section->mutex) == 0;
}

MxSystemConditionVariable* MxSysCreateCondition() {
  auto* c = new MxSystemConditionVariable;
  InitMonotonicCondition(&c->cond);
  return c;
}

void MxSysDeleteCondition(MxSystemConditionVariable* variable) {
  pthread_cond_destroy(&variable->cond);
  delete variable;
}

int32_t MxSysSleepCondition(MxSystemConditionVariable* variable, MxSystemCriticalSection* section,
                            uint32_t ms) {
  int rc;
  if (ms == kMxInfiniteWait) {
    rc = pthread_cond_wait(&variable->cond, &section->mutex);
  } else {
    timespec deadline = DeadlineAfter(ms);
    rc = pthread_cond_timedwait(&variable->cond, &section->mutex, &deadline);
  }
  if (rc == 0) return 1;
  return rc == ETIMEDOUT ? 0 : -1;
}

void MxSysWakeCondition(MxSystemConditionVariable* variable) {
  pthread_cond_signal(&variable->cond);
}

void MxSysWakeAllCondition(MxSystemConditionVariable* variable) {
  pthread_cond_broadcast(&variable->cond);
}

MxSystemSemaphore* MxSysCreateSemaphore() {
  auto* s = new (std::nothrow) MxSystemSemaphore;
  if (!s) return nullptr;
  pthread_mutex_init(&s->mutex, nullptr);
  InitMonotonicCondition(&s->cond);
  s->count = 0;
  return s;
}

void MxSysCloseSemaphore(MxSystemSemaphore* semaphore) {
  pthread_cond_destroy(&semaphore->cond);
  pthread_mutex_destroy(&semaphore->mutex);
  delete semaphore;
}

bool MxSysReleaseSemaphore(MxSystemSemaphore* semaphore) {
  pthread_mutex_lock(&semaphore->mutex);
  bool ok = semaphore->count < 0x7FFFFFFF;
  if (ok) {
    ++semaphore->count;
    pthread_cond_signal(&semaphore->cond);
  }
  pthread_mutex_unlock(&semaphore->mutex);
  return ok;
}

bool MxSysWaitSemaphore(MxSystemSemaphore* semaphore, uint32_t ms) {
  pthread_mutex_lock(&semaphore->mutex);
  if (semaphore->count == 0 && ms != 0) {
    // Loop on the count: a wake-up alone proves nothing.
    if (ms == kMxInfiniteWait) {
      while (semaphore->count == 0) pthread_cond_wait(&semaphore->cond, &semaphore->mutex);
    } else {
      timespec deadline = DeadlineAfter(ms);
      while (semaphore->count == 0) {
        if (pthread_cond_timedwait(&semaphore->cond, &semaphore->mutex, &deadline) == ETIMEDOUT)
          break;
      }
    }
  }
  bool taken = semaphore->count > 0;
  if (taken) --semaphore->count;
  pthread_mutex_unlock(&semaphore->mutex);
  return taken;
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
