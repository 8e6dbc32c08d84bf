#include "streaming/discovery/discovery_assembly.h"

#include <gtest/gtest.h>

#include <string>

#include "net/dnssd/dnssd_library.h"
#include "net/testing/usbmuxd_test_fixture.h"
#include "streaming/discovery/direct_service_browser.h"
#include "streaming/discovery/merged_service_browser.h"
#include "streaming/discovery/testing/direct_phone_fixture.h"
#include "streaming/discovery/testing/scripted_browser.h"

namespace {

using namespace usbmuxd_test;

// The assembled browser in a program whose DNS-SD library is missing, with
// the fake usbmuxd service and the scripted phone.
class DiscoveryAssemblyTest : public DirectPhoneTest {
 protected:
  void SetUp() override {
    DirectPhoneTest::SetUp();
    DnssdUseLibraryForTesting("/nonexistent/libdns_sd-missing.so");
    ASSERT_TRUE(mUsbmuxd.Start()) << mUsbmuxd.GetError();
    SetUsbmuxdServiceAddressForTesting(&mUsbmuxd.GetAddress());
    mUsbmuxd.Script(Steps({Expect(), Send({Result(0)}), Mark("listening"), Gate("end")}));
  }
  void TearDown() override {
    mHandle = nullptr;
    mUsbmuxd.Release("end");
    SetUsbmuxdServiceAddressForTesting(nullptr);
    mUsbmuxd.Stop();
    DnssdUseLibraryForTesting(nullptr);
    DirectPhoneTest::TearDown();
  }
  size_t CountOwnLines(const std::string& text) {
    size_t count = 0;
    for (const auto& line : mRecorder->Lines()) count += line.text.find(text) != std::string::npos;
    return count;
  }

  CUsbmuxdFakeService mUsbmuxd;
  ZPServiceBrowserHandle mHandle;
  CRecordingServiceNotifierPtr mNotifier{new CRecordingServiceNotifier};
};

TEST_F(DiscoveryAssemblyTest, DirectAndUsbRunWithoutDNSSD) {
  Greet("txt=ZPr:2,N:UGhvbmU,V:AAECAwQFBgcICQoLDA0ODw,D:A7AwpiopKJ");
  mHandle = ZPMakeMergedBonjourResolvingServiceBrowser(mLogger, nullptr);
  ASSERT_TRUE(mHandle);
  auto* merged = dynamic_cast<ZPMergedServiceBrowser*>(mHandle->GetOperation().Get());
  ASSERT_NE(merged, nullptr);
  merged->AddServiceNotifier(CCountedPtr<ZPServiceNotifier>(mNotifier.Get()));

  // A phone at a known address, added as the channel client adds it.
  const CCountedObjectPtr spec(new ZPDirectServiceSpecCarrier(DirectTestSpec({mPhone.GetAddress()})));
  EXPECT_EQ(ZPAddActuationToMergedBrowser(mHandle, kDirectSpecActuatorCode, spec), 0);
  ASSERT_TRUE(mNotifier->WaitForCount(1));
  EXPECT_EQ(mNotifier->Events()[0], "+[USID:%:00010203-0405-0607-0809-0a0b0c0d0e0f:%:0:%:0]");

  // USB discovery listens; the DNS-SD browser fails (its browse cannot
  // start without the library) and is reported.
  EXPECT_TRUE(mUsbmuxd.WaitMark("listening"));
  EXPECT_TRUE(WaitUntil([&] {
    return CountOwnLines("started actuation for DirectServiceBrowser") >= 1 &&
           CountOwnLines("started actuation for Usbmuxd") >= 1 &&
           CountOwnLines("detected new failure, error") >= 1;
  }));
  EXPECT_EQ(CountOwnLines("detected new failure"), CountOwnLines(") for Bonjour."));

  // Removing the service description's actuation takes the phone away again.
  EXPECT_EQ(ZPRemoveActuationFromMergedBrowser(mHandle, kDirectSpecActuatorCode, spec), 0);
  ASSERT_TRUE(mNotifier->WaitForCount(2));
  EXPECT_EQ(mNotifier->Events()[1][0], '-');
}

TEST_F(DiscoveryAssemblyTest, HandleFunctions) {
  EXPECT_EQ(ZPAddActuationToMergedBrowser(nullptr, kDirectSpecActuatorCode, nullptr), kResultPointer);
  EXPECT_EQ(ZPRemoveActuationFromMergedBrowser(nullptr, kDirectSpecActuatorCode, nullptr),
            kResultPointer);
  ZPFreezeMergedBonjourResolvingServiceBrowser(nullptr);
  EXPECT_EQ(mRecorder->Lines().size(), 0u);

  mHandle = ZPMakeMergedBonjourResolvingServiceBrowser(mLogger, nullptr);
  ASSERT_TRUE(mHandle);
  // Twice each: only the first one acts and logs.
  ZPDefrostMergedBonjourResolvingServiceBrowser(mHandle, 0);
  ZPFreezeMergedBonjourResolvingServiceBrowser(mHandle);
  ZPFreezeMergedBonjourResolvingServiceBrowser(mHandle);
  EXPECT_EQ(CountOwnLines("Freezing merged service browser."), 1u);
  ZPDefrostMergedBonjourResolvingServiceBrowser(mHandle, 0);
  ZPDefrostMergedBonjourResolvingServiceBrowser(mHandle, 0);
  EXPECT_EQ(CountOwnLines("Defrosting merged service browser."), 1u);

  // An unknown code is refused and logged.
  EXPECT_LT(ZPAddActuationToMergedBrowser(mHandle, MakeAtomCode("NONE"), nullptr), 0);
  EXPECT_EQ(CountOwnLines("adding actuation (1313820229) to merged service browser."), 1u);
  // A 'DSPC' without a service description: refused when it starts.
  EXPECT_EQ(ZPAddActuationToMergedBrowser(mHandle, kDirectSpecActuatorCode, nullptr), 0);
  EXPECT_TRUE(WaitUntil([&] { return CountOwnLines("starting actuation for DirectServiceSpec") >= 1; }));
}

}  // namespace
