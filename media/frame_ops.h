#pragma once
// Frames as the data pipeline moves them: plain bytes (raw elements of a
// fixed unit size) or counted pointers to objects (video frames, sound
// buffers, atoms). Sockets, queues and buffers never look at an element
// themselves; they go through the element-operation table (CFrameOps) named by
// the stream's traits (CDataTraits).
//
//   CFrameOps::GetDefault()               the one table of every raw stream
//   CCountedPtrFrameOps<T>::GetSingleton() the one table of streams of T
#include <cstdint>

#include "base/system/app_var.h"
#include "base/objects/counted_object.h"
#include "base/system/mem_utils.h"
#include "base/objects/once_static.h"
#include "base/objects/signature_id.h"

class CStringBuilder;
class CFrameOps;
struct CFrameArray;

// The element kind of a stream; copied into every socket, queue and buffer.
struct CDataTraits {
  int32_t unitSize = 1;        // bytes per element (8 for counted pointers)
  int32_t raw = 1;             // non-zero: plain bytes; zero: object elements
  CFrameOps* ops = nullptr;    // the kind's table (process-wide, not owned)

  // Raw traits of the given unit size on the default table.
  static CDataTraits Raw(int32_t unitSize);

  bool IsRaw() const { return raw != 0; }
  // The table, or the default raw table when none is named.
  CFrameOps& GetOps() const;

  // Equal unit sizes, and either both raw or the same table.
  friend bool operator==(const CDataTraits& a, const CDataTraits& b) {
    return a.unitSize == b.unitSize && ((a.raw != 0 && b.raw != 0) || a.ops == b.ops);
  }

  // "Raw:4"; "Object:" + the table's Print; "Object:Null/8" without a table.
  void Print(CStringBuilder& text) const;
  // The same inside "[" and "]".
  void PrintBracketed(CStringBuilder& text) const;
};

// The position of one element.
struct CFramePointer {
  CDataTraits traits;
  uint8_t* data = nullptr;

  CFramePointer() = default;
  CFramePointer(const CDataTraits& t, uint8_t* d) : traits(t), data(d) {}

  // Answers the old position and advances by one unit.
  CFramePointer operator++(int) {
    CFramePointer old = *this;
    Advance(1);
    return old;
  }
  CFramePointer& Advance(int64_t n) {
    if (data != nullptr) data += n * traits.unitSize;
    return *this;
  }
  uint8_t* GetElement(int64_t i) const { return data + i * traits.unitSize; }
  int64_t GetByteSize(int64_t n) const { return n * static_cast<int64_t>(traits.unitSize); }
  // The data pointer of raw traits; null for object elements.
  uint8_t* GetRawData() const { return traits.IsRaw() ? data : nullptr; }

  // The table's operations with this pointer as the model or the array.
  void Allocate(CFramePointer& out, int64_t n, bool zeroFill) const;
  // Copies n elements from source to here; answers the position after them.
  // Inline (below the table): sources copy their frames out through it on
  // every transfer.
  CFramePointer Copy(const CFramePointer& source, int64_t n) const;
  void Free(int64_t n) const;

  // Element by element through the objects: each source object is stored with
  // the destination table's SetObject; stops at the first element it refuses.
  // Answers the destination position where copying stopped.
  static CFramePointer CopyObjects(const CFramePointer& destination, const CFramePointer& source,
                                   int64_t n);
};

// The frames of a request, and the cursor the element operations take and
// answer: traits plus the first element; advancing by n moves n units.
using CFrameView = CFramePointer;

// Elements owned together: the storage and, for object elements, one
// reference per non-null element. Not locked; the owner serialises access.
// The storage may hold more elements than the count (Grow leaves room for the
// next extensions); those beyond the count are empty (null objects).
struct CFrameArray : CFramePointer {
  int64_t count = 0;
  int64_t capacity = 0;  // elements the storage holds; count <= capacity

  CFrameArray() = default;
  explicit CFrameArray(const CDataTraits& t) { traits = t; }
  ~CFrameArray() { Free(); }
  CFrameArray(const CFrameArray&) = delete;
  CFrameArray& operator=(const CFrameArray&) = delete;
  // As MoveFrom.
  CFrameArray(CFrameArray&& other) noexcept { MoveFrom(other); }
  CFrameArray& operator=(CFrameArray&& other) noexcept {
    MoveFrom(other);
    return *this;
  }

  // n elements of the model's kind in out (whose old elements are freed
  // first). Throws kResultOutOfMemory (ThrowIfFailed) when storage for n > 0
  // elements is missing, kResultInvalidArg for n < 0.
  static void Allocate(CFrameArray& out, const CFramePointer& model, int64_t n, bool zeroFill);

  // Ends and releases the elements and the storage; count 0.
  void Free();

  // To n elements, of the model's kind when a model is given. With keep, the
  // first min(n, count) elements survive when the kind stays the same. n equal
  // to the count with the same kind changes nothing. Answers 0, or
  // kResultOutOfMemory (array unchanged), or kResultInvalidArg for n < 0.
  UlqResult Resize(int64_t n, bool keep, const CFramePointer* model, bool zeroFill);

  // To n >= count elements of the same kind, keeping them all. New storage,
  // when the capacity is short, holds twice the old capacity (n when that is
  // more, or when twice cannot be had), so that a run of small extensions
  // copies each element a bounded number of times. The elements added are
  // empty (raw ones zero-filled when asked). Answers 0, kResultOutOfMemory
  // (array unchanged), or kResultInvalidArg for n < count.
  UlqResult Grow(int64_t n, bool zeroFill);

  // Frees this array's storage and takes other's traits, storage, count and
  // capacity; other keeps its traits with no storage and count 0.
  void MoveFrom(CFrameArray& other) noexcept;
};

// The element-operation table. The base is the raw table: elements are bytes,
// moved with block copies and fills. Stateless; shared by every thread.
class CFrameOps {
 public:
  CFrameOps() = default;
  CFrameOps(const CFrameOps&) = delete;
  CFrameOps& operator=(const CFrameOps&) = delete;
  virtual ~CFrameOps() = default;

  // Storage for n elements (64-byte aligned, zero-filled when asked); out gets
  // the kind's traits and the storage, null for n <= 0 or on failure. Raw byte
  // counts above INT32_MAX are refused.
  virtual void Allocate(CFramePointer& out, const CDataTraits& model, int64_t n, bool zeroFill);
  virtual void Construct(CFramePointer& array, int64_t n);
  virtual void Destruct(CFramePointer& array, int64_t n);
  // kind as CountedResourceKind (1 bytes, 2 frames, 3 graphics bytes).
  virtual int64_t GetResourceUsage(const CFramePointer& array, int64_t n, int32_t kind,
                                   void* extra);
  // Releases the elements and the storage (the caller drops its pointer).
  virtual void Free(CFramePointer& array, int64_t n);
  // Empties the first n elements; answers the position after them.
  virtual void Clear(CFramePointer& out, const CFramePointer& array, int64_t n);
  // Copies n elements; answers the destination position after them.
  virtual void Copy(CFramePointer& out, const CFramePointer& destination,
                    const CFramePointer& source, int64_t n);
  virtual void GetObject(CCountedObjectPtr& out, const CFramePointer& position);
  virtual bool SetObject(const CFramePointer& position, const CCountedObjectPtr& object);
  // "[Raw]" (every table).
  virtual void Print(CStringBuilder& text);

  // The raw table of the process, made once.
  static CFrameOps& GetDefault();
};

inline CFramePointer CFramePointer::Copy(const CFramePointer& source, int64_t n) const {
  CFramePointer out;
  (traits.ops != nullptr ? *traits.ops : CFrameOps::GetDefault()).Copy(out, *this, source, n);
  return out;
}

// Element storage: 64-byte aligned blocks (n x unit size bytes, checked).
// Small blocks are recycled through a bounded pool of the process.
uint8_t* AllocateFrameStorage(int64_t n, int32_t unitSize, bool zeroFill);
// Gives back storage of AllocateFrameStorage (or of MemAllocAligned); nullptr
// is ignored.
void ReleaseFrameStorage(void* storage);

// Per-element bookkeeping of a stream of counted pointers to T, counted in the
// memory usage besides the object's own. Element kinds with a rule of their
// own specialise it (before their table is first used).
template <class T>
inline constexpr int64_t kCountedPtrElementOverhead = 312;

// The table of streams of counted pointers to T (a class with CCountedObject
// as a base): unit size 8, not raw. Operations given an array of another kind
// do nothing, or answer an empty position, instead of touching its storage.
template <class T>
class CCountedPtrFrameOps : public CFrameOps {
 public:
  static constexpr int32_t kUnitSize = static_cast<int32_t>(sizeof(T*));
  static constexpr int64_t kElementOverhead = kCountedPtrElementOverhead<T>;

  // The one instance of the process, shared by every module through the
  // application variable "CCountedPtrFrameOps<T>::sSingleton_apv" keyed by
  // T's signature text; a module-local instance when no registry exists.
  static CCountedPtrFrameOps& GetSingleton() {
    static TOnceStatic<CAppVariable> sVariable;
    // The signature text is for the maker alone: once the variable is made
    // the table is read without it (every stream operation asks).
    CAppVariable& variable =
        sVariable.IsMade() ? *sVariable.Object()
                           : sVariable.Get("CCountedPtrFrameOps<T>::sSingleton_apv", &MakeShared,
                                           &DestroyShared, SignatureText<T>());
    auto* shared = static_cast<CCountedPtrFrameOps*>(variable.GetValue());
    if (shared != nullptr) return *shared;
    static TOnceStatic<CCountedPtrFrameOps> sLocal;
    return sLocal.Get();
  }
  static CDataTraits GetTraits() { return CDataTraits{kUnitSize, 0, &GetSingleton()}; }

  void Allocate(CFramePointer& out, const CDataTraits&, int64_t n, bool) override {
    out = CFramePointer(GetTraits(), n > 0 ? AllocateFrameStorage(n, kUnitSize, true) : nullptr);
  }
  void Construct(CFramePointer&, int64_t) override { GetSingleton(); }
  void Destruct(CFramePointer&, int64_t) override { GetSingleton(); }

  int64_t GetResourceUsage(const CFramePointer& array, int64_t n, int32_t kind,
                           void* extra) override {
    if (kind == 0) return 0;
    int64_t total = kind == kResourceMainMemoryBytes ? n * kUnitSize : 0;
    T** slots = Slots(array);
    if (slots == nullptr) return total;
    for (int64_t i = 0; i < n; ++i) {
      if (slots[i] == nullptr) continue;
      if (kind == kResourceMainMemoryBytes) total += kElementOverhead;
      total += Base(slots[i])->GetResourceUsage(kind, extra);
    }
    return total;
  }

  void Free(CFramePointer& array, int64_t n) override {
    T** slots = Slots(array);
    if (slots == nullptr) return;
    ReleaseSlots(slots, n);
    ReleaseFrameStorage(slots);
  }

  void Clear(CFramePointer& out, const CFramePointer& array, int64_t n) override {
    T** slots = Slots(array);
    if (slots == nullptr) {
      out = CFramePointer(GetTraits(), nullptr);
      return;
    }
    // The answer is set first (slots are already taken from array, which out
    // may be), so the release ends the call; one element, the most common
    // clear, needs no walk.
    out = array;
    out.Advance(n);
    if (n == 1) {
      ReleaseSlot(slots[0]);
      return;
    }
    ReleaseSlots(slots, n);
  }

  void Copy(CFramePointer& out, const CFramePointer& destination, const CFramePointer& source,
            int64_t n) override {
    T** to = Slots(destination);
    T** from = Slots(source);
    if (to == nullptr || from == nullptr) {
      out = CFramePointer(GetTraits(), nullptr);
      return;
    }
    // The answer is set first (both slot arrays are already taken, and out
    // may be either pointer), so the copy ends the call; one element, the
    // most common copy, needs no walk.
    out = destination;
    out.Advance(n);
    if (n == 1) {
      AssignOne(to[0], from[0]);
      return;
    }
    AssignSlots(to, from, n);
  }

  void GetObject(CCountedObjectPtr& out, const CFramePointer& position) override {
    T** slots = Slots(position);
    out = (slots != nullptr && slots[0] != nullptr) ? Base(slots[0]) : nullptr;
  }

  bool SetObject(const CFramePointer& position, const CCountedObjectPtr& object) override {
    T** slots = Slots(position);
    T* narrowed = dynamic_cast<T*>(object.Get());
    if (narrowed == nullptr || slots == nullptr) return false;
    Assign(slots[0], narrowed);
    return true;
  }

 private:
  static CCountedObject* Base(T* p) {
    return const_cast<CCountedObject*>(static_cast<const CCountedObject*>(p));
  }
  // The element slots of an array of this kind; null for another kind. The
  // table is the process's one (GetSingleton), which this is: comparing with
  // this spares a registry look-up on every element operation.
  T** Slots(const CFramePointer& array) const {
    if (array.traits.ops != this || array.data == nullptr) return nullptr;
    return reinterpret_cast<T**>(array.data);
  }
  static void ReleaseSlot(T*& slot) {
    T* old = slot;
    if (old == nullptr) return;
    slot = nullptr;
    Base(old)->Release();
  }
  // The walks over more than one element are calls of their own, so the
  // single-element forms save and restore only the few values they use.
  [[gnu::noinline]] static void ReleaseSlots(T** slots, int64_t n) {
    for (int64_t i = 0; i < n; ++i) ReleaseSlot(slots[i]);
  }
  [[gnu::noinline]] static void AssignSlots(T** to, T** from, int64_t n) {
    // Overlapping ranges of one array: walk away from the side being written.
    if (to <= from) {
      for (int64_t i = 0; i < n; ++i) Assign(to[i], from[i]);
    } else {
      for (int64_t i = n; i-- > 0;) Assign(to[i], from[i]);
    }
  }
  // Assign for the single-element copy. Into an empty slot (a buffer cleared
  // after its last write, the usual destination) the count is taken last,
  // so the copy ends in a tail call and saves no registers; a slot holding a
  // reference takes the full assignment, in a call of its own.
  static void AssignOne(T*& slot, T* p) {
    if (slot != nullptr) return AssignHeld(slot, p);
    if (p == nullptr) return;
    slot = p;
    Base(p)->AddRef();
  }
  [[gnu::noinline]] static void AssignHeld(T*& slot, T* p) { Assign(slot, p); }
  // slot = p, the new reference taken before the old one is dropped; equal
  // pointers cause no count traffic.
  static void Assign(T*& slot, T* p) {
    if (slot == p) return;
    if (p != nullptr) Base(p)->AddRef();
    T* old = slot;
    slot = p;
    if (old != nullptr) Base(old)->Release();
  }

  static void MakeShared(void** value) { *value = new (std::nothrow) CCountedPtrFrameOps(); }
  static void DestroyShared(void** value) {
    delete static_cast<CCountedPtrFrameOps*>(*value);
    *value = nullptr;
  }
};
