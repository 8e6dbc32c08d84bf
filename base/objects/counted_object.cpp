/*
 * Runs an object's life from its reference count. The stack test decides the starting count,
 * AddRef and Release move it atomically, and the step to zero goes through OnFinalRelease to
 * Destroy, which deletes the object. A derived class can override these hooks, for example to rest
 * at zero.
 */
#include "base/objects/counted_object.h"

#include <new>

#include "base/text/md5_hash.h"
#include "base/threads/stack_bounds.h"

namespace {

// Without any record of the stack, an address at most this far above a local
// of the asking function still counts as the caller's frame.
constexpr uintptr_t kStackFallbackWindow = 4096;

}  // namespace

int32_t IsOnCurrentStack(const void* address) {
  volatile char local = 0;
  const uintptr_t here = reinterpret_cast<uintptr_t>(&local);
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);

  CStackBounds sources[2];
  const int32_t n = ReadCurrentStackBounds(sources);
  for (int32_t i = 0; i < n && i < 2; ++i) {
    const CStackBounds& b = sources[i];
    // A source is trusted only when it actually contains this very frame.
    if (b.low != 0 && b.high != 0 && here >= b.low && here < b.high) {
      return (a >= b.low && a < b.high) ? 1 : 0;
    }
  }
  // With a stack that grows downwards, the caller's locals lie above this one: 256 bytes above
  // gives 1, while an address below or more than 4096 above gives -1, not 0.
  if (a > here && a - here <= kStackFallbackWindow) return 1;
  return -1;
}

void CCountedObject::MakeInstance(CCountedPtr<CCountedObject>& out) const {
  out.Clear();
  try {
    // The heap object starts at count 0 and this assignment takes it to 1; a failed allocation
    // assigns null.
    out = new (std::nothrow) CCountedObject;
  } catch (...) {
    out.Clear();
  }
}

int64_t CCountedObject::GetResourceUsage(int32_t kind, void* context) const { return 0; }

CCountedObject* CCountedObject::CastByName(const char* const* name) {
  if (name != nullptr && *name == kCountedObjectClassName) return this;
  return nullptr;
}

const char* CCountedObject::GetClassName() const { return kCountedObjectClassName; }

CCountedObject::~CCountedObject() = default;

void CCountedObject::OnFirstReference() {}

void CCountedObject::OnFinalRelease() { Destroy(); }

void CCountedObject::Destroy() { delete this; }

uint64_t CCountedObject::ExtensionQuery() { return 0; }

void CCountedObject::ExtensionNotify() {}

int64_t CCountedObject::GetExtensionTimeSpan() const { return 10'000'000'000; }

int32_t CCountedObject::AddRef() {
  const int32_t before = count_.fetch_add(1, std::memory_order_seq_cst);
  if (before == 0) OnFirstReference();
  return before + 1;
}

int32_t CCountedObject::Release() {
  const int32_t before = count_.fetch_sub(1, std::memory_order_seq_cst);
  // Only the thread whose subtraction saw 1 runs the final step. The object may be gone
  // afterwards, so the result comes from the local, not from count_.
  if (before == 1) OnFinalRelease();
  return before - 1;
}

int32_t CCountedObject::GetReferenceCount() const {
  return count_.load(std::memory_order_relaxed);
}

int32_t CCountedObject::ExtensionCheck() { return 0; }

void CCountedObject::UpdateObjectHash(CMD5Hash& hash) const { hash.UpdatePointer(this); }

void DestroyCountedObject(CCountedObject* obj) {
  if (obj != nullptr) obj->Destroy();
}
