#pragma once
// What the direct-service and USB tests share: a fixture that registers the
// socket factories, sets the handshake key the scripted phone
// (tests/peers/zp_phone.py, in greeting mode) checks, starts the phone and
// records the process-wide log; and the service description of a phone at given addresses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "net/dnssd/dnssd_multiplex_hub.h"
#include "net/net_socket_results.h"
#include "net/network_listening_socket.h"
#include "net/network_socket_factory.h"
#include "net/usbmuxd/usbmuxd_stream_socket.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "sockets/core/socket_result.h"
#include "streaming/discovery/direct_service.h"
#include "streaming/session/testing/zp_phone_peer.h"

// The test deployment's handshake key (a setting of the test, not of the
// product).
inline constexpr const char* kDirectTestKey = "Tst-Key-01";

// A service description of the given addresses, retried every retry ns, never given up,
// with the versions a phone of this protocol greets with.
inline ZPDirectServiceSpec DirectTestSpec(const std::vector<CNetworkAddress>& addresses,
                                          int64_t retry = 50'000'000) {
  ZPDirectServiceSpec spec;
  spec.mRequestedRegistration = MakeServiceRegistration(nullptr, false);
  spec.mTentativeAddresses = addresses;
  spec.mRetryInterval = retry;
  spec.mProtocolVersions.version = 0x10000;
  spec.mProtocolVersions.minimum = 0x10000;
  spec.mProtocolVersions.maximum = 0x1FFFF;
  return spec;
}

class DirectPhoneTest : public testing::Test {
 protected:
  void SetUp() override {
    InitSocketResultNames();
    InitNetworkSocketStatics();
    InitPOSIXSocketStatics();
    InitUsbmuxdSocketStatics();
    InitAtomOverSocketStatics();
    ZPSetHandshakeKey(CAtomHandshakeKey(kDirectTestKey));
    SwapGlobalLogger(&mPreviousLogger, CCountedPtr<CRelayLogger>(mGlobal.Get()));
    ASSERT_TRUE(mPhone.Start()) << mPhone.GetError();
  }
  void TearDown() override {
    mPhone.Stop();
    SwapGlobalLogger(nullptr, mPreviousLogger);
    ZPSetHandshakeKey(CAtomHandshakeKey());
    // A hub dropped from its own thread ends on a helper thread.
    EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
  }

  // Lines of the process-wide log that hold text.
  size_t CountLines(const std::string& text) {
    size_t count = 0;
    for (const auto& line : mGlobal->Lines()) count += line.text.find(text) != std::string::npos;
    return count;
  }

  // A loopback address nobody listens on: a listener's, closed again.
  static CNetworkAddress ClosedPort() {
    CNetworkListeningSocketPtr listener =
        OpenListeningSocket(CNetworkAddress("127.0.0.1:0"), nullptr, 0);
    if (!listener) return CNetworkAddress();
    const CNetworkAddress closed = listener->GetAddress();
    listener->Close();
    return closed;
  }

  // Greeting mode with these options (after the key).
  void Greet(const std::string& options) {
    ASSERT_EQ(mPhone.Command("greet " + std::string(kDirectTestKey) + " " + options), "ok");
  }

  CZPPhonePeer mPhone;
  CCountedPtr<CRecordingLogger> mGlobal{new CRecordingLogger};
  CCountedPtr<CRelayLogger> mPreviousLogger;
  CCountedPtr<CRecordingLogger> mRecorder{new CRecordingLogger};
  CCountedPtr<CRelayLogger> mLogger{mRecorder.Get()};
};
