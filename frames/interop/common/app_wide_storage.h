#pragma once
// App-wide singleton storage: one object of a class per process, shared by
// every module of the process, made by the first caller and destroyed in
// place when its last reference goes, so that a later caller makes a fresh
// one in the same memory.
//
//   CCountedPtr<UFoo> foo;
//   UlqResult code = TSingletonAppWideStorage<UFoo>::GetOrCreate(foo, logger);
//
// The memory is a zero-filled block, the value of the application variable
// "TSingletonAppWideStorage<T>::sSingletonStorage_apv" whose sub-name is the
// class's signature text ("TSignatureIDString<class UFoo>::Get"); every
// module that attaches to that variable shares the block. Inside it:
//
//   object       block + 63, rounded down to a multiple of 32
//   object - 16  the block's own address (64 bits)
//   object - 8   the count word (int32): 0 empty, 1 busy (being made or
//                destroyed), n >= 2 alive with n - 1 references
//
// The stored object's AddRef and Release are the storage's: they move the
// count word, not the object's own count, and the Release that ends the last
// reference destroys the object in place (the block stays) and empties the
// word. No lock is taken: callers that find the word busy sleep 10
// microseconds and look again.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "base/system/app_var.h"
#include "base/objects/counted_object.h"
#include "base/objects/once_static.h"
#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "base/objects/signature_id.h"
#include "base/threads/sleep.h"

inline constexpr char kAppWideStorageVariableName[] =
    "TSingletonAppWideStorage<T>::sSingletonStorage_apv";

// The count word's states.
inline constexpr int32_t kAppWideStorageEmpty = 0;
inline constexpr int32_t kAppWideStorageBusy = 1;

// The block layout, the same for every class.
inline constexpr uintptr_t kAppWideStorageSlack = 64;
inline uintptr_t AppWideObjectAddress(uintptr_t block) { return (block + 63) & ~uintptr_t{31}; }

template <class T>
class TSingletonAppWideStorage {
 public:
  // The live object with a reference added; when none lives, one is made in
  // place from args (through SafeNew) and returned holding the caller's one
  // reference. On failure out is left unchanged and the storage stays empty,
  // so that a later call tries again; kResultOutOfMemory when the block cannot
  // be had at all.
  template <class... Args>
  static UlqResult GetOrCreate(CCountedPtr<T>& out, Args&&... args) {
    return GetOrCreateWith(out, [&](void* storage, T** made) {
      return MakeInPlace(storage, made, std::forward<Args>(args)...);
    });
  }

  // GetOrCreate with the making handed to make(storage, T** made): it must
  // build the object with MakeInPlace (of any module's copy of this class)
  // at storage, or fail and leave storage unused. A process whose modules
  // share the block lets the main program's code make the object this way,
  // so that the object does not run the code of a module that may unload.
  template <class Maker>
  static UlqResult GetOrCreateWith(CCountedPtr<T>& out, Maker&& make) {
    const uintptr_t block = Block();
    if (block == 0) return kResultOutOfMemory;
    if (CInstance* live = Attach(block)) {
      out = Adopt(live);
      return kResultSuccess;
    }
    // The word is busy and making the object is ours.
    *reinterpret_cast<uint64_t*>(AppWideObjectAddress(block) - 16) = block;
    void* storage = reinterpret_cast<void*>(AppWideObjectAddress(block));
    T* made = nullptr;
    const UlqResult code = make(storage, &made);
    if (code != kResultSuccess || made == nullptr) {
      Word(block).store(kAppWideStorageEmpty, std::memory_order_release);
      return code != kResultSuccess ? code : kResultOutOfMemory;
    }
    Word(block).store(2, std::memory_order_release);  // one reference: the caller's
    out = Adopt(static_cast<CInstance*>(made));
    return kResultSuccess;
  }

  // Builds the stored form of T in storage from args (storage is neither
  // cleared nor freed, whatever happens): *made is the object, with no
  // reference added, or null on failure. The storage must be the object
  // address of this class's block, whose count word the caller holds busy.
  template <class... Args>
  static UlqResult MakeInPlace(void* storage, T** made, Args&&... args) {
    TSafeNewRecord<CInstance> record;
    record.storage = storage;
    const UlqResult code = SafeNew(record, std::forward<Args>(args)...);
    *made = record.object;
    return code;
  }

  // The live object with a reference added, or null; never makes one.
  static CCountedPtr<T> Find() {
    const uintptr_t block = Block();
    if (block == 0 || Pin(block, false) == kAppWideStorageEmpty) return nullptr;
    return Adopt(ObjectOf(block));
  }

  // The count word (0 when the block cannot be had).
  static int32_t State() {
    const uintptr_t block = Block();
    return block == 0 ? 0 : Word(block).load(std::memory_order_acquire);
  }

  // The shared block's address; 0 when the registry or memory is missing.
  static uintptr_t Block() {
    static TOnceStatic<CAppVariable> sVariable;
    CAppVariable& variable =
        sVariable.Get(kAppWideStorageVariableName, &MakeBlock, &FreeBlock, SubName());
    return reinterpret_cast<uintptr_t>(variable.GetValue());
  }

  // "TSignatureIDString<class T>::Get".
  static const char* SubName() { return SignatureText<T>(); }

  static constexpr size_t kBlockSize = sizeof(T) + kAppWideStorageSlack;

 private:
  class CInstance final : public T {
   public:
    using T::T;

    int32_t AddRef() override {
      // The references now: (state + 1) - 1.
      return Pin(BlockOf(this), false);
    }

    int32_t Release() override {
      const uintptr_t block = BlockOf(this);
      const int32_t old = Word(block).fetch_sub(1, std::memory_order_acq_rel);
      if (old != 2) return old - 2;
      // The last reference: the word reads busy until the object is gone.
      this->~CInstance();
      Word(block).store(kAppWideStorageEmpty, std::memory_order_release);
      return 0;
    }

    int32_t GetReferenceCount() const override {
      const int32_t state = Word(BlockOf(this)).load(std::memory_order_acquire);
      return state >= 2 ? state - 1 : state;
    }
  };

  static_assert(alignof(CInstance) <= 32, "the block places the object on a 32-byte boundary");
  static_assert(sizeof(CInstance) == sizeof(T), "the block is sized for T");

  static std::atomic_ref<int32_t> Word(uintptr_t block) {
    return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(AppWideObjectAddress(block) - 8));
  }
  static uintptr_t BlockOf(const CInstance* object) {
    return static_cast<uintptr_t>(
        *reinterpret_cast<const uint64_t*>(reinterpret_cast<uintptr_t>(object) - 16));
  }
  static CInstance* ObjectOf(uintptr_t block) {
    return std::launder(reinterpret_cast<CInstance*>(AppWideObjectAddress(block)));
  }

  // Waits while the word is busy, then adds one to it: one more reference of
  // the live object, or (an empty word, with claimEmpty) the busy state for
  // the caller to make the object. Answers the word it found; an empty word
  // without claimEmpty is left alone.
  static int32_t Pin(uintptr_t block, bool claimEmpty) {
    std::atomic_ref<int32_t> word = Word(block);
    int32_t state = word.load(std::memory_order_acquire);
    for (;;) {
      if (state == kAppWideStorageBusy) {
        SleepMicroseconds(10);
        state = word.load(std::memory_order_acquire);
        continue;
      }
      if (state == kAppWideStorageEmpty && !claimEmpty) return state;
      if (word.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
        return state;
      }
    }
  }

  // One reference of the live object, or (empty storage) null with the busy
  // word taken for the caller to make the object.
  static CInstance* Attach(uintptr_t block) {
    return Pin(block, true) == kAppWideStorageEmpty ? nullptr : ObjectOf(block);
  }

  // Wraps an object whose one reference the caller already counted.
  static CCountedPtr<T> Adopt(CInstance* object) {
    CCountedPtr<T> result(object);  // + 1
    static_cast<CCountedObject*>(object)->Release();  // - 1, never the last
    return result;
  }

  static void MakeBlock(void** value) { *value = std::calloc(1, kBlockSize); }
  // A block whose object is still alive at the end of the process is left
  // alone: freeing it would pull the memory from under its last holders.
  static void FreeBlock(void** value) {
    const uintptr_t block = reinterpret_cast<uintptr_t>(*value);
    if (block != 0 && Word(block).load(std::memory_order_acquire) == kAppWideStorageEmpty)
      std::free(*value);
    *value = nullptr;
  }
};
