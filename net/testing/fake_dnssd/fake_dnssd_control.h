#pragma once
// The scripting interface of the fake DNS-SD library that the tests build
// (fake_dnssd.cpp): plain C records and entry points, looked up by name in
// the loaded fake. Each reference the fake makes owns a socket pair; posting
// a reply makes its socket readable, and the next DNSServiceProcessResult
// delivers that reply through the reference's callback.
#include <cstdint>

enum FakeDnssdKind : int32_t {
  kFakeDnssdRegister = 1,
  kFakeDnssdBrowse = 2,
  kFakeDnssdResolve = 3,
  kFakeDnssdGetAddrInfo = 4,
  kFakeDnssdQueryRecord = 5,
};

// The arguments a start call was made with.
struct FakeDnssdCall {
  int32_t kind;
  uint32_t flags;
  uint32_t interfaceIndex;
  uint32_t protocol;
  uint16_t networkPort;
  uint16_t recordType;
  uint16_t recordClass;
  int32_t txtLength;
  int32_t txtNull;  // 1 when the TXT pointer was null
  int32_t nameNull, domainNull, hostNull;
  char name[256];
  char type[256];
  char domain[256];
  char host[256];
  uint8_t txt[1024];
};

// One scripted reply. processError non-zero: DNSServiceProcessResult answers
// it and calls nothing.
struct FakeDnssdReply {
  uint32_t flags;
  uint32_t interfaceIndex;
  int32_t error;
  int32_t processError;
  char name[256];    // register / browse: the service name; query: full name
  char type[256];
  char domain[256];
  char host[256];    // resolve: host target; address: host name
  uint16_t port;     // host order
  uint16_t txtLength;
  uint8_t txt[512];
  int32_t addressFamily;  // 0 none (null pointer), 4 IPv4, 6 IPv6, other: raw family value
  uint8_t address[16];
  uint32_t ttl;
  uint16_t recordType;
  uint16_t recordClass;
  uint16_t dataLength;
  uint8_t data[64];
};

extern "C" {
using FakeDnssdResetFn = void (*)();
using FakeDnssdSetStartErrorFn = void (*)(int32_t error);
using FakeDnssdLiveCountFn = int32_t (*)();
using FakeDnssdCreatedCountFn = int32_t (*)(int32_t kind);
using FakeDnssdLatestFn = void* (*)(int32_t kind);
using FakeDnssdNthFn = void* (*)(int32_t kind, int32_t index);
using FakeDnssdGetCallFn = int32_t (*)(void* ref, FakeDnssdCall* out);
using FakeDnssdPostFn = int32_t (*)(void* ref, const FakeDnssdReply* reply);
using FakeDnssdHangUpFn = int32_t (*)(void* ref);
using FakeDnssdDeliveredCountFn = int32_t (*)();
}
