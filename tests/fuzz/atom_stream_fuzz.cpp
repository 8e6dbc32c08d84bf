// The stream-form reader takes whatever bytes a peer or a file holds: every
// byte sequence, in any chunking and unit size, must end in atoms or a clean
// failure, never in a read outside the input or an atom's storage, and the
// atoms delivered must read back through the cursor within their bounds.
// Where the source's reads end must not matter: the same bytes handed over
// whole give the same atoms, under the same UUIDs, and the same failure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "atoms/core/ser_atom_cursor.h"
#include "atoms/transport/atom_stream_sockets.h"
#include "tests/fuzz/fuzz_byte_sockets.h"

namespace {

// Walks every child down to a few levels, reading scalars strictly.
void Walk(CSerAtomRef atom, int32_t depth) {
  CSerAtomCursor cursor(atom);
  for (CSerAtomRef child = cursor.NextItem(); child; child = cursor.NextItem()) {
    if (child.GetData() + child.GetTotalSize() > atom.GetData() + atom.GetTotalSize()) std::abort();
    try {
      switch (child.GetCode()) {
        case kSerItemInt32: ReadInt32Item(child); break;
        case kSerItemUInt64: ReadUInt64Item(child); break;
        case kSerItemDouble: ReadDoubleItem(child); break;
        case kSerItemUUID: ReadUUIDItem(child); break;
        case kSerItemText: ReadTextItem(child); break;
        default:
          if (depth < 8) Walk(child, depth + 1);
      }
    } catch (int) {
    }
  }
}

// What a read of the whole input gives: each atom's UUID and bytes, then
// the failure that ended it (0 for none).
struct Outcome {
  std::vector<std::string> atoms;
  UlqResult failure = kResultSuccess;
  bool operator==(const Outcome&) const = default;
};

Outcome ReadAll(const uint8_t* data, size_t size, int32_t unit, int64_t chunk, int64_t batch, bool walk) {
  Outcome outcome;
  CCountedPtr<CFuzzByteSource> source(new CFuzzByteSource(data, size, unit, chunk));
  CCountedPtr<CSerializedToAtomPullSocket> reader(
      new CSerializedToAtomPullSocket(source.Get(), kSeqPosition, 65536));
  CFrameArray slots;
  CFrameArray::Allocate(slots, CFramePointer(MakeCountedAtomTraits(), nullptr), batch, true);
  for (;;) {
    const size_t before = source->offset;
    CDataSocketRequest request(slots, batch, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    const int64_t got = reader->Read(request);
    for (int64_t i = 0; i < got; ++i) {
      const CCountedAtom* atom = reinterpret_cast<CCountedAtom**>(slots.data)[i];
      if (atom == nullptr || atom->GetTotalSize() > 65536 ||
          static_cast<uint64_t>(atom->GetCapacity()) < atom->GetTotalSize()) {
        std::abort();
      }
      if (walk) Walk(atom->GetRef(), 0);
      const CAtomUUID uuid = atom->GetUUID();
      std::string entry(reinterpret_cast<const char*>(&uuid), sizeof(uuid));
      entry.append(reinterpret_cast<const char*>(atom->GetData()), static_cast<size_t>(atom->GetTotalSize()));
      outcome.atoms.push_back(std::move(entry));
    }
    if (request.result != kSocketEndOfStream && request.result != kResultSuccess) {
      outcome.failure = request.result;
      break;
    }
    if (got == 0 && source->offset == before) break;
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 20) return 0;
  // First byte: unit size (bits 0-1), chunk per call (bits 2-7, 0 = all).
  const int32_t unit = 1 << (data[0] & 3);
  const int64_t chunk = (data[0] >> 2) != 0 ? (data[0] >> 2) : INT64_MAX;
  const int64_t batch = 1 + data[1] % 4;
  const Outcome chunked = ReadAll(data + 2, size - 2, unit, chunk, batch, true);
  if (chunk != INT64_MAX && !(ReadAll(data + 2, size - 2, unit, INT64_MAX, batch, false) == chunked)) std::abort();
  return 0;
}
