/*
 * Holds the exception-type registry and the one-time registration of the generic exception, both
 * made on first use.
 */
#include "mx/exchange_statics.h"

#include "base/objects/once_static.h"
#include "mx/exception_atoms.h"
#include "mx/exports.h"

namespace {

[[noreturn]] void ThrowGenericException(CSerAtomRef atom) { throw ReadGenericException(atom); }

struct CGenericExceptionRegistration {
  // The registration is this constructor's side effect, so making the static once registers once;
  // it reaches the registry through ExceptionTypeRegistry, which creates it if needed.
  CGenericExceptionRegistration() { RegisterExceptionType(kMxGenericExceptionCode, &ThrowGenericException); }
};

constinit TOnceStatic<MxLockedHashMap<MxIntKey>> sExceptionTypes;
constinit TOnceStatic<CGenericExceptionRegistration> sGenericRegistration;

}  // namespace

MxLockedHashMap<MxIntKey>& ExceptionTypeRegistry() { return sExceptionTypes.Get(); }

void EnsureGenericExceptionRegistered() { sGenericRegistration.Get(); }

void MakeExchangeStatics() {
  ModuleStubTable();
  EnsureGenericExceptionRegistered();  // makes the exception-type registry on its way
  ExceptionTypeRegistry();
}
