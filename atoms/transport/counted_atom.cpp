/*
 * Creates counted atoms through SafeNew and narrows counted objects to them with a dynamic cast.
 */
#include "atoms/transport/counted_atom.h"

UlqResult MakeCountedAtom(CCountedPtr<CCountedAtom>& out, uint32_t code, uint32_t payloadSize,
                          bool throwing) {
  TSafeNewRecord<CCountedAtom> record;
  record.flags = throwing ? kSafeNewThrowing : 0;
  if (SafeNew(record, code, payloadSize, nullptr) == kResultSuccess) out = record.object;
  return record.code;
}

// Null in gives null out, as dynamic_cast passes null through.
CCountedPtr<CCountedAtom> CastToCountedAtom(CCountedObject* object) {
  return CCountedPtr<CCountedAtom>(dynamic_cast<CCountedAtom*>(object));
}
