#pragma once
// Made-up services for the merged service browser. The synthetic browser
// lists eight services, once, whose session ids and addresses exercise the
// merge rules (the same phone in two runs, the same phone on two interfaces,
// another phone claiming the same basic id, phones with only a basic id),
// and then waits until it is aborted. It is reached through the actuator
// 'SYNT' ("SyntheticServiceBrowser"); nothing in the product adds a 'SYNT'
// actuation.
#include <cstdint>

#include "streaming/discovery/browser_actuator.h"
#include "streaming/discovery/service.h"
#include "streaming/discovery/service_browser.h"

// A resolved service (result 0) with fixed session ids and addresses.
class ZPSyntheticResolvingService : public ZPResolvingService {
 public:
  // Entries equal to the unset entry (none address, reference 0, interface
  // -1) are left out; any other entry is listed in the order given.
  ZPSyntheticResolvingService(const CCountedPtr<CRelayLogger>& logger,
                              const ZPServiceSessionID& basicID, const ZPServiceSessionID& idealID,
                              const ZPServiceAddress& address1, const ZPServiceAddress& address2);
  // Without an ideal session id.
  ZPSyntheticResolvingService(const CCountedPtr<CRelayLogger>& logger,
                              const ZPServiceSessionID& basicID, const ZPServiceAddress& address1,
                              const ZPServiceAddress& address2);
  ~ZPSyntheticResolvingService() override;

  // "[" PrintFields " BasicID:" ... " IdealID:" ... " Addresses:" list
  // " InterfaceIndex:" index "]".
  void Print(CStringBuilder& text) override;
  ZPServiceAddressList GetAddresses() override;
  // Basic, Ideal; Preferred (and any other value): the ideal one when it is
  // set, else the basic one.
  ZPServiceSessionID GetSessionID(ZPSessionIDKind kind) override;
  int32_t GetInterfaceIndex() override;
  // "eth" and the interface index.
  CStringBuilder GetInterfaceName() override;
  // 2.
  uint32_t GetProtocolVersion() override;

  // Set by the browser before it lists the service; 0 until then.
  void SetInterfaceIndex(int32_t index) { mInterfaceIndex = index; }

 private:
  void AddAddress(const ZPServiceAddress& address);

  ZPServiceAddressList mAddresses;
  ZPServiceSessionID mBasicID;
  ZPServiceSessionID mIdealID;
  int32_t mInterfaceIndex = 0;
};

using ZPSyntheticResolvingServicePtr = CCountedPtr<ZPSyntheticResolvingService>;

class ZPSyntheticServiceBrowser : public TZPServiceBrowser<ZPSyntheticResolvingService> {
 public:
  explicit ZPSyntheticServiceBrowser(const CCountedPtr<CRelayLogger>& logger);
  ~ZPSyntheticServiceBrowser() override;

  // True.
  bool IsBrowsing() override;

 protected:
  // Lists the eight services, then sleeps until aborted.
  void DoRunThreadLoop() override;
};

using ZPSyntheticServiceBrowserPtr = CCountedPtr<ZPSyntheticServiceBrowser>;

inline constexpr uint32_t kSyntheticActuatorCode =
    (uint32_t{'S'} << 24) | (uint32_t{'Y'} << 16) | (uint32_t{'N'} << 8) | uint32_t{'T'};

// 'SYNT': no dependency; starts a synthetic browser with the merged
// browser's logger. Check and stop keep the defaults.
class ZPSyntheticServiceBrowserActuator : public ZPMergedBrowserActuator {
 public:
  ZPSyntheticServiceBrowserActuator();

  UlqResult StartActuation(ZPServiceBrowserHandle& handle, const ZPMergedServiceBrowserPtr& browser,
                           const ZPServiceBrowserHandle& dependencyHandle,
                           const CCountedObjectPtr& parameter) override;
};

// The process's 'SYNT' actuator, made at start-up with this unit; naming it
// keeps the unit (and so the registration) in a program.
ZPSyntheticServiceBrowserActuator& SyntheticServiceBrowserActuator();
