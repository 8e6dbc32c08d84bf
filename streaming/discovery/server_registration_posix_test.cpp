// The server registration against the fake DNS-SD library: its listening
// socket is real, its publication the fake's.
#include "streaming/discovery/server_registration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "net/network_listening_socket.h"
#include "net/network_socket_factory.h"
#include "net/network_wakable_operation_agent.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "net/net_socket_results.h"
#include "net/testing/dnssd_session_fixture.h"
#include "net/testing/test_ports.h"
#include "streaming/discovery/service_record.h"

namespace {

class ServerRegistrationTest : public CDnssdFakeSessionTest {
 protected:
  void SetUp() override {
    CDnssdFakeSessionTest::SetUp();
    InitNetworkSocketStatics();
    InitPOSIXSocketStatics();
  }
  // The port the registration first moved to (0 when it never moved).
  int32_t FirstRetry() {
    constexpr const char* kRetry = "Previous bind attempt failed, retrying at [Port:";
    for (const auto& line : mRecorder->Lines()) {
      const size_t at = line.text.find(kRetry);
      if (at != std::string::npos) return std::atoi(line.text.c_str() + at + std::strlen(kRetry));
    }
    return 0;
  }

  CAbstractControlAgentPtr mAgent{new CNetworkWakableOperationAgent()};
};

TEST_F(ServerRegistrationTest, TakenPortMovesTheRegistration) {
  // The taken port is held by the test itself: held by someone else, it
  // could come free before the registration tries it. Other programs
  // (parallel tests) may hold the next ports: the first retry's port is
  // fixed, where the registration lands is the first free one after it.
  struct {
    uint16_t taken;
    uint16_t firstRetry;
  } const cases[] = {{9372, 9373}, {9373, 9372}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken);
    const CNetworkListeningSocketPtr held = HoldTcpPort(c.taken);
    if (!held) GTEST_SKIP() << "another program holds port " << c.taken;
    CNetworkBonjourServiceDetails details = MakeServiceDetails(nullptr, "phone", nullptr, nullptr, 0);
    details = CNetworkBonjourServiceDetails(c.taken, "", details.GetTXTRecord());
    ZPServerRegistrationPtr registration;
    ASSERT_EQ(ZPServerRegistration::MakeWithoutBindErrors(registration, mLogger, mAgent,
                                                          MakeServiceRegistration("phone", false),
                                                          details, 1, 17, 0, nullptr),
              0);
    ASSERT_TRUE(registration);
    const uint16_t port = registration->GetListeningAddress(false).GetPort();
    EXPECT_NE(port, c.taken);
    EXPECT_TRUE(registration->GetListeningSocket(false));
    EXPECT_EQ(FirstRetry(), c.firstRetry);
    EXPECT_GE(CountLines("with hard mode false flags 0 and local registration optional."), 1u);
    // Published at the port it listens on; registered once the daemon says so.
    void* publication = mFake.Latest(kFakeDnssdRegister);
    ASSERT_NE(publication, nullptr);
    EXPECT_EQ(mFake.Call(publication).networkPort, static_cast<uint16_t>((port >> 8) | (port << 8)));
    EXPECT_EQ(registration->GetResult(), 1);
    ASSERT_TRUE(mFake.Post(publication, FakeRegisterReply(0, "phone", "local.")));
    EXPECT_TRUE(WaitUntil([&] { return registration->GetResult() == 0; }));
    mRecorder->Clear();
  }
}

TEST_F(ServerRegistrationTest, FailuresAreItsResult) {
  // Nothing to register.
  const ZPServerRegistrationPtr empty(new ZPServerRegistration(
      mLogger, CNetworkBonjourRegistration(), CNetworkBonjourServiceDetails(), mAgent, 0, 0, nullptr));
  EXPECT_EQ(empty->GetResult(), kResultFail);
  // A refused publication.
  const ZPServerRegistrationPtr refused(new ZPServerRegistration(
      mLogger, MakeServiceRegistration("phone", false),
      MakeServiceDetails(nullptr, "phone", nullptr, nullptr, 0), nullptr, 0, 0, nullptr));
  ASSERT_TRUE(mFake.Post(mFake.Latest(kFakeDnssdRegister), FakeRegisterReply(-65548, "", "")));
  EXPECT_TRUE(WaitUntil([&] { return refused->GetResult() == -65548; }));
  EXPECT_EQ(refused->GetResult(), -65548);
  // No logger or agent: nothing is tried.
  ZPServerRegistrationPtr out;
  EXPECT_EQ(ZPServerRegistration::MakeWithoutBindErrors(out, mLogger, nullptr,
                                                        MakeServiceRegistration("p", false),
                                                        CNetworkBonjourServiceDetails(), 1, 17, 0,
                                                        nullptr),
            kResultFail);
}

}  // namespace
