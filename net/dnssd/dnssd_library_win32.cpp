// Windows: the DNS-SD service's own "dnssd.dll" from the system folder, which
// has every entry the sessions use; its sockets are Winsock SOCKETs.
#include <winsock2.h>

#include "net/dnssd/dnssd_library_platform.h"

const char* DnssdPlatformLibraryName() { return "dnssd.dll"; }

void DnssdPlatformBeforeLoad() {}

SocketHandle DnssdPlatformSockFD(void* entry, DNSServiceRef ref) {
  using Entry = SOCKET(__stdcall*)(DNSServiceRef);
  const SOCKET socket = reinterpret_cast<Entry>(entry)(ref);
  return socket != INVALID_SOCKET ? static_cast<SocketHandle>(socket) : kInvalidSocketHandle;
}

DNSServiceErrorType DnssdPlatformGetAddrInfo(DNSServiceRef*, DNSServiceFlags, uint32_t,
                                             DNSServiceProtocol, const char*,
                                             DNSServiceGetAddrInfoReply, void*) {
  return kDNSServiceErr_ServiceNotRunning;
}

bool DnssdPlatformProcessResult(DNSServiceRef, DNSServiceErrorType*) { return false; }
bool DnssdPlatformSockFDOf(DNSServiceRef, SocketHandle*) { return false; }
bool DnssdPlatformDeallocate(DNSServiceRef) { return false; }

#include <cstring>

// From the IP helper library (netioapi.h), declared here to keep the set of
// Windows headers small.
extern "C" __declspec(dllimport) char* __stdcall if_indextoname(unsigned long index, char* name);

bool DnssdPlatformInterfaceName(uint32_t interfaceIndex, char* buffer, int32_t size) {
  // IF_MAX_STRING_SIZE + 1.
  char name[257] = {};
  if (size <= 0 || if_indextoname(interfaceIndex, name) == nullptr) return false;
  const size_t length = std::strlen(name);
  if (length == 0 || length + 1 > static_cast<size_t>(size)) return false;
  std::memcpy(buffer, name, length + 1);
  return true;
}
