#include "base/threads/mx_threads.h"

#include "base/threads/live_threads.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "base/objects/mx_generic_exception.h"
#include "base/threads/mx_platform.h"
#include "base/threads/sleep.h"

// ---------------------------------------------------------------------------
// Time-outs

uint32_t MxTimeoutToMilliseconds(int64_t timeoutNs) {
  if (timeoutNs <= 0) return timeoutNs == 0 ? 0 : kMxInfiniteWait;
  // Rounded up without overflow for spans near INT64_MAX.
  int64_t ms = timeoutNs / 1000000 + (timeoutNs % 1000000 != 0 ? 1 : 0);
  if (ms < 1) ms = 1;
  if (ms > 0x7FFFFFFF) ms = 0x7FFFFFFF;
  return static_cast<uint32_t>(ms);
}

// ---------------------------------------------------------------------------
// Critical section

void MxCriticalSection::Init(int32_t) {
  section = MxSysCreateSection();
  depth = 0;
  owner.store(0, std::memory_order_relaxed);
}

void MxCriticalSection::Delete() {
  if (section) {
    MxSysDeleteSection(section);
    section = nullptr;
  }
  depth = 0;
  owner.store(0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Semaphore

bool MxSemaphore::Create() {
  handle = MxSysCreateSemaphore();
  return handle != nullptr;
}

void MxSemaphore::Close() {
  if (handle) {
    MxSysCloseSemaphore(handle);
    handle = nullptr;
  }
}

bool MxSemaphore::Release() { return handle && MxSysReleaseSemaphore(handle); }

bool MxSemaphore::Wait(int64_t timeoutNs) {
  return handle && MxSysWaitSemaphore(handle, MxTimeoutToMilliseconds(timeoutNs), true);
}

bool MxSemaphore::WaitAfterSpin(int64_t timeoutNs) {
  return handle && MxSysWaitSemaphore(handle, MxTimeoutToMilliseconds(timeoutNs), false);
}

int32_t MxSemaphore::TakeAvailable(int32_t most) {
  return handle && most > 0 ? MxSysTakeAvailableSemaphore(handle, most) : 0;
}

// ---------------------------------------------------------------------------
// Condition variable

void MxConditionVariable::Init() { variable = MxSysCreateCondition(); }

void MxConditionVariable::Delete() {
  if (variable) {
    MxSysDeleteCondition(variable);
    variable = nullptr;
  }
}

bool MxConditionVariable::Sleep(MxCriticalSection* s, int64_t timeoutNs) {
  if (!s || !s->section || !variable) return false;
  // Only the owner may sleep; its depth is then at least 1.
  if (!s->IsHeldByCaller()) return false;
  const int32_t saved = s->depth;

  const uint32_t ms = MxTimeoutToMilliseconds(timeoutNs);
  // Hand the whole recursion over: other threads entering during the wait
  // see depth 0 and take the section as a first entry. The system lock is
  // held once whatever the depth, and the system wait releases it.
  s->depth = 0;
  s->owner.store(0, std::memory_order_relaxed);
  int32_t result = MxSysSleepCondition(variable, s->section, ms);
  // A failure other than a time-out waits again (bounded, so a broken system
  // object cannot hold the caller forever).
  for (int32_t retry = 0; result < 0 && retry < 16; ++retry)
    result = MxSysSleepCondition(variable, s->section, ms);
  s->owner.store(MxCurrentThreadTag(), std::memory_order_relaxed);
  s->depth = saved;
  return result > 0;
}

void MxConditionVariable::Wake() {
  if (variable) MxSysWakeCondition(variable);
}

void MxConditionVariable::WakeAll() {
  if (variable) MxSysWakeAllCondition(variable);
}

// ---------------------------------------------------------------------------
// Atomics

int32_t MxAtomicAdd(int32_t n, int32_t* counter) {
  return std::atomic_ref<int32_t>(*counter).fetch_add(n, std::memory_order_seq_cst) + n;
}

bool MxAtomicCompareAndSwap32(int32_t expected, int32_t desired, int32_t* target) {
  return std::atomic_ref<int32_t>(*target).compare_exchange_strong(expected, desired,
                                                                   std::memory_order_seq_cst);
}

bool MxAtomicCompareAndSwapPointer(void* expected, void* desired, void** target) {
  return std::atomic_ref<void*>(*target).compare_exchange_strong(expected, desired,
                                                                 std::memory_order_seq_cst);
}

void MxAtomicStore32(int32_t* target, int32_t value) {
  std::atomic_ref<int32_t>(*target).store(value, std::memory_order_seq_cst);
}

// ---------------------------------------------------------------------------
// Thread-local storage and its destructor registry.
//
// The registry is a list of {destructor, index} in registration order. One
// mutex makes registrations, removals and the exit walks of finishing threads
// safe against each other; destructors run outside it (they may free indexes
// themselves). Each record carries a serial so that a walk can resume in
// order after the lock was dropped, whatever was added or removed meanwhile.

namespace {

struct TlsRecord {
  TlsRecord* next;
  TlsRecord* previous;
  MxTlsDestructor destructor;
  uint32_t index;
  uint64_t serial;
};

struct TlsRegistryHeader {
  TlsRecord* first;
  TlsRecord* last;
  int32_t count;
};

std::mutex& TlsRegistryMutex() {
  static std::mutex m;  // constant-initialised, never destroyed before use
  return m;
}
TlsRegistryHeader* gTlsRegistry = nullptr;  // guarded by TlsRegistryMutex
uint64_t gTlsSerial = 0;

void RunTlsDestructors() {
  uint64_t passed = 0;  // serial of the last record handled
  for (;;) {
    MxTlsDestructor destructor = nullptr;
    void* value = nullptr;
    {
      std::lock_guard<std::mutex> lock(TlsRegistryMutex());
      if (!gTlsRegistry) return;
      TlsRecord* r = gTlsRegistry->first;
      while (r && r->serial <= passed) r = r->next;
      if (!r) return;
      passed = r->serial;
      value = MxSysTlsGetValue(r->index);
      if (value) {
        MxSysTlsSetValue(r->index, nullptr);
        destructor = r->destructor;
      }
    }
    if (destructor) {
      // A throwing destructor must not cost the later records their clean-up.
      try {
        destructor(value);
      } catch (...) {
      }
    }
  }
}

}  // namespace

uint32_t MxTlsAlloc(MxTlsDestructor destructor) {
  uint32_t index = MxSysTlsAlloc();
  if (index == kMxTlsInvalidIndex || !destructor) return index;
  TlsRecord* record = new (std::nothrow) TlsRecord{nullptr, nullptr, destructor, index, 0};
  if (!record) return index;  // the index works, only its clean-up is lost
  std::lock_guard<std::mutex> lock(TlsRegistryMutex());
  if (!gTlsRegistry) {
    gTlsRegistry = new (std::nothrow) TlsRegistryHeader{nullptr, nullptr, 0};
    if (!gTlsRegistry) {
      delete record;
      return index;
    }
  }
  record->serial = ++gTlsSerial;
  record->previous = gTlsRegistry->last;
  if (gTlsRegistry->last)
    gTlsRegistry->last->next = record;
  else
    gTlsRegistry->first = record;
  gTlsRegistry->last = record;
  ++gTlsRegistry->count;
  return index;
}

bool MxTlsFree(uint32_t index) {
  if (index != kMxTlsInvalidIndex) {
    std::lock_guard<std::mutex> lock(TlsRegistryMutex());
    if (gTlsRegistry) {
      for (TlsRecord* r = gTlsRegistry->first; r; r = r->next) {
        if (r->index != index) continue;
        (r->previous ? r->previous->next : gTlsRegistry->first) = r->next;
        (r->next ? r->next->previous : gTlsRegistry->last) = r->previous;
        --gTlsRegistry->count;
        delete r;
        break;
      }
      if (gTlsRegistry->count == 0) {
        delete gTlsRegistry;
        gTlsRegistry = nullptr;
      }
    }
  }
  return MxSysTlsFree(index);
}

bool MxTlsSetValue(uint32_t index, void* value) { return MxSysTlsSetValue(index, value); }

void* MxTlsGetValue(uint32_t index) { return MxSysTlsGetValue(index); }

int32_t MxTlsRegisteredDestructorCount() {
  std::lock_guard<std::mutex> lock(TlsRegistryMutex());
  return gTlsRegistry ? gTlsRegistry->count : 0;
}

// ---------------------------------------------------------------------------
// Thread runner

namespace {
std::atomic<bool> gRaisedPriority{false};
std::atomic<int32_t> gMxLevel{5};
std::atomic<int32_t> gStampSerial{0};
}  // namespace

MxThreadRunner::Notifier::~Notifier() = default;

namespace {
std::atomic<int32_t> gLiveThreads{0};
}  // namespace

int32_t MxLiveThreadCount() { return gLiveThreads.load(std::memory_order_acquire); }

MxThreadRunner::MxThreadRunner() : mThread(nullptr), mNotifier(nullptr) {}

MxThreadRunner::~MxThreadRunner() noexcept(false) {}

MxThreadHandle MxThreadRunner::Start() {
  MxThreadHandle handle = nullptr;
  gLiveThreads.fetch_add(1, std::memory_order_relaxed);
  if (!MxSysStartThread(this, &mThread, &handle)) {
    gLiveThreads.fetch_sub(1, std::memory_order_release);
    const int32_t code = -1;
    RaiseMxError(&code);
  }
  // The runner may be gone already (its thread may have finished): only the
  // local copy is used from here on.
  return handle;
}

void MxThreadRunner::SetName(const char* name) {
  if (!name) return;
  MxSysSetThreadName(name);
}

bool MxThreadRunner::SetPriority(uint8_t priority) {
  return MxSysSetThreadPriority(mThread, static_cast<int32_t>(priority));
}

uint32_t MxThreadRunner::ThreadProcedure(MxThreadRunner* runner) {
  try {
    if (gRaisedPriority.load(std::memory_order_relaxed)) runner->SetPriority(1);
    runner->Run();
  } catch (const MxGenericException&) {
  } catch (...) {
  }
  RunTlsDestructors();
  MxSysThreadEnding();
  if (Notifier* notifier = runner->mNotifier) {
    try {
      notifier->OnThreadFinished(runner);
    } catch (...) {
      gLiveThreads.fetch_sub(1, std::memory_order_release);
      return 0;
    }
  }
  try {
    delete runner;
  } catch (...) {
  }
  gLiveThreads.fetch_sub(1, std::memory_order_release);
  return 0;
}

// ---------------------------------------------------------------------------
// Other operations

uint32_t MxGetCurrentThreadId() { return MxSysCurrentThreadId(); }

bool MxGetThreadTimes(uint32_t threadId, int64_t* userNs, int64_t* kernelNs) {
  int64_t user = 0, kernel = 0;
  bool ok = MxSysThreadTimes(threadId, &user, &kernel);
  if (!ok) user = kernel = 0;
  if (userNs) *userNs = user;
  if (kernelNs) *kernelNs = kernel;
  return ok;
}

int32_t MxGetThreadDescription(uint32_t threadId, char* buffer, int32_t capacity) {
  if (!buffer || capacity < 1) return -1;
  return MxSysGetThreadDescription(threadId, buffer, capacity);
}

void MxSleep(int64_t ns) { SleepNanoseconds(ns); }

void MxSetRaisedThreadPriority(bool raised) { gRaisedPriority.store(raised); }
bool MxGetRaisedThreadPriority() { return gRaisedPriority.load(); }

void MxSetLevel(int32_t level) {
  if (level >= 1 && level <= 5) gMxLevel.store(level);
}
int32_t MxGetLevel() { return gMxLevel.load(); }

void MxThreadStamp(MxThreadStampRecord* record, const void* pointer, int32_t value) {
  record->pointer = pointer;
  record->value = value;
  record->serial = gStampSerial.fetch_add(1) + 1;
  record->threadId = MxGetCurrentThreadId();
}

const char* MxFormatSourceMessage(const char* path, int32_t line, const char* text) {
  // Per-thread rotation: concurrent callers never share a buffer.
  constexpr int32_t kBuffers = 8, kSize = 2048;
  thread_local char buffers[kBuffers][kSize];
  thread_local uint32_t next = 0;
  char* out = buffers[next++ % kBuffers];
  if (!path) path = "";
  if (!text) text = "";
  if (static_cast<size_t>(kSize - 1) < std::strlen(path) + std::strlen(text) + 24)
    std::snprintf(out, kSize, "%s(BUFSMALL)", text);
  else
    std::snprintf(out, kSize, "%s (%s:%d)", text, path, static_cast<int>(line));
  return out;
}

