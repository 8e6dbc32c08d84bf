/*
 * Runs three kinds of DNS-SD query: browsing for services of a type, resolving one found service
 * to host, port and TXT record, and looking up that host's addresses. Each session hands itself as
 * the context of its library call, and a free callback passes every answer to the session's Reply,
 * which updates a result list under mSessionLock. Browsing is Running once its query is open and
 * forwards changes to notifiers under mNotifierLock. Resolutions and lookups turn Running at the
 * end of a batch of answers and show no results before that. Every destructor calls ReleaseHub
 * before it clears the results that Reply writes to.
 */
#include "net/dnssd/dnssd_browsing.h"

#include <algorithm>
#include <cstring>

#include "base/system/mem_utils.h"

namespace {

// The restart limit that resolutions and lookups pass to the base session; a browsing session gets
// its limit from its creator.
constexpr int32_t kNoRestartLimit = 3;

bool SameService(const CNetworkBonjourRegistration& a, const CNetworkBonjourRegistration& b) {
  return a == b;
}

// The context is the session pointer given to DnssdBrowse in CreateBrowser. It is a raw pointer
// and holds no reference, so the session must outlive its query.
void BrowseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                 DNSServiceErrorType error, const char* serviceName, const char* type,
                 const char* replyDomain, void* context) {
  if (context == nullptr) return;
  static_cast<CNetworkBonjourBrowsingSession*>(context)->Reply(flags, interfaceIndex, error,
                                                               serviceName, type, replyDomain);
}

void ResolveReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                  DNSServiceErrorType error, const char* fullName, const char* hostTarget,
                  uint16_t networkPort, uint16_t txtLength, const unsigned char* txtRecord,
                  void* context) {
  if (context == nullptr) return;
  uint8_t bytes[2];
  // The port arrives in network byte order. Putting it together from its bytes in memory works on
  // a host of either endianness: 0x24 then 0x9C gives 0x249C, which is 9372.
  std::memcpy(bytes, &networkPort, 2);
  const uint16_t port = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  static_cast<CNetworkBonjourResolution*>(context)->Reply(flags, interfaceIndex, error, fullName,
                                                          hostTarget, port, txtLength, txtRecord);
}

void AddressReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                  DNSServiceErrorType error, const char* hostName, const sockaddr* address,
                  uint32_t ttl, void* context) {
  if (context == nullptr) return;
  static_cast<CNetworkBonjourAddressLookup*>(context)->Reply(flags, interfaceIndex, error,
                                                             hostName, address, ttl);
}

// Stands in for a null host name in log lines.
const char* Text(const char* text) { return text != nullptr ? text : "<null>"; }

// "0:a 1:b ..." for a result list; the caller holds the session lock.
template <class T>
void PrintNumbered(CStringBuilder& text, const std::vector<T>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text << " ";
    text << static_cast<int32_t>(i) << ":" << entries[i];
  }
}

}  // namespace

// Turns the address of a reply into a CNetworkAddress. A null pointer or a family other than IPv4
// and IPv6 gives the unspecified address, which the lookup's Reply then keeps out of its list.
CNetworkAddress BonjourReplyAddress(const sockaddr* address) {
  if (address == nullptr) return CNetworkAddress::Unspecified();
  uint16_t family = 0;
  // Reads the family as the first 16 bits of the structure, as Linux lays it out. The copy makes
  // no demand on the pointer's alignment.
  std::memcpy(&family, address, sizeof family);
  if (family != kNetworkFamilyIPv4 && family != kNetworkFamilyIPv6) {
    return CNetworkAddress::Unspecified();
  }
  return CNetworkAddress(address);
}

// ---------------------------------------------------------------------------
// CNetworkBonjourBrowsingNotifier

void CNetworkBonjourBrowsingNotifier::RegistrationBatchComplete(uint32_t) {}
// The empty defaults let a listener override only the events it cares about.
void CNetworkBonjourBrowsingNotifier::RegistrationAdded(const CNetworkBonjourRegistration&) {}
void CNetworkBonjourBrowsingNotifier::RegistrationRemoved(const CNetworkBonjourRegistration&) {}

// ---------------------------------------------------------------------------
// CNetworkBonjourBrowsingSession

CNetworkBonjourBrowsingSession::CNetworkBonjourBrowsingSession(
    const CNetworkBonjourRegistration& registration, const CCountedPtr<CRelayLogger>& logger,
    const CNetworkBonjourBrowsingNotifierPtr& notifier, bool ownThread, int32_t restartLimit)
    : CNetworkBonjourSession(registration, logger, ownThread, UlqTimeout<0>::Forever(),
                             restartLimit) {
  // Must come before AddNotifier, which takes this lock, and before the browser exists, because
  // Reply takes it too.
  mNotifierLock.Init();
  // Listed before the query is opened, so this notifier misses none of the replies.
  if (notifier != nullptr) AddNotifier(notifier);
  // CreateBrowser has already set the Failed state and logged the error. The object still exists,
  // and callers must look at its state.
  if (!CreateBrowser()) return;
  StartMultiplexing(true, false);
  // Running means that the query is open, not that anything was found; a new session is Running
  // with an empty service list.
  SetState(kStateRunning);
  CStringBuilder line("Bonjour browsing for ");
  line << BracketedRegistration() << " started with session ref ";
  PrintBonjourReference(line, GetServiceReference());
  // Fixed log tag: tests and log readers match it.
  LogText(GetLogger(), "CNetworkBonjourBrowsingSession::CNetworkBonjourBrowsingSession",
          kLogVerbose, line);
}

CNetworkBonjourBrowsingSession::~CNetworkBonjourBrowsingSession() {
  CStringBuilder line("Bonjour terminating browsing for ");
  line << BracketedRegistration();
  // Fixed log tag: tests and log readers match it.
  LogText(GetLogger(), "CNetworkBonjourBrowsingSession::~CNetworkBonjourBrowsingSession",
          kLogVerbose, line);
  // Has to come before the cleanup below: Reply works through the raw session pointer and uses
  // both lists and mNotifierLock.
  ReleaseHub();
  {
    MxScopedLock lock(&mNotifierLock);
    mNotifiers.clear();
  }
  {
    MxScopedLock lock(&mSessionLock);
    mServices.clear();
  }
  // Comes last, after the scoped lock on it above has been released.
  mNotifierLock.Delete();
}

// Returns true when the list was empty before the call: the first notifier gets true, a second one
// false. Services already found are not replayed to a late notifier, which can read them with
// GetServices. Duplicates are not filtered, so a notifier added twice is called twice for each
// event.
bool CNetworkBonjourBrowsingSession::AddNotifier(
    const CNetworkBonjourBrowsingNotifierPtr& notifier) {
  MxScopedLock lock(&mNotifierLock);
  const bool wasEmpty = mNotifiers.empty();
  mNotifiers.push_back(notifier);
  return wasEmpty;
}

bool CNetworkBonjourBrowsingSession::RemoveNotifier(
    const CNetworkBonjourBrowsingNotifierPtr& notifier) {
  // Lives outside the locked block, so if this turns out to be the last reference the notifier is
  // destroyed after mNotifierLock is released.
  CNetworkBonjourBrowsingNotifierPtr removed;
  {
    // Reply holds this lock while it calls notifiers, so a removal from another thread waits for
    // the current round of calls to finish.
    MxScopedLock lock(&mNotifierLock);
    auto found = std::find_if(mNotifiers.begin(), mNotifiers.end(),
                              [&](const auto& entry) { return entry.Get() == notifier.Get(); });
    if (found == mNotifiers.end()) return false;
    removed = std::move(*found);
    // Erases one entry only; a notifier that was added twice stays listed once.
    mNotifiers.erase(found);
  }
  return true;
}

// Returns a copy made under the lock, so the caller can walk it while replies go on changing the
// list.
std::vector<CNetworkBonjourRegistration> CNetworkBonjourBrowsingSession::GetServices() const {
  MxScopedLock lock(&mSessionLock);
  return mServices;
}

void CNetworkBonjourBrowsingSession::Print(CStringBuilder& text) {
  text << "[";
  PrintFields(text);
  text << " Services:[";
  {
    MxScopedLock lock(&mSessionLock);
    PrintNumbered(text, mServices);
  }
  text << "]]";
}

// Opens the browse again from the session's registration, the same way the constructor did; the
// notifier list is left as it is.
bool CNetworkBonjourBrowsingSession::Restart() { return CreateBrowser(); }

bool CNetworkBonjourBrowsingSession::CreateBrowser() {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CNetworkBonjourBrowsingSession::CreateBrowser";
  const CNetworkBonjourRegistration registration = GetRegistration();
  DNSServiceRef ref = nullptr;
  const DNSServiceErrorType error =
      DnssdBrowse(&ref, 0, static_cast<uint32_t>(registration.GetInterfaceIndex()),
                  registration.GetType(), registration.GetDomain(true), &BrowseReply, this);
  // Set on success as well as on failure, so the code reflects the latest attempt.
  SetErrorCode(error);
  if (error == kDNSServiceErr_NoError) {
    // The reference is stored only on success; after an error ref is not used.
    SetServiceReference(ref);
    return true;
  }
  SetState(kStateFailed);
  CStringBuilder line;
  line << "Bonjour error " << error << " creating browser for " << registration;
  LogText(GetLogger(), kFunction, kLogError, line);
  if (error == kDNSServiceErr_ServiceNotRunning) {
    LogText(GetLogger(), kFunction, kLogError,
            CStringBuilder("    Error: Background daemon not running (iTunes or Bonjour SDK installed?"));
  }
  return false;
}

// Handles one browse answer. The Add flag tells an arrival from a removal, and a clear MoreComing
// flag marks the end of a batch. Two arrivals in one batch, for example, cause two
// RegistrationAdded calls and then one RegistrationBatchComplete.
void CNetworkBonjourBrowsingSession::Reply(DNSServiceFlags flags, uint32_t interfaceIndex,
                                           DNSServiceErrorType error, const char* serviceName,
                                           const char* type, const char* replyDomain) {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CNetworkBonjourBrowsingSession::Reply";
  // An error touches no list and reports no arrival or removal, but it still goes on to the
  // end-of-batch check below.
  if (error != kDNSServiceErr_NoError) {
    Fail(error);
  } else {
    const CNetworkBonjourRegistration registration(type, static_cast<int32_t>(interfaceIndex),
                                                   serviceName, replyDomain);
    CStringBuilder line;
    // Stays true for an arrival. It turns false only when a removal matches no entry, and the
    // notifiers then hear nothing of it.
    bool found = true;
    if ((flags & kDNSServiceFlagsAdd) != 0) {
      {
        // This lock is released before the notifiers are called, and the list is already up to
        // date by then, so a notifier that calls GetServices sees the change it is being told
        // about.
        MxScopedLock lock(&mSessionLock);
        // Entries are not checked for duplicates: two equal arrivals make two entries, and one
        // removal takes away one of them.
        mServices.push_back(registration);
      }
      line << "Bonjour service added: " << registration;
      LogText(GetLogger(), kFunction, kLogVerbose, line);
    } else {
      {
        MxScopedLock lock(&mSessionLock);
        auto match = std::find_if(mServices.begin(), mServices.end(), [&](const auto& entry) {
          return SameService(entry, registration);
        });
        found = match != mServices.end();
        if (found) mServices.erase(match);
      }
      if (found) {
        line << "Bonjour service removed: " << registration;
        LogText(GetLogger(), kFunction, kLogVerbose, line);
      } else {
        line << "Could not find entry for removed Bonjour service " << registration;
        LogText(GetLogger(), kFunction, kLogError, line);
      }
    }
    if (found) {
      // Each notifier is asked again whether it is still listed just before
      // its call: one removed meanwhile (even by an earlier notifier) is not
      // called.
      MxScopedLock lock(&mNotifierLock);
      // The loop runs over a copy because a callback may add or remove notifiers, which would
      // invalidate iterators into mNotifiers. With A and B listed, if A removes B during its call,
      // B is still in the copy but fails the check below. A notifier added during the loop is not
      // called for this event.
      const std::vector<CNetworkBonjourBrowsingNotifierPtr> snapshot = mNotifiers;
      for (const auto& notifier : snapshot) {
        if (std::find(mNotifiers.begin(), mNotifiers.end(), notifier) == mNotifiers.end()) continue;
        if ((flags & kDNSServiceFlagsAdd) != 0) {
          notifier->RegistrationAdded(registration);
        } else {
          notifier->RegistrationRemoved(registration);
        }
      }
    }
  }
  if ((flags & kDNSServiceFlagsMoreComing) == 0) {
    // fetch_add returns the old value, so adding 1 gives this batch's own number: the first batch
    // is reported as 1. The count goes up even when no notifier is listed.
    const uint32_t count = mBatchCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    MxScopedLock lock(&mNotifierLock);
    // A fresh copy, so a notifier that joined during the calls above does get this batch's
    // completion.
    const std::vector<CNetworkBonjourBrowsingNotifierPtr> snapshot = mNotifiers;
    for (const auto& notifier : snapshot) {
      if (std::find(mNotifiers.begin(), mNotifiers.end(), notifier) == mNotifiers.end()) continue;
      notifier->RegistrationBatchComplete(count);
    }
  }
}

// ---------------------------------------------------------------------------
// CNetworkBonjourResolution

CNetworkBonjourResolution::CNetworkBonjourResolution(const CNetworkBonjourRegistration& browseResult,
                                                     const CCountedPtr<CRelayLogger>& logger,
                                                     bool ownThread)
    : CNetworkBonjourSession(browseResult, logger, ownThread, UlqTimeout<0>::Forever(),
                             kNoRestartLimit) {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CNetworkBonjourResolution::CNetworkBonjourResolution";
  DNSServiceRef ref = nullptr;
  const DNSServiceErrorType error =
      DnssdResolve(&ref, 0, static_cast<uint32_t>(browseResult.GetInterfaceIndex()),
                   browseResult.GetName(true), browseResult.GetType(),
                   browseResult.GetDomain(true), &ResolveReply, this);
  CStringBuilder subject("browse result ");
  subject << browseResult;
  // Takes both the error and the reference, so a call that failed at once and one that was
  // accepted go through the same path. The address lookup starts the same way. Answers come later,
  // through Reply.
  StartQuery(error, ref, kFunction, "Bonjour resolution", subject);
}

CNetworkBonjourResolution::~CNetworkBonjourResolution() {
  CStringBuilder line("Bonjour terminating resolution for ");
  line << BracketedRegistration();
  // Fixed log tag: tests and log readers match it.
  LogText(GetLogger(), "CNetworkBonjourResolution::~CNetworkBonjourResolution", kLogVerbose,
          line);
  ReleaseHub();
  MxScopedLock lock(&mSessionLock);
  mDetails.clear();
}

std::vector<CNetworkBonjourServiceDetails> CNetworkBonjourResolution::GetDetails() const {
  MxScopedLock lock(&mSessionLock);
  // Results stay hidden until the state is Running, so an empty list can also mean that the
  // resolution is pending or has failed; callers who care must check the state.
  if (GetState() != kStateRunning) return {};
  return mDetails;
}

void CNetworkBonjourResolution::Print(CStringBuilder& text) {
  text << "[";
  PrintFields(text);
  text << " Details:[";
  {
    // Print takes the session lock itself, so Reply calls it only after its own locked block has
    // ended.
    MxScopedLock lock(&mSessionLock);
    if (GetState() == kStateRunning) {
      PrintNumbered(text, mDetails);
    }
  }
  text << "]]";
}

void CNetworkBonjourResolution::Reply(DNSServiceFlags flags, uint32_t interfaceIndex,
                                      DNSServiceErrorType error, const char*,
                                      const char* hostTarget, uint16_t port, uint16_t txtLength,
                                      const unsigned char* txtRecord) {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CNetworkBonjourResolution::Reply";
  CStringBuilder line;
  if (error != kDNSServiceErr_NoError) {
    // The error ends the handling of this reply: nothing is added, and the state is not moved to
    // Running.
    Fail(error);
    line << "Bonjour delayed resolution error " << error << " for browse result "
         << BracketedRegistration();
    LogText(GetLogger(), kFunction, kLogError, line);
    return;
  }
  // The port is already in host order, converted by ResolveReply, and the TXT bytes are passed
  // along with their length.
  const CNetworkBonjourServiceDetails details(
      port, hostTarget, CNetworkBonjourTXTRecord(txtRecord, static_cast<int32_t>(txtLength)));
  {
    MxScopedLock lock(&mSessionLock);
    // Answers pile up, one entry for each reply, so a service that is answered for more than once
    // has several details.
    mDetails.push_back(details);
  }
  line << "Bonjour resolution found on interface " << static_cast<int32_t>(interfaceIndex) << ": "
       << details;
  LogText(GetLogger(), kFunction, kLogVerbose, line);
  // With two answers in a batch, the first carries MoreComing and leaves the state alone; the
  // second does not and completes it. A session that has Failed stays Failed, so GetDetails keeps
  // returning nothing even though the answer was listed.
  if ((flags & kDNSServiceFlagsMoreComing) == 0) {
    // The state goes Running only after the batch's answers are in the list,
    // so a reader that sees Running sees all of them.
    if (GetState() != kStateFailed) SetState(kStateRunning);
    CStringBuilder complete("Bonjour resolution complete: ");
    Print(complete);
    LogText(GetLogger(), kFunction, kLogVerbose, complete);
  }
}

// ---------------------------------------------------------------------------
// CNetworkBonjourAddressLookup

CNetworkBonjourAddressLookup::CNetworkBonjourAddressLookup(
    const CNetworkBonjourServiceDetails& details, const CCountedPtr<CRelayLogger>& logger,
    uint32_t interfaceIndex, bool ipv4, bool ipv6, bool forceMulticast, bool longLived,
    bool ownThread, const UlqTimeout<0>& deadline)
    : CNetworkBonjourSession(
          CNetworkBonjourRegistration(nullptr, static_cast<int32_t>(interfaceIndex), nullptr,
                                      nullptr),
          logger, ownThread, deadline, kNoRestartLimit),
      CNetworkBonjourServiceDetails(details) {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CNetworkBonjourAddressLookup::CNetworkBonjourAddressLookup";
  // With neither family asked for, the mask is 0 and the choice is left to the DNS-SD service.
  mProtocol = (ipv4 ? kDNSServiceProtocol_IPv4 : 0) | (ipv6 ? kDNSServiceProtocol_IPv6 : 0);
  mQueryFlags = (forceMulticast ? kDNSServiceFlagsForceMulticast : 0) |
                (longLived ? kDNSServiceFlagsLongLivedQuery : 0);
  // Builds a readable form of the query for the log. A multicast IPv4 query on interface 2 reads
  // as the details followed by " Multicast Interface:2 V4".
  mQueryText << details;
  if (forceMulticast) mQueryText << " Multicast";
  if (longLived) mQueryText << " Long-lived";
  // Index 0 names no particular interface, so it is left out of the text.
  if (interfaceIndex != 0) mQueryText.AppendFormat(16, " Interface:%u", interfaceIndex);
  if (ipv4) mQueryText << " V4";
  if (ipv6) mQueryText << " V6";

  DNSServiceRef ref = nullptr;
  const DNSServiceErrorType error =
      DnssdGetAddrInfo(&ref, mQueryFlags, interfaceIndex, mProtocol, GetHost(true), &AddressReply,
                       this);
  CStringBuilder subject("query ");
  subject << mQueryText;
  StartQuery(error, ref, kFunction, "Bonjour lookup", subject);
}

CNetworkBonjourAddressLookup::~CNetworkBonjourAddressLookup() {
  CStringBuilder line("Bonjour terminating lookup for ");
  line << static_cast<const CNetworkBonjourServiceDetails&>(*this);
  // Fixed log tag: tests and log readers match it.
  LogText(GetLogger(), "CNetworkBonjourAddressLookup::~CNetworkBonjourAddressLookup", kLogVerbose,
          line);
  ReleaseHub();
  MxScopedLock lock(&mSessionLock);
  mAddresses.clear();
}

std::vector<CNetworkAddress> CNetworkBonjourAddressLookup::GetAddresses() const {
  MxScopedLock lock(&mSessionLock);
  // Same rule as for a resolution: no addresses are handed out unless the state is Running.
  if (GetState() != kStateRunning) return {};
  return mAddresses;
}

int64_t CNetworkBonjourAddressLookup::GetExpiry() const {
  MxScopedLock lock(&mSessionLock);
  // Stays 0 until the first reply that carries an IP address.
  return mExpiry;
}

void CNetworkBonjourAddressLookup::Print(CStringBuilder& text) {
  text << "[";
  PrintFields(text);
  text << " ";
  CNetworkBonjourServiceDetails::Print(text);
  text << " Addresses:[";
  {
    MxScopedLock lock(&mSessionLock);
    if (GetState() == kStateRunning) {
      PrintNumbered(text, mAddresses);
    }
  }
  text << "]]";
}

void CNetworkBonjourAddressLookup::Reply(DNSServiceFlags flags, uint32_t interfaceIndex,
                                         DNSServiceErrorType error, const char* hostName,
                                         const sockaddr* address, uint32_t ttl) {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CNetworkBonjourAddressLookup::Reply";
  // Converted before the error check because the error line prints the address too; a null address
  // becomes the unspecified one.
  CNetworkAddress found = BonjourReplyAddress(address);
  const bool isIP = found.GetFamily() == kNetworkFamilyIPv4 ||
                    found.GetFamily() == kNetworkFamilyIPv6;
  // Replies carry a host address, so the service's port is filled in here. Arrivals and removals
  // get the same port, so it cannot keep a removal from matching the stored entry.
  if (isIP) found.SetPort(mPort);
  CStringBuilder line;
  if (error != kDNSServiceErr_NoError) {
    Fail(error);
    line << "Bonjour delayed resolution error " << error << " for address lookup "
         << static_cast<const CNetworkBonjourServiceDetails&>(*this) << " hostname "
         << Text(hostName) << " : " << found;
    LogText(GetLogger(), kFunction, kLogError, line);
    return;
  }
  const bool added = (flags & kDNSServiceFlagsAdd) != 0;
  if (isIP) {
    MxScopedLock lock(&mSessionLock);
    // Only the first IP reply sets the expiry; later ones do not move it. The TTL is in seconds
    // and is scaled by 1000000000: 120 becomes 120000000000, which needs the 64-bit arithmetic.
    if (mExpiry == 0) mExpiry = UTimeBase::Now() + static_cast<int64_t>(static_cast<int32_t>(ttl)) * 1000000000LL;
    if (added) {
      mAddresses.push_back(found);
    } else {
      // The address went away.
      auto match = std::find(mAddresses.begin(), mAddresses.end(), found);
      // A removal for an address that is not listed is ignored.
      if (match != mAddresses.end()) mAddresses.erase(match);
    }
  }
  line << (added ? "Bonjour address looked up, found " : "Bonjour address looked up, removed ")
       << Text(hostName) << " : " << found << " on interface "
       << static_cast<int32_t>(interfaceIndex);
  LogText(GetLogger(), kFunction, kLogVerbose, line);
  if ((flags & kDNSServiceFlagsMoreComing) == 0) {
    // A batch without any IP address still ends in Running, so a Running lookup can have an empty
    // list. Code that needs an address must test the list and not just the state.
    if (GetState() != kStateFailed) SetState(kStateRunning);
    CStringBuilder complete("Bonjour resolution complete: ");
    Print(complete);
    LogText(GetLogger(), kFunction, kLogVerbose, complete);
  }
}
