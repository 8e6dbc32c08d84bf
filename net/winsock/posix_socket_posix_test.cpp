#include <gtest/gtest.h>
#include <sys/socket.h>

#include "net/winsock/posix_socket.h"

namespace {

int32_t ReuseAddressOf(const CNetworkListeningSocket& listener) {
  auto* descriptor =
      dynamic_cast<CWindowsSocketDescriptor*>(listener.GetListeningDescriptor().Get());
  int value = -1;
  socklen_t length = sizeof(value);
  if (descriptor == nullptr || ::getsockopt(static_cast<int>(descriptor->GetSocket()), SOL_SOCKET,
                                            SO_REUSEADDR, &value, &length) != 0) {
    return -1;
  }
  return value != 0 ? 1 : 0;
}

TEST(POSIXListeningSocketPosix, ReuseAddressOnlyWhenAsked) {
  const CNetworkAddress address("127.0.0.1:0");
  const struct {
    uint32_t options;
    int32_t reuse;
  } cases[] = {{0, 0}, {0x03000005, 1}, {0x02000000, 0}, {0x01000000, 1}};
  for (const auto& c : cases) {
    CCountedPtr<CPOSIXListeningSocket> listener(
        new CPOSIXListeningSocket(address, nullptr, c.options));
    EXPECT_EQ(ReuseAddressOf(*listener), c.reuse) << std::hex << c.options;
    EXPECT_NE(listener->GetAddress().GetPort(), 0);
  }
}

}  // namespace
