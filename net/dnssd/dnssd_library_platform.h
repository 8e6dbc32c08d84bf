#pragma once
// What the DNS-SD loader leaves to each platform (dnssd_library_posix.cpp,
// dnssd_library_win32.cpp). Internal to net/dnssd/.
#include <cstdint>

#include "net/dnssd/dnssd_library.h"

// The entry points the loader looks up, by index.
enum EDnssdEntry : int32_t {
  kDnssdEntryRegister = 0,
  kDnssdEntryBrowse,
  kDnssdEntryResolve,
  kDnssdEntryGetAddrInfo,
  kDnssdEntryProcessResult,
  kDnssdEntryRefSockFD,
  kDnssdEntryRefDeallocate,
  kDnssdEntryQueryRecord,
  kDnssdEntryCount,
};

// The entry's address in the loaded library (looked up once), or null.
void* DnssdFindEntry(EDnssdEntry entry);

// The system library's file name.
const char* DnssdPlatformLibraryName();
// Runs once before the first load.
void DnssdPlatformBeforeLoad();
// Calls the library's DNSServiceRefSockFD (entry) with the platform's return
// type and maps its failure to kInvalidSocketHandle.
SocketHandle DnssdPlatformSockFD(void* entry, DNSServiceRef ref);
// DNSServiceGetAddrInfo when the library lacks it: the platform's stand-in,
// or kDNSServiceErr_ServiceNotRunning.
DNSServiceErrorType DnssdPlatformGetAddrInfo(DNSServiceRef* ref, DNSServiceFlags flags,
                                             uint32_t interfaceIndex, DNSServiceProtocol protocol,
                                             const char* hostName,
                                             DNSServiceGetAddrInfoReply callback, void* context);
// References made by the stand-in are served here: true when ref is one
// (the answer then in *error / *socket).
bool DnssdPlatformProcessResult(DNSServiceRef ref, DNSServiceErrorType* error);
bool DnssdPlatformSockFDOf(DNSServiceRef ref, SocketHandle* socket);
bool DnssdPlatformDeallocate(DNSServiceRef ref);

// The system's name of a network interface index (if_indextoname) into
// buffer (size bytes, NUL included); false when it has none.
bool DnssdPlatformInterfaceName(uint32_t interfaceIndex, char* buffer, int32_t size);
