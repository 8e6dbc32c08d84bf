// The PC's hello exchange against the scripted phone (tests/peers/zp_phone.py)
// over loopback TCP: one table of dialogues, each with the connection's
// result and the replies the phone saw.
#include "streaming/outgoing/outgoing_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atoms/handshake/atom_handshake.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "streaming/discovery/atom_channel.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/outgoing/hello_dialogue.h"
#include "streaming/outgoing/outgoing_session.h"
#include "streaming/session/testing/zp_phone_peer.h"
#include "streaming/outgoing/testing/stream_table_hex.h"

namespace {

constexpr const char* kTestKey = "t3st-k3y!x";
constexpr int32_t kClientClass = 0x02000000;

class OutgoingConnectionWithPhone : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GetPOSIXSocketFactory();
    GetAtomOverSocketFactory();
    RegisterStreamInfoClasses();
    ZPSetHandshakeKey(CAtomHandshakeKey(kTestKey));
  }
  void SetUp() override {
    ZPServiceInstructions instructions;
    instructions.mLogger = logger;
    instructions.mMode = kZPInstructionCycleAll;
    session = new ZPOutgoingSession(instructions, ZPTimingProfile(), 0, versions, 0, ZPTimingProfile());
    endpoint = new ZPReceiveEndpoint(ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint", kZPModuleTypeEndpoint,
                                                      kZPModuleSubtypeStandardReceiveEndpoint),
                                     logger, ZPDestinationDescription());
    ASSERT_TRUE(session->AddModule(ZPCommunicatorPtr(endpoint.Get())));
  }
  void TearDown() override {
    for (ZPOutgoingConnectionPtr& connection : connections) {
      connection->AbortOperation();
      connection.Clear();
    }
    session->RemoveModule(ZPCommunicatorPtr(endpoint.Get()));
    phone.Stop();
    if (HasFailure()) {
      for (const auto& line : recorder->Lines()) {
        if (line.function.find("Outgoing") != std::string::npos || line.function.find("Connection") != std::string::npos) {
          std::printf("%s: %s\n", line.function.c_str(), line.text.substr(0, 300).c_str());
        }
      }
    }
  }
  ZPOutgoingConnectionPtr Connect() {
    ZPOutgoingConnectionPtr connection(new ZPOutgoingConnection(
        ZPSessionPtr(session.Get()), ZPServiceAddress(phone.GetAddress(), 0, 0), kClientClass,
        CNetworkAddress(), versions));
    connection->SetDefaultDeadline(UTimeBase::Now() + kGenerousNs);
    connection->StartOperation();
    connections.push_back(connection);
    return connection;
  }
  static bool WaitDone(const ZPOutgoingConnectionPtr& connection) {
    return WaitUntil([&] { return connection->GetState() == CCancelableOperation::kStateDone; });
  }

  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger()};
  CRelayLoggerPtr logger{recorder.Get()};
  CAtomHandshakeVersions versions{0x10000, 0x10000, 0x1FFFF, 0};
  ZPOutgoingSessionPtr session;
  ZPReceiveEndpointPtr endpoint;
  CZPPhonePeer phone;
  std::vector<ZPOutgoingConnectionPtr> connections;
};

// Each dialogue: the phone's script and options, the connection's result
// (0: the connection went live and pumps) and the codes of the PC's replies.
TEST_F(OutgoingConnectionWithPhone, DialogueTable) {
  const std::string table = " table=" + EmptyStreamTableHex(CAtomUUID{1, 2}, CAtomUUID{3, 4}, 7);
  const std::string hundredReplies = [] {
    std::string codes = "STyK tBas tSyn tSyn STbK";
    for (int32_t i = 0; i < 95; ++i) codes += " UnkK";
    return codes;
  }();
  struct Case {
    std::string options;
    UlqResult result;
    std::string replies;  // reply codes, separated by spaces; "-" the end of the stream
  };
  const std::vector<Case> cases = {
      {"complete" + table, 0, "STyK tBas tSyn tSyn STbK"},
      {"wakeup" + table, 0, "STyK tBas tSyn tSyn STbK hsWU"},
      {"nostys" + table, kResultFail, "tBas tSyn tSyn STbK"},
      {"onetsyn" + table, kHandshakeFailed, "STyK tBas tSyn STbK"},
      {"tbaszero" + table, kHandshakeFailed, "STyK tBas tSyn tSyn STbK"},
      {"unknown" + table, 0, "STyK UnkK tBas tSyn tSyn STbK"},
      {"hundred" + table, 0, hundredReplies},
      {"secondtable" + table, kHandshakeFailed, "STyK tBas tSyn tSyn STbK STbK"},
      {"dtbeforesl" + table, kSerLayoutError, "-"},
      {"complete reply=fail:5" + table, -1, "-"},
      {"complete version=0xFFFF" + table, kHandshakeClientTooNew, ""},
      {"complete version=0x20000" + table, kHandshakeClientTooOld, ""},
      {"complete mask=2" + table, kHandshakeOperationUnsupported, ""},
  };
  ASSERT_TRUE(phone.Start()) << phone.GetError();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.substr(0, c.options.find(" table=")));
    ASSERT_EQ(phone.Command(std::string("hello ") + kTestKey + " " + c.options), "ok");
    ZPOutgoingConnectionPtr connection = Connect();
    connections.clear();
    if (c.result != 0) {
      // The socket closes when the last reference goes, as the session's do.
      ASSERT_TRUE(WaitDone(connection));
      EXPECT_EQ(static_cast<uint32_t>(connection->GetResult()), static_cast<uint32_t>(c.result));
      connection.Clear();
    }
    const std::string answer = phone.Command("replies");
    ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    std::vector<std::string> words = CZPPhonePeer::Words(answer);
    ASSERT_FALSE(words.empty());
    const bool refusedBeforeLogin = c.replies.empty() && c.result != -1;
    // 'ClPa' carries the connection class (nothing when the PC refused the hello).
    EXPECT_EQ(words[0], refusedBeforeLogin ? "-" : "02000000");
    std::string codes;
    for (size_t i = 1; i < words.size(); ++i) {
      if (!codes.empty()) codes += " ";
      codes += words[i].substr(0, words[i].find(':'));
    }
    EXPECT_EQ(codes, c.replies);
    if (c.result == 0) {
      EXPECT_TRUE(WaitUntil([&] { return connection->GetPromotionLevel() == 2; }));
      EXPECT_EQ(connection->GetState(), CCancelableOperation::kStateRunning);
      EXPECT_EQ(endpoint->GetPeerSpec().Subtype, kZPModuleSubtypeStandardSendEndpoint);
      ASSERT_EQ(phone.Command("close"), "ok");
      ASSERT_TRUE(WaitDone(connection));
    }
  }
}

// The replies' contents: 'STyK' holds the receive endpoint's destination and
// the two own specs (no send endpoint), 'tSyn' the PC's clock stamp.
TEST_F(OutgoingConnectionWithPhone, ReplyContents) {
  ASSERT_TRUE(phone.Start()) << phone.GetError();
  ASSERT_EQ(phone.Command(std::string("hello ") + kTestKey + " complete table=" +
                             EmptyStreamTableHex(CAtomUUID{1, 2}, CAtomUUID{3, 4}, 7)), "ok");
  const int64_t before = UTimeBase::Now();
  const ZPOutgoingConnectionPtr connection = Connect();
  const std::vector<std::string> words = CZPPhonePeer::Words(phone.Command("replies"));
  ASSERT_EQ(words.size(), 6u);
  auto payloadOf = [](const std::string& word, CSerAtomPlainBuffer& atom, const char (&code)[5]) {
    std::vector<uint8_t> bytes;
    for (size_t i = word.find(':') + 1; i + 1 < word.size(); i += 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoi(word.substr(i, 2), nullptr, 16)));
    }
    ASSERT_TRUE(atom.AssignAtom(MakeAtomCode(code), static_cast<uint32_t>(bytes.size()), bytes.data(), false));
  };
  CSerAtomPlainBuffer sourceType, sync;
  payloadOf(words[1], sourceType, "STyK");
  payloadOf(words[3], sync, "tSyn");
  CSerAtomCursor cursor(sourceType.GetRef());
  ReadDestinationDescription(cursor);
  const std::vector<ZPModuleSpec> specs = ReadCommunicatorSpecList(cursor);
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].Subtype, kZPModuleSubtypeStandardOutgoingSession);
  EXPECT_EQ(specs[1].ID, endpoint->GetSpec().ID);
  EXPECT_TRUE(cursor.NextItem(false).IsNull());
  CSerAtomCursor stamp(sync.GetRef());
  const int64_t t = ReadClockStamp(stamp);
  EXPECT_GE(t, before);
  EXPECT_LE(t, UTimeBase::Now());
}

// A second connection of the same session that reaches admission while the
// first is live ends with 0x8BFE0007.
TEST_F(OutgoingConnectionWithPhone, SecondConnectionIsNotAdmitted) {
  ASSERT_TRUE(phone.Start()) << phone.GetError();
  ASSERT_EQ(phone.Command(std::string("hello ") + kTestKey + " complete table=" +
                             EmptyStreamTableHex(CAtomUUID{1, 2}, CAtomUUID{3, 4}, 7)), "ok");
  const ZPOutgoingConnectionPtr first = Connect();
  ASSERT_EQ(phone.Command("replies").rfind("ok", 0), 0u);
  ASSERT_TRUE(WaitUntil([&] { return first->GetPromotionLevel() == 2; }));
  const ZPOutgoingConnectionPtr second = Connect();
  ASSERT_TRUE(WaitDone(second));
  EXPECT_EQ(static_cast<uint32_t>(second->GetResult()), static_cast<uint32_t>(kHandshakeTooManyOutgoing));
  EXPECT_EQ(first->GetState(), CCancelableOperation::kStateRunning);
}

}  // namespace
