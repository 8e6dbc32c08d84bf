// Subscription updates ('mCIt') as a peer may send them: the input is the
// update atom's payload. Whatever the bytes, reading ends in a subscription
// or a clean layout failure, never in a read outside the atom. A
// subscription read holds at most 4096 entries, each a run of at least one
// key that ends at 2^128 at most, in a tree whose sizes and hulls agree; it
// writes back to an update that reads to the same subscription and bytes.
// The receiver takes the same atom in a transfer: it succeeds, consumes the
// atom, and keeps its subscription whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/core/serialization_results.h"
#include "streaming/session/subscription_propagation.h"

namespace {

using Entry = CAtomDemuxSubscription::Entry;

std::vector<uint8_t> BytesOf(const CCountedAtom& atom) {
  return std::vector<uint8_t>(atom.GetData(), atom.GetData() + atom.GetTotalSize());
}

void CheckSubscription(const CAtomDemuxSubscription& sub) {
  if (!sub.CheckTree()) std::abort();
  const std::vector<Entry> entries = sub.GetEntries();
  if (entries.size() > static_cast<size_t>(kMaxReceivedDemuxEntries)) std::abort();
  for (const Entry& entry : entries) {
    if (entry.count.IsZero()) std::abort();
    const CAtomKey128 last = entry.first + entry.count - CAtomKey128::One();
    if (last < entry.first) std::abort();
    if (!sub.HasKey(entry.first.ToUUID()) || !sub.HasKey(last.ToUUID())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CCountedPtr<CCountedAtom> atom;
  if (MakeCountedAtom(atom, kSubscriptionUpdateCode, static_cast<uint32_t>(size)) != 0) return 0;
  if (size != 0) std::memcpy(atom->GetPayload(), data, size);

  CAtomDemuxSubscription read;
  read.AddKey(CAtomUUID{}, CAtomUUID{});
  bool taken = true;
  try {
    ReadSubscriptionUpdateAtom(atom.Get(), read);
  } catch (int code) {
    if (code != kSerLayoutError) std::abort();
    taken = false;
  }
  if (!taken && (read.GetSeed() != 1 || read.GetEntryCount() != 1)) std::abort();
  CheckSubscription(read);
  if (taken) {
    const CCountedPtr<CCountedAtom> written = MakeSubscriptionUpdateAtom(read);
    CAtomDemuxSubscription again;
    ReadSubscriptionUpdateAtom(written.Get(), again);
    if (again.GetSeed() != read.GetSeed() || BytesOf(*MakeSubscriptionUpdateAtom(again)) != BytesOf(*written)) {
      std::abort();
    }
  }

  // The same atom through the receiver, as the connection's read side sees it.
  CCountedPtr<CDataPullSocket> source(new CDataZeroPullSocket(MakeCountedAtomTraits(), 0));
  CCountedPtr<CAtomDemuxSubscriptionUpdateReceiver> receiver(
      new CAtomDemuxSubscriptionUpdateReceiver(source, kSubscriptionUpdateID, true));
  atom->SetUUID(kSubscriptionUpdateID);
  std::vector<CCountedPtr<CCountedAtom>> frames{atom};
  CDataSocketRequest sub(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(frames.data())), 1,
                         kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  if (receiver->ProcessTransfer(sub) != 1 || sub.result != 0) std::abort();
  if (!(atom->GetUUID() == kConsumedAtomKey)) std::abort();
  CheckSubscription(receiver->GetSubscription());
  // A refused update leaves the receiver as it was made: empty, seed 0.
  const CAtomDemuxSubscription& now = receiver->GetSubscription();
  const int64_t seed = taken ? read.GetSeed() : 0;
  const int32_t count = taken ? read.GetEntryCount() : 0;
  if (now.GetSeed() != seed || now.GetEntryCount() != count) std::abort();
  return 0;
}
