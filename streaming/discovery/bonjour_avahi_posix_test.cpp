// Discovery against a real avahi-daemon (a private one, net/testing/
// private_avahi_posix.h), checked with Avahi's own tools: our server registration
// as avahi-browse sees it, and phones published with avahi-publish as the
// DNS-SD resolving browser finds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "net/network_listening_socket.h"
#include "net/network_socket_factory.h"
#include "net/network_wakable_operation_agent.h"
#include "net/net_socket_results.h"
#include "net/testing/private_avahi_posix.h"
#include "net/testing/test_ports.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "streaming/discovery/bonjour_service.h"
#include "streaming/discovery/server_registration.h"
#include "streaming/discovery/testing/scripted_browser.h"

namespace {

using namespace private_avahi;

class BonjourAvahiTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { StartDaemon(); }
  static void TearDownTestSuite() { StopDaemon(); }
  void SetUp() override {
    if (!SkipReason().empty()) GTEST_SKIP() << SkipReason();
    ASSERT_TRUE(DnssdIsLibraryLoaded()) << "libdns_sd.so.1 (libavahi-compat-libdnssd1) is missing";
    InitNetworkSocketStatics();
    InitPOSIXSocketStatics();
  }
  void TearDown() override {
    EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
  }

  size_t CountLines(const std::string& text) {
    size_t count = 0;
    for (const auto& line : mRecorder->Lines()) count += line.text.find(text) != std::string::npos;
    return count;
  }

  CCountedPtr<CRecordingLogger> mRecorder{new CRecordingLogger};
  CCountedPtr<CRelayLogger> mLogger{mRecorder.Get()};
};

TEST_F(BonjourAvahiTest, RegistrationOnATakenPortIsSeenAtTheNextOne) {
  // 9372 is taken by the test itself: taken by someone else, it could come
  // free before the registration tries it.
  const CNetworkListeningSocketPtr holder = HoldTcpPort(9372);
  if (!holder) GTEST_SKIP() << "another program holds port 9372";
  ZPServerRegistrationPtr registration;
  ASSERT_EQ(ZPServerRegistration::MakeWithoutBindErrors(
                registration, mLogger, CAbstractControlAgentPtr(new CNetworkWakableOperationAgent()),
                MakeServiceRegistration("TarnixRegistered", false),
                MakeServiceDetails(nullptr, "Tarnix Registered", nullptr, nullptr, 0), 1, 17, 0,
                nullptr),
            0)
      << mRecorder->Joined();
  ASSERT_TRUE(WaitUntil([&] { return registration->GetResult() != 1; }));
  ASSERT_EQ(registration->GetResult(), 0) << mRecorder->Joined();

  std::vector<std::string> fields;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string output = Capture("timeout 20 avahi-browse -rpt _calzephrin._tcp 2>/dev/null");
    for (const std::string& line : Split(output, '\n')) {
      std::vector<std::string> parts = Split(line, ';');
      if (parts.size() >= 10 && parts[0] == "=" && parts[3] == "TarnixRegistered") {
        fields = parts;
        return true;
      }
    }
    return false;
  }));
  // Moved off the taken port (to 9373, or further when another program
  // holds that too), and advertised where it listens.
  const uint16_t port = registration->GetListeningAddress(false).GetPort();
  EXPECT_NE(port, 9372);
  EXPECT_EQ(fields[8], std::to_string(port));
  // It tried 9373 first (where it landed depends on who holds 9373 and on).
  constexpr const char* kRetry = "Previous bind attempt failed, retrying at [Port:";
  const auto lines = mRecorder->Lines();
  const auto firstRetry = std::find_if(lines.begin(), lines.end(), [&](const auto& line) {
    return line.text.find(kRetry) != std::string::npos;
  });
  ASSERT_NE(firstRetry, lines.end());
  EXPECT_EQ(std::atoi(firstRetry->text.c_str() + firstRetry->text.find(kRetry) + std::strlen(kRetry)), 9373)
      << firstRetry->text;
  EXPECT_NE(fields[9].find("\"ZPr=2\""), std::string::npos) << fields[9];
  EXPECT_NE(fields[9].find("\"D="), std::string::npos) << fields[9];
}

TEST_F(BonjourAvahiTest, PublishedPhonesAreResolvedOrFilteredOut) {
  const CCountedPtr<ZPBonjourResolvingServiceBrowser> browser(
      new ZPBonjourResolvingServiceBrowser(mLogger, MakeServiceRegistration(nullptr, false)));
  const CRecordingServiceNotifierPtr notifier(new CRecordingServiceNotifier);
  browser->AddServiceNotifier(CCountedPtr<ZPServiceNotifier>(notifier.Get()));
  ZPServiceBrowserHandle handle;
  ASSERT_EQ(MakeServiceBrowserHandle(handle, CCountedPtr<ZPServiceBrowser>(browser.Get())), 0);

  CChildGuard phone{Spawn({"avahi-publish", "-s", "TarnixPhone", "_calzephrin._tcp", "9372",
                           "ZPr=2", "N=UGhvbmU", "V=AAECAwQFBgcICQoLDA0ODw", "D=A7AwpiopKJ"})};
  CChildGuard old{Spawn({"avahi-publish", "-s", "TarnixOld", "_calzephrin._tcp", "65534", "ZPr=1"})};
  ASSERT_GT(phone.pid, 0);
  ASSERT_GT(old.pid, 0);

  // Other services of the type may be about (a registration of another
  // test being withdrawn): the phone is looked for by its device id.
  const char* const kPhoneID = "[USID:%:00010203-0405-0607-0809-0a0b0c0d0e0f:%:0:%:0]";
  const ZPResolvingServicePtr service =
      browser->WaitForService(kPhoneID, UlqTimeout<0>::FromNow(kGenerousNs));
  ASSERT_TRUE(service) << mRecorder->Joined();
  EXPECT_STREQ(service->GetSessionID(ZPSessionIDKind::Preferred).mName.GetText(), "Phone");
  const ZPServiceAddressList addresses = service->GetAddresses();
  ASSERT_FALSE(addresses.empty());
  for (const ZPServiceAddress& address : addresses) {
    EXPECT_EQ(address.mAddress.GetPort(), 9372);
    EXPECT_EQ(address.mSessionRef, 16610366765306505);
  }
  EXPECT_TRUE(WaitUntil([&] { return CountLines("Filtering out 'please upgrade' resolution: ") >= 1; }));
  for (const auto& listed : browser->GetServices()) {
    EXPECT_STRNE(listed->GetRegistration().GetName(), "TarnixOld");
  }

  // The phone goes away: so does its service.
  StopChild(phone.pid);
  phone.pid = -1;
  EXPECT_TRUE(WaitUntil([&] {
    for (const std::string& event : notifier->Events()) {
      if (event == std::string("-") + kPhoneID) return true;
    }
    return false;
  })) << mRecorder->Joined();
  handle = nullptr;
  EXPECT_TRUE(WaitUntil([&] { return browser->GetReferenceCount() == 1; }));
}

}  // namespace
