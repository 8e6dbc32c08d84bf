#pragma once
// The platform's address text conversions behind CNetworkAddress, one
// implementation per platform (network_address_posix.cpp,
// network_address_win32.cpp). Internal to net/.
#include <cstdint>

// The platform's text conversion of one IPv4 host address (inet_pton); false
// when the text is not such an address. IPv6 texts are read by the portable
// code, since the platforms disagree on malformed ones.
bool NetTextToIPv4(const char* text, uint8_t out[4]);
// The platform's text of one host address (inet_ntop) into at most size
// bytes, NUL included; false when it does not fit.
bool NetIPv4ToText(const uint8_t address[4], char* buffer, int32_t size);
bool NetIPv6ToText(const uint8_t address[16], char* buffer, int32_t size);
