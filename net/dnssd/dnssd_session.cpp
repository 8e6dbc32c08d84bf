#include "net/dnssd/dnssd_session.h"

#include <cstring>

#include "base/system/mem_utils.h"
#include "net/system_sockets/windows_sockets.h"

namespace {

// A restart more than this long after the previous one starts the count
// again.
constexpr int64_t kRestartWindowNs = 10000000000LL;

const char* TextOrNull(const CStringBuilder& text, bool nullForEmpty) {
  return nullForEmpty && text.IsEmpty() ? nullptr : text.GetText();
}

uint16_t ToNetworkOrder(uint16_t port) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
  uint16_t value;
  std::memcpy(&value, bytes, 2);
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Registration and details

CNetworkBonjourRegistration::CNetworkBonjourRegistration(const char* type, int32_t interfaceIndex,
                                                         const char* name, const char* domain)
    : mInterfaceIndex(interfaceIndex) {
  if (type != nullptr) mType << type;
  if (name != nullptr) mName << name;
  if (domain != nullptr) mDomain << domain;
}

bool CNetworkBonjourRegistration::operator==(const CNetworkBonjourRegistration& other) const {
  return SafeStrCmp(mType.GetText(), other.mType.GetText()) == 0 &&
         SafeStrCmp(mName.GetText(), other.mName.GetText()) == 0 &&
         SafeStrCmp(mDomain.GetText(), other.mDomain.GetText()) == 0 &&
         mInterfaceIndex == other.mInterfaceIndex;
}

const char* CNetworkBonjourRegistration::GetName(bool nullForEmpty) const {
  return TextOrNull(mName, nullForEmpty);
}

const char* CNetworkBonjourRegistration::GetDomain(bool nullForEmpty) const {
  return TextOrNull(mDomain, nullForEmpty);
}

void CNetworkBonjourRegistration::SetName(const char* name) {
  mName.Truncate(0);
  if (name != nullptr) mName << name;
}

void CNetworkBonjourRegistration::SetDomain(const char* domain) {
  mDomain.Truncate(0);
  if (domain != nullptr) mDomain << domain;
}

void CNetworkBonjourRegistration::Print(CStringBuilder& text) const {
  if (mType.IsEmpty()) {
    text << "NoRegType";
  } else {
    text << "RegType:" << mType;
  }
  if (!mName.IsEmpty()) text << " Name:" << mName;
  if (!mDomain.IsEmpty()) text << " Domain:" << mDomain;
  if (mInterfaceIndex != 0) text << " InterfaceIndex:" << mInterfaceIndex;
}

CNetworkBonjourServiceDetails::CNetworkBonjourServiceDetails(uint16_t port, const char* host,
                                                             const CNetworkBonjourTXTRecord& record)
    : mRecord(record), mPort(port) {
  if (host != nullptr) mHost << host;
}

const char* CNetworkBonjourServiceDetails::GetHost(bool nullForEmpty) const {
  return TextOrNull(mHost, nullForEmpty);
}

void CNetworkBonjourServiceDetails::Print(CStringBuilder& text) const {
  text << "Port:" << static_cast<int32_t>(mPort);
  if (!mHost.IsEmpty()) text << " Host:" << mHost;
  if (mRecord.GetCount() > 0) {
    text << " TXTRecord:";
    mRecord.Print(text);
  }
}

CStringBuilder& operator<<(CStringBuilder& out, const CNetworkBonjourRegistration& registration) {
  out << "[";
  registration.Print(out);
  return out << "]";
}

CStringBuilder& operator<<(CStringBuilder& out, const CNetworkBonjourServiceDetails& details) {
  out << "[";
  details.Print(out);
  return out << "]";
}

void PrintBonjourReference(CStringBuilder& text, const void* reference) {
  text << "(void *) ";
  text.AppendFormat(24, "%p", reference);
}

// ---------------------------------------------------------------------------
// CNetworkBonjourSession

const char* CNetworkBonjourSession::GetStateName(int32_t state) {
  switch (state) {
    case kStateNone:
      return "None";
    case kStatePending:
      return "Pending";
    case kStateFailed:
      return "Failed";
    case kStateRunning:
      return "Running";
  }
  return "<Invalid>";
}

CNetworkBonjourSession::CNetworkBonjourSession(const CNetworkBonjourRegistration& registration,
                                               const CCountedPtr<CRelayLogger>& logger,
                                               bool ownThread, const UlqTimeout<0>& deadline,
                                               int32_t restartLimit)
    : CNetworkBonjourMultiplexItem(logger, ownThread),
      CNetworkBonjourRegistration(registration),
      mDeadline(deadline),
      mRestartLimit(restartLimit) {
  mSessionLock.Init();
}

CNetworkBonjourSession::~CNetworkBonjourSession() {
  ReleaseHub();
  CStringBuilder line("Bonjour session ref ");
  PrintBonjourReference(line, GetServiceReference());
  line << " completed.";
  // Fixed log tag: tests and log readers match it.
  LogText(GetLogger(), "CNetworkBonjourSession::~CNetworkBonjourSession", kLogVerbose, line);
  DeallocateReference();
  mSessionLock.Delete();
}

void CNetworkBonjourSession::DeallocateReference() {
  DNSServiceRef ref = GetServiceRef();
  SetServiceReference(nullptr);
  if (ref != nullptr) DnssdRefDeallocate(ref);
}

CNetworkBonjourRegistration CNetworkBonjourSession::GetRegistration() const {
  MxScopedLock lock(&mSessionLock);
  return CNetworkBonjourRegistration(*this);
}

CStringBuilder CNetworkBonjourSession::BracketedRegistration() const {
  CStringBuilder text;
  MxScopedLock lock(&mSessionLock);
  text << static_cast<const CNetworkBonjourRegistration&>(*this);
  return text;
}

bool CNetworkBonjourSession::StartQuery(DNSServiceErrorType error, DNSServiceRef ref,
                                        const char* function, const char* what,
                                        const CStringBuilder& subject) {
  SetErrorCode(error);
  CStringBuilder line;
  if (error != kDNSServiceErr_NoError) {
    SetState(kStateFailed);
    line << what << " error " << error << " for " << subject;
    LogText(GetLogger(), function, kLogError, line);
    return false;
  }
  SetServiceReference(ref);
  StartMultiplexing(true, false);
  line << what << " started for " << subject << " with session ref ";
  PrintBonjourReference(line, GetServiceReference());
  LogText(GetLogger(), function, kLogVerbose, line);
  return true;
}

CAbstractIODescriptorPtr CNetworkBonjourSession::GetIODescriptor() {
  // The library owns the socket and closes it with the reference.
  return CAbstractIODescriptorPtr(
      new CWindowsSocketDescriptor(DnssdRefSockFD(GetServiceRef()), false));
}

void CNetworkBonjourSession::PrintFields(CStringBuilder& text) {
  {
    MxScopedLock lock(&mSessionLock);
    CNetworkBonjourRegistration::Print(text);
  }
  text << " Ref:";
  text.AppendFormat(24, "%p", GetServiceReference());
  const int32_t state = GetState();
  text << " State:" << GetStateName(state);
  if (state == kStateFailed) text << " ErrorCode:" << GetErrorCode();
}

void CNetworkBonjourSession::Print(CStringBuilder& text) {
  text << "[";
  PrintFields(text);
  text << "]";
}

uint8_t CNetworkBonjourSession::ServiceIODescriptor(CNetworkBonjourMultiplexThread*,
                                                    CAbstractIODescriptorPtr& descriptor,
                                                    bool readable, bool) {
  if (!readable) return CheckServiceTimeout();
  DNSServiceRef ref = GetServiceRef();
  // Nothing left to serve (the reference went with a failure).
  if (ref == nullptr) return kBonjourItemRemove;
  const DNSServiceErrorType error = DnssdProcessResult(ref);
  if (error == kDNSServiceErr_NoError) return kBonjourItemKeep;
  CStringBuilder line;
  line << "Bonjour error " << error << " from DNSServiceProcessResult for ";
  Print(line);
  line << ".";
  // Fixed log tag: tests and log readers match it.
  LogText(GetLogger(), "CNetworkBonjourSession::ServiceIODescriptor", kLogError, line);
  return ProcessServiceError(descriptor, error);
}

uint8_t CNetworkBonjourSession::ProcessServiceError(CAbstractIODescriptorPtr& descriptor,
                                                    DNSServiceErrorType error) {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CNetworkBonjourSession::ProcessServiceError";
  const bool daemonGone =
      error == kDNSServiceErr_ServiceNotRunning || error == kDNSServiceErr_BadReference;
  if (GetState() != kStateRunning) {
    // Its socket would stay readable and every pass would report the error
    // again: a session that never ran has nothing to restart, so it fails.
    if (!daemonGone || GetServiceRef() == nullptr) return kBonjourItemKeep;
    DeallocateReference();
    Fail(error);
    return kBonjourItemRemove;
  }
  if (GetServiceRef() == nullptr || !daemonGone) return kBonjourItemKeep;
  DeallocateReference();
  const int64_t now = UTimeBase::Now();
  if (mRestartCount > 0 && now - mLastRestart > kRestartWindowNs) {
    mLastRestart = 0;
    mRestartCount = 0;
  }
  if (mRestartCount > mRestartLimit) {
    CStringBuilder line("Bonjour session ");
    Print(line);
    line << " given up on after " << mRestartCount << " restarts, error " << error << ".";
    LogText(GetLogger(), kFunction, kLogError, line);
    Fail(error);
    return kBonjourItemRemove;
  }
  if (Restart()) {
    mLastRestart = now;
    ++mRestartCount;
    CStringBuilder line("Bonjour session ");
    Print(line);
    line << " restarted (#" << mRestartCount << ") after error " << error << " with session ref ";
    PrintBonjourReference(line, GetServiceReference());
    LogText(GetLogger(), kFunction, kLogWarning, line);
    descriptor = GetIODescriptor();
    return kBonjourItemKeep;
  }
  CStringBuilder line("Bonjour session ");
  Print(line);
  line << " could not be restarted (#" << mRestartCount << ") after error " << error << ".";
  LogText(GetLogger(), kFunction, kLogError, line);
  mLastRestart = 0;
  mRestartCount = 0;
  if (GetState() != kStateFailed) Fail(error);
  return kBonjourItemRemove;
}

bool CNetworkBonjourSession::Restart() { return false; }

uint8_t CNetworkBonjourSession::CheckServiceTimeout() {
  if (mDeadline.IsForever()) return kBonjourItemKeep;
  const int64_t now = UTimeBase::Now();
  if (mDeadline.deadline >= now) return kBonjourItemKeep;
  Fail(kDNSServiceErr_Timeout);
  OnServiceTimeout(now);
  CStringBuilder line("Bonjour timeout reached while processing ");
  Print(line);
  line << ".";
  // Fixed log tag: tests and log readers match it.
  LogText(GetLogger(), "CNetworkBonjourSession::CheckServiceTimeout", kLogError, line);
  DeallocateReference();
  return kBonjourItemRemove;
}

void CNetworkBonjourSession::OnServiceTimeout(int64_t) {}

// ---------------------------------------------------------------------------
// CNetworkBonjourPublication

namespace {

void PublicationReply(DNSServiceRef, DNSServiceFlags flags, DNSServiceErrorType error,
                      const char* name, const char* type, const char* domain, void* context) {
  if (context == nullptr) return;
  static_cast<CNetworkBonjourPublication*>(context)->ProcessResult(flags, error, name, type,
                                                                   domain);
}

}  // namespace

CNetworkBonjourPublication::CNetworkBonjourPublication(
    const CNetworkBonjourRegistration& registration, const CNetworkBonjourServiceDetails& details,
    const CCountedPtr<CRelayLogger>& logger, bool ownThread, int32_t restartLimit)
    : CNetworkBonjourSession(registration, logger, ownThread, UlqTimeout<0>::Forever(),
                             restartLimit),
      CNetworkBonjourServiceDetails(details) {
  if (!RegisterListing()) return;
  StartMultiplexing(true, false);
  CStringBuilder line("Bonjour publication ");
  line << BracketedRegistration() << " started for "
       << static_cast<const CNetworkBonjourServiceDetails&>(*this) << " with session ref ";
  PrintBonjourReference(line, GetServiceReference());
  // Fixed log tag: tests and log readers match it.
  LogText(GetLogger(), "CNetworkBonjourPublication::CNetworkBonjourPublication", kLogVerbose, line);
}

CNetworkBonjourPublication::~CNetworkBonjourPublication() {
  CStringBuilder line("Bonjour terminating publication for ");
  line << BracketedRegistration();
  // Fixed log tag: tests and log readers match it.
  LogText(GetLogger(), "CNetworkBonjourPublication::~CNetworkBonjourPublication", kLogVerbose,
          line);
  ReleaseHub();
}

void CNetworkBonjourPublication::Print(CStringBuilder& text) {
  text << "[";
  PrintFields(text);
  text << " ";
  CNetworkBonjourServiceDetails::Print(text);
  text << "]";
}

bool CNetworkBonjourPublication::Restart() { return RegisterListing(); }

bool CNetworkBonjourPublication::RegisterListing() {
  const CStringBuilder txt = mRecord.Encode();
  DNSServiceErrorType error = kDNSServiceErr_NoError;
  DNSServiceRef ref = nullptr;
  // The registration takes a 16-bit length: a longer record would be cut
  // in the middle of an entry, so it is refused instead.
  if (txt.GetLength() > 0xFFFF) {
    error = kDNSServiceErr_BadParam;
  } else {
    const CNetworkBonjourRegistration registration = GetRegistration();
    error = DnssdRegister(&ref, 0, static_cast<uint32_t>(registration.GetInterfaceIndex()),
                          registration.GetName(true), registration.GetType(),
                          registration.GetDomain(true), GetHost(true), ToNetworkOrder(mPort),
                          static_cast<uint16_t>(txt.GetLength()),
                          txt.GetLength() > 0 ? txt.GetText() : nullptr, &PublicationReply, this);
  }
  SetErrorCode(error);
  if (error != kDNSServiceErr_NoError) {
    SetState(kStateFailed);
    CStringBuilder line;
    line << "Bonjour error " << error << " publishing " << BracketedRegistration() << " for "
         << static_cast<const CNetworkBonjourServiceDetails&>(*this);
    // Fixed log tag: tests and log readers match it.
    LogText(GetLogger(), "CNetworkBonjourPublication::RegisterListing", kLogError, line);
    return false;
  }
  SetServiceReference(ref);
  return true;
}

void CNetworkBonjourPublication::ProcessResult(DNSServiceFlags, DNSServiceErrorType error,
                                               const char* name, const char*,
                                               const char* domain) {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CNetworkBonjourPublication::ProcessResult";
  if (GetState() != kStatePending) return;
  if (error != kDNSServiceErr_NoError) {
    Fail(error);
    CStringBuilder line("Bonjour delayed publication error: ");
    Print(line);
    LogText(GetLogger(), kFunction, kLogError, line);
    return;
  }
  {
    MxScopedLock lock(&mSessionLock);
    SetName(name);
    SetDomain(domain);
  }
  SetErrorCode(kDNSServiceErr_NoError);
  SetState(kStateRunning);
  CStringBuilder line("Bonjour publication successful: ");
  Print(line);
  LogText(GetLogger(), kFunction, kLogInfo, line);
}
