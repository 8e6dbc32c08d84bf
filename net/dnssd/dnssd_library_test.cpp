// Without the DNS-SD library (as on a machine without the DNS-SD service):
// every call fails with -65563 and no session reaches the hub.
#include "net/dnssd/dnssd_library.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/recording_logger.h"
#include "net/dnssd/dnssd_browsing.h"
#include "net/dnssd/dnssd_session.h"

namespace {

// Runs the calls and the four kinds of session with no library present, and checks that the
// failure shows in return values, session state and log text. The fixture switches the library
// choice for the whole process, so the tests using it must leave no reference alive. Logged
// searches the text gathered by the recorder that the sessions' logger is built on. The last test
// needs no library and checks only how registrations and details print and compare.
class DnssdAbsentLibraryTest : public testing::Test {
 protected:
  void SetUp() override { DnssdUseLibraryForTesting(""); }
  // The choice outlives the fixture object, so it is undone here; googletest runs TearDown even
  // after a failed assertion in the test body.
  void TearDown() override { DnssdUseLibraryForTesting(nullptr); }

  bool Logged(const std::string& text) {
    return mRecorder->Joined().find(text) != std::string::npos;
  }

  // Must stay declared before mLogger, which is initialised from it: members are initialised in
  // declaration order.
  CCountedPtr<CRecordingLogger> mRecorder{new CRecordingLogger};
  CCountedPtr<CRelayLogger> mLogger{mRecorder.Get()};
};

TEST_F(DnssdAbsentLibraryTest, EveryCallAnswersServiceNotRunning) {
  EXPECT_FALSE(DnssdIsLibraryLoaded());
  DNSServiceRef ref = nullptr;
  // The null callbacks are harmless here, as there is no library that could call them.
  EXPECT_EQ(DnssdRegister(&ref, 0, 0, nullptr, "_x._tcp", nullptr, nullptr, 0, 0, nullptr,
                          nullptr, nullptr),
            kDNSServiceErr_ServiceNotRunning);
  EXPECT_EQ(DnssdBrowse(&ref, 0, 0, "_x._tcp", nullptr, nullptr, nullptr),
            kDNSServiceErr_ServiceNotRunning);
  EXPECT_EQ(DnssdResolve(&ref, 0, 0, "a", "_x._tcp", nullptr, nullptr, nullptr),
            kDNSServiceErr_ServiceNotRunning);
  EXPECT_EQ(DnssdGetAddrInfo(&ref, 0, 0, 0, "host.local.", nullptr, nullptr),
            kDNSServiceErr_ServiceNotRunning);
  // None of the four failed calls may write to the caller's reference; a caller can rely on it
  // still being null.
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(DnssdProcessResult(nullptr), kDNSServiceErr_ServiceNotRunning);
  EXPECT_EQ(DnssdRefSockFD(nullptr), kInvalidSocketHandle);
  // There is no result to compare: the test passes if the call returns.
  DnssdRefDeallocate(nullptr);
}

TEST_F(DnssdAbsentLibraryTest, SessionsFailAtOnceAndNothingIsAttached) {
  const CNetworkBonjourRegistration registration("_calzephrin._tcp", 0, "Phone", "local.");
  CNetworkBonjourTXTRecord txt;
  txt.Append(CNetworkBonjourTXTPair("ZPr", "1"));
  const CNetworkBonjourServiceDetails details(9372, "phone.local.", txt);

  // Each constructor already attempts its operation, so the failure can be read straight
  // afterwards without waiting for another thread.
  CCountedPtr<CNetworkBonjourSession> sessions[] = {
      CCountedPtr<CNetworkBonjourSession>(
          new CNetworkBonjourPublication(registration, details, mLogger, true, 10000000)),
      CCountedPtr<CNetworkBonjourSession>(
          new CNetworkBonjourBrowsingSession(registration, mLogger, nullptr, false, 3)),
      CCountedPtr<CNetworkBonjourSession>(
          new CNetworkBonjourResolution(registration, mLogger, false)),
      CCountedPtr<CNetworkBonjourSession>(new CNetworkBonjourAddressLookup(
          details, mLogger, 0, false, false, true, false, false, UlqTimeout<0>::Forever())),
  };
  for (const auto& session : sessions) {
    EXPECT_EQ(session->GetState(), CNetworkBonjourSession::kStateFailed);
    EXPECT_EQ(session->GetErrorCode(), kDNSServiceErr_ServiceNotRunning);
    EXPECT_FALSE(session->IsAttached());
    // A failed session must hold neither the shared hub nor a thread of its own, or something
    // would wait on a socket that does not exist.
    EXPECT_FALSE(session->HasHub() || session->HasPrivateThread());
    CStringBuilder text;
    session->Print(text);
    EXPECT_NE(std::string(text.GetText()).find(" State:Failed ErrorCode:-65563"), std::string::npos)
        << text.GetText();
  }
  // Checked after all four sessions have failed and while they are still alive, so none of them
  // may have set the hub going.
  EXPECT_EQ(CNetworkBonjourMultiplexHub::GetHubState(), 0);
  // The registration was given interface index 0, and the expected text leaves it out; the text
  // forms test below shows -1 being printed.
  EXPECT_TRUE(Logged("Bonjour error -65563 publishing [RegType:_calzephrin._tcp Name:Phone "
                     "Domain:local.] for [Port:9372 Host:phone.local. TXTRecord:[0:[ZPr=1]]]"));
  EXPECT_TRUE(Logged("Bonjour error -65563 creating browser for [RegType:_calzephrin._tcp "
                     "Name:Phone Domain:local.]\n    Error: Background daemon not running "
                     "(iTunes or Bonjour SDK installed?\n"));
  EXPECT_TRUE(Logged("Bonjour resolution error -65563 for browse result [RegType:_calzephrin._tcp "
                     "Name:Phone Domain:local.]"));
  EXPECT_TRUE(Logged("Bonjour lookup error -65563 for query [Port:9372 Host:phone.local. "
                     "TXTRecord:[0:[ZPr=1]]] Multicast"));
}

TEST(DnssdTextForms, RegistrationAndDetails) {
  struct Case {
    CNetworkBonjourRegistration registration;
    const char* text;
  };
  // Null and empty parts are both left out, but a missing type prints as NoRegType. Interface
  // index 0 is left out as well, while -1 is printed.
  const Case cases[] = {
      {CNetworkBonjourRegistration(nullptr, 0, nullptr, nullptr), "NoRegType"},
      {CNetworkBonjourRegistration("_a._tcp", 0, "", ""), "RegType:_a._tcp"},
      {CNetworkBonjourRegistration("_a._tcp", -1, "N", "local."),
       "RegType:_a._tcp Name:N Domain:local. InterfaceIndex:-1"},
  };
  for (const Case& c : cases) {
    CStringBuilder text;
    c.registration.Print(text);
    EXPECT_STREQ(text.GetText(), c.text);
  }
  // The same empty name reads as null with true and as an empty string with false, so a caller
  // passing true can hand the result on as "no name given".
  EXPECT_EQ(cases[1].registration.GetName(true), nullptr);
  EXPECT_STREQ(cases[1].registration.GetName(false), "");
  EXPECT_TRUE(CNetworkBonjourRegistration("_a", 2, "x", "d") ==
              CNetworkBonjourRegistration("_a", 2, "x", "d"));
  // Registrations that differ only in interface index (2 and 3) are unequal, and so are names that
  // differ only in letter case (x and X).
  EXPECT_FALSE(CNetworkBonjourRegistration("_a", 2, "x", "d") ==
               CNetworkBonjourRegistration("_a", 3, "x", "d"));
  EXPECT_FALSE(CNetworkBonjourRegistration("_a", 2, "x", "d") ==
               CNetworkBonjourRegistration("_a", 2, "X", "d"));

  CStringBuilder details;
  // A null host and a TXT record without pairs add nothing, not even their labels.
  CNetworkBonjourServiceDetails(80, nullptr, CNetworkBonjourTXTRecord()).Print(details);
  EXPECT_STREQ(details.GetText(), "Port:80");
}

}  // namespace
