#pragma once
// Counted objects: the intrusive reference count that almost every object of
// the service carries, and the counted pointer that owns such objects.
//
// CCountedObject is always inherited virtually, so a composite object has
// exactly one count. An object constructed on the calling thread's stack
// starts with a count of 1, so balanced AddRef/Release pairs never destroy it;
// it ends with its scope like any automatic object.
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>

template <class T>
class CCountedPtr;
class CCountedObject;
using CCountedObjectPtr = CCountedPtr<CCountedObject>;

// The class-name literal of the base. CastByName compares name pointers with
// this very address (identity, not text).
inline constexpr char kCountedObjectClassName[] = "CCountedObject";

// Kinds of GetResourceUsage.
enum CountedResourceKind : int32_t {
  kResourceMainMemoryBytes = 1,
  kResourceFrameCount = 2,
  kResourceVideoMemoryBytes = 3,
};

// 1 when address lies on the calling thread's stack, 0 when it does not, -1
// when that cannot be told.
int32_t IsOnCurrentStack(const void* address);

class CMD5Hash;

class CCountedObject {
 public:
  // The count starts at 0, or at 1 when the object lies on this thread's stack.
  CCountedObject() noexcept : count_(InitialCount(this)) {}
  // A copy is a new object with its own count; the count is never copied.
  CCountedObject(const CCountedObject&) noexcept : count_(InitialCount(this)) {}
  CCountedObject& operator=(const CCountedObject&) noexcept { return *this; }

  // Makes a new object of the same class holding one reference (the
  // caller's); out is null on any failure. The base makes a plain
  // CCountedObject; classes that can copy themselves return a copy.
  virtual void MakeInstance(CCountedPtr<CCountedObject>& out) const;
  // The object's use of a resource kind (CountedResourceKind); 0 in the base.
  virtual int64_t GetResourceUsage(int32_t kind, void* context) const;
  // This object when *name is the very address kCountedObjectClassName.
  virtual CCountedObject* CastByName(const char* const* name);
  // "CCountedObject" for every class.
  virtual const char* GetClassName() const;
  virtual ~CCountedObject();
  // AddRef's 0 -> 1 step; nothing in the base.
  virtual void OnFirstReference();
  // Release's 1 -> 0 step; the base destroys the object.
  virtual void OnFinalRelease();
  // Deletes the object.
  virtual void Destroy();
  virtual uint64_t ExtensionQuery();
  virtual void ExtensionNotify();
  // 10 s in nanoseconds.
  virtual int64_t GetExtensionTimeSpan() const;
  // Atomic increment; returns the new count.
  virtual int32_t AddRef();
  // Atomic decrement; returns the new count. The object must not be touched
  // by the caller after a Release that returned 0.
  virtual int32_t Release();
  // A plain read; the answer may be stale at once.
  virtual int32_t GetReferenceCount() const;
  // Takes a reference only while someone already holds one; false for an
  // object whose count is 0: still being constructed, or in its final
  // release. A registry that lists objects it does not own (a session's
  // connections) hands them out through this, so a lookup can neither
  // destroy an object that is still being built nor revive one that is
  // already going away.
  bool AddRefIfHeld() noexcept {
    int32_t count = count_.load(std::memory_order_relaxed);
    do {
      if (count <= 0) return false;
    } while (!count_.compare_exchange_weak(count, count + 1, std::memory_order_seq_cst,
                                           std::memory_order_relaxed));
    return true;
  }
  virtual int32_t ExtensionCheck();
  // Feeds what identifies the object into a hash when no serialization
  // hasher knows its class; the base feeds the object's address.
  virtual void UpdateObjectHash(CMD5Hash& hash) const;

 protected:
  // Moves the count by delta without the first-reference and final-release
  // steps (for pools that hold objects at count 0 and lend them briefly);
  // returns the new count.
  int32_t AdjustReferenceCount(int32_t delta) noexcept {
    return count_.fetch_add(delta, std::memory_order_seq_cst) + delta;
  }
  // Whether the caller's reference is the only one, for a holder that may
  // then reuse the object without moving the count. Only sound for objects
  // that no registry lists (AddRefIfHeld could revive them); acquire, so the
  // other holders' uses before their releases are over.
  bool HoldsOnlyReference() const noexcept {
    return count_.load(std::memory_order_acquire) == 1;
  }

 private:
  static int32_t InitialCount(const void* self) noexcept {
    return IsOnCurrentStack(self) == 1 ? 1 : 0;
  }

  std::atomic<int32_t> count_;
};

// Destroys obj through its Destroy operation, whatever its count; nothing for
// null.
void DestroyCountedObject(CCountedObject* obj);

// Owns one counted reference to a T (a class with CCountedObject as a virtual
// base). The count is always reached through the CCountedObject base, so a
// class with other AddRef/Release names (COM interfaces) is counted right.
// A counted pointer itself is not thread-safe: two threads must not assign the
// same variable at the same time.
template <class T>
class CCountedPtr {
 public:
  using element_type = T;

  CCountedPtr() noexcept = default;
  CCountedPtr(std::nullptr_t) noexcept {}
  CCountedPtr(T* p) noexcept : p_(p) {
    if (p_) AddRefOf(p_);
  }
  CCountedPtr(const CCountedPtr& other) noexcept {
    T* p = other.p_;
    if (p) AddRefOf(p);
    p_ = p;
  }
  template <class U>
    requires std::convertible_to<U*, T*>
  CCountedPtr(const CCountedPtr<U>& other) noexcept {
    T* p = other.Get();
    if (p) AddRefOf(p);
    p_ = p;
  }
  // Takes over other's reference; no count changes.
  CCountedPtr(CCountedPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  template <class U>
    requires std::convertible_to<U*, T*>
  CCountedPtr(CCountedPtr<U>&& other) noexcept : p_(other.Detach()) {}

  // The new reference is taken before the old one is dropped, so assigning an
  // object to the pointer that holds the only other reference is safe.
  CCountedPtr& operator=(T* p) {
    if (p_ != p) {
      T* old = p_;
      p_ = p;
      if (p) AddRefOf(p);
      if (old) ReleaseOf(old);
    }
    return *this;
  }
  CCountedPtr& operator=(const CCountedPtr& other) { return *this = other.p_; }
  template <class U>
    requires std::convertible_to<U*, T*>
  CCountedPtr& operator=(const CCountedPtr<U>& other) {
    return *this = static_cast<T*>(other.Get());
  }
  CCountedPtr& operator=(CCountedPtr&& other) {
    if (this != &other) {
      T* old = p_;
      p_ = other.p_;
      other.p_ = nullptr;
      if (old) ReleaseOf(old);
    }
    return *this;
  }
  template <class U>
    requires std::convertible_to<U*, T*>
  CCountedPtr& operator=(CCountedPtr<U>&& other) {
    T* old = p_;
    p_ = other.Detach();
    if (old) ReleaseOf(old);
    return *this;
  }
  CCountedPtr& operator=(std::nullptr_t) {
    Clear();
    return *this;
  }

  // Drops the reference: the member is null before the Release runs.
  void Clear() {
    if (p_) {
      T* old = p_;
      p_ = nullptr;
      ReleaseOf(old);
    }
  }

  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  // Comparison with other pointers and with null goes through this.
  operator T*() const noexcept { return p_; }

  // A pointer to p holding a reference only when p already has a holder
  // (CCountedObject::AddRefIfHeld); null otherwise.
  static CCountedPtr IfHeld(T* p) noexcept {
    CCountedPtr held;
    if (p != nullptr && Base(p)->AddRefIfHeld()) held.p_ = p;
    return held;
  }

  // A pointer that takes over a reference the caller has already counted
  // (a pool that lends out objects it keeps at count 0 counts them itself).
  static CCountedPtr Adopt(T* p) noexcept {
    CCountedPtr held;
    held.p_ = p;
    return held;
  }
  // Hands the reference over to the caller and leaves the pointer null.
  T* Detach() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

  // The object as a U, holding its own reference; null when the pointer is
  // empty or the object is not a U.
  template <class U>
  CCountedPtr<U> DynamicCast() const noexcept {
    return CCountedPtr<U>(dynamic_cast<U*>(p_));
  }

  // A Release that throws out of the destructor ends the program.
  ~CCountedPtr() { Clear(); }

 private:
  template <class>
  friend class CCountedPtr;

  static CCountedObject* Base(T* p) noexcept {
    return const_cast<CCountedObject*>(static_cast<const CCountedObject*>(p));
  }
  static void AddRefOf(T* p) noexcept { Base(p)->AddRef(); }
  static void ReleaseOf(T* p) { Base(p)->Release(); }

  T* p_ = nullptr;
};
