#include <pthread.h>

#include "base/threads/stack_bounds.h"

namespace {

// The range is read once per thread: for the main thread the library scans
// the process's memory map, far too slow for every object construction.
struct CThreadStackRange {
  uintptr_t low;
  uintptr_t high;
  bool read;
};
thread_local CThreadStackRange tStackRange = {0, 0, false};

void ReadThreadStackRange(CThreadStackRange& range) {
  range.read = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr && size != 0) {
    range.low = reinterpret_cast<uintptr_t>(addr);
    range.high = range.low + size;
  }
  pthread_attr_destroy(&attr);
}

}  // namespace

int32_t ReadCurrentStackBounds(CStackBounds sources[2]) {
  CThreadStackRange& range = tStackRange;
  if (!range.read) ReadThreadStackRange(range);
  sources[0].low = range.low;
  sources[0].high = range.high;
  return 1;
}
