#pragma once
// Static-storage singletons: a process-wide counted object that lives in one
// static block while somebody holds it. The first Get makes it in place, the
// last Release destroys it, and the next Get makes a new one.
//
//   CCountedPtr<CHub> hub = TStaticSingleton<CHub>::Get();   // made on first use
//   hub.Clear();                                             // last holder: gone
//
// The object's references are counted in the singleton's state word, not in
// the object: 0 none, 1 busy (being made or destroyed), n >= 2 alive with
// n - 1 references. A Get, AddRef or Release that finds the word busy waits
// in 10 ms sleeps until the object is alive (or gone): a reference taken in
// the moment between the object's construction and its publication, or
// between the last Release and the destruction, is counted on a live object
// or not at all, never into the busy word.
//
// TSingletonRecycledCountedObjectStore is the process-wide recycling store of
// one class built on it: pooled objects survive while the store is held (by
// its handed-out objects or by a long-lived user).
#include <atomic>
#include <cstdint>
#include <utility>

#include "base/objects/counted_object.h"
#include "base/objects/recycled_object.h"
#include "base/objects/safe_new.h"
#include "base/threads/sleep.h"

// What a thread that finds the state word busy does before it looks again,
// and a step between the object's construction and its publication (where a
// test can hold the maker).
struct CStaticSingletonPolicy {
  static void Pause() { SleepMilliseconds(10); }
  static void Made() {}
};

template <class T, class Policy = CStaticSingletonPolicy>
class TStaticSingleton {
 public:
  // A new reference to the object, made in place (through SafeNew, with args)
  // when none is alive; null when making it failed.
  template <class... Args>
  static CCountedPtr<T> Get(Args&&... args) {
    for (;;) {
      int32_t state = sState.load(std::memory_order_acquire);
      if (state >= 2) {
        if (sState.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
          return Adopt();
        }
        continue;
      }
      if (state == 1) {
        Policy::Pause();
        continue;
      }
      if (!sState.compare_exchange_strong(state, 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
        continue;
      }
      TSafeNewRecord<CInstance> record;
      record.storage = sStorage;
      if (SafeNew(record, std::forward<Args>(args)...) != kResultSuccess) {
        sState.store(0, std::memory_order_release);
        return CCountedPtr<T>();
      }
      Policy::Made();
      sState.store(2, std::memory_order_release);  // alive, one reference: ours
      return Adopt();
    }
  }

  // The state word: 0 none, 1 busy, n >= 2 alive with n - 1 references.
  static int32_t State() { return sState.load(std::memory_order_acquire); }

 private:
  class CInstance final : public T {
   public:
    using T::T;

    int32_t AddRef() override {
      for (;;) {
        int32_t state = sState.load(std::memory_order_acquire);
        if (state >= 2) {
          if (sState.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
            return state;
          }
        } else if (state == 1) {
          Policy::Pause();
        } else {
          // Nothing alive to count: the reference is void (and so is its
          // release), the word stays as it is.
          return 0;
        }
      }
    }

    int32_t Release() override {
      for (;;) {
        int32_t state = sState.load(std::memory_order_acquire);
        if (state == 2) {
          if (sState.compare_exchange_weak(state, 1, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
            this->~CInstance();
            sState.store(0, std::memory_order_release);
            return 0;
          }
        } else if (state > 2) {
          if (sState.compare_exchange_weak(state, state - 1, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
            return state - 2;
          }
        } else if (state == 1) {
          Policy::Pause();
        } else {
          return 0;
        }
      }
    }

    int32_t GetReferenceCount() const override {
      const int32_t state = sState.load(std::memory_order_acquire);
      return state >= 2 ? state - 1 : 0;
    }
  };

  // Wraps the object in a counted pointer that owns the reference Get counted.
  static CCountedPtr<T> Adopt() {
    T* object = std::launder(reinterpret_cast<CInstance*>(sStorage));
    CCountedPtr<T> result(object);  // + 1
    static_cast<CCountedObject*>(object)->Release();  // - 1, never the last
    return result;
  }

  static inline std::atomic<int32_t> sState{0};
  alignas(alignof(CInstance) > 32 ? alignof(CInstance) : 32) static inline unsigned char
      sStorage[sizeof(CInstance)] = {};
};

// The process-wide recycling store of T objects (made with T(store)).
template <class T>
class TSingletonRecycledCountedObjectStore : public TRecycledCountedObjectStore<T>,
                                             public virtual CCountedObject {
 public:
  TSingletonRecycledCountedObjectStore() : TRecycledCountedObjectStore<T>(nullptr) {}

  // The store, made on first use; null only when it cannot be made.
  static CCountedPtr<TSingletonRecycledCountedObjectStore> Get() {
    return TStaticSingleton<TSingletonRecycledCountedObjectStore>::Get();
  }
};
