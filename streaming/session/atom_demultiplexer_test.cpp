/*
 * Tests the demultiplexer through recording sockets, which keep the tag, key, flags and sideband
 * positions of what reaches them. The helpers build subscribers with given keys, register them and
 * send a vector of atoms as one request. The tests then compare what each destination received
 * with the count and result of the write, and cover routing, attachments, list changes during a
 * write, failures, nested demultiplexers, printed text and threads.
 */
#include "streaming/session/atom_demultiplexer.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "gtest/gtest.h"
#include "sockets/testing/test_sockets.h"
#include "streaming/messages/mux_channel_push_socket.h"
#include "streaming/session/subscriber_forward_push_socket.h"
#include "streaming/session/testing/recording_sockets.h"

namespace {

using session_test::AtomFrames;
using session_test::AtomPtr;
using session_test::CRecordingAtomSocket;
using session_test::CRecordingSubscriber;
using session_test::Key;
using session_test::MakeAtom;
using session_test::kCode;
using session_test::kModule;


// Both values are needed because a failed write can still have consumed atoms, as in the failure
// test with count 1 and kSocketIOError.
struct Written {
  int64_t count;
  UlqResult result;
};

// Writes atoms in one request; attachment and position as given.
Written WriteAtoms(CDataPushSocket& socket, std::vector<AtomPtr> atoms, int64_t position = kSeqPosition,
                   int32_t kind = 0, void* attachment = nullptr, CSidebandList* sideband = nullptr) {
  CDataSocketRequest request(AtomFrames(atoms), static_cast<int64_t>(atoms.size()), position, sideband,
                             CSocketDeadline::Forever(), nullptr, 0, kind, attachment);
  // Write must run before request.result is read, since the demultiplexer sets the result during
  // the call.
  const int64_t count = socket.Write(request);
  return {count, request.result};
}

// The keys are in place before the socket is added, so the rebuild in AddDestination already
// merges them. A list with CAtomUUID{} makes a subscriber to everything, an empty list one that
// gets nothing.
CCountedPtr<CRecordingSubscriber> Subscriber(std::vector<CAtomUUID> keys) {
  CCountedPtr<CRecordingSubscriber> s(new CRecordingSubscriber);
  for (const auto& k : keys) s->GetSubscription().AddKey(k, kModule);
  return s;
}

// The name "Test" is part of the texts that the logging and printing tests expect.
CAtomDemuxPushSocketPtr MakeDemux(const CRelayLoggerPtr& logger = nullptr, bool report = false) {
  CAtomDemuxPushSocketPtr demux;
  EXPECT_EQ(CAtomDemuxPushSocket::Create(demux, logger, "Test", report), 0);
  return demux;
}

// AddDestination takes a non-const reference to a base pointer, so a named CDataPushSocketPtr is
// needed. It is gone on return, and the list entry holds its own reference.
void Add(CAtomDemuxPushSocket& demux, const CCountedPtr<CRecordingAtomSocket>& destination) {
  CDataPushSocketPtr d(destination.Get());
  demux.AddDestination(d);
}

std::string Describe(CAtomDemuxPushSocket& demux) {
  CStringBuilder text;
  demux.Print(text);
  return text.GetText();
}

// Who receives which atom: the null key takes all, a plain socket takes all,
// keys carry over to atoms without one and are written into them.
TEST(AtomDemultiplexer, RoutesByKeyWithCarryOver) {
  auto demux = MakeDemux();
  // The subscriber to two keys shows that atoms of both arrive in one sequence, and the one
  // without keys that a subscriber with an empty subscription is not treated like a plain socket.
  auto k1 = Subscriber({Key(1)}), k2 = Subscriber({Key(2), Key(3, 9)}), all = Subscriber({CAtomUUID{}});
  auto none = Subscriber({});
  CCountedPtr<CRecordingAtomSocket> plain(new CRecordingAtomSocket);
  for (const auto& s : {k1, k2, all, none}) Add(*demux, s);
  Add(*demux, plain);
  //               tag: 1        2 (null: K1)  3          4 (null: K2)  5           6
  const Written w = WriteAtoms(*demux, {MakeAtom(kCode, Key(1), 1), MakeAtom(kCode, {}, 2),
                                        MakeAtom(kCode, Key(2), 3), MakeAtom(kCode, {}, 4),
                                        MakeAtom(kCode, Key(3, 9), 5), MakeAtom(kCode, Key(4), 6)});
  // Atom 6 has Key(4), which only the catch-all subscriber and the plain socket accept; it counts
  // like the others.
  EXPECT_EQ(w.count, 6);
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(k1->Tags(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(k2->Tags(), (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_EQ(all->Tags(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(none->Tags().empty());
  EXPECT_EQ(plain->Tags(), all->Tags());
  // The carried key was written into the atoms that had none.
  const auto writes = all->Writes();
  EXPECT_EQ(writes[1].key, Key(1));
  EXPECT_EQ(writes[3].key, Key(2));
  // Each delivery is a one-atom sequential sub-request.
  for (const auto& write : writes) {
    EXPECT_EQ(write.requested, 1);
    EXPECT_EQ(write.position, kSeqPosition);
    EXPECT_NE(write.flags & CDataSocketRequest::kSubRequest, 0u);
  }
  // The key carries over to the next write too.
  WriteAtoms(*demux, {MakeAtom(kCode, {}, 7)});
  // Key(4) was the last key of the previous write, so atom 7 takes it and passes the subscriber to
  // keys 2 and 3 by. The element count runs on across writes: 6 + 1 = 7.
  EXPECT_EQ(k2->Tags().size(), 3u);
  EXPECT_EQ(all->Writes().back().key, Key(4));
  EXPECT_EQ(demux->GetElementCount(), 7);
}

TEST(AtomDemultiplexer, AttachmentKindsNameKeyAndTarget) {
  auto demux = MakeDemux();
  auto k5 = Subscriber({Key(5)}), k6 = Subscriber({Key(6)});
  CCountedPtr<CRecordingAtomSocket> plain(new CRecordingAtomSocket);
  // A forward socket whose target is the plain socket, subscribed to 5.
  auto forward = SubscribeDemuxKey(demux, Key(5), kModule, CDataPushSocketPtr(plain.Get()), kSeqPosition);
  // The forward socket is already registered at this point, so the plain socket added below
  // becomes a second way to the same target.
  ASSERT_NE(forward, nullptr);
  for (const auto& s : {k5, k6}) Add(*demux, s);
  Add(*demux, plain);

  // Kind 9: the channel becomes the key before the first atom.
  CAtomUUID channel = Key(6);
  // The atom has no key of its own and is stamped with the channel, so the subscriber to 6 and the
  // unfiltered plain socket get it, while the one to 5 and the forward socket do not.
  WriteAtoms(*demux, {MakeAtom(kCode, {}, 1)}, kSeqPosition, kAttachMuxChannel, &channel);
  EXPECT_EQ(k6->Tags(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(k6->Writes()[0].key, Key(6));

  // Kind 3: only the named socket and forward sockets in front of it, each
  // still filtered by its subscription.
  CDataPushSocket* named = plain.Get();
  // Atom 2 passes the forward socket, whose target and key both fit, and then goes to the plain
  // socket directly. Atom 3 has Key(6), which the forward socket is not subscribed to, so only the
  // direct way remains.
  WriteAtoms(*demux, {MakeAtom(kCode, Key(5), 2), MakeAtom(kCode, Key(6), 3)}, kSeqPosition,
             CDataSocketRequest::kAttachForkDestination, named);
  EXPECT_EQ(k5->Tags().size(), 0u);
  EXPECT_EQ(k6->Tags().size(), 1u);
  // The plain socket: 2 twice (directly and through the forward socket), 3 once.
  EXPECT_EQ(plain->Tags(), (std::vector<uint32_t>{1, 2, 2, 3}));

  // Kind 10: key and target together.
  CMuxChannelDestination record{Key(5), CCountedObjectPtr(k6.Get())};
  // Target and key exclude each other here, so nobody receives atom 4; the write is still
  // accepted.
  WriteAtoms(*demux, {MakeAtom(kCode, {}, 4)}, kSeqPosition, kAttachMuxChannelDestination, &record);
  EXPECT_EQ(k6->Tags().size(), 1u);  // the target, but not subscribed to 5
  EXPECT_EQ(k5->Tags().size(), 0u);  // subscribed, but not the target

  // Without a kind every matching destination takes the atom again.
  WriteAtoms(*demux, {MakeAtom(kCode, Key(5), 5)});
  // The list holds atom 5 alone, which confirms that none of the targeted writes above leaked to
  // this subscriber.
  EXPECT_EQ(k5->Tags(), (std::vector<uint32_t>{5}));
}

TEST(AtomDemultiplexer, ReportsUnmatchedAtoms) {
  struct Case {
    const char* name;
    bool logger;
    CAtomUUID key;
    uint32_t code;
    // Whether a log line is expected for each dropped atom.
    bool logged;
  } cases[] = {
      {"plain", true, Key(7), kCode, true},
      {"no logger", false, Key(7), kCode, false},
      {"consumed marker", true, Key(1), kCode, false},
      {"log buffer", true, Key(7), MakeAtomCode("CLgB"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
    auto demux = MakeDemux(c.logger ? CRelayLoggerPtr(logger.Get()) : CRelayLoggerPtr());
    auto other = Subscriber({Key(2)});
    // The only destination wants Key(2), which no case sends, so every atom goes unmatched and the
    // cases differ only in whether that is reported.
    Add(*demux, other);
    // Two equal atoms show that the report is made per atom and not once per write: 2 lines when
    // logged, 0 otherwise.
    const Written w = WriteAtoms(*demux, {MakeAtom(c.code, c.key), MakeAtom(c.code, c.key)});
    EXPECT_EQ(w.count, 2);  // dropped atoms count as consumed
    const auto lines = logger->Lines();
    ASSERT_EQ(lines.size(), c.logged ? 2u : 0u);
    for (const auto& line : lines) {
      EXPECT_EQ(line.level, kLogVerbose);
      EXPECT_EQ(line.function, "");
      // Searching with rfind from position 0 and expecting 0 is a prefix test.
      EXPECT_EQ(line.text.rfind("Atom [AtomSize:4 AtomCode:'abcd'] for <0x7>", 0), 0u) << line.text;
      EXPECT_NE(line.text.find(" doesn't match any destination: [Name:Test Sub:[Seed:1 Treap:"),
                std::string::npos)
          << line.text;
    }
  }
}

TEST(AtomDemultiplexer, DestinationsChangedFromInsideAWrite) {
  auto demux = MakeDemux();
  auto a = Subscriber({CAtomUUID{}}), b = Subscriber({CAtomUUID{}}), c = Subscriber({CAtomUUID{}});
  for (const auto& s : {a, b, c}) Add(*demux, s);
  // b removes itself, then c, while its own write runs.
  b->onWrite = [&] {
    // The callback runs inside DoWrite while b's entry is the cursor. Removing b is therefore only
    // noted, while c is no cursor and is unlinked at once. The outcome for c also depends on
    // DoWrite reading b's next pointer after the callback: c misses even atom 1.
    CDataPushSocketPtr self(b.Get()), third(c.Get());
    demux->RemoveDestination(self);
    demux->RemoveDestination(third);
    EXPECT_TRUE(demux->HasDestination(self));  // deferred until the write returns
    EXPECT_FALSE(demux->HasDestination(third));
  };
  // The callback runs once only, because b is unlinked after atom 1 and atom 2 finds just a in the
  // list.
  WriteAtoms(*demux, {MakeAtom(kCode, Key(1), 1), MakeAtom(kCode, Key(1), 2)});
  EXPECT_EQ(a->Tags(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(b->Tags(), (std::vector<uint32_t>{1}));
  EXPECT_TRUE(c->Tags().empty());
  EXPECT_EQ(demux->GetDestinationCount(), 1);
}

TEST(AtomDemultiplexer, RemovingASocketListedTwiceRemovesTheFirst) {
  auto demux = MakeDemux();
  auto a = Subscriber({CAtomUUID{}});
  Add(*demux, a);
  Add(*demux, a);
  CDataPushSocketPtr p(a.Get());
  demux->RemoveDestination(p);
  // One entry of the same socket is left, so the atom below arrives once and not twice.
  EXPECT_EQ(demux->GetDestinationCount(), 1);
  WriteAtoms(*demux, {MakeAtom(kCode, Key(1), 1)});
  EXPECT_EQ(a->Tags().size(), 1u);
  CCountedPtr<CRecordingAtomSocket> stranger(new CRecordingAtomSocket);
  CDataPushSocketPtr s(stranger.Get());
  demux->RemoveDestination(s);  // not listed: nothing changes
  EXPECT_EQ(demux->GetDestinationCount(), 1);
}

TEST(AtomDemultiplexer, RefusesMisplacedAndForeignWrites) {
  auto demux = MakeDemux();
  auto a = Subscriber({CAtomUUID{}});
  Add(*demux, a);
  // The count is 0, so position 5 is refused before an atom is looked at, and the count stays 0.
  EXPECT_EQ(WriteAtoms(*demux, {MakeAtom(kCode, Key(1))}, 5).result, kSocketParameterError);
  EXPECT_EQ(demux->GetElementCount(), 0);
  // Position 0 fits the untouched count and moves it to 1, which makes 1 the valid position for
  // the next write.
  EXPECT_EQ(WriteAtoms(*demux, {MakeAtom(kCode, Key(1))}, 0).count, 1);
  EXPECT_EQ(WriteAtoms(*demux, {MakeAtom(kCode, Key(1))}, 1).count, 1);
  // Raw bytes are no atoms.
  std::vector<int32_t> values{1, 2};
  CDataSocketRequest raw(socket_test::FramesOf(values), 2, kSeqPosition, nullptr, CSocketDeadline::Forever(),
                         nullptr, 0);
  demux->Write(raw);
  EXPECT_EQ(raw.result, kSocketParameterError);
  // Only the two accepted writes reached the destination.
  EXPECT_EQ(a->Tags().size(), 2u);
}

TEST(AtomDemultiplexer, FailureAtTheSecondOfThreeStopsTheRequest) {
  auto demux = MakeDemux();
  auto a = Subscriber({CAtomUUID{}}), b = Subscriber({CAtomUUID{}}), c = Subscriber({CAtomUUID{}});
  for (const auto& s : {a, b, c}) Add(*demux, s);
  b->failAt = 1;  // b takes atom 1 and fails atom 2
  // Atom 1 reaches all three. Atom 2 reaches a, fails at b and is never offered to c. Atom 3 is
  // not tried.
  const Written w = WriteAtoms(*demux, {MakeAtom(kCode, Key(1), 1), MakeAtom(kCode, Key(1), 2),
                                        MakeAtom(kCode, Key(1), 3)});
  EXPECT_EQ(w.result, kSocketIOError);
  // Atom 2 does not count although a already has it: an atom is consumed only when no destination
  // failed on it.
  EXPECT_EQ(w.count, 1);
  EXPECT_EQ(a->Tags(), (std::vector<uint32_t>{1, 2}));  // delivered before the failure: stays
  EXPECT_EQ(b->Tags(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(c->Tags(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(demux->GetElementCount(), 1);
}

TEST(AtomDemultiplexer, SidebandsTravelWithTheirAtom) {
  auto demux = MakeDemux();
  auto a = Subscriber({CAtomUUID{}});
  Add(*demux, a);
  CSidebandList sideband;
  sideband.Insert(socket_test::Tag(1), 0);
  // Position 2 belongs to the third atom. Its sub-request holds a single atom, so the entry must
  // arrive there at 0; the second atom has no entry and must not inherit one.
  sideband.Insert(socket_test::Tag(3), 2);
  WriteAtoms(*demux, {MakeAtom(kCode, Key(1), 1), MakeAtom(kCode, Key(1), 2), MakeAtom(kCode, Key(1), 3)},
             kSeqPosition, 0, nullptr, &sideband);
  const auto writes = a->Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].sidebandPositions, std::vector<int64_t>{0});
  EXPECT_TRUE(writes[1].sidebandPositions.empty());
  EXPECT_EQ(writes[2].sidebandPositions, std::vector<int64_t>{0});
}

// The union subscription follows its destinations; a change inside one shows
// as " StaleSub:" until the subscription is asked for.
TEST(AtomDemultiplexer, SubscriptionIsTheUnionOfTheDestinations) {
  auto outer = MakeDemux(), inner = MakeDemux();
  auto a = Subscriber({Key(1)}), b = Subscriber({Key(2)});
  // The chain is outer, inner, a, with b directly under outer, so changes can be made one and two
  // levels below the top.
  Add(*inner, a);
  CDataPushSocketPtr innerSocket(inner.Get());
  outer->AddDestination(innerSocket);
  Add(*outer, b);
  EXPECT_TRUE(outer->GetSubscription().HasKey(Key(1)));
  EXPECT_TRUE(outer->GetSubscription().HasKey(Key(2)));
  EXPECT_NE(Describe(*outer).find(" Sub:"), std::string::npos);

  // Changes b behind the demultiplexer's back: outer is not told and can notice only by its seed
  // sum. Describe compares the sums without rebuilding outer, so it may be called here and still
  // find the stale state.
  b->GetSubscription().AddKey(Key(3), kModule);
  EXPECT_NE(Describe(*outer).find(" StaleSub:"), std::string::npos);
  // This call does the rebuild. Two further calls must leave the seed as it is, which shows that
  // an unchanged sum does not rebuild again.
  const int64_t seed = outer->GetSubscription().GetSeed();
  EXPECT_TRUE(outer->GetSubscription().HasKey(Key(3)));
  EXPECT_EQ(outer->GetSubscription().GetSeed(), seed);  // no further rebuild without a change
  EXPECT_NE(Describe(*outer).find(" Sub:"), std::string::npos);

  // A change two levels down reaches the top as well.
  a->GetSubscription().AddKey(Key(4), kModule);
  // Describing outer sums the seeds, and that asks inner for its subscription. Inner rebuilds, its
  // seed moves and outer sees a difference, while outer's own union stays old until the next line.
  EXPECT_NE(Describe(*outer).find(" StaleSub:"), std::string::npos);
  EXPECT_TRUE(outer->GetSubscription().HasKey(Key(4)));

  // The routing follows the change: an atom for key 1 crosses both levels.
  WriteAtoms(*outer, {MakeAtom(kCode, Key(1), 1), MakeAtom(kCode, Key(3), 2)});
  EXPECT_EQ(a->Tags(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(b->Tags(), (std::vector<uint32_t>{2}));
}

TEST(AtomDemultiplexer, PrintAndUpdateReport) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  auto demux = MakeDemux(CRelayLoggerPtr(logger.Get()), true);
  auto a = Subscriber({Key(0x2A)});
  Add(*demux, a);
  const auto lines = logger->Lines();
  // One added destination gives one line, logged by AddDestination itself without a write.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogInfo);
  EXPECT_EQ(lines[0].function, "");
  EXPECT_EQ(lines[0].text.rfind("Test: Updated destinations: 0: [Push ", 0), 0u) << lines[0].text;
  EXPECT_NE(lines[0].text.find(" = [Seed:1 Treap:"), std::string::npos) << lines[0].text;

  // A seed of 1 is what the single rebuild in AddDestination leaves; printing adds no further one.
  const std::string text = Describe(*demux);
  EXPECT_EQ(text.rfind("[Demux Name:Test Sub:[Seed:1 Treap:Treap<", 0), 0u) << text;
  EXPECT_NE(text.find("> = { [<0x770000000000050000>:0x2a,0x1] }] Dests:List<CDataPushSocketPtr> = { [Push "),
            std::string::npos)
      << text;

  CStringBuilder empty;
  MakeDemux()->Print(empty);
  // An empty list prints as "{ }". The "Type:" after it begins the socket's own fields, which
  // PrintFields appends behind the demultiplexer's.
  EXPECT_NE(std::string(empty.GetText()).find(" Dests:List<CDataPushSocketPtr> = { } Type:"), std::string::npos)
      << empty.GetText();
}

// Writers on two threads while a third adds and drops a subscriber through
// its controller.
TEST(AtomDemultiplexer, ConcurrentWritesAndRegistrations) {
  auto demux = MakeDemux();
  auto all = Subscriber({CAtomUUID{}});
  Add(*demux, all);
  std::atomic<bool> stop{false};
  std::thread registrar([&] {
    while (!stop.load()) {
      // Target and handle live for one turn of the loop, so the list keeps growing and shrinking
      // while the writers walk it.
      CCountedPtr<CRecordingAtomSocket> target(new CRecordingAtomSocket);
      auto handle = SubscribeDemuxKey(demux, Key(1), kModule, CDataPushSocketPtr(target.Get()), kSeqPosition);
      EXPECT_NE(handle, nullptr);
      (void)demux->GetSubscription().HasKey(Key(1));
    }
  });
  auto writer = [&] {
    // The keys alternate between 1 and 2, so about half of the atoms can match the short-lived
    // subscription as well as the permanent one.
    for (int i = 0; i < 300; ++i) WriteAtoms(*demux, {MakeAtom(kCode, Key(1 + i % 2), 1)});
  };
  std::thread one(writer), two(writer);
  one.join();
  two.join();
  // The registrar is stopped only after both writers are done, so it can go on changing the list
  // for as long as they write.
  stop = true;
  registrar.join();
  // 2 writers with 300 atoms each give 600: changes to the list must neither lose nor repeat a
  // delivery to the permanent subscriber. The single destination left shows that dropping a handle
  // takes its entry out of the list.
  EXPECT_EQ(all->Tags().size(), 600u);
  EXPECT_EQ(demux->GetDestinationCount(), 1);
}

}  // namespace
