// The system's "dnssd.dll" is looked for in the system folder only; where
// the DNS-SD service is not installed (as under Wine) every session fails
// with -65563 and the service runs on without it.
#include "net/dnssd/dnssd_library.h"

#include <gtest/gtest.h>

#include "base/testing/recording_logger.h"
#include "net/dnssd/dnssd_session.h"

namespace {

TEST(DnssdSystemLibrary, WithoutTheDnssdServiceAPublicationFailsAndNothingIsAttached) {
  DnssdUseLibraryForTesting(nullptr);
  if (DnssdIsLibraryLoaded()) GTEST_SKIP() << "this machine has the DNS-SD service installed";
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  CCountedPtr<CNetworkBonjourPublication> publication(new CNetworkBonjourPublication(
      CNetworkBonjourRegistration("_calzephrin._tcp", 0, nullptr, nullptr),
      CNetworkBonjourServiceDetails(9372, nullptr, CNetworkBonjourTXTRecord()),
      CCountedPtr<CRelayLogger>(recorder.Get()), true, 10000000));
  EXPECT_EQ(publication->GetState(), CNetworkBonjourSession::kStateFailed);
  EXPECT_EQ(publication->GetErrorCode(), kDNSServiceErr_ServiceNotRunning);
  EXPECT_FALSE(publication->IsAttached());
  EXPECT_FALSE(publication->HasPrivateThread());
  EXPECT_EQ(DnssdRefSockFD(nullptr), kInvalidSocketHandle);
}

}  // namespace
