// The stream-form reader takes whatever bytes a peer or a file holds: every
// byte sequence, in any chunking and unit size, must end in atoms or a clean
// failure, never in a read outside the input or an atom's storage, and the
// atoms delivered must read back through the cursor within their bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/core/ser_atom_cursor.h"
#include "atoms/transport/atom_stream_sockets.h"

namespace {

// A byte source over the input that hands over at most `chunk` units a call.
class CFuzzByteSource : public CDataPullSocket {
 public:
  CFuzzByteSource(const uint8_t* data, size_t size, int32_t unit, int64_t chunk)
      : CDataPullSocket(CDataTraits::Raw(unit)), mData(data), mSize(size), mChunk(chunk) {}
  size_t offset = 0;

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    const int64_t available = static_cast<int64_t>((mSize - offset) / static_cast<size_t>(unitSize));
    const int64_t n = std::min({r.requested, available, mChunk});
    std::memcpy(r.frames.data, mData + offset, static_cast<size_t>(n * unitSize));
    offset += static_cast<size_t>(n * unitSize);
    return r.Complete(kResultSuccess, n);
  }

 private:
  const uint8_t* mData;
  size_t mSize;
  int64_t mChunk;
};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 20) return 0;
  // First byte: unit size (bits 0-1), chunk per call (bits 2-7, 0 = all).
  const int32_t unit = 1 << (data[0] & 3);
  const int64_t chunk = (data[0] >> 2) != 0 ? (data[0] >> 2) : INT64_MAX;
  const int64_t batch = 1 + data[1] % 4;
  CCountedPtr<CFuzzByteSource> source(new CFuzzByteSource(data + 2, size - 2, unit, chunk));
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
      Walk(atom->GetRef(), 0);
    }
    if (request.result != kSocketEndOfStream && request.result != kResultSuccess) break;
    if (got == 0 && source->offset == before) break;
  }
  return 0;
}
