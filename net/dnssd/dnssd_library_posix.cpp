// Linux: Avahi's compatibility library. It has no DNSServiceGetAddrInfo, so
// the address lookup of a host is answered here from the library's
// DNSServiceQueryRecord: one query for the host's A records and one for its
// AAAA records (class IN), each answer turned into the address reply that
// DNSServiceGetAddrInfo would give (its Add flag, interface and time to live
// kept). Both queries live behind one reference of our own whose socket is an
// epoll descriptor over the two queries' sockets, so the hub waits on it like
// on any other reference.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "net/dnssd/dnssd_library_platform.h"

namespace {

struct CAddressLookupStandIn {
  DNSServiceRef queries[2] = {nullptr, nullptr};
  int32_t queryCount = 0;
  int epoll = -1;
  std::string hostName;
  DNSServiceGetAddrInfoReply callback = nullptr;
  void* context = nullptr;
};

// The stand-in references alive, so the other calls can tell them from the
// library's own. Never destroyed: a browser thread may still release its
// references while the process exits.
std::mutex& StandInMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::unordered_set<const void*>& StandIns() {
  static auto* set = new std::unordered_set<const void*>;
  return *set;
}

CAddressLookupStandIn* FindStandIn(DNSServiceRef ref) {
  if (ref == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(StandInMutex());
  return StandIns().count(ref) != 0 ? reinterpret_cast<CAddressLookupStandIn*>(ref) : nullptr;
}

using QueryRecordEntry = DNSServiceErrorType (*)(DNSServiceRef*, DNSServiceFlags, uint32_t,
                                                 const char*, uint16_t, uint16_t,
                                                 DNSServiceQueryRecordReply, void*);
using ProcessResultEntry = DNSServiceErrorType (*)(DNSServiceRef);
using RefSockFDEntry = int (*)(DNSServiceRef);
using RefDeallocateEntry = void (*)(DNSServiceRef);

int SockFDOfQuery(DNSServiceRef query) {
  auto entry = reinterpret_cast<RefSockFDEntry>(DnssdFindEntry(kDnssdEntryRefSockFD));
  return entry != nullptr ? entry(query) : -1;
}

void FreeStandIn(CAddressLookupStandIn* lookup) {
  auto deallocate =
      reinterpret_cast<RefDeallocateEntry>(DnssdFindEntry(kDnssdEntryRefDeallocate));
  for (int32_t i = 0; i < lookup->queryCount; ++i) {
    if (deallocate != nullptr && lookup->queries[i] != nullptr) deallocate(lookup->queries[i]);
  }
  if (lookup->epoll >= 0) close(lookup->epoll);
  delete lookup;
}

// One answer of either query, as an address reply. The record data comes
// from the network: only a record of exactly the address's size is used.
void QueryReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                DNSServiceErrorType error, const char*, uint16_t recordType, uint16_t recordClass,
                uint16_t dataLength, const void* data, uint32_t ttl, void* context) {
  auto* lookup = static_cast<CAddressLookupStandIn*>(context);
  if (lookup == nullptr || lookup->callback == nullptr) return;
  const auto ref = reinterpret_cast<DNSServiceRef>(lookup);
  if (error != kDNSServiceErr_NoError) {
    lookup->callback(ref, flags, interfaceIndex, error, lookup->hostName.c_str(), nullptr, 0,
                     lookup->context);
    return;
  }
  if (recordClass != kDnsRecordClassIN || data == nullptr) return;
  if (recordType == kDnsRecordTypeA && dataLength == 4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    std::memcpy(&address.sin_addr, data, 4);
    lookup->callback(ref, flags, interfaceIndex, error, lookup->hostName.c_str(),
                     reinterpret_cast<const sockaddr*>(&address), ttl, lookup->context);
  } else if (recordType == kDnsRecordTypeAAAA && dataLength == 16) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    std::memcpy(&address.sin6_addr, data, 16);
    // A link-local address is reachable only through the interface it came on.
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) address.sin6_scope_id = interfaceIndex;
    lookup->callback(ref, flags, interfaceIndex, error, lookup->hostName.c_str(),
                     reinterpret_cast<const sockaddr*>(&address), ttl, lookup->context);
  }
}

}  // namespace

const char* DnssdPlatformLibraryName() { return "libdns_sd.so.1"; }

void DnssdPlatformBeforeLoad() {
  // Avahi's library otherwise writes a warning about the compatibility layer
  // to standard error on every program start.
  setenv("AVAHI_COMPAT_NOWARN", "1", 0);
}

SocketHandle DnssdPlatformSockFD(void* entry, DNSServiceRef ref) {
  const int socket = reinterpret_cast<RefSockFDEntry>(entry)(ref);
  return socket >= 0 ? static_cast<SocketHandle>(socket) : kInvalidSocketHandle;
}

DNSServiceErrorType DnssdPlatformGetAddrInfo(DNSServiceRef* ref, DNSServiceFlags,
                                             uint32_t interfaceIndex, DNSServiceProtocol protocol,
                                             const char* hostName,
                                             DNSServiceGetAddrInfoReply callback, void* context) {
  auto query = reinterpret_cast<QueryRecordEntry>(DnssdFindEntry(kDnssdEntryQueryRecord));
  if (query == nullptr || DnssdFindEntry(kDnssdEntryRefSockFD) == nullptr ||
      DnssdFindEntry(kDnssdEntryProcessResult) == nullptr ||
      DnssdFindEntry(kDnssdEntryRefDeallocate) == nullptr) {
    return kDNSServiceErr_ServiceNotRunning;
  }
  if (ref == nullptr || hostName == nullptr || callback == nullptr) return kDNSServiceErr_BadParam;
  auto* lookup = new (std::nothrow) CAddressLookupStandIn;
  if (lookup == nullptr) return kDNSServiceErr_Unknown;
  lookup->hostName = hostName;
  lookup->callback = callback;
  lookup->context = context;
  lookup->epoll = epoll_create1(EPOLL_CLOEXEC);
  if (lookup->epoll < 0) {
    FreeStandIn(lookup);
    return kDNSServiceErr_Unknown;
  }
  // Neither protocol asked: the daemon's choice, which is both.
  const bool v4 = (protocol & kDNSServiceProtocol_IPv4) != 0 || (protocol & 3) == 0;
  const bool v6 = (protocol & kDNSServiceProtocol_IPv6) != 0 || (protocol & 3) == 0;
  const uint16_t types[2] = {kDnsRecordTypeA, kDnsRecordTypeAAAA};
  const bool wanted[2] = {v4, v6};
  for (int32_t i = 0; i < 2; ++i) {
    if (!wanted[i]) continue;
    DNSServiceRef made = nullptr;
    // Avahi's query takes no flags (it answers kDNSServiceErr_Unsupported):
    // its queries for .local names are multicast anyway, and it has no
    // long-lived unicast queries.
    const DNSServiceErrorType error = query(&made, 0, interfaceIndex, hostName, types[i],
                                            kDnsRecordClassIN, &QueryReply, lookup);
    if (error != kDNSServiceErr_NoError) {
      FreeStandIn(lookup);
      return error;
    }
    lookup->queries[lookup->queryCount++] = made;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = static_cast<uint32_t>(i);
    const int socket = SockFDOfQuery(made);
    if (socket < 0 || epoll_ctl(lookup->epoll, EPOLL_CTL_ADD, socket, &event) != 0) {
      FreeStandIn(lookup);
      return kDNSServiceErr_Unknown;
    }
  }
  {
    std::lock_guard<std::mutex> lock(StandInMutex());
    StandIns().insert(lookup);
  }
  *ref = reinterpret_cast<DNSServiceRef>(lookup);
  return kDNSServiceErr_NoError;
}

bool DnssdPlatformProcessResult(DNSServiceRef ref, DNSServiceErrorType* error) {
  CAddressLookupStandIn* lookup = FindStandIn(ref);
  if (lookup == nullptr) return false;
  auto process =
      reinterpret_cast<ProcessResultEntry>(DnssdFindEntry(kDnssdEntryProcessResult));
  *error = kDNSServiceErr_NoError;
  // Only the queries with something to read: the library's call blocks
  // otherwise.
  for (int32_t i = 0; i < lookup->queryCount; ++i) {
    pollfd ready{};
    ready.fd = SockFDOfQuery(lookup->queries[i]);
    ready.events = POLLIN;
    if (ready.fd < 0 || poll(&ready, 1, 0) <= 0 || (ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
      continue;
    const DNSServiceErrorType answer =
        process != nullptr ? process(lookup->queries[i]) : kDNSServiceErr_ServiceNotRunning;
    if (answer != kDNSServiceErr_NoError && *error == kDNSServiceErr_NoError) *error = answer;
  }
  return true;
}

bool DnssdPlatformSockFDOf(DNSServiceRef ref, SocketHandle* socket) {
  CAddressLookupStandIn* lookup = FindStandIn(ref);
  if (lookup == nullptr) return false;
  *socket = lookup->epoll >= 0 ? static_cast<SocketHandle>(lookup->epoll) : kInvalidSocketHandle;
  return true;
}

bool DnssdPlatformDeallocate(DNSServiceRef ref) {
  {
    std::lock_guard<std::mutex> lock(StandInMutex());
    if (ref == nullptr || StandIns().erase(ref) == 0) return false;
  }
  FreeStandIn(reinterpret_cast<CAddressLookupStandIn*>(ref));
  return true;
}

#include <net/if.h>

bool DnssdPlatformInterfaceName(uint32_t interfaceIndex, char* buffer, int32_t size) {
  char name[IF_NAMESIZE + 1] = {};
  if (size <= 0 || if_indextoname(interfaceIndex, name) == nullptr) return false;
  const size_t length = std::strlen(name);
  if (length + 1 > static_cast<size_t>(size)) return false;
  std::memcpy(buffer, name, length + 1);
  return true;
}
