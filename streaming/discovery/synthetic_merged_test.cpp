// The eight synthetic services through a merged browser: the expected four
// merged services are worked out by hand from the merge rules, not from the
// merging code.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "streaming/discovery/merged_service_browser.h"
#include "streaming/discovery/synthetic_service.h"
#include "streaming/discovery/testing/scripted_browser.h"

namespace {

std::string PrintedWithName(const ZPServiceSessionID& id) {
  return PrintedSessionID(id) + " " + id.mName.GetText();
}

// Whether the browser lists count merged services of two addresses per
// path each (every upstream service merged).
bool AllMerged(ZPMergedServiceBrowser& browser, size_t count) {
  const auto services = browser.GetServices();
  if (services.size() != count) return false;
  for (const auto& service : services) {
    if (service->GetAddresses().size() != 4) return false;
  }
  return true;
}

TEST(SyntheticThroughMergedBrowser, GivesFourMergedServices) {
  ASSERT_EQ(SyntheticServiceBrowserActuator().GetCode(), kSyntheticActuatorCode);
  // A grace period that would show if it applied: with the synthetic browser
  // as the only upstream browser there is none.
  ZPMergedServiceBrowserPtr browser(
      new ZPMergedServiceBrowser(nullptr, 500 * 1000 * 1000, 1000 * 1000 * 1000));
  CRecordingServiceNotifierPtr notifier(new CRecordingServiceNotifier);
  browser->AddServiceNotifier(notifier);
  ZPServiceBrowserHandle handle;
  ASSERT_EQ(MakeServiceBrowserHandle(handle, ZPServiceBrowserPtr(browser)), 0);
  ASSERT_EQ(browser->AddActuation(kSyntheticActuatorCode, nullptr), 0);

  const UlqTimeout<0> deadline = UlqTimeout<0>::FromNowMilliseconds(20000);
  while (!AllMerged(*browser, 4) && !deadline.HasExpired()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(AllMerged(*browser, 4));

  const char* const foo = "[XOI:%:foo-asdasd-asdasd-ideal]";
  const char* const bar = "[XOI:%:bar-asdasd-asdasd-ideal]";
  const char* const evil = "[XOI:%:evil-foo-asdasd-asdasd-ideal]";
  const char* const baz = "[XOB:%:baz.asdasd.basic]";
  // Announced once per phone, in the order the phones were first found.
  EXPECT_EQ(notifier->Events(), (std::vector<std::string>{std::string("+") + foo,
                                                          std::string("+") + bar,
                                                          std::string("+") + evil,
                                                          std::string("+") + baz}));

  struct Expected {
    std::string sessionID;  // printed, then the name
    std::string addresses;
    const char* interfaceName;
  };
  const Expected expected[] = {
      // The run with the larger session reference speaks for Foo.
      {"[Type:10 ID:" + std::string(foo) + ":@:1c8] Foo Serv ",
       "[192.168.1.55:1234 SRef:123 Intf:0], [224.0.12.34:1234 SRef:123 Intf:0], "
       "[192.168.1.88:1234 SRef:456 Intf:0], [224.0.56.78:1234 SRef:456 Intf:0]",
       "eth0"},
      // One phone on two interfaces.
      {"[Type:10 ID:" + std::string(bar) + ":@:3e8] Bar Serv ",
       "[192.168.1.99:1234 SRef:1000 Intf:0], [224.0.90.101:1234 SRef:1000 Intf:0], "
       "[192.168.1.99:1234 SRef:1000 Intf:1], [224.0.90.101:1234 SRef:1000 Intf:1]",
       "eth0,eth1"},
      // Claims Foo's basic id, but its own ideal id decides: kept apart.
      {"[Type:10 ID:" + std::string(evil) + ":@:1c8] Evil Foo Serv ",
       "[192.168.1.101:1234 SRef:123 Intf:0], [224.0.200.1:1234 SRef:123 Intf:0], "
       "[192.168.1.102:9999 SRef:456 Intf:0], [224.0.200.2:9999 SRef:456 Intf:0]",
       "eth0"},
      // Only basic ids: joined by them; the first one found speaks.
      {"[Type:2 ID:" + std::string(baz) + ":@:0] bazserv",
       "[192.168.1.123:4848 SRef:0 Intf:0], [224.0.222.22:4848 SRef:0 Intf:0], "
       "[192.168.1.123:4848 SRef:0 Intf:1], [224.0.222.22:4848 SRef:0 Intf:1]",
       "eth0,eth1"},
  };
  const auto services = browser->GetServices();
  int32_t i = 0;
  for (const auto& service : services) {
    SCOPED_TRACE(i);
    const Expected& e = expected[i++];
    EXPECT_EQ(PrintedWithName(service->GetSessionID(ZPSessionIDKind::Preferred)), e.sessionID);
    EXPECT_EQ(PrintedAddresses(*service), "List<ZPServiceAddress> = { " + e.addresses + " }");
    EXPECT_STREQ(service->GetInterfaceName().GetText(), e.interfaceName);
    EXPECT_EQ(service->GetProtocolVersion(), 2u);
    EXPECT_EQ(service->GetResult(), 0);
  }
  // A lookup by Foo's basic id finds Foo, the first phone claiming it.
  EXPECT_EQ(browser->FindService("[XOB:%:foo.asdasd.basic]", true, nullptr), services.front());

  browser->RemoveServiceNotifier(notifier);
  handle = nullptr;
}

}  // namespace
