/*
 * Keeps a locked list of watched descriptors and blocks a thread in a socket select until one is
 * ready, time runs out or a wake byte arrives. Add or AddEntry fill the list; Wait turns its wants
 * into two socket lists, selects on them without the lock, then writes the outcome back into the
 * entries. IsReady, GetEntry and ForEachReady read that stored outcome, so they tell what the last
 * wait found and not the present state. The methods nest calls under the lock, which therefore has
 * to be re-entrant, and an index holds only until the list next changes.
 */
#include "net/multiplex_set.h"

#include <utility>

#include "base/objects/exact_class.h"
#include "net/multiplex_unblocker.h"
#include "net/net_socket_results.h"
#include "sockets/core/socket_result.h"

namespace {

// The earliest a select that found nothing may return: 2 ms before the
// deadline.
constexpr int64_t kEarlyTimeoutTolerance = 2000000;

// The wait's list entry for a descriptor; anything but a Windows socket
// descriptor raises 1.
SocketHandle SocketOf(CAbstractIODescriptor* descriptor) {
  auto* socket = DynamicCastExpecting<CWindowsSocketDescriptor>(descriptor);
  if (socket == nullptr) ThrowIfFailed(kResultNotSet);
  return socket != nullptr ? socket->GetSocket() : kInvalidSocketHandle;
}

// The two arrays run in parallel and only the first count slots are filled in, the rest being
// uninitialised. The select writes its answers into ready, which are then looked up by socket and
// not by entry index, because entries may have moved while the lock was free.
struct CSocketList {
  SocketHandle sockets[kSocketSelectListLimit];
  uint8_t ready[kSocketSelectListLimit];
  int32_t count = 0;

  // Adds a socket unless it is listed or the list is full.
  void Add(SocketHandle socket) {
    // Two entries with the same socket share one slot, and both find their readiness there.
    if (IndexOf(socket) >= 0 || count >= kSocketSelectListLimit) return;
    sockets[count] = socket;
    ready[count] = 0;
    ++count;
  }
  int32_t IndexOf(SocketHandle socket) const {
    for (int32_t i = 0; i < count; ++i) {
      if (sockets[i] == socket) return i;
    }
    return -1;
  }
  bool IsReady(SocketHandle socket) const {
    const int32_t i = IndexOf(socket);
    // A socket that was not listed for this direction counts as not ready.
    return i >= 0 && ready[i] != 0;
  }
};

// The select time-out: -1 none, 0 polls, otherwise the time left rounded up
// to microseconds (at least 1 us).
int64_t TimeoutMicroseconds(const UlqTimeout<0>& deadline) {
  // The two special deadlines are handled first, as they are markers and not times to subtract
  // from.
  if (deadline.deadline == kClockForever) return -1;
  if (deadline.deadline == kClockNever) return 0;
  int64_t left = SaturatedClockDifference(deadline.deadline, UTimeBase::Now());
  // A deadline already passed gives a negative difference; this lifts it to 1000 ns, so the result
  // is 1 us and can't be mistaken for the -1 that means no time-out.
  if (left < 1000) left = 1000;
  // Rounding up keeps the select from ending just short of the deadline: 1500 ns left gives 1 + 1
  // = 2 us, while 2000 ns gives exactly 2.
  return left / 1000 + (left % 1000 != 0 ? 1 : 0);
}

}  // namespace

bool CMultiplexChoice::Apply(int32_t index, bool want) const {
  switch (mode) {
    case kKeep:
      return want;
    case kAll:
      return true;
    case kNone:
      return false;
    case kPerEntry:
      // With perEntry holding {1, 0}, index 0 answers true, index 1 answers false, and index 2
      // lies beyond the bytes and keeps its want.
      return index >= 0 && static_cast<size_t>(index) < perEntry.size() ? perEntry[index] != 0
                                                                        : want;
  }
  // Reached only when mode holds a value outside the enumerators; the want is then left as it was.
  return want;
}

// ---------------------------------------------------------------------------
// CAbstractMultiplexSet

CAbstractMultiplexSet::CAbstractMultiplexSet() { mLock.Init(); }

// The entries are released without EntryDetached: during this destructor a virtual call would
// reach only the empty hook of this class. The lock goes last, so no other thread may still be
// using the set.
CAbstractMultiplexSet::~CAbstractMultiplexSet() {
  mEntries.Free();
  mLock.Delete();
}

// Compares descriptor objects, not sockets, so two descriptor objects for one socket count as
// different. The caller holds the lock, and has to keep holding it for as long as it relies on the
// index.
int32_t CAbstractMultiplexSet::IndexOfLocked(const CAbstractIODescriptor* descriptor) const {
  const int32_t count = mEntries.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    if (mEntries[i]->descriptor.Get() == descriptor) return i;
  }
  return -1;
}

void CAbstractMultiplexSet::RemoveAtLocked(int32_t index) {
  // This reference keeps the entry alive through the hook and while the moves below overwrite its
  // slot.
  CAbstractMultiplexDescriptorPtr entry = mEntries[index];
  EntryDetached(entry.Get());
  // The hook may have changed the array: find the entry again.
  const int32_t count = mEntries.GetCount();
  if (index >= count || mEntries[index].Get() != entry.Get()) {
    index = -1;
    for (int32_t i = 0; i < count; ++i) {
      if (mEntries[i].Get() == entry.Get()) index = i;
    }
    if (index < 0) return;
  }
  // Closes the gap in order: removing index 1 of 4 moves entries 2 and 3 to 1 and 2, and the count
  // becomes 3.
  for (int32_t i = index; i + 1 < count; ++i) mEntries[i] = std::move(mEntries[i + 1]);
  mEntries.SetCount(count - 1);
  // Stored with release order to pair with the acquire load in GetCount, which reads the number
  // without the lock.
  mCount.store(count - 1, std::memory_order_release);
}

int32_t CAbstractMultiplexSet::IndexOf(const CAbstractIODescriptor* descriptor) {
  MxScopedLock lock(&mLock);
  return IndexOfLocked(descriptor);
}

int32_t CAbstractMultiplexSet::Add(const CAbstractIODescriptorPtr& descriptor, bool wantRead,
                                   bool wantWrite, void* context) {
  if (descriptor == nullptr) return -1;
  MxScopedLock lock(&mLock);
  const int32_t found = IndexOfLocked(descriptor.Get());
  // A listed descriptor is updated in place: no hook runs, and the readiness from the last wait
  // stays until the next one clears it.
  if (found >= 0) {
    CAbstractMultiplexDescriptor* entry = mEntries[found].Get();
    entry->wantRead = wantRead;
    entry->wantWrite = wantWrite;
    entry->context = context;
    return found;
  }
  CAbstractMultiplexDescriptorPtr entry(
      new (std::nothrow) CAbstractMultiplexDescriptor(descriptor, wantRead, wantWrite, context));
  // When the append fails, the local pointer releases the new entry on return and no hook has run.
  if (entry == nullptr || mEntries.Append(entry.Get()) != kResultSuccess) return -1;
  const int32_t index = mEntries.GetCount() - 1;
  mCount.store(mEntries.GetCount(), std::memory_order_release);
  // Called after the entry is listed and counted, so the hook already sees it in the set.
  EntryAttached(entry.Get());
  return index;
}

int32_t CAbstractMultiplexSet::AddEntry(CAbstractMultiplexDescriptor* entry) {
  if (entry == nullptr || entry->descriptor == nullptr) return -1;
  MxScopedLock lock(&mLock);
  const int32_t found = IndexOfLocked(entry->descriptor.Get());
  if (found >= 0) {
    CAbstractMultiplexDescriptor* listed = mEntries[found].Get();
    // When another entry already watches the descriptor, the caller's entry stays outside the set:
    // the index returned is the listed one's, and RemoveEntry with the caller's entry answers
    // false.
    if (listed != entry) {
      listed->wantRead = entry->wantRead;
      listed->wantWrite = entry->wantWrite;
      listed->context = entry->context;
    }
    return found;
  }
  if (mEntries.Append(entry) != kResultSuccess) return -1;
  const int32_t index = mEntries.GetCount() - 1;
  mCount.store(mEntries.GetCount(), std::memory_order_release);
  EntryAttached(entry);
  return index;
}

bool CAbstractMultiplexSet::RemoveEntry(const CAbstractMultiplexDescriptor* entry) {
  MxScopedLock lock(&mLock);
  const int32_t count = mEntries.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    if (mEntries[i].Get() == entry) {
      RemoveAtLocked(i);
      return true;
    }
  }
  return false;
}

CAbstractIODescriptorPtr CAbstractMultiplexSet::GetEntry(int32_t index, bool* wantRead,
                                                         bool* wantWrite, void** context,
                                                         bool* readyRead, bool* readyWrite) {
  // All fields are copied under one lock, so they belong to the same entry at the same moment. The
  // returned counted pointer keeps the descriptor alive even if the entry is removed right
  // afterwards.
  MxScopedLock lock(&mLock);
  const bool inRange = index >= 0 && index < mEntries.GetCount();
  const CAbstractMultiplexDescriptor* entry = inRange ? mEntries[index].Get() : nullptr;
  if (wantRead != nullptr) *wantRead = entry != nullptr && entry->wantRead;
  if (wantWrite != nullptr) *wantWrite = entry != nullptr && entry->wantWrite;
  if (context != nullptr) *context = entry != nullptr ? entry->context : nullptr;
  if (readyRead != nullptr) *readyRead = entry != nullptr && entry->readyRead;
  if (readyWrite != nullptr) *readyWrite = entry != nullptr && entry->readyWrite;
  return entry != nullptr ? entry->descriptor : CAbstractIODescriptorPtr();
}

int32_t CAbstractMultiplexSet::AddInterest(const CAbstractIODescriptorPtr& descriptor, bool read,
                                           bool write) {
  if (descriptor == nullptr) return -1;
  MxScopedLock lock(&mLock);
  const int32_t found = IndexOfLocked(descriptor.Get());
  if (found < 0) return Add(descriptor, read, write, nullptr);
  CAbstractMultiplexDescriptor* entry = mEntries[found].Get();
  // One direction already wanted refuses the whole request: on an entry wanting read, asking for
  // read and write answers -1 and adds nothing, while asking for write alone leaves it wanting
  // both.
  if ((read && entry->wantRead) || (write && entry->wantWrite)) return -1;
  entry->wantRead = entry->wantRead || read;
  entry->wantWrite = entry->wantWrite || write;
  return found;
}

bool CAbstractMultiplexSet::Remove(const CAbstractIODescriptor* descriptor) {
  MxScopedLock lock(&mLock);
  const int32_t found = IndexOfLocked(descriptor);
  if (found < 0) return false;
  RemoveAtLocked(found);
  return true;
}

void CAbstractMultiplexSet::Clear() {
  MxScopedLock lock(&mLock);
  // The hooks run while the entries are still listed; the list is emptied only after the last one.
  for (int32_t i = 0; i < mEntries.GetCount(); ++i) EntryDetached(mEntries[i].Get());
  mEntries.SetCount(0);
  mCount.store(0, std::memory_order_release);
}

bool CAbstractMultiplexSet::RemoveByContext(void* context) {
  MxScopedLock lock(&mLock);
  bool removed = false;
  for (int32_t i = 0; i < mEntries.GetCount();) {
    // The index stays put after a removal because the next entry has moved into its place. A null
    // context matches the entries that were added without one.
    if (mEntries[i]->context == context) {
      RemoveAtLocked(i);
      removed = true;
    } else {
      ++i;
    }
  }
  return removed;
}

bool CAbstractMultiplexSet::IsReady(const CAbstractIODescriptor* descriptor, bool read,
                                    bool write) {
  MxScopedLock lock(&mLock);
  // Lookup and test share one hold of the lock, so the index can't shift between them; -1 for an
  // unlisted descriptor answers false.
  return IsReadyAt(IndexOfLocked(descriptor), read, write);
}

bool CAbstractMultiplexSet::IsReadyAt(int32_t index, bool read, bool write) {
  MxScopedLock lock(&mLock);
  if (index < 0 || index >= mEntries.GetCount()) return false;
  const CAbstractMultiplexDescriptor* entry = mEntries[index].Get();
  return (read && entry->readyRead) || (write && entry->readyWrite);
}

// One answer byte steers each step: 0x11 leaves the entry wanting read only, 0x10 clears both
// wants, 0x14 removes it, and 0x04 without 0x10 changes neither wants nor list.
void CAbstractMultiplexSet::ForEachReady(MultiplexReadyCallback callback, void* data,
                                         bool needRead, bool needWrite) {
  MxScopedLock lock(&mLock);
  for (int32_t i = 0; i < mEntries.GetCount();) {
    CAbstractMultiplexDescriptorPtr entry = mEntries[i];
    // With neither direction needed, every entry takes part, ready or not.
    if ((needRead && !entry->readyRead) || (needWrite && !entry->readyWrite)) {
      ++i;
      continue;
    }
    // The callback works on this copy, so the entry keeps its old descriptor until the answer has
    // been handled.
    CAbstractIODescriptorPtr descriptor = entry->descriptor;
    const uint8_t answer =
        callback(data, descriptor, entry->readyRead, entry->readyWrite, entry->context);
    // The callback may have changed the set: go on from the entry's place.
    if (i >= mEntries.GetCount() || mEntries[i].Get() != entry.Get()) {
      const int32_t now = [&] {
        for (int32_t k = 0; k < mEntries.GetCount(); ++k) {
          if (mEntries[k].Get() == entry.Get()) return k;
        }
        return -1;
      }();
      if (now < 0) continue;  // removed by the callback: the next one moved in
      i = now;
    }
    if ((answer & kMultiplexSetWants) != 0 && (answer & kMultiplexRemove) != 0) {
      RemoveAtLocked(i);
      continue;
    }
    if ((answer & kMultiplexSetWants) != 0) {
      entry->wantRead = (answer & kMultiplexWantRead) != 0;
      entry->wantWrite = (answer & kMultiplexWantWrite) != 0;
    }
    // A null left by the callback means no replacement. Otherwise the hooks frame the swap, so
    // EntryDetached sees the old descriptor and EntryAttached the new one; the old one is released
    // at the end of this step.
    if (descriptor != nullptr && descriptor.Get() != entry->descriptor.Get()) {
      EntryDetached(entry.Get());
      std::swap(entry->descriptor, descriptor);
      EntryAttached(entry.Get());
    }
    ++i;
  }
}

bool CAbstractMultiplexSet::CanKeepUnblocker() { return false; }

void CAbstractMultiplexSet::EntryAttached(CAbstractMultiplexDescriptor*) {}

void CAbstractMultiplexSet::EntryDetached(CAbstractMultiplexDescriptor*) {}

// ---------------------------------------------------------------------------
// CSelectMultiplexSet

CSelectMultiplexSet::CSelectMultiplexSet() {
  // A wake byte sent before the select begins stays queued in the stream, so the select then
  // returns at once and the wake isn't missed.
  CWindowsSocketPair pair(-1, kSocketTypeStream);
  mWakeSending = pair.sending;
  mWakeReceiving = pair.receiving;
}

bool CSelectMultiplexSet::SendWake() {
  const char wake = '{';
  return SocketSend(mWakeSending->GetSocket(), &wake, 1) == 1;
}

bool CSelectMultiplexSet::ReceiveWake() {
  char wake = 0;
  // Takes back one byte per call and doesn't look at its value, so several sent wakes need as many
  // reads.
  return SocketRecv(mWakeReceiving->GetSocket(), &wake, 1) == 1;
}

CAbstractIODescriptorPtr CSelectMultiplexSet::GetWakeDescriptor() {
  return CAbstractIODescriptorPtr(mWakeReceiving.Get());
}

// Answers a list index, or a result code that is negative as an int32_t, which is how a caller
// tells them apart. Each pass rebuilds its lists and works out the time left against the same
// deadline, so repeated passes don't lengthen the wait.
int32_t CSelectMultiplexSet::Wait(const CCountedPtr<CMultiplexUnblocker>& unblocker,
                                  const UlqTimeout<0>& deadline,
                                  const CAbstractControlAgentPtr& agent,
                                  const CMultiplexChoice& readChoice,
                                  const CMultiplexChoice& writeChoice,
                                  std::span<uint8_t> readyRead, std::span<uint8_t> readyWrite) {
  for (;;) {
    // 1. The lists, from the entries' wants.
    CSocketList reads;
    CSocketList writes;
    // The wake socket goes in first, so it has a slot however many entries follow, and the read
    // list isn't empty even when the set is.
    reads.Add(SocketOf(mWakeReceiving.Get()));
    {
      MxScopedLock lock(&mLock);
      const int32_t count = mEntries.GetCount();
      for (int32_t i = 0; i < count; ++i) {
        CAbstractMultiplexDescriptor* entry = mEntries[i].Get();
        entry->readyRead = false;
        entry->readyWrite = false;
        // An invalid descriptor is left out, since one bad socket can make a select fail for all
        // the others. Its wants stay as they were and its readiness is already cleared.
        if (entry->descriptor == nullptr || !entry->descriptor->IsValid()) continue;
        // The choice is stored in the entry, not just used for this pass: after a wait with All, a
        // later wait with Keep still wants that direction.
        entry->wantRead = readChoice.Apply(i, entry->wantRead);
        entry->wantWrite = writeChoice.Apply(i, entry->wantWrite);
        if (!entry->wantRead && !entry->wantWrite) continue;
        const SocketHandle socket = SocketOf(entry->descriptor.Get());
        if (entry->wantRead) reads.Add(socket);
        if (entry->wantWrite) writes.Add(socket);
      }
    }

    // 2.-5. The wait, abortable through the unblocker.
    UlqResult failure = kResultSuccess;
    {
      CBlockingSection section(agent, unblocker.Get());
      const int32_t selected = SocketSelect(reads.sockets, reads.count, writes.sockets, writes.count,
                                            TimeoutMicroseconds(deadline), reads.ready,
                                            writes.ready);
      if (selected < 0) {
        // Fetched straight after the select, before another socket call can replace the thread's
        // error code.
        failure = _GetSocketErrno();
      } else if (selected == 0) {
        failure = kSocketTimedOut;
        // A select that ends too early gets its own code: with the deadline at 10000000, finding
        // nothing at 7900000 is early, but at 8000000 or later it is a normal time-out. A poll has
        // no time to fall short of.
        if (deadline.deadline != kClockNever &&
            UTimeBase::Now() < SaturatedClockAdd(deadline.deadline, -kEarlyTimeoutTolerance)) {
          failure = kSockTimeoutNotReachedErr;
        }
      }
    }
    if (failure != kResultSuccess) return failure;

    // 6. Every entry's readiness.
    int32_t first = -1;
    {
      MxScopedLock lock(&mLock);
      const int32_t count = mEntries.GetCount();
      for (int32_t i = 0; i < count; ++i) {
        CAbstractMultiplexDescriptor* entry = mEntries[i].Get();
        const bool valid = entry->descriptor != nullptr && entry->descriptor->IsValid();
        auto* socketDescriptor =
            valid ? DynamicCastExpecting<CWindowsSocketDescriptor>(entry->descriptor.Get()) : nullptr;
        const SocketHandle socket =
            socketDescriptor != nullptr ? socketDescriptor->GetSocket() : kInvalidSocketHandle;
        // An entry added during the select normally isn't ready here, as its socket wasn't in the
        // lists; the next pass picks it up.
        entry->readyRead = socketDescriptor != nullptr && reads.IsReady(socket);
        entry->readyWrite = socketDescriptor != nullptr && writes.IsReady(socket);
        if (static_cast<size_t>(i) < readyRead.size()) readyRead[i] = entry->readyRead ? 1 : 0;
        if (static_cast<size_t>(i) < readyWrite.size()) readyWrite[i] = entry->readyWrite ? 1 : 0;
        if (first < 0 && (entry->readyRead || entry->readyWrite)) first = i;
      }
    }

    // A wake from Interrupt (the socket closed under the wait) ends the wait
    // whether or not there is an agent.
    if (unblocker != nullptr && unblocker->ConsumeInterrupt()) {
      if (agent != nullptr) agent->CheckAbort();
      return kSocketUnblocked;
    }

    // 7. Without an agent a wake ends the wait, unless it is a byte an
    // earlier user of the pooled unblocker left behind: that one is read
    // back and the wait goes on.
    if (agent == nullptr) {
      if (first >= 0) return first;
      if (unblocker != nullptr && unblocker->DrainPendingWake()) continue;
      return kSocketUnblocked;
    }
    // 8. With one, an abort is raised; a wake goes round again unless the
    // agent records wakes instead of throwing them.
    agent->CheckAbort();
    if (first >= 0) return first;
    CControlAgent* control = agent->AsControlAgent();
    // A recorded wake is used up here and reported as a time-out. Without one, the loop starts
    // over with whatever time is left.
    if (control != nullptr && control->ConsumeWakeUp()) return kSocketTimedOut;
  }
}
