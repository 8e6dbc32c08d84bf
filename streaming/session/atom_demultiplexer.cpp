/*
 * Routes counted atoms by key through a linked list of destinations and keeps the union of their
 * subscriptions. AddDestination and RemoveDestination edit the list; GetSubscription catches
 * changes made inside a destination by comparing seed sums, and rebuilds the union on a
 * difference. DoWrite settles the key of an atom, walks the list and writes a one-atom sub-request
 * to each match, with the destination lock left for that write. Meanwhile the cursor fields tell
 * RemoveDestination which entry it may not delete yet. Log text is gathered under the locks and
 * logged after they are released.
 */
#include "streaming/session/atom_demultiplexer.h"

#include <utility>

#include "atoms/registry/counted_serialization.h"
#include "base/objects/signature_id.h"
#include "base/time/time_base.h"
#include "sockets/core/socket_result.h"
#include "streaming/messages/mux_channel_push_socket.h"

namespace {

// Log buffers travel as atoms too; nobody subscribes to them on purpose.
constexpr uint32_t kLogBufferAtomCode = MakeAtomCode("CLgB");

}  // namespace

template <class ForwardSocket, class Subscriber>
TAtomDemuxPushSocket<ForwardSocket, Subscriber>::TAtomDemuxPushSocket(const CRelayLoggerPtr& logger,
                                                                     const char* name, bool report)
    : CDataPushSocket(MakeCountedAtomTraits()),
      mLogger(logger),
      mName(name != nullptr ? name : "Demux"),
      mReportUpdates(report) {
  // Both sections need Init before first use, and the destructor pairs it with Delete.
  mWriteLock.Init();
  mDestinationLock.Init();
}

template <class ForwardSocket, class Subscriber>
TAtomDemuxPushSocket<ForwardSocket, Subscriber>::~TAtomDemuxPushSocket() {
  // The list is emptied before the entries are deleted: dropping a destination can run its
  // destructor, and code reached from there then finds an empty list instead of half-deleted
  // entries. The locks go last, after the entries and the logger are released.
  Entry* entry = mList.head;
  mList = List();
  while (entry != nullptr) {
    Entry* next = entry->next;
    delete entry;
    entry = next;
  }
  mLogger.Clear();
  mDestinationLock.Delete();
  mWriteLock.Delete();
}

template <class ForwardSocket, class Subscriber>
UlqResult TAtomDemuxPushSocket<ForwardSocket, Subscriber>::Create(CCountedPtr<TAtomDemuxPushSocket>& out,
                                                                 const CRelayLoggerPtr& logger,
                                                                 const char* name, bool report) {
  return SafeNew(out, logger, name, report);
}

// Null for a plain socket. DoWrite takes that null as "no key test", so such a destination gets
// atoms of every key.
template <class ForwardSocket, class Subscriber>
Subscriber* TAtomDemuxPushSocket<ForwardSocket, Subscriber>::AsSubscriber(CDataPushSocket* destination) {
  return dynamic_cast<Subscriber*>(destination);
}

template <class ForwardSocket, class Subscriber>
void TAtomDemuxPushSocket<ForwardSocket, Subscriber>::PrintFields(CStringBuilder& text) const {
  {
    // Not under the write lock: what is printed is guarded by the destination
    // lock, and a destination's handler may take its module's lock inside a
    // write while a linking thread, holding that module lock, prints this
    // demultiplexer among the destinations of the one it changes.
    MxScopedLock destinationLock(&mDestinationLock);
    // DescribeLocked enters the destination lock again, so the section has to let one thread enter
    // it twice.
    DescribeLocked(destinationLock, text);
  }
  CDataSocket::PrintFields(text);
}

template <class ForwardSocket, class Subscriber>
void TAtomDemuxPushSocket<ForwardSocket, Subscriber>::Print(CStringBuilder& text) const {
  text << "[Demux ";
  PrintFields(text);
  text << "]";
}

template <class ForwardSocket, class Subscriber>
int32_t TAtomDemuxPushSocket<ForwardSocket, Subscriber>::GetDestinationCount() {
  MxScopedLock lock(&mDestinationLock);
  return mList.count;
}

// Appends at the tail, so atoms are delivered in the order of adding. Duplicates are not looked
// for: a socket added twice has two entries, gets a matching atom twice and takes two removals to
// disappear. A socket added from inside a delivery still gets the atom being routed if it matches,
// because DoWrite reads the next pointer only after that delivery.
template <class ForwardSocket, class Subscriber>
void TAtomDemuxPushSocket<ForwardSocket, Subscriber>::AddDestination(CDataPushSocketPtr& destination) {
  {
    MxScopedLock lock(&mDestinationLock);
    auto* entry = new Entry;
    entry->destination = destination;
    // A plain pointer is enough here: the reference in entry->destination keeps the same object
    // alive as long as the entry.
    entry->subscriber = AsSubscriber(destination.Get());
    entry->previous = mList.tail;
    (mList.tail != nullptr ? mList.tail->next : mList.head) = entry;
    mList.tail = entry;
    ++mList.count;
    RebuildSubscriptionLocked(lock, nullptr);
  }
  ReportUpdatedDestinations();
}

// The caller holds the destination lock and rebuilds the subscription afterwards. With no previous
// entry the head moves, with no next one the tail does, so removing the only entry leaves both
// null. The entry is deleted here, so its next pointer must be read beforehand.
template <class ForwardSocket, class Subscriber>
void TAtomDemuxPushSocket<ForwardSocket, Subscriber>::UnlinkLocked(Entry* entry) {
  (entry->previous != nullptr ? entry->previous->next : mList.head) = entry->next;
  (entry->next != nullptr ? entry->next->previous : mList.tail) = entry->previous;
  --mList.count;
  entry->destination.Clear();
  delete entry;
}

template <class ForwardSocket, class Subscriber>
void TAtomDemuxPushSocket<ForwardSocket, Subscriber>::RemoveDestination(CDataPushSocketPtr& destination) {
  // The socket may lose its last reference here; it goes after the lock.
  CDataPushSocketPtr keep = destination;
  {
    MxScopedLock lock(&mDestinationLock);
    Entry* entry = mList.head;
    while (entry != nullptr && entry->destination.Get() != destination.Get()) entry = entry->next;
    if (entry != nullptr) {
      // DoWrite is inside this entry's destination with the lock left and will read entry->next on
      // return, so deleting it now would leave that pointer dangling. The flag makes DoWrite
      // unlink it; until then HasDestination still finds it and GetDestinationCount still counts
      // it.
      if (entry == mCursorEntry && mCursorList == &mList) {
        mRemoveCurrent = true;
      } else {
        UnlinkLocked(entry);
        RebuildSubscriptionLocked(lock, nullptr);
      }
    }
  }
  ReportUpdatedDestinations();
}

template <class ForwardSocket, class Subscriber>
bool TAtomDemuxPushSocket<ForwardSocket, Subscriber>::HasDestination(CDataPushSocketPtr& destination) {
  MxScopedLock lock(&mDestinationLock);
  for (Entry* entry = mList.head; entry != nullptr; entry = entry->next) {
    if (entry->destination.Get() == destination.Get()) return true;
  }
  return false;
}

// Waits while another thread is writing, since DoWrite keeps the write lock until its last atom is
// routed.
template <class ForwardSocket, class Subscriber>
int64_t TAtomDemuxPushSocket<ForwardSocket, Subscriber>::GetLastWriteTime() {
  MxScopedLock lock(&mWriteLock);
  return mLastWriteTime;
}

template <class ForwardSocket, class Subscriber>
void TAtomDemuxPushSocket<ForwardSocket, Subscriber>::AppendDestination(CStringBuilder& text,
                                                                       CDataPushSocket* destination) {
  if (destination == nullptr) {
    text << "(null)";
    return;
  }
  // The full Print is the fallback for when DescribeCountedObject answers false.
  if (!DescribeCountedObject(text, destination)) destination->Print(text);
}

template <class ForwardSocket, class Subscriber>
void TAtomDemuxPushSocket<ForwardSocket, Subscriber>::AppendDestinationList(CStringBuilder& text) const {
  text << "List<" << "CDataPushSocketPtr" << "> = {";
  for (const Entry* entry = mList.head; entry != nullptr; entry = entry->next) {
    // The separator goes before each entry, which yields "{ A, B }" for two destinations and "{ }"
    // for none.
    text << (entry == mList.head ? " " : ", ");
    AppendDestination(text, entry->destination.Get());
  }
  text << " }";
}

// Only compares the seeds and never rebuilds the own union, so a change in a destination shows as
// StaleSub until GetSubscription is called.
template <class ForwardSocket, class Subscriber>
void TAtomDemuxPushSocket<ForwardSocket, Subscriber>::DescribeLocked(MxScopedLock&, CStringBuilder& text) const {
  MxScopedLock lock(&mDestinationLock);
  text << "Name:" << mName << (SumDestinationSeeds() == mSeedSum ? " Sub:" : " StaleSub:");
  mSubscription.Print(text);
  text << " Dests:";
  AppendDestinationList(text);
  text << " ";
}

// An empty list, or one of plain sockets alone, sums to 0, which is also the initial mSeedSum, so
// a new demultiplexer is not stale. With subscribers at seeds 2 and 5 the sum is 7; a change that
// takes the 5 to 6 gives 8, and the difference triggers the rebuild.
template <class ForwardSocket, class Subscriber>
int64_t TAtomDemuxPushSocket<ForwardSocket, Subscriber>::SumDestinationSeeds() const {
  MxScopedLock lock(&mDestinationLock);
  int64_t sum = 0;
  for (const Entry* entry = mList.head; entry != nullptr; entry = entry->next) {
    if (Subscriber* subscriber = entry->subscriber) {
      // Another demultiplexer is asked for its subscription, which brings it
      // up to date first: a change deep in a chain then moves every seed on
      // the way up, so the top of the chain sees it. Read as it stands, its
      // seed would stay put until someone asked it directly.
      sum += subscriber->GetSubscription().GetSeed();
    }
  }
  return sum;
}

template <class ForwardSocket, class Subscriber>
void TAtomDemuxPushSocket<ForwardSocket, Subscriber>::RebuildSubscriptionLocked(MxScopedLock&, void* argument) {
  // The seeds are summed before the merge: a change that slips in between
  // is merged already and only costs one more rebuild later. Without this a
  // freshly rebuilt union would look stale until the next GetSubscription.
  mSeedSum = SumDestinationSeeds();
  // The union grows in a separate tree and reaches ReplaceTree only when every subscriber has been
  // merged. If a merge throws, the partial tree is freed here, since nothing else owns it yet.
  typename Subscription::Tree tree = nullptr;
  try {
    mSubscription.PrepareTree(tree, argument);
    for (Entry* entry = mList.head; entry != nullptr; entry = entry->next) {
      if (Subscriber* subscriber = entry->subscriber) {
        mSubscription.MergeInto(tree, subscriber->GetSubscription());
      }
    }
  } catch (...) {
    Subscription::FreeTree(tree);
    throw;
  }
  mSubscription.ReplaceTree(tree);
  mUpdated.store(1, std::memory_order_relaxed);
}

template <class ForwardSocket, class Subscriber>
void TAtomDemuxPushSocket<ForwardSocket, Subscriber>::ReportUpdatedDestinations() {
  // The exchange comes first so that the flag is cleared even with reporting off, and so that of
  // two threads arriving together only one logs. A rebuild started by GetSubscription merely
  // raises the flag; the line then appears with the next add, removal or routed write.
  if (mUpdated.exchange(0) == 0 || !mReportUpdates) return;
  CStringBuilder text;
  {
    MxScopedLock lock(&mDestinationLock);
    text << mName << ": Updated destinations: ";
    int32_t i = 0;
    for (Entry* entry = mList.head; entry != nullptr; entry = entry->next, ++i) {
      if (i > 0) text << ", ";
      text.AppendFormat(16, "%d", i);
      text << ": ";
      AppendDestination(text, entry->destination.Get());
      if (Subscriber* subscriber = entry->subscriber) {
        text << " = ";
        subscriber->GetSubscription().Print(text);
      }
    }
  }
  // Logged after the lock is released, so the logger never runs under the destination lock taken
  // here.
  LogText(mLogger, "", kLogInfo, text);
}

template <class ForwardSocket, class Subscriber>
auto TAtomDemuxPushSocket<ForwardSocket, Subscriber>::GetSubscription() -> Subscription& {
  MxScopedLock lock(&mDestinationLock);
  const int64_t sum = SumDestinationSeeds();
  if (sum != mSeedSum) {
    mSeedSum = sum;
    RebuildSubscriptionLocked(lock, nullptr);
  }
  return mSubscription;
}

// Holds the write lock throughout, which is why one cursor and one current key are enough for all
// writers. An atom counts as consumed even if nobody wanted it; the first destination that fails
// ends the request with its atom uncounted.
template <class ForwardSocket, class Subscriber>
int64_t TAtomDemuxPushSocket<ForwardSocket, Subscriber>::DoWrite(CDataSocketRequest& request) {
  using Atom = CCountedAtom;
  std::vector<CStringBuilder> unmatched;
  int64_t counted = 0;
  {
    MxScopedLock writeLock(&mWriteLock);
    mLastWriteTime = UTimeBase::Now();
    int64_t p = 0;
    // A positioned write has to continue exactly where the count stands: after 7 atoms only
    // position 7 is accepted. For a sequential write p stays 0. From here on p only serves to find
    // the sideband entries of an atom.
    if (request.position != kSeqPosition) {
      if (request.position != mElementCount) return request.Complete(kSocketParameterError, 0);
      p = request.position;
    }
    if (!IsCountedAtomTraits(request.frames.traits) || request.frames.data == nullptr) {
      return request.Complete(kSocketParameterError, 0);
    }

    CDataPushSocket* target = nullptr;
    // A channel given here overwrites the key left by the previous atom, and like any current key
    // it stays in force for later writes. A target narrows this one request only.
    switch (request.attachmentKind) {
      case CDataSocketRequest::kAttachForkDestination:
        target = static_cast<CDataPushSocket*>(request.attachment);
        break;
      case kAttachMuxChannel:
        if (request.attachment != nullptr) mCurrentKey = *static_cast<const CAtomUUID*>(request.attachment);
        break;
      case kAttachMuxChannelDestination:
        if (request.attachment != nullptr) {
          const auto* record = static_cast<const CMuxChannelDestination*>(request.attachment);
          mCurrentKey = record->channel;
          target = dynamic_cast<CDataPushSocket*>(record->object.Get());
        }
        break;
      default:
        break;
    }

    auto* atoms = reinterpret_cast<CCountedPtr<Atom>*>(request.frames.data);
    for (int64_t i = 0; i < request.requested; ++i) {
      // The caller's frames hold the atom for the whole call, and the
      // destinations get the caller's slot, never this pointer: no count of
      // our own (two atomic steps an atom).
      Atom* const atom = atoms[i].Get();
      // A null slot counts as an element, so positions stay aligned, but it is not delivered and
      // leaves the current key alone.
      if (atom == nullptr) {
        ++mElementCount;
        ++counted;
        continue;
      }
      const CAtomUUID key = atom->GetUUID();
      if (!key.IsZero()) {
        mCurrentKey = key;
      } else if (!mCurrentKey.IsZero()) {
        atom->SetUUID(mCurrentKey);
      }
      // Cuts out the sideband entries of this atom and shifts them to 0, where the one-atom
      // sub-request expects them. With p = 5 and i = 2 the range is 7 to 8 and the shift is -7.
      CSidebandList sideband = request.GetSideband().CopyRange(p + i, p + i + 1);
      if (p + i != 0) sideband.TransformPositions(-(p + i), 1.0);

      bool delivered = false;
      bool failed = false;
      {
        MxScopedLock lock(&mDestinationLock);
        Entry* entry = mList.head;
        while (entry != nullptr) {
          CDataPushSocket* destination = entry->destination.Get();
          bool skip = false;
          // With a target set, a destination passes if it is the target or a forward socket
          // leading to it. It must still pass the key test below, so a target not subscribed to
          // the key gets nothing.
          if (target != nullptr && destination != target) {
            auto* forward = dynamic_cast<ForwardSocket*>(destination);
            skip = forward == nullptr || forward->GetTarget().Get() != target;
          }
          if (!skip) {
            if (Subscriber* subscriber = entry->subscriber) {
              // The zero key is asked for along with the current one: a subscriber holding it
              // takes atoms of every key.
              skip = !subscriber->GetSubscription().HasEitherKey(CAtomUUID{}, mCurrentKey);
            }
          }
          if (skip) {
            entry = entry->next;
            continue;
          }

          // Deliver with the destination lock left: the destination may
          // change the list, even remove itself.
          delivered = true;
          mRemoveCurrent = false;
          // Set while the lock is still held, so a removal that gets the lock during the delivery
          // already sees this entry as the cursor. The extra reference in keep holds the socket
          // through its own write.
          mCursorEntry = entry;
          mCursorList = &mList;
          CDataPushSocketPtr keep = entry->destination;
          lock.Unlock();
          UlqResult result = kResultSuccess;
          try {
            CDataSocketRequest sub(request, CFramePointer(request.frames.traits, reinterpret_cast<uint8_t*>(&atoms[i])), 1, kSeqPosition,
                                   &sideband);
            sub.flags |= CDataSocketRequest::kSubRequest;
            if (request.attachmentKind == CDataSocketRequest::kAttachPumpSource) {
              sub.attachmentKind = CDataSocketRequest::kAttachPumpSource;
              sub.attachment = request.attachment != nullptr ? request.attachment : static_cast<void*>(this);
            }
            keep->Write(sub);
            result = request.MergeSubRequest(sub, -1);
          } catch (...) {
            // The same clean-up as after a normal return: a removal deferred during the write is
            // still carried out, and the cursor is reset so that later removals take effect at
            // once.
            MxScopedLock relock(&mDestinationLock);
            if (mRemoveCurrent) {
              UnlinkLocked(entry);
              RebuildSubscriptionLocked(relock, nullptr);
            }
            mRemoveCurrent = false;
            mCursorEntry = nullptr;
            mCursorList = nullptr;
            throw;
          }
          lock.section->Enter();
          lock.held = true;
          // Read only after the lock is back, because the list may have changed during the
          // delivery, and before UnlinkLocked deletes the entry.
          Entry* next = entry->next;
          if (mRemoveCurrent) {
            mRemoveCurrent = false;
            UnlinkLocked(entry);
            RebuildSubscriptionLocked(lock, nullptr);
          }
          mCursorEntry = nullptr;
          mCursorList = nullptr;
          // Destinations earlier in the list keep the atom they were given; later ones do not see
          // it. As mElementCount has not moved, a positioned write that follows must start at this
          // atom.
          if (result < 0) {
            failed = true;
            break;
          }
          entry = next;
        }
        if (!failed && !delivered && mLogger != nullptr && !(mCurrentKey == kConsumedAtomKey) &&
            atom->GetCode() != kLogBufferAtomCode) {
          // Only put together here; the lines are logged below, once the write lock is released.
          CStringBuilder& text = unmatched.emplace_back("Atom ");
          atom->GetRef().Print(text);
          text << " for ";
          AppendUUID128(text, atom->GetUUID());
          text << " doesn't match any destination: [";
          DescribeLocked(writeLock, text);
          text << "]";
        }
      }
      if (failed) break;
      ++mElementCount;
      ++counted;
    }
  }
  for (const CStringBuilder& text : unmatched) LogText(mLogger, "", kLogVerbose, text);
  ReportUpdatedDestinations();
  request.SetResult(kResultSuccess, counted);
  return request.Finish();
}

template <class ForwardSocket, class Subscriber>
int32_t TAtomDemuxPushSocket<ForwardSocket, Subscriber>::DoFlush(bool complete) {
  // Locks in the same order as DoWrite, so a flush waits for a write running on another thread.
  MxScopedLock writeLock(&mWriteLock);
  MxScopedLock lock(&mDestinationLock);
  for (Entry* entry = mList.head; entry != nullptr; entry = entry->next) {
    if (entry->destination != nullptr) entry->destination->Flush(complete);
  }
  return kResultSuccess;
}

// The member definitions live in this source file, so other template arguments would need an
// instantiation of their own here.
template class TAtomDemuxPushSocket<CAtomForwardPushSocket, CAtomDemuxSubscriber>;
