// The packet-form reader takes whatever datagrams a peer sends: every byte
// sequence, in any chunking and unit size, must end in atoms or clean
// failures, never in a read outside the input, a fragment or an atom's
// storage. The atoms delivered must fit the form's limits and go out again
// through the writer and back through a fresh reader unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/transport/atom_packet_sockets.h"
#include "tests/fuzz/fuzz_byte_sockets.h"

namespace {

using AtomList = std::vector<CCountedPtr<CCountedAtom>>;

// Every atom the reader delivers from source, reading on after invalid
// headers until the source is used up.
AtomList ReadAll(CDataPullSocket& source, bool (*atEnd)(CDataPullSocket&), int64_t packetSize,
                 int64_t batch) {
  CCountedPtr<CPacketizedToAtomPullSocket> reader(
      new CPacketizedToAtomPullSocket(&source, packetSize, CAtomUUID{}, kSeqPosition, nullptr));
  CFrameArray slots;
  CFrameArray::Allocate(slots, CFramePointer(MakeCountedAtomTraits(), nullptr), batch, true);
  AtomList atoms;
  for (;;) {
    CDataSocketRequest request(slots, batch, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    const int64_t got = reader->Read(request);
    if (got < 0 || got > batch) std::abort();
    for (int64_t i = 0; i < got; ++i) {
      CCountedAtom* atom = reinterpret_cast<CCountedAtom**>(slots.data)[i];
      if (atom == nullptr || atom->GetPayloadSize() >= CAtomPacketHeader::kTotalLimit ||
          static_cast<uint64_t>(atom->GetCapacity()) < atom->GetTotalSize() ||
          atom->GetCode() == kAtomUUIDCode) {
        std::abort();
      }
      atoms.emplace_back(atom);
    }
    if (got == 0 && request.result != kSocketStateError && atEnd(source)) break;
  }
  return atoms;
}

bool FuzzSourceAtEnd(CDataPullSocket& source) { return static_cast<CFuzzByteSource&>(source).AtEnd(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 20) return 0;
  // First byte: unit size (bits 0-1), chunk per call (bits 2-7, 0 = all);
  // second: packet size (bits 0-1) and atoms per read (bits 2-3).
  const int32_t unit = 1 << (data[0] & 3);
  const int64_t chunk = (data[0] >> 2) != 0 ? (data[0] >> 2) : INT64_MAX;
  static constexpr int64_t kPacketBytes[] = {512, 64, 48, 4096};
  const int64_t packetSize = kPacketBytes[data[1] & 3] / unit;
  const int64_t batch = 1 + ((data[1] >> 2) & 3);

  CCountedPtr<CFuzzByteSource> source(new CFuzzByteSource(data + 2, size - 2, unit, chunk));
  const AtomList atoms = ReadAll(*source, &FuzzSourceAtEnd, packetSize, batch);
  if (atoms.empty()) return 0;

  // What was delivered travels again, whole.
  CCountedPtr<CFuzzByteTarget> target(new CFuzzByteTarget(unit));
  CCountedPtr<CAtomToPacketizedPushSocket> writer(
      new CAtomToPacketizedPushSocket(target.Get(), packetSize, CAtomUUID{}, 1, kSeqPosition));
  std::vector<CCountedAtom*> slots;
  for (const auto& atom : atoms) slots.push_back(atom.Get());
  CDataSocketRequest write(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(slots.data())),
                           static_cast<int64_t>(slots.size()), kSeqPosition, nullptr, CSocketDeadline::Forever(),
                           nullptr, 0);
  if (writer->Write(write) != static_cast<int64_t>(slots.size()) || write.result != kResultSuccess) std::abort();
  CCountedPtr<CFuzzByteSource> again(
      new CFuzzByteSource(target->bytes.data(), target->bytes.size(), unit, INT64_MAX));
  const AtomList back = ReadAll(*again, &FuzzSourceAtEnd, packetSize, 4);
  if (back.size() != atoms.size()) std::abort();
  for (size_t i = 0; i < atoms.size(); ++i) {
    const CCountedAtom& a = *atoms[i];
    const CCountedAtom& b = *back[i];
    if (a.GetCode() != b.GetCode() || a.GetPayloadSize() != b.GetPayloadSize() || !(a.GetUUID() == b.GetUUID()) ||
        std::memcmp(a.GetPayload(), b.GetPayload(), a.GetPayloadSize()) != 0) {
      std::abort();
    }
  }
  return 0;
}
