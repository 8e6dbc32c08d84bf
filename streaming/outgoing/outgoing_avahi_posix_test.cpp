// The outgoing session finds a phone that a real avahi-daemon (a private
// one, net/testing/private_avahi_posix.h) publishes with avahi-publish, and
// connects to it: the scripted phone listens where the record points.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "atoms/handshake/atom_handshake.h"
#include "base/testing/recording_logger.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "net/dnssd/dnssd_multiplex_hub.h"
#include "net/net_socket_results.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "net/testing/peer_program.h"
#include "streaming/discovery/atom_channel.h"
#include "streaming/discovery/discovery_assembly.h"
#include "streaming/discovery/server_registration.h"
#include "streaming/discovery/service_record.h"
#include "net/network_wakable_operation_agent.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/outgoing/handshake_records.h"
#include "streaming/outgoing/outgoing_session.h"
#include "streaming/outgoing/proxy_registrar.h"
#include "streaming/outgoing/testing/private_avahi_phone_posix_test.h"
#include "streaming/outgoing/testing/stream_table_hex.h"
#include "streaming/session/testing/zp_phone_peer.h"

namespace {

using namespace private_avahi;

constexpr const char* kAvahiTestKey = "av4h1-k3y!";

class OutgoingSessionAvahiTest : public CPrivateAvahiPhoneTest {
 protected:
  OutgoingSessionAvahiTest() : CPrivateAvahiPhoneTest(kAvahiTestKey) {}

  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger};
  CRelayLoggerPtr logger{recorder.Get()};
};

TEST_F(OutgoingSessionAvahiTest, PublishedPhoneIsFoundAndConnected) {
  CZPPhonePeer phone;
  ASSERT_TRUE(phone.Start()) << phone.GetError();
  ASSERT_EQ(phone.Command(std::string("hello ") + kAvahiTestKey + " complete table=" +
                             EmptyStreamTableHex(CAtomUUID{9, 9}, CAtomUUID{8, 8}, 1)), "ok");
  CChildGuard published{Spawn({"avahi-publish", "-s", "TarnixOutgoingPhone", "_calzephrin._tcp",
                               std::to_string(phone.GetAddress().GetPort()), "ZPr=2", "N=UGhvbmU",
                               "V=AAECAwQFBgcICQoLDA0ODw", "D=A7AwpiopKJ"})};
  ASSERT_GT(published.pid, 0);

  ZPServiceInstructions instructions;
  instructions.mBrowser = ZPMakeMergedBonjourResolvingServiceBrowser(logger, nullptr);
  ASSERT_TRUE(instructions.mBrowser);
  instructions.mLogger = logger;
  instructions.mMode = kZPInstructionDeviceID;
  instructions.mDeviceID << "[USID:%:00010203-0405-0607-0809-0a0b0c0d0e0f:%:0:%:0]";
  const ZPTimingProfile profile{0, kGenerousNs, 10'000'000, 3'000'000'000, false};
  const ZPOutgoingSessionPtr session(
      new ZPOutgoingSession(instructions, profile, 0, CAtomHandshakeVersions{0x10000, 0x10000, 0x1FFFF, 0}, 0,
                            profile));
  const ZPReceiveEndpointPtr endpoint(new ZPReceiveEndpoint(
      ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint", kZPModuleTypeEndpoint,
                       kZPModuleSubtypeStandardReceiveEndpoint),
      logger, ZPDestinationDescription()));
  session->StartWithModules(ZPCommunicatorPtr(endpoint.Get()), ZPCommunicatorPtr());
  // Live once the session has said so (it looks every 20 ms: a link that
  // ends before it looks counts as a failed pass).
  const bool live = WaitUntil([&] {
    return recorder->Joined().find("sncConnectionAttemptEndedWithSuccess") != std::string::npos;
  });
  EXPECT_TRUE(live) << recorder->Joined();
  if (live) {
    // Admission makes the connection live; the set-up dialogue that hands
    // the phone's send endpoint to ours may still be running.
    EXPECT_TRUE(WaitUntil(
        [&] { return endpoint->GetPeerSpec().Subtype == kZPModuleSubtypeStandardSendEndpoint; }));
    // The phone closes; without the repeat flag the session ends with 0.
    ASSERT_EQ(phone.Command("close"), "ok");
    EXPECT_TRUE(WaitUntil([&] { return session->GetState() == CCancelableOperation::kStateDone; }))
        << recorder->Joined();
    EXPECT_EQ(session->GetResult(), kResultSuccess);
  }
  session->AbortWithModules(ZPCommunicatorPtr(endpoint.Get()), ZPCommunicatorPtr());
  instructions.mBrowser.Clear();
  phone.Stop();
}

}  // namespace

// ---- The proxy registrar against the private avahi-daemon

namespace {

// Records the names of the services the browser resolves.
class CSeenServices : public ZPServiceNotifier {
 public:
  void ResolvingServiceAdded(const ZPResolvingServicePtr& service) override {
    const ZPServiceSessionID id = service->GetSessionID(ZPSessionIDKind::Preferred);
    std::lock_guard<std::mutex> lock(mMutex);
    mNames.push_back(id.mName.GetText() != nullptr ? id.mName.GetText() : "");
  }
  size_t Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    size_t n = 0;
    for (const auto& seen : mNames) n += seen == name;
    return n;
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mNames;
};

class ProxyRegistrarAvahiTest : public CPrivateAvahiPhoneTest {
 protected:
  ProxyRegistrarAvahiTest() : CPrivateAvahiPhoneTest(kAvahiTestKey) {}

  // A phone of that name announced through avahi (its listener is the
  // registration's own: nobody connects here).
  ZPServerRegistrationPtr Announce(const char* name, uint8_t vendor) {
    uint8_t vendorID[16];
    for (uint8_t i = 0; i < 16; ++i) vendorID[i] = static_cast<uint8_t>(vendor + i);
    ZPServerRegistrationPtr registration;
    EXPECT_EQ(ZPServerRegistration::MakeWithoutBindErrors(
                  registration, logger, CAbstractControlAgentPtr(new CNetworkWakableOperationAgent()),
                  MakeServiceRegistration(name, false), MakeServiceDetails(nullptr, name, vendorID, nullptr, 0), 1,
                  17, 5, nullptr),
              kResultSuccess);
    return registration;
  }
  static std::string Browse() {
    return Capture("timeout 20 avahi-browse -pt _calzephrin._tcp 2>/dev/null");
  }
  size_t Lines(const std::string& part) {
    size_t n = 0;
    for (const auto& line : recorder->Lines()) n += line.text.find(part) != std::string::npos;
    return n;
  }

  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger};
  CRelayLoggerPtr logger{recorder.Get()};
};

TEST_F(ProxyRegistrarAvahiTest, ResolvedPhonesGetAProxyAndProxiesDoNot) {
  const ZPServerRegistrationPtr desk = Announce("Desk", 0x10);
  const ZPServerRegistrationPtr proxied = Announce("Desk (Proxy)", 0x20);
  ASSERT_TRUE(desk != nullptr && proxied != nullptr);

  ZPServiceBrowserHandle browser = ZPMakeMergedBonjourResolvingServiceBrowser(logger, nullptr);
  ASSERT_TRUE(browser);
  CCountedPtr<ZPProxyRegistrar> registrar(new ZPProxyRegistrar(logger, browser));
  registrar->StartOperation();
  // Listed after the registrar: once it has seen a service, so has the
  // registrar.
  const CCountedPtr<CSeenServices> seen(new CSeenServices());
  browser->GetOperation()->AddServiceNotifier(ZPServiceNotifierPtr(seen.Get()));

  // The proxy is announced under the slug of "Desk (Proxy)".
  EXPECT_TRUE(WaitUntil([] { return Browse().find(";Desk-Proxy-;_calzephrin._tcp;") != std::string::npos; }))
      << Browse() << recorder->Joined();
  // The registrar's own announcement and the other proxy-named phone are
  // resolved too, and get no proxy: one proxy session in all.
  EXPECT_TRUE(WaitUntil([&] { return seen->Count("Desk") == 1 && seen->Count("Desk (Proxy)") >= 2; }))
      << recorder->Joined();
  EXPECT_EQ(Lines("Proxy server listening on"), 1u) << recorder->Joined();
  EXPECT_EQ(Browse().find("Desk-Proxy-Proxy"), std::string::npos);
  EXPECT_EQ(Lines("Proxy registrar listing failed"), 0u);

  // Stopped and released: the proxy is withdrawn.
  browser->GetOperation()->RemoveServiceNotifier(ZPServiceNotifierPtr(seen.Get()));
  registrar->AbortOperation();
  registrar = nullptr;
  EXPECT_TRUE(WaitUntil([] { return Browse().find(";Desk-Proxy-;") == std::string::npos; })) << Browse();
  browser.Clear();
}

// A phone announced through avahi, its proxy found by a client that knows
// only the proxy's name, and atoms both ways through it: the client is the
// python atom model, resolving with avahi's own tool.
TEST_F(ProxyRegistrarAvahiTest, ClientResolvesTheProxyAndReachesThePhone) {
  CZPPhonePeer phone;
  ASSERT_TRUE(phone.Start()) << phone.GetError();
  // "Desk" in the name field (base64 "RGVzaw"); the instance name says
  // nothing of it.
  CChildGuard published{Spawn({"avahi-publish", "-s", "TarnixProxiedPhone", "_calzephrin._tcp",
                               std::to_string(phone.GetAddress().GetPort()), "ZPr=2", "N=RGVzaw",
                               "V=EBESExQVFhcYGRobHB0eHw", "D=A7AwpiopKJ"})};
  ASSERT_GT(published.pid, 0);

  ZPServiceBrowserHandle browser = ZPMakeMergedBonjourResolvingServiceBrowser(logger, nullptr);
  ASSERT_TRUE(browser);
  CCountedPtr<ZPProxyRegistrar> registrar(new ZPProxyRegistrar(logger, browser));
  registrar->StartOperation();

  // The client's lookup: the resolved record named "Desk (Proxy)", its
  // address and port.
  std::string host, port;
  const bool resolved = WaitUntil([&] {
    for (const std::string& line : Split(Capture("timeout 20 avahi-browse -rpt _calzephrin._tcp 2>/dev/null"), '\n')) {
      const std::vector<std::string> fields = Split(line, ';');
      if (fields.size() < 10 || fields[0] != "=" || fields[9].find("\"I=Desk (Proxy)\"") == std::string::npos) {
        continue;
      }
      host = fields[7];
      port = fields[8];
      return fields[3] == "Desk-Proxy-";
    }
    return false;
  });
  ASSERT_TRUE(resolved) << Capture("timeout 20 avahi-browse -rpt _calzephrin._tcp 2>/dev/null") << recorder->Joined();
  ASSERT_NE(port, std::to_string(phone.GetAddress().GetPort()));  // the proxy's own listener

  CPeerProgram client("tests/peers/proxy_client.py", "the proxy client");
  ASSERT_TRUE(client.Start()) << client.GetError();
  ASSERT_EQ(client.Command("connect " + host + " " + port), "ok");
  const std::string key = ZPPhoneHex(CAtomUUID{0x3333, 0x4444});
  ASSERT_EQ(client.Command("send " + key + " tEst 0a0b"), "ok");
  EXPECT_EQ(phone.Command("wait tEst 1"), "ok " + key + ":0a0b") << recorder->Joined();
  ASSERT_EQ(phone.Command("atom " + key + " bAck 0c"), "ok");
  EXPECT_EQ(client.Command("wait bAck"), "ok " + key + ":0c");
  ASSERT_EQ(client.Command("close"), "ok");
  EXPECT_EQ(phone.Command("closed"), "ok");
  EXPECT_EQ(Lines("Proxy registrar listing failed"), 0u);

  client.Stop();
  registrar->AbortOperation();
  registrar = nullptr;
  browser.Clear();
  phone.Stop();
}

}  // namespace
