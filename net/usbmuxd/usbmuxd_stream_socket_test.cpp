// The usbmuxd tunnel socket and its factory, against the scripted fake
// usbmuxd service (tests/peers/usbmuxd_fake.py).
#include "net/usbmuxd/usbmuxd_stream_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "atoms/core/serialization_results.h"
#include "base/objects/safe_new.h"
#include "net/network_wakable_operation_agent.h"
#include "net/testing/usbmuxd_test_fixture.h"

using namespace usbmuxd_test;

namespace {

const CDataTraits kTunnelBytes = CDataTraits::Raw(1);
const CNetworkAddress kNoTunnelAddress;
const CNetworkAddress kPhone(9373, 7, nullptr);

CSocketDeadline TunnelDeadline() { return CSocketDeadline::FromNowMilliseconds(20000); }

// Reads exactly size bytes, or what came before the stream failed.
std::string ReadText(CNetworkStreamSocket& socket, size_t size) {
  std::string text(size, '\0');
  size_t have = 0;
  while (have < size) {
    CDataSocketRequest request(CFramePointer(kTunnelBytes, reinterpret_cast<uint8_t*>(&text[have])),
                               static_cast<int64_t>(size - have), kSeqPosition, nullptr, TunnelDeadline(),
                               nullptr, 0);
    const int64_t got = socket.Read(request);
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  text.resize(have);
  return text;
}

bool WriteText(CNetworkStreamSocket& socket, std::string text) {
  CDataSocketRequest request(CFramePointer(kTunnelBytes, reinterpret_cast<uint8_t*>(text.data())),
                             static_cast<int64_t>(text.size()), kSeqPosition, nullptr, TunnelDeadline(),
                             nullptr, 0);
  return socket.Write(request) == static_cast<int64_t>(text.size());
}

TEST(UsbmuxdSocketFactory, AnswersOnlyForPhonePortsWithByteTraits) {
  InitPOSIXSocketStatics();
  CUsbmuxdSocketFactory& factory = GetUsbmuxdSocketFactory();
  const CDataTraits defaultObjects{1, 0, &CFrameOps::GetDefault()};
  struct {
    const char* name;
    CNetworkAddress peer;
    CDataTraits traits;
    bool made;
  } const cases[] = {
      {"phone port", kPhone, kTunnelBytes, true},
      {"phone port, default frame operations", kPhone, defaultObjects, true},
      {"phone by id and serial", CNetworkAddress(9372, -3, "abc"), kTunnelBytes, true},
      {"IPv4", CNetworkAddress("127.0.0.1:9372"), kTunnelBytes, false},
      {"port 0", CNetworkAddress(0, 7, nullptr), kTunnelBytes, false},
      {"port 65535", CNetworkAddress(65535, 7, nullptr), kTunnelBytes, false},
      {"device id 0", CNetworkAddress(9372, 0, "abc"), kTunnelBytes, false},
      {"four-byte units", kPhone, CDataTraits::Raw(4), false},
      {"atom traits", kPhone, MakeUsbmuxdAtomTraits(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CNetworkStreamSocketPtr socket = factory.ConnectStreamSocket(c.peer, nullptr, c.traits, kNoTunnelAddress);
    EXPECT_EQ(socket != nullptr, c.made);
    if (!socket) continue;
    auto* tunnel = dynamic_cast<CUsbmuxdStreamSocket*>(socket.Get());
    ASSERT_NE(tunnel, nullptr);
    EXPECT_EQ(tunnel->GetPhoneAddress(), c.peer);
    EXPECT_FALSE(tunnel->IsConnected());
  }

  // Through the global list: an IP address goes on to the next factory.
  InitUsbmuxdSocketStatics();
  CNetworkStreamSocketPtr tunnel = ConnectStreamSocket(kPhone, nullptr, kTunnelBytes, kNoTunnelAddress);
  EXPECT_NE(dynamic_cast<CUsbmuxdStreamSocket*>(tunnel.Get()), nullptr);
  CNetworkStreamSocketPtr plain =
      ConnectStreamSocket(CNetworkAddress("127.0.0.1:9372"), nullptr, kTunnelBytes, kNoTunnelAddress);
  ASSERT_TRUE(plain);
  EXPECT_EQ(dynamic_cast<CUsbmuxdStreamSocket*>(plain.Get()), nullptr);
}

TEST(UsbmuxdStreamSocket, ConstructionRefusesOtherAddressesAndMissingServiceSockets) {
  InitPOSIXSocketStatics();
  CCountedPtr<CUsbmuxdStreamSocket> socket;
  EXPECT_EQ(SafeNew(socket, CNetworkAddress(0, 7, nullptr), nullptr, kNoTunnelAddress), kResultFail);
  EXPECT_EQ(SafeNew(socket, CNetworkAddress("127.0.0.1:9372"), nullptr, kNoTunnelAddress), kResultFail);
  EXPECT_FALSE(socket);
  // No factory makes a socket for the service.
  CNetworkSocketFactory* factories = ReplaceNetworkSocketFactoryList(nullptr);
  const UlqResult result = SafeNew(socket, kPhone, nullptr, kNoTunnelAddress);
  ReplaceNetworkSocketFactoryList(factories);
  EXPECT_EQ(result, kResultPointer);
}

class UsbmuxdTunnelTest : public UsbmuxdFakeTest {
 protected:
  CNetworkStreamSocketPtr MakeTunnel(const CNetworkAddress& phone = kPhone) {
    CNetworkStreamSocketPtr socket = ConnectStreamSocket(phone, nullptr, kTunnelBytes, kNoTunnelAddress);
    EXPECT_NE(dynamic_cast<CUsbmuxdStreamSocket*>(socket.Get()), nullptr);
    return socket;
  }
};

TEST_F(UsbmuxdTunnelTest, ResultZeroOpensTheTunnelToThePhonePort) {
  // The phone's first bytes travel in the same segment as the Result.
  mFake.Script(Steps({Expect(), Send({Result(0)}), Raw("50484f4e45"), Echo()}));
  CNetworkStreamSocketPtr socket = MakeTunnel();
  ASSERT_TRUE(socket);
  ASSERT_EQ(socket->Connect(TunnelDeadline(), nullptr), kResultSuccess);
  EXPECT_TRUE(socket->IsConnected());
  EXPECT_EQ(socket->GetPeerAddress(), kPhone);
  CNetworkAddress local;
  EXPECT_EQ(socket->GetLocalAddress(local), kResultSuccess);
  EXPECT_EQ(local.GetIPv4(), 0x7F000001u);

  // The first byte read is the phone's first byte, then the tunnel carries
  // bytes both ways.
  EXPECT_EQ(ReadText(*socket, 5), "PHONE");
  ASSERT_TRUE(WriteText(*socket, "ping over usb"));
  EXPECT_EQ(ReadText(*socket, 13), "ping over usb");
  EXPECT_EQ(mGlobal->Count(), 0u);

  // One "Connect" request: device 7 and port 9373 with its bytes exchanged.
  const auto requests = mFake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].tag, kUsbmuxdRequestTag);
  for (const char* entry : {"<key>DeviceID</key>\n\t\t<integer>7</integer>",
                            "<key>MessageType</key>\n\t\t<string>Connect</string>",
                            "<key>PortNumber</key>\n\t\t<integer>40228</integer>"}) {
    EXPECT_NE(requests[0].text.find(entry), std::string::npos) << entry << "\n" << requests[0].text;
  }
}

TEST_F(UsbmuxdTunnelTest, ConnectAnswersTheServiceRefusalsAndLogsTheFailures) {
  const auto logged = [](UlqResult code) {
    return "Error " + std::to_string(code) + " (" + ResultName(code) +
           ") handshaking a usbmuxd connection.";
  };
  struct {
    const char* name;
    std::string reply;
    UlqResult expected;
    bool logs;
  } const cases[] = {
      {"Result 2: no such device", Send({Result(2)}), kSockConnectErr, false},
      {"Result 3: the phone refuses the port", Send({Result(3)}), kSockConnectRefusedErr, false},
      {"Result 1", Send({Result(1)}), kSocketStateError, true},
      {"Result beyond int32", Send({Result("4294967296")}), kSocketStateError, true},
      {"an Attached reply", Send({Attached(7, "x")}), kResultFail, true},
      {"an oversized reply", Send({Header(kUsbmuxdPacketSizeLimit + 1)}), kSerAtomTooLarge, true},
      {"closed before the reply", Close(), kSocketEndOfStream, true},
  };
  int32_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mGlobal->Clear();
    const std::string closed = "closed" + std::to_string(++round);
    const bool serviceCloses = c.reply == Close();
    mFake.Script(Steps({Expect(), c.reply, Drain(), Mark(closed)}));
    CNetworkStreamSocketPtr socket = MakeTunnel();
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->Connect(TunnelDeadline(), nullptr), c.expected);
    // No tunnel: the socket is not connected, and its connection to the
    // service is closed at once, while the socket is still held.
    EXPECT_FALSE(socket->IsConnected());
    if (!serviceCloses) {
      EXPECT_TRUE(mFake.WaitMark(closed));
    }
    std::string none(1, '\0');
    EXPECT_FALSE(WriteText(*socket, none));
    const std::vector<CRecordedLine> lines = mGlobal->Lines();
    if (c.logs) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, logged(c.expected));
      EXPECT_EQ(lines[0].function, "CUsbmuxdStreamSocket::GetConnectCompletionResult");
      EXPECT_EQ(lines[0].level, kLogError);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(UsbmuxdTunnelTest, UnreachableServiceGivesTheConnectResult) {
  CNetworkAddress closed;
  ASSERT_NO_FATAL_FAILURE(PointAtClosedPort(closed));
  // What a plain TCP socket answers there (the platforms differ).
  CNetworkStreamSocketPtr plain = ConnectStreamSocket(closed, nullptr, kTunnelBytes, kNoTunnelAddress);
  ASSERT_TRUE(plain);
  const UlqResult refused = plain->Connect(TunnelDeadline(), nullptr);
  EXPECT_LT(refused, 0);
  CNetworkStreamSocketPtr socket = MakeTunnel();
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->Connect(TunnelDeadline(), nullptr), refused);
  EXPECT_EQ(mGlobal->Count(), 0u);
}

TEST_F(UsbmuxdTunnelTest, AbortDuringTheExchangeGoesOnToTheCaller) {
  mFake.Script(Steps({Expect(), Mark("asked"), Gate("never"), Close()}));
  CCountedPtr<CNetworkWakableOperationAgent> agent(new CNetworkWakableOperationAgent);
  CNetworkStreamSocketPtr socket = MakeTunnel();
  ASSERT_TRUE(socket);
  std::thread aborter([&] {
    // The request is out: the connect waits for the reply now.
    EXPECT_TRUE(mFake.WaitMark("asked"));
    agent->Abort(kStopCode);
  });
  int thrown = 0;
  try {
    socket->Connect(TunnelDeadline(), CAbstractControlAgentPtr(agent.Get()));
  } catch (int code) {
    thrown = code;
  }
  aborter.join();
  EXPECT_EQ(thrown, kStopCode);
  EXPECT_EQ(mGlobal->Count(), 0u);
  mFake.Release("never");
}

}  // namespace
