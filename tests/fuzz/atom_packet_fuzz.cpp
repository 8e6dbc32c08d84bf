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
#include "tests/fuzz/fuzz_atom_round_trip.h"
#include "tests/fuzz/fuzz_byte_sockets.h"

namespace {

using AtomList = FuzzAtomList;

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
    KeepDeliveredAtomsOrAbort(slots, got, atoms);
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
  WriteAtomsOrAbort(*writer, atoms);
  CCountedPtr<CFuzzByteSource> again(
      new CFuzzByteSource(target->bytes.data(), target->bytes.size(), unit, INT64_MAX));
  const AtomList back = ReadAll(*again, &FuzzSourceAtEnd, packetSize, 4);
  AbortUnlessSameAtoms(atoms, back);
  return 0;
}
