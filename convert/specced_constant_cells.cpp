/*
 * Builds small heap or in-place cells through SafeNew and wraps them in application variables. The
 * factories make the cells that a variable holds, and the destroyer chosen at attachment decides
 * who frees them: the variable for a lock, the owner for a tree root.
 */
#include "convert/specced_constant_cells.h"

#include <new>

#include "base/objects/safe_new.h"

namespace {

template <class T, class... Args>
UlqResult MakeCell(T** out, ECellAllocation how, void* storage, Args&&... args) {
  TSafeNewRecord<T> record;
  if (how == kCellInPlace) {
    // Refused here because a null storage in the record means new memory, which Attach relies on
    // but an in-place caller did not ask for.
    if (storage == nullptr) {
      *out = nullptr;
      return kResultPointer;
    }
    record.storage = storage;
  }
  if (how == kCellThrowing) {
    record.flags = kSafeNewThrowing;
    try {
      SafeNew(record, std::forward<Args>(args)...);
    } catch (...) {
      // SafeNew recorded the code before rethrowing.
    }
  } else {
    SafeNew(record, std::forward<Args>(args)...);
  }
  *out = record.object;
  return record.code;
}

// The delete matches MakeSpecLockCell, which allocates its cell; a factory passed to
// AttachSpecLock must not supply an in-place one.
void FreeLockCell(void** value) {
  delete static_cast<CSpinLock*>(*value);
  *value = nullptr;
}

void KeepTreeCell(void**) {}

UlqResult Attach(void* storage, const char* name, AppVarFactory factory, AppVarDestroyer destroyer,
                 const char* subName, CAppVariable** out) {
  TSafeNewRecord<CAppVariable> record;
  record.storage = storage;
  SafeNew(record, name, factory, destroyer, subName);
  *out = record.object;
  return record.code;
}

}  // namespace

UlqResult CreateIntCell(int32_t value, CSpinLock** out, ECellAllocation how, void* storage) {
  const UlqResult code = MakeCell(out, how, storage);
  // The lock is built without arguments, so its word is set afterwards, and only if there is an
  // object.
  if (*out != nullptr) (*out)->word = value;
  return code;
}

UlqResult CreatePointerCell(void* value, void*** out, ECellAllocation how, void* storage) {
  return MakeCell(out, how, storage, value);
}

// The result code is dropped; a failed allocation shows as a null value.
void MakeSpecLockCell(void** value) {
  CSpinLock* cell = nullptr;
  CreateIntCell(0, &cell);
  *value = cell;
}

void MakeSpecTreeCell(void** value) {
  void** cell = nullptr;
  CreatePointerCell(nullptr, &cell);
  *value = cell;
}

UlqResult AttachSpecLock(void* storage, const char* name, AppVarFactory factory, const char* subName,
                         CAppVariable** out) {
  return Attach(storage, name, factory, FreeLockCell, subName, out);
}

UlqResult AttachSpecTree(void* storage, const char* name, AppVarFactory factory, const char* subName,
                         CAppVariable** out) {
  return Attach(storage, name, factory, KeepTreeCell, subName, out);
}
