#pragma once
// The round trip of the atom fuzz targets: what a reader delivered is written
// out again through a writer, read back, and must come back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/transport/atom_packet_sockets.h"
#include "atoms/transport/counted_atom.h"
#include "sockets/core/data_socket.h"

using FuzzAtomList = std::vector<CCountedPtr<CCountedAtom>>;

// Keeps the got atoms a packet reader put into slots, each of which must be
// a whole atom within the packet form's limit and never a UUID marker.
inline void KeepDeliveredAtomsOrAbort(const CFrameArray& slots, int64_t got, FuzzAtomList& atoms) {
  for (int64_t i = 0; i < got; ++i) {
    CCountedAtom* atom = reinterpret_cast<CCountedAtom**>(slots.data)[i];
    if (atom == nullptr || atom->GetPayloadSize() >= CAtomPacketHeader::kTotalLimit ||
        static_cast<uint64_t>(atom->GetCapacity()) < atom->GetTotalSize() ||
        atom->GetCode() == kAtomUUIDCode) {
      std::abort();
    }
    atoms.emplace_back(atom);
  }
}

// Writes every atom in one call; a writer that takes fewer or fails is a
// fault of the code under test.
inline void WriteAtomsOrAbort(CDataPushSocket& writer, const FuzzAtomList& atoms) {
  std::vector<CCountedAtom*> slots;
  for (const auto& atom : atoms) slots.push_back(atom.Get());
  CDataSocketRequest write(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(slots.data())),
                           static_cast<int64_t>(slots.size()), kSeqPosition, nullptr, CSocketDeadline::Forever(),
                           nullptr, 0);
  if (writer.Write(write) != static_cast<int64_t>(slots.size()) || write.result != kResultSuccess) std::abort();
}

// The atoms read back must match the first ones in code, UUID and payload.
inline void AbortUnlessSameAtoms(const FuzzAtomList& atoms, const FuzzAtomList& back) {
  if (back.size() != atoms.size()) std::abort();
  for (size_t i = 0; i < atoms.size(); ++i) {
    const CCountedAtom& a = *atoms[i];
    const CCountedAtom& b = *back[i];
    if (a.GetCode() != b.GetCode() || a.GetPayloadSize() != b.GetPayloadSize() || !(a.GetUUID() == b.GetUUID()) ||
        std::memcmp(a.GetPayload(), b.GetPayload(), a.GetPayloadSize()) != 0) {
      std::abort();
    }
  }
}
