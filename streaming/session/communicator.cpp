/*
 * Connects one module to its peers: it sends requests and notifications into an outgoing
 * demultiplexer, receives atoms from an incoming one, and matches replies to the requests awaiting
 * them. Linking a connection joins it to both demultiplexers, and the first link also builds the
 * broadcast output and the incoming registration, which the last unlink drops again. Tracked
 * requests wait in a pending list until the expected responders have answered or the periodic
 * upkeep expires them, and the same upkeep delivers deferred notifications. A blocking exchange
 * instead reads its replies from a private pipe subscribed to the response channel. Link state,
 * pending list and deferred list each have their own lock, and the list locks are released before
 * handlers run.
 */
#include "streaming/session/communicator.h"

#include <algorithm>
#include <utility>

#include "atoms/core/serialization_results.h"
#include "atoms/registry/counted_serialization.h"
#include "atoms/transport/atom_forward_sockets.h"
#include "atoms/transport/counted_atom.h"
#include "base/objects/once_static.h"
#include "base/objects/safe_new.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"
#include "streaming/endpoint/kinded_id.h"
#include "streaming/messages/message_atoms.h"
#include "streaming/messages/mux_channel_push_socket.h"
#include "streaming/session/connection.h"
#include "streaming/session/sample_pipe.h"
#include "streaming/session/subscription_propagation.h"

namespace {

struct ZephrinErrors_kZephrinResultFacility final : ULQResultNameProvider {
  ZephrinErrors_kZephrinResultFacility() : ULQResultNameProvider(kZephrinResultFacility, -1) {}
  // The cast to unsigned is needed because these codes have the top bit set: 0x8C020001 held in a
  // signed 32-bit result is -1946025983 and would not equal the unsigned case label. A code
  // outside the table gives nullptr, meaning this provider has no name for it.
  const char* GetResultName(UlqResult code) override {
    switch (static_cast<uint32_t>(code)) {
      case 0x8C020001u: return "Unknown Zephrin feature code";
      case 0x8C020002u: return "Zephrin feature unavailable";
      case 0x8C020003u: return "Zephrin feature request denied";
      case 0x8C020004u: return "Response type not castable";
      default: return nullptr;
    }
  }
};

// constinit demands constant initialization, so the holder is already valid when a static
// initializer in another unit calls GetZephrinResultNames, whatever order the units are
// initialized in.
constinit TOnceStatic<ZephrinErrors_kZephrinResultFacility> sZephrinNames;

// Start-up step: the provider exists before the program's entry runs.
const bool sZephrinNamesForced = (InitZephrinResultNames(), true);

// The send endpoint's keep-alive atom, which carries nothing to dispatch.
constexpr uint32_t kKeepAliveAtomCode = MakeAtomCode("kpAl");

// Default spacing of the upkeeps.
constexpr int64_t kUpkeepIntervalNs = 200000000;

const char* kDemuxFallbackName = "Demux";

// Runs one dispatch step: its result, the code it throws, or
// kResultUnexpected for anything else. The operation's abort passes through.
template <class Step>
UlqResult CallDispatchStep(Step&& step) {
  try {
    return step();
  } catch (int code) {
    // The stop code has to travel on as an exception. Turned into a return value it would look
    // like an ordinary failed step, and the callers would log it and carry on.
    if (code == kStopCode) throw;
    return code;
  } catch (...) {
    return kResultUnexpected;
  }
}

// The code is passed on signed, so failures read as negative numbers in the log, for example
// -1946025983 for 0x8C020001.
void AppendResult(CStringBuilder& text, UlqResult code) {
  text << static_cast<int32_t>(code) << " (" << ResultName(code) << ")";
}

void AppendCode(CStringBuilder& text, uint32_t code) {
  // The code lies in memory last character first: reversed it reads right.
  AppendBytesOrHex(text, &code, 4, true);
}

void AppendTag(CStringBuilder& text, const CCountedPtr<ZPNotificationTag>& tag) {
  if (tag == nullptr) {
    text << "(null)";
    return;
  }
  tag->Print(text);
}

void AppendMessage(CStringBuilder& text, const ZPMessage* message) {
  if (message == nullptr) {
    text << "(null)";
    return;
  }
  text << *message;
}

// In front of an exchange's private pipe: a response reaches the exchange
// only when it arrived over a connection that announces the module it names
// as its sender. Every other atom passes unchanged.
class ZPAnnouncedResponseFilter : public CDataPushSocket {
 public:
  // The filter holds a counted reference to the communicator, because Accepts searches its
  // connections and uses its logger for as long as atoms can still arrive here.
  ZPAnnouncedResponseFilter(ZPCommunicator* communicator, const CDataPushSocketPtr& target)
      : CDataPushSocket(MakeCountedAtomTraits()), mCommunicator(communicator), mTarget(target) {}
  ~ZPAnnouncedResponseFilter() override {
    mTarget.Clear();
    mCommunicator.Clear();
  }

 protected:
  // Splits the batch and forwards each accepted atom as its own write. Dropped atoms still count
  // as handled: for three atoms with the second refused, the target gets two writes and the
  // request completes with 3, so the sender does not see a short write and try again.
  int64_t DoWrite(CDataSocketRequest& request) override {
    auto* atoms = reinterpret_cast<CCountedPtr<CCountedAtom>*>(request.frames.data);
    if (!IsCountedAtomTraits(request.frames.traits) || atoms == nullptr) {
      return request.Complete(kSocketParameterError, 0);
    }
    for (int64_t i = 0; i < request.requested; ++i) {
      if (!Accepts(request, atoms[i].Get())) continue;
      // Frames are CCountedPtr elements, so the sub-request points at element i and covers exactly
      // one. The connection check uses the outer request, since that is the one whose attachment
      // was examined to identify the source.
      CDataSocketRequest sub(
          request, CFramePointer(request.frames.traits, reinterpret_cast<uint8_t*>(&atoms[i])), 1,
          kSeqPosition, nullptr);
      mTarget->Write(sub);
    }
    return request.Complete(kResultSuccess, request.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  // Refuses just one case, a readable response whose named source is not announced by the
  // connection it came over. The connection is looked up only after the atom has proved to be a
  // response, so other traffic is spared the search. An unidentified connection or one without a
  // subscription proxy counts as not announcing the source.
  bool Accepts(const CDataSocketRequest& request, CCountedAtom* atom) {
    if (atom == nullptr || atom->GetRef().IsNull()) return true;
    CCountedObjectPtr object;
    try {
      object = DeserializeCountedObject(atom->GetRef(), false);
    } catch (...) {
      return true;  // the exchange reports what it cannot read
    }
    auto* response = dynamic_cast<ZPResponseMessage*>(object.Get());
    if (response == nullptr) return true;
    ZPConnectionPtr connection = mCommunicator->FindConnectionOfWrite(request);
    if (connection != nullptr && connection->mSubscriptionProxy != nullptr) {
      try {
        // If the proxy has no subscription to give and throws, control falls through to the logged
        // refusal below, the same outcome as a missing key.
        if (connection->mSubscriptionProxy->GetSubscription().HasKey(response->mSourceID)) {
          return true;
        }
      } catch (...) {
      }
    }
    CStringBuilder text("Exchange dropped response from ");
    AppendUUID128(text, response->mSourceID);
    text << " that came over a connection which does not announce it: ";
    AppendMessage(text, response);
    LogText(mCommunicator->GetLogger(), TARNIX_FUNCTION_NAME, kLogError, text);
    return false;
  }

  CCountedPtr<ZPCommunicator> mCommunicator;
  CDataPushSocketPtr mTarget;
};

}  // namespace

void InitZephrinResultNames() { sZephrinNames.Get(); }

ULQResultNameProvider& GetZephrinResultNames() { return sZephrinNames.Get(); }

template <int32_t N>
ULQResultNameProvider& ZPRegisterCommunicatorUnitTail() {
  // N counts registration steps from 1. The second assertion pins this unit at exactly one step
  // more than the message unit, so N - 1 is a valid count there: N = 21 registers 20 message
  // steps, and N = 1 passes 0.
  static_assert(N >= 1 && N <= kZPCommunicatorUnitSteps);
  static_assert(kZPCommunicatorUnitSteps == kZPCommunicatorMessageSteps + 1);
  ZPRegisterCommunicatorMessageTail(N - 1);
  return GetZephrinResultNames();
}

// The template body is visible only in this unit, so each N that other units call needs an
// explicit instantiation here, or the program will not link. The instantiations also make the
// compiler check the range assertion for every N listed.
#define TARNIX_ZP_UNIT_TAIL(N) template ULQResultNameProvider& ZPRegisterCommunicatorUnitTail<N>();
TARNIX_ZP_UNIT_TAIL(1)
TARNIX_ZP_UNIT_TAIL(2)
TARNIX_ZP_UNIT_TAIL(3)
TARNIX_ZP_UNIT_TAIL(4)
TARNIX_ZP_UNIT_TAIL(5)
TARNIX_ZP_UNIT_TAIL(6)
TARNIX_ZP_UNIT_TAIL(7)
TARNIX_ZP_UNIT_TAIL(8)
TARNIX_ZP_UNIT_TAIL(9)
TARNIX_ZP_UNIT_TAIL(10)
TARNIX_ZP_UNIT_TAIL(11)
TARNIX_ZP_UNIT_TAIL(12)
TARNIX_ZP_UNIT_TAIL(13)
TARNIX_ZP_UNIT_TAIL(14)
TARNIX_ZP_UNIT_TAIL(15)
TARNIX_ZP_UNIT_TAIL(16)
TARNIX_ZP_UNIT_TAIL(17)
TARNIX_ZP_UNIT_TAIL(18)
TARNIX_ZP_UNIT_TAIL(19)
TARNIX_ZP_UNIT_TAIL(20)
TARNIX_ZP_UNIT_TAIL(21)
#undef TARNIX_ZP_UNIT_TAIL

void AppendResponseList(CStringBuilder& text, const std::vector<ZPResponseMessagePtr>& responses) {
  text << "ZPResponseMessagePtr[] = {";
  for (size_t i = 0; i < responses.size(); ++i) {
    text << (i == 0 ? " " : ", ");
    AppendMessage(text, responses[i].Get());
  }
  text << " }";
}

// ---- ZPCommunicatorPendingResponse

void ZPCommunicatorPendingResponse::SetExpected(const std::vector<CAtomUUID>& responders) {
  // The count mirrors the list size and must change together with it, because the completion test
  // compares counts only. SendAsyncMessage calls this before the record enters the pending list,
  // so no other thread can see it half filled.
  mExpectedResponderIDs = responders;
  mExpectedResponders = static_cast<int32_t>(mExpectedResponderIDs.size());
}

// Keeps the list in ascending order by inserting before the first ID that compares greater:
// recording B into {A, C} gives {A, B, C} and a count of 3. If none is greater, the ID goes to the
// end. Duplicates are not filtered here; HandleIncomingResponseMessage rules them out first and
// calls this under the pending lock.
void ZPCommunicatorPendingResponse::Record(const CAtomUUID& responder) {
  auto at = std::find_if(mRecordedResponderIDs.begin(), mRecordedResponderIDs.end(),
                         [&](const CAtomUUID& id) { return CompareAtomUUID(id, responder) > 0; });
  mRecordedResponderIDs.insert(at, responder);
  mRecordedResponders = static_cast<int32_t>(mRecordedResponderIDs.size());
}

// ---- Construction

ZPCommunicator::ZPCommunicator(const ZPModuleSpec& spec, const CRelayLoggerPtr& logger)
    : CDataPushSocket(MakeCountedAtomTraits()), mSpec(spec), mLogger(logger) {
  mLock.Init();
  mPendingLock.Init();
  mDeferredLock.Init();
  // The names stay in local builders because the pointers taken from them below are still used in
  // the two Create calls. A builder that has no text returns null, and the fallback name takes its
  // place.
  const CStringBuilder outgoing = MakeDemuxName(mSpec, ".Outgoing");
  const CStringBuilder incoming = MakeDemuxName(mSpec, ".Incoming");
  const char* outgoingName =
      outgoing.GetText() != nullptr ? outgoing.GetText() : kDemuxFallbackName;
  const char* incomingName =
      incoming.GetText() != nullptr ? incoming.GetText() : kDemuxFallbackName;
  ThrowIfFailed(CAtomDemuxPushSocket::Create(mOutgoingDemux, mLogger, outgoingName, true));
  ThrowIfFailed(CAtomDemuxPushSocket::Create(mIncomingDemux, mLogger, incomingName, true));
  mResponseChannelID = ZPMakeKindedID(kZPResponseChannelIDKind);
  // Both keys map to the module's own ID. The first attracts messages addressed to the module, the
  // second attracts replies, which are addressed to the response channel. Without the second key,
  // peers would have no announced route for answers to this communicator's requests.
  mSubscription.AddKey(mSpec.ID, mSpec.ID);
  mSubscription.AddKey(mResponseChannelID, mSpec.ID);
}

// The order matters: the lists are emptied while their locks still exist, the registration goes
// before the demultiplexer it belongs to, and the locks are deleted last because the steps above
// still take them.
ZPCommunicator::~ZPCommunicator() {
  {
    MxScopedLock lock(&mPendingLock);
    mPendingResponses.clear();
  }
  {
    MxScopedLock lock(&mDeferredLock);
    mDeferredNotifications.clear();
  }
  mIncomingRegistration.Clear();
  mBroadcastOutput.Clear();
  mOutgoingDemux.Clear();
  mIncomingDemux.Clear();
  mLogger.Clear();
  mDeferredLock.Delete();
  mPendingLock.Delete();
  mLock.Delete();
}

void ZPCommunicator::Log(LogLevel level, const char* function, const CStringBuilder& text) const {
  LogText(mLogger, function, level, text);
}

// ---- Description

void ZPCommunicator::Describe(CStringBuilder& text) const {
  text << "Spec:";
  ZPPrintModuleSpec(text, mSpec);
  text.AppendFormat(32, " LinkCount:%d", mLinkCount.load());
  text << " Subscription:";
  mSubscription.Print(text);
}

void ZPCommunicator::Print(CStringBuilder& text) const {
  text << "[";
  Describe(text);
  text << "]";
}

int32_t ZPCommunicator::GetPendingResponseCount() const {
  MxScopedLock lock(&mPendingLock);
  return static_cast<int32_t>(mPendingResponses.size());
}

int32_t ZPCommunicator::GetDeferredNotificationCount() const {
  MxScopedLock lock(&mDeferredLock);
  return static_cast<int32_t>(mDeferredNotifications.size());
}

// ---- Connections

template <class Match>
ZPConnectionPtr ZPCommunicator::FindConnection(Match&& match) {
  // Walks the outgoing demultiplexer's destinations. A destination is a subscription proxy that
  // holds its connection, so both casts must succeed, and connections that are no longer live are
  // skipped before the caller's test runs. The counted reference is taken inside the callback,
  // while the destination is still held in place, so the result stays valid after the walk.
  ZPConnectionPtr found;
  if (mOutgoingDemux == nullptr) return found;
  mOutgoingDemux->FindDestination([&](CDataPushSocket* destination) {
    auto* proxy = dynamic_cast<CAtomDemuxSubscriptionProxy*>(destination);
    if (proxy == nullptr) return false;
    auto* connection = dynamic_cast<ZPConnection*>(proxy->mHeldObject.Get());
    if (connection == nullptr || !connection->IsLive()) return false;
    if (!match(connection)) return false;
    found = ZPConnectionPtr(connection);
    return true;
  });
  return found;
}

// A module counts as announced when its ID is a key in the subscription of the connection's proxy.
// Routing, exchanges and the acceptance of replies all rest on this one test.
bool ZPCommunicator::IsAnnouncedOver(ZPConnection* connection, const CAtomUUID& responder) {
  if (connection == nullptr || connection->mSubscriptionProxy == nullptr) return false;
  try {
    return connection->mSubscriptionProxy->GetSubscription().HasKey(responder);
  } catch (...) {
    return false;  // a proxy without a subscription announces nothing
  }
}

bool ZPCommunicator::WantsConnection(const ZPConnectionPtr&) { return false; }

bool ZPCommunicator::HasConnection(ZPConnectionID id) {
  // Asking for the broadcast connection means asking whether at least one live connection exists.
  // The translation happens only here; FindConnectionByID compares a broadcast ID like an ordinary
  // one.
  if (id == BroadcastConnectionID) id = FirstLiveConnectionID;
  return FindConnectionByID(id) != nullptr;
}

// The null ID is refused up front. FirstLiveConnectionID works as a wildcard and accepts the first
// live connection the walk meets, so which one it returns depends on the demultiplexer's order.
ZPConnectionPtr ZPCommunicator::FindConnectionByID(ZPConnectionID id) {
  if (id == NullConnectionID) return ZPConnectionPtr();
  return FindConnection([id](ZPConnection* connection) {
    return id == FirstLiveConnectionID || connection->mConnectionID == id;
  });
}

// Identifies the connection by pointer identity: the write must carry a pump source, and that
// pointer must equal the connection's update receiver. The receiver is converted to
// CDataPullSocket before it becomes void, because with several base classes the address can differ
// by base. A write that did not come from a pump yields a null connection, which the callers treat
// as unknown origin.
ZPConnectionPtr ZPCommunicator::FindConnectionOfWrite(const CDataSocketRequest& request) {
  if (request.attachmentKind != CDataSocketRequest::kAttachPumpSource ||
      request.attachment == nullptr) {
    return ZPConnectionPtr();
  }
  const void* source = request.attachment;
  return FindConnection([source](ZPConnection* connection) {
    CDataPullSocket* receiver = connection->mUpdateReceiver.Get();
    return receiver != nullptr && static_cast<const void*>(receiver) == source;
  });
}

ZPConnectionPtr ZPCommunicator::FindConnectionForDestination(const CAtomUUID& module) {
  return FindConnection(
      [&module](ZPConnection* connection) { return IsAnnouncedOver(connection, module); });
}

// Call repeatedly with the same vector to visit the live connections one by one, until null is
// returned. With connections 3 and 5 the calls return 3, then 5, then null, leaving {3, 5} in the
// vector. Each call searches afresh, so the caller holds no demultiplexer state between calls and
// connections may come and go meanwhile.
ZPConnectionPtr ZPCommunicator::NextUnlistedConnection(std::vector<ZPConnectionID>& visited) {
  ZPConnectionPtr next = FindConnection([&visited](ZPConnection* connection) {
    return std::find(visited.begin(), visited.end(), connection->mConnectionID) == visited.end();
  });
  if (next != nullptr) visited.push_back(next->mConnectionID);
  return next;
}

bool ZPCommunicator::IsLinkedToConnection(const ZPConnectionPtr& connection) {
  if (connection == nullptr || connection->mSubscriptionProxy == nullptr) return false;
  // Being a destination of the outgoing demultiplexer is what defines linked; no separate flag is
  // kept that could drift from it.
  CDataPushSocketPtr proxy(connection->mSubscriptionProxy.Get());
  return mOutgoingDemux->HasDestination(proxy);
}

void ZPCommunicator::LinkConnection(const ZPConnectionPtr& connection) {
  // The test and the link happen under one hold of mLock. Otherwise two threads could both find
  // the connection unlinked and raise mLinkCount twice for it, and the count would then not return
  // to zero.
  MxScopedLock lock(&mLock);
  if (!IsLinkedToConnection(connection)) DoLinkConnection(connection, lock);
}

void ZPCommunicator::UnlinkConnection(const ZPConnectionPtr& connection) {
  MxScopedLock lock(&mLock);
  if (IsLinkedToConnection(connection)) DoUnlinkConnection(connection, lock);
}

bool ZPCommunicator::DoLinkConnection(const ZPConnectionPtr& connection, MxScopedLock& lock) {
  // Only the step from 0 to 1 activates, and it does so before the connection is joined, so the
  // incoming registration is in place when the first atoms from that connection arrive. The caller
  // must hold mLock, which the lock parameter stands for.
  if (mLinkCount++ == 0) Activate(lock);
  CDataPushSocketPtr proxy(connection->mSubscriptionProxy.Get());
  mOutgoingDemux->AddDestination(proxy);
  if (connection->mIncomingDemux != nullptr) {
    CDataPushSocketPtr incoming(mIncomingDemux.Get());
    connection->mIncomingDemux->AddDestination(incoming);
  }
  return true;
}

bool ZPCommunicator::DoUnlinkConnection(const ZPConnectionPtr& connection, MxScopedLock& lock) {
  CDataPushSocketPtr proxy(connection->mSubscriptionProxy.Get());
  mOutgoingDemux->RemoveDestination(proxy);
  if (connection->mIncomingDemux != nullptr) {
    CDataPushSocketPtr incoming(mIncomingDemux.Get());
    connection->mIncomingDemux->RemoveDestination(incoming);
  }
  // The mirror of linking: the routes are removed first, and only the step from 1 to 0 takes down
  // the shared outputs. With two connections linked, unlinking one leaves 1 and everything stays
  // active.
  if (--mLinkCount == 0) Deactivate(lock);
  return true;
}

// Builds the broadcast path from the inside out: a forward socket writes into a channel keyed with
// the broadcast ID, which writes into the outgoing demultiplexer. After that this object is
// registered as a destination of the incoming one. Failures are thrown rather than returned, which
// is why DoLinkConnection can ignore the result.
UlqResult ZPCommunicator::Activate(MxScopedLock&) {
  CCountedPtr<CAtomMuxChannelPushSocket> channel;
  CDataPushSocketPtr outgoing(mOutgoingDemux.Get());
  if (CAtomMuxChannelPushSocket::Create(channel, outgoing, mSpec.Broadcast) != kResultSuccess) {
    ThrowIfFailed(kResultPointer);
  }
  TSafeNewRecord<CAtomForwardPushSocket> forward;
  if (SafeNew(forward, CDataPushSocketPtr(channel.Get())) != kResultSuccess) {
    ThrowIfFailed(kResultPointer);
  }
  mBroadcastOutput = CDataPushSocketPtr(forward.object);

  CDemuxDestinationControllerPtr registration;
  if (MakeDemuxDestinationController(registration, mIncomingDemux, CDataPushSocketPtr(this)) !=
      kResultSuccess) {
    ThrowIfFailed(kResultPointer);
  }
  mIncomingRegistration = std::move(registration);
  return kResultSuccess;
}

void ZPCommunicator::Deactivate(MxScopedLock&) {
  // Both lists are swapped into locals and destroyed after their locks are released, because
  // destroying a record can release a caller's context object and run its destructor. Requests
  // dropped this way get no GivingUpOnResponseMessage call, and deferred notifications still
  // queued are discarded unsent. The caller still holds mLock throughout.
  std::vector<ZPCommunicatorPendingResponsePtr> pending;
  {
    MxScopedLock lock(&mPendingLock);
    pending.swap(mPendingResponses);
  }
  std::vector<ZPDeferredNotification> deferred;
  {
    MxScopedLock lock(&mDeferredLock);
    deferred.swap(mDeferredNotifications);
  }
  pending.clear();
  deferred.clear();
  mIncomingRegistration.Clear();
  mBroadcastOutput.Clear();
}

CDemuxDestinationControllerPtr ZPCommunicator::SubscribeToIncoming(
    const CAtomUUID& key, const CDataPushSocketPtr& target) {
  return SubscribeDemuxKey(mIncomingDemux, key, mSpec.ID, target, kSeqPosition);
}

// ---- Addressing

bool ZPCommunicator::IsAddressedToModule(const ZPMessagePtr& message) {
  return message != nullptr && message->mDestinationID == mSpec.ID;
}

bool ZPCommunicator::IsResponseForModule(const ZPResponseMessagePtr& response) {
  // A reply must name the request it answers. A zero request ID cannot match a pending record,
  // since SendAsyncMessage refuses messages whose own ID is zero.
  return response != nullptr && response->mDestinationID == mResponseChannelID &&
         !response->mRequestID.IsZero();
}

void ZPCommunicator::CollectListeners(std::vector<CAtomUUID>& listeners, const CAtomUUID& key) {
  // Subscriptions map a key to module IDs, as in the constructor's AddKey calls, so the values
  // under a key are the modules listening to it. SendAsyncMessage uses them as the expected
  // responders of a broadcast.
  mOutgoingDemux->GetSubscription().CollectValues(listeners, key);
}

// ---- Incoming atoms

int64_t ZPCommunicator::DoWrite(CDataSocketRequest& request) {
  auto* atoms = IsCountedAtomTraits(request.frames.traits)
                    ? reinterpret_cast<CCountedPtr<CCountedAtom>*>(request.frames.data)
                    : nullptr;
  // One bad atom must not cost the rest of the batch: its error is logged and the loop goes on,
  // counting it as handled, so the write completes in full. Only the stop code leaves early.
  // Frames of another type are passed on as a null atom and end up in the unknown type warning
  // with code 0.
  int64_t handled = 0;
  for (int64_t i = 0; i < request.requested; ++i, ++handled) {
    try {
      HandleIncomingFrame(request, atoms != nullptr ? atoms[i].Get() : nullptr);
    } catch (int code) {
      if (code == kStopCode) throw;
      CStringBuilder text;
      text << "Communicator failed to parse aux message with err " << code << ".";
      Log(kLogError, TARNIX_FUNCTION_NAME, text);
    } catch (...) {
      Log(kLogError, TARNIX_FUNCTION_NAME,
          CStringBuilder("Communicator failed to parse aux message."));
    }
  }
  return request.Complete(kResultSuccess, handled);
}

void ZPCommunicator::HandleIncomingFrame(CDataSocketRequest& request, CCountedAtom* atom) {
  const bool hasAtom = atom != nullptr && !atom->GetRef().IsNull();
  const uint32_t code = hasAtom ? atom->GetCode() : 0;
  CCountedObjectPtr object;
  // Keep-alive atoms are not deserialized; their object stays null and the branch below returns
  // silently. Other atoms that yield no object are reported with their type code.
  if (hasAtom && code != kKeepAliveAtomCode)
    object = DeserializeCountedObject(atom->GetRef(), false);
  if (object == nullptr) {
    if (code == kKeepAliveAtomCode) return;
    CStringBuilder text("Communicator received an unknown aux atom type ");
    AppendCode(text, code);
    text << ".";
    Log(kLogWarning, TARNIX_FUNCTION_NAME, text);
    return;
  }
  if (auto* response = dynamic_cast<ZPResponseMessage*>(object.Get())) {
    HandleIncomingResponseMessage(request, ZPResponseMessagePtr(response));
    return;
  }
  if (auto* message = dynamic_cast<ZPRequestMessage*>(object.Get())) {
    ZPRequestMessagePtr requestMessage(message);
    // A request for another module is dropped without a log entry, unlike the unknown and
    // meaningless atoms, which are reported.
    if (!IsAddressedToModule(ZPMessagePtr(message))) return;
    DispatchReceivedRequestMessage(requestMessage, FindConnectionOfWrite(request));
    return;
  }
  if (!ProcessAuxObject(object)) {
    CStringBuilder text("Communicator received a meaningless aux atom type ");
    AppendCode(text, code);
    text << ".";
    Log(kLogWarning, TARNIX_FUNCTION_NAME, text);
  }
}

// Returning true claims the object. This implementation claims none, so an atom that is neither a
// response nor a request ends in the warning above.
bool ZPCommunicator::ProcessAuxObject(const CCountedObjectPtr&) { return false; }

UlqResult ZPCommunicator::ProcessNotificationReceived(const CCountedPtr<ZPNotificationTag>&) {
  return kResultSuccess;
}

UlqResult ZPCommunicator::ProcessFeatureRequest(ZPResponseMessagePtr&,
                                                const CCountedPtr<ZPFeatureRequestMessage>&,
                                                ZPConnection*) {
  return kZephrinUnknownFeature;
}

UlqResult ZPCommunicator::DispatchReceivedRequestMessage(const ZPRequestMessagePtr& request,
                                                         const ZPConnectionPtr& connection) {
  if (request == nullptr) return kResultFail;
  ZPCommunicatorContext context;
  // The context holds a counted reference to this object, so a handler that drops the last outside
  // reference does not destroy the communicator in the middle of its own dispatch.
  context.mCommunicator = CCountedPtr<ZPMessageCommunicator>(this);
  ZPResponseMessagePtr response;
  UlqResult result =
      CallDispatchStep([&] { return request->DispatchRequest(response, context, connection.Get()); });

  // A reply needs a channel named by the requester and a result of zero or below: success and
  // failure are both reported back, while a positive result sends nothing from here. If building
  // or writing the reply throws, that code replaces the dispatch's own result.
  if (!request->mResponseMuxChannelID.IsZero() && result <= 0) {
    result = CallDispatchStep([&]() -> UlqResult {
      if (response != nullptr) {
        // Only empty address fields are filled in, so a handler may set its own source or reply
        // channel and have it respected.
        if (response->mSourceID.IsZero()) response->mSourceID = mSpec.ID;
        if (response->mDestinationID.IsZero()) {
          response->mDestinationID = request->mResponseMuxChannelID;
        }
      } else {
        // The handler produced no response object, so a bare one is made that carries the
        // request's ID and the result. This way a requester also learns of a failed dispatch
        // instead of waiting for its deadline.
        ThrowIfFailed(CreateZPResponseMessage(response, request->mMessageID, result,
                                              request->mResponseMuxChannelID, mSpec.ID));
      }
      // The reply goes straight into the pipe of the connection the request
      // came over; without one it travels by its channel key alone.
      CCountedObjectPtr reply;
      if (connection != nullptr && connection->mOutgoingPipe != nullptr) {
        reply = CCountedObjectPtr(connection->mOutgoingPipe->GetOutputSocket().Get());
      }
      TSafeNewRecord<CAtomMuxChannelPushSocket> channel;
      ThrowIfFailed(SafeNew(channel, CDataPushSocketPtr(mOutgoingDemux.Get()),
                            response->mDestinationID, reply, true));
      CCountedPtr<CAtomMuxChannelPushSocket> channelSocket(channel.object);
      TSafeNewRecord<CAtomForwardPushSocket> forward;
      ThrowIfFailed(SafeNew(forward, CDataPushSocketPtr(channelSocket.Get())));
      CDataPushSocketPtr output(forward.object);
      WriteCountedObjectAsAtom(output, response.Get(), kSeqPosition);
      return result;  // the reply is sent: the dispatch's own result stands
    });
  }

  if (result != kResultSuccess) {
    CStringBuilder text("Request message dispatch error ");
    AppendResult(text, result);
    text << ".";
    Log(kLogError, TARNIX_FUNCTION_NAME, text);
    return result;
  }
  return kResultSuccess;
}

// ---- Notifications

UlqResult ZPCommunicator::SendNotification(const CCountedPtr<ZPNotificationTag>& tag,
                                           const CAtomUUID& destination) {
  // Local delivery comes first, and its failure does not stop the remote send. The local error
  // takes precedence in the return value: local -5 with remote -7 returns -5, while local success
  // with remote -7 returns -7.
  const UlqResult local = ProcessNotificationReceived(tag);
  if (local != kResultSuccess) {
    CStringBuilder text("Error ");
    AppendResult(text, local);
    text << " delivering local notification: ";
    AppendTag(text, tag);
    Log(kLogError, TARNIX_FUNCTION_NAME, text);
  }
  // A zero destination stands for everyone listening on the broadcast key.
  const CAtomUUID target = destination.IsZero() ? mSpec.Broadcast : destination;
  ZPNotificationMessagePtr message;
  UlqResult remote = CreateZPNotificationMessage(message, tag, target, mSpec.ID);
  if (remote == kResultSuccess) {
    int64_t deadline = kZPNoTrackDeadline;
    CCountedObjectPtr context;
    // The deadline is a named variable because the parameter is a reference. A notification is not
    // a request, so no pending record is kept for it. While no connection is linked,
    // SendAsyncMessage discards the message and returns success, so the result says nothing about
    // whether a peer received it.
    remote = SendAsyncMessage(ZPMessagePtr(message.Get()), nullptr, deadline, context);
  }
  if (remote != kResultSuccess) {
    CStringBuilder text("Error ");
    AppendResult(text, remote);
    text << " delivering remote notification: ";
    AppendTag(text, tag);
    Log(kLogError, TARNIX_FUNCTION_NAME, text);
  }
  const UlqResult result = local != kResultSuccess ? local : remote;
  if (result == kResultSuccess) {
    CStringBuilder text("Communicator sent notification: ");
    AppendTag(text, tag);
    Log(kLogVerbose, TARNIX_FUNCTION_NAME, text);
  }
  return result;
}

UlqResult ZPCommunicator::ScheduleNotification(const CCountedPtr<ZPNotificationTag>& tag,
                                               const CAtomUUID& destination, int64_t dueTime) {
  // Only queues the entry. DoPerformUpkeep sends it on the first run whose time has reached
  // dueTime, so delivery is as exact as the upkeep's spacing.
  MxScopedLock lock(&mDeferredLock);
  mDeferredNotifications.push_back(ZPDeferredNotification{tag, destination, dueTime, false});
  return kResultSuccess;
}

UlqResult ZPCommunicator::ScheduleLocalNotification(const CCountedPtr<ZPNotificationTag>& tag) {
  MxScopedLock lock(&mDeferredLock);
  // INT64_MIN marks the entry as due at once: the next upkeep delivers it, and only to this
  // communicator. Delivery therefore happens outside the caller's own call and outside locks the
  // caller may hold.
  mDeferredNotifications.push_back(ZPDeferredNotification{tag, CAtomUUID(), INT64_MIN, true});
  return kResultSuccess;
}

// ---- Sending

bool ZPCommunicator::RemovePending(ZPCommunicatorPendingResponse* record) {
  // Searches by address, not by request ID, so exactly this record is removed. False means it had
  // already gone, taken by the last expected reply, by the upkeep or by a deactivation.
  MxScopedLock lock(&mPendingLock);
  auto at = std::find_if(
      mPendingResponses.begin(), mPendingResponses.end(),
      [record](const ZPCommunicatorPendingResponsePtr& p) { return p.Get() == record; });
  if (at == mPendingResponses.end()) return false;
  mPendingResponses.erase(at);
  return true;
}

UlqResult ZPCommunicator::SendAsyncMessage(const ZPMessagePtr& message,
                                           std::vector<CAtomUUID>* expected, int64_t& deadline,
                                           CCountedObjectPtr& context) {
  // Cleared before the first check, so every early return leaves the caller with an empty list
  // rather than old names.
  if (expected != nullptr) expected->clear();
  if (message == nullptr || message->mDestinationID.IsZero() || message->mMessageID.IsZero()) {
    return kSocketParameterError;
  }
  bool tracking = false;
  if (auto* request = dynamic_cast<ZPRequestMessage*>(message.Get())) {
    if (!request->mResponseMuxChannelID.IsZero()) {
      // Replies are recognized only on this communicator's own response channel, so a request
      // naming a different one could not have its answers matched and is refused.
      if (!(request->mResponseMuxChannelID == mResponseChannelID)) return kResultUnexpected;
      // The mask removes the sign bit, so 0 and INT64_MIN both mean that no tracking is wanted:
      // INT64_MIN & INT64_MAX is 0. Other deadlines track the request, but only when it names a
      // response channel.
      tracking = (deadline & INT64_MAX) != 0;
    }
  }
  // Being unlinked is not treated as an error: the message is discarded with success and the
  // expected list stays empty. ExchangeSyncMessage relies on that empty list to avoid waiting for
  // replies in list mode.
  if (mLinkCount < 1) {
    CStringBuilder text("Discarding message sent during downtime: ");
    AppendMessage(text, message.Get());
    Log(kLogInfo, TARNIX_FUNCTION_NAME, text);
    return kResultSuccess;
  }

  ZPCommunicatorPendingResponsePtr record;
  bool added = false;
  try {
    TSafeNewRecord<ZPCommunicatorPendingResponse> made;
    if (SafeNew(made, message->mMessageID, deadline, context) != kResultSuccess) {
      ThrowIfFailed(kResultFail);
    }
    record = ZPCommunicatorPendingResponsePtr(made.object);

    CDataPushSocketPtr output;
    std::vector<CAtomUUID> responders;
    if (message->mDestinationID == mSpec.Broadcast) {
      {
        // Activate and Deactivate replace this pointer under mLock. The counted copy keeps the
        // output alive for the write below even if the last connection is unlinked meanwhile.
        MxScopedLock lock(&mLock);
        output = mBroadcastOutput;
      }
      CollectListeners(responders, mSpec.Broadcast);
    } else {
      TSafeNewRecord<CAtomMuxChannelPushSocket> channel;
      ThrowIfFailed(SafeNew(channel, CDataPushSocketPtr(mOutgoingDemux.Get()),
                            message->mDestinationID, CCountedObjectPtr(), true));
      CCountedPtr<CAtomMuxChannelPushSocket> channelSocket(channel.object);
      TSafeNewRecord<CAtomForwardPushSocket> forward;
      ThrowIfFailed(SafeNew(forward, CDataPushSocketPtr(channelSocket.Get())));
      output = CDataPushSocketPtr(forward.object);
      responders.push_back(message->mDestinationID);
    }
    // Unlinked meanwhile: nothing to send over.
    if (output == nullptr) ThrowIfFailed(kSocketStateError);

    message->mSourceID = mSpec.ID;
    if (expected != nullptr) *expected = responders;
    // The record is published before the write, because a peer may answer on another thread before
    // the write returns. Added afterwards, the record would be missing when that reply looks for
    // it, and the reply would be dropped silently. A broadcast with no listeners is not tracked,
    // as nobody could complete it.
    if (tracking && !responders.empty()) {
      record->SetExpected(responders);
      MxScopedLock lock(&mPendingLock);
      mPendingResponses.push_back(record);
      added = true;
    }
    const int64_t written = WriteCountedObjectAsAtom(output, message.Get(), kSeqPosition);
    // Exactly one atom was offered, so a count other than 1 means it did not get through. The
    // record is withdrawn, or the upkeep would later report a timeout for a request that was not
    // sent.
    if (written != 1) {
      if (added) RemovePending(record.Get());
      return kSocketEndOfStream;
    }
    return kResultSuccess;
  } catch (int code) {
    if (code == kStopCode) throw;
    if (added) RemovePending(record.Get());
    CStringBuilder text("Error ");
    AppendResult(text, code);
    text << " sending message to peer.";
    Log(kLogError, TARNIX_FUNCTION_NAME, text);
    return code;
  } catch (...) {
    if (added) RemovePending(record.Get());
    Log(kLogError, TARNIX_FUNCTION_NAME,
        CStringBuilder("Unknown error sending message to peer."));
    return kResultUnexpected;
  }
}

// ---- Exchanges

UlqResult ZPCommunicator::ExchangeSyncMessage(std::vector<ZPResponseMessagePtr>& responses,
                                              const ZPRequestMessagePtr& request, int32_t required,
                                              int64_t& waitDeadline, bool countOnly,
                                              std::vector<CAtomUUID>* expected,
                                              int64_t& trackingDeadline) {
  const char* const kFunction = TARNIX_FUNCTION_NAME;
  responses.clear();
  if (request == nullptr || request->mDestinationID.IsZero()) return kSocketParameterError;
  // With this deadline the caller's count-only wish is overridden, so the exchange follows its
  // responders by name and can end as soon as all of them have answered.
  if (waitDeadline == kZPNoWaitDeadline) countOnly = false;

  // The destination must be announced over a live connection, and that connection supplies the
  // control agent used for the pipe and the reads. The local references keep both alive for the
  // whole wait.
  ZPConnectionPtr connection = FindConnectionForDestination(request->mDestinationID);
  if (connection == nullptr || connection->GetControlAgent() == nullptr) {
    CStringBuilder text("Discarding message exchange during downtime: ");
    AppendMessage(text, request.Get());
    Log(kLogError, kFunction, text);
    return kSocketStateError;
  }
  CAbstractControlAgentPtr agent(connection->GetControlAgent().Get());

  // The exchange's parts, declared in the order they are built: they go in
  // reverse on every way out, the subscription before the pipe it feeds
  // and the agent and the connection last.
  ZPSamplePipePtr pipe;
  CCountedPtr<CAtomForwardPullSocket> reader;
  CDemuxDestinationControllerPtr registration;
  std::vector<CAtomUUID> awaited;
  UlqResult status = kSocketTimedOut;

  auto describeEnd = [&](CStringBuilder& text) {
    AppendMessage(text, request.Get());
    text << " responses: ";
    AppendResponseList(text, responses);
  };
  // What remains after the read loop: the deadline passed or enough came.
  auto afterLoop = [&](bool listMode) {
    const int32_t n = static_cast<int32_t>(responses.size());
    // Reaching the threshold succeeds in both modes. Below it, count-only mode is content with one
    // response and list mode is not: with required = 3 and two responses, count-only returns
    // success while list mode returns the timeout. The responses gathered so far stay in the
    // caller's vector either way.
    if (n >= required || (!listMode && n >= 1)) {
      CStringBuilder text("Message exchange tentatively completed, required threshold reached: ");
      AppendMessage(text, request.Get());
      text << " responses: ";
      AppendResponseList(text, responses);
      text << ", missing: ";
      AppendUUIDList(text, awaited.data(), static_cast<int32_t>(awaited.size()));
      Log(kLogInfo, kFunction, text);
      return kResultSuccess;
    }
    if (n == 0) {
      CStringBuilder text("Message exchange timed out: ");
      AppendMessage(text, request.Get());
      Log(kLogError, kFunction, text);
      return status;
    }
    CStringBuilder text("Message exchange partially completed, timing out: ");
    describeEnd(text);
    Log(kLogInfo, kFunction, text);
    return status;
  };
  auto failed = [&](UlqResult result, bool listMode) {
    if (result == kResultSuccess) return result;
    // A timeout is not final in itself: the responses already gathered decide the result. Other
    // errors are returned as they are.
    if (result == kSocketTimedOut) return afterLoop(listMode);
    CStringBuilder text("Message exchange failed with error ");
    AppendResult(text, result);
    text << ": ";
    describeEnd(text);
    Log(kLogError, kFunction, text);
    return result;
  };

  try {
    request->mSourceID = mSpec.ID;
    // Without a reply channel or a need for replies no pipe is made, and the exchange ends once
    // the request is sent.
    if (!request->mResponseMuxChannelID.IsZero() && required > 0) {
      ThrowIfFailed(MakeZPSamplePipe(pipe, MakeCountedAtomTraits(), mLogger, "Message Response", 0,
                                     false, agent, kSeqPosition, false, nullptr));
      TSafeNewRecord<CAtomForwardPullSocket> made;
      ThrowIfFailed(SafeNew(made, CDataPullSocketPtr(pipe->GetInputSocket().Get())));
      reader = CCountedPtr<CAtomForwardPullSocket>(made.object);
      // The filter sits between the demultiplexer and the pipe, so replies from unannounced
      // sources do not reach the reader. The subscription is made before the request is sent; a
      // quick reply would otherwise arrive with nowhere to go.
      TSafeNewRecord<ZPAnnouncedResponseFilter> filter;
      ThrowIfFailed(SafeNew(filter, this, CDataPushSocketPtr(pipe->GetOutputSocket().Get())));
      registration =
          SubscribeToIncoming(request->mResponseMuxChannelID, CDataPushSocketPtr(filter.object));
      if (registration == nullptr) ThrowIfFailed(kResultPointer);
    }
    const bool listMode = pipe != nullptr && !countOnly;

    CCountedObjectPtr noContext;
    // The names of the expected responders are collected only in list mode; in count-only mode
    // awaited stays empty, and so does the caller's expected list. The tracking deadline is
    // separate from waitDeadline: a tracked request also gets a pending record, and its replies
    // are dispatched to their handlers as well.
    UlqResult result = SendAsyncMessage(ZPMessagePtr(request.Get()), listMode ? &awaited : nullptr,
                                        trackingDeadline, noContext);
    if (result < 0) {
      CStringBuilder text("Error ");
      AppendResult(text, result);
      text << " sending message for exchange.";
      Log(kLogError, kFunction, text);
      return failed(result, listMode);
    }
    if (expected != nullptr) *expected = awaited;
    if (pipe == nullptr || (listMode && awaited.empty())) {
      CStringBuilder text("Message exchange successful, no responses awaited: ");
      AppendMessage(text, request.Get());
      Log(kLogVerbose, kFunction, text);
      return result;
    }

    // The body runs before the deadline is tested, so at least one read is attempted even when
    // waitDeadline has already passed. A continue jumps to the loop condition, so skipped atoms
    // cannot prolong the exchange past the deadline.
    do {
      status = kSocketTimedOut;
      CDataSocketRequest parent(CFramePointer(), 1, kSeqPosition, nullptr,
                                CSocketDeadline(waitDeadline), agent, 0);
      int32_t code = 0;
      CCountedObjectPtr object = ReadCountedObject(*reader, parent, &code);
      // A frame that came but made no object leaves its type code; without
      // one nothing was read and the result says why.
      const UlqResult read = object == nullptr && code == 0 ? parent.result : kResultSuccess;
      if (object == nullptr && read < 0 && read != kSocketTimedOut) {
        CStringBuilder text("Error ");
        AppendResult(text, read);
        text << " trying to receive a message response.";
        Log(kLogError, kFunction, text);
        return failed(read, listMode);
      }
      if (object == nullptr && read == kSocketTimedOut) {
        const int64_t now = UTimeBase::Now();
        // A read may report a timeout before the clock has reached the deadline. That is logged
        // and the loop condition decides whether to read again; only a deadline already past ends
        // the loop here.
        if (waitDeadline < now) break;
        CStringBuilder text;
        text.AppendFormat(96, "Read call timed out too quick (now:%lld timeout:%lld).",
                          static_cast<long long>(now), static_cast<long long>(waitDeadline));
        Log(kLogError, kFunction, text);
        continue;
      }
      if (object == nullptr) {
        CStringBuilder text("ExchangeSyncMessage received an unknown atom type ");
        AppendCode(text, static_cast<uint32_t>(code));
        text << ".";
        Log(kLogWarning, kFunction, text);
        continue;
      }
      auto* response = dynamic_cast<ZPResponseMessage*>(object.Get());
      if (response == nullptr) {
        CStringBuilder text("ExchangeSyncMessage received a meaningless atom type ");
        AppendCode(text, static_cast<uint32_t>(code));
        text << ".";
        Log(kLogWarning, kFunction, text);
        continue;
      }
      // All requests of this communicator share one response channel, so replies to other requests
      // sent at the same time also arrive in this pipe. The request ID tells them apart, and
      // skipping one here does not take it from its own exchange, which has its own pipe.
      if (!(response->mRequestID == request->mMessageID)) {
        CStringBuilder text("Other ID seen while processing message exchange (expected ");
        AppendBareUUID(text, request->mMessageID);
        text << ", got ";
        AppendBareUUID(text, response->mRequestID);
        text << ").";
        Log(kLogInfo, kFunction, text);
        continue;
      }
      responses.push_back(ZPResponseMessagePtr(response));
      if (listMode && !response->mSourceID.IsZero()) {
        auto at = std::find(awaited.begin(), awaited.end(), response->mSourceID);
        if (at != awaited.end()) {
          awaited.erase(at);
          // List mode ends with success once everyone asked has answered, even below the
          // threshold: with required = 5 and two responders, two replies suffice. Conversely, with
          // required = 1 and three responders, the loop ends after the first reply and afterLoop
          // lists the other two as missing.
          if (awaited.empty()) {
            CStringBuilder text("Message exchange fully completed: ");
            AppendMessage(text, request.Get());
            text << ", responses: ";
            AppendResponseList(text, responses);
            Log(kLogVerbose, kFunction, text);
            return kResultSuccess;
          }
        }
      }
    } while (UTimeBase::Now() < waitDeadline && static_cast<int32_t>(responses.size()) < required);
    return afterLoop(listMode);
  } catch (int code) {
    if (code == kStopCode) throw;
    CStringBuilder text("Error ");
    AppendResult(text, code);
    text << " processing message exchange.";
    Log(kLogError, kFunction, text);
    return code;
  } catch (...) {
    Log(kLogError, kFunction, CStringBuilder("Unknown error processing message exchange."));
    return kResultUnexpected;
  }
}

// ---- Responses

void ZPCommunicator::HandleIncomingResponseMessage(const CDataSocketRequest& request,
                                                   const ZPResponseMessagePtr& response) {
  const char* const kFunction = TARNIX_FUNCTION_NAME;
  if (response == nullptr || !IsResponseForModule(response)) return;
  const CAtomUUID responder = response->mSourceID;
  // Looked up before the list lock: the lookup takes the demultiplexer's.
  ZPConnectionPtr connection = FindConnectionOfWrite(request);
  const bool announced = IsAnnouncedOver(connection.Get(), responder);

  // The outcome is decided under the lock, while logging and dispatch wait until it is released.
  // kDropped stays set when no record matches, as for an untracked request or one already
  // completed or expired, and such replies are ignored without a log entry.
  enum { kDropped, kForeign, kDuplicate, kUnannounced, kRecorded } outcome = kDropped;
  ZPCommunicatorPendingResponsePtr record;
  {
    MxScopedLock lock(&mPendingLock);
    auto at = std::find_if(mPendingResponses.begin(), mPendingResponses.end(),
                           [&](const ZPCommunicatorPendingResponsePtr& p) {
                             return p->mRequestMessageID == response->mRequestID;
                           });
    if (at != mPendingResponses.end()) {
      record = *at;
      const auto& expectedIDs = record->mExpectedResponderIDs;
      const auto& recordedIDs = record->mRecordedResponderIDs;
      if (std::find(expectedIDs.begin(), expectedIDs.end(), responder) == expectedIDs.end()) {
        outcome = kForeign;
      } else if (std::find(recordedIDs.begin(), recordedIDs.end(), responder) !=
                 recordedIDs.end()) {
        outcome = kDuplicate;
      } else if (!announced) {
        // The sender a response names is believed only from a connection
        // over which that module is announced.
        outcome = kUnannounced;
      } else {
        const int32_t before = record->mRecordedResponders;
        record->Record(responder);
        // The reply that fills the quota removes the record: with two expected, the first sees
        // before = 0 and 1 >= 2 fails, the second sees before = 1 and 2 >= 2 erases it. The local
        // record pointer keeps the object alive for the dispatch below. Refused replies leave the
        // counts untouched.
        if (before + 1 >= record->mExpectedResponders) mPendingResponses.erase(at);
        outcome = kRecorded;
      }
    }
  }
  if (outcome == kDropped) return;
  if (outcome != kRecorded) {
    CStringBuilder text(outcome == kDuplicate ? "Communicator received duplicate response from "
                                              : "Communicator received response from ");
    AppendUUID128(text, responder);
    text << " to request ";
    AppendBareUUID(text, response->mRequestID);
    text << (outcome == kForeign     ? " even though it wasn't sent to it: "
             : outcome == kDuplicate ? ": "
                                     : " over a connection that does not announce it: ");
    AppendMessage(text, response.Get());
    Log(kLogError, kFunction, text);
    return;
  }
  // Runs without the pending lock, so a handler may send a new tracked request, which takes that
  // lock itself.
  DispatchReceivedResponseMessage(response, connection, record);
}

UlqResult ZPCommunicator::DispatchReceivedResponseMessage(
    const ZPResponseMessagePtr& response, const ZPConnectionPtr& connection,
    const ZPCommunicatorPendingResponsePtr& record) {
  if (response == nullptr) return kResultFail;
  ZPCommunicatorContext context;
  context.mCommunicator = CCountedPtr<ZPMessageCommunicator>(this);
  // The handler gets the pending record too, and with it the context the sender stored there. A
  // thrown code is treated like a returned one: it is logged and handed back, and the record is
  // not restored.
  const UlqResult result =
      CallDispatchStep([&] { return response->DispatchResponse(context, connection.Get(), record.Get()); });
  if (result != kResultSuccess) {
    CStringBuilder text("Response message dispatch error ");
    AppendResult(text, result);
    text << ".";
    Log(kLogError, TARNIX_FUNCTION_NAME, text);
  }
  return result;
}

// Called by the upkeep for an expired request, after its record has left the list and with no list
// lock held. This implementation does nothing.
void ZPCommunicator::GivingUpOnResponseMessage(const ZPCommunicatorPendingResponsePtr&) {}

// ---- Upkeep

void ZPCommunicator::DoPerformUpkeep(int64_t& nextDelay) {
  // The default pause is 200000000 ns, or 200 ms; the notification scan below can only shorten it.
  // The time is read once for both loops, so entries falling due during the run wait for the next
  // one.
  nextDelay = kUpkeepIntervalNs;
  const int64_t now = UTimeBase::Now();

  // Takes one expired record per pass and releases the lock before reporting it, so
  // GivingUpOnResponseMessage may send or change the list. Because the list can change in between,
  // each pass searches again from the start instead of keeping an iterator.
  for (;;) {
    ZPCommunicatorPendingResponsePtr due;
    {
      MxScopedLock lock(&mPendingLock);
      auto at = std::find_if(
          mPendingResponses.begin(), mPendingResponses.end(),
          [now](const ZPCommunicatorPendingResponsePtr& p) { return p->mDeadline <= now; });
      if (at == mPendingResponses.end()) break;
      due = *at;
      mPendingResponses.erase(at);
    }
    CStringBuilder text;
    // Reports the responders still missing first: with three expected and one recorded it logs 2
    // out of 3.
    text.AppendFormat(96, "Communicator timing out awaiting %d out of %d responsess to request ID ",
                      due->mExpectedResponders - due->mRecordedResponders,
                      due->mExpectedResponders);
    AppendBareUUID(text, due->mRequestMessageID);
    text << ".";
    Log(kLogInfo, TARNIX_FUNCTION_NAME, text);
    GivingUpOnResponseMessage(due);
  }

  for (;;) {
    ZPDeferredNotification delivery;
    bool found = false;
    {
      MxScopedLock lock(&mDeferredLock);
      for (auto at = mDeferredNotifications.begin(); at != mDeferredNotifications.end(); ++at) {
        // Due entries go out in the order they were queued, not by due time. Taking one ends the
        // scan, so it is the last pass, which finds nothing due, that sees every remaining entry
        // and settles nextDelay.
        if (at->mDueTime == INT64_MIN || at->mDueTime <= now) {
          delivery = std::move(*at);
          mDeferredNotifications.erase(at);
          found = true;
          break;
        }
        // Reached only for entries still in the future, so the difference is positive. An entry
        // due in 50000000 ns lowers the pause from 200 ms to 50 ms, and the next upkeep comes in
        // time for it.
        const int64_t left = at->mDueTime - now;
        if (left < nextDelay) nextDelay = left;
      }
    }
    if (!found) break;
    // Delivery happens after the lock is released, since the notification's handler may schedule
    // further ones and that takes the same lock. A local entry stays within this communicator; the
    // others go through SendNotification, which delivers locally and then to the peers.
    if (delivery.mLocal) {
      ProcessNotificationReceived(delivery.mTag);
    } else {
      SendNotification(delivery.mTag, delivery.mDestination);
    }
  }
}
