/*
 * Checks how a connection moves between promotion levels, how it looks up and prints its fields,
 * and how its pumps behave against a phone peer on loopback. ConnectionTestBase builds a session
 * that logs into a recorder, so a test can compare the session's counts with the logged lines. The
 * ConnectionLevels tests call the methods of idle connections directly. The PhoneConnection tests
 * start the peer first, connect to its address, send atoms through the session's outgoing
 * demultiplexer and ask the peer by text commands what arrived. What the peer sends comes in
 * asynchronously, so tests poll for it before they rely on it.
 */
#include "streaming/session/connection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "base/time/time_base.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "net/net_socket_results.h"
#include "net/network_socket.h"
#include "net/network_socket_factory.h"
#include "net/network_wakable_operation_agent.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "sockets/core/socket_result.h"
#include "streaming/session/session.h"
#include "streaming/session/testing/recording_sockets.h"
#include "streaming/session/testing/test_connections.h"
#include "streaming/session/testing/zp_phone_peer.h"

namespace zp_connection_tests {

// The waits below name this code as the text "aTst", so the two have to change together.
constexpr uint32_t kTestAtomCode = MakeAtomCode("aTst");
// E_NOTIMPL as the phone prints it (signed decimal).
constexpr const char* kNotImplText = "-2147467263";

// The loop returns at once: the tests drive the connections themselves and need no work from the
// session's own thread.
class CConnectionTestSession : public ZPSession {
 public:
  using ZPSession::ZPSession;
  void DoRunThreadLoop() override {}
};

// A connection whose thread does nothing: for the promotion tests, which
// need no peer.
class CUnconnectedConnection : public ZPConnection {
 public:
  using ZPConnection::ZPConnection;
  void DoRunThreadLoop() override {}
  // Borrowed pointer, null once the connection has been unlinked.
  ZPSession* SessionForTest() { return GetSession().Get(); }
};

// Kept apart from the gtest fixtures so that a test can build a second instance with its own
// session and admission limit, as ReleasedWhilePromotedIsDemotedAndUnlisted does.
struct ConnectionTestBase {
  // Declared before logger, which is built from it; members are initialised in declaration order.
  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger()};
  CRelayLoggerPtr logger{recorder.Get()};
  CCountedPtr<CConnectionTestSession> session;

  explicit ConnectionTestBase(int32_t admissionLimit = -1) {
    // The socket factory and the statics are set up before the session exists. This runs again for
    // each fixture, and twice in the test that builds a second base, so the calls are repeated
    // within one process.
    GetPOSIXSocketFactory();
    InitAtomOverSocketStatics();
    InitNetworkSocketStatics();
    session = new CConnectionTestSession(
        ZPMakeModuleSpec("Session", kZPModuleTypeSession, kZPModuleSubtypeStandardOutgoingSession),
        logger, admissionLimit, 0, nullptr);
  }

  // Builds a connection that is never started, so nothing has to listen at the address. The agent
  // is required: the constructor refuses a socket without one, as ErrorsAndLookups shows. withPipe
  // decides whether the connection can reach level 2.
  CCountedPtr<CUnconnectedConnection> Unconnected(bool withPipe) {
    CAbstractControlAgentPtr agent(new CNetworkWakableOperationAgent());
    CNetworkStreamSocketPtr socket = ConnectStreamSocket(CNetworkAddress("127.0.0.1:9"), agent,
                                                         MakeCountedAtomTraits(), CNetworkAddress());
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_TRUE(socket != nullptr);
    return CCountedPtr<CUnconnectedConnection>(new CUnconnectedConnection(
        ZPSessionPtr(session.Get()), CNetworkIOSocketPtr(socket.Get()), 0, "Test", withPipe));
  }

  // Matches the whole text and the level, so a line with the right words at another level doesn't
  // count.
  bool Logged(const std::string& text, LogLevel level) const {
    for (const CRecordedLine& line : recorder->Lines()) {
      if (line.text == text && line.level == level) return true;
    }
    return false;
  }
  // The first line starting with prefix; "" when none.
  std::string LineStarting(const std::string& prefix) const {
    for (const CRecordedLine& line : recorder->Lines()) {
      // rfind with position 0 can match nowhere but at the start, which makes it a prefix test
      // that doesn't scan the line.
      if (line.text.rfind(prefix, 0) == 0) return line.text;
    }
    return "";
  }
};

// ---- Promotion levels, without a peer

class ConnectionLevels : public ::testing::Test, public ConnectionTestBase {};

// Walks one connection through level 0 (not admitted), 1 (admitted) and 2 (linked), then back. The
// second connection stays at 0 and shows that listing a connection and admitting it are counted
// separately: 2 listed, 1 admitted.
TEST_F(ConnectionLevels, ClimbAndDemoteKeepTheSessionsCountsRight) {
  auto connection = Unconnected(true);
  auto next = Unconnected(true);
  // IDs are handed out in sequence, so this holds as long as nothing creates a connection between
  // the two calls above.
  EXPECT_EQ(next->mConnectionID, connection->mConnectionID + 1);
  EXPECT_EQ(session->GetConnectionCount(), 2);

  EXPECT_FALSE(connection->PromoteToLinked());  // not admitted yet
  EXPECT_TRUE(connection->Promote());
  // Promoting at level 1 succeeds again without taking a second admission; otherwise the count
  // below would be 2 and one Demote couldn't bring it back to 0.
  EXPECT_TRUE(connection->Promote());  // counted once
  EXPECT_EQ(session->GetAdmittedCount(), 1);
  EXPECT_TRUE(connection->PromoteToLinked());
  EXPECT_EQ(connection->GetPromotionLevel(), 2);
  EXPECT_TRUE(session->IsLinkedToConnection(ZPConnectionPtr(connection.Get())));
  // While linked, the proxy holds the connection itself. Demote has to clear that again, which is
  // checked below.
  EXPECT_EQ(connection->mSubscriptionProxy->mHeldObject.Get(),
            static_cast<CCountedObject*>(connection.Get()));

  // One call goes from level 2 straight to 0, undoing both the link and the admission.
  connection->Demote();
  EXPECT_EQ(connection->GetPromotionLevel(), 0);
  EXPECT_EQ(connection->mSubscriptionProxy->mHeldObject, nullptr);
  EXPECT_FALSE(session->IsLinkedToConnection(ZPConnectionPtr(connection.Get())));
  EXPECT_EQ(session->GetAdmittedCount(), 0);
  connection->Demote();  // at 0: nothing
  EXPECT_EQ(session->GetAdmittedCount(), 0);

  // Unlinking takes the connection off the session's list and drops its session pointer, which is
  // why the later Promote has nothing to be admitted to.
  connection->UnlinkFromSession();
  next->UnlinkFromSession();
  EXPECT_EQ(session->GetConnectionCount(), 0);
  EXPECT_EQ(connection->SessionForTest(), nullptr);
  EXPECT_FALSE(connection->Promote());  // no session any more
}

// Without a pipe there is no subscription proxy either, so the climb ends at level 1. Unlinking
// also demotes: the level returns to 0 with no call to Demote.
TEST_F(ConnectionLevels, WithoutPipeNeverLinks) {
  auto connection = Unconnected(false);
  EXPECT_EQ(connection->mOutgoingPipe, nullptr);
  EXPECT_EQ(connection->mSubscriptionProxy, nullptr);
  EXPECT_TRUE(connection->Promote());
  EXPECT_FALSE(connection->PromoteToLinked());
  EXPECT_EQ(connection->GetPromotionLevel(), 1);
  connection->UnlinkFromSession();
  EXPECT_EQ(connection->GetPromotionLevel(), 0);
}

// Released at level 1, a connection used to keep its admission for good:
// with a limit of 1 no connection was ever admitted again.
TEST_F(ConnectionLevels, ReleasedWhilePromotedIsDemotedAndUnlisted) {
  // A second base with room for one admitted connection; the fixture's own session plays no part
  // here.
  ConnectionTestBase limited(1);
  {
    // The inner scope releases the connection while it is still at level 1 and still listed. The
    // destructor then has to do both clean-ups and log both lines.
    auto connection = limited.Unconnected(true);
    ASSERT_TRUE(connection->Promote());
    // The refused connection is a temporary and is gone at the end of this statement, so it
    // doesn't add to the counts checked later.
    EXPECT_FALSE(limited.Unconnected(true)->Promote());  // the limit holds
    EXPECT_EQ(limited.session->GetAdmittedCount(), 1);
  }
  EXPECT_TRUE(limited.Logged("Connection deleted without demoting it first.", kLogError));
  EXPECT_TRUE(limited.Logged("Connection never unlinked from session.", kLogWarning));
  EXPECT_EQ(limited.session->GetAdmittedCount(), 0);
  EXPECT_EQ(limited.session->GetConnectionCount(), 0);

  // A new connection gets the single place, which shows that the admission really was given back
  // and not just logged.
  auto again = limited.Unconnected(true);
  EXPECT_TRUE(again->Promote());
  again->UnlinkFromSession();
}

TEST_F(ConnectionLevels, ErrorsAndLookups) {
  // A socket without a cancelable agent is refused before anything is built.
  CNetworkStreamSocketPtr agentless = ConnectStreamSocket(
      CNetworkAddress("127.0.0.1:9"), nullptr, MakeCountedAtomTraits(), CNetworkAddress());
  ASSERT_TRUE(agentless != nullptr);
  ASSERT_EQ(agentless->GetAgent(), nullptr);
  int thrown = 0;
  // The constructor raises a plain int result code, so the handler catches int and not an
  // exception class.
  try {
    CCountedPtr<CUnconnectedConnection> refused(new CUnconnectedConnection(
        ZPSessionPtr(session.Get()), CNetworkIOSocketPtr(agentless.Get()), 0, "Test", true));
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, kResultPointer);
  // A count of 0 shows that the refused connection was never left on the session's list.
  EXPECT_EQ(session->GetConnectionCount(), 0);

  auto connection = Unconnected(true);
  // Drops the lines logged while the connection was built, so the count below covers
  // DoThrowOnError alone.
  recorder->Clear();
  connection->DoThrowOnError(0);  // neither logs nor raises
  EXPECT_EQ(recorder->Count(), 0u);

  ZPModuleSpec send = ZPMakeModuleSpec("Send", kZPModuleTypeEndpoint, kZPModuleSubtypeStandardSendEndpoint);
  connection->AddPeerModuleSpec(send);
  // The lookup goes by subtype, not by ID; the ID is compared afterwards to show that the spec
  // found is the one added. A subtype nobody added answers null.
  const ZPModuleSpec* found = connection->FindPeerModuleSpec(kZPModuleSubtypeStandardSendEndpoint);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->ID == send.ID);
  EXPECT_EQ(connection->FindPeerModuleSpec(kZPModuleSubtypeStandardReceiveEndpoint), nullptr);

  CStringBuilder printed;
  connection->Print(printed);
  const std::string text = printed.c_str();
  EXPECT_EQ(text.front(), '[');
  EXPECT_NE(text.find(" Type:Stream"), std::string::npos) << text;
  EXPECT_EQ(text.find(" ConnectedTo:"), std::string::npos) << text;  // never connected
  connection->UnlinkFromSession();
}

TEST_F(ConnectionLevels, DatagramConnectionPrintsItsDestinationOnlyWhenSet) {
  CAbstractControlAgentPtr agent(new CNetworkWakableOperationAgent());
  // Port 0 lets the system choose a free local port, so the test can't collide with another
  // socket.
  CNetworkDatagramSocketPtr socket =
      OpenDatagramSocket(false, CNetworkAddress("127.0.0.1:0"), agent, CNetworkAddress(),
                         CDataTraits::Raw(1), 0);
  ASSERT_TRUE(socket != nullptr);
  CCountedPtr<CUnconnectedConnection> connection(new CUnconnectedConnection(
      ZPSessionPtr(session.Get()), CNetworkIOSocketPtr(socket.Get()), 0, "Datagram", false));
  CStringBuilder plain;
  connection->DescribeFields(plain);
  EXPECT_NE(std::string(plain.c_str()).find(" Type:Datagram"), std::string::npos);
  EXPECT_EQ(std::string(plain.c_str()).find(" DefaultDest:"), std::string::npos);
  // A datagram connection has no connect step: the call answers a parameter error and doesn't try
  // anything.
  EXPECT_EQ(connection->Connect(UTimeBase::Now()), kSocketParameterError);

  // The connection shares this socket object, so a destination set on the socket shows up in the
  // next description and as the peer address.
  socket->SetDestination(CNetworkAddress("127.0.0.1:4242"));
  CStringBuilder aimed;
  connection->DescribeFields(aimed);
  EXPECT_NE(std::string(aimed.c_str()).find(" DefaultDest:127.0.0.1:4242"), std::string::npos)
      << aimed.c_str();
  EXPECT_EQ(connection->GetPeerAddress(), CNetworkAddress("127.0.0.1:4242"));
  connection->UnlinkFromSession();
}

// ---- Against the phone peer on loopback

class PhoneConnection : public ::testing::Test, public ConnectionTestBase {
 protected:
  // The phone has to be listening before Connect, which takes its address. A failed ASSERT here
  // keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(phone.Start()) << phone.GetError();
    connection = Connect(phone);
    ASSERT_TRUE(connection);
  }

  void TearDown() override {
    // The connection is ended before the phone it talks to. It can be null here, when SetUp failed
    // or when the test released it itself.
    if (connection) connection->AbortOperation();
    phone.Stop();
  }

  // Answers a connection whose pumps are already running, so tests can send at once; null when it
  // couldn't be made. The caller has to abort it; TearDown does so just for the fixture's own
  // connection.
  CCountedPtr<CPumpingTestConnection> Connect(CZPPhonePeer& peer) {
    auto made = CPumpingTestConnection::Make(ZPSessionPtr(session.Get()), peer.GetAddress());
    if (!made) return nullptr;
    made->StartOperation();
    EXPECT_TRUE(made->WaitStage(CPumpingTestConnection::kPumping));
    return made;
  }

  // Writes one atom into the session's outgoing demultiplexer, as the
  // communicator does for every message.
  void Send(const CAtomUUID& key, uint32_t tag) {
    std::vector<session_test::AtomPtr> atoms{session_test::MakeAtom(kTestAtomCode, key, tag)};
    // The request holds one atom, so a full write answers 1. The deadline lies 60 seconds ahead.
    CDataSocketRequest request(session_test::AtomFrames(atoms), 1, kSeqPosition, nullptr,
                               CSocketDeadline::FromNowMilliseconds(60000), nullptr, 0);
    EXPECT_EQ(session->GetOutgoingDemux()->Write(request), 1);
  }

  // "ok" answers of the phone's "wait" for n atoms of code keyed key.
  std::vector<std::string> WaitAtoms(const std::string& code, int n, const CAtomUUID& key) {
    // The phone answers when n matching atoms have arrived. A failed answer is reported but its
    // words are still returned, so callers that index into them check for empty first.
    const std::string answer =
        phone.Command("wait " + code + " " + std::to_string(n) + " " + ZPPhoneHex(key));
    EXPECT_EQ(answer.rfind("ok", 0), 0u) << answer;
    return CZPPhonePeer::Words(answer);
  }

  // Members are destroyed in reverse order, so the connection is released before the phone it was
  // connected to.
  CZPPhonePeer phone;
  CCountedPtr<CPumpingTestConnection> connection;
  const CAtomUUID phoneModule{0x1, 0x5A50000000000000ull};
};

TEST_F(PhoneConnection, OnlySubscribedAtomsReachThePeerAfterItsFirstUpdate) {
  const CAtomUUID wanted{0x1111, 0x77}, other{0x2222, 0x77};
  // Our side's subscription goes out first: it names the session's module.
  const std::vector<std::string> updates = WaitAtoms("mCIt", 1, kSubscriptionUpdateID);
  ASSERT_FALSE(updates.empty());
  const std::string moduleHex = ZPPhoneHex(session->GetModuleID());
  std::string moduleBytes;  // the UUID item's bytes: low half first, little-endian
  for (int i = 0; i < 16; ++i) {
    const uint64_t half = i < 8 ? session->GetModuleID().low : session->GetModuleID().high;
    // Two hex digits and the terminator. For i = 0 the lowest byte of low is printed; for i = 9
    // the half is high and the shift is 8 * (9 % 8) = 8, its second byte. A low half ending in
    // 0x0102 thus begins "0201".
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>((half >> (8 * (i % 8))) & 0xFF));
    moduleBytes += byte;
  }
  EXPECT_NE(updates[0].find(moduleBytes), std::string::npos) << updates[0];

  // Before the peer's first update everything passes.
  Send(other, 1);
  WaitAtoms("aTst", 1, other);

  ASSERT_EQ(phone.Command("subscribe " + ZPPhoneHex(wanted) + ":" + ZPPhoneHex(phoneModule)), "ok");
  // The phone's "ok" doesn't tell that the update has been processed on this side. Sending earlier
  // would still fall under the rule that everything passes, and the counts below would be wrong.
  ASSERT_TRUE(WaitUntil([&] { return connection->mUpdateReceiver->GetSubscription().HasKey(wanted); }));
  EXPECT_FALSE(connection->mUpdateReceiver->GetSubscription().HasKey(CAtomUUID{}));

  // Tags 2, 3 and 5 carry keys the peer didn't ask for; 4 and 6 are wanted. Ending on a wanted
  // atom lets the wait for two of them serve as a barrier for the unwanted ones before it.
  Send(other, 2);
  Send(CAtomUUID{0x3333, 0x77}, 3);
  Send(wanted, 4);
  Send(other, 5);
  Send(wanted, 6);
  WaitAtoms("aTst", 2, wanted);
  // Atoms arrive in order: anything unwanted would have come before the last.
  const std::string received = phone.Command("received");
  const std::string otherHex = ZPPhoneHex(other);
  // The one expected hit is tag 1, sent before the subscription. Tags 2 and 5 use the same key, so
  // the count would be 3 if nothing were filtered.
  size_t count = 0;
  for (size_t at = received.find(otherHex); at != std::string::npos;
       at = received.find(otherHex, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << received;
  EXPECT_EQ(received.find(ZPPhoneHex(CAtomUUID{0x3333, 0x77})), std::string::npos) << received;
}

TEST_F(PhoneConnection, RequestWithResponseChannelIsAnsweredOnItsOwnConnection) {
  CZPPhonePeer second;
  ASSERT_TRUE(second.Start()) << second.GetError();
  // A second connection on the same session, so an answer broadcast through the session would
  // reach it as well.
  auto bystander = Connect(second);
  ASSERT_TRUE(bystander);

  // Both phones listen to the same response channel.
  const CAtomUUID channel{0x60000 | 0x100, 0x5A51};
  const std::string subscription = "subscribe " + ZPPhoneHex(channel) + ":" + ZPPhoneHex(phoneModule);
  ASSERT_EQ(phone.Command(subscription), "ok");
  ASSERT_EQ(second.Command(subscription), "ok");
  // Both subscriptions must be in place first: the bystander has to be willing to take the
  // channel's atoms, or the missing response there would prove nothing.
  ASSERT_TRUE(WaitUntil([&] {
    return connection->mUpdateReceiver->GetSubscription().HasKey(channel) &&
           bystander->mUpdateReceiver->GetSubscription().HasKey(channel);
  }));

  const std::string sent =
      phone.Command("request " + ZPPhoneHex(session->GetModuleID()) + " " + ZPPhoneHex(channel));
  ASSERT_EQ(sent.rfind("ok ", 0), 0u) << sent;
  // Words drops the leading "ok", so the first word is what the phone answered for its request,
  // and it is used to ask for the matching response.
  const std::string answer = phone.Command("response " + CZPPhonePeer::Words(sent)[0]);
  EXPECT_EQ(answer, "ok " + ZPPhoneHex(channel) + " " + kNotImplText);

  // A marker on the channel reaches the bystander after anything sent before.
  Send(channel, 7);
  const std::string marker = second.Command("wait aTst 1 " + ZPPhoneHex(channel));
  EXPECT_EQ(marker.rfind("ok", 0), 0u) << marker;
  const std::string seen = second.Command("received");
  // The response mustn't show among the bystander's atoms, although it is subscribed to the
  // channel.
  EXPECT_EQ(seen.find(":sMRs"), std::string::npos) << seen;

  // TearDown knows just the fixture's connection and phone, so this pair is ended here, again
  // connection first.
  bystander->AbortOperation();
  second.Stop();
}

// The phone's video samples arrive as 'aDat' atoms on the stream's key,
// each access unit followed by the end-of-picture marker unless the phone
// is asked to leave it out.
TEST_F(PhoneConnection, VideoSamplesCarryTheEndOfPictureMarkerUnlessLeftOut) {
  const CAtomUUID stream{0x20000, 0x5A5056};
  CCountedPtr<session_test::CRecordingAtomSocket> samples(new session_test::CRecordingAtomSocket());
  const CDemuxDestinationControllerPtr subscription =
      session->SubscribeToIncoming(stream, CDataPushSocketPtr(samples.Get()));
  ASSERT_NE(subscription, nullptr);
  const std::string unit = "0000000165888421";
  const std::string marker = "00000001060510a1f62082bb2c4d89bada38f95b2a455680";
  ASSERT_EQ(phone.Command("video " + ZPPhoneHex(stream) + " " + unit), "ok");
  ASSERT_EQ(phone.Command("video " + ZPPhoneHex(stream) + " " + unit + " nomarker"), "ok");
  // The samples arrive after the commands have answered, so the test waits for both before it
  // reads them.
  ASSERT_TRUE(WaitUntil([&] { return samples->Count() >= 2; }));
  std::vector<std::string> payloads;
  for (const session_test::CRecordedWrite& write : samples->Writes()) {
    ASSERT_NE(write.atom, nullptr);
    EXPECT_EQ(write.atom->GetCode(), MakeAtomCode("aDat"));
    std::string hex;
    for (uint32_t i = 0; i < write.atom->GetPayloadSize(); ++i) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", write.atom->GetPayload()[i]);
      hex += two;
    }
    payloads.push_back(hex);
  }
  // Unit and marker share one atom: the first payload is 8 + 24 = 32 bytes, the second just the 8
  // bytes of the unit.
  EXPECT_EQ(payloads, (std::vector<std::string>{unit + marker, unit}));
}

TEST_F(PhoneConnection, PeerClosingEndsThePumpsAndTheConnectionLeaves) {
  ASSERT_EQ(session->GetConnectionCount(), 1);
  ASSERT_EQ(phone.Command("close"), "ok");
  ASSERT_TRUE(connection->WaitStage(CPumpingTestConnection::kPumpsReturned));
  // The pumps return before the connection has left the session, so the counts below are read
  // after the operation is done.
  ASSERT_TRUE(WaitUntil([&] { return connection->GetState() == CCancelableOperation::kStateDone; }));

  const std::string line = LineStarting("RunPumps completed with result ");
  ASSERT_FALSE(line.empty()) << recorder->Joined();
  // The failure of a pump (the read's end of stream, or the disconnect the
  // socket reports, depending on where the close meets the pumps), its name,
  // and the connection printed.
  const std::string prefix = "RunPumps completed with result ";
  const std::string after = line.substr(prefix.size());
  // Either result is accepted, but the number must stand right at the start of the text after the
  // prefix and be followed by its description in parentheses.
  const bool ended = after.rfind(std::to_string(kSocketEndOfStream) + " (End of socket stream)", 0) == 0 ||
                     after.rfind(std::to_string(kSockDisconnectErr) + " (", 0) == 0;
  EXPECT_TRUE(ended) << line;
  // The bracket opens the printed connection, which starts with '[' as ErrorsAndLookups checks.
  EXPECT_NE(line.find("): ["), std::string::npos) << line;
  EXPECT_NE(line.find(" Type:Stream"), std::string::npos) << line;

  // Nobody called UnlinkFromSession here: the connection demoted and unlinked itself when its
  // pumps ended.
  EXPECT_EQ(session->GetConnectionCount(), 0);
  EXPECT_EQ(session->GetAdmittedCount(), 0);
  EXPECT_EQ(session->GetLinkCount(), 0);
  EXPECT_EQ(connection->GetPromotionLevel(), 0);
}

TEST_F(PhoneConnection, AbortEndsThePumpsAtOnce) {
  WaitAtoms("mCIt", 1, kSubscriptionUpdateID);  // the pumps are running
  connection->AbortOperation();  // returns once the thread has ended
  EXPECT_EQ(connection->GetState(), CCancelableOperation::kStateDone);
  // An abort doesn't pass through the stage reached after the pumps return, and so no completion
  // line is logged. This sets it apart from the peer closing.
  EXPECT_NE(connection->GetStage(), CPumpingTestConnection::kPumpsReturned);
  EXPECT_TRUE(LineStarting("RunPumps completed with result ").empty()) << recorder->Joined();
  EXPECT_EQ(session->GetConnectionCount(), 0);
  EXPECT_EQ(session->GetAdmittedCount(), 0);
  // Unlinked, nothing holds it any more: its last release closes the socket.
  connection = nullptr;
  // The socket closes with the connection's last reference, so this also shows that the session
  // kept none.
  EXPECT_EQ(phone.Command("closed"), "ok");
}

}  // namespace zp_connection_tests
