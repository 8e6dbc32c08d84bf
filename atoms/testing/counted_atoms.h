#pragma once
// Counted atoms for the atom socket tests: made from code, payload and UUID,
// read from and described as the vector files' atom lists
// ("code:payload:uuid" in hex, "null" for a null frame, "-" for none), and
// held in frame arrays.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "atoms/testing/atom_vectors.h"
#include "atoms/transport/counted_atom.h"
#include "gtest/gtest.h"

namespace atom_test {

inline CCountedPtr<CCountedAtom> MakeAtom(uint32_t code, const Bytes& payload, const CAtomUUID& uuid = {}) {
  CCountedPtr<CCountedAtom> atom;
  EXPECT_EQ(MakeCountedAtom(atom, code, static_cast<uint32_t>(payload.size())), 0);
  if (!payload.empty()) std::memcpy(atom->GetPayload(), payload.data(), payload.size());
  atom->SetUUID(uuid);
  return atom;
}

inline CAtomUUID ParseUUID(const std::string& hex) {
  return CAtomUUID{std::stoull(hex.substr(16), nullptr, 16), std::stoull(hex.substr(0, 16), nullptr, 16)};
}

// Atoms from a vector list ("null" entries give null pointers).
inline std::vector<CCountedPtr<CCountedAtom>> ParseAtoms(const std::string& list) {
  std::vector<CCountedPtr<CCountedAtom>> atoms;
  if (list == "-") return atoms;
  size_t pos = 0;
  while (pos <= list.size()) {
    const size_t end = std::min(list.find(',', pos), list.size());
    const std::string entry = list.substr(pos, end - pos);
    if (entry == "null") {
      atoms.emplace_back();
    } else {
      const size_t a = entry.find(':'), b = entry.find(':', a + 1);
      atoms.push_back(MakeAtom(static_cast<uint32_t>(std::stoul(entry.substr(0, a), nullptr, 16)),
                               FromHex(entry.substr(a + 1, b - a - 1)), ParseUUID(entry.substr(b + 1))));
    }
    pos = end + 1;
  }
  return atoms;
}

inline std::string DescribeAtoms(const std::vector<CCountedPtr<CCountedAtom>>& atoms) {
  std::string out;
  for (const auto& atom : atoms) {
    if (!out.empty()) out += ",";
    char head[16];
    std::snprintf(head, sizeof(head), "%08x:", atom->GetCode());
    char uuid[40];
    std::snprintf(uuid, sizeof(uuid), ":%016llx%016llx", static_cast<unsigned long long>(atom->GetUUID().high),
                  static_cast<unsigned long long>(atom->GetUUID().low));
    out += head + ToHex(atom->GetPayload(), atom->GetPayloadSize()) + uuid;
  }
  return out.empty() ? "-" : out;
}

inline CFramePointer AtomFrames(std::vector<CCountedAtom*>& slots) {
  return CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(slots.data()));
}

// A frame array of n counted-atom slots, released at the end.
struct AtomSlots {
  explicit AtomSlots(int64_t n) { CFrameArray::Allocate(array, CFramePointer(MakeCountedAtomTraits(), nullptr), n, true); }
  CCountedAtom* operator[](int64_t i) const { return reinterpret_cast<CCountedAtom**>(array.data)[i]; }
  CFrameArray array;
};

}  // namespace atom_test
