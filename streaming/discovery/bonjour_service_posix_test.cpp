// The DNS-SD resolving browser against the fake DNS-SD library, which lets
// a test answer every browse, resolve and address lookup itself.
#include "streaming/discovery/bonjour_service.h"

#include <gtest/gtest.h>

#include <string>

#include "base/objects/safe_new.h"
#include "net/testing/dnssd_session_fixture.h"
#include "streaming/discovery/merged_service_browser.h"
#include "streaming/discovery/testing/scripted_browser.h"

namespace {

std::string WireTXT(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  CNetworkBonjourTXTRecord record;
  for (const auto& [key, value] : pairs) record.Append(CNetworkBonjourTXTPair(key, value));
  const CStringBuilder wire = record.Encode();
  return std::string(wire.GetText(), static_cast<size_t>(wire.GetLength()));
}

const uint8_t kPhoneIPv4[4] = {192, 168, 1, 20};

class BonjourBrowserTest : public CDnssdFakeSessionTest {
 protected:
  void SetUp() override {
    CDnssdFakeSessionTest::SetUp();
    mBrowser = CCountedPtr<ZPBonjourResolvingServiceBrowser>(
        new ZPBonjourResolvingServiceBrowser(mLogger, MakeServiceRegistration(nullptr, false)));
    mBrowser->AddServiceNotifier(CCountedPtr<ZPServiceNotifier>(mNotifier.Get()));
    ASSERT_EQ(MakeServiceBrowserHandle(mHandle, CCountedPtr<ZPServiceBrowser>(mBrowser.Get())), 0);
    ASSERT_TRUE(WaitUntil([&] { return mFake.Latest(kFakeDnssdBrowse) != nullptr; }));
  }
  void TearDown() override {
    mHandle = nullptr;
    // The browser's thread lets go of it after it ended.
    if (mBrowser) {
      EXPECT_TRUE(WaitUntil([&] { return mBrowser->GetReferenceCount() == 1; }));
    }
    mBrowser = nullptr;
    CDnssdFakeSessionTest::TearDown();
  }

  // Reports (or, without add, withdraws) the registration "name".
  void Browse(const char* name, bool add) {
    ASSERT_TRUE(mFake.Post(mFake.Latest(kFakeDnssdBrowse),
                           FakeBrowseReply(add ? kDNSServiceFlagsAdd : 0, 1, name,
                                           "_calzephrin._tcp.", "local.")));
  }
  // The n-th session of kind made (from 0), once it exists: the newest.
  void* Session(int32_t kind, int32_t n) {
    EXPECT_TRUE(WaitUntil([&] { return mFake.createdCount(kind) > n; }));
    return mFake.Latest(kind);
  }

  CCountedPtr<ZPBonjourResolvingServiceBrowser> mBrowser;
  ZPServiceBrowserHandle mHandle;
  CRecordingServiceNotifierPtr mNotifier{new CRecordingServiceNotifier};
};

TEST_F(BonjourBrowserTest, ResolvesLooksUpTheRepliesInTurnAndListsThePhone) {
  Browse("Phone", true);
  void* resolve = Session(kFakeDnssdResolve, 0);
  // Two replies: the TXT records of both are read; the first host fails its
  // lookup, the second is looked up next.
  ASSERT_TRUE(mFake.Post(resolve, FakeResolveReply(kDNSServiceFlagsMoreComing, 1, "bad.local.", 9372,
                                                   WireTXT({{"ZPr", "2"}, {"N", "UGhvbmU"}}))));
  ASSERT_TRUE(mFake.Post(resolve, FakeResolveReply(0, 1, "phone.local.", 9373,
                                                   WireTXT({{"V", "AAECAwQFBgcICQoLDA0ODw"},
                                                            {"D", "A7AwpiopKJ"}}))));
  ASSERT_TRUE(mFake.Post(Session(kFakeDnssdGetAddrInfo, 0),
                         FakeAddressReply(0, 1, 0, nullptr, 0, -65537)));
  void* lookup = Session(kFakeDnssdGetAddrInfo, 1);
  EXPECT_STREQ(mFake.Call(lookup).host, "phone.local.");
  ASSERT_TRUE(mFake.Post(lookup, FakeAddressReply(kDNSServiceFlagsAdd, 1, 4, kPhoneIPv4, 120)));

  ASSERT_TRUE(mNotifier->WaitForCount(1));
  EXPECT_EQ(mNotifier->Events()[0], "+[USID:%:00010203-0405-0607-0809-0a0b0c0d0e0f:%:0:%:0]");
  EXPECT_EQ(CountLines("attempting Bonjour lookup, trying next."), 1u);
  const ZPResolvingServicePtr service = mBrowser->WaitForServiceAt(0, UlqTimeout<0>(INT64_MIN));
  ASSERT_TRUE(service);
  EXPECT_STREQ(service->GetSessionID(ZPSessionIDKind::Preferred).mName.GetText(), "Phone");
  EXPECT_EQ(service->GetProtocolVersion(), 2u);
  const ZPServiceAddressList addresses = service->GetAddresses();
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses.front(),
            ZPServiceAddress(CNetworkAddress("192.168.1.20:9373"), 16610366765306505, 1));
  // The basic id stays the registration's.
  EXPECT_STREQ(service->GetSessionID(ZPSessionIDKind::Basic).mID.GetText(),
               "[UBID:%:Phone:%:_calzephrin._tcp.:%:1:%:local.]");

  // Withdrawn: the listed service leaves on a later pass.
  Browse("Phone", false);
  ASSERT_TRUE(mNotifier->WaitForCount(2));
  EXPECT_EQ(mNotifier->Events()[1][0], '-');
  EXPECT_TRUE(WaitUntil([&] { return mBrowser->GetServiceCount() == 0; }));
}

TEST_F(BonjourBrowserTest, RegistrationsThatNeverList) {
  // A "please upgrade" second reply fails the whole service.
  Browse("Old", true);
  void* resolve = Session(kFakeDnssdResolve, 0);
  ASSERT_TRUE(mFake.Post(resolve, FakeResolveReply(kDNSServiceFlagsMoreComing, 1, "old.local.", 9372,
                                                   WireTXT({{"ZPr", "2"}}))));
  ASSERT_TRUE(mFake.Post(resolve, FakeResolveReply(0, 1, "old.local.", 65534, WireTXT({{"ZPr", "1"}}))));
  EXPECT_TRUE(WaitForLine("failed with result -1946025977."));  // 0x8C020007
  EXPECT_EQ(CountLines("Filtering out 'please upgrade' resolution: "), 1u);

  // A failed resolution.
  Browse("Broken", true);
  ASSERT_TRUE(mFake.Post(Session(kFakeDnssdResolve, 1),
                         FakeResolveReply(0, 1, "", 0, "", -65540)));
  EXPECT_TRUE(WaitForLine("Bonjour resolution failed with error -65540"));

  // Withdrawn while its resolution runs: dropped, never resolved.
  Browse("Gone", true);
  Session(kFakeDnssdResolve, 2);
  Browse("Gone", false);
  EXPECT_TRUE(WaitUntil([&] {
    CStringBuilder text;
    mBrowser->Print(text);
    return std::string(text.GetText()).find("Pending:List<ZPBonjourResolvingServicePtr> = { }") !=
           std::string::npos;
  }));
  EXPECT_EQ(mNotifier->Count(), 0u);
  EXPECT_EQ(mBrowser->GetServiceCount(), 0);
}

TEST_F(BonjourBrowserTest, ActuatorReportsAFailedBrowse) {
  ZPServiceBrowserHandle handle;
  const ZPMergedServiceBrowserPtr none;
  EXPECT_EQ(BonjourMergedBrowserActuator().CheckActuation(handle, none, handle, nullptr), kResultPointer);
  EXPECT_EQ(BonjourMergedBrowserActuator().CheckActuation(mHandle, none, handle, nullptr), 0);
  // A browse that cannot start (the daemon refuses it) fails the actuation.
  mFake.setStartError(-65563);
  const CCountedPtr<ZPServiceBrowser> refused(
      new ZPBonjourResolvingServiceBrowser(mLogger, MakeServiceRegistration(nullptr, false)));
  ZPServiceBrowserHandle refusedHandle;
  ASSERT_EQ(MakeServiceBrowserHandle(refusedHandle, refused), 0);
  EXPECT_EQ(BonjourMergedBrowserActuator().CheckActuation(refusedHandle, none, handle, nullptr), -65563);
  mFake.setStartError(0);
  // Its thread lets go of it after it ended: it goes here, not during exit.
  refusedHandle = nullptr;
  EXPECT_TRUE(WaitUntil([&] { return refused->GetReferenceCount() == 1; }));
}

}  // namespace
