#pragma once
// ZPServerRegistration: a streaming server's listening socket and its DNS-SD
// publication, as one operation whose result says whether the publication
// stands. MakeWithoutBindErrors tries further ports when the port is taken:
//
//   CCountedPtr<ZPServerRegistration> registration;
//   UlqResult r = ZPServerRegistration::MakeWithoutBindErrors(
//       registration, logger, agent, MakeServiceRegistration("phone", false),
//       MakeServiceDetails(nullptr, "phone", id, GetApplicationDescriptor(), 0), 1, 17, 5, nullptr);
//   ... registration->GetResult() == 0 once published ...
#include <cstdint>

#include "base/tasks/cancelable_operation.h"
#include "net/dnssd/dnssd_session.h"
#include "net/network_address.h"
#include "net/network_socket_fwd.h"

class ZPServerRegistration : public CBasicOperation {
 public:
  // Local modes.
  static constexpr int32_t kLocalDisabled = 0;
  static constexpr int32_t kLocalOptional = 1;
  static constexpr int32_t kLocalRequired = 2;

  // Opens the listening socket on 0.0.0.0 at the details' port (9372 for 0)
  // when an agent is given, then publishes registration and details; the
  // result stays unset (1) while the publication registers. An empty
  // registration or empty details give E_FAIL; a failed bind gives the
  // socket layer's bind error.
  ZPServerRegistration(const CCountedPtr<CRelayLogger>& logger,
                       const CNetworkBonjourRegistration& registration,
                       const CNetworkBonjourServiceDetails& details,
                       const CAbstractControlAgentPtr& agent, int32_t localMode, uint32_t socketFlags,
                       const CCountedObjectPtr& extra);
  ~ZPServerRegistration() override;

  // "[" PrintFields " BonjourPub:" publication " LocalBonjourPub:" ... "]".
  void Print(CStringBuilder& text) override;
  // 1 while the publication registers, 0 once it stands, else the error.
  UlqResult GetResult() override;
  // The main (false) or local (true) listening socket, or none.
  virtual CNetworkListeningSocketPtr GetListeningSocket(bool local);
  // false: 0.0.0.0 at the published port (9372 without a publication);
  // true: the empty address (no local publication is made).
  CNetworkAddress GetListeningAddress(bool local);

  // Makes a registration at the details' port, then, while the port is
  // taken, at 9372-9374, the same in hard mode (socket flag bit 24), with
  // local mode 2 the same again with local mode 1, and then at random ports
  // from 16384 to 32766, up to attempt lastAttempt. 0 when a registration
  // was made and is (being) published; else the bind error when the
  // attempts ran out, or the first other error.
  static UlqResult MakeWithoutBindErrors(CCountedPtr<ZPServerRegistration>& out,
                                         const CCountedPtr<CRelayLogger>& logger,
                                         const CAbstractControlAgentPtr& agent,
                                         const CNetworkBonjourRegistration& registration,
                                         const CNetworkBonjourServiceDetails& details,
                                         int32_t localMode, int32_t lastAttempt,
                                         uint32_t socketFlags, const CCountedObjectPtr& extra);

 private:
  CNetworkListeningSocketPtr mListeningSocket;
  CNetworkListeningSocketPtr mLocalListeningSocket;
  CCountedPtr<CNetworkBonjourPublication> mPublication;
  CCountedPtr<CNetworkBonjourPublication> mLocalPublication;
  CCountedObjectPtr mExtra;
};

using ZPServerRegistrationPtr = CCountedPtr<ZPServerRegistration>;
