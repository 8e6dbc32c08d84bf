// The Mx primitives on Win32: slim reader/writer locks (taken exclusively; the
// critical section keeps its own recursion), condition variables, semaphores,
// TLS indexes and threads of the system.
#include <windows.h>

#include <cstring>
#include <new>

#include "base/threads/mx_platform.h"

// Backs each Mx primitive with one Win32 object held in a small heap struct, and turns Win32
// results into the bools, counts and sentinels that the portable layer expects. Sections and
// conditions work as a pair, since a sleep releases and retakes the section's lock. A new thread
// enters through a trampoline that passes its runner to MxThreadRunner::ThreadProcedure. Thread
// naming depends on process-wide statics that fill on first use or earlier through
// MxSysInitStatics.
struct MxSystemCriticalSection {
  SRWLOCK lock;
};

struct MxSystemConditionVariable {
  CONDITION_VARIABLE cv;
};

struct MxSystemSemaphore {
  HANDLE handle;
};

MxSystemCriticalSection* MxSysCreateSection() {
  auto* s = new MxSystemCriticalSection;
  InitializeSRWLock(&s->lock);
  return s;
}

void MxSysDeleteSection(MxSystemCriticalSection* section) {
  delete section;
}

// An SRW lock has no recursion: a second acquire by the owning thread blocks forever, so the
// caller must track the owner and depth and come here only for the outermost entry.
void MxSysEnterSection(MxSystemCriticalSection* section) {
  AcquireSRWLockExclusive(&section->lock);
}

void MxSysLeaveSection(MxSystemCriticalSection* section) {
  ReleaseSRWLockExclusive(&section->lock);
}

// Also false when the calling thread is itself the holder.
bool MxSysTryEnterSection(MxSystemCriticalSection* section) {
  return TryAcquireSRWLockExclusive(&section->lock) != FALSE;
}

void MxSysForgetSectionOrder(MxSystemCriticalSection*) {}

MxSystemConditionVariable* MxSysCreateCondition() {
  auto* c = new MxSystemConditionVariable;
  InitializeConditionVariable(&c->cv);
  return c;
}

void MxSysDeleteCondition(MxSystemConditionVariable* variable) { delete variable; }

// Returns 1 when woken, 0 on time-out and -1 on any other failure. The caller must hold the
// section exclusively, which is what the flags value 0 tells Windows. A 1 may be a spurious
// wake-up, so callers must test their condition again.
int32_t MxSysSleepCondition(MxSystemConditionVariable* variable, MxSystemCriticalSection* section,
                            uint32_t ms) {
  if (SleepConditionVariableSRW(&variable->cv, &section->lock, ms, 0)) return 1;
  return GetLastError() == ERROR_TIMEOUT ? 0 : -1;
}

void MxSysWakeCondition(MxSystemConditionVariable* variable) {
  WakeConditionVariable(&variable->cv);
}

void MxSysWakeAllCondition(MxSystemConditionVariable* variable) {
  WakeAllConditionVariable(&variable->cv);
}

MxSystemSemaphore* MxSysCreateSemaphore() {
  // Starts empty. A release that would push the count past 0x7FFFFFFF fails and leaves the count
  // unchanged.
  HANDLE h = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  if (!h) return nullptr;
  // The non-throwing new lets the next line close the handle when memory runs out; an exception
  // here would leak it.
  auto* s = new (std::nothrow) MxSystemSemaphore{h};
  if (!s) CloseHandle(h);
  return s;
}

void MxSysCloseSemaphore(MxSystemSemaphore* semaphore) {
  CloseHandle(semaphore->handle);
  delete semaphore;
}

bool MxSysReleaseSemaphore(MxSystemSemaphore* semaphore) {
  return ReleaseSemaphore(semaphore->handle, 1, nullptr) != FALSE;
}

// The unnamed flag has no effect here. A time-out and a failed wait both answer false.
bool MxSysWaitSemaphore(MxSystemSemaphore* semaphore, uint32_t ms, bool) {
  return WaitForSingleObject(semaphore->handle, ms) == WAIT_OBJECT_0;
}

// Takes one count per zero-length wait until a wait fails or the limit is reached: with 4 counts
// and a limit of 10 it returns 4. A zero or negative limit never enters the loop. The counts are
// not taken as one atomic step, so other threads may take some in between.
int32_t MxSysTakeAvailableSemaphore(MxSystemSemaphore* semaphore, int32_t most) {
  int32_t taken = 0;
  while (taken < most && WaitForSingleObject(semaphore->handle, 0) == WAIT_OBJECT_0) ++taken;
  return taken;
}

uint32_t MxSysTlsAlloc() {
  DWORD index = TlsAlloc();
  return index == TLS_OUT_OF_INDEXES ? kMxTlsInvalidIndex : static_cast<uint32_t>(index);
}

bool MxSysTlsFree(uint32_t index) {
  return index != kMxTlsInvalidIndex && TlsFree(index) != FALSE;
}

bool MxSysTlsSetValue(uint32_t index, void* value) { return TlsSetValue(index, value) != FALSE; }

// Null means either an empty slot or a failed call.
void* MxSysTlsGetValue(uint32_t index) { return TlsGetValue(index); }

// ---------------------------------------------------------------------------
// Threads

namespace {

DWORD WINAPI Win32ThreadEntry(void* argument) {
  return MxThreadRunner::ThreadProcedure(static_cast<MxThreadRunner*>(argument));
}

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// kernelbase.dll's optional entries, looked up once per process (older
// systems lack them). The module is never released.
HMODULE KernelBase() {
  // A failed load is remembered as null, which leaves both description entries null for the life
  // of the process.
  static HMODULE module = LoadLibraryExW(L"kernelbase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module;
}

SetThreadDescriptionFn SetThreadDescriptionEntry() {
  static SetThreadDescriptionFn entry = KernelBase()
      ? reinterpret_cast<SetThreadDescriptionFn>(
            reinterpret_cast<void*>(GetProcAddress(KernelBase(), "SetThreadDescription")))
      : nullptr;
  return entry;
}

GetThreadDescriptionFn GetThreadDescriptionEntry() {
  static GetThreadDescriptionFn entry = KernelBase()
      ? reinterpret_cast<GetThreadDescriptionFn>(
            reinterpret_cast<void*>(GetProcAddress(KernelBase(), "GetThreadDescription")))
      : nullptr;
  return entry;
}

constexpr DWORD kThreadNamingException = 0x406D1388;

// The guard around the debugger naming exception: a debugger sees it first
// (first-chance), otherwise this handler resumes after RaiseException. A
// vectored handler stands in for the compiler's structured guard, which g++
// does not offer.
LONG CALLBACK NamingExceptionGuard(EXCEPTION_POINTERS* info) {
  // Vectored handlers serve the whole process, so this code is resumed whichever thread raises it.
  if (info->ExceptionRecord->ExceptionCode == kThreadNamingException)
    return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

void InstallNamingGuard() {
  // The static limits registration to once per process. The 0 puts the handler last in the list,
  // so handlers added at the front still see the exception.
  static PVOID handler = AddVectoredExceptionHandler(0, NamingExceptionGuard);
  (void)handler;
}

#pragma pack(push, 8)
// Passed as an array of pointer-sized words, so field order and padding matter: 24 bytes make 3
// words on 64-bit, 16 bytes make 4 on 32-bit.
struct ThreadNameRecord {
  DWORD type;         // 0x1000
  LPCSTR name;        // UTF-8
  DWORD threadId;     // -1: the calling thread
  DWORD flags;        // 0
};
#pragma pack(pop)

}  // namespace

bool MxSysStartThread(MxThreadRunner* runner, MxThreadHandle* stored, MxThreadHandle* copy) {
  // Created suspended so the handle is stored before the body can run (and
  // delete the runner).
  HANDLE thread = CreateThread(nullptr, 0, Win32ThreadEntry, runner, CREATE_SUSPENDED, nullptr);
  if (!thread) return false;
  *stored = *copy = thread;
  // From here the runner may already be deleted, so nothing after this line may touch it; the
  // caller reads the handle from its own copy.
  ResumeThread(thread);
  return true;
}

bool MxSysSetThreadPriority(MxThreadHandle thread, int32_t priority) {
  return thread && SetThreadPriority(static_cast<HANDLE>(thread), priority) != FALSE;
}

bool MxSetCurrentThreadPriority(int32_t priority) {
  return SetThreadPriority(GetCurrentThread(), priority) != FALSE;
}

int32_t MxGetCurrentThreadPriority() {
  const int priority = GetThreadPriority(GetCurrentThread());
  // A failed query is reported as normal priority, so callers can't tell the two apart.
  return priority == THREAD_PRIORITY_ERROR_RETURN ? kMxThreadPriorityNormal : priority;
}

bool MxSetCurrentThreadShortSlices(bool) { return false; }

void MxSysSetThreadName(const char* name) {
  if (SetThreadDescriptionFn setDescription = SetThreadDescriptionEntry()) {
    wchar_t wide[2048];
    // The limit of 2048 units includes the terminator. A longer name or invalid UTF-8 makes the
    // conversion return 0, and the previous description stays.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, 2048) > 0)
      setDescription(GetCurrentThread(), wide);
  }
  // Must come before the raise: with neither a debugger nor this handler, the exception would go
  // unhandled and end the process.
  InstallNamingGuard();
  ThreadNameRecord record{0x1000, name, 0xFFFFFFFFu, 0};
  RaiseException(kThreadNamingException, 0, sizeof(record) / sizeof(ULONG_PTR),
                 reinterpret_cast<const ULONG_PTR*>(&record));
}

void MxSysThreadEnding() {}

uint32_t MxSysCurrentThreadId() { return GetCurrentThreadId(); }

// On failure both outputs are left untouched.
bool MxSysThreadTimes(uint32_t threadId, int64_t* userNs, int64_t* kernelNs) {
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
  if (!thread) return false;
  FILETIME creation, exit, kernel, user;
  BOOL ok = GetThreadTimes(thread, &creation, &exit, &kernel, &user);
  CloseHandle(thread);
  if (!ok) return false;
  auto ns = [](const FILETIME& t) {
    // FILETIME counts units of 100 ns: a low part of 156250 with a zero high part gives 15625000
    // ns.
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) *
           100;
  };
  *userNs = ns(user);
  *kernelNs = ns(kernel);
  return true;
}

// Returns the length in bytes without the terminator, or -1 when there is no description to give,
// including an empty one.
int32_t MxSysGetThreadDescription(uint32_t threadId, char* buffer, int32_t capacity) {
  GetThreadDescriptionFn getDescription = GetThreadDescriptionEntry();
  if (!getDescription) return -1;
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
  if (!thread) return -1;
  PWSTR wide = nullptr;
  HRESULT hr = getDescription(thread, &wide);
  CloseHandle(thread);
  if (FAILED(hr) || !wide) return -1;
  int32_t n = -1;
  if (wide[0] != 0) {
    int written = WideCharToMultiByte(CP_UTF8, 0, wide, -1, buffer, capacity, nullptr, nullptr);
    if (written > 0) {
      n = written - 1;
    } else if (capacity > 0) {
      // Too long for the buffer: cut, keeping whole characters.
      int need = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
      if (need > 0) {
        char* full = new (std::nothrow) char[need];
        if (full) {
          WideCharToMultiByte(CP_UTF8, 0, wide, -1, full, need, nullptr, nullptr);
          // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut falls where a character
          // starts. For "abcé" (61 62 63 C3 A9) and capacity 5, cut goes from 4 to 3, and "abc" is
          // returned with length 3.
          int32_t cut = capacity - 1;
          while (cut > 0 && (static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80) --cut;
          std::memcpy(buffer, full, static_cast<size_t>(cut));
          buffer[cut] = '\0';
          n = cut;
          delete[] full;
        }
      }
    }
  }
  // The system allocated this string and the caller owns it; it has to go back through LocalFree,
  // not delete.
  LocalFree(wide);
  return n;
}

// Fills the statics ahead of time, so that later naming calls need not load a module or register
// the handler.
void MxSysInitStatics() {
  (void)SetThreadDescriptionEntry();
  (void)GetThreadDescriptionEntry();
  InstallNamingGuard();
}
