// The packet-form reader over datagrams takes whatever a peer on the network
// sends: every datagram, of any length and content, must end in atoms or
// clean failures that cost that datagram only, never in a read outside a
// datagram, a fragment or an atom's storage. The atoms delivered must fit
// the form's limits and travel again, datagram by datagram, through the
// writer and a fresh reader unchanged.
//
// Input: two bytes of settings, then datagrams, each a 16-bit little-endian
// length and that many bytes (the last one cut at the end of the input).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/transport/atom_packet_sockets.h"
#include "tests/fuzz/fuzz_atom_round_trip.h"
#include "sockets/filters/packet_adapter_socket.h"

namespace {

using AtomList = FuzzAtomList;
using Datagram = std::vector<uint8_t>;

// Hands out one datagram a read, as a datagram socket does: a datagram
// longer than the read is cut, a shorter one completes partially; with none
// left a read times out.
class CFuzzDatagramSource : public CDataPullSocket {
 public:
  CFuzzDatagramSource(std::vector<Datagram> datagrams, int32_t unit)
      : CDataPullSocket(CDataTraits::Raw(unit)), mDatagrams(std::move(datagrams)) {}
  bool AtEnd() const { return mNext >= mDatagrams.size(); }

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    if (AtEnd()) return r.Complete(kSocketTimedOut, 0);
    const Datagram& datagram = mDatagrams[mNext++];
    const int64_t units = static_cast<int64_t>(datagram.size()) / unitSize;
    const int64_t n = std::min(r.requested, units);
    if (n > 0) std::memcpy(r.frames.data, datagram.data(), static_cast<size_t>(n * unitSize));
    return r.Complete(n < r.requested ? kSocketPartial : kResultSuccess, n);
  }

 private:
  std::vector<Datagram> mDatagrams;
  size_t mNext = 0;
};

// Keeps every write apart, as one datagram.
class CFuzzDatagramTarget : public CDataPushSocket {
 public:
  explicit CFuzzDatagramTarget(int32_t unit) : CDataPushSocket(CDataTraits::Raw(unit)) {}
  std::vector<Datagram> datagrams;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    if (r.requested > 0) datagrams.emplace_back(r.frames.data, r.frames.data + r.requested * unitSize);
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }
};

// Every atom a datagram reader delivers, reading on after refused datagrams
// until the datagrams are used up.
AtomList ReadAll(std::vector<Datagram> datagrams, int32_t unit, int64_t packetSize, int64_t batch) {
  const size_t count = datagrams.size();
  CCountedPtr<CFuzzDatagramSource> source(new CFuzzDatagramSource(std::move(datagrams), unit));
  CCountedPtr<TPacketAdapterSocket<CDataForwardPullSocket>> adapter(
      new TPacketAdapterSocket<CDataForwardPullSocket>(source.Get(), packetSize, kSeqPosition));
  adapter->SetOnePacketPerRead(true);
  CCountedPtr<CPacketizedToAtomPullSocket> reader(
      new CPacketizedToAtomPullSocket(adapter.Get(), packetSize, CAtomUUID{}, kSeqPosition, nullptr));
  reader->SetPacketPerRead(true);
  CFrameArray slots;
  CFrameArray::Allocate(slots, CFramePointer(MakeCountedAtomTraits(), nullptr), batch, true);
  AtomList atoms;
  // Every read takes at least one datagram, or ends them.
  for (size_t reads = 0; reads <= count; ++reads) {
    CDataSocketRequest request(slots, batch, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    const int64_t got = reader->Read(request);
    if (got < 0 || got > batch) std::abort();
    KeepDeliveredAtomsOrAbort(slots, got, atoms);
    if (source->AtEnd() && adapter->GetBufferedCount() == 0 && request.result == kSocketTimedOut) return atoms;
  }
  std::abort();  // a read that took no datagram
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 20) return 0;
  // First byte: unit size (bits 0-1); second: packet size (bits 0-1) and
  // atoms per read (bits 2-3).
  const int32_t unit = 1 << (data[0] & 3);
  static constexpr int64_t kPacketBytes[] = {512, 64, 48, 4096};
  const int64_t packetSize = kPacketBytes[data[1] & 3] / unit;
  const int64_t batch = 1 + ((data[1] >> 2) & 3);

  std::vector<Datagram> datagrams;
  for (size_t at = 2; at + 2 <= size;) {
    const size_t length = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
    datagrams.emplace_back(data + at + 2, data + at + 2 + length);
    at += 2 + length;
  }
  const AtomList atoms = ReadAll(datagrams, unit, packetSize, batch);
  if (atoms.empty()) return 0;

  // What was delivered travels again, whole.
  CCountedPtr<CFuzzDatagramTarget> target(new CFuzzDatagramTarget(unit));
  CCountedPtr<CAtomToPacketizedPushSocket> writer(
      new CAtomToPacketizedPushSocket(target.Get(), packetSize, CAtomUUID{}, 1, kSeqPosition));
  WriteAtomsOrAbort(*writer, atoms);
  const AtomList back = ReadAll(target->datagrams, unit, packetSize, 4);
  AbortUnlessSameAtoms(atoms, back);
  return 0;
}
