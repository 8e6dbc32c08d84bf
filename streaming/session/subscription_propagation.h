#pragma once
// Telling the peer which atom keys this side wants.
//
// Each end of a link routes what it receives through an incoming
// demultiplexer whose subscription is what its local subscribers asked for.
// That subscription travels to the peer as one 'mCIt' atom, whole, every
// time it changed:
//
//   TAtomDemuxSubscriptionUpdater        in front of the incoming
//       demultiplexer; after each transfer (and when asked for its
//       subscription) it compares the demultiplexer's seed with the copy it
//       sent last and writes an update when it moved.
//   TAtomDemuxSubscriptionUpdateReceiver on the read side, before the
//       updater; takes the peer's update atoms (routed with the update id),
//       installs the subscription they carry and restamps them as consumed.
//   TAtomDemuxSubscriptionProxy          a forward socket into the outgoing
//       pipe that presents the receiver's subscription as its own, so the
//       outgoing demultiplexer hands it exactly what the peer wants.
//
// The update atom:
//   'mCIt' { seed (int64 item), 'tTrp' { 'tTup' { 'tTSk' { 'tSKy' { first
//   key, count (UUID items) }, 'aUID' { value } }, 'tvEm' {} } ... } }
// A peer's update is untrusted: a malformed one (layout, a count of 0, a run
// past 2^128, more than kMaxReceivedDemuxEntries entries) is ignored.
#include <cstdint>

#include "atoms/transport/atom_forward_sockets.h"
#include "atoms/transport/counted_atom.h"
#include "sockets/core/data_socket.h"
#include "streaming/session/atom_demultiplexer.h"

inline constexpr uint32_t kSubscriptionUpdateCode = MakeAtomCode("mCIt");
inline constexpr uint32_t kSubscriptionTreapCode = MakeAtomCode("tTrp");
inline constexpr uint32_t kSubscriptionTupleCode = MakeAtomCode("tTup");
inline constexpr uint32_t kSubscriptionSegmentKeyCode = MakeAtomCode("tTSk");
inline constexpr uint32_t kSubscriptionKeyRunCode = MakeAtomCode("tSKy");
inline constexpr uint32_t kSubscriptionEmptyCode = MakeAtomCode("tvEm");

// The routing id of update atoms on every connection.
inline constexpr CAtomUUID kSubscriptionUpdateID{2, 0};

// The subscription as an 'mCIt' atom with an empty CAtomUUID. Throws
// kResultOutOfMemory when no storage can be had.
CCountedPtr<CCountedAtom> MakeSubscriptionUpdateAtom(const CAtomDemuxSubscription& subscription);

// Reads an 'mCIt' atom into out (seed and entries as stored, no attached
// objects): a null atom throws kSerSerializationMissing, any other code or a
// malformed layout kSerLayoutError; out is then unchanged.
void ReadSubscriptionUpdateAtom(const CCountedAtom* atom, CAtomDemuxSubscription& out);

template <class ForwardSocket, class Subscriber>
class TAtomDemuxSubscriptionUpdater : public ForwardSocket, public Subscriber {
 public:
  using Subscription = CAtomDemuxSubscription;

  // target: the incoming demultiplexer (a null one throws E_POINTER);
  // updateSocket (may be empty: nothing is sent) takes the update atoms,
  // routed with updateID.
  TAtomDemuxSubscriptionUpdater(const CDataPushSocketPtr& target, const CDataPushSocketPtr& updateSocket,
                                const CAtomUUID& updateID);
  ~TAtomDemuxSubscriptionUpdater() override;

  // "[SubUpdater Sub:" subscription " " forward fields "]".
  void Print(CStringBuilder& text) const override;
  // Sends the target's subscription when its seed moved since the last
  // successful send. Raises nothing.
  void UpdateSubscription();
  // UpdateSubscription, then the copy last sent.
  Subscription& GetSubscription() override;

 protected:
  void EndTransfer(CDataSocketRequest& request, int64_t count) override;

 private:
  CAtomUUID mUpdateID;
  Subscription mSubscription;
  CDataPushSocketPtr mUpdateSocket;
  MxCriticalSection mUpdateLock;  // one update check at a time
};

template <class ForwardSocket, class Subscriber>
class TAtomDemuxSubscriptionUpdateReceiver : public ForwardSocket, public Subscriber {
 public:
  using Subscription = CAtomDemuxSubscription;

  // A null source throws E_POINTER; updateID equal to the consumed marker
  // (1) throws E_FAIL.
  TAtomDemuxSubscriptionUpdateReceiver(const CDataPullSocketPtr& source, const CAtomUUID& updateID,
                                       bool consumeUpdates);
  ~TAtomDemuxSubscriptionUpdateReceiver() override;

  // "[SubUpdateRec Sub:" subscription " " forward fields "]".
  void Print(CStringBuilder& text) const override;
  // The peer's subscription as last received.
  Subscription& GetSubscription() override { return mSubscription; }

  // Installs the peer's updates among the frames just read; every atom goes
  // on. Completes with all requested frames.
  int64_t ProcessTransfer(CDataSocketRequest& sub) override;

 private:
  CAtomUUID mUpdateID;
  Subscription mSubscription;
  bool mConsumeUpdates;
};

template <class ForwardSocket, class Subscriber>
class TAtomDemuxSubscriptionProxy : public ForwardSocket, public Subscriber {
 public:
  using Subscription = CAtomDemuxSubscription;

  // A null target throws E_POINTER; sourceSubscriber may be empty.
  TAtomDemuxSubscriptionProxy(const CDataPushSocketPtr& target,
                              const CCountedPtr<Subscriber>& sourceSubscriber,
                              const CCountedObjectPtr& heldObject = nullptr);
  ~TAtomDemuxSubscriptionProxy() override;

  // "[SubProxy " ["Sub:" subscription " "] forward fields "]".
  void Print(CStringBuilder& text) const override;
  // The source subscriber's subscription; E_POINTER without one.
  Subscription& GetSubscription() override;

  // The proxy's owner, kept alive by the proxy (set and cleared by it).
  CCountedObjectPtr mHeldObject;

 private:
  CCountedPtr<Subscriber> mSourceSubscriber;
};

using CAtomDemuxSubscriptionUpdater = TAtomDemuxSubscriptionUpdater<CAtomForwardPushSocket, CAtomDemuxSubscriber>;
using CAtomDemuxSubscriptionUpdateReceiver =
    TAtomDemuxSubscriptionUpdateReceiver<CAtomForwardPullSocket, CAtomDemuxSubscriber>;
using CAtomDemuxSubscriptionProxy = TAtomDemuxSubscriptionProxy<CAtomForwardPushSocket, CAtomDemuxSubscriber>;
