#pragma once
// DNS-SD sessions: one operation of the DNS-SD client library each (publish,
// browse, resolve, look up addresses), served by the DNS-SD hub thread. The
// hub feeds the library whenever the operation's socket is readable; the
// replies change the session's state, which the owner polls:
//
//   CCountedPtr<CNetworkBonjourPublication> publication(new CNetworkBonjourPublication(
//       CNetworkBonjourRegistration("_calzephrin._tcp", 0, nullptr, nullptr),
//       CNetworkBonjourServiceDetails(9372, nullptr, txt), logger, true, 10000000));
//   ... publication->GetState() == CNetworkBonjourSession::kStateRunning ...
//   publication = nullptr;   // withdraws the service
//
// A session whose daemon went away restarts its operation (within its restart
// limit, counted in 10 s windows); one with a deadline fails with -65568 when
// the deadline passes. Failed is final.
#include <atomic>
#include <cstdint>

#include "base/text/string_builder.h"
#include "base/threads/mx_threads.h"
#include "base/time/time_base.h"
#include "net/dnssd/dnssd_library.h"
#include "net/dnssd/dnssd_multiplex_hub.h"
#include "net/dnssd/dnssd_txt_record.h"

// What a service is called: type, instance name, domain, interface index
// (0 all, -1 local only, else an interface number). Empty texts mean "let
// the daemon choose" or "any".
class CNetworkBonjourRegistration {
 public:
  CNetworkBonjourRegistration() = default;
  // Null texts give empty fields.
  CNetworkBonjourRegistration(const char* type, int32_t interfaceIndex, const char* name,
                              const char* domain);

  // Type, name and domain equal by SafeStrCmp and the same index.
  bool operator==(const CNetworkBonjourRegistration& other) const;

  const char* GetType() const { return mType.GetText(); }
  // The text, or null when it is empty and nullForEmpty is set.
  const char* GetName(bool nullForEmpty = false) const;
  const char* GetDomain(bool nullForEmpty = false) const;
  int32_t GetInterfaceIndex() const { return mInterfaceIndex; }
  void SetName(const char* name);
  void SetDomain(const char* domain);

  // "RegType:<type>" (or "NoRegType"), " Name:", " Domain:", " InterfaceIndex:"
  // for the fields that are set.
  void Print(CStringBuilder& text) const;

 protected:
  CStringBuilder mType;
  CStringBuilder mName;
  CStringBuilder mDomain;
  int32_t mInterfaceIndex = 0;
};

// Where a service is and what its TXT record says; the port in host order.
class CNetworkBonjourServiceDetails {
 public:
  CNetworkBonjourServiceDetails() = default;
  CNetworkBonjourServiceDetails(uint16_t port, const char* host,
                                const CNetworkBonjourTXTRecord& record);

  const char* GetHost(bool nullForEmpty = false) const;
  uint16_t GetPort() const { return mPort; }
  const CNetworkBonjourTXTRecord& GetTXTRecord() const { return mRecord; }

  // "Port:<port>", " Host:" and " TXTRecord:" when set.
  void Print(CStringBuilder& text) const;

 protected:
  CNetworkBonjourTXTRecord mRecord;
  CStringBuilder mHost;
  uint16_t mPort = 0;
};

// "[" + the value's text form + "]".
CStringBuilder& operator<<(CStringBuilder& out, const CNetworkBonjourRegistration& registration);
CStringBuilder& operator<<(CStringBuilder& out, const CNetworkBonjourServiceDetails& details);

class CNetworkBonjourSession : public CNetworkBonjourMultiplexItem,
                               protected CNetworkBonjourRegistration,
                               public virtual CCountedObject {
 public:
  enum State : int32_t { kStateNone = 0, kStatePending = 1, kStateFailed = 2, kStateRunning = 3 };

  // "None", "Pending", "Failed", "Running", else "<Invalid>".
  static const char* GetStateName(int32_t state);

  // ReleaseHub (no call-back afterwards), then the reference is deallocated.
  ~CNetworkBonjourSession() override;

  // A non-owning descriptor around the reference's socket.
  CAbstractIODescriptorPtr GetIODescriptor() override;
  uint8_t ServiceIODescriptor(CNetworkBonjourMultiplexThread* thread,
                              CAbstractIODescriptorPtr& descriptor, bool readable,
                              bool writable) override;
  // Registration, " Ref:", " State:" and, when Failed, " ErrorCode:".
  virtual void PrintFields(CStringBuilder& text);
  // "[" PrintFields "]".
  virtual void Print(CStringBuilder& text);
  // What an error of DNSServiceProcessResult does (see the .cpp); a result
  // byte for the hub.
  virtual uint8_t ProcessServiceError(CAbstractIODescriptorPtr& descriptor,
                                      DNSServiceErrorType error);
  // Starts the operation again on a new reference; false here.
  virtual bool Restart();
  // Fails the session with -65568 once its deadline has passed.
  virtual uint8_t CheckServiceTimeout();
  virtual void OnServiceTimeout(int64_t now);

  int32_t GetState() const { return mState.load(std::memory_order_acquire); }
  // -1 until an operation answered.
  int32_t GetErrorCode() const { return mErrorCode.load(std::memory_order_acquire); }
  // A copy of the registration (a publication's name and domain change with
  // its first successful reply).
  CNetworkBonjourRegistration GetRegistration() const;
  int32_t GetRestartCount() const { return mRestartCount; }
  DNSServiceRef GetServiceRef() const { return static_cast<DNSServiceRef>(GetServiceReference()); }

 protected:
  CNetworkBonjourSession(const CNetworkBonjourRegistration& registration,
                         const CCountedPtr<CRelayLogger>& logger, bool ownThread,
                         const UlqTimeout<0>& deadline, int32_t restartLimit);

  void SetState(int32_t state) { mState.store(state, std::memory_order_release); }
  void SetErrorCode(int32_t code) { mErrorCode.store(code, std::memory_order_release); }
  void Fail(int32_t code) {
    SetErrorCode(code);
    SetState(kStateFailed);
  }
  // Deallocates the reference, if any.
  void DeallocateReference();
  // The registration's text in brackets, read under the lock.
  CStringBuilder BracketedRegistration() const;
  // Takes over the reference a query call just created and serves it from the
  // hub, or fails the session with the call's error; either way the outcome is
  // logged as "<what> started for <subject> with session ref R" or
  // "<what> error E for <subject>". False when the call failed.
  bool StartQuery(DNSServiceErrorType error, DNSServiceRef ref, const char* function,
                  const char* what, const CStringBuilder& subject);

  // Guards what the hub thread changes while the owner reads it: the
  // registration texts and the subclasses' result lists.
  mutable MxCriticalSection mSessionLock;

 private:
  UlqTimeout<0> mDeadline;
  int64_t mLastRestart = 0;   // hub thread only
  int32_t mRestartCount = 0;  // hub thread only
  int32_t mRestartLimit;
  std::atomic<int32_t> mErrorCode{-1};
  std::atomic<int32_t> mState{kStatePending};
};

using CNetworkBonjourSessionPtr = CCountedPtr<CNetworkBonjourSession>;

// Writes a reference as log lines show it: "(void *) 0x...".
void PrintBonjourReference(CStringBuilder& text, const void* reference);

class CNetworkBonjourPublication : public CNetworkBonjourSession,
                                   public CNetworkBonjourServiceDetails,
                                   public virtual CCountedObject {
 public:
  CNetworkBonjourPublication(const CNetworkBonjourRegistration& registration,
                             const CNetworkBonjourServiceDetails& details,
                             const CCountedPtr<CRelayLogger>& logger, bool ownThread,
                             int32_t restartLimit);
  ~CNetworkBonjourPublication() override;

  // "[" PrintFields " " details "]".
  void Print(CStringBuilder& text) override;
  bool Restart() override;

  // The registration call; false (and Failed) on an error.
  virtual bool RegisterListing();
  // The reply of the registration (hub thread).
  virtual void ProcessResult(DNSServiceFlags flags, DNSServiceErrorType error, const char* name,
                             const char* type, const char* domain);
};

using CNetworkBonjourPublicationPtr = CCountedPtr<CNetworkBonjourPublication>;
