#pragma once
// ZPMergedResolvingService: one phone as the merged service browser lists it,
// standing for every upstream service (DNS-SD, direct, USB, synthetic) that
// the browser judged to be that phone. It answers the resolving-service
// operations from them: resolved when any of them is, the union of their
// addresses, and the session id of the best of them.
#include <cstdint>

#include "streaming/discovery/locked_list.h"
#include "streaming/discovery/service.h"

class ZPMergedResolvingService : public ZPResolvingService {
 public:
  explicit ZPMergedResolvingService(const CCountedPtr<CRelayLogger>& logger);
  ~ZPMergedResolvingService() override;

  // "[", the operation's fields, then " i: " and each upstream service, "]".
  void Print(CStringBuilder& text) override;
  // 0 when any upstream service has resolved, else 1.
  UlqResult GetResult() override;
  // The addresses of the resolved upstream services, in list order, without
  // entries equal in address, session reference and interface index.
  ZPServiceAddressList GetAddresses() override;
  // True when any upstream service matches (out holds its answer).
  bool MatchesSessionID(const char* text, bool basic, ZPServiceSessionID* out) override;
  // The primary upstream service's session id of that kind.
  ZPServiceSessionID GetSessionID(ZPSessionIDKind kind) override;
  // The primary upstream service's; 0 without upstream services.
  int32_t GetInterfaceIndex() override;
  // The names of the upstream services' interfaces, each index once, joined
  // by ",".
  CStringBuilder GetInterfaceName() override;
  // The first upstream answer above 0; 0 when none.
  uint32_t GetProtocolVersion() override;

  // Appends the service: E_FAIL when the same object is already held.
  virtual UlqResult AddUpstreamService(const ZPResolvingServicePtr& service);
  // Drops the service: 0x80070002 when it is not held.
  virtual UlqResult RemoveUpstreamService(const ZPResolvingServicePtr& service);
  // The upstream service at a 0-based position; empty when there is none.
  virtual ZPResolvingServicePtr GetUpstreamService(int32_t index);
  // The service that speaks for the merged one: among the resolved ones with
  // an ideal session id, the first one's text with the largest session
  // reference; else the first resolved one; else the first one.
  virtual ZPResolvingServicePtr GetPrimaryUpstreamService();

  int32_t GetUpstreamCount() const;
  // Whether the very object is held.
  bool HoldsUpstreamService(const ZPResolvingService* service) const;

  // How many distinct interface indexes GetInterfaceName names at most.
  static constexpr int32_t kMaxInterfaceIndexes = 256;

 private:
  // In the order the merged browser added them; the upstream services are
  // asked with its lock held.
  mutable TLockedList<ZPResolvingServicePtr> mUpstream;
};

using ZPMergedResolvingServicePtr = CCountedPtr<ZPMergedResolvingService>;
