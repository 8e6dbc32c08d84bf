#pragma once
// The suites that find a phone through the private avahi-daemon. Include it
// from one file per test program (it includes net/testing/private_avahi_posix.h).
#include <gtest/gtest.h>

#include "atoms/handshake/atom_handshake.h"
#include "base/testing/test_sync.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "net/dnssd/dnssd_library.h"
#include "net/dnssd/dnssd_multiplex_hub.h"
#include "net/net_socket_results.h"
#include "net/testing/private_avahi_posix.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "streaming/discovery/atom_channel.h"
#include "streaming/endpoint/stream_info_atoms.h"

// A suite against the private avahi-daemon (one per test program, as its
// header says): skipped without it; else the sockets, the atom factory and
// the stream classes are ready and the handshake key is the suite's.
class CPrivateAvahiPhoneTest : public testing::Test {
 protected:
  explicit CPrivateAvahiPhoneTest(const char* key) : mKey(key) {}
  static void SetUpTestSuite() { private_avahi::StartDaemon(); }
  static void TearDownTestSuite() { private_avahi::StopDaemon(); }
  // A derived SetUp calls this first and returns when IsSkipped().
  void SetUp() override {
    if (!private_avahi::SkipReason().empty()) GTEST_SKIP() << private_avahi::SkipReason();
    ASSERT_TRUE(DnssdIsLibraryLoaded()) << "libdns_sd.so.1 (libavahi-compat-libdnssd1) is missing";
    InitNetworkSocketStatics();
    InitPOSIXSocketStatics();
    GetAtomOverSocketFactory();
    RegisterStreamInfoClasses();
    ZPSetHandshakeKey(CAtomHandshakeKey(mKey));
  }
  void TearDown() override {
    ZPSetHandshakeKey(CAtomHandshakeKey());
    EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
  }

 private:
  const char* mKey;
};
