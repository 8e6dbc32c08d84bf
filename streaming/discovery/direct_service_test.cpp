#include "streaming/discovery/direct_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/objects/safe_new.h"
#include "streaming/discovery/testing/direct_phone_fixture.h"
#include "streaming/discovery/testing/scripted_browser.h"

namespace {

// "N" Kitchen, a device id and a session reference (16610366765306505).
constexpr const char* kPhoneTXT = "txt=ZPr:2,N:S2l0Y2hlbg,V:AAECAwQFBgcICQoLDA0ODw,D:A7AwpiopKJ";
constexpr int64_t kPhoneReference = 16610366765306505;

class DirectServiceTest : public DirectPhoneTest {
 protected:
  ZPDirectServicePtr Make(const ZPDirectServiceSpec& spec, UlqResult* code = nullptr) {
    TSafeNewRecord<ZPDirectService> record;
    const UlqResult made = SafeNew(record, mLogger, spec);
    if (code != nullptr) *code = made;
    return ZPDirectServicePtr(record.object);
  }
  // Polls GetResult as the browser does until it settles.
  static UlqResult Settle(ZPDirectService& service) {
    UlqResult result = 1;
    EXPECT_TRUE(WaitUntil([&] { return (result = service.GetResult()) != 1; }));
    return result;
  }
  std::string Logins(size_t count) {
    return mPhone.Command("logins " + std::to_string(count));
  }
};

TEST_F(DirectServiceTest, GreetsAndResolvesFromTheRegistration) {
  Greet(kPhoneTXT);
  const ZPDirectServicePtr service = Make(DirectTestSpec({mPhone.GetAddress()}));
  ASSERT_TRUE(service);
  // Before the registration: the address's basic id only.
  EXPECT_EQ(service->GetSessionID(ZPSessionIDKind::Ideal).mType, kSessionIDTypeNone);
  CStringBuilder basic;
  basic << "[UAID:%:Zephrin source:%:" << mPhone.GetAddress() << "]";
  EXPECT_STREQ(service->GetSessionID(ZPSessionIDKind::Preferred).mID.GetText(), basic.GetText());
  EXPECT_TRUE(service->GetAddresses().empty());

  ASSERT_EQ(Settle(*service), 0);
  // The phone checked both answers: operation 1, then any (-1).
  EXPECT_EQ(Logins(2), "ok 1:0 -1:0");
  const ZPServiceSessionID id = service->GetSessionID(ZPSessionIDKind::Preferred);
  EXPECT_EQ(id.mType, kSessionIDTypeDirectIdeal);
  EXPECT_STREQ(id.mID.GetText(), "[USID:%:00010203-0405-0607-0809-0a0b0c0d0e0f:%:0:%:0]");
  EXPECT_STREQ(id.mName.GetText(), "Kitchen");
  EXPECT_EQ(id.mSessionRef, kPhoneReference);
  EXPECT_EQ(service->GetProtocolVersion(), 2u);
  EXPECT_STREQ(service->GetInterfaceName().GetText(), "Direct");
  const ZPServiceAddressList addresses = service->GetAddresses();
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses.front(), ZPServiceAddress(mPhone.GetAddress(), kPhoneReference, -2));
  CStringBuilder printed;
  service->Print(printed);
  EXPECT_NE(std::string(printed.GetText()).find(" State:Complete Resolved:["), std::string::npos);
}

TEST_F(DirectServiceTest, PhoneAnswersThatFailTheService) {
  struct {
    const char* options;
    const char* logins;  // what the phone read from us
    const char* logged;  // a line of the failure
  } const cases[] = {
      // 'SvcS' without 'zpSR': the exchange completes, the service fails.
      {"reply=noreg", "ok 1:0 -1:0", nullptr},
      // 'Fail': its code is logged; no second 'Logi'.
      {"reply=fail:-5", "ok 1:0", "Error -5 "},
      // A greeter version above ours, and one without operation 1: refused,
      // nothing sent.
      {"version=0x20000", "ok", "Error -1946288127 "},
      {"mask=0", "ok", "Error -1946288124 "},
      // Closed after the greeting: four incomplete reads, then the failure.
      {"reply=closegreet", "ok", "Incomplete ZPDirectService read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    Greet(std::string(kPhoneTXT) + " " + c.options);
    const ZPDirectServicePtr service = Make(DirectTestSpec({mPhone.GetAddress()}));
    ASSERT_TRUE(service);
    EXPECT_EQ(Settle(*service), kResultFail);
    EXPECT_TRUE(service->GetAddresses().empty());
    const std::string logins = c.logins;
    EXPECT_EQ(Logins(static_cast<size_t>(std::count(logins.begin(), logins.end(), ':'))), logins);
    if (c.logged != nullptr) {
      EXPECT_GT(CountLines(c.logged), 0u) << c.logged;
    }
  }
  EXPECT_EQ(CountLines("Incomplete ZPDirectService read, will complete on subsequent calls (count == 4."), 1u);
  EXPECT_EQ(CountLines("(count == 5"), 0u);
}

TEST_F(DirectServiceTest, AtomsSplitAcrossWritesAreCompleted) {
  Greet(std::string(kPhoneTXT) + " split=1");
  const ZPDirectServicePtr service = Make(DirectTestSpec({mPhone.GetAddress()}));
  ASSERT_TRUE(service);
  ASSERT_EQ(Settle(*service), 0);
  EXPECT_EQ(Logins(2), "ok 1:0 -1:0");
}

TEST_F(DirectServiceTest, RefusedAddressesAreRetriedInTurn) {
  Greet(kPhoneTXT);
  const CNetworkAddress closed = ClosedPort();
  // The refused first address, then the phone: the index moves on.
  const ZPDirectServicePtr service = Make(DirectTestSpec({closed, mPhone.GetAddress()}));
  ASSERT_TRUE(service);
  ASSERT_EQ(Settle(*service), 0);
  CStringBuilder refusal;
  refusal << "ZPDirectService failed to connect to " << closed << ", will try next address in 50ms.";
  EXPECT_EQ(CountLines(refusal.GetText()), 1u);
  EXPECT_EQ(service->GetAddresses().front().mAddress, mPhone.GetAddress());

  // One address that keeps refusing: retried at the same address.
  const ZPDirectServicePtr refused = Make(DirectTestSpec({closed}));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(WaitUntil([&] {
    refused->GetResult();
    return CountLines(", will retry in 50ms.") >= 2;
  }));
  EXPECT_EQ(refused->GetResult(), 1);

  // A refusal whose retry would come after the give-up time fails.
  ZPDirectServiceSpec givingUp = DirectTestSpec({closed});
  givingUp.mGiveUpTimeout = UTimeBase::Now();
  const ZPDirectServicePtr failed = Make(givingUp);
  ASSERT_TRUE(failed);
  EXPECT_EQ(Settle(*failed), kResultFail);
}

TEST_F(DirectServiceTest, SpecWithoutAddressesIsNoService) {
  UlqResult code = 0;
  EXPECT_FALSE(Make(DirectTestSpec({}), &code));
  EXPECT_EQ(code, kResultFail);
}

TEST(DirectServiceSpecTest, CompareAndPrint) {
  const ZPDirectServiceSpec a = DirectTestSpec({CNetworkAddress("10.0.0.1:9372")}, 2'000'000'000);
  ZPDirectServiceSpec b = a;
  EXPECT_EQ(a.Compare(b), 0);
  b.mTentativeAddresses.push_back(CNetworkAddress("10.0.0.2:9372"));
  EXPECT_LT(a.Compare(b), 0);  // the shorter array first
  EXPECT_GT(b.Compare(a), 0);
  b = a;
  b.mProtocolVersions.maximum = 0x20000;
  EXPECT_LT(a.Compare(b), 0);
  b = a;
  b.mRequestedRegistration = MakeServiceRegistration("name", false);
  EXPECT_LT(a.Compare(b), 0);

  CStringBuilder text;
  a.Print(text);
  EXPECT_STREQ(text.GetText(),
               "[ZPDirectServiceSpec mRequestedRegistration:[RegType:_calzephrin._tcp] "
               "mTentativeAddresses:CNetworkAddress[] = { 10.0.0.1:9372 } mBindTo:255.255.255.255 "
               "mGiveUpTimeout:<Forever> mRetryInterval:2s mProtocolVersions:[CAtomHandshakeVersions "
               "mVersion:65536 mMinVersion:65536 mMaxVersion:131071]]");
}

}  // namespace
