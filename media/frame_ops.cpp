#include "media/frame_ops.h"

#include <cstring>
#include <limits>
#include <mutex>

#include "base/objects/result.h"
#include "base/system/mem_utils.h"
#include "base/text/string_builder.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARNIX_FRAME_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNIX_FRAME_POOL_POISON 1
#endif
#endif
#if defined(TARNIX_FRAME_POOL_POISON)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr size_t kFrameStorageAlignment = 64;
// Element byte counts travel in 32 bits through the storage interfaces.
constexpr int64_t kMaxFrameStorageBytes = std::numeric_limits<int32_t>::max();

// n x unitSize, or -1 when it is negative or beyond the 32-bit limit.
int64_t CheckedByteCount(int64_t n, int32_t unitSize) {
  if (n < 0 || unitSize < 0) return -1;
  if (unitSize != 0 && n > kMaxFrameStorageBytes / unitSize) return -1;
  return n * unitSize;
}

// Small blocks are recycled. Sound travels in many short-lived blocks of a
// few sizes (hundreds a second per stream, made on one thread and dropped on
// another), and an aligned allocation misses the C library's per-thread
// caches: each one takes the arena's slow path, and the arena's top grows and
// shrinks with the blocks in flight. Blocks are kept by size class (a
// multiple of the alignment) up to a count per class and a byte budget, so
// the pool holds little; the rest go back to the heap as before. A block is
// filed by the size the heap reports for it, never less than its class, so a
// block from anywhere that is aligned serves any request of its class.
class CFrameStoragePool {
 public:
  static constexpr size_t kStep = kFrameStorageAlignment;
  static constexpr size_t kLargest = 16384;
  static constexpr size_t kClasses = kLargest / kStep;
  static constexpr int32_t kPerClass = 16;
  static constexpr size_t kBudget = size_t{1} << 20;

  // The class of a request of bytes (0 for none: too large), and its size.
  static size_t ClassOf(size_t bytes) {
    if (bytes > kLargest) return 0;
    return bytes == 0 ? 1 : (bytes + kStep - 1) / kStep;
  }
  static size_t ClassBytes(size_t cls) { return cls * kStep; }

  // A kept block of the class, or nullptr.
  void* Take(size_t cls) {
    std::lock_guard<std::mutex> hold(mLock);
    CClass& c = mClasses[cls - 1];
    if (c.count == 0) return nullptr;
    void* block = c.blocks[--c.count];
    mHeld -= ClassBytes(cls);
#if defined(TARNIX_FRAME_POOL_POISON)
    ASAN_UNPOISON_MEMORY_REGION(block, ClassBytes(cls));
#endif
    return block;
  }

  // Keeps the block (true) or leaves it to the caller to free.
  bool Give(void* block) {
    if ((reinterpret_cast<uintptr_t>(block) & (kFrameStorageAlignment - 1)) != 0) return false;
    const size_t usable = MemAlignedSize(block, kFrameStorageAlignment);
    const size_t cls = usable / kStep;  // the largest class it can serve
    if (cls == 0 || cls > kClasses) return false;
    std::lock_guard<std::mutex> hold(mLock);
    CClass& c = mClasses[cls - 1];
    if (c.count == kPerClass || mHeld + ClassBytes(cls) > kBudget) return false;
#if defined(TARNIX_FRAME_POOL_POISON)
    // A use after release still faults while the block waits here.
    ASAN_POISON_MEMORY_REGION(block, ClassBytes(cls));
#endif
    c.blocks[c.count++] = block;
    mHeld += ClassBytes(cls);
    return true;
  }

  // The one pool of the process; never destroyed, so that storage released
  // by static destructors still finds it (its blocks stay reachable).
  static CFrameStoragePool& Get() {
    static CFrameStoragePool* const sPool = new CFrameStoragePool;
    return *sPool;
  }

 private:
  struct CClass {
    int32_t count = 0;
    void* blocks[kPerClass];
  };
  std::mutex mLock;
  size_t mHeld = 0;
  CClass mClasses[kClasses];
};

}  // namespace

uint8_t* AllocateFrameStorage(int64_t n, int32_t unitSize, bool zeroFill) {
  const int64_t bytes = CheckedByteCount(n, unitSize);
  if (bytes < 0) return nullptr;
  const size_t cls = CFrameStoragePool::ClassOf(static_cast<size_t>(bytes));
  void* storage = nullptr;
  if (cls != 0) {
    storage = CFrameStoragePool::Get().Take(cls);
    if (storage == nullptr) {
      storage = MemAllocAligned(CFrameStoragePool::ClassBytes(cls), kFrameStorageAlignment);
    }
  } else {
    storage = MemAllocAligned(static_cast<size_t>(bytes), kFrameStorageAlignment);
  }
  if (storage != nullptr && zeroFill) std::memset(storage, 0, static_cast<size_t>(bytes));
  return static_cast<uint8_t*>(storage);
}

void ReleaseFrameStorage(void* storage) {
  if (storage == nullptr) return;
  if (!CFrameStoragePool::Get().Give(storage)) MemFreeAligned(storage);
}

// ---- CDataTraits

CDataTraits CDataTraits::Raw(int32_t unitSize) {
  return CDataTraits{unitSize, 1, &CFrameOps::GetDefault()};
}

CFrameOps& CDataTraits::GetOps() const { return ops != nullptr ? *ops : CFrameOps::GetDefault(); }

void CDataTraits::Print(CStringBuilder& text) const {
  if (raw != 0) {
    text.AppendFormat(16, "Raw:%d", unitSize);
  } else if (ops != nullptr) {
    text << "Object:";
    ops->Print(text);
  } else {
    text.AppendFormat(32, "Object:Null/%d", unitSize);
  }
}

void CDataTraits::PrintBracketed(CStringBuilder& text) const {
  text << "[";
  Print(text);
  text << "]";
}

// ---- CFramePointer

void CFramePointer::Allocate(CFramePointer& out, int64_t n, bool zeroFill) const {
  traits.GetOps().Allocate(out, traits, n, zeroFill);
}

void CFramePointer::Free(int64_t n) const {
  CFramePointer array = *this;
  traits.GetOps().Free(array, n);
}

CFramePointer CFramePointer::CopyObjects(const CFramePointer& destination,
                                         const CFramePointer& source, int64_t n) {
  CFramePointer to = destination;
  CFramePointer from = source;
  for (int64_t i = 0; i < n; ++i) {
    CCountedObjectPtr object;
    from.traits.GetOps().GetObject(object, from);
    if (!to.traits.GetOps().SetObject(to, object)) break;
    to.Advance(1);
    from.Advance(1);
  }
  return to;
}

// ---- CFrameArray

void CFrameArray::Allocate(CFrameArray& out, const CFramePointer& model, int64_t n,
                           bool zeroFill) {
  if (n < 0) ThrowIfFailed(kResultInvalidArg);
  const CDataTraits modelTraits = model.traits;  // model may be out itself
  out.Free();
  CFramePointer made;
  modelTraits.GetOps().Allocate(made, modelTraits, n, zeroFill);
  out.traits = made.traits;
  out.data = made.data;
  if (n > 0 && made.data == nullptr) {
    ThrowIfFailed(kResultOutOfMemory);
    // Throwing disabled: an array without storage holds no elements.
    out.count = 0;
    return;
  }
  out.count = n > 0 ? n : 0;
  out.capacity = out.count;
  out.traits.GetOps().Construct(out, out.count);
}

void CFrameArray::Free() {
  if (data != nullptr || count != 0) {
    CFrameOps& ops = traits.GetOps();
    ops.Destruct(*this, count);
    ops.Free(*this, count);
  }
  data = nullptr;
  count = 0;
  capacity = 0;
}

UlqResult CFrameArray::Resize(int64_t n, bool keep, const CFramePointer* model, bool zeroFill) {
  if (n < 0) return kResultInvalidArg;
  // Same kind: equal unit sizes, and both raw or the same table.
  const bool sameKind = model == nullptr || model->traits == traits;
  if (n == count && sameKind) return kResultSuccess;

  const CDataTraits newTraits = model != nullptr ? model->traits : traits;
  CFramePointer made;
  newTraits.GetOps().Allocate(made, newTraits, n, zeroFill);
  if (n > 0 && made.data == nullptr) return kResultOutOfMemory;

  if (keep && made.data != nullptr && data != nullptr && sameKind) {
    CFramePointer after;
    made.traits.GetOps().Copy(after, made, *this, n < count ? n : count);
  }
  Free();
  traits = made.traits;
  data = made.data;
  count = n;
  capacity = n;
  traits.GetOps().Construct(*this, n);
  return kResultSuccess;
}

UlqResult CFrameArray::Grow(int64_t n, bool zeroFill) {
  if (n < count) return kResultInvalidArg;
  if (n == count) return kResultSuccess;
  CFrameOps& ops = traits.GetOps();
  if (n > capacity || data == nullptr) {
    const int64_t doubled = capacity <= INT64_MAX / 2 ? capacity * 2 : n;
    CFramePointer made;
    if (doubled > n) ops.Allocate(made, traits, doubled, zeroFill);
    int64_t room = doubled > n ? doubled : n;
    if (made.data == nullptr) {
      ops.Allocate(made, traits, n, zeroFill);
      room = n;
    }
    if (made.data == nullptr) return kResultOutOfMemory;
    if (data != nullptr && count > 0) {
      CFramePointer after;
      made.traits.GetOps().Copy(after, made, *this, count);
    }
    const int64_t kept = count;
    Free();
    traits = made.traits;
    data = made.data;
    count = kept;
    capacity = room;
  } else if (zeroFill && traits.IsRaw()) {
    // Room left by an earlier growth: its bytes are whatever was there.
    CFramePointer after;
    CFramePointer from = *this;
    ops.Clear(after, from.Advance(count), n - count);
  }
  CFramePointer added = *this;
  added.Advance(count);
  ops.Construct(added, n - count);
  count = n;
  return kResultSuccess;
}

void CFrameArray::MoveFrom(CFrameArray& other) noexcept {
  if (&other == this) return;
  if (data != nullptr || count != 0) traits.GetOps().Free(*this, count);
  traits = other.traits;
  data = other.data;
  count = other.count;
  capacity = other.capacity;
  other.data = nullptr;
  other.count = 0;
  other.capacity = 0;
}

// ---- CFrameOps: the raw table

void CFrameOps::Allocate(CFramePointer& out, const CDataTraits& model, int64_t n, bool zeroFill) {
  out = CFramePointer(model, n > 0 ? AllocateFrameStorage(n, model.unitSize, zeroFill) : nullptr);
}

void CFrameOps::Construct(CFramePointer&, int64_t) {}

void CFrameOps::Destruct(CFramePointer&, int64_t) {}

int64_t CFrameOps::GetResourceUsage(const CFramePointer& array, int64_t n, int32_t kind, void*) {
  if (kind == kResourceMainMemoryBytes) return n * array.traits.unitSize;
  if (kind == kResourceFrameCount) return n;
  return 0;
}

void CFrameOps::Free(CFramePointer& array, int64_t) {
  if (array.traits.raw != 0 && array.data != nullptr) ReleaseFrameStorage(array.data);
}

void CFrameOps::Clear(CFramePointer& out, const CFramePointer& array, int64_t n) {
  const int64_t bytes = CheckedByteCount(n, array.traits.unitSize);
  uint8_t* storage = array.GetRawData();
  if (storage != nullptr && bytes > 0) std::memset(storage, 0, static_cast<size_t>(bytes));
  out = array;
  out.Advance(n);
}

void CFrameOps::Copy(CFramePointer& out, const CFramePointer& destination,
                     const CFramePointer& source, int64_t n) {
  const int64_t bytes = CheckedByteCount(n, destination.traits.unitSize);
  uint8_t* to = destination.GetRawData();
  const uint8_t* from = source.GetRawData();
  // memmove: a copy within one array may overlap.
  if (to != nullptr && from != nullptr && bytes > 0) {
    std::memmove(to, from, static_cast<size_t>(bytes));
  }
  out = destination;
  out.Advance(n);
}

void CFrameOps::GetObject(CCountedObjectPtr& out, const CFramePointer&) { out = nullptr; }

bool CFrameOps::SetObject(const CFramePointer&, const CCountedObjectPtr&) { return false; }

void CFrameOps::Print(CStringBuilder& text) { text << "[Raw]"; }

CFrameOps& CFrameOps::GetDefault() {
  static TOnceStatic<CFrameOps> sDefault;
  return sDefault.Get();
}
