// Publications and the session rules (restarts, time-outs, failures) over
// the fake DNS-SD library.
#include "net/dnssd/dnssd_session.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/test_sync.h"
#include "base/threads/sleep.h"
#include "net/dnssd/dnssd_browsing.h"
#include "net/testing/dnssd_session_fixture.h"

namespace {

class DnssdSessionTest : public CDnssdFakeSessionTest {
 protected:
  static CNetworkBonjourTXTRecord Txt(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    CNetworkBonjourTXTRecord record;
    for (const auto& pair : pairs) record.Append(CNetworkBonjourTXTPair(pair.first, pair.second));
    return record;
  }
  CCountedPtr<CNetworkBonjourPublication> Publish(const char* name, int32_t limit,
                                                  const CNetworkBonjourTXTRecord& txt) {
    return CCountedPtr<CNetworkBonjourPublication>(new CNetworkBonjourPublication(
        CNetworkBonjourRegistration("_calzephrin._tcp", 0, name, nullptr),
        CNetworkBonjourServiceDetails(9372, nullptr, txt), mLogger, true, limit));
  }
};

TEST_F(DnssdSessionTest, APublicationRegistersItsRecordAndTakesTheDaemonsName) {
  struct Case {
    const char* name;
    CNetworkBonjourTXTRecord txt;
  };
  const Case cases[] = {{"", Txt({{"ZPr", "1"}, {"N", "My phone"}})}, {"Desk", Txt({})}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CNetworkBonjourPublication> publication = Publish(c.name, 10000000, c.txt);
    ASSERT_EQ(publication->GetState(), CNetworkBonjourSession::kStatePending);
    EXPECT_EQ(publication->GetErrorCode(), 0);  // the registration call's answer
    EXPECT_EQ(Text(publication.Get()).find("ErrorCode"), std::string::npos);
    EXPECT_TRUE(publication->HasPrivateThread());

    const FakeDnssdCall call = mFake.Call(mFake.Latest(kFakeDnssdRegister));
    EXPECT_EQ(call.nameNull, c.name[0] == '\0' ? 1 : 0);
    EXPECT_STREQ(call.type, "_calzephrin._tcp");
    EXPECT_EQ(call.domainNull, 1);
    EXPECT_EQ(call.hostNull, 1);
    EXPECT_EQ(call.flags, 0u);
    const uint8_t* port = reinterpret_cast<const uint8_t*>(&call.networkPort);
    EXPECT_EQ(port[0], 0x24);  // 9372 in network order
    EXPECT_EQ(port[1], 0x9C);
    const CStringBuilder wire = c.txt.Encode();
    ASSERT_EQ(call.txtLength, wire.GetLength());
    EXPECT_EQ(call.txtNull, wire.GetLength() == 0 ? 1 : 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(call.txt), call.txtLength),
              std::string(wire.GetText(), wire.GetLength()));

    ASSERT_TRUE(mFake.Post(mFake.Latest(kFakeDnssdRegister),
                           FakeRegisterReply(0, "My phone (2)", "local.")));
    ASSERT_TRUE(WaitUntil([&] { return publication->GetState() == CNetworkBonjourSession::kStateRunning; }));
    EXPECT_EQ(publication->GetErrorCode(), 0);
    EXPECT_STREQ(publication->GetRegistration().GetName(), "My phone (2)");
    EXPECT_STREQ(publication->GetRegistration().GetDomain(), "local.");
    EXPECT_TRUE(WaitForLine("Bonjour publication successful: [RegType:_calzephrin._tcp Name:My "
                            "phone (2) Domain:local. Ref:"));
    publication = nullptr;
    EXPECT_EQ(mFake.liveCount(), 0);  // withdrawn
  }
}

TEST_F(DnssdSessionTest, AnErrorReplyFailsThePublicationWhichStaysAttached) {
  CCountedPtr<CNetworkBonjourPublication> publication = Publish("Desk", 3, Txt({}));
  ASSERT_TRUE(mFake.Post(mFake.Latest(kFakeDnssdRegister), FakeRegisterReply(-65548, "", "")));
  ASSERT_TRUE(WaitUntil([&] { return publication->GetState() == CNetworkBonjourSession::kStateFailed; }));
  EXPECT_EQ(publication->GetErrorCode(), -65548);
  EXPECT_TRUE(publication->IsAttached());
  EXPECT_TRUE(WaitForLine("Bonjour delayed publication error: [RegType:_calzephrin._tcp Name:Desk"));
  EXPECT_NE(Text(publication.Get()).find(" State:Failed ErrorCode:-65548 Port:9372]"),
            std::string::npos)
      << Text(publication.Get());
}

// A Running publication whose daemon goes away registers again; the new
// registration's reply changes nothing, and with the limit 3 the fifth
// restart in a row is refused.
TEST_F(DnssdSessionTest, ARunningPublicationRestartsWithinItsLimit) {
  CCountedPtr<CNetworkBonjourPublication> publication = Publish("Desk", 3, Txt({}));
  ASSERT_TRUE(mFake.Post(mFake.Latest(kFakeDnssdRegister), FakeRegisterReply(0, "Desk", "local.")));
  ASSERT_TRUE(WaitUntil([&] { return publication->GetState() == CNetworkBonjourSession::kStateRunning; }));

  for (int32_t restart = 1; restart <= 4; ++restart) {
    SCOPED_TRACE(restart);
    ASSERT_EQ(mFake.hangUp(mFake.Latest(kFakeDnssdRegister)), 0);
    ASSERT_TRUE(WaitUntil([&] { return mFake.createdCount(kFakeDnssdRegister) == restart + 1; }));
    EXPECT_TRUE(WaitForLine("restarted (#" + std::to_string(restart) + ") after error -65563 with session ref (void *) 0x"));
    EXPECT_EQ(publication->GetState(), CNetworkBonjourSession::kStateRunning);
    EXPECT_EQ(publication->GetRestartCount(), restart);
    if (restart == 1) {
      // Its reply is not the first one: the name stays.
      ASSERT_TRUE(mFake.Post(mFake.Latest(kFakeDnssdRegister),
                             FakeRegisterReply(0, "Desk (3)", "local.")));
      ASSERT_TRUE(WaitUntil([&] { return mFake.delivered() == 2; }));
      EXPECT_STREQ(publication->GetRegistration().GetName(), "Desk");
    }
  }
  ASSERT_EQ(mFake.hangUp(mFake.Latest(kFakeDnssdRegister)), 0);
  ASSERT_TRUE(WaitUntil([&] { return publication->GetState() == CNetworkBonjourSession::kStateFailed; }));
  EXPECT_EQ(publication->GetErrorCode(), kDNSServiceErr_ServiceNotRunning);
  EXPECT_TRUE(WaitForLine(" given up on after 4 restarts, error -65563."));
  EXPECT_EQ(mFake.createdCount(kFakeDnssdRegister), 5);
  EXPECT_TRUE(WaitUntil([&] { return !publication->IsAttached(); }));
  EXPECT_EQ(mFake.liveCount(), 0);
}

// Restarts are counted in windows: one more than 10 s after the previous one
// starts the count again. Waits out the window, hence a stress test.
TEST_F(DnssdSessionTest, RestartCountStartsAgainAfterTenSecondsStress) {
  CCountedPtr<CNetworkBonjourPublication> publication = Publish("Desk", 0, Txt({}));
  ASSERT_TRUE(mFake.Post(mFake.Latest(kFakeDnssdRegister), FakeRegisterReply(0, "Desk", "local.")));
  ASSERT_TRUE(WaitUntil([&] { return publication->GetState() == CNetworkBonjourSession::kStateRunning; }));
  ASSERT_EQ(mFake.hangUp(mFake.Latest(kFakeDnssdRegister)), 0);
  ASSERT_TRUE(WaitForLine("restarted (#1)"));
  SleepMilliseconds(11000);
  ASSERT_EQ(mFake.hangUp(mFake.Latest(kFakeDnssdRegister)), 0);
  ASSERT_TRUE(WaitForLine("restarted (#1)", 2));
  // Within the window the limit 0 refuses the next one.
  ASSERT_EQ(mFake.hangUp(mFake.Latest(kFakeDnssdRegister)), 0);
  EXPECT_TRUE(WaitForLine(" given up on after 1 restarts, error -65563."));
}

// Errors of DNSServiceProcessResult: only a lost daemon changes a session.
// One that never ran has nothing to restart and fails at once, instead of
// reporting its readable socket in every pass.
TEST_F(DnssdSessionTest, ProcessingErrorsByState) {
  struct Case {
    const char* name;
    bool running;
    bool hangUp;  // else a plain processing error
    int32_t state;
    int32_t error;
    bool attached;
  };
  const Case cases[] = {
      {"pending, daemon gone", false, true, CNetworkBonjourSession::kStateFailed, -65563, false},
      {"pending, other error", false, false, CNetworkBonjourSession::kStatePending, 0, true},
      {"running, other error", true, false, CNetworkBonjourSession::kStateRunning, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mRecorder->Clear();
    CCountedPtr<CNetworkBonjourPublication> publication = Publish("Desk", 3, Txt({}));
    void* ref = mFake.Latest(kFakeDnssdRegister);
    if (c.running) {
      ASSERT_TRUE(mFake.Post(ref, FakeRegisterReply(0, "Desk", "local.")));
      ASSERT_TRUE(WaitUntil([&] { return publication->GetState() == CNetworkBonjourSession::kStateRunning; }));
    }
    if (c.hangUp) {
      ASSERT_EQ(mFake.hangUp(ref), 0);
    } else {
      ASSERT_TRUE(mFake.Post(ref, FakeProcessError(-65540)));
    }
    ASSERT_TRUE(WaitForLine(" from DNSServiceProcessResult for [RegType:_calzephrin._tcp"));
    CNetworkBonjourMultiplexThreadPtr thread = publication->GetServingThread();
    const int64_t passes = thread->GetPassCount();
    ASSERT_TRUE(WaitUntil([&] { return thread->GetPassCount() >= passes + 3; }));
    EXPECT_EQ(publication->GetState(), c.state);
    EXPECT_EQ(publication->GetErrorCode(), c.error);
    EXPECT_EQ(publication->IsAttached(), c.attached);
    EXPECT_EQ(CountLines(" from DNSServiceProcessResult for "), 1u);
    EXPECT_EQ(mFake.createdCount(kFakeDnssdRegister), 1);  // never restarted
    publication = nullptr;
    mFake.reset();
  }
}

// A session with a deadline fails with -65568 once it has passed, Pending
// or Running alike, and lets its reference go.
TEST_F(DnssdSessionTest, ADeadlineEndsTheSession) {
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered);
    mRecorder->Clear();
    const CNetworkBonjourServiceDetails details(80, "phone.local.", CNetworkBonjourTXTRecord());
    CCountedPtr<CNetworkBonjourAddressLookup> lookup(new CNetworkBonjourAddressLookup(
        details, mLogger, 0, true, false, false, false, false, UlqTimeout<0>::FromNow(300000000)));
    if (answered) {
      const uint8_t v4[4] = {10, 1, 2, 3};
      ASSERT_TRUE(mFake.Post(mFake.Latest(kFakeDnssdGetAddrInfo),
                             FakeAddressReply(kDNSServiceFlagsAdd, 1, 4, v4, 60)));
      ASSERT_TRUE(WaitUntil([&] { return mFake.delivered() >= 1; }));
    }
    ASSERT_TRUE(WaitUntil([&] { return lookup->GetState() == CNetworkBonjourSession::kStateFailed; }))
        << mRecorder->Joined();
    EXPECT_EQ(lookup->GetErrorCode(), kDNSServiceErr_Timeout);
    EXPECT_TRUE(WaitForLine("Bonjour timeout reached while processing [NoRegType Ref:"));
    EXPECT_TRUE(WaitUntil([&] { return !lookup->IsAttached(); }));
    EXPECT_EQ(mFake.liveCount(), 0);
    EXPECT_EQ(lookup->GetServiceRef(), nullptr);
    lookup = nullptr;
    mFake.reset();
  }
}

}  // namespace
