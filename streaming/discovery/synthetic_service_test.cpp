#include "streaming/discovery/synthetic_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streaming/discovery/testing/scripted_browser.h"

namespace {

TEST(SyntheticResolvingService, KeepsItsIdsAndSkipsOnlyTheUnsetAddress) {
  const ZPServiceSessionID basic(2, "b", "[B]", 0);
  const ZPServiceSessionID ideal(10, "i", "[I]", 5);
  const ZPServiceAddress unset;
  const ZPServiceAddress noneOnInterface0(CNetworkAddress(), 0, 0);
  const ZPServiceAddress real(CNetworkAddress::Parse("10.1.2.3:99"), 5, 3);

  CCountedPtr<ZPSyntheticResolvingService> both(
      new ZPSyntheticResolvingService(nullptr, basic, ideal, unset, real));
  EXPECT_EQ(both->GetResult(), 0);
  EXPECT_EQ(PrintedAddresses(*both), "List<ZPServiceAddress> = { [10.1.2.3:99 SRef:5 Intf:3] }");
  EXPECT_EQ(PrintedSessionID(both->GetSessionID(ZPSessionIDKind::Preferred)), "[Type:10 ID:[I]:@:5]");
  EXPECT_EQ(PrintedSessionID(both->GetSessionID(ZPSessionIDKind::Basic)), "[Type:2 ID:[B]:@:0]");
  EXPECT_EQ(PrintedSessionID(both->GetSessionID(static_cast<ZPSessionIDKind>(7))), "[Type:10 ID:[I]:@:5]");

  CCountedPtr<ZPSyntheticResolvingService> basicOnly(
      new ZPSyntheticResolvingService(nullptr, basic, noneOnInterface0, unset));
  EXPECT_EQ(PrintedAddresses(*basicOnly),
            "List<ZPServiceAddress> = { [255.255.255.255 SRef:0 Intf:0] }");
  EXPECT_EQ(PrintedSessionID(basicOnly->GetSessionID(ZPSessionIDKind::Preferred)), "[Type:2 ID:[B]:@:0]");
  EXPECT_EQ(PrintedSessionID(basicOnly->GetSessionID(ZPSessionIDKind::Ideal)), "[None]");

  basicOnly->SetInterfaceIndex(1);
  EXPECT_STREQ(basicOnly->GetInterfaceName().GetText(), "eth1");
  EXPECT_EQ(basicOnly->GetProtocolVersion(), 2u);
  CStringBuilder text;
  basicOnly->Print(text);
  EXPECT_STREQ(text.GetText(),
               "[Result:0 BasicID:[Type:2 ID:[B]:@:0] IdealID:[None] Addresses:List<"
               "ZPServiceAddress> = { [255.255.255.255 SRef:0 Intf:0] } InterfaceIndex:1]");
}

// The browser lists its eight services once, in the scripted order, and keeps
// them until it is released.
TEST(SyntheticServiceBrowser, ListsTheEightScriptedServices) {
  CCountedPtr<ZPSyntheticServiceBrowser> browser(new ZPSyntheticServiceBrowser(nullptr));
  CRecordingServiceNotifierPtr notifier(new CRecordingServiceNotifier);
  browser->AddServiceNotifier(notifier);
  ZPServiceBrowserHandle handle;
  ASSERT_EQ(MakeServiceBrowserHandle(handle, ZPServiceBrowserPtr(browser)), 0);
  ASSERT_TRUE(notifier->WaitForCount(8));
  EXPECT_TRUE(browser->IsBrowsing());
  EXPECT_EQ(browser->GetServiceCount(), 8);

  struct Expected {
    const char* preferred;
    const char* basic;
    int32_t interfaceIndex;
    const char* addresses;
  };
  const Expected expected[] = {
      {"[Type:10 ID:[XOI:%:foo-asdasd-asdasd-ideal]:@:7b]", "[Type:2 ID:[XOB:%:foo.asdasd.basic]:@:0]",
       0, "[192.168.1.55:1234 SRef:123 Intf:0], [224.0.12.34:1234 SRef:123 Intf:0]"},
      {"[Type:10 ID:[XOI:%:foo-asdasd-asdasd-ideal]:@:1c8]",
       "[Type:2 ID:[XOB:%:foo.asdasd.basic]:@:0]", 0,
       "[192.168.1.88:1234 SRef:456 Intf:0], [224.0.56.78:1234 SRef:456 Intf:0]"},
      {"[Type:10 ID:[XOI:%:bar-asdasd-asdasd-ideal]:@:3e8]",
       "[Type:2 ID:[XOB:%:bar.asdasd.basic]:@:0]", 0,
       "[192.168.1.99:1234 SRef:1000 Intf:0], [224.0.90.101:1234 SRef:1000 Intf:0]"},
      {"[Type:10 ID:[XOI:%:bar-asdasd-asdasd-ideal]:@:3e8]",
       "[Type:2 ID:[XOB:%:bar.asdasd.basic]:@:0]", 1,
       "[192.168.1.99:1234 SRef:1000 Intf:1], [224.0.90.101:1234 SRef:1000 Intf:1]"},
      {"[Type:10 ID:[XOI:%:evil-foo-asdasd-asdasd-ideal]:@:7b]",
       "[Type:2 ID:[XOB:%:foo.asdasd.basic]:@:0]", 0,
       "[192.168.1.101:1234 SRef:123 Intf:0], [224.0.200.1:1234 SRef:123 Intf:0]"},
      {"[Type:10 ID:[XOI:%:evil-foo-asdasd-asdasd-ideal]:@:1c8]",
       "[Type:2 ID:[XOB:%:foo.asdasd.basic]:@:0]", 0,
       "[192.168.1.102:9999 SRef:456 Intf:0], [224.0.200.2:9999 SRef:456 Intf:0]"},
      {"[Type:2 ID:[XOB:%:baz.asdasd.basic]:@:0]", "[Type:2 ID:[XOB:%:baz.asdasd.basic]:@:0]", 0,
       "[192.168.1.123:4848 SRef:0 Intf:0], [224.0.222.22:4848 SRef:0 Intf:0]"},
      {"[Type:2 ID:[XOB:%:baz.asdasd.basic]:@:0]", "[Type:2 ID:[XOB:%:baz.asdasd.basic]:@:0]", 1,
       "[192.168.1.123:4848 SRef:0 Intf:1], [224.0.222.22:4848 SRef:0 Intf:1]"},
  };
  const auto services = browser->GetServices();
  ASSERT_EQ(services.size(), 8u);
  int32_t i = 0;
  for (const auto& service : services) {
    SCOPED_TRACE(i);
    const Expected& e = expected[i++];
    EXPECT_EQ(PrintedSessionID(service->GetSessionID(ZPSessionIDKind::Preferred)), e.preferred);
    EXPECT_EQ(PrintedSessionID(service->GetSessionID(ZPSessionIDKind::Basic)), e.basic);
    EXPECT_EQ(service->GetInterfaceIndex(), e.interfaceIndex);
    EXPECT_EQ(PrintedAddresses(*service), std::string("List<ZPServiceAddress> = { ") + e.addresses + " }");
    EXPECT_EQ(service->GetResult(), 0);
  }
  EXPECT_STREQ(browser->GetServiceName("[XOI:%:bar-asdasd-asdasd-ideal]", false).GetText(),
               "Bar Serv ");
  EXPECT_STREQ(browser->GetServiceName("[XOB:%:baz.asdasd.basic]", false).GetText(), "bazserv");

  handle = nullptr;  // aborted: nothing is removed
  EXPECT_EQ(notifier->Count(), 8u);
  EXPECT_EQ(browser->GetServices().size(), 8u);
}

}  // namespace
