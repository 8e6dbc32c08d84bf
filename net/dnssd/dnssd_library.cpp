/*
 * Calls the DNS-SD client library through entries found at run time, so the program also starts on
 * a machine that lacks it. Each wrapper asks DnssdFindEntry for its function, which loads the
 * library on first need and remembers the result, found or not. When an entry is missing, a
 * wrapper returns an error or an invalid socket, does nothing, or turns to the platform code. All
 * of them share one state object, whose mutex guards loading and lookup, while finished results
 * are read through atomics without it.
 */
#include "net/dnssd/dnssd_library.h"

#include <atomic>
#include <mutex>
#include <string>

#include "base/system/library_loader.h"
#include "net/dnssd/dnssd_library_platform.h"

namespace {

// Indexed by EDnssdEntry, so the order here must match that enum; a swapped pair would call a
// function through the wrong signature.
const char* const kEntryNames[kDnssdEntryCount] = {
    "DNSServiceRegister",       "DNSServiceBrowse",    "DNSServiceResolve",
    "DNSServiceGetAddrInfo",    "DNSServiceProcessResult", "DNSServiceRefSockFD",
    "DNSServiceRefDeallocate",  "DNSServiceQueryRecord",
};

// The loaded library and the entries looked up in it. Loading happens once
// (again only after the test seam replaced the library); each entry is looked
// up on its first call and then read without the lock.
struct CDnssdLibraryState {
  std::mutex mutex;
  bool attempted = false;      // guarded by mutex
  bool overridden = false;     // guarded by mutex
  std::string overridePath;    // guarded by mutex; empty: no library
  // Written under the mutex before ready is set; a reader that has seen ready may use it without
  // the lock.
  MxLibraryHandle library = nullptr;
  std::atomic<bool> ready{false};  // attempted, library (maybe null) settled
  std::atomic<void*> entries[kDnssdEntryCount] = {};
  std::atomic<bool> lookedUp[kDnssdEntryCount] = {};
};

// Built on first use, which C++ makes thread-safe, so it also works for calls made while other
// statics are being initialised.
CDnssdLibraryState& State() {
  static CDnssdLibraryState state;
  return state;
}

MxLibraryHandle LoadedLibrary() {
  CDnssdLibraryState& state = State();
  if (state.ready.load(std::memory_order_acquire)) return state.library;
  std::lock_guard<std::mutex> lock(state.mutex);
  // Checked again under the lock, as another thread may have loaded the library meanwhile. The
  // flag is set before the attempt, so a failed load is not repeated and the null handle stays.
  if (!state.attempted) {
    state.attempted = true;
    // Runs with the mutex held, so it must not call back into the functions here that take it.
    DnssdPlatformBeforeLoad();
    if (!state.overridden) {
      state.library = MxLoadSystemLibrary(DnssdPlatformLibraryName());
    } else if (!state.overridePath.empty()) {
      // With an empty override path neither branch loads anything, and the handle stays null as if
      // the library were not installed.
      state.library = MxLoadLibraryAtPath(state.overridePath.c_str());
    }
    state.ready.store(true, std::memory_order_release);
  }
  return state.library;
}

}  // namespace

void* DnssdFindEntry(EDnssdEntry entry) {
  if (entry < 0 || entry >= kDnssdEntryCount) return nullptr;
  CDnssdLibraryState& state = State();
  // A flag apart from the pointer tells "not looked up yet" from "looked up and missing", so a
  // missing entry is not searched for each time.
  if (state.lookedUp[entry].load(std::memory_order_acquire)) {
    return state.entries[entry].load(std::memory_order_acquire);
  }
  // Must come before the lock below: LoadedLibrary takes the same mutex, which is not recursive.
  MxLibraryHandle library = LoadedLibrary();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.lookedUp[entry].load(std::memory_order_acquire)) {
    // The pointer is stored before the flag, so a thread that sees the flag without the lock also
    // sees the pointer.
    state.entries[entry].store(MxFindLibraryEntry(library, kEntryNames[entry]),
                               std::memory_order_release);
    state.lookedUp[entry].store(true, std::memory_order_release);
  }
  return state.entries[entry].load(std::memory_order_acquire);
}

bool DnssdIsLibraryLoaded() { return LoadedLibrary() != nullptr; }

// Null goes back to the system library, an empty string means no library, and anything else is a
// path to load. Nothing is loaded here, only at the next lookup. Use it while no other thread is
// calling the library, since the quick paths above do not take the lock.
void DnssdUseLibraryForTesting(const char* absolutePath) {
  CDnssdLibraryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (int32_t i = 0; i < kDnssdEntryCount; ++i) {
    state.lookedUp[i].store(false, std::memory_order_release);
    state.entries[i].store(nullptr, std::memory_order_release);
  }
  state.ready.store(false, std::memory_order_release);
  // The library replaced stays loaded: Avahi's (and libdbus under it) keep
  // process-wide state that must not be unmapped while it is referenced.
  state.library = nullptr;
  state.attempted = false;
  state.overridden = absolutePath != nullptr;
  state.overridePath = absolutePath != nullptr ? absolutePath : "";
}

// The wrappers share this form: Entry repeats the library's exact signature, because the cast is
// not checked by the compiler. On a missing entry the callback is never called and ref is left
// untouched.
DNSServiceErrorType DnssdRegister(DNSServiceRef* ref, DNSServiceFlags flags,
                                  uint32_t interfaceIndex, const char* name, const char* type,
                                  const char* domain, const char* host, uint16_t networkPort,
                                  uint16_t txtLength, const void* txtRecord,
                                  DNSServiceRegisterReply callback, void* context) {
  using Entry = DNSServiceErrorType (*)(DNSServiceRef*, DNSServiceFlags, uint32_t, const char*,
                                        const char*, const char*, const char*, uint16_t, uint16_t,
                                        const void*, DNSServiceRegisterReply, void*);
  auto entry = reinterpret_cast<Entry>(DnssdFindEntry(kDnssdEntryRegister));
  if (entry == nullptr) return kDNSServiceErr_ServiceNotRunning;
  return entry(ref, flags, interfaceIndex, name, type, domain, host, networkPort, txtLength,
               txtRecord, callback, context);
}

DNSServiceErrorType DnssdBrowse(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                const char* type, const char* domain,
                                DNSServiceBrowseReply callback, void* context) {
  using Entry = DNSServiceErrorType (*)(DNSServiceRef*, DNSServiceFlags, uint32_t, const char*,
                                        const char*, DNSServiceBrowseReply, void*);
  auto entry = reinterpret_cast<Entry>(DnssdFindEntry(kDnssdEntryBrowse));
  if (entry == nullptr) return kDNSServiceErr_ServiceNotRunning;
  return entry(ref, flags, interfaceIndex, type, domain, callback, context);
}

DNSServiceErrorType DnssdResolve(DNSServiceRef* ref, DNSServiceFlags flags,
                                 uint32_t interfaceIndex, const char* name, const char* type,
                                 const char* domain, DNSServiceResolveReply callback,
                                 void* context) {
  using Entry = DNSServiceErrorType (*)(DNSServiceRef*, DNSServiceFlags, uint32_t, const char*,
                                        const char*, const char*, DNSServiceResolveReply, void*);
  auto entry = reinterpret_cast<Entry>(DnssdFindEntry(kDnssdEntryResolve));
  if (entry == nullptr) return kDNSServiceErr_ServiceNotRunning;
  return entry(ref, flags, interfaceIndex, name, type, domain, callback, context);
}

DNSServiceErrorType DnssdGetAddrInfo(DNSServiceRef* ref, DNSServiceFlags flags,
                                     uint32_t interfaceIndex, DNSServiceProtocol protocol,
                                     const char* hostName, DNSServiceGetAddrInfoReply callback,
                                     void* context) {
  using Entry = DNSServiceErrorType (*)(DNSServiceRef*, DNSServiceFlags, uint32_t,
                                        DNSServiceProtocol, const char*,
                                        DNSServiceGetAddrInfoReply, void*);
  auto entry = reinterpret_cast<Entry>(DnssdFindEntry(kDnssdEntryGetAddrInfo));
  // The address lookup has a substitute: without the library's entry the platform code gets the
  // request, instead of the caller getting an error at once.
  if (entry == nullptr) {
    return DnssdPlatformGetAddrInfo(ref, flags, interfaceIndex, protocol, hostName, callback,
                                    context);
  }
  return entry(ref, flags, interfaceIndex, protocol, hostName, callback, context);
}

DNSServiceErrorType DnssdProcessResult(DNSServiceRef ref) {
  DNSServiceErrorType error = kDNSServiceErr_ServiceNotRunning;
  // The platform code is asked first; true means that it dealt with this ref itself and set the
  // error, and the library must then not see the ref.
  if (DnssdPlatformProcessResult(ref, &error)) return error;
  using Entry = DNSServiceErrorType (*)(DNSServiceRef);
  auto entry = reinterpret_cast<Entry>(DnssdFindEntry(kDnssdEntryProcessResult));
  if (entry == nullptr) return kDNSServiceErr_ServiceNotRunning;
  return entry(ref);
}

SocketHandle DnssdRefSockFD(DNSServiceRef ref) {
  SocketHandle socket = kInvalidSocketHandle;
  if (DnssdPlatformSockFDOf(ref, &socket)) return socket;
  void* entry = DnssdFindEntry(kDnssdEntryRefSockFD);
  // The null check comes after the platform's turn and keeps a null ref from reaching the library.
  if (entry == nullptr || ref == nullptr) return kInvalidSocketHandle;
  // The untyped entry is handed on here, not cast as in the other wrappers.
  return DnssdPlatformSockFD(entry, ref);
}

void DnssdRefDeallocate(DNSServiceRef ref) {
  // A null ref is ignored, so owners need not check. A ref that the platform code releases must
  // not go on to the library as well.
  if (ref == nullptr || DnssdPlatformDeallocate(ref)) return;
  using Entry = void (*)(DNSServiceRef);
  auto entry = reinterpret_cast<Entry>(DnssdFindEntry(kDnssdEntryRefDeallocate));
  if (entry != nullptr) entry(ref);
}
