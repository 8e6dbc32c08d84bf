/*
 * Drives a ZPCommunicator through fake connections and checks what it logs, sends, tracks and
 * delivers. A test announces which keys the far side listens to, feeds counted atoms in as if a
 * peer had written them, then compares the communicator's log lines, the atoms that went out and
 * its pending counts. A subclass of the communicator records the calls to its virtual hooks, so
 * dispatches and time-outs can be counted. Many tables are cumulative: their steps share one
 * communicator, so the order of the rows is part of the expectation. Exchanges that block are
 * answered from a second thread.
 */
#include "streaming/session/communicator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "atoms/registry/counted_serialization.h"
#include "atoms/transport/counted_atom.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "sockets/core/socket_result.h"
#include "streaming/messages/feature_request_message.h"
#include "streaming/messages/message_atoms.h"
#include "streaming/messages/notification_tag.h"
#include "streaming/messages/stream_tag.h"
#include "streaming/session/connection.h"
#include "streaming/session/subscription_propagation.h"
#include "streaming/session/testing/fake_connection.h"
#include "streaming/session/testing/test_connections.h"

namespace {

using CountedAtomPtr = CCountedPtr<CCountedAtom>;

// Builds an atom with no object inside, for codes the communicator must handle without
// deserializing a message. The key set as its UUID is what mIncomingDemux routes by, so it has to
// be the module id for the atom to reach DoWrite. The check is an EXPECT because ASSERT macros
// cannot be used in a function that returns a value.
CountedAtomPtr RawAtom(uint32_t code, const CAtomUUID& key) {
  CountedAtomPtr atom;
  EXPECT_EQ(MakeCountedAtom(atom, code, 4, false), kResultSuccess);
  atom->SetUUID(key);
  return atom;
}

// The cast is unchecked: the connection passed in must really be a CBareTestConnection.
void SetBareConnectionState(const ZPConnectionPtr& connection, int32_t state) {
  static_cast<CBareTestConnection*>(connection.Get())->SetOperationState(state);
}

// Two of the overrides replace the base behaviour and one records before forwarding to it. The
// recording is guarded because the exchange tests feed atoms from a second thread.
class TestCommunicator : public ZPCommunicator {
 public:
  using ZPCommunicator::ZPCommunicator;

  void GivingUpOnResponseMessage(const ZPCommunicatorPendingResponsePtr&) override { ++givingUp; }
  // A null tag is recorded as -1, so a delivery without a tag shows up in the list comparison
  // instead of crashing the test.
  UlqResult ProcessNotificationReceived(const CCountedPtr<ZPNotificationTag>& tag) override {
    std::lock_guard<std::mutex> lock(mutex);
    notified.push_back(tag != nullptr ? tag->mCode : -1);
    return kResultSuccess;
  }
  // Notes whether the record was already complete at the moment of dispatch, which shows that the
  // responder is recorded before this hook runs. The inner block releases the mutex before the
  // base method is called, so the base never runs under the test's lock.
  UlqResult DispatchReceivedResponseMessage(
      const ZPResponseMessagePtr& response, const ZPConnectionPtr& connection,
      const ZPCommunicatorPendingResponsePtr& record) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      dispatched.push_back({response->mSourceID, record != nullptr && record->IsComplete()});
    }
    return ZPCommunicator::DispatchReceivedResponseMessage(response, connection, record);
  }

  // The flag is also false when the response was dispatched without a pending record.
  struct Dispatch {
    CAtomUUID source;
    bool complete;
  };
  std::mutex mutex;
  std::atomic<int32_t> givingUp{0};
  std::vector<int32_t> notified;
  std::vector<Dispatch> dispatched;
};

// The second number is the high half of the id, which decides the sort order first. The module and
// its response channel are separate keys: requests name the module as destination, answers travel
// to the channel.
constexpr CAtomUUID kPeerModule{0x5001, 0x77};
constexpr CAtomUUID kPeerChannel{0x60000, 0x78};

// Members are built in this order and destroyed in reverse, so the recording logger exists before
// the relay, communicator and link that are given it, and is released by the fixture after them.
struct CommunicatorFixture : ::testing::Test {
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CRelayLoggerPtr relay{logger.Get()};
  CCountedPtr<TestCommunicator> communicator{new TestCommunicator(
      ZPMakeModuleSpec("Module", kZPModuleTypeModule, kZPModuleSubtypeBaseModule), relay)};
  FakeConnection link{1, relay};

  void SetUp() override {
    // What the program's module initialisation does: the classes that travel
    // are registered whether or not their units are linked for other reasons.
    ZPRegisterTagClasses();
    ZPRegisterCommunicatorMessageClasses();
    // The peer listens to its own module id and its response channel.
    link.Announce({EntryOf(kPeerModule, kPeerModule), EntryOf(kPeerChannel, kPeerModule)});
    // Announcing may come before linking, as here, or after it, as in the tests that announce
    // further keys on the linked connection.
    communicator->LinkConnection(link.connection);
  }
  void TearDown() override { communicator->UnlinkConnection(link.connection); }

  const ZPModuleSpec& Spec() { return communicator->GetSpec(); }

  // The communicator's own log lines.
  std::vector<CRecordedLine> Lines() {
    // Keeps the lines whose function name starts with the class prefix; rfind with position 0 can
    // match only at the start. Lines logged by other classes would otherwise upset the exact
    // counts the tests make.
    std::vector<CRecordedLine> own;
    for (const auto& line : logger->Lines()) {
      if (line.function.rfind("ZPCommunicator::", 0) == 0) own.push_back(line);
    }
    return own;
  }

  static CCountedObjectPtr ObjectOf(const CountedAtomPtr& atom) {
    return DeserializeCountedObject(atom->GetRef(), false);
  }
};

// Runs one atom of each kind through the incoming path. The rows share the communicator, so the
// deferred count carries over: it stays 0 until the first handled notification makes it 1 and the
// second makes it 2.
TEST_F(CommunicatorFixture, IncomingAtoms) {
  // A bare tag travels as an atom of its own here.
  ZPNotificationTag::GetCountedSerializationEntryForAtom();
  ZPNotificationTag::GetCountedDeserializationEntry();
  ZPFeatureRequestMessagePtr feature;
  ASSERT_EQ(CreateZPFeatureRequestMessage(feature, kPeerChannel, kZPFeatureClockQuery, Spec().ID,
                                          kPeerModule),
            kResultSuccess);
  ZPFeatureRequestMessagePtr elsewhere;
  // The message's own destination is {9, 9}, but its atom is later keyed with this module's id.
  // The demultiplexer therefore delivers it, and it is the check on the message's destination that
  // drops it without a log line or an answer.
  ASSERT_EQ(CreateZPFeatureRequestMessage(elsewhere, kPeerChannel, kZPFeatureClockQuery,
                                          CAtomUUID{9, 9}, kPeerModule),
            kResultSuccess);
  CCountedPtr<ZPNotificationTag> tag(
      new ZPNotificationTag(sncSettingsSizeChanged, "size", 1, 2.0, 3.0, nullptr));
  ZPNotificationMessagePtr answered;
  ASSERT_EQ(CreateZPNotificationMessage(answered, tag, Spec().ID, kPeerModule), kResultSuccess);
  // This channel is the only difference in setup between the two notifications. Both are queued
  // for the module, but only the one that names a channel gets a response.
  answered->mResponseMuxChannelID = kPeerChannel;
  ZPNotificationMessagePtr unanswered;
  ASSERT_EQ(CreateZPNotificationMessage(unanswered, tag, Spec().ID, kPeerModule), kResultSuccess);

  struct Case {
    const char* what;
    CountedAtomPtr atom;
    const char* log;           // the one line logged, or null for none
    UlqResult responseResult;  // 1: no response sent
    int32_t scheduled;         // deferred notifications afterwards
  } cases[] = {
      {"keep-alive", RawAtom(MakeAtomCode("kpAl"), Spec().ID), nullptr, 1, 0},
      {"unknown code", RawAtom(MakeAtomCode("abcd"), Spec().ID),
       "Communicator received an unknown aux atom type 'abcd'.", 1, 0},
      {"not a message", AtomOf(tag.Get(), Spec().ID),
       "Communicator received a meaningless aux atom type 'zpNT'.", 1, 0},
      {"request for another module", AtomOf(elsewhere.Get(), Spec().ID), nullptr, 1, 0},
      {"unserved feature", AtomOf(feature.Get(), Spec().ID),
       "Request message dispatch error -1946025983 (Unknown Zephrin feature code).",
       kZephrinUnknownFeature, 0},
      {"handled, answered", AtomOf(answered.Get(), Spec().ID), nullptr, kResultSuccess, 1},
      {"handled, no channel", AtomOf(unanswered.Get(), Spec().ID), nullptr, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logger->Clear();
    link.Feed(c.atom);
    const auto lines = Lines();
    if (c.log == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so front() is not called
      // on an empty list.
      EXPECT_TRUE(lines.empty()) << lines.front().text;
    } else {
      ASSERT_EQ(lines.size(), 1u);
      // The whole text has to match, including the number in the unserved feature row: -1946025983
      // is 0x8C020001 unsigned, that is the failure bit, facility 0xC02 and code 1, which is
      // kZephrinUnknownFeature.
      EXPECT_EQ(lines[0].text, c.log);
    }
    // Each row relies on Sent() handing over only what went out since the previous call; otherwise
    // the answer to one row would be counted again in the next.
    const auto sent = link.Sent();
    if (c.responseResult == 1) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      // The answer goes to the channel named in the request, not to the module id of the sender,
      // and both the atom key and the message's destination must say so.
      EXPECT_TRUE(sent[0]->GetUUID() == kPeerChannel);
      const CCountedObjectPtr object = ObjectOf(sent[0]);
      auto* response = dynamic_cast<ZPResponseMessage*>(object.Get());
      ASSERT_NE(response, nullptr);
      EXPECT_EQ(response->mResult, c.responseResult);
      EXPECT_TRUE(response->mSourceID == Spec().ID);
      EXPECT_TRUE(response->mDestinationID == kPeerChannel);
    }
    EXPECT_EQ(communicator->GetDeferredNotificationCount(), c.scheduled);
  }
  // Received notifications reach the module at its next upkeep.
  int64_t delay = 0;
  communicator->DoPerformUpkeep(delay);
  // Both notifications carry the same tag, so the same code is expected twice: queued
  // notifications are not merged.
  EXPECT_EQ(communicator->notified,
            (std::vector<int32_t>{sncSettingsSizeChanged, sncSettingsSizeChanged}));
}

// Checks which responses count towards a tracked request. A response must name an expected
// responder, arrive over a connection that announces that responder, and be the first from it.
TEST_F(CommunicatorFixture, TrackedBroadcastResponses) {
  constexpr CAtomUUID kA{0xA, 0}, kB{0xB, 0}, kC{0xC, 0};
  // An entry pairs the key listened to with the module that listens. The broadcast entries make A
  // and B expected responders, while the entries under their own ids make them count as announced
  // over the connection. The high halves are zero, so the ids appear as short as <0xa> in the log
  // prefixes below.
  const CAtomUUID broadcast = Spec().Broadcast;
  // A and B listen to this module's broadcasts over the connection; C is
  // announced over a second one.
  link.Announce({EntryOf(broadcast, kA), EntryOf(broadcast, kB), EntryOf(kA, kA), EntryOf(kB, kB)});
  FakeConnection other(2, relay);
  other.Announce({EntryOf(kC, kC)});
  // C's connection is linked as well, so its answer is turned down because C was not asked, not
  // because it came from a stranger.
  communicator->LinkConnection(other.connection);

  ZPFeatureRequestMessagePtr request;
  ASSERT_EQ(CreateZPFeatureRequestMessage(request, communicator->GetResponseChannelID(),
                                          kZPFeatureClockQuery, broadcast, CAtomUUID{}),
            kResultSuccess);
  std::vector<CAtomUUID> expected;
  int64_t deadline = UTimeBase::Now() + kGenerousNs;
  CCountedObjectPtr context;
  ASSERT_EQ(
      communicator->SendAsyncMessage(ZPMessagePtr(request.Get()), &expected, deadline, context),
      kResultSuccess);
  // A and B are expected and C is not, since it does not listen to the broadcast. One atom is
  // still enough below, as both listeners sit behind the same connection.
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(communicator->GetPendingResponseCount(), 1);
  ASSERT_EQ(link.Sent().size(), 1u);

  // The source is whatever the message claims, so a test can name any responder and then choose
  // the connection it arrives over.
  auto response = [&](const CAtomUUID& from) {
    ZPResponseMessagePtr made;
    EXPECT_EQ(CreateZPResponseMessage(made, request->mMessageID, 0,
                                      communicator->GetResponseChannelID(), from),
              kResultSuccess);
    return AtomOf(made.Get(), communicator->GetResponseChannelID());
  };
  // The two counts are running totals. Two responders are expected: after A one is recorded, and 1
  // >= 2 is false, so the request stays pending; after B it is 2 >= 2, and the record is removed.
  // The last row then finds nothing tracked and passes without a log line or dispatch.
  struct Step {
    const char* what;
    FakeConnection* over;  // null: not from any connection
    CAtomUUID from;
    const char* log;     // prefix of the one line logged, or null
    int32_t dispatched;  // dispatches so far
    int32_t pending;
  } steps[] = {
      {"A", &link, kA, nullptr, 1, 1},
      {"A again", &link, kA, "Communicator received duplicate response from <0xa> to request ", 1,
       1},
      {"C, not asked", &other, kC, "Communicator received response from <0xc> to request ", 1, 1},
      {"B named over a connection that does not announce it", &other, kB,
       "Communicator received response from <0xb> to request ", 1, 1},
      {"B from no connection", nullptr, kB, "Communicator received response from <0xb> to request ",
       1, 1},
      {"B", &link, kB, nullptr, 2, 0},
      {"B after completion", &link, kB, nullptr, 2, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    logger->Clear();
    if (s.over != nullptr) {
      s.over->Feed(response(s.from));
    } else {
      // The second argument feeds the atom without marking it as coming from the connection, so
      // the communicator finds no connection for the write.
      link.Feed(response(s.from), false);
    }
    const auto lines = Lines();
    if (s.log == nullptr) {
      EXPECT_TRUE(lines.empty()) << lines.front().text;
    } else {
      ASSERT_EQ(lines.size(), 1u);
      // Only the start is compared, because the text goes on with the request's id.
      EXPECT_EQ(lines[0].text.rfind(s.log, 0), 0u) << lines[0].text;
    }
    EXPECT_EQ(static_cast<int32_t>(communicator->dispatched.size()), s.dispatched);
    EXPECT_EQ(communicator->GetPendingResponseCount(), s.pending);
  }
  ASSERT_EQ(communicator->dispatched.size(), 2u);
  EXPECT_FALSE(communicator->dispatched[0].complete);
  EXPECT_TRUE(communicator->dispatched[1].complete);
  // TearDown unlinks only the fixture's own link, so the second connection has to be unlinked
  // here.
  communicator->UnlinkConnection(other.connection);
}

// Records in an order other than the sorted one. The list grows as 5, then 5 and {1, 1}, then 3 in
// front, then 9 between 5 and {1, 1}. {1, 1} ends up last in spite of its low half, because its
// high half is 1 and the others have 0.
TEST(CommunicatorPendingResponse, RecordsRespondersInAscendingOrder) {
  ZPCommunicatorPendingResponse record(CAtomUUID{1, 0}, 0, nullptr);
  record.SetExpected({{5, 0}, {3, 0}, {9, 0}, {1, 1}});
  for (const CAtomUUID& id : {CAtomUUID{5, 0}, CAtomUUID{1, 1}, CAtomUUID{3, 0}, CAtomUUID{9, 0}}) {
    record.Record(id);
  }
  const std::vector<CAtomUUID> sorted{{3, 0}, {5, 0}, {9, 0}, {1, 1}};
  EXPECT_TRUE(record.mRecordedResponderIDs == sorted);
  // Completion compares the two counts only, here 4 >= 4; it does not compare the ids.
  EXPECT_TRUE(record.IsComplete());
}

TEST_F(CommunicatorFixture, UpkeepTimesOutAndDeliversDeferredNotifications) {
  ZPFeatureRequestMessagePtr request;
  ASSERT_EQ(CreateZPFeatureRequestMessage(request, communicator->GetResponseChannelID(),
                                          kZPFeatureClockQuery, kPeerModule, CAtomUUID{}),
            kResultSuccess);
  // Due at once: the upkeep times it out though it never shortened a delay.
  int64_t deadline = UTimeBase::Now();
  CCountedObjectPtr context;
  ASSERT_EQ(communicator->SendAsyncMessage(ZPMessagePtr(request.Get()), nullptr, deadline, context),
            kResultSuccess);
  // Sending does not time anything out, even with a deadline already reached; that happens only in
  // the upkeep.
  EXPECT_EQ(communicator->GetPendingResponseCount(), 1);

  // The peer also listens to this module's broadcasts.
  link.Announce({EntryOf(kPeerModule, kPeerModule), EntryOf(kPeerChannel, kPeerModule),
                 EntryOf(Spec().Broadcast, kPeerModule)});
  CCountedPtr<ZPNotificationTag> soon(
      new ZPNotificationTag(sncBrowsingStarted, "", 0, 0, 0, nullptr));
  CCountedPtr<ZPNotificationTag> later(
      new ZPNotificationTag(sncBrowsingError, "", 0, 0, 0, nullptr));
  // One reading of the clock serves both due times, so the first is surely past and the second 150
  // ms ahead, in nanoseconds.
  const int64_t now = UTimeBase::Now();
  communicator->ScheduleNotification(soon, CAtomUUID{}, now - 1);
  communicator->ScheduleNotification(later, CAtomUUID{}, now + 150000000);
  logger->Clear();
  int64_t delay = 0;
  communicator->DoPerformUpkeep(delay);

  EXPECT_EQ(communicator->givingUp.load(), 1);
  EXPECT_EQ(communicator->GetPendingResponseCount(), 0);
  const auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].text.rfind(
                "Communicator timing out awaiting 1 out of 1 responsess to request ID 0x", 0),
            0u);
  // The due notification went to the module itself and to the peer.
  EXPECT_EQ(communicator->notified, std::vector<int32_t>{sncBrowsingStarted});
  EXPECT_EQ(link.Sent().size(), 2u) << logger->Joined();  // the request and the notification
  // The one still due shortened the delay from 200 ms.
  EXPECT_GT(delay, 0);
  // The upkeep runs no earlier than the clock reading above, so at most 150 ms can remain. As that
  // is below 200 ms, the bound proves that the waiting notification set the delay. The test counts
  // on the upkeep starting within those 150 ms.
  EXPECT_LE(delay, 150000000);
  EXPECT_EQ(communicator->GetDeferredNotificationCount(), 1);
}

TEST_F(CommunicatorFixture, LinkingAndDowntime) {
  communicator->LinkConnection(link.connection);
  // Linking a connection that is already linked changes nothing, so the count stays 1.
  EXPECT_EQ(communicator->GetLinkCount(), 1);
  // The broadcast id asks whether there is any live connection. It turns false below once the sole
  // connection is aborting, although that connection is still linked; the null id matches none.
  EXPECT_TRUE(communicator->HasConnection(BroadcastConnectionID));
  EXPECT_TRUE(communicator->HasConnection(1));
  EXPECT_FALSE(communicator->HasConnection(2));
  EXPECT_FALSE(communicator->HasConnection(NullConnectionID));
  SetBareConnectionState(link.connection, 4);  // aborting
  EXPECT_FALSE(communicator->HasConnection(BroadcastConnectionID));
  SetBareConnectionState(link.connection, 0);

  // Unlinking the last connection drops what is pending, without giving up.
  ZPFeatureRequestMessagePtr request;
  ASSERT_EQ(CreateZPFeatureRequestMessage(request, communicator->GetResponseChannelID(),
                                          kZPFeatureClockQuery, kPeerModule, CAtomUUID{}),
            kResultSuccess);
  int64_t deadline = UTimeBase::Now() + kGenerousNs;
  CCountedObjectPtr context;
  ASSERT_EQ(communicator->SendAsyncMessage(ZPMessagePtr(request.Get()), nullptr, deadline, context),
            kResultSuccess);
  communicator->ScheduleLocalNotification(CCountedPtr<ZPNotificationTag>(
      new ZPNotificationTag(sncBrowsingStarted, "", 0, 0, 0, nullptr)));
  communicator->UnlinkConnection(link.connection);
  // The second unlink must have no effect, or the link count would fall below 0.
  communicator->UnlinkConnection(link.connection);
  EXPECT_EQ(communicator->GetLinkCount(), 0);
  EXPECT_EQ(communicator->GetPendingResponseCount(), 0);
  EXPECT_EQ(communicator->GetDeferredNotificationCount(), 0);
  EXPECT_EQ(communicator->givingUp.load(), 0);

  // Downtime: sends are discarded as successes.
  link.Sent();
  // Clearing the log and draining the sent atoms first makes the checks below speak only of the
  // send made during downtime.
  logger->Clear();
  EXPECT_EQ(communicator->SendAsyncMessage(ZPMessagePtr(request.Get()), nullptr, deadline, context),
            kResultSuccess);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.rfind("Discarding message sent during downtime: ", 0), 0u);
  EXPECT_TRUE(link.Sent().empty());
  communicator->LinkConnection(link.connection);  // for TearDown
}

// Each refusal has to come before anything is written, which the empty list of sent atoms at the
// end confirms.
TEST_F(CommunicatorFixture, SendChecks) {
  int64_t deadline = kZPNoTrackDeadline;
  CCountedObjectPtr context;
  ZPFeatureRequestMessagePtr foreignChannel;
  // The destination is a good one here, so the refusal can only be due to a response channel that
  // is not the communicator's own. The message without a destination likewise has no channel,
  // which keeps the two causes apart.
  ASSERT_EQ(CreateZPFeatureRequestMessage(foreignChannel, kPeerChannel, kZPFeatureClockQuery,
                                          kPeerModule, CAtomUUID{}),
            kResultSuccess);
  ZPFeatureRequestMessagePtr noDestination;
  ASSERT_EQ(CreateZPFeatureRequestMessage(noDestination, CAtomUUID{}, kZPFeatureClockQuery,
                                          CAtomUUID{}, CAtomUUID{}),
            kResultSuccess);
  EXPECT_EQ(communicator->SendAsyncMessage(nullptr, nullptr, deadline, context),
            kSocketParameterError);
  EXPECT_EQ(
      communicator->SendAsyncMessage(ZPMessagePtr(noDestination.Get()), nullptr, deadline, context),
      kSocketParameterError);
  EXPECT_EQ(communicator->SendAsyncMessage(ZPMessagePtr(foreignChannel.Get()), nullptr, deadline,
                                           context),
            kResultUnexpected);
  EXPECT_TRUE(link.Sent().empty());
}

TEST_F(CommunicatorFixture, ExchangeWithoutAwaitedResponses) {
  std::vector<ZPResponseMessagePtr> responses;
  int64_t wait = UTimeBase::Now() + kGenerousNs;
  int64_t track = kZPNoTrackDeadline;
  ZPFeatureRequestMessagePtr nowhere;
  ASSERT_EQ(CreateZPFeatureRequestMessage(nowhere, communicator->GetResponseChannelID(),
                                          kZPFeatureClockQuery, CAtomUUID{4, 4}, CAtomUUID{}),
            kResultSuccess);
  // No connection announces {4, 4}, so there is nobody to wait for and the exchange fails at once
  // instead of waiting for the deadline.
  EXPECT_EQ(communicator->ExchangeSyncMessage(responses, ZPRequestMessagePtr(nowhere.Get()), 1,
                                              wait, false, nullptr, track),
            kSocketStateError);

  ZPFeatureRequestMessagePtr request;
  ASSERT_EQ(CreateZPFeatureRequestMessage(request, communicator->GetResponseChannelID(),
                                          kZPFeatureClockQuery, kPeerModule, CAtomUUID{}),
            kResultSuccess);
  logger->Clear();
  // With 0 required responses the exchange succeeds as soon as the request is sent, and the
  // generous deadline plays no part.
  EXPECT_EQ(communicator->ExchangeSyncMessage(responses, ZPRequestMessagePtr(request.Get()), 0,
                                              wait, false, nullptr, track),
            kResultSuccess);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.rfind("Message exchange successful, no responses awaited: ", 0), 0u);
  EXPECT_EQ(link.Sent().size(), 1u);
}

// The peer answers on another thread while the exchange waits.
TEST_F(CommunicatorFixture, ExchangeReadsTheAnswer) {
  ZPFeatureRequestMessagePtr request;
  ASSERT_EQ(CreateZPFeatureRequestMessage(request, communicator->GetResponseChannelID(),
                                          kZPFeatureClockQuery, kPeerModule, CAtomUUID{}),
            kResultSuccess);
  std::thread peer([&] {
    // Waits for the request to show up in the outgoing pipe, so that no answer is fed before the
    // exchange has sent it. A failed ASSERT leaves only this lambda; the exchange on the test
    // thread then ends at its deadline.
    ASSERT_TRUE(WaitUntil([&] { return link.connection->mOutgoingPipe->GetCount() > 0; }));
    link.Sent();
    // An impostor first: named as the peer module, but from no connection.
    ZPResponseMessagePtr answer;
    ASSERT_EQ(CreateZPResponseMessage(answer, request->mMessageID, 0,
                                      communicator->GetResponseChannelID(), kPeerModule),
              kResultSuccess);
    // The two atoms fed have the same contents; only the missing connection marks the first as an
    // impostor.
    link.Feed(AtomOf(answer.Get(), communicator->GetResponseChannelID()), false);
    link.Feed(AtomOf(answer.Get(), communicator->GetResponseChannelID()));
  });
  std::vector<ZPResponseMessagePtr> responses;
  std::vector<CAtomUUID> expected;
  int64_t wait = UTimeBase::Now() + kGenerousNs;
  int64_t track = kZPNoTrackDeadline;
  const UlqResult result = communicator->ExchangeSyncMessage(
      responses, ZPRequestMessagePtr(request.Get()), 1, wait, false, &expected, track);
  // The thread uses the test's locals by reference, so it must be joined before they go out of
  // scope and before the results are judged.
  peer.join();
  EXPECT_EQ(result, kResultSuccess);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_TRUE(responses[0]->mSourceID == kPeerModule);
  ASSERT_EQ(expected.size(), 1u);
  bool completed = false;
  bool dropped = false;
  // The impostor's answer equals the true one, so the single response returned cannot show which
  // was taken. Only the log line about the dropped response proves that the first was refused.
  for (const auto& line : logger->Lines()) {
    completed |= line.text.rfind("Message exchange fully completed: ", 0) == 0;
    dropped |= line.text.rfind("Exchange dropped response from ", 0) == 0;
  }
  EXPECT_TRUE(completed);
  EXPECT_TRUE(dropped);
}

}  // namespace

namespace {

// One answer, then the deadline: what is enough depends on the mode.
TEST_F(CommunicatorFixture, ExchangeEndsAtTheDeadline) {
  // Both rows get one answer from two listeners with 3 responses required; they differ only in the
  // mode passed, and so in the result and the line logged.
  struct Case {
    bool countOnly;
    UlqResult result;
    const char* log;
  } cases[] = {
      {true, kResultSuccess, "Message exchange tentatively completed, required threshold reached: "},
      {false, kSocketTimedOut, "Message exchange partially completed, timing out: "},
  };
  // A broadcast that the peer module and a second module B listen to; only
  // the peer module answers.
  constexpr CAtomUUID kB{0xB, 0};
  const CAtomUUID broadcast = Spec().Broadcast;
  link.Announce({EntryOf(kPeerModule, kPeerModule), EntryOf(kPeerChannel, kPeerModule),
                 EntryOf(broadcast, kPeerModule), EntryOf(broadcast, kB), EntryOf(kB, kB)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.countOnly);
    ZPFeatureRequestMessagePtr request;
    ASSERT_EQ(CreateZPFeatureRequestMessage(request, communicator->GetResponseChannelID(),
                                            kZPFeatureClockQuery, broadcast, CAtomUUID{}),
              kResultSuccess);
    std::thread peer([&] {
      ASSERT_TRUE(WaitUntil([&] { return link.connection->mOutgoingPipe->GetCount() > 0; }));
      // Emptying the pipe matters for the next row: its wait would otherwise be met by this row's
      // request, and the answer could be fed before the new request was sent.
      link.Sent();
      ZPResponseMessagePtr answer;
      ASSERT_EQ(CreateZPResponseMessage(answer, request->mMessageID, 0,
                                        communicator->GetResponseChannelID(), kPeerModule),
                kResultSuccess);
      link.Feed(AtomOf(answer.Get(), communicator->GetResponseChannelID()));
    });
    logger->Clear();
    std::vector<ZPResponseMessagePtr> responses;
    // The deadline is an absolute time, so it is taken anew for each row: 2 seconds from now, in
    // nanoseconds. Neither row gets all its answers, so shortening this speeds up the test but
    // leaves the peer thread less time.
    int64_t wait = UTimeBase::Now() + 2000000000;  // the answer comes long before
    int64_t track = kZPNoTrackDeadline;
    const UlqResult result = communicator->ExchangeSyncMessage(
        responses, ZPRequestMessagePtr(request.Get()), 3, wait, c.countOnly, nullptr, track);
    peer.join();
    EXPECT_EQ(result, c.result);
    // The answer that did come is handed back even when the exchange reports a time-out.
    EXPECT_EQ(responses.size(), 1u);
    bool logged = false;
    for (const auto& line : Lines()) logged |= line.text.rfind(c.log, 0) == 0;
    EXPECT_TRUE(logged) << logger->Joined();
  }
}

// Every chained registration of the communicator unit, the shortest (the
// provider's getter alone) to the whole order, answers the one provider of
// the facility's names; the message classes stay findable by name.
template <int32_t... N>
std::vector<ULQResultNameProvider*> CommunicatorUnitTails(std::integer_sequence<int32_t, N...>) {
  // The sequence starts at 0 while the chain lengths start at 1, hence N + 1: indices 0 to 20 call
  // the tails 1 to 21, in that order.
  return {&ZPRegisterCommunicatorUnitTail<N + 1>()...};
}

TEST(CommunicatorRegistration, EveryChainedTailAnswersTheFacilityNames) {
  const auto tails =
      CommunicatorUnitTails(std::make_integer_sequence<int32_t, kZPCommunicatorUnitSteps>());
  ASSERT_EQ(tails.size(), 21u);
  for (ULQResultNameProvider* provider : tails) {
    // Compares addresses: every tail must return the same provider object, not merely one with
    // equal names. A null pointer also stops here, before it is used.
    ASSERT_EQ(provider, &GetZephrinResultNames());
    EXPECT_STREQ(provider->GetResultName(kZephrinUnknownFeature), "Unknown Zephrin feature code");
    EXPECT_STREQ(provider->GetResultName(kZephrinResponseNotCastable), "Response type not castable");
    // The facility defines codes 1 to 4, so 5 is the first without a name and must give null
    // rather than some default text.
    EXPECT_EQ(provider->GetResultName(MakeUlqFailure(kZephrinResultFacility, 5)), nullptr);
  }
  for (const char* name : {"ZPFeatureRequestMessage", "ZPNotificationMessage", "ZPResponseMessage",
                           "ZPRequestMessage", "ZPMessage"}) {
    const CCountedSerialization* entry = FindCountedSerializationByTypeName(name);
    // Stops the test for a class that is not registered, since the entry is dereferenced next.
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_STREQ(entry->className, name);
  }
}

}  // namespace
