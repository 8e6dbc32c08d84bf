#pragma once
// Helpers of the serializer tests: an object's atom in each storage kind, the
// hex of a digest.
#include <cstdint>
#include <cstdio>
#include <string>

#include "atoms/registry/counted_serialization.h"
#include "atoms/testing/atom_vectors.h"
#include "base/text/md5_hash.h"

namespace serializer_test {

using atom_test::Bytes;

template <class Storage>
Bytes SerializedIn(CCountedObject* object) {
  Storage storage;
  SerializeCountedObject(storage, object, true);
  return Bytes(storage.GetData(), storage.GetData() + storage.GetTotalSize());
}

// The atom the registry writes for the object; fails the test unless all
// three storage kinds hold the same bytes.
inline Bytes Serialized(CCountedObject* object) {
  const Bytes atom = SerializedIn<CSerAtom>(object);
  EXPECT_EQ(SerializedIn<CSerAtomExt8Buffer>(object), atom);
  EXPECT_EQ(SerializedIn<CSerAtomPlainBuffer>(object), atom);
  return atom;
}

// The digest in lower-case hex (finalising the hash).
inline std::string DigestHex(CMD5Hash& hash) {
  uint8_t digest[16];
  hash.Final(digest);
  return atom_test::ToHex(digest, 16);
}

}  // namespace serializer_test
