/*
 * Turns the exception being handled into an atom and an atom back into a live exception.
 * CaptureCurrentException reduces what was caught to a code and a text, which SerializeException
 * writes; RethrowSerializedException looks the atom's code up in the shared registry and lets the
 * deserializer found there throw. ReadGenericException takes the items in the order they were
 * written: version, code, text.
 */
#include "mx/exception_atoms.h"

#include <exception>

#include "mx/exchange_statics.h"

void ThrowUnresolvableStub(int32_t code) { throw MxGenericException(code, "unresolvable stub"); }

CSerAtomPlainBuffer& SerializeException(const MxGenericException& exception, CSerAtomPlainBuffer& buffer) {
  buffer.InitAtom(kMxGenericExceptionCode);
  buffer.AppendInt32Item(kMxGenericExceptionVersion);
  buffer.AppendInt32Item(exception.GetCode());
  buffer.AppendTextItem(exception.what());
  return buffer;
}

MxGenericException ReadGenericException(CSerAtomRef atom) {
  if (atom.IsNull() || atom.GetCode() != kMxGenericExceptionCode) ThrowSerLayoutError();
  CSerAtomCursor cursor(atom);
  const int32_t version = TakeScalarItem<int32_t>(cursor, kSerItemInt32);
  // Tested before the code and text are taken, so version 101 is refused whatever follows it,
  // while 100 and negative versions pass.
  if (version > kMxNewestReadableVersion) {
    throw MxGenericException(kMxResultExceptionTooNew, "MxGenericException version too new");
  }
  const int32_t code = TakeScalarItem<int32_t>(cursor, kSerItemInt32);
  const CStringBuilder message = ReadTextItem(cursor.TakeItem(kSerItemText));
  return MxGenericException(code, message.GetText());
}

bool RegisterExceptionType(uint32_t code, MxExceptionDeserializer deserializer) {
  if (code == 0 || deserializer == nullptr) return false;
  MxLockedHashMap<MxIntKey>& registry = ExceptionTypeRegistry();
  if (registry.Find(code, nullptr)) return false;
  registry.Put(code, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(deserializer)));
  return true;
}

void RethrowSerializedException(CSerAtomRef atom) {
  if (std::uncaught_exceptions() != 0) return;
  // Comes before the lookup so that a generic atom finds its deserializer even when
  // MakeExchangeStatics has not run.
  EnsureGenericExceptionRegistered();
  const uint32_t code = atom.IsNull() ? 0 : atom.GetCode();
  uint64_t value = 0;
  if (code != 0 && ExceptionTypeRegistry().Find(code, &value) && value != 0) {
    reinterpret_cast<MxExceptionDeserializer>(static_cast<uintptr_t>(value))(atom);
  }
  throw MxGenericException(kMxResultUnknownException, "unregistered exception type");
}

void CaptureCurrentException(CSerAtomPlainBuffer& buffer) {
  try {
    // Throws the handled exception again so that the handlers below can sort it by type; with none
    // being handled, this ends in std::terminate.
    throw;
  } catch (const MxGenericException& exception) {
    SerializeException(exception, buffer);
  } catch (const std::exception& exception) {
    SerializeException(MxGenericException(kMxResultStdException, exception.what()), buffer);
  } catch (...) {
    SerializeException(MxGenericException(kMxResultUnknownException, ""), buffer);
  }
}
