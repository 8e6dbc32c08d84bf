#include <gtest/gtest.h>
#include <winsock2.h>

#include "net/winsock/posix_socket.h"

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
    if (exclusive < 0) GTEST_SKIP() << "SO_EXCLUSIVEADDRUSE cannot be read here";
    EXPECT_EQ(exclusive, c.exclusive) << std::hex << c.options;
  }
}

}  // namespace
