#include "streaming/session/subscription_propagation.h"

#include <cstring>
#include <utility>
#include <vector>

#include "atoms/core/ser_atom_cursor.h"
#include "atoms/core/serialization_results.h"
#include "base/objects/exact_class.h"
#include "base/objects/safe_new.h"
#include "sockets/core/socket_result.h"

namespace {

using DemuxEntry = CAtomDemuxSubscription::Entry;
using Layout = CSerAtomLayout;
using Ref = TSerAtomRef<Layout>;
using Cursor = TSerAtomCursor<Layout>;

constexpr uint32_t kHeader = Layout::kHeaderSize;
constexpr uint32_t kUUIDItemSize = kHeader + 16;
constexpr uint32_t kKeyRunSize = kHeader + 2 * kUUIDItemSize;                          // 'tSKy'
constexpr uint32_t kSegmentKeySize = kHeader + kKeyRunSize + kHeader + kUUIDItemSize;  // 'tTSk'
constexpr uint32_t kTupleSize = kHeader + kSegmentKeySize + kHeader;                   // 'tTup'
static_assert(kTupleSize == 112);

uint8_t* PutHeader(uint8_t* at, uint32_t code, uint32_t payloadSize) {
  Layout::SetCode(at, code);
  Layout::SetPayloadSize(at, payloadSize);
  return at + kHeader;
}

uint8_t* PutUUIDItem(uint8_t* at, const CAtomUUID& value) {
  at = PutHeader(at, kSerItemUUID, 16);
  std::memcpy(at, &value, 16);
  return at + 16;
}

// The next child must be a UUID item of 16 bytes.
bool TakeUUID(Cursor& cursor, CAtomUUID& value) {
  const Ref item = cursor.NextItem(true);
  if (item.IsNull() || item.GetCode() != kSerItemUUID || item.GetPayloadSize() != 16) return false;
  std::memcpy(&value, item.GetPayload(), 16);
  return true;
}

// The next child must carry code; a container for the caller to read.
bool TakeChild(Cursor& cursor, uint32_t code, Cursor& child) {
  const Ref item = cursor.NextItem(true);
  if (item.IsNull() || item.GetCode() != code) return false;
  child = Cursor(item);
  return true;
}

// One 'tTup'. The run must hold at least one key and end at 2^128 at most.
bool ReadTuple(Ref tuple, DemuxEntry& entry) {
  Cursor cursor(tuple), segment, run, value, empty;
  if (!TakeChild(cursor, kSubscriptionSegmentKeyCode, segment)) return false;
  if (!TakeChild(segment, kSubscriptionKeyRunCode, run)) return false;
  CAtomUUID first, count;
  if (!TakeUUID(run, first) || !TakeUUID(run, count)) return false;
  if (!TakeChild(segment, kAtomUUIDCode, value) || !TakeUUID(value, entry.value)) return false;
  // Whatever 'tvEm' holds is ignored: attached objects never travel.
  if (!TakeChild(cursor, kSubscriptionEmptyCode, empty)) return false;
  entry.first = CAtomKey128::FromUUID(first);
  entry.count = CAtomKey128::FromUUID(count);
  if (entry.count.IsZero()) return false;
  bool overflow = false;
  const CAtomKey128 end = CAtomKey128::AddChecked(entry.first, entry.count, overflow);
  // Ending exactly at 2^128 wraps to 0 and is allowed; beyond it is not.
  if (overflow && !end.IsZero()) return false;
  return true;
}

bool ParseUpdate(Ref atom, int64_t& seed, std::vector<DemuxEntry>& entries) {
  if (atom.IsNull() || atom.GetCode() != kSubscriptionUpdateCode) return false;
  Cursor cursor(atom), treap;
  const Ref seedItem = cursor.NextItem(true);
  if (seedItem.IsNull() || seedItem.GetCode() != kSerItemInt64 || seedItem.GetPayloadSize() != 8) return false;
  std::memcpy(&seed, seedItem.GetPayload(), 8);
  if (!TakeChild(cursor, kSubscriptionTreapCode, treap)) return false;
  // 'tTrp' is read to the end of its payload: every byte must belong to a
  // whole 'tTup'.
  const uint32_t payload = treap.atom.GetPayloadSize();
  while (treap.offset < payload) {
    const Ref tuple = treap.NextItem(true);
    if (tuple.IsNull() || tuple.GetCode() != kSubscriptionTupleCode) return false;
    if (entries.size() >= static_cast<size_t>(kMaxReceivedDemuxEntries)) return false;
    DemuxEntry entry;
    if (!ReadTuple(tuple, entry)) return false;
    entries.push_back(entry);
  }
  return true;
}

}  // namespace

CCountedPtr<CCountedAtom> MakeSubscriptionUpdateAtom(const CAtomDemuxSubscription& subscription) {
  // Seed and entries are taken together, under the subscription's lock.
  CAtomDemuxSubscription copy;
  copy = subscription;
  const std::vector<DemuxEntry> entries = copy.GetEntries();
  // The seed item, the 'tTrp' header, then the entries.
  const uint64_t payload = kHeader + 8 + kHeader + static_cast<uint64_t>(kTupleSize) * entries.size();
  if (payload > static_cast<uint64_t>(INT32_MAX) - kHeader) {
    ThrowIfFailed(kSerAtomTooLarge);
    throw kSerAtomTooLarge;
  }
  CCountedPtr<CCountedAtom> atom;
  const UlqResult code = MakeCountedAtom(atom, kSubscriptionUpdateCode, static_cast<uint32_t>(payload));
  if (code < 0 || atom == nullptr) {
    ThrowIfFailed(code < 0 ? code : kResultOutOfMemory);
    throw kResultOutOfMemory;
  }
  uint8_t* at = atom->GetPayload();
  at = PutHeader(at, kSerItemInt64, 8);
  const int64_t seed = copy.GetSeed();
  std::memcpy(at, &seed, 8);
  at += 8;
  at = PutHeader(at, kSubscriptionTreapCode, static_cast<uint32_t>(kTupleSize * entries.size()));
  for (const DemuxEntry& entry : entries) {
    at = PutHeader(at, kSubscriptionTupleCode, kTupleSize - kHeader);
    at = PutHeader(at, kSubscriptionSegmentKeyCode, kSegmentKeySize - kHeader);
    at = PutHeader(at, kSubscriptionKeyRunCode, kKeyRunSize - kHeader);
    at = PutUUIDItem(at, entry.first.ToUUID());
    at = PutUUIDItem(at, entry.count.ToUUID());
    at = PutHeader(at, kAtomUUIDCode, kUUIDItemSize);
    at = PutUUIDItem(at, entry.value);
    at = PutHeader(at, kSubscriptionEmptyCode, 0);
  }
  return atom;
}

void ReadSubscriptionUpdateAtom(const CCountedAtom* atom, CAtomDemuxSubscription& out) {
  if (atom == nullptr) {
    ThrowIfFailed(kSerSerializationMissing);
    return;
  }
  int64_t seed = 0;
  std::vector<DemuxEntry> entries;
  if (!ParseUpdate(atom->GetRef(), seed, entries)) {
    ThrowIfFailed(kSerLayoutError);
    return;
  }
  out.AssignEntries(seed, entries);
}

// ---- TAtomDemuxSubscriptionUpdater

template <class ForwardSocket, class Subscriber>
TAtomDemuxSubscriptionUpdater<ForwardSocket, Subscriber>::TAtomDemuxSubscriptionUpdater(
    const CDataPushSocketPtr& target, const CDataPushSocketPtr& updateSocket, const CAtomUUID& updateID)
    : ForwardSocket(target), mUpdateID(updateID), mUpdateSocket(updateSocket) {
  mUpdateLock.Init();
}

template <class ForwardSocket, class Subscriber>
TAtomDemuxSubscriptionUpdater<ForwardSocket, Subscriber>::~TAtomDemuxSubscriptionUpdater() {
  mUpdateSocket.Clear();
  mUpdateLock.Delete();
}

template <class ForwardSocket, class Subscriber>
void TAtomDemuxSubscriptionUpdater<ForwardSocket, Subscriber>::Print(CStringBuilder& text) const {
  text << "[SubUpdater Sub:";
  mSubscription.Print(text);
  text << " ";
  this->PrintFields(text);
  text << "]";
}

template <class ForwardSocket, class Subscriber>
void TAtomDemuxSubscriptionUpdater<ForwardSocket, Subscriber>::UpdateSubscription() {
  try {
    MxScopedLock lock(&mUpdateLock);
    // The check runs after every write; the usual target, a demultiplexer,
    // is then found without the cross-cast's search of the class graph.
    // Nothing is kept between checks, so an unlinked target is never held.
    auto* subscriber = DynamicCastExpecting<Subscriber, TAtomDemuxPushSocket<ForwardSocket, Subscriber>>(
        this->GetTarget().Get());
    if (subscriber == nullptr) return;
    Subscription& current = subscriber->GetSubscription();
    if (current.GetSeed() == mSubscription.GetSeed()) return;
    Subscription copy;
    copy = current;
    if (mUpdateSocket == nullptr) {
      mSubscription = std::move(copy);
      return;
    }
    CCountedPtr<CCountedAtom> atom = MakeSubscriptionUpdateAtom(copy);
    atom->SetUUID(mUpdateID);
    CSocketDeadline forever = CSocketDeadline::Forever();
    CDataSocketRequest request(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(&atom)), 1,
                               kSeqPosition, nullptr, forever, nullptr,
                               CDataSocketRequest::kSubRequest | CDataSocketRequest::kRaiseUsual);
    const int64_t written = mUpdateSocket->Write(request);
    // The copy counts as sent only once the peer's pipe took it; a refused
    // update is tried again at the next transfer.
    if (request.result >= 0 && written == 1) mSubscription = std::move(copy);
  } catch (...) {
  }
}

template <class ForwardSocket, class Subscriber>
auto TAtomDemuxSubscriptionUpdater<ForwardSocket, Subscriber>::GetSubscription() -> Subscription& {
  UpdateSubscription();
  return mSubscription;
}

template <class ForwardSocket, class Subscriber>
void TAtomDemuxSubscriptionUpdater<ForwardSocket, Subscriber>::EndTransfer(CDataSocketRequest& request,
                                                                           int64_t count) {
  ForwardSocket::EndTransfer(request, count);
  UpdateSubscription();
}

// ---- TAtomDemuxSubscriptionUpdateReceiver

namespace {

CAtomUUID CheckedUpdateID(const CAtomUUID& id) {
  if (id == kConsumedAtomKey) {
    ThrowIfFailed(kResultFail);
    throw kResultFail;
  }
  return id;
}

}  // namespace

template <class ForwardSocket, class Subscriber>
TAtomDemuxSubscriptionUpdateReceiver<ForwardSocket, Subscriber>::TAtomDemuxSubscriptionUpdateReceiver(
    const CDataPullSocketPtr& source, const CAtomUUID& updateID, bool consumeUpdates)
    : ForwardSocket(source), mUpdateID(CheckedUpdateID(updateID)), mConsumeUpdates(consumeUpdates) {}

template <class ForwardSocket, class Subscriber>
TAtomDemuxSubscriptionUpdateReceiver<ForwardSocket, Subscriber>::~TAtomDemuxSubscriptionUpdateReceiver() = default;

template <class ForwardSocket, class Subscriber>
void TAtomDemuxSubscriptionUpdateReceiver<ForwardSocket, Subscriber>::Print(CStringBuilder& text) const {
  text << "[SubUpdateRec Sub:";
  mSubscription.Print(text);
  text << " ";
  this->PrintFields(text);
  text << "]";
}

template <class ForwardSocket, class Subscriber>
int64_t TAtomDemuxSubscriptionUpdateReceiver<ForwardSocket, Subscriber>::ProcessTransfer(CDataSocketRequest& sub) {
  if (IsCountedAtomTraits(sub.frames.traits) && sub.frames.data != nullptr) {
    auto* atoms = reinterpret_cast<CCountedPtr<CCountedAtom>*>(sub.frames.data);
    for (int64_t i = 0; i < sub.requested; ++i) {
      CCountedAtom* atom = atoms[i].Get();
      if (atom == nullptr || !(atom->GetUUID() == mUpdateID)) continue;
      // Consumed before it is read, so a malformed update is consumed too.
      if (mConsumeUpdates) atom->SetUUID(kConsumedAtomKey);
      int64_t seed = 0;
      std::vector<DemuxEntry> entries;
      try {
        if (ParseUpdate(atom->GetRef(), seed, entries)) mSubscription.AssignEntries(seed, entries);
      } catch (...) {
        // Out of memory while installing: the old subscription stays.
      }
    }
  }
  return sub.Complete(kResultSuccess, sub.requested);
}

// ---- TAtomDemuxSubscriptionProxy

template <class ForwardSocket, class Subscriber>
TAtomDemuxSubscriptionProxy<ForwardSocket, Subscriber>::TAtomDemuxSubscriptionProxy(
    const CDataPushSocketPtr& target, const CCountedPtr<Subscriber>& sourceSubscriber,
    const CCountedObjectPtr& heldObject)
    : ForwardSocket(target), mHeldObject(heldObject), mSourceSubscriber(sourceSubscriber) {}

template <class ForwardSocket, class Subscriber>
TAtomDemuxSubscriptionProxy<ForwardSocket, Subscriber>::~TAtomDemuxSubscriptionProxy() {
  mHeldObject.Clear();
  mSourceSubscriber.Clear();
}

template <class ForwardSocket, class Subscriber>
void TAtomDemuxSubscriptionProxy<ForwardSocket, Subscriber>::Print(CStringBuilder& text) const {
  text << "[SubProxy ";
  if (mSourceSubscriber != nullptr) {
    text << "Sub:";
    mSourceSubscriber->GetSubscription().Print(text);
    text << " ";
  }
  this->PrintFields(text);
  text << "]";
}

template <class ForwardSocket, class Subscriber>
auto TAtomDemuxSubscriptionProxy<ForwardSocket, Subscriber>::GetSubscription() -> Subscription& {
  if (mSourceSubscriber == nullptr) {
    ThrowIfFailed(kResultPointer);
    throw kResultPointer;
  }
  return mSourceSubscriber->GetSubscription();
}

template class TAtomDemuxSubscriptionUpdater<CAtomForwardPushSocket, CAtomDemuxSubscriber>;
template class TAtomDemuxSubscriptionUpdateReceiver<CAtomForwardPullSocket, CAtomDemuxSubscriber>;
template class TAtomDemuxSubscriptionProxy<CAtomForwardPushSocket, CAtomDemuxSubscriber>;
