#pragma once
// Direct services: phones at addresses known in advance (given by the user,
// or the usbmuxd addresses of a phone on USB) instead of found by DNS-SD.
//
// A ZPDirectService connects to its service description's candidate addresses in turn,
// lets the phone greet it with the keyed atom handshake, asks for the
// phone's service registration and then answers like a resolved DNS-SD
// service. The exchange:
//
//   phone -> us   'Helo' {version, capability mask, challenge}
//   us -> phone   'Logi' {version, response, operation 1}
//   phone -> us   any atom whose first child is 'SvcS' {'sCmS', 'zpSR'},
//                 or 'Fail' {code}
//   us -> phone   'Logi' {version, response, operation -1}
//
// Its socket work runs on the process's DNS-SD hub thread (the service is a
// multiplex item of the hub); GetResult, called by the direct browser's
// thread, takes the result once the hub thread has finished, and starts the
// next attempt after a refused one. One atom channel serves each attempt, so
// an atom that arrives in pieces is completed over several readable steps.
#include <atomic>
#include <cstdint>
#include <vector>

#include "atoms/core/ser_atom.h"
#include "atoms/handshake/atom_handshake.h"
#include "base/objects/counted_carrier.h"
#include "net/dnssd/dnssd_multiplex_hub.h"
#include "net/dnssd/dnssd_session.h"
#include "net/network_socket_fwd.h"
#include "streaming/discovery/service.h"
#include "streaming/discovery/service_record.h"
#include "streaming/discovery/atom_channel.h"

// A phone at known addresses.
struct ZPDirectServiceSpec {
  // The DNS-SD registration this service description stands for; printed and compared only.
  CNetworkBonjourRegistration mRequestedRegistration;
  // Candidate addresses, tried in order.
  std::vector<CNetworkAddress> mTentativeAddresses;
  // The local address to bind to; the none address binds nothing.
  CNetworkAddress mBindTo;
  // Program-clock time after which a refused attempt is not retried.
  int64_t mGiveUpTimeout = INT64_MAX;
  // Wait between a refused attempt and the next one (ns).
  int64_t mRetryInterval = 0;
  // The handshake versions answered with and accepted.
  CAtomHandshakeVersions mProtocolVersions;

  // Field by field (texts, interface, addresses, bind address, times,
  // versions): negative, 0 or positive.
  int32_t Compare(const ZPDirectServiceSpec& other) const;
  // "[ZPDirectServiceSpec mRequestedRegistration:[...] ...]".
  void Print(CStringBuilder& text) const;
};

using ZPDirectServiceSpecCarrier = TCountedCarrier<ZPDirectServiceSpec>;

// I/O states of a direct service.
enum ZPDirectServiceIOState : int32_t {
  kDirectIONone = 0,
  kDirectIOWaitingToRetry = 1,
  kDirectIOConnecting = 2,
  kDirectIOAwaitingGreet = 3,
  kDirectIOAwaitingResponse = 4,
  kDirectIOComplete = 5,
};

// "None", "Connecting", "AwaitingGreet", "AwaitingResponse", "Complete";
// "<Unknown>" for any other value (the waiting state included).
const char* ZPDirectServiceIOStateName(int32_t state);

inline constexpr uint32_t kZPServiceSummaryAtomCode = MakeAtomCode("SvcS");

// Reads the phone's reply to the first 'Logi': 'Fail' throws its code; any
// other atom must hold 'SvcS' {'sCmS' module spec, registration atom} as
// its first child (kSerLayoutError otherwise). registration receives the
// child after the module spec, whatever its code (emptied when there is
// none).
void ReadServiceSummaryReply(CSerAtomRef reply, CSerAtomPlainBuffer& registration);

class ZPDirectService : public ZPResolvingService, public CNetworkBonjourMultiplexItem {
 public:
  // Starts the first attempt; throws E_FAIL for a service description without addresses
  // and the failure of a first attempt that cannot start.
  ZPDirectService(const CCountedPtr<CRelayLogger>& logger, const ZPDirectServiceSpec& spec);
  // Leaves the hub before anything else goes.
  ~ZPDirectService() override;

  // "[" PrintFields " State:" name and, once resolved, " Resolved:" ...
  // " Registration:[...]" " Details:[...]" " ResolvedDetails:..." "]".
  void Print(CStringBuilder& text) override;
  // 1 while resolving, 0 when resolved, negative when failed. After a
  // refusal whose retry time has come it starts the next attempt, whose
  // failure to start it throws.
  UlqResult GetResult() override;
  // The one resolved address, or none before.
  ZPServiceAddressList GetAddresses() override;
  ZPServiceSessionID GetSessionID(ZPSessionIDKind kind) override;
  // -2 ("Direct").
  int32_t GetInterfaceIndex() override;
  CStringBuilder GetInterfaceName() override;
  uint32_t GetProtocolVersion() override;

  CAbstractIODescriptorPtr GetIODescriptor() override;
  uint8_t ServiceIODescriptor(CNetworkBonjourMultiplexThread* thread,
                              CAbstractIODescriptorPtr& descriptor, bool readable,
                              bool writable) override;

  const ZPDirectServiceSpec& GetSpec() const { return mSpec; }
  int32_t GetIOState() const { return mIOState.load(std::memory_order_acquire); }

 private:
  // One attempt at the current address (browser thread).
  void StartConnecting();
  // The step of the current state (hub thread); throws on failure.
  uint8_t ServiceStep(CAbstractIODescriptorPtr& descriptor, bool readable, bool writable);
  uint8_t CompleteConnect(CAbstractIODescriptorPtr& descriptor);
  uint8_t AnswerGreeting();
  uint8_t TakeRegistration();
  // Drops the socket and its channel; the state becomes Complete.
  uint8_t FailAttempt();
  void ReleaseSocket();
  CNetworkStreamSocketPtr GetSocket();
  const CNetworkAddress& CurrentAddress() const;

  const ZPDirectServiceSpec mSpec;
  CAtomHandshakeVersions mVersions;
  CAbstractControlAgentPtr mSocketAgent;
  MxCriticalSection mSocketLock;  // guards mSocket and mChannel
  CNetworkStreamSocketPtr mSocket;
  ZPAtomChannelPtr mChannel;
  std::atomic<int32_t> mIOState{kDirectIONone};
  std::atomic<int32_t> mAddressIndex{0};
  int32_t mIncompleteReads = 0;  // hub thread
  bool mResolved = false;
  int64_t mRetryTime = INT64_MAX;
  CSerAtomPlainBuffer mGreeting;
  CSerAtomPlainBuffer mRegistrationAtom;
  CNetworkBonjourRegistration mRegistration;
  CNetworkBonjourServiceDetails mDetails;
  ZPBonjourResolvedDetails mResolvedDetails;
  ZPServiceAddress mResolvedAddress;
};

using ZPDirectServicePtr = CCountedPtr<ZPDirectService>;
