// Message construction, request and response dispatch, creation functions,
// registration from many threads and writing a message to an atom socket.
#include "streaming/messages/messages.h"

#include <atomic>
#include <thread>
#include <vector>

#include "atoms/testing/atom_vectors.h"
#include "atoms/transport/counted_atom.h"
#include "base/system/mem_utils.h"
#include "gtest/gtest.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/stream_position.h"
#include "streaming/messages/message_atoms.h"

namespace {

using atom_test::ThrownCode;

constexpr CAtomUUID kModule{0x50000, 0xAB};
constexpr CAtomUUID kMessageChannel{0x60000, 7};
constexpr UlqResult kUnknownFeature = static_cast<UlqResult>(0x8C020001u);

class FakeCommunicator : public ZPMessageCommunicator {
 public:
  CAtomUUID GetModuleID() const override { return kModule; }
  UlqResult ProcessFeatureRequest(ZPResponseMessagePtr& response,
                                  const CCountedPtr<ZPFeatureRequestMessage>& request,
                                  ZPConnection*) override {
    lastFeature = request->mFeatureCode;
    if (ownResponse) CreateZPResponseMessage(response, request->mMessageID, 5, CAtomUUID{9, 0}, kModule);
    return featureResult;
  }
  UlqResult ScheduleLocalNotification(const CCountedPtr<ZPNotificationTag>& tag) override {
    ++scheduled;
    scheduledTag = tag;
    return kResultSuccess;
  }
  bool ownResponse = false;
  UlqResult featureResult = kUnknownFeature;
  ZPFeatureCode lastFeature = 0;
  int32_t scheduled = 0;
  CCountedPtr<ZPNotificationTag> scheduledTag;
};

ZPCommunicatorContext Context(FakeCommunicator* communicator) {
  ZPCommunicatorContext context;
  context.mCommunicator = communicator;
  return context;
}

TEST(MessagesTest, ConstructionFromValues) {
  const ZPMessagePtr a = new ZPMessage(kModule, CAtomUUID{});
  const ZPMessagePtr b = new ZPMessage(kModule, CAtomUUID{});
  EXPECT_FALSE(a->mMessageID == b->mMessageID);
  EXPECT_FALSE(a->mMessageID.IsZero());
  const ZPRequestMessagePtr wants = new ZPRequestMessage(kMessageChannel, kModule, kModule);
  EXPECT_EQ(wants->mLegacyResponseMuxChannelID, 0x60000u);
  const ZPRequestMessagePtr none = new ZPRequestMessage(CAtomUUID{}, kModule, kModule);
  EXPECT_EQ(none->mLegacyResponseMuxChannelID, 0u);
  const ZPNotificationMessagePtr note = new ZPNotificationMessage(nullptr, kModule, kModule);
  EXPECT_EQ(note->mLegacyResponseMuxChannelID, 0u);
  EXPECT_TRUE(note->mResponseMuxChannelID.IsZero());
  const ZPFeatureRequestMessagePtr feature = new ZPFeatureRequestMessage(kMessageChannel, kZPFeatureLatencyQuery, kModule, kModule);
  EXPECT_EQ(feature->mFeatureCode, 0x516C6174);
  EXPECT_EQ(feature->mPar0, 0);
  EXPECT_TRUE(feature->mPar2.IsEmpty() && feature->mPar3.IsEmpty());
}

TEST(MessagesTest, IdListText) {
  const CAtomUUID ids[] = {CAtomUUID{1, 0}, CAtomUUID{0x60000, 0x2A}};
  const struct {
    int32_t count;
    const char* text;
  } cases[] = {{0, "CAtomUUID[] = { }"},
               {1, "CAtomUUID[] = { <0x1> }"},
               {2, "CAtomUUID[] = { <0x1>, <0x2a0000000000060000> }"}};
  for (const auto& c : cases) {
    CStringBuilder text;
    AppendUUIDList(text, ids, c.count);
    EXPECT_STREQ(text.GetText(), c.text);
  }
}

TEST(MessagesTest, DispatchRequestAnswersOnlyWhenAnAnswerIsWanted) {
  struct Case {
    const char* name;
    bool communicator;
    bool channel;
    bool zeroId;
    UlqResult result;
    bool response;
  };
  const Case cases[] = {
      {"no communicator", false, true, false, kResultPointer, false},
      {"no channel", true, false, false, kResultNotImpl, false},
      {"zero message id", true, true, true, kResultNotImpl, false},
      {"answered", true, true, false, kResultNotImpl, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<FakeCommunicator> communicator = new FakeCommunicator;
    ZPRequestMessagePtr request = new ZPRequestMessage(c.channel ? kMessageChannel : CAtomUUID{}, kModule, CAtomUUID{});
    if (c.zeroId) request->mMessageID = CAtomUUID{};
    ZPResponseMessagePtr response = new ZPResponseMessage(CAtomUUID{}, 0, CAtomUUID{}, CAtomUUID{});
    const ZPCommunicatorContext context = Context(c.communicator ? communicator.Get() : nullptr);
    EXPECT_EQ(request->DispatchRequest(response, context, nullptr), c.result);
    if (!c.communicator) continue;  // nothing built, nothing touched
    ASSERT_EQ(response != nullptr, c.response);
    if (!c.response) continue;
    EXPECT_EQ(response->mRequestID, request->mMessageID);
    EXPECT_EQ(response->mResult, kResultNotImpl);
    EXPECT_EQ(response->mDestinationID, kMessageChannel);
    EXPECT_EQ(response->mSourceID, kModule);
  }
}

TEST(MessagesTest, FeatureRequestIsAlwaysAnsweredInsideTheCommunicator) {
  CCountedPtr<FakeCommunicator> communicator = new FakeCommunicator;
  const ZPCommunicatorContext context = Context(communicator.Get());
  // Unknown code, no response channel: still a response carrying the result.
  ZPFeatureRequestMessagePtr request =
      new ZPFeatureRequestMessage(CAtomUUID{}, static_cast<ZPFeatureCode>(MakeAtomCode("Xyzw")), kModule, CAtomUUID{});
  ZPResponseMessagePtr response;
  EXPECT_EQ(request->DispatchRequest(response, context, nullptr), kUnknownFeature);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->mResult, kUnknownFeature);
  EXPECT_EQ(response->mRequestID, request->mMessageID);
  EXPECT_TRUE(response->mDestinationID.IsZero());
  EXPECT_EQ(response->mSourceID, kModule);
  EXPECT_EQ(communicator->lastFeature, static_cast<ZPFeatureCode>(MakeAtomCode("Xyzw")));
  // The communicator's own response is kept.
  communicator->ownResponse = true;
  communicator->featureResult = 0;
  EXPECT_EQ(request->DispatchRequest(response, context, nullptr), 0);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->mResult, 5);
  EXPECT_EQ(request->DispatchRequest(response, ZPCommunicatorContext{}, nullptr), kResultPointer);
}

TEST(MessagesTest, NotificationIsScheduledNotAnswered) {
  CCountedPtr<FakeCommunicator> communicator = new FakeCommunicator;
  const CCountedPtr<ZPNotificationTag> tag = new ZPNotificationTag(0x700, 0, 0.0, 0.0, "Browsing for any service.", nullptr);
  for (const auto& carried : {tag, CCountedPtr<ZPNotificationTag>()}) {
    ZPNotificationMessagePtr note;
    ASSERT_EQ(CreateZPNotificationMessage(note, carried, kModule, CAtomUUID{}), 0);
    ZPResponseMessagePtr response;
    EXPECT_EQ(note->DispatchRequest(response, Context(communicator.Get()), nullptr), 0);
    EXPECT_EQ(response, nullptr);
    EXPECT_EQ(communicator->scheduledTag, carried);
  }
  EXPECT_EQ(communicator->scheduled, 2);
}

TEST(MessagesTest, EndpointOverridesAnswerPointerErrorsUntilEndpointsServeThem) {
  CCountedPtr<FakeCommunicator> communicator = new FakeCommunicator;
  ZPStreamTableMessagePtr table;
  ASSERT_EQ(CreateZPStreamTableMessage(table, kMessageChannel, nullptr, kModule, CAtomUUID{}), 0);
  ZPResponseMessagePtr response;
  EXPECT_EQ(table->DispatchRequest(response, Context(communicator.Get()), nullptr), kResultPointer);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->mResult, kResultPointer);
  ZPClockSyncResponseMessagePtr clock;
  ASSERT_EQ(CreateZPClockSyncResponseMessage(clock, CAtomUUID{1, 0}, 5, CTimeValue(int64_t{1}), kModule, kModule), 0);
  EXPECT_EQ(clock->mResult, 0);
  ZPPendingResponseCount pending{1, 1};
  EXPECT_EQ(clock->DispatchResponse(Context(communicator.Get()), nullptr, &pending), kResultPointer);
}

TEST(MessagesTest, DispatchResponseIsCompleteWhenAllRespondersAreIn) {
  struct Recorder : ZPResponseMessage {
    Recorder() : ZPResponseMessage(CAtomUUID{}, 0, CAtomUUID{}, CAtomUUID{}) {}
    UlqResult ProcessResponse(const ZPCommunicatorContext&, bool complete, ZPPendingResponseCount*) override {
      last = complete;
      return 3;
    }
    bool last = false;
  };
  const struct {
    int32_t recorded, expected;
    bool complete;
  } cases[] = {{0, 1, false}, {1, 1, true}, {2, 1, true}, {1, 2, false}};
  CCountedPtr<Recorder> response = new Recorder;
  for (const auto& c : cases) {
    ZPPendingResponseCount pending{c.recorded, c.expected};
    EXPECT_EQ(response->DispatchResponse(ZPCommunicatorContext{}, nullptr, &pending), 3);
    EXPECT_EQ(response->last, c.complete) << c.recorded << "/" << c.expected;
  }
  // The base processing has nothing to do.
  ZPResponseMessagePtr plain;
  ASSERT_EQ(CreateZPResponseMessage(plain, CAtomUUID{}, 0, CAtomUUID{}, CAtomUUID{}), 0);
  EXPECT_EQ(plain->DispatchResponse(ZPCommunicatorContext{}, nullptr, nullptr), 0);
}

struct Throwing : ZPMessage {
  explicit Throwing(int code) : ZPMessage(CAtomUUID{}, CAtomUUID{}) { throw code; }
};

TEST(MessagesTest, CreationFunctionsReplaceThePointerOnlyOnSuccess) {
  ZPMessagePtr kept = new ZPMessage(kModule, kModule);
  ZPMessage* const before = kept.Get();
  EXPECT_EQ(CreateCountedMessage<Throwing>(kept, static_cast<int>(0x8C010001u)), static_cast<UlqResult>(0x8C010001u));
  EXPECT_EQ(kept.Get(), before);
  EXPECT_EQ(CreateCountedMessage<Throwing>(kept, 0), kResultUnhandledException);
  EXPECT_EQ(kept.Get(), before);
  ZPResponseMessagePtr response = new ZPResponseMessage(CAtomUUID{}, 0, CAtomUUID{}, CAtomUUID{});
  const CCountedPtr<ZPResponseMessage> old = response;
  EXPECT_EQ(old->GetReferenceCount(), 2);
  ASSERT_EQ(CreateZPResponseMessage(response, CAtomUUID{2, 0}, 7, kMessageChannel, kModule), 0);
  EXPECT_NE(response.Get(), old.Get());
  EXPECT_EQ(old->GetReferenceCount(), 1);
  EXPECT_EQ(response->mResult, 7);
  ZPFeatureRequestMessagePtr feature;
  ASSERT_EQ(CreateZPFeatureRequestMessage(feature, kMessageChannel, kZPFeatureClockQuery, kModule, kModule), 0);
  EXPECT_EQ(feature->mFeatureCode, 0x51636C6B);
  ZPLatencySummaryResponseMessagePtr latency;
  ZPLatencySummary s;
  s.mN = 4;
  ASSERT_EQ(CreateZPLatencySummaryResponseMessage(latency, CAtomUUID{}, s, s, kModule, kModule), 0);
  EXPECT_EQ(latency->mLongTermSummary.mN, 4);
}

// Every entry of the 32 is linked into its list once, however many threads
// ask for it at the same time.
TEST(MessageRegistrationTest, GettersRacedByEightThreadsLinkEachEntryOnce) {
  using Getters = void (*)();
  const Getters all[] = {
      &ZPRegisterCommunicatorMessageClasses,
      &ZPRegisterEndpointMessageClasses,
      [] {
        ZPClockSyncResponseMessage::GetCountedSerializationEntryForAtom();
        ZPMessage::GetCountedDeserializationEntry();
        ZPNotificationMessage::GetCountedSerializationEntryForPlainBuffer();
      },
  };
  std::atomic<int32_t> ready{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < 8) std::this_thread::yield();
      for (int32_t i = 0; i < 3; ++i) all[(t + i) % 3]();
    });
  }
  for (std::thread& thread : threads) thread.join();

  const char* const names[] = {"ZPMessage", "ZPRequestMessage", "ZPResponseMessage", "ZPStreamTableMessage",
                               "ZPClockSyncResponseMessage", "ZPLatencySummaryResponseMessage",
                               "ZPFeatureRequestMessage", "ZPNotificationMessage"};
  auto countIn = [](auto* head, const char* name) {
    int32_t n = 0;
    for (auto* e = head; e != nullptr; e = e->next) n += std::string(e->className) == name ? 1 : 0;
    return n;
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(countIn(GetCountedSerializationRegistry().load(), name), 1);
    EXPECT_EQ(countIn(GetCountedSerializationListForAtom().load(), name), 1);
    EXPECT_EQ(countIn(GetCountedSerializationListForExt8Buffer().load(), name), 1);
    EXPECT_EQ(countIn(GetCountedSerializationListForPlainBuffer().load(), name), 1);
  }
  EXPECT_EQ(&ZPClockSyncResponseMessage::GetCountedSerializationEntryForAtom(),
            &ZPClockSyncResponseMessage::GetCountedSerializationEntryForAtom());
  EXPECT_EQ(ZPClockSyncResponseMessage::GetCountedDeserializationEntry().customCode, 0x73435372u);
}

// Keeps every counted atom written to it and the position it came with.
class AtomRecorder : public CDataPushSocket {
 public:
  AtomRecorder() : CDataPushSocket(MakeCountedAtomTraits()) {}
  std::vector<CCountedPtr<CCountedAtom>> atoms;
  std::vector<int64_t> positions;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    CCountedAtom* const* frames = reinterpret_cast<CCountedAtom* const*>(r.frames.data);
    for (int64_t i = 0; i < r.requested; ++i) atoms.emplace_back(frames[i]);
    positions.push_back(r.position);
    return r.Complete(kResultSuccess, r.requested);
  }
};

struct Unregistered : ZPMessage {
  Unregistered() : ZPMessage(CAtomUUID{}, CAtomUUID{}) {}
};

TEST(MessagesTest, WriteCountedObjectAsAtomSendsOneCountedAtom) {
  CCountedPtr<AtomRecorder> socket = new AtomRecorder;
  ZPClockSyncResponseMessagePtr clock;
  ASSERT_EQ(CreateZPClockSyncResponseMessage(clock, CAtomUUID{1, 2}, 99, CTimeValue(3, 0.125), kModule, kModule), 0);
  EXPECT_EQ(WriteCountedObjectAsAtom(socket, clock.Get(), kSeqPosition), 1);
  ASSERT_EQ(socket->atoms.size(), 1u);
  const CCountedPtr<CCountedAtom>& atom = socket->atoms[0];
  EXPECT_EQ(atom->GetCode(), kZPClockSyncResponseMessageCode);
  EXPECT_EQ(atom->GetTotalSize(), 220u);
  EXPECT_TRUE(atom->GetUUID().IsZero());
  EXPECT_EQ(socket->positions[0], kSeqPosition);
  const auto read = DeserializeCountedObject(atom->GetRef(), true).DynamicCast<ZPClockSyncResponseMessage>();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->mMessageID, clock->mMessageID);
  EXPECT_EQ(read->mWallClock, 99);
  EXPECT_EQ(read->mTimeBaseClock.fraction, 0.125);
  // A class without an entry of its own is not written, even if its base is.
  CCountedPtr<Unregistered> other = new Unregistered;
  EXPECT_EQ(static_cast<uint32_t>(ThrownCode([&] { WriteCountedObjectAsAtom(socket, other.Get(), kSeqPosition); })),
            0x8C010002u);
  EXPECT_EQ(socket->atoms.size(), 1u);
}

}  // namespace
