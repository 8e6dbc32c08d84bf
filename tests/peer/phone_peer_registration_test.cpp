// The phone peer's DNS-SD publication against the fake DNS-SD library: the
// protocol's service type, the peer's name and TXT record, at the port it
// listens on; published once the daemon confirms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/testing/command_output.h"
#include "net/testing/dnssd_session_fixture.h"
#include "net/testing/test_ports.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "tests/peer/phone_peer.h"

namespace {

class PhonePeerRegistration : public CDnssdFakeSessionTest {
 protected:
  void SetUp() override {
    CDnssdFakeSessionTest::SetUp();
    char pattern[] = "/tmp/phone_peer_reg_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    // The publication does not read the clip: any bytes will do.
    clip = folder + "/clip.264";
    ASSERT_TRUE(RunCommandOutput("printf '\\000\\000\\001\\145\\210' > " + clip).Succeeded());
  }
  void TearDown() override {
    if (!folder.empty()) std::system(("rm -rf " + folder).c_str());
    CDnssdFakeSessionTest::TearDown();
  }
  std::string folder;
  std::string clip;
};

TEST_F(PhonePeerRegistration, PublishesTheServiceAtItsListeningPort) {
  CPhonePeerOptions options;
  // Any free port: the phone's own port (which port 0 would stand for) is
  // left to the tests that need it (they run at the same time as this one).
  options.port = UnusedTcpPort();
  ASSERT_NE(options.port, 0);
  options.h264Path = clip;
  options.registerName = "Tarnix Test Phone";
  CPhonePeer peer(options, mLogger);
  ASSERT_EQ(peer.Start(), 0);
  void* publication = mFake.Latest(kFakeDnssdRegister);
  ASSERT_NE(publication, nullptr);
  const FakeDnssdCall call = mFake.Call(publication);
  EXPECT_STREQ(call.type, "_calzephrin._tcp");
  EXPECT_STREQ(call.name, "Tarnix Test Phone");
  // Network byte order.
  const uint16_t port = peer.GetPort();
  EXPECT_NE(port, 0);
  EXPECT_EQ(call.networkPort, static_cast<uint16_t>((port >> 8) | (port << 8)));
  const std::string txt(reinterpret_cast<const char*>(call.txt), static_cast<size_t>(call.txtLength));
  EXPECT_EQ(txt.substr(0, 6), std::string("\x05ZPr=2", 6));
  EXPECT_NE(txt.find("I="), std::string::npos);
  EXPECT_EQ(peer.GetRegistrationResult(), 1);
  ASSERT_TRUE(mFake.Post(publication, FakeRegisterReply(0, "Tarnix Test Phone", "local.")));
  EXPECT_TRUE(WaitUntil([&] { return peer.GetRegistrationResult() == 0; }));
  peer.Stop();
}

}  // namespace
