#pragma once
// The module exchange tests' atoms from the reference atom model
// (testdata/mx_atom_vectors.py), by name, and an atom's bytes as hex.
#include <map>
#include <string>

#include "atoms/core/ser_atom.h"
#include "atoms/testing/atom_vectors.h"

namespace mx_test {

inline std::map<std::string, std::string> ReferenceAtoms() {
  std::map<std::string, std::string> builds;
  for (const auto& line : atom_test::ReadVectors("mx_atom_vectors", "build", 2, false)) {
    builds[line.fields[0]] = line.fields[1];
  }
  return builds;
}

inline std::string HexOf(const CSerAtomPlainBuffer& buffer) {
  return atom_test::ToHex(buffer.GetData(), buffer.GetTotalSize());
}

}  // namespace mx_test
