/*
 * Stamps a kind into a random id, clearing the mask bits before setting them.
 */
#include "streaming/endpoint/kinded_id.h"

CAtomUUID ZPMakeKindedID(int32_t kind) {
  CAtomUUID id = GenerateRandomUUID();
  const uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(kind));
  const uint64_t stamped = (bits & ~kZPKindedIDMask) != 0 ? 0 : bits;
  id.low = (id.low & ~kZPKindedIDMask) | stamped;
  return id;
}
