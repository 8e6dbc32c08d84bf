// Stack traces on Linux: the calling thread's stack through backtrace(),
// symbols through dladdr() (the dynamic symbol tables of the loaded
// objects), names demangled by libiberty. Another thread's stack is not
// walked: stopping a thread at an arbitrary point needs a signal handler
// that could interrupt malloc or the loader, so such captures fail.
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/threads/mx_platform.h"
#include "base/logging/stack_trace_platform.h"

// libiberty's Itanium ABI demangler. Its header is not included: it declares
// a basename() that clashes with the C library's.
extern "C" char* cplus_demangle_v3(const char* mangled, int options);

// Never inlined: the record starts past this function's own frame, which
// must be there (clang at -O1 inlined it into the capture in one batch, and
// the caller's frame was the one left out).
[[gnu::noinline]] int32_t StackSysCaptureCurrent(uint64_t* frames, int32_t capacity,
                                                 uint32_t* hash) {
  *hash = 0;  // no platform digest
  // Room for the frames above the caller's: this function's own and any a
  // sanitizer's wrapper around backtrace() adds.
  constexpr int kExtra = 4;
  void* addresses[128 + kExtra];
  if (capacity > 128) capacity = 128;
  const int n = backtrace(addresses, capacity + kExtra);
  // The record starts at the return address into the caller.
  void* const intoCaller = __builtin_return_address(0);
  int first = 1;
  for (int i = 0; i < n && i < kExtra; ++i) {
    if (addresses[i] == intoCaller) {
      first = i;
      break;
    }
  }
  int32_t count = 0;
  for (int i = first; i < n && count < capacity; ++i) frames[count++] = reinterpret_cast<uintptr_t>(addresses[i]);
  return count;
}

int32_t StackSysCaptureThread(uint32_t threadId, uint64_t* frames, int32_t capacity,
                              char* description, int32_t descriptionCapacity,
                              CSpinLock* traceLock) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%u", threadId);
  DIR* task = opendir(path);
  if (task == nullptr) return -1;  // not a thread of this process
  closedir(task);
  if (description != nullptr && descriptionCapacity > 1) {
    if (MxSysGetThreadDescription(threadId, description, descriptionCapacity) < 0) description[0] = '\0';
  }
  return -1;
}

bool StackSysListThreads(uint64_t* ids, int32_t capacity, int32_t* count) {
  *count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  while (const dirent* entry = readdir(tasks)) {
    char* end = nullptr;
    const unsigned long long id = std::strtoull(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;  // "." and ".."
    if (*count == capacity) break;
    ids[(*count)++] = id;
  }
  closedir(tasks);
  return true;
}

bool StackSysSymbolize(uint64_t address, CFrameSymbol* symbol) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &info) == 0 ||
      info.dli_sname == nullptr) {
    return false;
  }
  std::snprintf(symbol->name, sizeof symbol->name, "%s", info.dli_sname);
  symbol->displacement = address - reinterpret_cast<uintptr_t>(info.dli_saddr);
  symbol->moduleBase = reinterpret_cast<uintptr_t>(info.dli_fbase);
  return true;
}

// The file name without its folder and without anything from its first dot
// ("/lib/x86_64-linux-gnu/libc.so.6" gives "libc"), as module names read on
// Windows.
bool StackSysModuleName(uint64_t moduleBase, uint64_t address, char* name, int32_t capacity) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &info) == 0 ||
      info.dli_fname == nullptr || reinterpret_cast<uintptr_t>(info.dli_fbase) != moduleBase) {
    return false;
  }
  const char* file = std::strrchr(info.dli_fname, '/');
  file = file != nullptr ? file + 1 : info.dli_fname;
  const size_t length = std::strcspn(file, ".");
  if (length == 0 || capacity <= 0) return false;
  const size_t n = length < static_cast<size_t>(capacity - 1) ? length : static_cast<size_t>(capacity - 1);
  std::memcpy(name, file, n);
  name[n] = '\0';
  return true;
}

char* StackSysDemangle(const char* name, int32_t options) {
  return name != nullptr ? cplus_demangle_v3(name, options) : nullptr;
}
