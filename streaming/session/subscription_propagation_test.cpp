#include "streaming/session/subscription_propagation.h"

#include <map>
#include <string>
#include <vector>

#include "atoms/core/serialization_results.h"
#include "atoms/testing/atom_vectors.h"
#include "gtest/gtest.h"
#include "streaming/session/testing/recording_sockets.h"

namespace {

using atom_test::Bytes;
using atom_test::FromHex;
using atom_test::ReadVectors;
using atom_test::ThrownCode;
using atom_test::ToHex;
using session_test::AtomFrames;
using session_test::AtomPtr;
using session_test::CQueuedAtomSource;
using session_test::CRecordingAtomSocket;
using session_test::CRecordingSubscriber;
using session_test::Key;
using session_test::MakeAtom;
using session_test::kCode;
using session_test::kModule;

using Sub = CAtomDemuxSubscription;
using Entry = Sub::Entry;


CAtomKey128 K(uint64_t low, uint64_t high = 0) { return CAtomKey128::FromUUID(CAtomUUID{low, high}); }

// The subscriptions of the vector file's fixtures, built as a party would.
void BuildFixture(const std::string& name, Sub& sub) {
  if (name == "one") {
    sub.AddKey(Key(0x2A), kModule);
  } else if (name == "mixed") {
    sub.AssignEntries(0x123456789, {Entry{K(~0ull, ~0ull), K(1), Key(9)}, Entry{K(0x1111), K(1), kModule},
                                    Entry{K(0, 1), K(0, 1), Key(9)}, Entry{K(0x100), K(0x40), Key(9)},
                                    Entry{K(0x1111), K(1), Key(0x50000)}});
  }
}

std::string Hex(const CCountedAtom& atom) { return ToHex(atom.GetData(), atom.GetTotalSize()); }

AtomPtr AtomFromBytes(const Bytes& bytes, const CAtomUUID& key) {
  AtomPtr atom;
  MakeCountedAtom(atom, 0, 0);
  uint32_t code = 0, length = 0;
  std::memcpy(&code, bytes.data(), 4);
  std::memcpy(&length, bytes.data() + 4, 4);
  MakeCountedAtom(atom, code, length);
  std::memcpy(atom->GetPayload(), bytes.data() + 8, length);
  atom->SetUUID(key);
  return atom;
}

TEST(SubscriptionUpdateAtom, MatchesTheReferenceEncoder) {
  const auto lines = ReadVectors("subscription_vectors", "atom", 1, true);
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    SCOPED_TRACE(line.fields[0]);
    Sub sub;
    BuildFixture(line.fields[0], sub);
    const AtomPtr atom = MakeSubscriptionUpdateAtom(sub);
    EXPECT_EQ(Hex(*atom), line.rest);
    EXPECT_TRUE(atom->GetUUID().IsZero());
    EXPECT_EQ(atom->GetTotalSize(), 32u + 112u * static_cast<uint32_t>(sub.GetEntryCount()));
    // And back: the same seed and entries.
    Sub read;
    ReadSubscriptionUpdateAtom(AtomFromBytes(FromHex(line.rest), {}).Get(), read);
    EXPECT_EQ(read.GetSeed(), sub.GetSeed());
    EXPECT_EQ(Hex(*MakeSubscriptionUpdateAtom(read)), line.rest);
  }
}

// Reads one frame through the receiver; answers the count.
int64_t ReadOne(CAtomDemuxSubscriptionUpdateReceiver& receiver, AtomPtr& out, UlqResult& result) {
  std::vector<AtomPtr> slot(1);
  CDataSocketRequest request(AtomFrames(slot), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  const int64_t n = receiver.Read(request);
  out = slot[0];
  result = request.result;
  return n;
}

// Peer updates, well-formed and hostile: a refused one leaves the
// subscription as it was; either way the atom goes on, consumed.
TEST(SubscriptionUpdateReceiver, TakesWellFormedUpdatesAndIgnoresOthers) {
  const auto lines = ReadVectors("subscription_vectors", "read", 2, true);
  ASSERT_GE(lines.size(), 20u);
  Sub before;
  BuildFixture("mixed", before);
  const std::string beforeHex = Hex(*MakeSubscriptionUpdateAtom(before));
  for (const auto& line : lines) {
    SCOPED_TRACE(line.fields[0]);
    CCountedPtr<CQueuedAtomSource> source(new CQueuedAtomSource);
    CCountedPtr<CAtomDemuxSubscriptionUpdateReceiver> receiver(
        new CAtomDemuxSubscriptionUpdateReceiver(CDataPullSocketPtr(source.Get()), kSubscriptionUpdateID, true));
    BuildFixture("mixed", receiver->GetSubscription());
    source->Push(AtomFromBytes(FromHex(line.rest), kSubscriptionUpdateID));
    AtomPtr got;
    UlqResult result;
    EXPECT_EQ(ReadOne(*receiver, got, result), 1);
    EXPECT_EQ(result, 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->GetUUID(), kConsumedAtomKey);
    Sub& now = receiver->GetSubscription();
    EXPECT_TRUE(now.CheckTree());
    Sub direct;
    const int32_t thrown = ThrownCode([&] { ReadSubscriptionUpdateAtom(got.Get(), direct); });
    if (line.fields[1] == "1") {
      EXPECT_EQ(now.GetSeed(), 7);  // the sender's seed, unchanged
      EXPECT_EQ(thrown, 0);
      EXPECT_EQ(Hex(*MakeSubscriptionUpdateAtom(now)), Hex(*MakeSubscriptionUpdateAtom(direct)));
    } else {
      EXPECT_EQ(Hex(*MakeSubscriptionUpdateAtom(now)), beforeHex);
      EXPECT_EQ(thrown, kSerLayoutError);
    }
  }
  Sub out;
  EXPECT_EQ(ThrownCode([&] { ReadSubscriptionUpdateAtom(nullptr, out); }), kSerSerializationMissing);
}

TEST(SubscriptionUpdateReceiver, PassesOtherAtomsUntouchedAndChecksItsArguments) {
  CCountedPtr<CQueuedAtomSource> source(new CQueuedAtomSource);
  CCountedPtr<CAtomDemuxSubscriptionUpdateReceiver> receiver(
      new CAtomDemuxSubscriptionUpdateReceiver(CDataPullSocketPtr(source.Get()), kSubscriptionUpdateID, true));
  receiver->GetSubscription().AddKey(Key(5), kModule);
  // An update's bytes under another key are no update.
  Sub other;
  other.AddKey(Key(6), kModule);
  AtomPtr disguised = MakeSubscriptionUpdateAtom(other);
  disguised->SetUUID(Key(3));
  source->Push(disguised);
  AtomPtr got;
  UlqResult result;
  EXPECT_EQ(ReadOne(*receiver, got, result), 1);
  EXPECT_EQ(got->GetUUID(), Key(3));
  EXPECT_TRUE(receiver->GetSubscription().HasKey(Key(5)));
  EXPECT_FALSE(receiver->GetSubscription().HasKey(Key(6)));

  EXPECT_EQ(ThrownCode([&] {
              CAtomDemuxSubscriptionUpdateReceiver r(CDataPullSocketPtr(source.Get()), kConsumedAtomKey, true);
            }),
            kResultFail);
  EXPECT_EQ(ThrownCode([&] { CAtomDemuxSubscriptionUpdateReceiver r(nullptr, kSubscriptionUpdateID, true); }),
            kResultPointer);
  CCountedPtr<CRecordingAtomSocket> sink(new CRecordingAtomSocket);
  EXPECT_EQ(ThrownCode([&] { CAtomDemuxSubscriptionUpdater u(nullptr, nullptr, kSubscriptionUpdateID); }),
            kResultPointer);
  CCountedPtr<CAtomDemuxSubscriptionProxy> orphan(
      new CAtomDemuxSubscriptionProxy(CDataPushSocketPtr(sink.Get()), nullptr));
  EXPECT_EQ(ThrownCode([&] { orphan->GetSubscription(); }), kResultPointer);
}

// One side of a link: the incoming demultiplexer with its updater, whose
// updates land in a recording pipe.
struct Side {
  Side() {
    EXPECT_EQ(CAtomDemuxPushSocket::Create(incoming, nullptr, "ConnectionIncoming", false), 0);
    updater = new CAtomDemuxSubscriptionUpdater(CDataPushSocketPtr(incoming.Get()),
                                                CDataPushSocketPtr(pipe.Get()), kSubscriptionUpdateID);
  }
  void Subscribe(const CCountedPtr<CRecordingSubscriber>& s) {
    CDataPushSocketPtr d(s.Get());
    incoming->AddDestination(d);
  }
  // One transfer through the updater.
  void Transfer(const AtomPtr& atom) {
    std::vector<AtomPtr> atoms{atom};
    CDataSocketRequest request(AtomFrames(atoms), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr,
                               0);
    EXPECT_EQ(updater->Write(request), 1);
  }
  std::vector<AtomPtr> Updates() const {
    std::vector<AtomPtr> out;
    for (const auto& w : pipe->Writes()) out.push_back(w.atom);
    return out;
  }

  CAtomDemuxPushSocketPtr incoming;
  CCountedPtr<CRecordingAtomSocket> pipe{new CRecordingAtomSocket};
  CCountedPtr<CAtomDemuxSubscriptionUpdater> updater;
};

TEST(SubscriptionUpdater, SendsOnceForEveryChange) {
  Side side;
  side.updater->GetSubscription();  // seed 0: nothing to tell
  EXPECT_TRUE(side.Updates().empty());

  CCountedPtr<CRecordingSubscriber> consumer(new CRecordingSubscriber);
  consumer->GetSubscription().AddKey(Key(7), kModule);
  side.Subscribe(consumer);
  side.Transfer(MakeAtom(kCode, Key(7), 1));
  side.Transfer(MakeAtom(kCode, Key(7), 2));
  EXPECT_EQ(consumer->Tags(), (std::vector<uint32_t>{1, 2}));  // the atoms go on to the demultiplexer
  auto updates = side.Updates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]->GetUUID(), kSubscriptionUpdateID);
  EXPECT_EQ(updates[0]->GetCode(), kSubscriptionUpdateCode);
  Sub sent;
  ReadSubscriptionUpdateAtom(updates[0].Get(), sent);
  EXPECT_EQ(sent.GetSeed(), side.incoming->GetSubscription().GetSeed());
  EXPECT_TRUE(sent.HasKeyValue(Key(7), kModule));

  consumer->GetSubscription().AddKey(Key(8), kModule);
  side.Transfer(MakeAtom(kCode, Key(7), 3));
  side.Transfer(MakeAtom(kCode, Key(7), 4));
  updates = side.Updates();
  ASSERT_EQ(updates.size(), 2u);
  ReadSubscriptionUpdateAtom(updates[1].Get(), sent);
  EXPECT_TRUE(sent.HasKey(Key(8)));
}

// A refused update is sent again at the next transfer, so the peer does not
// keep routing by an old subscription.
TEST(SubscriptionUpdater, RetriesARefusedUpdate) {
  Side side;
  side.pipe->failAt = 0;
  CCountedPtr<CRecordingSubscriber> consumer(new CRecordingSubscriber);
  consumer->GetSubscription().AddKey(Key(7), kModule);
  side.Subscribe(consumer);
  side.Transfer(MakeAtom(kCode, Key(7), 1));
  EXPECT_TRUE(side.Updates().empty());
  EXPECT_EQ(side.updater->GetSubscription().GetSeed(), side.incoming->GetSubscription().GetSeed());
  ASSERT_EQ(side.Updates().size(), 1u);
  side.Transfer(MakeAtom(kCode, Key(7), 2));
  EXPECT_EQ(side.Updates().size(), 1u);
}

TEST(SubscriptionUpdater, TargetThatIsNoSubscriberSendsNothing) {
  CCountedPtr<CRecordingAtomSocket> plain(new CRecordingAtomSocket), pipe(new CRecordingAtomSocket);
  CCountedPtr<CAtomDemuxSubscriptionUpdater> updater(new CAtomDemuxSubscriptionUpdater(
      CDataPushSocketPtr(plain.Get()), CDataPushSocketPtr(pipe.Get()), kSubscriptionUpdateID));
  std::vector<AtomPtr> atoms{MakeAtom(kCode, Key(7), 1)};
  CDataSocketRequest request(AtomFrames(atoms), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(updater->Write(request), 1);
  EXPECT_EQ(plain->Tags().size(), 1u);
  EXPECT_EQ(pipe->Count(), 0u);
}

// Two ends: what B's consumer wants crosses to A's proxy, which from then on
// passes only those atoms of A's outgoing traffic.
TEST(SubscriptionPropagation, PeerRoutesOnlyWhatTheOtherSideWants) {
  Side b;  // the receiving end
  CCountedPtr<CQueuedAtomSource> wire(new CQueuedAtomSource);
  CCountedPtr<CAtomDemuxSubscriptionUpdateReceiver> receiver(
      new CAtomDemuxSubscriptionUpdateReceiver(CDataPullSocketPtr(wire.Get()), kSubscriptionUpdateID, true));
  receiver->GetSubscription().AddKey(CAtomUUID{}, CAtomUUID{});
  CCountedPtr<CRecordingAtomSocket> outgoingPipe(new CRecordingAtomSocket);
  CCountedPtr<CAtomDemuxSubscriptionProxy> proxy(new CAtomDemuxSubscriptionProxy(
      CDataPushSocketPtr(outgoingPipe.Get()), CCountedPtr<CAtomDemuxSubscriber>(receiver.Get())));
  CAtomDemuxPushSocketPtr outgoing;
  ASSERT_EQ(CAtomDemuxPushSocket::Create(outgoing, nullptr, "Outgoing", false), 0);
  CDataPushSocketPtr proxySocket(proxy.Get());
  outgoing->AddDestination(proxySocket);
  auto send = [&](uint64_t key, uint32_t tag) {
    std::vector<AtomPtr> atoms{MakeAtom(kCode, Key(key), tag)};
    CDataSocketRequest request(AtomFrames(atoms), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    outgoing->Write(request);
  };
  auto deliver = [&](const AtomPtr& update) {
    wire->Push(update);
    AtomPtr got;
    UlqResult result;
    ReadOne(*receiver, got, result);
  };

  send(5, 1);
  send(6, 2);  // no update yet: everything passes
  EXPECT_EQ(outgoingPipe->Tags(), (std::vector<uint32_t>{1, 2}));

  CCountedPtr<CRecordingSubscriber> consumer(new CRecordingSubscriber);
  consumer->GetSubscription().AddKey(Key(5), kModule);
  b.Subscribe(consumer);
  b.updater->GetSubscription();
  ASSERT_EQ(b.Updates().size(), 1u);
  deliver(b.Updates()[0]);
  send(5, 3);
  send(6, 4);
  EXPECT_EQ(outgoingPipe->Tags(), (std::vector<uint32_t>{1, 2, 3}));

  CStringBuilder text;
  proxy->Print(text);
  const std::string expected = "[SubProxy Sub:[Seed:" + std::to_string(b.incoming->GetSubscription().GetSeed());
  EXPECT_EQ(std::string(text.GetText()).rfind(expected, 0), 0u) << text.GetText();

  // Nobody wants anything any more: an empty subscription matches no atom.
  CDataPushSocketPtr consumerSocket(consumer.Get());
  b.incoming->RemoveDestination(consumerSocket);
  b.updater->GetSubscription();
  ASSERT_EQ(b.Updates().size(), 2u);
  EXPECT_EQ(b.Updates()[1]->GetTotalSize(), 32u);
  deliver(b.Updates()[1]);
  send(5, 5);
  EXPECT_EQ(outgoingPipe->Tags().size(), 3u);
}

}  // namespace
