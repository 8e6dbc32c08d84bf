// A receive endpoint in a session connected to the scripted phone
// (tests/peers/zp_phone.py), which sends it stream tables and feature
// requests written by the python atom model: what the notifiers hear per
// table, the answers on the phone's response channel, and the unlinking.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "atoms/registry/counted_serialization.h"
#include "atoms/testing/atom_vectors.h"
#include "base/testing/recording_logger.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/endpoint/link/testing/endpoint_fixtures.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/messages/message_atoms.h"
#include "streaming/session/testing/test_connections.h"
#include "streaming/session/testing/zp_phone_peer.h"

namespace {

using Events = std::vector<std::string>;

CAtomUUID IdFromHex(const std::string& hex) {
  return CAtomUUID{std::stoull(hex.substr(16, 16), nullptr, 16), std::stoull(hex.substr(0, 16), nullptr, 16)};
}

// The object in one "KEY:HEX" word of the phone's "wait" answer.
CCountedObjectPtr ObjectOfWaitWord(const std::string& word, const char (&code)[5]) {
  const atom_test::Bytes payload = atom_test::FromHex(word.substr(word.find(':') + 1));
  CCountedPtr<CCountedAtom> atom;
  EXPECT_EQ(MakeCountedAtom(atom, MakeAtomCode(code), static_cast<uint32_t>(payload.size())),
            kResultSuccess);
  if (atom == nullptr) return CCountedObjectPtr();
  if (!payload.empty()) std::memcpy(atom->GetPayload(), payload.data(), payload.size());
  return DeserializeCountedObject(atom->GetRef(), false);
}

class ReceiveEndpointWithPhone : public ::testing::Test {
 protected:
  void SetUp() override {
    GetPOSIXSocketFactory();
    GetAtomOverSocketFactory();
    RegisterStreamInfoClasses();
    ZPRegisterCommunicatorMessageClasses();
    ZPRegisterEndpointMessageClasses();
    for (const auto& line : atom_test::ReadVectors("endpoint_peer_vectors", "ids", 3, false)) {
      phoneModule = IdFromHex(line.fields[0]);
      phoneBroadcast = IdFromHex(line.fields[1]);
      phoneChannel = IdFromHex(line.fields[2]);
    }
    for (const auto& line : atom_test::ReadVectors("endpoint_peer_vectors", "send", 3, false)) {
      sends[line.fields[0]] = line.fields[1] + " " + line.fields[2];
    }
    session = new CIdleTestSession(
        ZPMakeModuleSpec("Session", kZPModuleTypeSession, kZPModuleSubtypeStandardOutgoingSession),
        logger, -1, 0, nullptr);
    endpoint = new ZPReceiveEndpoint(
        ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint", kZPModuleTypeEndpoint,
                         kZPModuleSubtypeStandardReceiveEndpoint),
        logger, ZPDestinationDescription());
    endpoint->AddEndpointNotifier(ZPEndpointNotifierPtr(notifier.Get()));
    ASSERT_TRUE(session->AddModule(ZPCommunicatorPtr(endpoint.Get())));
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : recorder->Lines()) {
        std::printf("%s: %s\n", line.function.c_str(), line.text.substr(0, 300).c_str());
      }
    }
    EXPECT_TRUE(AbortAndRelease(connection));
    phone.Stop();
  }

  // The phone sends the named message, keyed with its Broadcast id.
  void Send(const std::string& name) {
    ASSERT_EQ(sends.count(name), 1u) << name;
    ASSERT_EQ(phone.Command("atom " + ZPPhoneHex(phoneBroadcast) + " " + sends[name]), "ok");
  }
  // The objects of the first count atoms of code that came on the phone's
  // response channel.
  std::vector<CCountedObjectPtr> Answers(const char (&code)[5], size_t count) {
    const std::string answer =
        phone.Command("wait " + std::string(code) + " " + std::to_string(count) + " " + ZPPhoneHex(phoneChannel));
    EXPECT_EQ(answer.rfind("ok", 0), 0u) << answer;
    std::vector<CCountedObjectPtr> objects;
    for (const std::string& word : CZPPhonePeer::Words(answer)) objects.push_back(ObjectOfWaitWord(word, code));
    return objects;
  }

  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger()};
  CRelayLoggerPtr logger{recorder.Get()};
  CCountedPtr<CIdleTestSession> session;
  ZPReceiveEndpointPtr endpoint;
  CCountedPtr<CRecordingNotifier> notifier{new CRecordingNotifier()};
  CZPPhonePeer phone;
  CCountedPtr<CPumpingTestConnection> connection;
  CAtomUUID phoneModule, phoneBroadcast, phoneChannel;
  std::map<std::string, std::string> sends;
};

TEST_F(ReceiveEndpointWithPhone, TablesBecomeStreamNotificationsAndEveryRequestIsAnswered) {
  ASSERT_TRUE(phone.Start()) << phone.GetError();
  ASSERT_EQ(phone.Command("module " + ZPPhoneHex(phoneModule)), "ok");
  connection = CPumpingTestConnection::Make(ZPSessionPtr(session.Get()), phone.GetAddress());
  ASSERT_NE(connection, nullptr);
  connection->StartOperation();
  ASSERT_TRUE(connection->WaitStage(CPumpingTestConnection::kPumping));
  ASSERT_TRUE(notifier->WaitFor("attached"));
  notifier->Take();

  ZPModuleSpec peer;
  peer.ID = phoneModule;
  peer.Broadcast = phoneBroadcast;
  peer.Type = kZPModuleTypeEndpoint;
  peer.Subtype = kZPModuleSubtypeStandardSendEndpoint;
  endpoint->CompleteSetup(peer, CTimeBase(0, 1), ZPStreamInfoTablePtr(), nullptr,
                          ZPTargetDelayProfile(), ZPSourceDescription());
  EXPECT_EQ(notifier->Take(), Events{});

  struct Row {
    const char* message;
    Events events;
    double snapToHertz;
  };
  const Row rows[] = {
      {"first_V_A", {"table changed 2", "changed 0", "added 51", "added 61"}, 30000.0 / 1001},
      {"equal_V_A", {"table unchanged 2", "changed 2"}, 30000.0 / 1001},
      {"drop_A_add_B", {"table changed 2", "removed 61", "changed 1", "added 71"}, 30000.0 / 1001},
      {"empty", {"table changed 0", "removed 51", "removed 71", "changed 0"}, 60.0},
      {"again_V_B", {"table changed 2", "changed 0", "added 51", "added 71"}, 30000.0 / 1001},
  };
  size_t answered = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    Send(row.message);
    const auto answers = Answers("sMRs", ++answered);
    ASSERT_EQ(answers.size(), answered);
    auto* response = dynamic_cast<ZPResponseMessage*>(answers.back().Get());
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->mResult, 0);
    EXPECT_EQ(response->mSourceID, endpoint->GetSpec().ID);
    EXPECT_EQ(notifier->Take(), row.events);
    EXPECT_DOUBLE_EQ(endpoint->GetSnapToHertz(), row.snapToHertz);
  }

  endpoint->SetLatencySummaries(ZPLatencySummary{1.5, 0.25, 3.75, 7}, ZPLatencySummary{2.5, 0.5, 9.0, 1000});
  Send("qlat");
  const auto latency = Answers("sLSR", 1);
  ASSERT_EQ(latency.size(), 1u);
  auto* summaries = dynamic_cast<ZPLatencySummaryResponseMessage*>(latency[0].Get());
  ASSERT_NE(summaries, nullptr);
  EXPECT_EQ(summaries->mSummary.mMax, 3.75);
  EXPECT_EQ(summaries->mLongTermSummary.mN, 1000);

  Send("qxyz");
  const auto answers = Answers("sMRs", ++answered);
  ASSERT_EQ(answers.size(), answered);
  auto* refusal = dynamic_cast<ZPResponseMessage*>(answers.back().Get());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(refusal->mResult), 0x8C020001u);

  // Taken out of the session: every stream removed, then detached.
  ASSERT_TRUE(session->RemoveModule(ZPCommunicatorPtr(endpoint.Get())));
  EXPECT_EQ(notifier->Take(),
            (Events{"table changed 0", "removed 51", "removed 71", "changed 0", "detached"}));
}

}  // namespace
