// A session exchanging messages with the modules of a scripted phone over
// real connections: synchronous exchanges, a tracked broadcast, upkeep
// time-outs and a response forged on another connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "atoms/core/atom_uuid.h"
#include "atoms/transport/counted_atom.h"
#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "streaming/messages/message_atoms.h"
#include "streaming/messages/messages.h"
#include "streaming/session/connection.h"
#include "streaming/session/session.h"
#include "streaming/session/testing/fake_connection.h"
#include "streaming/session/testing/test_connections.h"
#include "streaming/session/testing/zp_phone_peer.h"

namespace zp_session_peer_tests {

// Module ids of the phone side, and one no peer announces.
constexpr CAtomUUID kPeerA{0xA1, 0x5A50000000000000ull};
constexpr CAtomUUID kPeerB{0xB2, 0x5A50000000000000ull};
constexpr CAtomUUID kPeerC{0xC3, 0x5A50000000000000ull};

constexpr int64_t kSecondNs = 1000000000;

// A session that records the responses handed to their dispatch and the
// tracked requests it gave up on.
class CRecordingSession : public ZPSession {
 public:
  using ZPSession::ZPSession;
  void DoRunThreadLoop() override {}

  struct Dispatched {
    CAtomUUID source;
    bool complete;
  };

  UlqResult DispatchReceivedResponseMessage(const ZPResponseMessagePtr& response,
                                            const ZPConnectionPtr& connection,
                                            const ZPCommunicatorPendingResponsePtr& record) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mDispatched.push_back({response->mSourceID, record != nullptr && record->IsComplete()});
    }
    return kResultSuccess;
  }
  void GivingUpOnResponseMessage(const ZPCommunicatorPendingResponsePtr& record) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mGivenUp.push_back({record->mRequestMessageID, UTimeBase::Now()});
  }

  std::vector<Dispatched> GetDispatched() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDispatched;
  }
  std::vector<std::pair<CAtomUUID, int64_t>> GetGivenUp() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mGivenUp;
  }

 private:
  std::mutex mMutex;
  std::vector<Dispatched> mDispatched;
  std::vector<std::pair<CAtomUUID, int64_t>> mGivenUp;
};

// The phone's "atom" command that sends a response to requestID from
// source to the response channel, keyed with it, as our own serializer
// writes it.
std::string ResponseCommand(const CAtomUUID& channel, const CAtomUUID& requestID,
                            const CAtomUUID& source) {
  ZPResponseMessagePtr response;
  EXPECT_EQ(CreateZPResponseMessage(response, requestID, 0, channel, source), kResultSuccess);
  CCountedPtr<CollectingSocket> catcher(new CollectingSocket());
  EXPECT_EQ(WriteCountedObjectAsAtom(CDataPushSocketPtr(catcher.Get()), response.Get(),
                                     kSeqPosition),
            1);
  std::string hex;
  if (!catcher->atoms.empty()) {
    const CCountedAtom& atom = *catcher->atoms.front();
    const uint8_t* bytes = atom.GetPayload();
    for (uint32_t i = 0; i < atom.GetPayloadSize(); ++i) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", bytes[i]);
      hex += two;
    }
  }
  return "atom " + ZPPhoneHex(channel) + " sMRs " + hex;
}

template <class Predicate>
bool WaitFor(Predicate&& predicate) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class SessionWithPhone : public ::testing::Test {
 protected:
  void SetUp() override {
    GetPOSIXSocketFactory();
    GetAtomOverSocketFactory();
    session = new CRecordingSession(
        ZPMakeModuleSpec("Session", kZPModuleTypeSession, kZPModuleSubtypeStandardOutgoingSession),
        logger, -1, 0, nullptr);
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : recorder->Lines()) {
        std::printf("%s: %s\n", line.function.c_str(), line.text.substr(0, 200).c_str());
      }
    }
    for (auto& connection : connections) connection->AbortOperation();
    connections.clear();
    for (auto& phone : phones) phone->Stop();
  }

  // A phone playing module, announcing it and, as listeners of the
  // session's broadcasts, listeners; connected and linked.
  CZPPhonePeer* Phone(const CAtomUUID& module, const std::vector<CAtomUUID>& listeners) {
    phones.push_back(std::make_unique<CZPPhonePeer>());
    CZPPhonePeer* phone = phones.back().get();
    if (!phone->Start()) {
      ADD_FAILURE() << phone->GetError();
      return nullptr;
    }
    EXPECT_EQ(phone->Command("module " + ZPPhoneHex(module)), "ok");
    auto connection = CPumpingTestConnection::Make(ZPSessionPtr(session.Get()), phone->GetAddress());
    EXPECT_TRUE(connection != nullptr);
    if (connection == nullptr) return nullptr;
    connection->StartOperation();
    EXPECT_TRUE(connection->WaitStage(CPumpingTestConnection::kPumping));
    connections.push_back(connection);

    std::string subscribe = "subscribe " + ZPPhoneHex(module) + ":" + ZPPhoneHex(module);
    for (const CAtomUUID& listener : listeners) {
      subscribe += " " + ZPPhoneHex(session->GetSpec().Broadcast) + ":" + ZPPhoneHex(listener);
      // A listener is announced as a module too: its answers are believed
      // only from a connection that announces it.
      if (!(listener == module)) subscribe += " " + ZPPhoneHex(listener) + ":" + ZPPhoneHex(listener);
    }
    // Once: the phone numbers its first update with seed 1, and the session's
    // outgoing union, which notices changes by seeds alone, must still see it
    // replace the connection's pass-all subscription.
    EXPECT_EQ(phone->Command(subscribe), "ok");
    ZPConnection* over = connection.Get();
    EXPECT_TRUE(WaitFor([&] { return session->FindConnectionForDestination(module).Get() == over; }))
        << "the phone's subscription did not arrive";
    return phone;
  }

  ZPRequestMessagePtr Request(const CAtomUUID& destination, const CAtomUUID& channel) {
    return ZPRequestMessagePtr(new ZPRequestMessage(channel, destination, session->GetSpec().ID));
  }

  size_t LinesContaining(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : recorder->Lines()) n += line.text.find(part) != std::string::npos;
    return n;
  }

  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger()};
  CRelayLoggerPtr logger{recorder.Get()};
  CCountedPtr<CRecordingSession> session;
  std::vector<std::unique_ptr<CZPPhonePeer>> phones;
  std::vector<CCountedPtr<CPumpingTestConnection>> connections;
};

TEST_F(SessionWithPhone, SynchronousExchangeInListAndCountOnlyModes) {
  CZPPhonePeer* phone = Phone(kPeerA, {});
  ASSERT_NE(phone, nullptr);
  ASSERT_EQ(phone->Command("answer 7"), "ok");

  struct Row {
    const char* name;
    bool countOnly;
    std::vector<CAtomUUID> expected;  // what the exchange reports it awaited
  };
  const Row rows[] = {
      {"list", false, {kPeerA}},
      {"count only", true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZPRequestMessagePtr request = Request(kPeerA, session->GetResponseChannelID());
    std::vector<ZPResponseMessagePtr> responses;
    std::vector<CAtomUUID> expected{kPeerC};
    int64_t waitDeadline = UTimeBase::Now() + 30 * kSecondNs;
    int64_t tracking = kZPNoTrackDeadline;
    EXPECT_EQ(session->ExchangeSyncMessage(responses, request, 1, waitDeadline, row.countOnly,
                                           &expected, tracking),
              kResultSuccess);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0]->mSourceID, kPeerA);
    EXPECT_EQ(responses[0]->mRequestID, request->mMessageID);
    EXPECT_EQ(responses[0]->mResult, 7);
    EXPECT_EQ(expected, row.expected);
  }
}

TEST_F(SessionWithPhone, TrackedBroadcastCountsEachExpectedResponderOnce) {
  CZPPhonePeer* phone = Phone(kPeerA, {kPeerA, kPeerB});
  ASSERT_NE(phone, nullptr);
  ASSERT_EQ(phone->Command("answer none"), "ok");

  const CAtomUUID broadcast = session->GetSpec().Broadcast;
  ASSERT_TRUE(WaitFor([&] {
    std::vector<CAtomUUID> listeners;
    session->CollectListeners(listeners, broadcast);
    return listeners.size() >= 2;
  })) << "the phone's listeners did not arrive";
  const CAtomUUID channel = session->GetResponseChannelID();
  ZPRequestMessagePtr request = Request(broadcast, channel);
  std::vector<CAtomUUID> expected;
  int64_t tracking = UTimeBase::Now() + 60 * kSecondNs;
  CCountedObjectPtr context;
  ASSERT_EQ(session->SendAsyncMessage(ZPMessagePtr(request.Get()), &expected, tracking, context),
            kResultSuccess);
  std::sort(expected.begin(), expected.end(), [](const CAtomUUID& a, const CAtomUUID& b) {
    return a.low < b.low;
  });
  EXPECT_EQ(expected, (std::vector<CAtomUUID>{kPeerA, kPeerB}));
  EXPECT_EQ(session->GetPendingResponseCount(), 1);

  // C was never asked; A answers twice.
  for (const CAtomUUID& source : {kPeerA, kPeerA, kPeerC, kPeerB}) {
    ASSERT_EQ(phone->Command(ResponseCommand(channel, request->mMessageID, source)), "ok");
  }
  ASSERT_TRUE(WaitFor([&] { return session->GetDispatched().size() >= 2; }));
  const auto dispatched = session->GetDispatched();
  ASSERT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(dispatched[0].source, kPeerA);
  EXPECT_FALSE(dispatched[0].complete);
  EXPECT_EQ(dispatched[1].source, kPeerB);
  EXPECT_TRUE(dispatched[1].complete);
  EXPECT_EQ(LinesContaining("Communicator received duplicate response from "), 1u);
  EXPECT_EQ(LinesContaining("even though it wasn't sent to it"), 1u);
  EXPECT_EQ(session->GetPendingResponseCount(), 0);
}

TEST_F(SessionWithPhone, UpkeepGivesUpOnUnansweredRequestsAfterTheirDeadline) {
  CZPPhonePeer* phone = Phone(kPeerA, {});
  ASSERT_NE(phone, nullptr);
  ASSERT_EQ(phone->Command("answer none"), "ok");

  ZPRequestMessagePtr request = Request(kPeerA, session->GetResponseChannelID());
  std::vector<CAtomUUID> expected;
  int64_t tracking = UTimeBase::Now() + 50000000;  // 50 ms
  const int64_t deadline = tracking;
  CCountedObjectPtr context;
  ASSERT_EQ(session->SendAsyncMessage(ZPMessagePtr(request.Get()), &expected, tracking, context),
            kResultSuccess);
  ASSERT_EQ(session->GetPendingResponseCount(), 1);

  ASSERT_TRUE(WaitFor([&] {
    int64_t delay = kSecondNs;
    session->PerformUpkeep(delay);
    return !session->GetGivenUp().empty();
  }));
  const auto givenUp = session->GetGivenUp();
  ASSERT_EQ(givenUp.size(), 1u);
  EXPECT_EQ(givenUp[0].first, request->mMessageID);
  EXPECT_GE(givenUp[0].second, deadline);
  EXPECT_EQ(session->GetPendingResponseCount(), 0);
}

TEST_F(SessionWithPhone, ResponseForgedOnAnotherConnectionIsDropped) {
  CZPPhonePeer* genuine = Phone(kPeerA, {});
  CZPPhonePeer* forger = Phone(kPeerB, {});
  ASSERT_NE(genuine, nullptr);
  ASSERT_NE(forger, nullptr);
  ASSERT_EQ(genuine->Command("answer none"), "ok");

  const CAtomUUID channel = session->GetResponseChannelID();
  ZPRequestMessagePtr request = Request(kPeerA, channel);
  std::vector<CAtomUUID> expected;
  int64_t tracking = UTimeBase::Now() + 60 * kSecondNs;
  CCountedObjectPtr context;
  ASSERT_EQ(session->SendAsyncMessage(ZPMessagePtr(request.Get()), &expected, tracking, context),
            kResultSuccess);

  ASSERT_EQ(forger->Command(ResponseCommand(channel, request->mMessageID, kPeerA)), "ok");
  ASSERT_TRUE(WaitFor([&] { return LinesContaining("does not announce it") >= 1; }));
  EXPECT_TRUE(session->GetDispatched().empty());
  EXPECT_EQ(session->GetPendingResponseCount(), 1);

  // The real one still counts.
  ASSERT_EQ(genuine->Command(ResponseCommand(channel, request->mMessageID, kPeerA)), "ok");
  ASSERT_TRUE(WaitFor([&] { return session->GetDispatched().size() >= 1; }));
  EXPECT_TRUE(session->GetDispatched()[0].complete);
  EXPECT_EQ(session->GetPendingResponseCount(), 0);
}

TEST_F(SessionWithPhone, PeerSilentAfterOneAtomIsAbortedOnceForInactivity) {
  constexpr int64_t kLimitNs = 50000000;  // 50 ms
  session = new CRecordingSession(
      ZPMakeModuleSpec("Session", kZPModuleTypeSession, kZPModuleSubtypeStandardOutgoingSession),
      logger, -1, kLimitNs, nullptr);
  CZPPhonePeer* phone = Phone(kPeerA, {});
  ASSERT_NE(phone, nullptr);
  ASSERT_EQ(phone->Command("atom " + ZPPhoneHex(kPeerA) + " abcd 01020304"), "ok");
  CPumpingTestConnection* connection = connections[0].Get();
  ASSERT_TRUE(WaitFor([&] {
    return connection->mIncomingDemux->GetLastWriteTime() != 0;
  }));

  ASSERT_TRUE(WaitFor([&] {
    const int64_t lastWrite = connection->mIncomingDemux->GetLastWriteTime();
    int64_t delay = kSecondNs;
    session->PerformUpkeep(delay);
    const bool aborted = connection->GetState() > CCancelableOperation::kStateRunning;
    // Never before the limit has passed since the last atom.
    if (aborted) {
      EXPECT_GT(UTimeBase::Now() - lastWrite, kLimitNs);
    }
    return aborted;
  }));
  int64_t delay = kSecondNs;
  session->PerformUpkeep(delay);
  EXPECT_EQ(LinesContaining("Aborting connection "), 1u);
  EXPECT_EQ(LinesContaining(" of inactivity."), 1u);
  // An abort is no failure of the pumps.
  EXPECT_EQ(LinesContaining("RunPumps completed with result "), 0u);
  EXPECT_EQ(session->GetConnectionCount(), 0);
}

}  // namespace zp_session_peer_tests
