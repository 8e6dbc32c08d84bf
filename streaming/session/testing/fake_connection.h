#pragma once
// A connection for tests of the communicator and the modules on it, without
// socket, thread or session: the test announces the peer's subscription,
// feeds atoms as the connection's incoming pump would, and reads what was
// queued for the peer.
//
//   FakeConnection link(1, logger);
//   link.Announce({EntryOf(kPeer, kPeer)});
//   module->LinkConnection(link.connection);
//   link.Feed(AtomOf(request.Get(), module->GetSpec().ID));
//   std::vector<CCountedPtr<CCountedAtom>> sent = link.Sent();
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "atoms/registry/counted_serialization.h"
#include "atoms/transport/counted_atom.h"
#include "sockets/queues/data_pipe.h"
#include "sockets/core/stream_position.h"
#include "streaming/messages/message_atoms.h"
#include "streaming/session/connection.h"
#include "streaming/session/subscription_propagation.h"
#include "streaming/session/testing/test_connections.h"

// Collects the atoms written to it (what an object looks like on the wire).
class CollectingSocket : public CDataPushSocket {
 public:
  CollectingSocket() : CDataPushSocket(MakeCountedAtomTraits()) {}
  std::vector<CCountedPtr<CCountedAtom>> atoms;

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override {
    auto* frames = reinterpret_cast<CCountedPtr<CCountedAtom>*>(request.frames.data);
    for (int64_t i = 0; i < request.requested; ++i) atoms.push_back(frames[i]);
    return request.Complete(kResultSuccess, request.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }
};

// The atom of a registered object, keyed with key.
inline CCountedPtr<CCountedAtom> AtomOf(CCountedObject* object, const CAtomUUID& key) {
  CCountedPtr<CollectingSocket> collector(new CollectingSocket());
  EXPECT_EQ(WriteCountedObjectAsAtom(CDataPushSocketPtr(collector.Get()), object, kSeqPosition), 1);
  CCountedPtr<CCountedAtom> atom = collector->atoms.at(0);
  atom->SetUUID(key);
  return atom;
}

inline CAtomDemuxSubscription::Entry EntryOf(const CAtomUUID& key, const CAtomUUID& value) {
  return {CAtomKey128::FromUUID(key), CAtomKey128{1, 0}, value};
}

// A connection as the communicator sees it: the peer's announcements in the
// update receiver's subscription, a proxy into the outgoing pipe, and the
// "ConnectionIncoming" demultiplexer that atoms from the peer enter.
struct FakeConnection {
  ZPConnectionPtr connection;
  CDataPipePtr source{new CDataPipe(MakeCountedAtomTraits())};
  int64_t seed = 0;

  FakeConnection(ZPConnectionID id, const CRelayLoggerPtr& logger)
      : connection(new CBareTestConnection(logger)) {
    connection->mConnectionID = id;
    EXPECT_EQ(MakeZPSamplePipe(connection->mOutgoingPipe, MakeCountedAtomTraits(), logger, "Out", 0,
                               true, nullptr, kSeqPosition, false, nullptr),
              kResultSuccess);
    connection->mUpdateReceiver = new CAtomDemuxSubscriptionUpdateReceiver(
        CDataPullSocketPtr(source->GetInputSocket().Get()), kSubscriptionUpdateID, true);
    connection->mSubscriptionProxy = new CAtomDemuxSubscriptionProxy(
        CDataPushSocketPtr(connection->mOutgoingPipe->GetOutputSocket().Get()),
        CCountedPtr<CAtomDemuxSubscriber>(connection->mUpdateReceiver.Get()),
        CCountedObjectPtr(connection.Get()));
    EXPECT_EQ(CAtomDemuxPushSocket::Create(connection->mIncomingDemux, logger, "ConnectionIncoming",
                                           false),
              kResultSuccess);
  }
  ~FakeConnection() { connection->mSubscriptionProxy->mHeldObject.Clear(); }

  // The peer announces these {key, value} entries (its whole subscription).
  void Announce(const std::vector<CAtomDemuxSubscription::Entry>& entries) {
    connection->mUpdateReceiver->GetSubscription().AssignEntries(++seed, entries);
  }

  // An atom from the peer, as the connection's incoming pump writes it
  // (naming the update receiver as its source), or from elsewhere.
  void Feed(const CCountedPtr<CCountedAtom>& atom, bool overThisConnection = true) {
    CCountedPtr<CCountedAtom> slot = atom;
    void* receiver = static_cast<CDataPullSocket*>(connection->mUpdateReceiver.Get());
    CDataSocketRequest request(
        CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(&slot)), 1, kSeqPosition,
        nullptr, CSocketDeadline::Forever(), nullptr, 0,
        overThisConnection ? CDataSocketRequest::kAttachPumpSource
                           : CDataSocketRequest::kAttachNone,
        overThisConnection ? receiver : nullptr);
    EXPECT_EQ(connection->mIncomingDemux->Write(request), 1);
  }

  // The atoms queued for the peer.
  std::vector<CCountedPtr<CCountedAtom>> Sent() {
    std::vector<CCountedPtr<CCountedAtom>> atoms;
    for (;;) {
      CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr,
                                 CSocketDeadline::Expired(), nullptr, 0);
      CDataBufferPtr buffer;
      if (connection->mOutgoingPipe->GetBuffer(buffer, request) != kResultSuccess) break;
      auto* frames = reinterpret_cast<CCountedPtr<CCountedAtom>*>(buffer->GetData().data);
      for (int64_t i = 0; i < buffer->GetDataLength(); ++i) atoms.push_back(frames[i]);
    }
    return atoms;
  }
};

