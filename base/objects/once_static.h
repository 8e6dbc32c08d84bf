#pragma once
// Once-only statics: process-wide objects made on first use by exactly one
// thread (the others wait for it), destroyed at process exit in the reverse
// order of their completion.
//
//   static TOnceStatic<CFoo> sFoo;      // constant-initialised, no guard
//   CFoo& foo = sFoo.Get(args...);      // args are used by the maker only
//
// A TOnceStatic has a trivial destructor: the runtime never destroys it; the
// at-exit list does. Its storage stays valid, so a pointer to the object never
// dangles into freed memory, and a destroyed static can be made again.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <type_traits>
#include <utility>

#include "base/objects/safe_new.h"
#include "base/threads/sleep.h"

// Node of the process-wide at-exit list (a lock-free stack).
struct CAtExitNode {
  void (*callback)(void* context) = nullptr;  // set once the object is made
  void* context = nullptr;
  CAtExitNode* next = nullptr;
};

// Pushes the node onto the at-exit list.
void RegisterAtExitNode(CAtExitNode* node);

// Detaches the whole at-exit list and runs every node's callback, newest
// first; then releases the sleep-timer pool. Registered with the runtime's exit
// processing when the process starts; nodes registered while it runs are not
// run. A callback that throws ends the process.
void RunAtExitList() noexcept;

// States of a once-only static.
inline constexpr int32_t kOnceStaticNone = 0;    // not made (also after exit)
inline constexpr int32_t kOnceStaticBusy = 1;    // being made or destroyed
inline constexpr int32_t kOnceStaticFailed = 2;  // making it failed: fatal
inline constexpr int32_t kOnceStaticMade = 3;

template <class T>
class TOnceStatic {
 public:
  constexpr TOnceStatic() noexcept = default;
  TOnceStatic(const TOnceStatic&) = delete;
  TOnceStatic& operator=(const TOnceStatic&) = delete;

  // The object, made with args when nobody made it yet. Other threads poll in
  // 10 us sleeps while one makes it. A failed construction ends the process
  // (now and at every later Get). The constructor must not wait for a thread
  // that needs this same static.
  template <class... Args>
  T& Get(Args&&... args) {
    int32_t state = state_.load(std::memory_order_acquire);
    for (;;) {
      if (state == kOnceStaticMade) return *Object();
      if (state == kOnceStaticBusy) {
        SleepMicroseconds(10);
        state = state_.load(std::memory_order_acquire);
        continue;
      }
      if (state != kOnceStaticNone) std::terminate();
      if (state_.compare_exchange_strong(state, kOnceStaticBusy, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
        break;
      }
    }
    TSafeNewRecord<T> record;
    record.storage = storage_;
    if (SafeNew(record, std::forward<Args>(args)...) != kResultSuccess) {
      state_.store(kOnceStaticFailed, std::memory_order_release);
      std::terminate();
    }
    if constexpr (!std::is_trivially_destructible_v<T>) {
      if (!nodeListed_) {  // a static reset by hand is still on the list
        nodeListed_ = true;
        node_.context = this;
        node_.callback = &DestroyAtExit;
        RegisterAtExitNode(&node_);
      }
    }
    state_.store(kOnceStaticMade, std::memory_order_release);
    return *Object();
  }

  // The object's address, whether or not it is made.
  T* Object() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }
  int32_t State() const noexcept { return state_.load(std::memory_order_acquire); }
  bool IsMade() const noexcept { return State() == kOnceStaticMade; }

  // Destroys a made object, or forgets a failed making, leaving the state 0
  // so that a later Get makes the object again; waits while the static is
  // being made or destroyed. True when it took the static from 2 or 3 to 0;
  // false when it was not made (or in no known state). Nobody may use the
  // object meanwhile.
  bool Reset() noexcept {
    int32_t state = state_.load(std::memory_order_acquire);
    for (;;) {
      if (state == kOnceStaticBusy) {
        SleepMicroseconds(10);
        state = state_.load(std::memory_order_acquire);
        continue;
      }
      if (state != kOnceStaticMade && state != kOnceStaticFailed) return false;
      if (state_.compare_exchange_strong(state, kOnceStaticBusy, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
        if (state == kOnceStaticMade) Object()->~T();
        state_.store(kOnceStaticNone, std::memory_order_release);
        return true;
      }
    }
  }

 private:
  // The at-exit step: the list that held the node is gone once it runs.
  static void DestroyAtExit(void* context) {
    auto* self = static_cast<TOnceStatic*>(context);
    self->nodeListed_ = false;
    self->Reset();
  }

  static constexpr size_t kAlignment = alignof(T) > 32 ? alignof(T) : 32;

  CAtExitNode node_{};
  std::atomic<int32_t> state_{kOnceStaticNone};
  bool nodeListed_ = false;  // written only by the maker and at exit
  alignas(kAlignment) unsigned char storage_[sizeof(T)] = {};
};
