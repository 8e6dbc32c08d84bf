/*
 * Resolves a service known by address: it connects to one tentative address at a time, trades
 * handshake atoms and takes the registration out of the summary reply. The socket steps run as
 * callbacks of the multiplex hub, which move the I/O state from Connecting through AwaitingGreet
 * and AwaitingResponse to Complete, or to a wait before another try. GetResult does the other half
 * on its caller's thread: it starts the next try when the wait is over and parses the registration
 * after Complete. The two halves meet in the I/O state, so data is stored before the state that
 * announces it. Socket and channel are shared under mSocketLock.
 */
#include "streaming/discovery/direct_service.h"

#include <cstring>

#include "atoms/core/ser_atom_cursor.h"
#include "atoms/transport/counted_atom.h"
#include "base/time/time_base.h"
#include "net/net_socket_results.h"
#include "net/network_socket.h"
#include "net/network_socket_factory.h"
#include "net/network_wakable_operation_agent.h"
#include "sockets/core/socket_result.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kServiceIOTag = "ZPDirectService::ServiceIODescriptor";
// The wait for a connect's completion once the socket is writable: a TCP
// connect is over by then and only its result is read.
constexpr int64_t kConnectCompletionNs = 10'000'000;
// A usbmuxd tunnel's completion is a "Connect" exchange with the daemon,
// which answers only once the phone's port has answered it: a round trip
// through another process and over USB, which a busy machine does not make
// in 10 ms. Cut off there, such an attempt failed and was tried again two
// seconds later, and again, for as long as the machine stayed busy. The
// exchange holds up the hub's other items while it waits, so it is bounded
// all the same.
constexpr int64_t kTunnelCompletionNs = 1'000'000'000;
// Consecutive ends of stream tolerated before the attempt fails.
constexpr int32_t kIncompleteReadLimit = 4;
// Hub answers.
constexpr uint8_t kWaitForReadOnly = 0x11;
// A connect that asks to be started again at once, again and again, is
// given up after this many starts.
constexpr int32_t kConnectRestartLimit = 1000;
// Stands for the interface of a direct service whichever address answered, and goes into its
// resolved address too.
constexpr int32_t kDirectInterfaceIndex = -2;
// AnswerGreeting passes this one for the first reply; TakeRegistration answers the same greeting
// again with kAnyOperation.
constexpr int32_t kRequestedOperation = 1;
constexpr int32_t kAnyOperation = -1;

// A null text counts as empty, so null and "" compare equal.
int32_t CompareTexts(const char* a, const char* b) {
  const int32_t order = std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// Compares instead of subtracting, because a difference such as INT64_MAX - (-1) would overflow.
int32_t CompareNumbers(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

void PrintAddressText(CStringBuilder& text, const CNetworkAddress& address) { text << address; }

}  // namespace

// ---- ZPDirectServiceSpec

int32_t ZPDirectServiceSpec::Compare(const ZPDirectServiceSpec& other) const {
  // The first difference decides: every later step runs only while order is still 0. A new field
  // of the spec needs a step here, or two specs that differ only in it compare as equal.
  if (this == &other) return 0;
  const CNetworkBonjourRegistration& a = mRequestedRegistration;
  const CNetworkBonjourRegistration& b = other.mRequestedRegistration;
  int32_t order = CompareTexts(a.GetType(), b.GetType());
  if (order == 0) order = CompareTexts(a.GetName(), b.GetName());
  if (order == 0) order = CompareTexts(a.GetDomain(), b.GetDomain());
  if (order == 0) order = CompareNumbers(a.GetInterfaceIndex(), b.GetInterfaceIndex());
  // The shared leading addresses are compared first, then the lengths. {A} against {A, B} has one
  // address in common and no difference there, so 1 against 2 gives -1.
  const size_t common = std::min(mTentativeAddresses.size(), other.mTentativeAddresses.size());
  for (size_t i = 0; order == 0 && i < common; ++i) {
    order = mTentativeAddresses[i].Compare(other.mTentativeAddresses[i]);
  }
  if (order == 0) {
    order = CompareNumbers(static_cast<int64_t>(mTentativeAddresses.size()),
                           static_cast<int64_t>(other.mTentativeAddresses.size()));
  }
  if (order == 0) order = mBindTo.Compare(other.mBindTo);
  if (order == 0) order = CompareNumbers(mGiveUpTimeout, other.mGiveUpTimeout);
  if (order == 0) order = CompareNumbers(mRetryInterval, other.mRetryInterval);
  if (order == 0) order = CompareNumbers(mProtocolVersions.version, other.mProtocolVersions.version);
  if (order == 0) order = CompareNumbers(mProtocolVersions.minimum, other.mProtocolVersions.minimum);
  if (order == 0) order = CompareNumbers(mProtocolVersions.maximum, other.mProtocolVersions.maximum);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

void ZPDirectServiceSpec::Print(CStringBuilder& text) const {
  text << "[ZPDirectServiceSpec mRequestedRegistration:" << mRequestedRegistration
       << " mTentativeAddresses:CNetworkAddress[] = {";
  // The space before the closing brace is in the text that follows the loop, so an empty list
  // prints "{ }" and two addresses print "{ a, b }".
  const char* separator = " ";
  for (const CNetworkAddress& address : mTentativeAddresses) {
    text << separator;
    PrintAddressText(text, address);
    separator = ", ";
  }
  text << " } mBindTo:";
  PrintAddressText(text, mBindTo);
  text << " mGiveUpTimeout:";
  // The give-up value is a point on the clock, not a length of time: CompleteConnect compares now
  // plus the retry interval with it. Hence the different print calls.
  PrintClockTime(text, mGiveUpTimeout, false);
  text << " mRetryInterval:";
  PrintClockDuration(text, mRetryInterval);
  text.AppendFormat(96, " mProtocolVersions:[CAtomHandshakeVersions mVersion:%d mMinVersion:%d mMaxVersion:%d]",
                    mProtocolVersions.version, mProtocolVersions.minimum, mProtocolVersions.maximum);
  text << "]";
}

const char* ZPDirectServiceIOStateName(int32_t state) {
  switch (state) {
    case kDirectIONone: return "None";
    case kDirectIOConnecting: return "Connecting";
    case kDirectIOAwaitingGreet: return "AwaitingGreet";
    case kDirectIOAwaitingResponse: return "AwaitingResponse";
    case kDirectIOComplete: return "Complete";
    default: return "<Unknown>";
  }
}

// Throws on a failed handshake reply or a wrong layout. The registration is freed first, so after
// a throw the caller doesn't hold an earlier one.
void ReadServiceSummaryReply(CSerAtomRef reply, CSerAtomPlainBuffer& registration) {
  registration.Free();
  CSerAtom payload;
  ThrowIfFailed(ReadHandshakeReply(payload, reply));
  if (payload.IsEmpty() || payload.GetCode() != kZPServiceSummaryAtomCode) ThrowSerLayoutError();
  CSerAtomCursor cursor(payload.GetRef());
  const CSerAtomRef moduleSpec = cursor.NextItem(true);
  if (moduleSpec.IsNull() || moduleSpec.GetCode() != kZPModuleSpecAtomCode) ThrowSerLayoutError();
  // The module spec is checked, not used.
  ReadModuleSpecAtom(moduleSpec);
  const CSerAtomRef next = cursor.NextItem(true);
  // The item after the module spec is taken whatever its code is; GetResult has it parsed later.
  // When there is none, the registration stays empty without an error here, and GetResult then
  // answers kResultFail.
  if (!next.IsNull() &&
      !registration.AssignAtom(next.GetCode(), next.GetPayloadSize(), next.GetPayload(), false)) {
    ThrowIfFailed(kResultOutOfMemory);
  }
}

// ---- ZPDirectService

ZPDirectService::ZPDirectService(const CCountedPtr<CRelayLogger>& logger,
                                 const ZPDirectServiceSpec& spec)
    : ZPResolvingService(logger),
      CNetworkBonjourMultiplexItem(logger, false),
      mSpec(spec),
      mVersions(spec.mProtocolVersions),
      mSocketAgent(new CNetworkWakableOperationAgent()) {
  mSocketLock.Init();
  try {
    // Comes last because it hands the item to the hub, whose callbacks use the lock and the
    // members set up above.
    StartConnecting();
  } catch (...) {
    // The destructor doesn't run for an object whose constructor throws, so its three steps are
    // repeated here in the same order.
    ReleaseHub();
    ReleaseSocket();
    mSocketLock.Delete();
    throw;
  }
}

ZPDirectService::~ZPDirectService() {
  // The hub goes first, since a callback still running uses the socket and the lock. The lock goes
  // last because ReleaseSocket takes it.
  ReleaseHub();
  ReleaseSocket();
  mSocketLock.Delete();
}

CNetworkStreamSocketPtr ZPDirectService::GetSocket() {
  // The caller gets a counted pointer of its own and can go on using the socket without the lock,
  // even if ReleaseSocket empties the member meanwhile.
  MxScopedLock lock(&mSocketLock);
  return mSocket;
}

void ZPDirectService::ReleaseSocket() {
  // Both references are moved into locals declared outside the locked block, so whatever their
  // release sets off happens after the lock is left. The channel, declared second, is let go
  // before the socket it was built on.
  CNetworkStreamSocketPtr socket;
  ZPAtomChannelPtr channel;
  {
    MxScopedLock lock(&mSocketLock);
    socket = std::move(mSocket);
    channel = std::move(mChannel);
  }
}

const CNetworkAddress& ZPDirectService::CurrentAddress() const {
  // The index isn't checked here. StartConnecting checks it before each attempt, and
  // CompleteConnect wraps it when it moves on.
  const int32_t index = mAddressIndex.load(std::memory_order_acquire);
  return mSpec.mTentativeAddresses[static_cast<size_t>(index)];
}

void ZPDirectService::StartConnecting() {
  const int32_t index = mAddressIndex.load(std::memory_order_acquire);
  // An empty address list fails here too, as no index is below a size of 0; the constructor then
  // throws.
  if (index < 0 || static_cast<size_t>(index) >= mSpec.mTentativeAddresses.size()) {
    ThrowIfFailed(kResultFail);
  }
  AcquireHub();
  CNetworkStreamSocketPtr socket =
      ConnectStreamSocket(CurrentAddress(), mSocketAgent, MakeCountedAtomTraits(), mSpec.mBindTo);
  if (socket == nullptr) ThrowIfFailed(kResultPointer);
  {
    // The socket is in place before the hub is started, because GetIODescriptor reads it. The
    // channel stays empty until CompleteConnect makes one for this connection.
    MxScopedLock lock(&mSocketLock);
    mSocket = socket;
    mChannel.Clear();
  }
  UlqResult started = kSockRetryErr;
  // If the last permitted start still asks for a retry, started keeps kSockRetryErr, which the
  // test below doesn't accept, and the attempt throws.
  for (int32_t attempt = 0; started == kSockRetryErr && attempt < kConnectRestartLimit; ++attempt) {
    started = socket->StartConnect(socket->GetReadDescriptor(), socket->GetWriteDescriptor(),
                                   socket->GetPeerAddressStorage());
  }
  // A connect in progress or timed out isn't a failure yet: CompleteConnect reads the outcome
  // later. One that succeeds at once takes the same way through the hub.
  if (started != kResultSuccess && started != kSockInProgressErr && started != kSocketTimedOut) {
    ReleaseSocket();
    ThrowIfFailed(started);
  }
  // Stored before multiplexing starts, since GetIODescriptor and ServiceStep both choose by this
  // state and the hub may call at once.
  mIOState.store(kDirectIOConnecting, std::memory_order_release);
  // GetIODescriptor asks the socket the same question, so the watched direction and the descriptor
  // agree.
  const bool onWrite = socket->ConnectCompletesOnWrite();
  StartMultiplexing(!onWrite, onWrite);
}

CAbstractIODescriptorPtr ZPDirectService::GetIODescriptor() {
  const CNetworkStreamSocketPtr socket = GetSocket();
  if (socket == nullptr) return CAbstractIODescriptorPtr();
  if (GetIOState() == kDirectIOConnecting && socket->ConnectCompletesOnWrite()) {
    return socket->GetWriteDescriptor();
  }
  return socket->GetReadDescriptor();
}

// Complete marks the end of failed attempts as well. What tells them apart is mRegistrationAtom,
// still empty here, which GetResult turns into kResultFail whatever error was logged.
uint8_t ZPDirectService::FailAttempt() {
  ReleaseSocket();
  mIOState.store(kDirectIOComplete, std::memory_order_release);
  return kBonjourItemRemoveAndRelease;
}

uint8_t ZPDirectService::ServiceIODescriptor(CNetworkBonjourMultiplexThread*,
                                             CAbstractIODescriptorPtr& descriptor, bool readable,
                                             bool writable) {
  try {
    const uint8_t answer = ServiceStep(descriptor, readable, writable);
    // Any step that ends without an exception clears the count, so only ends of stream in direct
    // succession add up.
    mIncompleteReads = 0;
    return answer;
  } catch (int code) {
    // The stop code is passed on to the caller and doesn't count as a failed attempt.
    if (code == kStopCode) throw;
    // The first four ends of stream in a row keep the item; the fifth makes the count 5, fails the
    // test and ends the attempt below. Other codes leave the count alone.
    if (code == kSocketEndOfStream && ++mIncompleteReads <= kIncompleteReadLimit) {
      GlobalLogPrintf(kServiceIOTag, kLogWarning,
                      "Incomplete ZPDirectService read, will complete on subsequent calls "
                      "(count == %d.",
                      mIncompleteReads);
      return kBonjourItemKeep;
    }
    GlobalLogPrintf(kServiceIOTag, kLogError, "Error %d (%s) resolving ZPDirectService.", code,
                    ResultName(code));
  } catch (...) {
    GlobalLogPrintf(kServiceIOTag, kLogError, "Unknown error resolving ZPDirectService.");
  }
  return FailAttempt();
}

uint8_t ZPDirectService::ServiceStep(CAbstractIODescriptorPtr& descriptor, bool readable,
                                     bool writable) {
  const int32_t state = GetIOState();
  switch (state) {
    case kDirectIOConnecting:
      return writable ? CompleteConnect(descriptor) : kBonjourItemKeep;
    case kDirectIOAwaitingGreet:
      return readable ? AnswerGreeting() : kBonjourItemKeep;
    case kDirectIOAwaitingResponse:
      return readable ? TakeRegistration() : kBonjourItemKeep;
    default:
      // Complete and the retry wait are entered with an answer that takes the item off the hub, so
      // a callback in either is out of turn and ends the attempt.
      GlobalLogPrintf(kServiceIOTag, kLogError, "Incorrect state %s on ZPDirectService read.",
                      ZPDirectServiceIOStateName(state));
      return FailAttempt();
  }
}

uint8_t ZPDirectService::CompleteConnect(CAbstractIODescriptorPtr& descriptor) {
  const CNetworkStreamSocketPtr socket = GetSocket();
  if (socket == nullptr) ThrowIfFailed(kResultPointer);
  // Read once, before the wait for completion, so the retry test and the stored retry time rest on
  // the same moment, and time spent waiting counts towards the retry interval.
  const int64_t now = UTimeBase::Now();
  const int64_t limit = CurrentAddress().GetFamily() == kNetworkFamilyUsbmuxd ? kTunnelCompletionNs
                                                                              : kConnectCompletionNs;
  const UlqResult result = socket->GetConnectCompletionResult(
      socket->GetReadDescriptor(), socket->GetWriteDescriptor(),
      CSocketDeadline(SaturatedClockAdd(now, limit)), mSocketAgent);
  // Only these two connect errors are retried, and only if the next try would start by the give-up
  // time. With an interval of 2 s and a give-up time of 10 s, a failure at 8 s is retried and one
  // at 9 s isn't; it falls through to ThrowIfFailed, as other errors do.
  if ((result == kSockConnectErr || result == kSockConnectRefusedErr) &&
      SaturatedClockAdd(now, mSpec.mRetryInterval) <= mSpec.mGiveUpTimeout) {
    ReleaseSocket();
    const bool several = mSpec.mTentativeAddresses.size() > 1;
    {
      CLogLine line(GetGlobalLogger(), kLogVerbose, kServiceIOTag);
      line << "ZPDirectService failed to connect to " << CurrentAddress() << ", will "
           << (several ? "try next address" : "retry") << " in ";
      PrintClockDuration(line.Text(), mSpec.mRetryInterval);
      line << ".";
    }
    // Set before the state changes, because GetResult reads it as soon as it sees the waiting
    // state.
    mRetryTime = SaturatedClockAdd(now, mSpec.mRetryInterval);
    // Goes round the list: with three addresses the tries run 0, 1, 2, 0, and a single address is
    // tried again.
    const int32_t next = mAddressIndex.load(std::memory_order_acquire) + 1;
    mAddressIndex.store(static_cast<size_t>(next) >= mSpec.mTentativeAddresses.size() ? 0 : next,
                        std::memory_order_release);
    mIOState.store(kDirectIOWaitingToRetry, std::memory_order_release);
    // The hub drops the item and won't start the next try itself. That happens in GetResult, so a
    // service nobody asks for its result stays in the wait.
    return kBonjourItemRemoveAndRelease;
  }
  ThrowIfFailed(result);
  ThrowIfFailed(socket->UpdateLocalAddress());
  // Fetched into a copy and stored under the socket's lock: a connection's
  // peer address may be asked for on another thread meanwhile.
  CNetworkAddress peer = socket->GetPeerAddress();
  const UlqResult fetched = socket->FetchPeerAddress(peer, socket->GetWriteDescriptor());
  socket->SetPeerAddress(peer);
  ThrowIfFailed(fetched);
  CLogLine(GetGlobalLogger(), kLogVerbose, kServiceIOTag)
      << "ZPDirectService connected to " << CurrentAddress() << ".";
  // One channel for the rest of the attempt: what arrives of an atom stays
  // in it until the atom is whole.
  const ZPAtomChannelPtr channel =
      MakeAtomStreamChannel(CDataPushSocketPtr(socket.Get()), CDataPullSocketPtr(socket.Get()));
  {
    MxScopedLock lock(&mSocketLock);
    mChannel = channel;
  }
  // The connect may have been watched on the write descriptor; everything after it is reading, so
  // the hub is given the read one.
  descriptor = socket->GetReadDescriptor();
  mIOState.store(kDirectIOAwaitingGreet, std::memory_order_release);
  return kWaitForReadOnly;
}

uint8_t ZPDirectService::AnswerGreeting() {
  ZPAtomChannelPtr channel;
  {
    MxScopedLock lock(&mSocketLock);
    channel = mChannel;
  }
  if (channel == nullptr) ThrowIfFailed(kResultPointer);
  // A deadline of INT64_MIN takes only what has already arrived, so an incomplete atom doesn't
  // hold up the hub; a later callback goes on with it. The greeting is kept in a member because
  // TakeRegistration answers it a second time.
  if (!ReadChannelAtom(*channel, mGreeting, mSocketAgent, INT64_MIN)) return kBonjourItemKeep;
  CSerAtomPlainBuffer reply;
  reply.InitAtom(kHandshakeLoginCode);
  ThrowIfFailed(mVersions.AnswerHello(reply, mGreeting.GetRef(), kRequestedOperation, CSerAtomRef(),
                                      ZPGetHandshakeKey()));
  WriteChannelAtom(*channel, reply.GetRef(), mSocketAgent, INT64_MAX);
  mIOState.store(kDirectIOAwaitingResponse, std::memory_order_release);
  return kBonjourItemKeep;
}

uint8_t ZPDirectService::TakeRegistration() {
  ZPAtomChannelPtr channel;
  {
    MxScopedLock lock(&mSocketLock);
    channel = mChannel;
  }
  if (channel == nullptr) ThrowIfFailed(kResultPointer);
  CSerAtomPlainBuffer answer;
  if (!ReadChannelAtom(*channel, answer, mSocketAgent, INT64_MIN)) return kBonjourItemKeep;
  // Parsed into a local first: if the layout is wrong, the exception leaves mRegistrationAtom
  // empty and the attempt counts as failed. The closing reply is written only after the summary
  // has passed.
  CSerAtomPlainBuffer kept;
  ReadServiceSummaryReply(answer.GetRef(), kept);
  CSerAtomPlainBuffer reply;
  reply.InitAtom(kHandshakeLoginCode);
  ThrowIfFailed(mVersions.AnswerHello(reply, mGreeting.GetRef(), kAnyOperation, CSerAtomRef(),
                                      ZPGetHandshakeKey()));
  WriteChannelAtom(*channel, reply.GetRef(), mSocketAgent, INT64_MAX);
  // The registration is in place before the state says Complete.
  mRegistrationAtom = std::move(kept);
  // The connection served only to fetch the registration, so it is dropped here.
  ReleaseSocket();
  mIOState.store(kDirectIOComplete, std::memory_order_release);
  return kBonjourItemRemoveAndRelease;
}

UlqResult ZPDirectService::GetResult() {
  CControlAgentLock lock(mAgent);
  const UlqResult stored = mResult.load();
  // A stored result is final; later calls neither reconnect nor parse again.
  if (stored != kResultNotSet) return stored;
  const int32_t state = GetIOState();
  if (state == kDirectIOWaitingToRetry) {
    if (UTimeBase::Now() > mRetryTime) {
      // Puts the time out of reach until CompleteConnect sets a new one, so the old value can't
      // start another try.
      mRetryTime = INT64_MAX;
      // The hub has let the item go; make sure its last pass is over.
      ReleaseHub();
      StartConnecting();
    }
    return kResultNotSet;
  }
  if (state != kDirectIOComplete) return kResultNotSet;
  // Stays as it is when the attempt failed or the summary held no registration.
  UlqResult result = kResultFail;
  if (!mRegistrationAtom.IsEmpty() && mRegistrationAtom.GetCode() != 0) {
    result = ReadServerRegistrationAtom(mRegistrationAtom.GetRef(), mRegistration, mDetails);
    if (result == kResultSuccess) {
      // Must come before GetSessionID, which builds the ideal id from these details. Without a
      // device UUID and session reference it gives a basic id, whose reference is 0.
      mResolvedDetails.ReadTXTRecord(mDetails.GetTXTRecord());
      const ZPServiceSessionID id = GetSessionID(ZPSessionIDKind::Preferred);
      // CurrentAddress is still the address that answered, as only a failed connect moves the
      // index.
      mResolvedAddress = ZPServiceAddress(CurrentAddress(), id.mSessionRef, GetInterfaceIndex());
      mResolved = true;
    }
  }
  SetResultLocked(lock, result);
  return mResult.load();
}

ZPServiceAddressList ZPDirectService::GetAddresses() {
  CControlAgentLock lock(mAgent);
  ZPServiceAddressList addresses;
  // Holds one address at most, the one that answered, and none before GetResult has parsed the
  // registration.
  if (mResolved) addresses.push_back(mResolvedAddress);
  return addresses;
}

ZPServiceSessionID ZPDirectService::GetSessionID(ZPSessionIDKind kind) {
  // The ideal id needs both the device UUID and a nonzero session reference. If either is missing,
  // Preferred falls back to the basic id below, while Ideal gets an empty one.
  if (kind != ZPSessionIDKind::Basic && !mResolvedDetails.mVendorDeviceUUID.IsEmpty() &&
      mResolvedDetails.mSessionRef != 0) {
    const char* name = !mResolvedDetails.mUTF8Name.IsEmpty() ? mResolvedDetails.mUTF8Name.GetText()
                       : mRegistration.GetName()[0] != 0      ? mRegistration.GetName()
                                                              : "Zephrin source";
    return ZPServiceSessionID(kSessionIDTypeDirectIdeal, name,
                              mResolvedDetails.FormatUSID().GetText(), mResolvedDetails.mSessionRef);
  }
  if (kind == ZPSessionIDKind::Ideal) return ZPServiceSessionID();
  // Retries move the index, so until the service is resolved the basic id is built on address 0
  // and doesn't change from try to try. If the second of three addresses answers, the id names the
  // first until then and the second afterwards.
  const size_t index =
      mResolved ? static_cast<size_t>(mAddressIndex.load(std::memory_order_acquire)) : 0;
  if (index >= mSpec.mTentativeAddresses.size()) return ZPServiceSessionID();
  const CNetworkAddress& address = mSpec.mTentativeAddresses[index];
  const char* name = !mResolvedDetails.mUTF8Name.IsEmpty() ? mResolvedDetails.mUTF8Name.GetText()
                     : address.GetFamily() == kNetworkFamilyUsbmuxd ? "USB device"
                                                                    : "Zephrin source";
  CStringBuilder id;
  // The name is part of the id, so a basic id also changes when the TXT record supplies a name in
  // place of the default.
  id << "[UAID:%:" << name << kZPIDSeparator << address << "]";
  return ZPServiceSessionID(kSessionIDTypeDirectBasic, name, id.GetText(), 0);
}

int32_t ZPDirectService::GetInterfaceIndex() { return kDirectInterfaceIndex; }

CStringBuilder ZPDirectService::GetInterfaceName() {
  return NetworkInterfaceName(kDirectInterfaceIndex);
}

// Read from the TXT record, so it tells something about the service only after GetResult has
// resolved it.
uint32_t ZPDirectService::GetProtocolVersion() { return mResolvedDetails.mZephrinVersion; }

void ZPDirectService::Print(CStringBuilder& text) {
  text << "[";
  PrintFields(text);
  text << " State:" << ZPDirectServiceIOStateName(GetIOState());
  // State can read Complete with nothing after it: the attempt failed, or GetResult hasn't parsed
  // the registration yet.
  if (mResolved) {
    text << " Resolved:";
    mResolvedAddress.Print(text);
    text << " Registration:" << mRegistration << " Details:" << mDetails << " ResolvedDetails:";
    mResolvedDetails.Print(text);
  }
  text << "]";
}
