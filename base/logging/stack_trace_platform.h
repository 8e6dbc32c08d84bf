#pragma once
// What the stack traces take from the platform (stack_trace_*.cpp).
#include <cstdint>

#include "base/threads/spin_lock.h"

// The calling thread's return addresses, starting inside the caller of this
// function; the count. *hash receives the platform's digest of them, or 0
// when it has none.
int32_t StackSysCaptureCurrent(uint64_t* frames, int32_t capacity, uint32_t* hash);

// Walks another thread's stack into frames (at most capacity): the count, or
// -1 when the thread cannot be walked. A given description buffer receives
// the thread's description when it has one (before the thread is stopped).
// traceLock guards the symbol handler; it is held while the thread stands
// still, never waited for while it does.
int32_t StackSysCaptureThread(uint32_t threadId, uint64_t* frames, int32_t capacity,
                              char* description, int32_t descriptionCapacity,
                              CSpinLock* traceLock);

// The ids of this process's threads, at most capacity; false when they
// cannot be listed.
bool StackSysListThreads(uint64_t* ids, int32_t capacity, int32_t* count);

// What is known of the code at an address. The caller holds the trace lock.
struct CFrameSymbol {
  static constexpr int32_t kNameCapacity = 400;
  char name[kNameCapacity];  // at most 399 characters, terminated
  uint64_t displacement;     // from the symbol's start
  uint64_t moduleBase;       // 0 when unknown
};
bool StackSysSymbolize(uint64_t address, CFrameSymbol* symbol);
// The short name of the module at moduleBase (which holds address), at most
// 32 characters; false when it has none.
bool StackSysModuleName(uint64_t moduleBase, uint64_t address, char* name, int32_t capacity);

// Itanium ABI demangler options (those of libiberty).
inline constexpr int32_t kDemangleParams = 1;
inline constexpr int32_t kDemangleAnsi = 2;
inline constexpr int32_t kDemangleTypes = 16;  // bare type encodings too
// A heap text (free with std::free) or null when name does not demangle.
char* StackSysDemangle(const char* name, int32_t options);
