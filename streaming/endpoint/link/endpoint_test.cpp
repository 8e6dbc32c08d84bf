// The endpoints on a fake connection (no threads, no sockets): what their
// notifiers hear, their answers to feature requests, addressing, start
// times, the clock query's bookkeeping, and the send endpoint's forwards,
// answer counting and keep-alives.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "atoms/registry/counted_serialization.h"
#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/endpoint/link/send_endpoint.h"
#include "streaming/endpoint/link/testing/endpoint_fixtures.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/messages/feature_request_message.h"
#include "streaming/messages/message_atoms.h"
#include "streaming/session/testing/fake_connection.h"

namespace {

using Events = std::vector<std::string>;
using AtomList = std::vector<CCountedPtr<CCountedAtom>>;

// The first half tells the ids of one peer apart and the second half, 0x5A5, is shared, so a wrong
// destination shows up as a different first number.
constexpr CAtomUUID kPeerID{0x11, 0x5A5};
constexpr CAtomUUID kPeerBroadcast{0x50000, 0x5A5};
constexpr CAtomUUID kPeerChannel{0x60000, 0x5A5};
// Same first half, different second half: the send endpoint has to treat these as two subscribers
// and wait for an answer from each.
constexpr CAtomUUID kSubscriberA{0x50000, 0xA};
constexpr CAtomUUID kSubscriberB{0x50000, 0xB};

// Messages travel here as atoms and are rebuilt as objects by class, on the endpoint's side and in
// ObjectsIn, so the classes have to be registered before anything is fed. Both fixtures call this
// from SetUp, so it runs again for each of their tests.
void RegisterTravellingClasses() {
  RegisterStreamInfoClasses();
  ZPRegisterCommunicatorMessageClasses();
  ZPRegisterEndpointMessageClasses();
}

// The record CompleteSetup pairs the receive endpoint with. Its ID becomes the destination of
// clock queries, and its Broadcast the address that IsAddressedToModule accepts after pairing.
ZPModuleSpec PeerSpec() {
  ZPModuleSpec spec;
  spec.ID = kPeerID;
  spec.Broadcast = kPeerBroadcast;
  spec.Name = CStringBuilder("com.calder.StandardSendEndpoint");
  spec.Type = kZPModuleTypeEndpoint;
  spec.Subtype = kZPModuleSubtypeStandardSendEndpoint;
  return spec;
}

// The objects in the atoms of code (all when 0).
template <class T>
std::vector<CCountedPtr<T>> ObjectsIn(const AtomList& atoms) {
  std::vector<CCountedPtr<T>> found;
  for (const auto& atom : atoms) {
    CCountedObjectPtr object = DeserializeCountedObject(atom->GetRef(), false);
    // An atom of another class, or one that gives no object, fails the cast and is left out, so a
    // test can count one kind of message in mixed traffic. The result keeps its own pointer
    // because object ends with each pass.
    if (auto* typed = dynamic_cast<T*>(object.Get())) found.push_back(CCountedPtr<T>(typed));
  }
  return found;
}

// The array reference of five takes exactly four letters and the terminator; a code of another
// length doesn't compile.
size_t CountCode(const AtomList& atoms, const char (&code)[5]) {
  size_t n = 0;
  for (const auto& atom : atoms) n += atom->GetCode() == MakeAtomCode(code);
  return n;
}

// Holds a receive endpoint that is built but neither linked nor paired. Each test links or calls
// SetupStreams itself, because what happens before those steps is part of what is checked.
class ReceiveEndpointOnFakeLink : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTravellingClasses();
    endpoint = new ZPReceiveEndpoint(
        ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint", kZPModuleTypeEndpoint,
                         kZPModuleSubtypeStandardReceiveEndpoint),
        logger, ZPDestinationDescription());
    // The peer is announced under its own id and under its channel, the address its feature
    // requests name for the answer.
    link.Announce({EntryOf(kPeerID, kPeerID), EntryOf(kPeerChannel, kPeerID)});
  }
  void TearDown() override {
    // Some tests never link and one has already unlinked by now, hence the check.
    if (endpoint->IsLinked()) endpoint->UnlinkConnection(link.connection);
  }

  // Pairs the endpoint with the peer as well as giving it a table, so an empty list is still
  // useful: it makes a paired endpoint without streams.
  void SetupStreams(const std::vector<ZPStreamInfoPtr>& streams, const CTimeBase& timeBase = CTimeBase(0, 1)) {
    endpoint->CompleteSetup(PeerSpec(), timeBase, MakeTestTable(streams), nullptr,
                            ZPTargetDelayProfile(), ZPSourceDescription());
  }

  // A feature request from the peer, fed over the link; the answers queued.
  AtomList AskFeature(ZPFeatureCode code, const CAtomUUID& messageID) {
    ZPFeatureRequestMessagePtr request;
    EXPECT_EQ(CreateZPFeatureRequestMessage(request, kPeerChannel, code, endpoint->GetSpec().ID,
                                            kPeerID),
              kResultSuccess);
    // Replaces the id the message was made with by one the test knows, so that the answer's
    // mRequestID can be compared with it.
    request->mMessageID = messageID;
    link.Feed(AtomOf(request.Get(), endpoint->GetSpec().ID));
    // Sent hands over what has queued since its last call, so the result can also hold earlier
    // traffic, such as what linking sent. Callers pick out their answer by class with ObjectsIn.
    return link.Sent();
  }

  // Counts lines, not occurrences: a line that holds part twice adds one.
  size_t LinesContaining(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : recorder->Lines()) n += line.text.find(part) != std::string::npos;
    return n;
  }

  // The order of these members matters: logger is made from recorder and link from logger, and
  // members are initialized in the order they are declared.
  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger()};
  CRelayLoggerPtr logger{recorder.Get()};
  FakeConnection link{1, logger};
  ZPReceiveEndpointPtr endpoint;
};

// Take returns the events since its last call, so each expectation covers just the step before it.
// The notifier first is listed before linking and second is added and removed while linked, to
// compare the two ways in and out.
TEST_F(ReceiveEndpointOnFakeLink, NotifiersAreBroughtUpToDateOnlyWhileLinked) {
  CCountedPtr<CRecordingNotifier> first(new CRecordingNotifier());
  CCountedPtr<CRecordingNotifier> second(new CRecordingNotifier());

  // Linked without a table: attached and a null table, no streams.
  endpoint->LinkConnection(link.connection);
  EXPECT_TRUE(endpoint->AddEndpointNotifier(ZPEndpointNotifierPtr(second.Get())));
  EXPECT_EQ(second->Take(), (Events{"attached", "table null"}));
  EXPECT_TRUE(endpoint->RemoveEndpointNotifier(ZPEndpointNotifierPtr(second.Get())));
  EXPECT_EQ(second->Take(), (Events{"table null", "detached"}));
  endpoint->UnlinkConnection(link.connection);

  SetupStreams({MakeTestVideoStream(0x51, 30.0), MakeTestAudioStream(0x61)});
  // Unlinked: only listed.
  EXPECT_TRUE(endpoint->AddEndpointNotifier(ZPEndpointNotifierPtr(first.Get())));
  EXPECT_EQ(first->Take(), Events{});

  endpoint->LinkConnection(link.connection);
  // Linking reports only the attachment to a notifier that was already listed, although the table
  // holds two streams. A notifier added while linked, as below, also gets the table and one event
  // for each stream.
  EXPECT_EQ(first->Take(), Events{"attached"});

  EXPECT_TRUE(endpoint->AddEndpointNotifier(ZPEndpointNotifierPtr(second.Get())));
  EXPECT_EQ(second->Take(), (Events{"attached", "table changed 2", "added 51", "added 61"}));
  EXPECT_TRUE(endpoint->RemoveEndpointNotifier(ZPEndpointNotifierPtr(second.Get())));
  EXPECT_EQ(second->Take(), (Events{"table null", "removed 51", "removed 61", "detached"}));
  // A notifier that is no longer listed is refused, and hears nothing a second time.
  EXPECT_FALSE(endpoint->RemoveEndpointNotifier(ZPEndpointNotifierPtr(second.Get())));
  EXPECT_EQ(second->Take(), Events{});

  // Unlinking reports every stream removed, then the detachment.
  endpoint->UnlinkConnection(link.connection);
  // Differs from removing a notifier: the table is reported as changed to 0 streams instead of
  // null, and a "changed 0" comes before the detachment.
  EXPECT_EQ(first->Take(),
            (Events{"table changed 0", "removed 51", "removed 61", "changed 0", "detached"}));
  EXPECT_EQ(second->Take(), Events{});
}

// The endpoint is never linked here, so this also shows that a time base change reaches a listed
// notifier without a link, unlike the attachment and table events above.
TEST_F(ReceiveEndpointOnFakeLink, TwoTimeBaseChangesBetweenUpkeepsAreReportedOnceWithTheNewer) {
  CCountedPtr<CRecordingNotifier> notifier(new CRecordingNotifier());
  endpoint->AddEndpointNotifier(ZPEndpointNotifierPtr(notifier.Get()));
  const CTimeBase older(100, 3);
  const CTimeBase newer(200, 7);
  endpoint->SetTimeBase(older);
  endpoint->SetTimeBase(newer);
  int64_t delay = 0;
  // The first upkeep reports the pending change and uses it up, and the second finds nothing to
  // report. SetTimeBase alone must not notify, or the older value would be recorded as well.
  endpoint->DoPerformUpkeep(delay);
  endpoint->DoPerformUpkeep(delay);
  ASSERT_EQ(notifier->TimeBases().size(), 1u);
  EXPECT_EQ(notifier->TimeBases()[0], newer);
}

TEST_F(ReceiveEndpointOnFakeLink, SnapToHertzIsTheLowestPositiveVideoRateBelowSixty) {
  struct Row {
    std::vector<double> rates;
    double expected;
  };
  // In the first row 0.0 is passed over as not positive and 29.97 beats 59.94. In the second, 120
  // is above the limit and leaves 60. Without video the result is 60 too.
  const Row rows[] = {
      {{29.97, 0.0, 59.94}, 29.97},
      {{120.0}, 60.0},
      {{}, 60.0},
  };
  for (const Row& row : rows) {
    // An audio stream is in every row, so a row without video rates still has a table with a
    // stream in it.
    std::vector<ZPStreamInfoPtr> streams{MakeTestAudioStream(0x61)};
    uint64_t high = 0x51;
    for (double rate : row.rates) streams.push_back(MakeTestVideoStream(high++, rate));
    // Empties the table between rows. The rows reuse the ids from 0x51 up with other rates, and a
    // stream left from the row before could decide the result.
    endpoint->CompleteSetup(PeerSpec(), CTimeBase(0, 1), MakeTestTable({}), nullptr,
                            ZPTargetDelayProfile(), ZPSourceDescription());
    SetupStreams(streams);
    EXPECT_DOUBLE_EQ(endpoint->GetSnapToHertz(), row.expected);
  }
}

TEST_F(ReceiveEndpointOnFakeLink, AnswersFeatureRequestsOverTheLinkTheyCameBy) {
  endpoint->LinkConnection(link.connection);
  ZPLatencySummary shortTerm{1.5, 0.25, 3.75, 7};
  ZPLatencySummary longTerm{2.5, 0.5, 9.0, 1000};

  // Before any summaries: two zero records.
  auto zero = ObjectsIn<ZPLatencySummaryResponseMessage>(AskFeature(kZPFeatureLatencyQuery, {1, 9}));
  // Asking before any summary was set must still give exactly one answer, not silence or a
  // failure.
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0]->mSummary.mN, 0);
  EXPECT_EQ(zero[0]->mLongTermSummary.mMean, 0.0);

  endpoint->SetLatencySummaries(shortTerm, longTerm);
  auto latency = ObjectsIn<ZPLatencySummaryResponseMessage>(AskFeature(kZPFeatureLatencyQuery, {2, 9}));
  ASSERT_EQ(latency.size(), 1u);
  // The answer carries the id of the request, and goes to the channel named in the request rather
  // than to the peer's own id.
  EXPECT_EQ(latency[0]->mRequestID, (CAtomUUID{2, 9}));
  EXPECT_EQ(latency[0]->mDestinationID, kPeerChannel);
  EXPECT_EQ(latency[0]->mSummary.mStdDev, 0.25);
  EXPECT_EQ(latency[0]->mLongTermSummary.mN, 1000);

  // Read before asking, so it is a lower bound for the wall clock in the answer.
  const int64_t before = UTimeBase::Now();
  auto clock = ObjectsIn<ZPClockSyncResponseMessage>(AskFeature(kZPFeatureClockQuery, {3, 9}));
  ASSERT_EQ(clock.size(), 1u);
  EXPECT_EQ(clock[0]->mRequestID, (CAtomUUID{3, 9}));
  EXPECT_GE(clock[0]->mWallClock, before);
  // The identity time base: the value is the instant itself.
  EXPECT_EQ(clock[0]->mTimeBaseClock.whole, clock[0]->mWallClock);

  // Unknown codes get a plain failure answer; the diagnostic requests, over
  // a link that belongs to no session, E_FAIL.
  for (const char* code : {"Qxyz", "Bntd", "Entd"}) {
    SCOPED_TRACE(code);
    // The first letter picks the expected result: Q for the unknown code, anything else for the
    // two diagnostic requests, which are known but can't be carried out here.
    const uint32_t expected = code[0] == 'Q' ? 0x8C020001u : 0x80004005u;
    // Packs the four letters with the first in the top byte: "Qxyz" is 0x51, 0x78, 0x79, 0x7A and
    // gives 0x5178797A.
    const ZPFeatureCode feature = static_cast<ZPFeatureCode>(
        (uint32_t(code[0]) << 24) | (uint32_t(code[1]) << 16) | (uint32_t(code[2]) << 8) | uint32_t(code[3]));
    auto plain = ObjectsIn<ZPResponseMessage>(AskFeature(feature, {4, 9}));
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(plain[0]->mResult), expected);
  }
}

TEST_F(ReceiveEndpointOnFakeLink, AddressingByPeerBroadcastAndUnaddressedMessages) {
  // A message without an address is one whose destination id is zero.
  ZPMessagePtr unaddressed(new ZPMessage(CAtomUUID(), kPeerID));
  ZPMessagePtr toPeerBroadcast(new ZPMessage(kPeerBroadcast, kPeerID));
  // Before pairing the zero peer Broadcast id matches nothing.
  EXPECT_FALSE(endpoint->IsAddressedToModule(unaddressed));
  EXPECT_FALSE(endpoint->IsAddressedToModule(toPeerBroadcast));

  SetupStreams({});
  // The same message that was refused above is now accepted: pairing is what makes the peer's
  // Broadcast id count.
  EXPECT_TRUE(endpoint->IsAddressedToModule(toPeerBroadcast));
  EXPECT_FALSE(endpoint->IsAddressedToModule(unaddressed));
  // A refusal must leave the message as it was.
  EXPECT_TRUE(unaddressed->mDestinationID.IsZero());

  endpoint->SetAcceptUnaddressed(true);
  EXPECT_TRUE(endpoint->IsAddressedToModule(unaddressed));
  // Accepting has a side effect: the message's zero destination is replaced by the endpoint's own
  // id, so code that runs after this check sees an addressed message.
  EXPECT_EQ(unaddressed->mDestinationID, endpoint->GetSpec().ID);
}

TEST_F(ReceiveEndpointOnFakeLink, StreamStartTimeTakesARecentApproxTSElseNowLessThreeTenths) {
  constexpr int64_t kSecond = 1000000000;
  struct Row {
    const char* name;
    int64_t approxFromNow;  // INT64_MIN: ApproxTS -1
    bool taken;
  };
  // The limit for "recent" lies somewhere between 1 s and 3 s; these rows don't fix it more
  // closely. A time ahead of now is refused even when it is near.
  const Row rows[] = {
      {"1 s ago", -kSecond, true},
      {"3 s ago", -3 * kSecond, false},
      {"in the future", kSecond, false},
      {"unset", INT64_MIN, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZPStreamInfoPtr stream = MakeTestAudioStream(0x61);
    // Read before the call, with after read behind it. The endpoint takes its own reading in
    // between, so the fallback can only be checked as a range.
    const int64_t now = UTimeBase::Now();
    stream->ApproxTS = row.approxFromNow == INT64_MIN ? -1 : now + row.approxFromNow;
    const CTimeValue start = endpoint->GetStreamStartTime(stream);
    const int64_t after = UTimeBase::Now();
    if (row.taken) {
      EXPECT_EQ(start, CTimeValue(stream->ApproxTS));
    } else {
      // 3 * kSecond / 10 is 300,000,000 ns. With now at 10.000 s and after at 10.002 s, the start
      // has to lie from 9.700 s to 9.702 s.
      EXPECT_GE(start.whole, now - 3 * kSecond / 10);
      EXPECT_LE(start.whole, after - 3 * kSecond / 10);
    }
  }
}

TEST_F(ReceiveEndpointOnFakeLink, ClockQueryNeedsAPeerAndEveryAnswerEndsIt) {
  endpoint->LinkConnection(link.connection);
  // Throws away what linking sent, so that the check for silence below sees only the query.
  link.Sent();
  // Without a peer there is no destination: the query fails at once, sends nothing and logs one
  // line.
  EXPECT_EQ(endpoint->PerformClockQuery(UTimeBase::Now() + 1000000000, false), kResultFail);
  EXPECT_TRUE(link.Sent().empty());
  EXPECT_EQ(LinesContaining(" has no peer endpoint."), 1u);

  // An era and unit that differ from the default, so that a time base steered by the answer would
  // be noticed below.
  const CTimeBase setup(1000, 3);
  SetupStreams({}, setup);
  link.Sent();
  ASSERT_EQ(endpoint->PerformClockQuery(UTimeBase::Now() + 4000000000, false), kResultSuccess);
  auto queries = ObjectsIn<ZPFeatureRequestMessage>(link.Sent());
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0]->mFeatureCode, kZPFeatureClockQuery);
  EXPECT_EQ(queries[0]->mDestinationID, kPeerID);

  // The peer's answer over the link: taken, but too soon after pairing to steer.
  ZPClockSyncResponseMessagePtr answer;
  // The answer must carry the id of the query that was sent; any other id makes it stale, as the
  // last part shows.
  ASSERT_EQ(CreateZPClockSyncResponseMessage(answer, queries[0]->mMessageID, 123456, CTimeValue(int64_t{789}),
                                             endpoint->GetResponseChannelID(), kPeerID),
            kResultSuccess);
  link.Feed(AtomOf(answer.Get(), endpoint->GetResponseChannelID()));
  int64_t wall = 0;
  CTimeValue remote;
  endpoint->GetLastRemoteClocks(wall, remote);
  EXPECT_EQ(wall, 123456);
  const CTimeValue wallValue = endpoint->GetLastRemoteWallClockValue();
  EXPECT_EQ(wallValue.whole, 123456);
  // The wall clock is a whole number of units, so the value form has no fraction.
  EXPECT_EQ(wallValue.fraction, 0.0);
  EXPECT_EQ(remote, CTimeValue(int64_t{789}));
  // The answer was recorded, yet the time base is still the one given at setup.
  EXPECT_EQ(endpoint->GetCurrentTimeBase(), setup);
  EXPECT_EQ(LinesContaining("Sync clock query for endpoint [Spec:"), 1u);

  // A stale answer ends the query too: the matching one after it is stale.
  ASSERT_EQ(endpoint->PerformClockQuery(UTimeBase::Now() + 4000000000, false), kResultSuccess);
  queries = ObjectsIn<ZPFeatureRequestMessage>(link.Sent());
  ASSERT_EQ(queries.size(), 1u);
  // The first id belongs to no query and is logged as stale, but it also ends the open query. The
  // second id is the right one and is stale all the same, because nothing is waiting for it any
  // more.
  for (const CAtomUUID& id : {CAtomUUID{5, 5}, queries[0]->mMessageID}) {
    ZPClockSyncResponseMessagePtr late;
    ASSERT_EQ(CreateZPClockSyncResponseMessage(late, id, 1, CTimeValue(int64_t{2}),
                                               endpoint->GetResponseChannelID(), kPeerID),
              kResultSuccess);
    // A stale answer is not an error to the caller: it is logged and dropped, and the call
    // succeeds.
    EXPECT_EQ(endpoint->ProcessClockSyncResponse(late), kResultSuccess);
  }
  EXPECT_EQ(LinesContaining("Received stale clock query response, ID "), 2u);
  endpoint->GetLastRemoteClocks(wall, remote);
  // Still the first answer's value, not the 1 that both late answers carried.
  EXPECT_EQ(wall, 123456);
}

TEST(EndpointText, NotifierListAndReceiveEndpointForms) {
  std::vector<ZPEndpointNotifierPtr> notifiers;
  CStringBuilder empty;
  AppendNotifierList(empty, notifiers);
  EXPECT_STREQ(empty.GetText(), "List<ZPEndpointNotifierPtr> = { }");

  // A null entry is printed as "(null)" rather than skipped, and the separator still follows it.
  notifiers.push_back(ZPEndpointNotifierPtr());
  CCountedPtr<CRecordingNotifier> notifier(new CRecordingNotifier());
  notifiers.push_back(ZPEndpointNotifierPtr(notifier.Get()));
  CStringBuilder two;
  AppendNotifierList(two, notifiers);
  char own[64];
  // The list prints the address of the ZPEndpointNotifier part. The cast yields that same address,
  // which may differ from the recording object's own when a class has several bases.
  std::snprintf(own, sizeof own, "ZPEndpointNotifier @ %p",
                static_cast<const void*>(static_cast<ZPEndpointNotifier*>(notifier.Get())));
  EXPECT_EQ(std::string(two.GetText()), std::string("List<ZPEndpointNotifierPtr> = { (null), ") + own + " }");

  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger());
  ZPReceiveEndpointPtr endpoint(new ZPReceiveEndpoint(
      ZPMakeModuleSpec("R", kZPModuleTypeEndpoint, kZPModuleSubtypeStandardReceiveEndpoint),
      CRelayLoggerPtr(recorder.Get()), ZPDestinationDescription()));
  endpoint->AddEndpointNotifier(ZPEndpointNotifierPtr(notifier.Get()));
  CStringBuilder description;
  endpoint->Describe(description);
  const std::string fields = description.GetText();
  // The fields of an endpoint that was never paired: era 0 and unit 1, no table, and the 60 that
  // also stands when there is no video.
  EXPECT_NE(fields.find(" TimeBase:[TimeBase Era:0 Unit:1] StreamTable:(null) Notifiers:List<"
                        "ZPEndpointNotifierPtr> = { " + std::string(own) + " } SnapToHertz:60.000"),
            std::string::npos)
      << fields;
  // The source type is left out while no source description has been set, instead of being printed
  // empty.
  EXPECT_EQ(fields.find(" SourceType:"), std::string::npos);

  CStringBuilder text;
  text << *endpoint;
  // The stream operator wraps the very text Describe gives, so the expected value is built from
  // fields and the two can't drift apart.
  EXPECT_EQ(std::string(text.GetText()), "[ZPReceiveEndpoint @ZPEndpoint:[" + fields + "]]");
  EXPECT_STREQ(ZPReceiveEndpointText(*endpoint).GetText(), text.GetText());
}

// A controller that overrides nothing hands out the empty block and the
// default profile whatever its callers' records held, and its reserved
// operations answer 0.
TEST(SendEndpointController, DefaultsReplaceWhatTheCallerHeld) {
  CCountedPtr<ZPSendEndpointController> controller(new ZPSendEndpointController());
  // Filled with other values first: a call that left its argument alone would pass with an empty
  // block.
  ZPMetadataBlock block{0x61626364, {1, 2, 3}};
  controller->GetMetadataBlock(block, nullptr);
  EXPECT_EQ(block.type, 0u);
  EXPECT_TRUE(block.payload.empty());

  ZPTargetDelayProfile profile;
  // Two fields are given values that differ from the defaults for the same reason; the 0.25 must
  // come back as 0 and the 0.5 as 0.95.
  profile.mFixedDelay = 0.25;
  profile.mShortTermQuantile = 0.5;
  controller->GetTargetDelayProfile(profile, nullptr);
  const double fields[] = {profile.mReserved1,      profile.mServiceLevelSigmas,
                           profile.mMaxOverride,    profile.mFixedDelay,
                           profile.mIncreaseSigmas, profile.mDecreaseSigmas,
                           profile.mDecayFactor};
  for (const double field : fields) EXPECT_EQ(field, 0.0);
  EXPECT_EQ(profile.mShortTermQuantile, 0.95);

  EXPECT_EQ(controller->ReservedOperation1(nullptr), 0);
  controller->ReservedOperation2(nullptr);
  controller->ReservedOperation3(nullptr);
  EXPECT_EQ(controller->ReservedOperation4(nullptr), 0);
  controller->ReservedOperation5(nullptr);
}

TEST(EndpointSource, DefaultDescriptionBuildNumbersAndLabels) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger());
  ZPReceiveEndpointPtr endpoint(new ZPReceiveEndpoint(
      ZPMakeModuleSpec("R", kZPModuleTypeEndpoint, kZPModuleSubtypeStandardReceiveEndpoint),
      CRelayLoggerPtr(recorder.Get()), ZPDestinationDescription()));
  // The flag decides whether a default stands in: with true an endpoint without a source gets the
  // iOS description, with false it gets one whose signal is none.
  EXPECT_STREQ(endpoint->GetSourceDescription(true).SourceType.GetText(), "Generic iOS Signal");
  EXPECT_EQ(endpoint->GetSourceDescription(true).Hardware, kZPHardwareIOSDevice);
  EXPECT_EQ(endpoint->GetSourceDescription(false).Signal, kZPSignalNone);

  struct Row {
    const char* version;
    ZPHardwareKind hardware;
    uint64_t signature;
    uint64_t model;
    const char* label;
  };
  // With a version text, a known name gives its prefix and what follows the name is kept: "Tarnix
  // 3.4" becomes "VQ" and " 3.4", while "Probex 2 Tarnix" has nothing after the name and becomes
  // "VQ". An unknown text is kept whole after "UNK". With an empty version the number comes from
  // the other fields: on hardware 1 the model 5000 under signature 1 is not used, but 1700 under
  // signature 2 is.
  const Row rows[] = {
      {"Mirro Van 1.0.x", 1, 0, 0, "KR 1.0.x"},
      {"Tarnix 3.4", 1, 0, 0, "VQ 3.4"},
      {"Probex 2 Tarnix", 1, 0, 0, "VQ"},
      {"Other 2", 1, 0, 0, "UNKOther 2"},
      {"", 1, 0, 0, "KR1662"},
      {"", 1, 1, 5000, "KR1662"},
      {"", 1, 2, 0, "KR1663"},
      {"", 1, 2, 1700, "KR1700"},
      {"", 2, 0, 42, "KR42"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    ZPSourceDescription source;
    source.Version = CStringBuilder(row.version);
    source.Hardware = row.hardware;
    source.Signature = row.signature;
    source.ModelID = row.model;
    CStringBuilder label;
    ZPSourceDescription::AppendSourceLabel(label, source);
    EXPECT_STREQ(label.GetText(), row.label);
  }
}

// ---- Send endpoint

class SendEndpointOnFakeLink : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTravellingClasses();
    // The endpoint's clock starts somewhere inside its constructor. This reading and the one after
    // it enclose that instant for the keep-alive check.
    constructed = UTimeBase::Now();
    endpoint = new ZPSendEndpoint(ZPMakeModuleSpec("com.calder.StandardSendEndpoint",
                                                   kZPModuleTypeEndpoint,
                                                   kZPModuleSubtypeStandardSendEndpoint),
                                  logger, 90000, ZPSourceDescription(), 3600000);
    constructedBy = UTimeBase::Now();
    endpoint->AddEndpointNotifier(ZPEndpointNotifierPtr(notifier.Get()));
    // The endpoint gives itself this id, so the subscribers can be announced only after it is
    // built.
    const CAtomUUID broadcast = endpoint->GetSpec().Broadcast;
    // Each subscriber is announced on the Broadcast channel and under its own id. There being two
    // of them is what makes a single answer leave an exchange open.
    link.Announce({EntryOf(broadcast, kSubscriberA), EntryOf(broadcast, kSubscriberB),
                   EntryOf(kSubscriberA, kSubscriberA), EntryOf(kSubscriberB, kSubscriberB)});
    endpoint->LinkConnection(link.connection);
    // Drops the events of listing and linking, so each test starts with an empty record.
    notifier->Take();
  }
  // Needs no check for a link: SetUp makes one and no test of this fixture undoes it.
  void TearDown() override { endpoint->UnlinkConnection(link.connection); }

  // A subscriber's plain answer to a table message.
  void Answer(const ZPStreamTableMessagePtr& message, const CAtomUUID& subscriber) {
    ZPResponseMessagePtr response;
    // Result 0 is a success. The answer is matched to its table message by mMessageID, so answers
    // to different forwards may arrive in any order.
    ASSERT_EQ(CreateZPResponseMessage(response, message->mMessageID, 0,
                                      endpoint->GetResponseChannelID(), subscriber),
              kResultSuccess);
    link.Feed(AtomOf(response.Get(), endpoint->GetResponseChannelID()));
  }

  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger()};
  CRelayLoggerPtr logger{recorder.Get()};
  FakeConnection link{1, logger};
  CCountedPtr<CRecordingNotifier> notifier{new CRecordingNotifier()};
  ZPSendEndpointPtr endpoint;
  int64_t constructed = 0;    // just before the constructor
  int64_t constructedBy = 0;  // just after it
};

TEST_F(SendEndpointOnFakeLink, FirstUpkeepForwardsToSubscribersAndSendsOneKeepAlive) {
  int64_t delay = 0;
  const int64_t before = UTimeBase::Now();
  endpoint->DoPerformUpkeep(delay);
  const int64_t after = UTimeBase::Now();
  AtomList sent = link.Sent();
  auto tables = ObjectsIn<ZPStreamTableMessage>(sent);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->mDestinationID, endpoint->GetSpec().Broadcast);
  // An endpoint without streams is already at revision 1, and that empty table is forwarded too.
  EXPECT_EQ(tables[0]->mTable->TableRev, 1);
  EXPECT_EQ(CountCode(sent, "sITa"), 1u);
  // Asserted, not just expected: without a keep-alive the loop below would check nothing and pass.
  ASSERT_EQ(CountCode(sent, "kpAl"), 1u);

  // 'kpAl' { 'cfTS' { 'cfTV' { int64, double } } } on the Broadcast channel:
  // 3,600,000 ticks at construction, 90,000 more per second.
  for (const auto& atom : sent) {
    if (atom->GetCode() != MakeAtomCode("kpAl")) continue;
    EXPECT_EQ(atom->GetUUID(), endpoint->GetSpec().Broadcast);
    CSerAtomCursor top(atom->GetRef());
    CSerAtomCursor stamp(top.TakeItem(MakeAtomCode("cfTS")));
    CSerAtomCursor value(stamp.TakeItem(MakeAtomCode("cfTV")));
    // The stamp is stored as a whole part and a fraction, and the two are added before comparing.
    const double ticks = static_cast<double>(ReadInt64Item(value.NextItem())) +
                         ReadDoubleItem(value.NextItem());
    // 9e-5 is 90,000 ticks per second written per nanosecond, so 2 ms add 180 ticks. The lower
    // bound takes the shortest time that can have passed, from constructedBy to before, and the
    // upper one the longest, each with one tick to spare for rounding.
    EXPECT_GE(ticks, 3600000.0 + (before - constructedBy) * 9e-5 - 1);
    EXPECT_LE(ticks, 3600000.0 + (after - constructed) * 9e-5 + 1);
  }

  // Nothing new: no second forward, and the next keep-alive waits 0.5 s.
  endpoint->DoPerformUpkeep(delay);
  sent = link.Sent();
  // On a slow machine half a second may really have gone by and a keep-alive may be due, so
  // silence is demanded only when the calls were quick enough.
  if (UTimeBase::Now() - before < 500000000) {
    EXPECT_TRUE(sent.empty());
  }
}

TEST_F(SendEndpointOnFakeLink, AnswersAreCountedPerRevisionAndNeverMoveItBack) {
  const ZPStreamInfoPtr video = MakeTestVideoStream(0x51, 30.0);
  ASSERT_NE(endpoint->AddStream(video, nullptr, CDataTraits::Raw(1)), nullptr);
  // The id decides: a second stream 0x51 is refused although its rate differs, and it raises
  // neither the revision nor an event.
  EXPECT_EQ(endpoint->AddStream(MakeTestVideoStream(0x51, 25.0), nullptr, CDataTraits::Raw(1)), nullptr);
  ASSERT_TRUE(endpoint->AddStreamInfo(MakeTestAudioStream(0x61), nullptr));
  // From 1, one step for each of the two streams added.
  EXPECT_EQ(endpoint->GetCurrentRevision(), 3);
  EXPECT_EQ(notifier->Take(), (Events{"table changed 1", "added 51", "table changed 2", "added 61"}));
  auto tables = ObjectsIn<ZPStreamTableMessage>(link.Sent());
  ASSERT_EQ(tables.size(), 2u);

  // The first message carries the table itself: its answers report revision
  // 3 already, and the later completion of revision 3 does not advance.
  Answer(tables[0], kSubscriberA);
  // One of two subscribers has answered, so nothing is complete yet and the starting revision
  // stands.
  EXPECT_EQ(endpoint->GetCompletedRevision(), 1);
  Answer(tables[0], kSubscriberB);
  EXPECT_EQ(endpoint->GetCompletedRevision(), 3);
  Answer(tables[1], kSubscriberA);
  Answer(tables[1], kSubscriberB);
  EXPECT_EQ(endpoint->GetCompletedRevision(), 3);
  size_t completions = 0;
  for (const auto& line : recorder->Lines()) {
    // Both forms of the line go into one total. The 2 expected below covers the exchange that
    // advanced the completed revision and the later one that found it already there.
    completions += line.text == "Completed table exchange for revision 3, success = true, advance = true.";
    completions += line.text == "Completed table exchange for revision 3, success = true, advance = false.";
  }
  EXPECT_EQ(completions, 2u);

  // A removal forwards before it tells the notifiers.
  ASSERT_TRUE(endpoint->RemoveStream(video, nullptr));
  EXPECT_EQ(endpoint->GetCurrentRevision(), 4);
  // The number is the count of streams left, so the audio stream remains.
  EXPECT_EQ(notifier->Take(), (Events{"table changed 1", "removed 51"}));
  EXPECT_EQ(ObjectsIn<ZPStreamTableMessage>(link.Sent()).size(), 1u);
  // The stream is gone, so a second removal is refused.
  EXPECT_FALSE(endpoint->RemoveStream(video, nullptr));

  // An update forwards with the revision unchanged.
  ASSERT_TRUE(endpoint->UpdateStream(MakeTestAudioStream(0x61), nullptr));
  EXPECT_EQ(endpoint->GetCurrentRevision(), 4);
  // An update is reported as an unchanged table. Receivers therefore can't rely on the revision
  // alone to notice new stream details.
  EXPECT_EQ(notifier->Take(), Events{"table unchanged 1"});
  tables = ObjectsIn<ZPStreamTableMessage>(link.Sent());
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->mTable->TableRev, 4);
}

// About 3 s: the exchange gives up on the missing answer at its deadline.
TEST_F(SendEndpointOnFakeLink, AMissingAnswerCompletesTheExchangeUnsuccessfullyAtItsDeadline) {
  ASSERT_TRUE(endpoint->AddStreamInfo(MakeTestAudioStream(0x61), nullptr));
  auto tables = ObjectsIn<ZPStreamTableMessage>(link.Sent());
  ASSERT_EQ(tables.size(), 1u);
  // Only one of the two subscribers answers; the other one's silence is what the test waits out.
  Answer(tables[0], kSubscriberA);
  EXPECT_EQ(endpoint->GetCompletedRevision(), 1);

  // A limit for the test itself, well beyond the expected wait: if the exchange never completes,
  // the loop ends and the check after it fails instead of hanging.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (endpoint->GetCompletedRevision() != 2 && std::chrono::steady_clock::now() < giveUp) {
    int64_t delay = 0;
    // The deadline is noticed in upkeep. No other thread runs here, so without these calls the
    // exchange would stay open.
    endpoint->DoPerformUpkeep(delay);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A failed exchange still moves the completed revision from 1 to 2, so one silent subscriber
  // can't hold it back for good.
  EXPECT_EQ(endpoint->GetCompletedRevision(), 2);
  size_t lines = 0;
  for (const auto& line : recorder->Lines()) {
    lines += line.text ==
             "Send endpoint failed to receive table responses from all subscribers for table revision 2.";
    lines += line.text == "Completed table exchange for revision 2, success = false, advance = true.";
  }
  EXPECT_EQ(lines, 2u);
}

TEST_F(SendEndpointOnFakeLink, NestedInhibitionsForwardOnceAtTheOuterEnd) {
  // Inhibitions add up on the endpoint, while each inhibitor contributes one level at most.
  ZPForwardTableInhibitor outer(endpoint.Get());
  ZPForwardTableInhibitor inner(endpoint.Get());
  outer.Begin();
  inner.Begin();
  inner.Begin();  // already active: no second level
  ASSERT_TRUE(endpoint->AddStreamInfo(MakeTestAudioStream(0x61), nullptr));
  ASSERT_TRUE(endpoint->AddStreamInfo(MakeTestAudioStream(0x62), nullptr));
  // An update alone would forward as well, so this shows that it is held back like the two
  // additions.
  ASSERT_TRUE(endpoint->UpdateStream(MakeTestAudioStream(0x61), nullptr));
  // One End takes back both Begin calls on inner. The outer level still holds, so nothing may be
  // sent yet.
  inner.End();
  EXPECT_TRUE(ObjectsIn<ZPStreamTableMessage>(link.Sent()).empty());
  outer.End();
  auto tables = ObjectsIn<ZPStreamTableMessage>(link.Sent());
  ASSERT_EQ(tables.size(), 1u);
  // Three changes end in one message, and it carries the table as it stands at the end, with both
  // streams.
  EXPECT_EQ(tables[0]->mTable->GetStreamCount(), 2);
  // Ending an inhibitor that is no longer active must not forward again.
  outer.End();
  EXPECT_TRUE(link.Sent().empty());
}

}  // namespace
