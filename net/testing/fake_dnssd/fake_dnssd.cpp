// A DNS-SD client library for tests: the dns_sd.h entry points the sessions
// use, with replies scripted by the test (fake_dnssd_control.h). Built twice:
// with every entry, and without DNSServiceResolve and DNSServiceGetAddrInfo
// (like Avahi's library, which lacks the latter), so the loader's missing
// entries and its address-lookup stand-in can be tested.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "net/testing/fake_dnssd/fake_dnssd_control.h"

namespace {

struct sockaddr_storage_fake {
  alignas(8) uint8_t bytes[128];
};

struct FakeRef {
  FakeDnssdCall call{};
  void* callback = nullptr;
  void* context = nullptr;
  int fds[2] = {-1, -1};  // [0] watched by the client, [1] written by Post
  bool hungUp = false;
  std::deque<FakeDnssdReply> queue;
};

std::mutex gMutex;
std::vector<FakeRef*> gLive;
int32_t gCreated[8] = {};
int32_t gStartError = 0;
int32_t gDelivered = 0;

void CopyText(char* out, const char* text, int32_t* isNull) {
  if (isNull != nullptr) *isNull = text == nullptr ? 1 : 0;
  out[0] = '\0';
  if (text != nullptr) {
    std::strncpy(out, text, 255);
    out[255] = '\0';
  }
}

int32_t Start(void** out, int32_t kind, void* callback, void* context, FakeDnssdCall call) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gStartError != 0) return gStartError;
  auto* ref = new FakeRef;
  ref->call = call;
  ref->call.kind = kind;
  ref->callback = callback;
  ref->context = context;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ref->fds) != 0) {
    delete ref;
    return -65537;
  }
  gLive.push_back(ref);
  ++gCreated[kind];
  *out = ref;
  return 0;
}

FakeRef* Live(void* ref) {
  auto found = std::find(gLive.begin(), gLive.end(), static_cast<FakeRef*>(ref));
  return found != gLive.end() ? *found : nullptr;
}

// What the calls about a service type record alike: flags, interface, the
// type and the domain (a null domain noted as such).
FakeDnssdCall ServiceTypeCall(uint32_t flags, uint32_t interfaceIndex, const char* type,
                              const char* domain) {
  FakeDnssdCall call{};
  call.flags = flags;
  call.interfaceIndex = interfaceIndex;
  CopyText(call.type, type, nullptr);
  CopyText(call.domain, domain, &call.domainNull);
  return call;
}

uint16_t Swap(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

}  // namespace

extern "C" {

using RegisterReply = void (*)(void*, uint32_t, int32_t, const char*, const char*, const char*,
                               void*);
using BrowseReply = void (*)(void*, uint32_t, uint32_t, int32_t, const char*, const char*,
                             const char*, void*);
using ResolveReply = void (*)(void*, uint32_t, uint32_t, int32_t, const char*, const char*,
                              uint16_t, uint16_t, const unsigned char*, void*);
using AddrInfoReply = void (*)(void*, uint32_t, uint32_t, int32_t, const char*, const void*,
                               uint32_t, void*);
using QueryReply = void (*)(void*, uint32_t, uint32_t, int32_t, const char*, uint16_t, uint16_t,
                            uint16_t, const void*, uint32_t, void*);

__attribute__((visibility("default"))) int32_t DNSServiceRegister(
    void** ref, uint32_t flags, uint32_t interfaceIndex, const char* name, const char* type,
    const char* domain, const char* host, uint16_t port, uint16_t txtLength, const void* txt,
    RegisterReply callback, void* context) {
  FakeDnssdCall call = ServiceTypeCall(flags, interfaceIndex, type, domain);
  CopyText(call.name, name, &call.nameNull);
  CopyText(call.host, host, &call.hostNull);
  call.networkPort = port;
  call.txtLength = txtLength;
  call.txtNull = txt == nullptr ? 1 : 0;
  if (txt != nullptr) std::memcpy(call.txt, txt, std::min<size_t>(txtLength, sizeof call.txt));
  return Start(ref, kFakeDnssdRegister, reinterpret_cast<void*>(callback), context, call);
}

__attribute__((visibility("default"))) int32_t DNSServiceBrowse(void** ref, uint32_t flags,
                                                                uint32_t interfaceIndex,
                                                                const char* type,
                                                                const char* domain,
                                                                BrowseReply callback,
                                                                void* context) {
  const FakeDnssdCall call = ServiceTypeCall(flags, interfaceIndex, type, domain);
  return Start(ref, kFakeDnssdBrowse, reinterpret_cast<void*>(callback), context, call);
}

#ifndef FAKE_DNSSD_PARTIAL
__attribute__((visibility("default"))) int32_t DNSServiceResolve(void** ref, uint32_t flags,
                                                                 uint32_t interfaceIndex,
                                                                 const char* name,
                                                                 const char* type,
                                                                 const char* domain,
                                                                 ResolveReply callback,
                                                                 void* context) {
  FakeDnssdCall call = ServiceTypeCall(flags, interfaceIndex, type, domain);
  CopyText(call.name, name, &call.nameNull);
  return Start(ref, kFakeDnssdResolve, reinterpret_cast<void*>(callback), context, call);
}

__attribute__((visibility("default"))) int32_t DNSServiceGetAddrInfo(
    void** ref, uint32_t flags, uint32_t interfaceIndex, uint32_t protocol, const char* host,
    AddrInfoReply callback, void* context) {
  FakeDnssdCall call{};
  call.flags = flags;
  call.interfaceIndex = interfaceIndex;
  call.protocol = protocol;
  CopyText(call.host, host, &call.hostNull);
  return Start(ref, kFakeDnssdGetAddrInfo, reinterpret_cast<void*>(callback), context, call);
}
#endif

__attribute__((visibility("default"))) int32_t DNSServiceQueryRecord(
    void** ref, uint32_t flags, uint32_t interfaceIndex, const char* fullName, uint16_t type,
    uint16_t recordClass, QueryReply callback, void* context) {
  FakeDnssdCall call{};
  call.flags = flags;
  call.interfaceIndex = interfaceIndex;
  CopyText(call.host, fullName, &call.hostNull);
  call.recordType = type;
  call.recordClass = recordClass;
  return Start(ref, kFakeDnssdQueryRecord, reinterpret_cast<void*>(callback), context, call);
}

__attribute__((visibility("default"))) int DNSServiceRefSockFD(void* ref) {
  std::lock_guard<std::mutex> lock(gMutex);
  FakeRef* live = Live(ref);
  return live != nullptr ? live->fds[0] : -1;
}

__attribute__((visibility("default"))) int32_t DNSServiceProcessResult(void* ref) {
  FakeRef* live = nullptr;
  FakeDnssdReply reply{};
  {
    std::lock_guard<std::mutex> lock(gMutex);
    live = Live(ref);
    if (live == nullptr) return -65541;
    char byte = 0;
    const ssize_t got = recv(live->fds[0], &byte, 1, MSG_DONTWAIT);
    if (got == 0) return -65563;  // the "daemon" hung up
    if (got < 0 || live->queue.empty()) return 0;
    reply = live->queue.front();
    live->queue.pop_front();
    ++gDelivered;
  }
  if (reply.processError != 0) return reply.processError;
  void* context = live->context;
  switch (live->call.kind) {
    case kFakeDnssdRegister:
      reinterpret_cast<RegisterReply>(live->callback)(ref, reply.flags, reply.error, reply.name,
                                                      reply.type, reply.domain, context);
      break;
    case kFakeDnssdBrowse:
      reinterpret_cast<BrowseReply>(live->callback)(ref, reply.flags, reply.interfaceIndex,
                                                    reply.error, reply.name, reply.type,
                                                    reply.domain, context);
      break;
    case kFakeDnssdResolve:
      reinterpret_cast<ResolveReply>(live->callback)(
          ref, reply.flags, reply.interfaceIndex, reply.error, reply.name, reply.host,
          Swap(reply.port), reply.txtLength, reply.txtLength > 0 ? reply.txt : nullptr, context);
      break;
    case kFakeDnssdGetAddrInfo: {
      sockaddr_storage_fake storage{};
      const void* address = nullptr;
      if (reply.addressFamily == 4) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        std::memcpy(&in.sin_addr, reply.address, 4);
        std::memcpy(storage.bytes, &in, sizeof in);
        address = storage.bytes;
      } else if (reply.addressFamily == 6) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, reply.address, 16);
        std::memcpy(storage.bytes, &in6, sizeof in6);
        address = storage.bytes;
      } else if (reply.addressFamily != 0) {
        const uint16_t family = static_cast<uint16_t>(reply.addressFamily);
        std::memcpy(storage.bytes, &family, 2);
        address = storage.bytes;
      }
      reinterpret_cast<AddrInfoReply>(live->callback)(ref, reply.flags, reply.interfaceIndex,
                                                      reply.error, reply.host, address, reply.ttl,
                                                      context);
      break;
    }
    case kFakeDnssdQueryRecord:
      reinterpret_cast<QueryReply>(live->callback)(
          ref, reply.flags, reply.interfaceIndex, reply.error, reply.name, reply.recordType,
          reply.recordClass, reply.dataLength, reply.dataLength > 0 ? reply.data : nullptr,
          reply.ttl, context);
      break;
  }
  return 0;
}

__attribute__((visibility("default"))) void DNSServiceRefDeallocate(void* ref) {
  std::lock_guard<std::mutex> lock(gMutex);
  FakeRef* live = Live(ref);
  if (live == nullptr) return;
  gLive.erase(std::find(gLive.begin(), gLive.end(), live));
  close(live->fds[0]);
  if (live->fds[1] >= 0) close(live->fds[1]);
  delete live;
}

// ---- scripting ----

__attribute__((visibility("default"))) void FakeDnssdReset() {
  std::lock_guard<std::mutex> lock(gMutex);
  for (FakeRef* ref : gLive) {
    close(ref->fds[0]);
    if (ref->fds[1] >= 0) close(ref->fds[1]);
    delete ref;
  }
  gLive.clear();
  std::fill(std::begin(gCreated), std::end(gCreated), 0);
  gStartError = 0;
  gDelivered = 0;
}

__attribute__((visibility("default"))) void FakeDnssdSetStartError(int32_t error) {
  std::lock_guard<std::mutex> lock(gMutex);
  gStartError = error;
}

__attribute__((visibility("default"))) int32_t FakeDnssdLiveCount() {
  std::lock_guard<std::mutex> lock(gMutex);
  return static_cast<int32_t>(gLive.size());
}

__attribute__((visibility("default"))) int32_t FakeDnssdCreatedCount(int32_t kind) {
  std::lock_guard<std::mutex> lock(gMutex);
  return kind >= 0 && kind < 8 ? gCreated[kind] : 0;
}

__attribute__((visibility("default"))) int32_t FakeDnssdDeliveredCount() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gDelivered;
}

__attribute__((visibility("default"))) void* FakeDnssdLatest(int32_t kind) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto it = gLive.rbegin(); it != gLive.rend(); ++it) {
    if ((*it)->call.kind == kind) return *it;
  }
  return nullptr;
}

// The index-th live reference of a kind, oldest first.
__attribute__((visibility("default"))) void* FakeDnssdNth(int32_t kind, int32_t index) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (FakeRef* ref : gLive) {
    if (ref->call.kind == kind && index-- == 0) return ref;
  }
  return nullptr;
}

__attribute__((visibility("default"))) int32_t FakeDnssdGetCall(void* ref, FakeDnssdCall* out) {
  std::lock_guard<std::mutex> lock(gMutex);
  FakeRef* live = Live(ref);
  if (live == nullptr) return -1;
  *out = live->call;
  return 0;
}

__attribute__((visibility("default"))) int32_t FakeDnssdPost(void* ref,
                                                             const FakeDnssdReply* reply) {
  std::lock_guard<std::mutex> lock(gMutex);
  FakeRef* live = Live(ref);
  if (live == nullptr || live->hungUp) return -1;
  live->queue.push_back(*reply);
  const char byte = 'r';
  return send(live->fds[1], &byte, 1, MSG_NOSIGNAL) == 1 ? 0 : -1;
}

__attribute__((visibility("default"))) int32_t FakeDnssdHangUp(void* ref) {
  std::lock_guard<std::mutex> lock(gMutex);
  FakeRef* live = Live(ref);
  if (live == nullptr || live->hungUp) return -1;
  live->hungUp = true;
  close(live->fds[1]);
  live->fds[1] = -1;
  return 0;
}

}  // extern "C"
