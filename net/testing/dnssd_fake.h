#pragma once
// The fake DNS-SD library in a test: installs it as the DNS-SD library for
// the test's lifetime (the system's library again afterwards) and scripts
// its replies.
//
//   CFakeDnssd fake(TARNIX_FAKE_DNSSD_LIBRARY);
//   ... make a session ...
//   void* ref = fake.Latest(kFakeDnssdBrowse);
//   fake.Post(ref, FakeBrowseReply(kDNSServiceFlagsAdd, 1, "Phone", "_x._tcp.", "local."));
#include <cstring>
#include <string>

#include "base/system/library_loader.h"
#include "net/dnssd/dnssd_library.h"
#include "net/testing/fake_dnssd/fake_dnssd_control.h"

class CFakeDnssd {
 public:
  explicit CFakeDnssd(const char* path) {
    DnssdUseLibraryForTesting(path);
    // The same file loaded again is the same library: its state is shared.
    mLibrary = MxLoadLibraryAtPath(path, &mError);
    if (mLibrary == nullptr) return;
    reset = Find<FakeDnssdResetFn>("FakeDnssdReset");
    setStartError = Find<FakeDnssdSetStartErrorFn>("FakeDnssdSetStartError");
    liveCount = Find<FakeDnssdLiveCountFn>("FakeDnssdLiveCount");
    createdCount = Find<FakeDnssdCreatedCountFn>("FakeDnssdCreatedCount");
    latest = Find<FakeDnssdLatestFn>("FakeDnssdLatest");
    nth = Find<FakeDnssdNthFn>("FakeDnssdNth");
    getCall = Find<FakeDnssdGetCallFn>("FakeDnssdGetCall");
    post = Find<FakeDnssdPostFn>("FakeDnssdPost");
    hangUp = Find<FakeDnssdHangUpFn>("FakeDnssdHangUp");
    delivered = Find<FakeDnssdDeliveredCountFn>("FakeDnssdDeliveredCount");
    if (reset != nullptr) reset();
  }
  ~CFakeDnssd() {
    if (reset != nullptr) reset();
    DnssdUseLibraryForTesting(nullptr);
    MxFreeLibrary(mLibrary);
  }
  CFakeDnssd(const CFakeDnssd&) = delete;
  CFakeDnssd& operator=(const CFakeDnssd&) = delete;

  bool IsLoaded() const { return mLibrary != nullptr && post != nullptr && reset != nullptr; }
  const std::string& Error() const { return mError; }

  void* Latest(int32_t kind) const { return latest(kind); }
  FakeDnssdCall Call(void* ref) const {
    FakeDnssdCall call{};
    getCall(ref, &call);
    return call;
  }
  bool Post(void* ref, const FakeDnssdReply& reply) const { return post(ref, &reply) == 0; }

  FakeDnssdResetFn reset = nullptr;
  FakeDnssdSetStartErrorFn setStartError = nullptr;
  FakeDnssdLiveCountFn liveCount = nullptr;
  FakeDnssdCreatedCountFn createdCount = nullptr;
  FakeDnssdLatestFn latest = nullptr;
  FakeDnssdNthFn nth = nullptr;
  FakeDnssdGetCallFn getCall = nullptr;
  FakeDnssdPostFn post = nullptr;
  FakeDnssdHangUpFn hangUp = nullptr;
  FakeDnssdDeliveredCountFn delivered = nullptr;

 private:
  template <class F>
  F Find(const char* name) {
    return reinterpret_cast<F>(MxFindLibraryEntry(mLibrary, name));
  }

  MxLibraryHandle mLibrary = nullptr;
  std::string mError;
};

inline void FakeCopyText(char* out, const char* text) {
  std::strncpy(out, text != nullptr ? text : "", 255);
  out[255] = '\0';
}

inline FakeDnssdReply FakeRegisterReply(int32_t error, const char* name, const char* domain) {
  FakeDnssdReply reply{};
  reply.error = error;
  FakeCopyText(reply.name, name);
  FakeCopyText(reply.domain, domain);
  return reply;
}

inline FakeDnssdReply FakeBrowseReply(uint32_t flags, uint32_t interfaceIndex, const char* name,
                                      const char* type, const char* domain, int32_t error = 0) {
  FakeDnssdReply reply{};
  reply.flags = flags;
  reply.interfaceIndex = interfaceIndex;
  reply.error = error;
  FakeCopyText(reply.name, name);
  FakeCopyText(reply.type, type);
  FakeCopyText(reply.domain, domain);
  return reply;
}

inline FakeDnssdReply FakeResolveReply(uint32_t flags, uint32_t interfaceIndex, const char* host,
                                       uint16_t port, const std::string& txt, int32_t error = 0) {
  FakeDnssdReply reply{};
  reply.flags = flags;
  reply.interfaceIndex = interfaceIndex;
  reply.error = error;
  FakeCopyText(reply.name, "full.name.");
  FakeCopyText(reply.host, host);
  reply.port = port;
  reply.txtLength = static_cast<uint16_t>(txt.size());
  std::memcpy(reply.txt, txt.data(), txt.size() < sizeof reply.txt ? txt.size() : sizeof reply.txt);
  return reply;
}

// family 4 or 6 with the address bytes, 0 for no address, other values a
// socket address of that raw family.
inline FakeDnssdReply FakeAddressReply(uint32_t flags, uint32_t interfaceIndex, int32_t family,
                                       const uint8_t* address, uint32_t ttl, int32_t error = 0) {
  FakeDnssdReply reply{};
  reply.flags = flags;
  reply.interfaceIndex = interfaceIndex;
  reply.error = error;
  FakeCopyText(reply.host, "phone.local.");
  reply.addressFamily = family;
  if (address != nullptr) std::memcpy(reply.address, address, family == 6 ? 16 : 4);
  reply.ttl = ttl;
  return reply;
}

inline FakeDnssdReply FakeQueryReply(uint32_t flags, uint32_t interfaceIndex, uint16_t type,
                                     uint16_t recordClass, const uint8_t* data,
                                     uint16_t dataLength, uint32_t ttl, int32_t error = 0) {
  FakeDnssdReply reply{};
  reply.flags = flags;
  reply.interfaceIndex = interfaceIndex;
  reply.error = error;
  FakeCopyText(reply.name, "phone.local.");
  reply.recordType = type;
  reply.recordClass = recordClass;
  reply.dataLength = dataLength;
  if (data != nullptr) std::memcpy(reply.data, data, dataLength);
  reply.ttl = ttl;
  return reply;
}

inline FakeDnssdReply FakeProcessError(int32_t processError) {
  FakeDnssdReply reply{};
  reply.processError = processError;
  return reply;
}
