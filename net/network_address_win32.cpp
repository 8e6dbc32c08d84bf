#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>

#include "net/network_address.h"
#include "net/network_address_platform.h"

// The portable code writes these structures as bytes at fixed offsets.
static_assert(sizeof(sockaddr_in) == kSockAddrIPv4Length);
static_assert(sizeof(sockaddr_in6) == kSockAddrIPv6Length);
static_assert(sizeof(sockaddr_storage) == kNetworkAddressSize);
static_assert(offsetof(sockaddr_in, sin_port) == 2 && offsetof(sockaddr_in, sin_addr) == 4);
static_assert(offsetof(sockaddr_in6, sin6_addr) == 8 &&
              offsetof(sockaddr_in6, sin6_scope_id) == 24);
static_assert(AF_INET == kNetworkFamilyIPv4);

const uint16_t kNetworkFamilyIPv6 = AF_INET6;  // 23
const uint16_t kNetworkFamilyUsbmuxd = 45;
static_assert(AF_MAX < 45);

// inet_pton and inet_ntop need no Windows Sockets start-up.
bool NetTextToIPv4(const char* text, uint8_t out[4]) { return inet_pton(AF_INET, text, out) == 1; }

bool NetIPv4ToText(const uint8_t address[4], char* buffer, int32_t size) {
  return size > 0 && inet_ntop(AF_INET, const_cast<uint8_t*>(address), buffer,
                               static_cast<size_t>(size)) != nullptr;
}

bool NetIPv6ToText(const uint8_t address[16], char* buffer, int32_t size) {
  return size > 0 && inet_ntop(AF_INET6, const_cast<uint8_t*>(address), buffer,
                               static_cast<size_t>(size)) != nullptr;
}
