// The session's lookups of its send endpoint and of its incoming network
// diagnostic, over two sessions joined by a real loopback link.
#include <gtest/gtest.h>

#include "net/network_socket_factory.h"
#include "net/network_wakable_operation_agent.h"
#include "streaming/endpoint/link/incoming_network_diagnostic.h"
#include "streaming/endpoint/link/send_endpoint.h"
#include "streaming/endpoint/link/testing/loopback_pair.h"

namespace {

class SessionLookups : public ::testing::Test, protected CLoopbackEndpointPair {
 protected:
  void SetUp() override { LinkOverLoopback(); }
  void TearDown() override {
    if (mDiagnostic != nullptr) mDiagnostic->UnlinkFromSession();
    mDiagnostic = nullptr;
    if (mSpare != nullptr) mSpare->UnlinkFromSession();
    mSpare = nullptr;
    UnlinkOverLoopback(HasFailure());
  }

  CCountedPtr<CPumpingTestConnection> mSpare;
  ZPIncomingNetworkDiagnosticConnectionPtr mDiagnostic;
};

TEST_F(SessionLookups, SendEndpointByConnectionAndLevel) {
  // A second send endpoint added later never comes first.
  const ZPSendEndpointPtr later(new ZPSendEndpoint(
      ZPMakeModuleSpec("Later", kZPModuleTypeEndpoint, kZPModuleSubtypeStandardSendEndpoint), phoneLogger, 90000,
      ZPSourceDescription(), 3600000));
  ASSERT_TRUE(phoneSession->AddModule(ZPCommunicatorPtr(later.Get())));
  // A connection of the phone's session that is made but not admitted
  // (level 0) and not started.
  CNetworkListeningSocketPtr listener = OpenListeningSocket(CNetworkAddress("127.0.0.1:0"), nullptr, 1);
  ASSERT_NE(listener, nullptr);
  mSpare = CPumpingTestConnection::Make(ZPSessionPtr(phoneSession.Get()), listener->GetAddress());
  ASSERT_NE(mSpare, nullptr);
  ASSERT_EQ(mSpare->GetPromotionLevel(), 0);
  const ZPConnectionID linked = phoneConnection->mConnectionID;
  const ZPConnectionID spare = mSpare->mConnectionID;
  const ZPConnectionID pcLinked = pcConnection->mConnectionID;

  const struct {
    ZPConnectionID id;
    int32_t level;
    bool found;
  } cases[] = {
      {BroadcastConnectionID, 2, true}, {BroadcastConnectionID, 0, true}, {linked, 2, true},
      {linked, 0, true},                {FirstLiveConnectionID, 2, true}, {spare, 0, true},
      {spare, 1, false},                {spare, 2, false},                {NullConnectionID, 0, false},
      {pcLinked, 0, false},  // not a connection of this session
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " level " << c.level);
    const CCountedPtr<ZPSendEndpoint> found = phoneSession->FindSendEndpoint(c.id, c.level);
    EXPECT_EQ(found.Get(), c.found ? sender.Get() : nullptr);
  }
  EXPECT_EQ(FindSessionSendEndpoint(ZPSessionPtr(phoneSession.Get())).Get(), sender.Get());
  // The PC's session holds a receive endpoint only.
  EXPECT_EQ(FindSessionSendEndpoint(ZPSessionPtr(pcSession.Get())), nullptr);
  EXPECT_EQ(FindSessionSendEndpoint(ZPSessionPtr()), nullptr);
  EXPECT_TRUE(phoneSession->RemoveModule(ZPCommunicatorPtr(later.Get())));
}

TEST_F(SessionLookups, DiagnosticByAccompaniedConnectionLiveOrNot) {
  const ZPSessionPtr session(pcSession.Get());
  const ZPConnectionID primary = pcConnection->mConnectionID;
  for (ZPConnectionID id : {primary, FirstLiveConnectionID, NullConnectionID}) {
    EXPECT_EQ(session->FindIncomingNetworkDiagnosticConnection(id), nullptr);
  }
  CNetworkDatagramSocketPtr socket =
      OpenDatagramSocket(false, CNetworkAddress("127.0.0.1:0"),
                         CAbstractControlAgentPtr(new CNetworkWakableOperationAgent()), CNetworkAddress(),
                         MakeCountedAtomTraits(), kNetworkFamilyIPv4);
  ASSERT_NE(socket, nullptr);
  mDiagnostic = new ZPIncomingNetworkDiagnosticConnection(ZPEndpointPtr(receiver.Get()), primary,
                                                          CNetworkIOSocketPtr(socket.Get()));
  EXPECT_EQ(session->FindIncomingNetworkDiagnosticConnection(primary).Get(), mDiagnostic.Get());
  EXPECT_EQ(session->FindIncomingNetworkDiagnosticConnection(FirstLiveConnectionID).Get(), mDiagnostic.Get());
  EXPECT_EQ(session->FindIncomingNetworkDiagnosticConnection(primary + 1), nullptr);
  EXPECT_EQ(session->FindIncomingNetworkDiagnosticConnection(NullConnectionID), nullptr);

  // Its primary connection gone, the diagnostic is still listed and still
  // the first one: the governor's line asks with FirstLiveConnectionID.
  ASSERT_TRUE(AbortAndRelease(pcConnection));
  ASSERT_TRUE(EventuallyOverLoopback([&] { return session->FindConnection(primary, 0) == nullptr; }));
  EXPECT_EQ(session->FindIncomingNetworkDiagnosticConnection(FirstLiveConnectionID).Get(), mDiagnostic.Get());
  EXPECT_EQ(ZPFindIncomingNetworkDiagnosticConnection(session, FirstLiveConnectionID).Get(), mDiagnostic.Get());
  EXPECT_EQ(ZPFindIncomingNetworkDiagnosticConnection(session, primary).Get(), mDiagnostic.Get());
  EXPECT_EQ(ZPFindIncomingNetworkDiagnosticConnection(ZPSessionPtr(), FirstLiveConnectionID), nullptr);
}

}  // namespace
