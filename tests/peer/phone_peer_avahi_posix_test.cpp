// The phone peer published through a real avahi-daemon (a private one,
// net/testing/private_avahi_posix.h): Avahi's own browser sees the record at the
// peer's port, and our outgoing session finds the peer, runs the hello and
// pairs our receive endpoint with its send endpoint, as the Wi-Fi run does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/testing/command_output.h"
#include "base/testing/recording_logger.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "net/dnssd/dnssd_multiplex_hub.h"
#include "net/net_socket_results.h"
#include "net/testing/test_ports.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "streaming/discovery/atom_channel.h"
#include "streaming/discovery/discovery_assembly.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/outgoing/outgoing_session.h"
#include "tests/peer/phone_peer.h"
#include "streaming/outgoing/testing/private_avahi_phone_posix_test.h"

namespace {

using namespace private_avahi;

constexpr const char* kPeerAvahiKey = "av4h1-p33r";

class PhonePeerAvahiTest : public CPrivateAvahiPhoneTest {
 protected:
  PhonePeerAvahiTest() : CPrivateAvahiPhoneTest(kPeerAvahiKey) {}
  void SetUp() override {
    CPrivateAvahiPhoneTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    char pattern[] = "/tmp/phone_peer_avahi_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    clip = folder + "/clip.264";
    ASSERT_TRUE(RunCommandOutput("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                 "testsrc2=size=160x120:rate=30 -frames:v 3 -pix_fmt yuv420p -c:v libx264 "
                                 "-profile:v high -bf 0 -f h264 " + clip)
                    .Succeeded());
  }
  void TearDown() override {
    if (!folder.empty()) std::system(("rm -rf " + folder).c_str());
    CPrivateAvahiPhoneTest::TearDown();
  }

  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger};
  CRelayLoggerPtr logger{recorder.Get()};
  std::string folder;
  std::string clip;
};

TEST_F(PhonePeerAvahiTest, PublishedPeerIsBrowsedFoundAndPaired) {
  CPhonePeerOptions options;
  // Any free port: the phone's own port is left to the tests that need it
  // (they run at the same time as this one).
  options.port = UnusedTcpPort();
  ASSERT_NE(options.port, 0);
  options.h264Path = clip;
  options.width = 160;
  options.height = 120;
  options.key = kPeerAvahiKey;
  options.registerName = "TarnixPeerPhone";
  for (uint8_t i = 0; i < 16; ++i) options.deviceID[i] = static_cast<uint8_t>(0xA0 + i);
  CPhonePeer peer(options, logger);
  ASSERT_EQ(peer.Start(), 0);
  ASSERT_TRUE(WaitUntil([&] { return peer.GetRegistrationResult() == 0; })) << recorder->Joined();

  // Avahi's browser resolves the record to the peer's port.
  const std::string browsed = Capture("timeout 20 avahi-browse -rpt _calzephrin._tcp 2>/dev/null");
  EXPECT_NE(browsed.find("TarnixPeerPhone"), std::string::npos) << browsed;
  EXPECT_NE(browsed.find(";" + std::to_string(peer.GetPort()) + ";"), std::string::npos) << browsed;
  EXPECT_NE(browsed.find("\"ZPr=2\""), std::string::npos) << browsed;
  EXPECT_NE(browsed.find("\"V=oKGio6SlpqeoqaqrrK2urw\""), std::string::npos) << browsed;

  // Our session finds it and completes the hello.
  ZPServiceInstructions instructions;
  instructions.mBrowser = ZPMakeMergedBonjourResolvingServiceBrowser(logger, nullptr);
  ASSERT_TRUE(instructions.mBrowser);
  instructions.mLogger = logger;
  // The phone chosen by the device id it publishes.
  instructions.mMode = kZPInstructionDeviceID;
  instructions.mDeviceID << "[USID:%:a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf:%:0:%:0]";
  const ZPTimingProfile profile{0, kGenerousNs, 10'000'000, 3'000'000'000, false};
  const ZPOutgoingSessionPtr session(new ZPOutgoingSession(
      instructions, profile, 0, CAtomHandshakeVersions{0x10000, 0x10000, 0x1FFFF, 0}, 0, profile));
  const ZPReceiveEndpointPtr endpoint(new ZPReceiveEndpoint(
      ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint", kZPModuleTypeEndpoint,
                       kZPModuleSubtypeStandardReceiveEndpoint),
      logger, ZPDestinationDescription()));
  session->StartWithModules(ZPCommunicatorPtr(endpoint.Get()), ZPCommunicatorPtr());
  EXPECT_TRUE(WaitUntil([&] {
    return endpoint->GetPeerSpec().ID == peer.GetSendEndpoint()->GetSpec().ID;
  })) << recorder->Joined();
  session->AbortWithModules(ZPCommunicatorPtr(endpoint.Get()), ZPCommunicatorPtr());
  instructions.mBrowser.Clear();
  peer.Stop();
}

}  // namespace
