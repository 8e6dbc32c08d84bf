#pragma once
// The atom demultiplexer: a push socket of counted atoms that hands each atom
// to those of its destinations whose key subscription holds the atom's key
// (its CAtomUUID). Destinations that are no subscribers take every atom. The
// demultiplexer is itself a subscriber: its subscription is the union of its
// destinations' ones, rebuilt when the destination list changes or a
// destination's seed moved, so demultiplexers chain.
//
// The key carries over: an atom without a key is routed by (and stamped with)
// the key of the atom before it, in this write or an earlier one. A write's
// attachment may name the key up front (kind 9), the one destination wanted
// (kind 3), or both (kind 10).
//
// Locks: the write lock is held for a whole write; the destination lock
// guards the list and is never held while a destination writes, so a
// destination may add or remove destinations from inside its own write (the
// removal of the one being written is deferred until its write returns).
// Order: write lock, destination lock, subscription locks.
#include <cstdint>
#include <vector>

#include "atoms/transport/atom_forward_sockets.h"
#include "atoms/transport/counted_atom.h"
#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "base/threads/mx_threads.h"
#include "sockets/core/data_socket.h"
#include "streaming/session/demux_key_subscription.h"

// The key that marks an atom as consumed (a recognised subscription update).
inline constexpr CAtomUUID kConsumedAtomKey{1, 0};

// A party that subscribes to keys of a demultiplexer.
template <class Subscription>
class TAtomDemuxSubscriber : public virtual CCountedObject {
 public:
  virtual Subscription& GetSubscription() = 0;
};

using CAtomDemuxSubscriber = TAtomDemuxSubscriber<CAtomDemuxSubscription>;

template <class ForwardSocket, class Subscriber>
class TAtomDemuxPushSocket : public CDataPushSocket, public Subscriber {
 public:
  using Subscription = CAtomDemuxSubscription;

  // logger may be null; a null name gives "Demux". With report set, every
  // change of the destinations is logged at level 3.
  TAtomDemuxPushSocket(const CRelayLoggerPtr& logger, const char* name, bool report);
  ~TAtomDemuxPushSocket() override;
  TAtomDemuxPushSocket(const TAtomDemuxPushSocket&) = delete;
  TAtomDemuxPushSocket& operator=(const TAtomDemuxPushSocket&) = delete;

  // A demultiplexer in out (changed only on success); SafeNew's result.
  static UlqResult Create(CCountedPtr<TAtomDemuxPushSocket>& out, const CRelayLoggerPtr& logger,
                          const char* name, bool report);

  // DescribeLocked under the destination lock (never the write lock), then
  // the socket fields.
  void PrintFields(CStringBuilder& text) const override;
  // "[Demux " fields "]".
  void Print(CStringBuilder& text) const override;

  virtual int32_t GetDestinationCount();
  // Appends destination (its own reference) and rebuilds the subscription.
  virtual void AddDestination(CDataPushSocketPtr& destination);
  // Removes the first entry holding destination; deferred until its write
  // returns when a delivery is writing to it right now.
  virtual void RemoveDestination(CDataPushSocketPtr& destination);
  virtual bool HasDestination(CDataPushSocketPtr& destination);
  // Calls visit(destination) for each destination in order, under the
  // destination lock, until it answers true; whether one did. visit must not
  // change the destinations.
  template <class Visit>
  bool FindDestination(Visit&& visit) {
    MxScopedLock lock(&mDestinationLock);
    for (Entry* entry = mList.head; entry != nullptr; entry = entry->next) {
      if (entry->destination != nullptr && visit(entry->destination.Get())) return true;
    }
    return false;
  }
  // Program-clock time at the start of the last write.
  virtual int64_t GetLastWriteTime();
  // "Name:<name> Sub:|StaleSub:<subscription> Dests:<list> "; the caller
  // holds the write or the destination lock.
  virtual void DescribeLocked(MxScopedLock& writeLock, CStringBuilder& text) const;
  // The sum of the seeds of the destinations that are subscribers (nested
  // demultiplexers brought up to date first).
  virtual int64_t SumDestinationSeeds() const;
  // The union of the destinations' subscriptions becomes the own one; the
  // caller holds the destination lock.
  virtual void RebuildSubscriptionLocked(MxScopedLock& destinationLock, void* argument);
  // Logs the destinations once after they changed (when the report is on).
  virtual void ReportUpdatedDestinations();

  // Rebuilds first when a destination's seed moved since the last look.
  Subscription& GetSubscription() override;

  const CStringBuilder& GetName() const { return mName; }
  // Atoms consumed so far: the position a positioned write must carry.
  int64_t GetElementCount() const { return mElementCount; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  // Flushes every destination with the same flag; 0.
  int32_t DoFlush(bool complete) override;

 private:
  struct Entry {
    CDataPushSocketPtr destination;
    // The destination as a subscriber, or null: found once when it is
    // added, since a cast across virtual bases on every atom is costly.
    Subscriber* subscriber = nullptr;
    Entry* next = nullptr;
    Entry* previous = nullptr;
  };
  struct List {
    Entry* head = nullptr;
    Entry* tail = nullptr;
    int32_t count = 0;
  };

  void UnlinkLocked(Entry* entry);
  void AppendDestinationList(CStringBuilder& text) const;
  static void AppendDestination(CStringBuilder& text, CDataPushSocket* destination);
  static Subscriber* AsSubscriber(CDataPushSocket* destination);

  mutable MxCriticalSection mWriteLock;
  mutable MxCriticalSection mDestinationLock;
  CRelayLoggerPtr mLogger;
  CStringBuilder mName;
  List mList;
  int64_t mSeedSum = 0;
  Subscription mSubscription;
  CAtomUUID mCurrentKey;
  int64_t mElementCount = 0;
  Entry* mCursorEntry = nullptr;
  List* mCursorList = nullptr;
  int64_t mLastWriteTime = 0;
  bool mRemoveCurrent = false;
  bool mReportUpdates;
  std::atomic<int32_t> mUpdated{0};
};

using CAtomDemuxPushSocket = TAtomDemuxPushSocket<CAtomForwardPushSocket, CAtomDemuxSubscriber>;
using CAtomDemuxPushSocketPtr = CCountedPtr<CAtomDemuxPushSocket>;
