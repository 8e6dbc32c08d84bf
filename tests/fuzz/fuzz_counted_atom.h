#pragma once
// An atom made from fuzz bytes: a 4-byte code, a 4-byte length (cut to the
// bytes there are) and the payload. The caller gives at least 8 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "atoms/transport/counted_atom.h"

inline CCountedPtr<CCountedAtom> FuzzCountedAtom(const uint8_t* data, size_t size) {
  uint32_t code = 0, length = 0;
  std::memcpy(&code, data, 4);
  std::memcpy(&length, data + 4, 4);
  if (length > size - 8) length = static_cast<uint32_t>(size - 8);
  CCountedPtr<CCountedAtom> atom;
  if (MakeCountedAtom(atom, code, length) != 0) std::abort();
  if (length > 0) std::memcpy(atom->GetPayload(), data + 8, length);
  return atom;
}
