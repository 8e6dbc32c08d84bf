/*
 * Reads socket options back from the native handle to check two things: that listening sockets get
 * the address-sharing mode their option bits select, and that both ends of a TCP connection have
 * TCP_NODELAY on. The two helpers reach the handle through CWindowsSocketDescriptor and answer -1
 * for another descriptor type or a failed getsockopt, so such a case shows as a mismatch or a
 * skip, not a crash. The connection test does everything on one thread, in the order listen,
 * connect, accept.
 */
#include <gtest/gtest.h>
#include <winsock2.h>

#include "net/network_listening_socket.h"
#include "net/network_socket_factory.h"
#include "net/system_sockets/posix_socket.h"
#include "net/system_sockets/posix_socket_factory.h"

namespace {

int32_t OptionOf(const CNetworkListeningSocket& listener, int option) {
  auto* descriptor =
      dynamic_cast<CWindowsSocketDescriptor*>(listener.GetListeningDescriptor().Get());
  BOOL value = FALSE;
  int length = sizeof(value);
  if (descriptor == nullptr ||
      ::getsockopt(static_cast<SOCKET>(descriptor->GetSocket()), SOL_SOCKET, option,
                   reinterpret_cast<char*>(&value), &length) != 0) {
    return -1;
  }
  return value ? 1 : 0;
}

TEST(POSIXListeningSocketWin32, AddressUseOptions) {
  const CNetworkAddress address("127.0.0.1:0");
  // Each row holds option bits and the two values expected from them: no bits give exclusive use,
  // 0x03000005 gives reuse, and 0x02000000 alone gives neither.
  const struct {
    uint32_t options;
    int32_t reuse;
    int32_t exclusive;
  } cases[] = {{0, 0, 1}, {0x03000005, 1, 0}, {0x02000000, 0, 0}};
  for (const auto& c : cases) {
    CCountedPtr<CPOSIXListeningSocket> listener(
        new CPOSIXListeningSocket(address, nullptr, c.options));
    EXPECT_EQ(OptionOf(*listener, SO_REUSEADDR), c.reuse) << std::hex << c.options;
    const int32_t exclusive = OptionOf(*listener, SO_EXCLUSIVEADDRUSE);
    // The skip leaves the whole test, so later rows are not tried; this row's reuse check has
    // already run.
    if (exclusive < 0) GTEST_SKIP() << "SO_EXCLUSIVEADDRUSE cannot be read here";
    EXPECT_EQ(exclusive, c.exclusive) << std::hex << c.options;
  }
}

// TCP_NODELAY of a stream socket's descriptor: 1, 0, or -1 when unreadable.
int32_t NoDelayOf(CNetworkStreamSocket& socket) {
  auto* descriptor = dynamic_cast<CWindowsSocketDescriptor*>(socket.GetWriteDescriptor().Get());
  BOOL value = FALSE;
  int length = sizeof(value);
  if (descriptor == nullptr ||
      ::getsockopt(static_cast<SOCKET>(descriptor->GetSocket()), IPPROTO_TCP, TCP_NODELAY,
                   reinterpret_cast<char*>(&value), &length) != 0) {
    return -1;
  }
  return value ? 1 : 0;
}

// Small writes go out at once on both ends (see the POSIX test).
TEST(POSIXStreamSocketWin32, BothEndsOfAConnectionSendWithoutDelay) {
  GetPOSIXSocketFactory();
  CNetworkListeningSocketPtr listener = OpenListeningSocket(CNetworkAddress("127.0.0.1:0"), nullptr, 0);
  ASSERT_TRUE(listener);
  // The listener asked for port 0, so the port to connect to is known only from the address it
  // reports.
  CNetworkStreamSocketPtr client =
      ConnectStreamSocket(listener->GetAddress(), nullptr, CDataTraits::Raw(1), CNetworkAddress());
  ASSERT_TRUE(client);
  // Connecting before accepting works on one thread because the system finishes the handshake from
  // the listen backlog.
  ASSERT_EQ(client->Connect(CSocketDeadline::FromNowMilliseconds(20000), nullptr), kResultSuccess);
  CCountedPtr<CNetworkListeningSocketSet> set(new CNetworkListeningSocketSet(nullptr, listener, nullptr));
  CAbstractIODescriptorPtr read, write;
  ASSERT_EQ(set->TryAcceptNextConnection(read, write, CSocketDeadline::FromNowMilliseconds(20000), nullptr),
            kResultSuccess);
  CNetworkStreamSocketPtr server = MakeStreamSocketFromDescriptor(read, write, nullptr, CDataTraits::Raw(1));
  ASSERT_TRUE(server);
  EXPECT_EQ(NoDelayOf(*client), 1);
  EXPECT_EQ(NoDelayOf(*server), 1);
}

}  // namespace
