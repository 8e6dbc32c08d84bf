#pragma once
// The DNS-SD sessions that find services: a browse for a service type (with
// notifiers told of every instance that appears or goes), the resolution of
// one instance into host, port and TXT record, and the lookup of a host's
// addresses. Replies arrive on the DNS-SD hub thread; owners read the results
// from their own threads (copies, taken under the session's lock).
//
//   CCountedPtr<CNetworkBonjourResolution> resolution(
//       new CNetworkBonjourResolution(found, logger, false));
//   ... resolution->GetState() == CNetworkBonjourSession::kStateRunning ...
//   for (const CNetworkBonjourServiceDetails& details : resolution->GetDetails()) ...
#include <atomic>
#include <cstdint>
#include <vector>

#include "net/dnssd/dnssd_session.h"
#include "net/network_address.h"

// Told of a browse's changes, on the hub thread.
class CNetworkBonjourBrowsingNotifier : public virtual CCountedObject {
 public:
  // A reply batch ended; count: batches completed so far, this one included.
  virtual void RegistrationBatchComplete(uint32_t count);
  virtual void RegistrationAdded(const CNetworkBonjourRegistration& registration);
  virtual void RegistrationRemoved(const CNetworkBonjourRegistration& registration);
};

using CNetworkBonjourBrowsingNotifierPtr = CCountedPtr<CNetworkBonjourBrowsingNotifier>;

class CNetworkBonjourBrowsingSession : public CNetworkBonjourSession,
                                       public virtual CCountedObject {
 public:
  // Browses for the registration's type (and domain, interface); Running at
  // once, or Failed when the browse cannot start.
  CNetworkBonjourBrowsingSession(const CNetworkBonjourRegistration& registration,
                                 const CCountedPtr<CRelayLogger>& logger,
                                 const CNetworkBonjourBrowsingNotifierPtr& notifier, bool ownThread,
                                 int32_t restartLimit);
  ~CNetworkBonjourBrowsingSession() override;

  // Appends the notifier; true when the list was empty before.
  virtual bool AddNotifier(const CNetworkBonjourBrowsingNotifierPtr& notifier);
  // Removes the first entry of that notifier; true when there was one. Once
  // this returns the notifier is not called again (a notification in
  // progress on the hub thread is waited for, so do not call this holding a
  // lock that a notifier takes).
  virtual bool RemoveNotifier(const CNetworkBonjourBrowsingNotifierPtr& notifier);
  // The services found, in order.
  std::vector<CNetworkBonjourRegistration> GetServices() const;

  void Print(CStringBuilder& text) override;
  bool Restart() override;

  // The browse call; false (and Failed) on an error.
  virtual bool CreateBrowser();
  // One browse reply (hub thread).
  virtual void Reply(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                     const char* serviceName, const char* type, const char* replyDomain);

 private:
  std::vector<CNetworkBonjourRegistration> mServices;  // under mSessionLock
  // Held while notifiers are called, so a removal waits for a notification
  // in progress; recursive, so a notifier may change the list.
  mutable MxCriticalSection mNotifierLock;
  std::vector<CNetworkBonjourBrowsingNotifierPtr> mNotifiers;  // under mNotifierLock
  std::atomic<uint32_t> mBatchCount{0};
};

class CNetworkBonjourResolution : public CNetworkBonjourSession, public virtual CCountedObject {
 public:
  CNetworkBonjourResolution(const CNetworkBonjourRegistration& browseResult,
                            const CCountedPtr<CRelayLogger>& logger, bool ownThread);
  ~CNetworkBonjourResolution() override;

  // Every answer so far when Running, else nothing.
  std::vector<CNetworkBonjourServiceDetails> GetDetails() const;
  void Print(CStringBuilder& text) override;

  // One resolve reply (hub thread); the port in host order.
  virtual void Reply(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                     const char* fullName, const char* hostTarget, uint16_t port,
                     uint16_t txtLength, const unsigned char* txtRecord);

 private:
  std::vector<CNetworkBonjourServiceDetails> mDetails;  // under mSessionLock
};

class CNetworkBonjourAddressLookup : public CNetworkBonjourSession,
                                     public CNetworkBonjourServiceDetails,
                                     public virtual CCountedObject {
 public:
  CNetworkBonjourAddressLookup(const CNetworkBonjourServiceDetails& details,
                               const CCountedPtr<CRelayLogger>& logger, uint32_t interfaceIndex,
                               bool ipv4, bool ipv6, bool forceMulticast, bool longLived,
                               bool ownThread, const UlqTimeout<0>& deadline);
  ~CNetworkBonjourAddressLookup() override;

  // The addresses present now when Running, else nothing.
  std::vector<CNetworkAddress> GetAddresses() const;
  // Program clock time at which the first answer's time to live ends; 0
  // before it.
  int64_t GetExpiry() const;
  // The protocol and flags the lookup asked with, and its query text.
  DNSServiceProtocol GetProtocol() const { return mProtocol; }
  DNSServiceFlags GetQueryFlags() const { return mQueryFlags; }
  const CStringBuilder& GetQueryText() const { return mQueryText; }
  void Print(CStringBuilder& text) override;

  // One address reply (hub thread).
  virtual void Reply(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                     const char* hostName, const sockaddr* address, uint32_t ttl);

 private:
  std::vector<CNetworkAddress> mAddresses;  // under mSessionLock
  int64_t mExpiry = 0;                      // under mSessionLock
  CStringBuilder mQueryText;
  DNSServiceProtocol mProtocol = 0;
  DNSServiceFlags mQueryFlags = 0;
};

// A socket address from a reply: IPv4 or IPv6 read by its family's size;
// anything else (null included) gives the unspecified address (family 0).
CNetworkAddress BonjourReplyAddress(const sockaddr* address);
