#pragma once
// Safe construction: makes an object without letting an exception escape and
// turns every failure into a result code: a constructor's exception gives
// CodeOfCurrentException's code, an allocation that gave null
// kResultOutOfMemory, success 0.
#include <cstdint>
#include <new>
#include <utility>

#include "base/objects/result.h"

// Record flag: allocate with the throwing operator new and rethrow failures
// after recording their code. Without it (quiet mode) the non-throwing
// allocator is used and failures are reported only as codes.
inline constexpr uint32_t kSafeNewThrowing = 1;

template <class T>
struct TSafeNewRecord {
  void* storage = nullptr;  // where to construct; null = allocate
  T* object = nullptr;      // out: the new object, null on failure
  uint32_t flags = 0;       // kSafeNewThrowing or 0
  UlqResult code = 0;       // out
};

// Constructs a T as the record says; returns record.code. When the
// constructor throws after an allocation, the memory is freed again.
template <class T, class... Args>
UlqResult SafeNew(TSafeNewRecord<T>& record, Args&&... args) {
  record.object = nullptr;
  const bool throwing = (record.flags & kSafeNewThrowing) != 0;
  T* made = nullptr;
  try {
    if (record.storage != nullptr) {
      made = ::new (record.storage) T(std::forward<Args>(args)...);
    } else if (throwing) {
      made = new T(std::forward<Args>(args)...);
    } else {
      made = new (std::nothrow) T(std::forward<Args>(args)...);
    }
  } catch (...) {
    record.code = CodeOfCurrentException();
    if (throwing) throw;
    return record.code;
  }
  record.object = made;
  record.code = made != nullptr ? kResultSuccess : kResultOutOfMemory;
  return record.code;
}

// Quiet mode into new memory: *out is the new object, or null on failure.
template <class T, class... Args>
UlqResult SafeNewRaw(T** out, Args&&... args) {
  TSafeNewRecord<T> record;
  SafeNew(record, std::forward<Args>(args)...);
  *out = record.object;
  return record.code;
}
