#include "media/frame_ops.h"

#include <cstring>
#include <limits>

#include "base/objects/result.h"
#include "base/text/string_builder.h"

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

}  // namespace

uint8_t* AllocateFrameStorage(int64_t n, int32_t unitSize, bool zeroFill) {
  const int64_t bytes = CheckedByteCount(n, unitSize);
  if (bytes < 0) return nullptr;
  void* storage = MemAllocAligned(static_cast<size_t>(bytes), kFrameStorageAlignment);
  if (storage != nullptr && zeroFill) std::memset(storage, 0, static_cast<size_t>(bytes));
  return static_cast<uint8_t*>(storage);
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
  if (array.traits.raw != 0 && array.data != nullptr) MemFreeAligned(array.data);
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
