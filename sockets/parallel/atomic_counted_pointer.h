#pragma once
// A cell holding one counted pointer that threads read and change without a
// lock. The cell owns one reference to its value.
//
// Reading must add a reference before another thread can replace the value
// and drop the cell's reference, so a reader marks the cell busy (the value
// 1) for the moment it takes its reference; writers and other readers wait
// that moment out with the spin back-off.
//
//   TAtomicCountedPointer<CFoo> cell;
//   CCountedPtr<CFoo> now = cell.Read();
//   CCountedPtr<CFoo> current;
//   if (!cell.CompareExchange(now.Get(), next, current)) now = current;  // retry
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/threads/sleep.h"

template <class T>
class TAtomicCountedPointer {
 public:
  TAtomicCountedPointer() = default;
  TAtomicCountedPointer(const TAtomicCountedPointer&) = delete;
  TAtomicCountedPointer& operator=(const TAtomicCountedPointer&) = delete;
  ~TAtomicCountedPointer() { Exchange(nullptr); }

  // The value, with a reference of its own.
  CCountedPtr<T> Read() const {
    uintptr_t bits;
    for (int32_t attempt = 0; (bits = mCell.exchange(kBusy, std::memory_order_acquire)) == kBusy;
         ++attempt) {
      SpinBackOff(attempt);
    }
    CCountedPtr<T> value(FromBits(bits));
    mCell.store(bits, std::memory_order_release);
    return value;
  }

  // Stores value and answers the old value, whose reference moves to the
  // caller.
  CCountedPtr<T> Exchange(const CCountedPtr<T>& value) {
    const uintptr_t desired = Hold(value.Get());
    uintptr_t bits = mCell.load(std::memory_order_relaxed);
    for (int32_t attempt = 0;;) {
      if (bits == kBusy) {
        SpinBackOff(attempt++);
        bits = mCell.load(std::memory_order_relaxed);
      } else if (mCell.compare_exchange_weak(bits, desired, std::memory_order_acq_rel,
                                             std::memory_order_relaxed)) {
        return Adopt(FromBits(bits));
      }
    }
  }

  // When the cell holds expected, stores desired, hands the old value's
  // reference to current and answers true. Otherwise answers false with the
  // cell's present value, with a reference, in current.
  bool CompareExchange(T* expected, const CCountedPtr<T>& desired, CCountedPtr<T>& current) {
    const uintptr_t wanted = Hold(desired.Get());
    for (int32_t attempt = 0;;) {
      uintptr_t bits = ToBits(expected);
      if (mCell.compare_exchange_strong(bits, wanted, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
        current = Adopt(expected);
        return true;
      }
      if (bits != kBusy) break;
      SpinBackOff(attempt++);
    }
    if (T* unused = FromBits(wanted)) Base(unused)->Release();
    current = Read();
    return false;
  }

 private:
  static constexpr uintptr_t kBusy = 1;

  static CCountedObject* Base(T* p) {
    return const_cast<CCountedObject*>(static_cast<const CCountedObject*>(p));
  }
  static uintptr_t ToBits(T* p) { return reinterpret_cast<uintptr_t>(p); }
  static T* FromBits(uintptr_t bits) { return reinterpret_cast<T*>(bits); }
  // The bits of p with a reference taken for the cell.
  static uintptr_t Hold(T* p) {
    if (p != nullptr) Base(p)->AddRef();
    return ToBits(p);
  }
  // A counted pointer that takes over a reference already held.
  static CCountedPtr<T> Adopt(T* p) {
    CCountedPtr<T> owner(p);
    if (p != nullptr) Base(p)->Release();  // owner keeps the count above 0
    return owner;
  }

  mutable std::atomic<uintptr_t> mCell{0};
};
