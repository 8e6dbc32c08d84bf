// The proxy session between a client of ours and the scripted phone: the
// registration's listener is real, its publication the fake DNS-SD
// library's; the service is a made-up one whose addresses point at the
// phone (and, first, at a port nobody listens on).
#include "streaming/outgoing/proxy_session.h"

#include <gtest/gtest.h>

#include <string>

#include "net/atoms/atom_over_socket_factory.h"
#include "net/net_socket_results.h"
#include "net/network_socket_factory.h"
#include "net/network_wakable_operation_agent.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "net/testing/dnssd_session_fixture.h"
#include "net/testing/peer_program.h"
#include "sockets/core/data_socket_request.h"
#include "streaming/discovery/service_record.h"
#include "streaming/discovery/synthetic_service.h"
#include "streaming/endpoint/link/network_diagnostic_packet.h"
#include "streaming/session/testing/zp_phone_peer.h"

namespace {

constexpr CAtomUUID kRelayKey{0x1111, 0x2222};

class ProxySessionTest : public CDnssdFakeSessionTest {
 protected:
  void SetUp() override {
    CDnssdFakeSessionTest::SetUp();
    if (HasFatalFailure()) return;
    InitNetworkSocketStatics();
    InitPOSIXSocketStatics();
    GetAtomOverSocketFactory();
    ASSERT_TRUE(mPhone.Start()) << mPhone.GetError();
  }
  void TearDown() override {
    if (mSession != nullptr) mSession->AbortOperation();
    mSession = nullptr;
    mRegistration = nullptr;
    mClient = nullptr;
    mPhone.Stop();
    // Every leg left the session by its own end or when it was dropped.
    EXPECT_EQ(CountLines("never unlinked"), 0u);
    EXPECT_EQ(CountLines("without demoting"), 0u);
    CDnssdFakeSessionTest::TearDown();
  }

  // A port that refuses: it was listened on a moment ago.
  static CNetworkAddress RefusingAddress() {
    CNetworkListeningSocketPtr listener = OpenListeningSocket(CNetworkAddress("127.0.0.1:0"), nullptr, 1);
    if (listener == nullptr) return CNetworkAddress();
    const CNetworkAddress address = listener->GetAddress();
    listener->Close();
    return address;
  }

  // The proxy of a service at the two addresses, and a client connected to
  // its listener (from clientHost, when given).
  void Proxy(const CNetworkAddress& first, const CNetworkAddress& second,
             const CNetworkAddress& clientHost = CNetworkAddress()) {
    Publish(first, second);
    if (HasFatalFailure()) return;
    mClient = ConnectStreamSocket(ListenerAddress(), CAbstractControlAgentPtr(new CNetworkWakableOperationAgent()),
                                  MakeCountedAtomTraits(), clientHost);
    ASSERT_NE(mClient, nullptr);
    ASSERT_GE(mClient->Connect(CSocketDeadline::FromNowMilliseconds(60000), nullptr), 0);
  }
  // The proxy of a service at the two addresses, with no client yet.
  void Publish(const CNetworkAddress& first, const CNetworkAddress& second) {
    ASSERT_EQ(ZPServerRegistration::MakeWithoutBindErrors(
                  mRegistration, mLogger, mAgent, MakeServiceRegistration("Desk (Proxy)", false),
                  MakeServiceDetails(nullptr, "Desk (Proxy)", nullptr, nullptr, 0), 1, 17, 5, nullptr),
              kResultSuccess);
    ASSERT_NE(mRegistration->GetListeningSocket(false), nullptr);
    const ZPResolvingServicePtr service(new ZPSyntheticResolvingService(
        mLogger, ZPServiceSessionID(), ZPServiceAddress(first, 1, 1), ZPServiceAddress(second, 1, 1)));
    mSession = new ZPProxySession(service, mRegistration);
    mSession->StartOperation();
  }
  CNetworkAddress ListenerAddress() const {
    CNetworkAddress target("127.0.0.1:0");
    target.SetPort(mRegistration->GetListeningSocket(false)->GetAddress().GetPort());
    return target;
  }

  // One atom from the client's socket: its code, or 0 when the read ended.
  uint32_t ClientRead() {
    CFrameArray slots;
    CFrameArray::Allocate(slots, CFramePointer(MakeCountedAtomTraits(), nullptr), 1, true);
    CDataSocketRequest request(slots, 1, kSeqPosition, nullptr, CSocketDeadline::FromNowMilliseconds(60000),
                               nullptr, 0);
    try {
      if (mClient->Read(request) != 1) return 0;
    } catch (int) {
      return 0;
    }
    CCountedAtom* atom = reinterpret_cast<CCountedAtom**>(slots.data)[0];
    return atom != nullptr ? atom->GetCode() : 0;
  }
  bool ClientWrite(uint32_t code, const std::string& payload) {
    CCountedPtr<CCountedAtom> atom(new CCountedAtom(code, static_cast<uint32_t>(payload.size()),
                                                    reinterpret_cast<const uint8_t*>(payload.data())));
    atom->SetUUID(kRelayKey);
    CCountedAtom* slot = atom.Get();
    CDataSocketRequest request(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(&slot)), 1,
                               kSeqPosition, nullptr, CSocketDeadline::FromNowMilliseconds(60000), nullptr, 0);
    return mClient->Write(request) == 1;
  }
  // The first live leg of the kind.
  ZPProxyConnectionPtr Leg(int32_t kind) {
    std::vector<ZPConnectionID> visited;
    while (ZPConnectionPtr connection = mSession->NextConnectionWithLevel(visited, 0)) {
      auto* leg = dynamic_cast<ZPProxyConnection*>(connection.Get());
      if (leg != nullptr && leg->GetKind() == kind && leg->IsLive()) return ZPProxyConnectionPtr(leg);
    }
    return nullptr;
  }

  CZPPhonePeer mPhone;
  CAbstractControlAgentPtr mAgent{new CNetworkWakableOperationAgent()};
  ZPServerRegistrationPtr mRegistration;
  ZPProxySessionPtr mSession;
  CNetworkStreamSocketPtr mClient;
};

TEST_F(ProxySessionTest, RelaysBothWaysPastARefusingAddressAndClosesThePair) {
  Proxy(RefusingAddress(), mPhone.GetAddress());
  if (HasFatalFailure()) return;
  EXPECT_TRUE(WaitForLine("Proxy server listening on 0.0.0.0:"));
  ASSERT_TRUE(WaitForLine("Estabilished proxy connection pair for ")) << mRecorder->Joined();
  EXPECT_EQ(CountLines("Can't estabilish"), 0u);
  // Client and proxy share 127.0.0.1: a diagnostic leg would send every
  // datagram back to itself.
  EXPECT_EQ(Leg(ZPProxyConnection::kDiagnostic), nullptr);

  // Client to phone.
  ASSERT_TRUE(ClientWrite(MakeAtomCode("tEst"), "abc"));
  EXPECT_EQ(mPhone.Command("wait tEst 1"), "ok " + ZPPhoneHex(kRelayKey) + ":616263");
  // Phone to client.
  ASSERT_EQ(mPhone.Command("atom " + ZPPhoneHex(kRelayKey) + " bAck 0102"), "ok");
  EXPECT_EQ(ClientRead(), MakeAtomCode("bAck"));

  // The phone closes: the outgoing leg ends and takes the client's down.
  ASSERT_EQ(mPhone.Command("close"), "ok");
  EXPECT_EQ(ClientRead(), 0u);
  EXPECT_TRUE(WaitUntil([&] { return mSession->GetConnectionCount() == 0; })) << mRecorder->Joined();
}

TEST_F(ProxySessionTest, ClientClosingClosesTheServiceSide) {
  Proxy(mPhone.GetAddress(), CNetworkAddress());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForLine("Estabilished proxy connection pair for ")) << mRecorder->Joined();
  ASSERT_TRUE(WaitUntil([&] { return Leg(ZPProxyConnection::kOutgoing) != nullptr; }));
  mClient->Close();
  EXPECT_EQ(mPhone.Command("closed"), "ok");
  EXPECT_TRUE(WaitUntil([&] { return mSession->GetConnectionCount() == 0; })) << mRecorder->Joined();
}

// A client of another make than ours (the python atom model over a plain
// TCP socket) through the proxy to the scripted phone and back; then one
// side closes, and the pair goes.
TEST_F(ProxySessionTest, ModelClientRelaysBothWaysAndEitherSideClosesThePair) {
  CPeerProgram client("tests/peers/proxy_client.py", "the proxy client");
  ASSERT_TRUE(client.Start()) << client.GetError();
  const std::string key = ZPPhoneHex(kRelayKey);
  const struct {
    const char* closing;
    CPeerProgram* closer;
    CPeerProgram* other;
  } cases[] = {{"the client closes", &client, &mPhone}, {"the phone closes", &mPhone, &client}};
  // One proxy for both: its accept loop serves the second client too.
  Publish(mPhone.GetAddress(), CNetworkAddress());
  if (HasFatalFailure()) return;
  size_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closing);
    ++round;
    ASSERT_EQ(client.Command("connect 127.0.0.1 " + std::to_string(ListenerAddress().GetPort())), "ok");
    ASSERT_TRUE(WaitUntil([&] { return CountLines("Estabilished proxy connection pair for ") == round; }))
        << mRecorder->Joined();
    // The proxy's connection to the phone is this round's once the phone
    // acts on it: before that, the phone still holds what the last round's
    // connection brought.
    ASSERT_EQ(mPhone.Command("adopted " + std::to_string(round)), "ok");
    ASSERT_EQ(client.Command("send " + key + " tEst 616263"), "ok");
    EXPECT_EQ(mPhone.Command("wait tEst 1"), "ok " + key + ":616263");
    ASSERT_EQ(mPhone.Command("atom " + key + " bAck 0102"), "ok");
    EXPECT_EQ(client.Command("wait bAck"), "ok " + key + ":0102");

    ASSERT_EQ(c.closer->Command("close"), "ok");
    EXPECT_EQ(c.other->Command("closed"), "ok");
    EXPECT_TRUE(WaitUntil([&] { return mSession->GetConnectionCount() == 0; })) << mRecorder->Joined();
  }
  client.Stop();
}

TEST_F(ProxySessionTest, NoAddressAnsweringDropsTheClient) {
  Proxy(RefusingAddress(), RefusingAddress());
  if (HasFatalFailure()) return;
  EXPECT_TRUE(WaitForLine("Can't estabilish proxy connection pair for ")) << mRecorder->Joined();
  EXPECT_EQ(ClientRead(), 0u);  // its connection closed
  EXPECT_EQ(CountLines("Estabilished proxy connection pair"), 0u);
  EXPECT_TRUE(WaitUntil([&] { return mSession->GetConnectionCount() == 0; }));
  // The accept loop goes on: the next client is served too.
  EXPECT_EQ(mSession->GetState(), CCancelableOperation::kStateRunning);
}

TEST_F(ProxySessionTest, DiagnosticPacketsOnlyOfTheServiceHostReachTheClient) {
  // The client's diagnostic port, on another loopback host than the proxy's
  // own address towards the phone (127.0.0.1).
  CNetworkDatagramSocketPtr clientPort;
  try {
    clientPort = OpenDatagramSocket(false, CNetworkAddress("127.0.0.2:14445"),
                                    CAbstractControlAgentPtr(new CNetworkWakableOperationAgent()), CNetworkAddress(),
                                    MakeCountedAtomTraits(), kNetworkFamilyIPv4);
  } catch (...) {
  }
  if (clientPort == nullptr) GTEST_SKIP() << "127.0.0.2:14445 is not available";
  Proxy(mPhone.GetAddress(), CNetworkAddress(), CNetworkAddress("127.0.0.2:0"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForLine("Estabilished proxy connection pair for ")) << mRecorder->Joined();
  ZPProxyConnectionPtr diagnostic;
  ASSERT_TRUE(WaitUntil([&] { return (diagnostic = Leg(ZPProxyConnection::kDiagnostic)) != nullptr; }))
      << mRecorder->Joined();

  CPeerProgram sender("tests/peers/diagnostic_sender.py", "the diagnostic sender");
  ASSERT_TRUE(sender.Start()) << sender.GetError();
  // From a host that is not the service's: dropped. Then the service's.
  EXPECT_EQ(sender.Command("send 127.0.0.1 14445 127.0.0.3 20 7"), "sent 1");
  ASSERT_TRUE(WaitUntil([&] { return diagnostic->GetForeignPacketCount() == 1; }));
  EXPECT_EQ(sender.Command("send 127.0.0.1 14445 127.0.0.1 20 8"), "sent 1");

  CFrameArray slots;
  CFrameArray::Allocate(slots, CFramePointer(MakeCountedAtomTraits(), nullptr), 1, true);
  CNetworkAddress from;
  CDataSocketRequest request(slots, 1, kSeqPosition, nullptr, CSocketDeadline::FromNowMilliseconds(60000), nullptr,
                             0, CDataSocketRequest::kAttachNetworkAddress, &from);
  ASSERT_EQ(clientPort->Read(request), 1);
  ZPNetworkDiagnosticPacket packet;
  ASSERT_EQ(packet.Read(reinterpret_cast<CCountedAtom**>(slots.data)[0]), kResultSuccess);
  EXPECT_EQ(packet.Sequence, 8);  // 7 never came
  EXPECT_EQ(packet.ServerQueue, 80);
  EXPECT_EQ(from, CNetworkAddress("127.0.0.1:14445"));
  sender.Stop();
}

}  // namespace
