#pragma once
// The DNS-SD client library (the dns_sd.h interface), loaded at run time by
// its file name from the system's own libraries: "dnssd.dll" on Windows,
// Avahi's compatibility library "libdns_sd.so.1" on Linux. The service must
// start on a machine without it, so nothing links against it: the library is
// loaded on first use and each entry point is looked up the first time it is
// called. When the library or an entry point is absent every call answers
// kDNSServiceErr_ServiceNotRunning (-65563) and DnssdRefSockFD the invalid
// handle.
//
// Only the seven calls the sessions need are offered (and, inside the Linux
// build, DNSServiceQueryRecord: Avahi has no DNSServiceGetAddrInfo, so the
// Linux loader answers that call itself from A and AAAA queries for the host;
// such a reference is used exactly like one the library made).
//
// The declarations below restate the dns_sd.h interface; no header of the
// library is needed to build.
#include <cstdint>

#include "net/system_sockets/socket_calls.h"

struct sockaddr;

struct DnssdServiceRefRecord;  // opaque: the library's own
using DNSServiceRef = DnssdServiceRefRecord*;
using DNSServiceFlags = uint32_t;
using DNSServiceErrorType = int32_t;
using DNSServiceProtocol = uint32_t;

inline constexpr DNSServiceFlags kDNSServiceFlagsMoreComing = 0x1;
inline constexpr DNSServiceFlags kDNSServiceFlagsAdd = 0x2;
inline constexpr DNSServiceFlags kDNSServiceFlagsLongLivedQuery = 0x100;
inline constexpr DNSServiceFlags kDNSServiceFlagsForceMulticast = 0x400;

inline constexpr DNSServiceProtocol kDNSServiceProtocol_IPv4 = 1;
inline constexpr DNSServiceProtocol kDNSServiceProtocol_IPv6 = 2;

inline constexpr DNSServiceErrorType kDNSServiceErr_NoError = 0;
inline constexpr DNSServiceErrorType kDNSServiceErr_Unknown = -65537;
inline constexpr DNSServiceErrorType kDNSServiceErr_BadParam = -65540;
inline constexpr DNSServiceErrorType kDNSServiceErr_BadReference = -65541;
inline constexpr DNSServiceErrorType kDNSServiceErr_ServiceNotRunning = -65563;
inline constexpr DNSServiceErrorType kDNSServiceErr_Timeout = -65568;

// Interface index of the local machine only.
inline constexpr uint32_t kDNSServiceInterfaceIndexLocalOnly = 0xFFFFFFFFu;

// DNS record type and class numbers of the address queries.
inline constexpr uint16_t kDnsRecordTypeA = 1;
inline constexpr uint16_t kDnsRecordTypeAAAA = 28;
inline constexpr uint16_t kDnsRecordClassIN = 1;

// The reply callbacks, as the library calls them. Ports are in network order.
using DNSServiceRegisterReply = void (*)(DNSServiceRef ref, DNSServiceFlags flags,
                                         DNSServiceErrorType error, const char* name,
                                         const char* type, const char* domain, void* context);
using DNSServiceBrowseReply = void (*)(DNSServiceRef ref, DNSServiceFlags flags,
                                       uint32_t interfaceIndex, DNSServiceErrorType error,
                                       const char* serviceName, const char* type,
                                       const char* replyDomain, void* context);
using DNSServiceResolveReply = void (*)(DNSServiceRef ref, DNSServiceFlags flags,
                                        uint32_t interfaceIndex, DNSServiceErrorType error,
                                        const char* fullName, const char* hostTarget,
                                        uint16_t port, uint16_t txtLength,
                                        const unsigned char* txtRecord, void* context);
using DNSServiceGetAddrInfoReply = void (*)(DNSServiceRef ref, DNSServiceFlags flags,
                                            uint32_t interfaceIndex, DNSServiceErrorType error,
                                            const char* hostName, const sockaddr* address,
                                            uint32_t ttl, void* context);
using DNSServiceQueryRecordReply = void (*)(DNSServiceRef ref, DNSServiceFlags flags,
                                            uint32_t interfaceIndex, DNSServiceErrorType error,
                                            const char* fullName, uint16_t recordType,
                                            uint16_t recordClass, uint16_t dataLength,
                                            const void* data, uint32_t ttl, void* context);

DNSServiceErrorType DnssdRegister(DNSServiceRef* ref, DNSServiceFlags flags,
                                  uint32_t interfaceIndex, const char* name, const char* type,
                                  const char* domain, const char* host, uint16_t networkPort,
                                  uint16_t txtLength, const void* txtRecord,
                                  DNSServiceRegisterReply callback, void* context);
DNSServiceErrorType DnssdBrowse(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                const char* type, const char* domain,
                                DNSServiceBrowseReply callback, void* context);
DNSServiceErrorType DnssdResolve(DNSServiceRef* ref, DNSServiceFlags flags,
                                 uint32_t interfaceIndex, const char* name, const char* type,
                                 const char* domain, DNSServiceResolveReply callback,
                                 void* context);
DNSServiceErrorType DnssdGetAddrInfo(DNSServiceRef* ref, DNSServiceFlags flags,
                                     uint32_t interfaceIndex, DNSServiceProtocol protocol,
                                     const char* hostName, DNSServiceGetAddrInfoReply callback,
                                     void* context);
// Reads the replies waiting on the reference's socket and runs their
// callbacks on the calling thread.
DNSServiceErrorType DnssdProcessResult(DNSServiceRef ref);
// The reference's socket (owned by the library), or kInvalidSocketHandle.
SocketHandle DnssdRefSockFD(DNSServiceRef ref);
// Ends the operation and frees the reference; nothing for null.
void DnssdRefDeallocate(DNSServiceRef ref);

// Whether the library is loaded (loading it on first call).
bool DnssdIsLibraryLoaded();

// Test seam: from now on the library at this absolute path (a fake the tests
// built) stands in for the system's; an empty text means no library at all,
// null the system's library again. No reference the current library made may
// still exist (the library itself stays loaded).
void DnssdUseLibraryForTesting(const char* absolutePath);
