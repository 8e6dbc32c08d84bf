#pragma once
// Ports for the tests that listen on the host's own network, beside other
// programs and the other shards and test programs that run at the same time.
//
//   CNetworkListeningSocketPtr held = HoldTcpPort(9372);   // this very port
//   if (!held) GTEST_SKIP() << "another program holds port 9372";
//   options.port = UnusedTcpPort();                        // any port but the well-known ones
#include <cstdint>

#include "base/testing/test_sync.h"
#include "net/net_socket_results.h"
#include "net/network_address.h"
#include "net/network_listening_socket.h"
#include "net/network_socket_factory.h"
#include "net/system_sockets/posix_socket_factory.h"

// Listens on 0.0.0.0 at port, for a test that needs that very port taken
// by itself (a product default, say). Whoever holds it now (a parallel test,
// for a moment) may let it go: it is tried again until a generous deadline,
// then none is answered.
inline CNetworkListeningSocketPtr HoldTcpPort(uint16_t port) {
  InitNetworkSocketStatics();
  InitPOSIXSocketStatics();
  CNetworkAddress address("0.0.0.0:0");
  address.SetPort(port);
  constexpr int64_t kStepNs = 10'000'000;
  for (int64_t waited = 0;; waited += kStepNs) {
    try {
      if (CNetworkListeningSocketPtr held = OpenListeningSocket(address, nullptr, 0)) return held;
    } catch (int) {
      // Taken: tried again.
    }
    if (waited >= kGenerousNs) return nullptr;
    MxSleep(kStepNs);
  }
}

// A port the system handed out for port 0 a moment ago, for a test that
// must name a port (a registration given port 0 would take the product's
// default) but does not care which. Another program may take it meanwhile:
// use it only where a taken port does no harm.
inline uint16_t UnusedTcpPort() {
  InitNetworkSocketStatics();
  InitPOSIXSocketStatics();
  try {
    const CNetworkListeningSocketPtr listener =
        OpenListeningSocket(CNetworkAddress("0.0.0.0:0"), nullptr, 0);
    if (listener == nullptr) return 0;
    const uint16_t port = listener->GetAddress().GetPort();
    listener->Close();
    return port;
  } catch (int) {
    return 0;
  }
}
