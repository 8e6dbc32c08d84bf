#pragma once
// TBracketingController: keeps an operation running for as long as the
// controller lives. Making it starts the operation; destroying it stops the
// operation (errors of the stop are swallowed) and releases it.
//
//   CCountedPtr<TBracketingController<CPumpSocketOperation>> holder;
//   UlqResult code = MakeBracketingController(holder, operation, false);
//   ...
//   holder = nullptr;   // aborts the operation and waits for it
//
// The start and stop members are template parameters, so any operation with
// a pair of no-argument members of that kind can be bracketed.
#include "base/tasks/cancelable_operation.h"
#include "base/objects/counted_object.h"
#include "base/objects/result.h"
#include "base/objects/safe_new.h"

template <class Operation, class Base = CCancelableOperation,
          void (Base::*Start)() = &Base::StartOperation,
          void (Base::*Stop)() = &Base::AbortOperation>
class TBracketingController : public virtual CCountedObject {
 public:
  // Takes a reference to the operation and starts it; a null operation throws
  // E_POINTER (as int).
  explicit TBracketingController(const CCountedPtr<Operation>& operation)
      : mOperation(operation) {
    if (mOperation == nullptr) ThrowIfFailed(kResultPointer);
    (static_cast<Base&>(*mOperation).*Start)();
  }

  ~TBracketingController() override {
    try {
      (static_cast<Base&>(*mOperation).*Stop)();
    } catch (...) {
    }
  }

  TBracketingController(const TBracketingController&) = delete;
  TBracketingController& operator=(const TBracketingController&) = delete;

  const CCountedPtr<Operation>& GetOperation() const { return mOperation; }

 private:
  CCountedPtr<Operation> mOperation;
};

// Makes a controller for operation through safe construction: an int
// exception becomes its value (0 becomes 0x8007023E), running out of memory
// E_OUTOFMEMORY, anything else 0x8007023E. Answers the code (0 on success,
// out then holds the controller), or raises the failure again when raise is
// set.
template <class Operation, class Base, void (Base::*Start)(), void (Base::*Stop)()>
UlqResult MakeBracketingController(
    CCountedPtr<TBracketingController<Operation, Base, Start, Stop>>& out,
    const CCountedPtr<Operation>& operation, bool raise) {
  using Controller = TBracketingController<Operation, Base, Start, Stop>;
  TSafeNewRecord<Controller> record;
  record.flags = raise ? kSafeNewThrowing : 0;
  out = nullptr;
  const UlqResult code = SafeNew(record, operation);
  if (record.object != nullptr) out = CCountedPtr<Controller>(record.object);
  return code;
}
