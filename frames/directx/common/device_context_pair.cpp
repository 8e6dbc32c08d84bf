#include "frames/directx/common/device_context_pair.h"

#include <utility>

#include "base/threads/sleep.h"
#include "frames/abstract_frame_device.h"

UlqResult LockDeviceContextPair(CDeviceContextGuard& first, CDeviceContextGuard& second) {
  // A guard without a device can never be locked: trying it would spin forever.
  if (first.GetDevice() == nullptr || second.GetDevice() == nullptr) return kResultPointer;
  if (&first == &second || second.IsLocked()) return first.Lock();
  // A device's try answers busy while this very thread holds its context, so
  // two guards of one device would never both be tried successfully; the
  // context lock is re-entrant, so both take it blocking.
  if (first.GetDevice() == second.GetDevice()) {
    const UlqResult result = first.Lock();
    return result != kResultSuccess ? result : second.Lock();
  }
  if (first.IsLocked()) return second.Lock();
  CDeviceContextGuard* a = &first;
  CDeviceContextGuard* b = &second;
  for (;;) {
    if (a->TryLock()) {  // true at once when a holds its lock already
      if (b->TryLock()) return kResultSuccess;
      a->Unlock();
    }
    SleepMilliseconds(1);
    std::swap(a, b);
  }
}
