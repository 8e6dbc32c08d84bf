#include "streaming/endpoint/link/send_endpoint.h"

#include <algorithm>

#include "atoms/core/ser_atom.h"
#include "atoms/transport/atom_forward_sockets.h"
#include "atoms/transport/counted_atom.h"
#include "base/objects/safe_new.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/stream_position.h"
#include "streaming/messages/feature_request_message.h"
#include "streaming/messages/message_atoms.h"
#include "streaming/messages/mux_channel_push_socket.h"
#include "streaming/messages/tagged_to_atom_push_socket.h"
#include "streaming/session/connection.h"

namespace {

constexpr int64_t kTableAnswerDeadlineNs = 3000000000;
constexpr int64_t kSubscriberCheckIntervalNs = 1000000000;
constexpr int64_t kKeepAliveIntervalNs = 500000000;

constexpr uint32_t kKeepAliveCode = MakeAtomCode("kpAl");
constexpr uint32_t kKeepAliveStampCode = MakeAtomCode("cfTS");
constexpr uint32_t kKeepAliveValueCode = MakeAtomCode("cfTV");

// The table message a pending exchange was opened for, or null.
ZPStreamTableMessage* TableMessageOf(const ZPCommunicatorPendingResponsePtr& record) {
  if (record == nullptr) return nullptr;
  auto* message = dynamic_cast<ZPStreamTableMessage*>(record->mContext.Get());
  return message != nullptr && message->mTable != nullptr ? message : nullptr;
}

// A forward socket over a mux-channel socket that stamps channel, on target.
CDataPushSocketPtr MakeChannelSocket(const CAtomDemuxPushSocketPtr& target, const CAtomUUID& channel) {
  CCountedPtr<CAtomMuxChannelPushSocket> stamping;
  if (CAtomMuxChannelPushSocket::Create(stamping, CDataPushSocketPtr(target.Get()), channel) !=
      kResultSuccess) {
    return CDataPushSocketPtr();
  }
  TSafeNewRecord<CAtomForwardPushSocket> forward;
  if (SafeNew(forward, CDataPushSocketPtr(stamping.Get())) != kResultSuccess) {
    return CDataPushSocketPtr();
  }
  return CDataPushSocketPtr(forward.object);
}

}  // namespace

// ---- Controller

void ZPSendEndpointController::GetMetadataBlock(ZPMetadataBlock& block, ZPSendEndpoint*) {
  block = ZPMetadataBlock();
}

int32_t ZPSendEndpointController::ReservedOperation1(ZPSendEndpoint*) { return 0; }
void ZPSendEndpointController::ReservedOperation2(ZPSendEndpoint*) {}
void ZPSendEndpointController::ReservedOperation3(ZPSendEndpoint*) {}
int32_t ZPSendEndpointController::ReservedOperation4(ZPSendEndpoint*) { return 0; }
void ZPSendEndpointController::ReservedOperation5(ZPSendEndpoint*) {}

void ZPSendEndpointController::GetTargetDelayProfile(ZPTargetDelayProfile& profile,
                                                     ZPSendEndpoint*) {
  profile = ZPTargetDelayProfile();
}

// ---- Construction

ZPSendEndpoint::ZPSendEndpoint(const ZPModuleSpec& spec, const CRelayLoggerPtr& logger,
                               int32_t tickRate, const ZPSourceDescription& source,
                               int64_t startTicks)
    : ZPEndpoint(spec, logger, source), mTickRate(tickRate) {
  CTimeBase timeBase;
  timeBase.unit = MakeTimeScaleUnit(tickRate);
  timeBase.era = CTimeValue(UTimeBase::Now()) - timeBase.unit * startTicks;
  {
    MxScopedLock lock(&GetLock());
    ZPStreamInfoTablePtr table(new ZPStreamInfoTable(tickRate, kZPMakeMuxChannelID, CAtomUUID(),
                                                     kZPProxyModeUnproxied, CModuleOrigin(), 0));
    table->SetTableRev(mCurrentRevision, true);
    SetStreamTableLocked(table, lock);
  }
  SetTimeBase(timeBase);
}

ZPSendEndpoint::~ZPSendEndpoint() {
  mForwardedSubscribers.clear();
  mForwardedTable.Clear();
  mTableSocket.Clear();
}

int64_t ZPSendEndpoint::GetCurrentRevision() const {
  MxScopedLock lock(&GetLock());
  return mCurrentRevision;
}

int64_t ZPSendEndpoint::GetCompletedRevision() const {
  MxScopedLock lock(&GetLock());
  return mCompletedRevision;
}

// ---- Activation

UlqResult ZPSendEndpoint::Activate(MxScopedLock& lock) {
  const UlqResult result = ZPEndpoint::Activate(lock);
  if (result < 0) return result;
  mTableSocket = MakeChannelSocket(GetOutgoingDemux(), GetSpec().Broadcast);
  return kResultSuccess;
}

void ZPSendEndpoint::Deactivate(MxScopedLock& lock) {
  mTableSocket.Clear();
  ZPEndpoint::Deactivate(lock);
}

const ZPModuleSpec* ZPSendEndpoint::FindPeerEndpointSpec(const ZPConnectionPtr& connection) {
  if (connection == nullptr) return nullptr;
  return connection->FindPeerModuleSpec(kZPModuleSubtypeStandardReceiveEndpoint);
}

// ---- Forwarding

void ZPSendEndpoint::ForwardTableLocked(MxScopedLock& lock) {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kFunction = "ZPSendEndpoint::ForwardTableLocked";
  UpdateSnapToHertzLocked(lock);
  if (!IsLinked()) {
    Log(kLogInfo, kFunction,
        CStringBuilder("Not forwarding updated broadcast table since no links are up."));
    return;
  }
  if (mInhibitCount > 0) {
    mForwardDeferred = true;
    Log(kLogVerbose, kFunction,
        CStringBuilder("Not forwarding updated broadcast table since it's currently inhibited."));
    return;
  }
  try {
    const ZPStreamInfoTablePtr table = GetStreamTableLocked(lock);
    ZPStreamTableMessagePtr message;
    ThrowIfFailed(CreateZPStreamTableMessage(message, GetResponseChannelID(), table,
                                             GetSpec().Broadcast, GetSpec().ID));
    int64_t deadline = UTimeBase::Now() + kTableAnswerDeadlineNs;
    // The pending record keeps the message: its answers are counted against
    // the table it carries.
    CCountedObjectPtr context(message.Get());
    const UlqResult sent =
        SendAsyncMessage(ZPMessagePtr(message.Get()), &mForwardedSubscribers, deadline, context);
    if (sent >= 0) mForwardedTable = ZPStreamInfoTablePtr(new ZPStreamInfoTable(*table));
    if (mTableSocket != nullptr) WriteCountedObjectAsAtom(mTableSocket, table.Get(), kSeqPosition);
    if (sent < 0) {
      CStringBuilder text;
      AppendResultText(text, sent);
      text << " sending broadcast table update message.";
      Log(kLogError, kFunction, text);
    } else {
      CStringBuilder text("Forwarded updated broadcast table: ");
      AppendStreamInfoText(text, table.Get());
      text << " Subscribers: ";
      AppendUUIDList(text, mForwardedSubscribers.data(),
                     static_cast<int32_t>(mForwardedSubscribers.size()));
      text << ".";
      Log(kLogVerbose, kFunction, text);
    }
  } catch (int code) {
    if (code == kStopCode) throw;
    CStringBuilder text;
    AppendResultText(text, code);
    text << " forwarding updated broadcast table.";
    Log(kLogError, kFunction, text);
  } catch (...) {
    Log(kLogError, kFunction, CStringBuilder("Unknown error forwarding updated broadcast table."));
  }
}

void ZPSendEndpoint::ForwardTable() {
  MxScopedLock lock(&GetLock());
  ForwardTableLocked(lock);
}

void ZPSendEndpoint::BeginInhibitForwardTable() {
  MxScopedLock lock(&GetLock());
  ++mInhibitCount;
}

void ZPSendEndpoint::EndInhibitForwardTable() {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kFunction = "ZPSendEndpoint::EndInhibitForwardTable";
  MxScopedLock lock(&GetLock());
  if (mInhibitCount-- != 1 || !mForwardDeferred) return;
  mForwardDeferred = false;
  try {
    ForwardTableLocked(lock);
  } catch (int code) {
    if (code == kStopCode) {
      Log(kLogWarning, kFunction,
          CStringBuilder("Operation aborted while forwarding updated broadcast table from "
                         "EndInhibitForwardTable()."));
      throw;
    }
    CStringBuilder text;
    AppendResultText(text, code);
    text << " forwarding updated broadcast table from EndInhibitForwardTable().";
    Log(kLogError, kFunction, text);
  } catch (...) {
    Log(kLogError, kFunction,
        CStringBuilder(
            "Unknown error forwarding updated broadcast table from EndInhibitForwardTable()."));
  }
}

// ---- Table answers

UlqResult ZPSendEndpoint::DispatchReceivedResponseMessage(
    const ZPResponseMessagePtr& response, const ZPConnectionPtr& connection,
    const ZPCommunicatorPendingResponsePtr& record) {
  ZPStreamTableMessage* message = TableMessageOf(record);
  if (message == nullptr || response == nullptr) {
    return ZPCommunicator::DispatchReceivedResponseMessage(response, connection, record);
  }
  int64_t revision;
  {
    MxScopedLock lock(&GetLock());
    revision = message->mTable->TableRev;
  }
  CStringBuilder text("Send endpoint received table response from ");
  AppendUUID128(text, response->mSourceID);
  text.AppendFormat(64, " for table revision %lld.", static_cast<long long>(revision));
  // Fixed log tag: tests and log readers match it.
  Log(kLogVerbose, "ZPSendEndpoint::DispatchReceivedResponseMessage", text);
  if (record->IsComplete()) ProcessCompletedTableExchange(message->mTable, true);
  return kResultSuccess;
}

void ZPSendEndpoint::GivingUpOnResponseMessage(const ZPCommunicatorPendingResponsePtr& record) {
  ZPStreamTableMessage* message = TableMessageOf(record);
  if (message == nullptr) {
    ZPCommunicator::GivingUpOnResponseMessage(record);
    return;
  }
  int64_t revision;
  {
    MxScopedLock lock(&GetLock());
    revision = message->mTable->TableRev;
  }
  CStringBuilder text("Send endpoint failed to receive table responses from all subscribers");
  text.AppendFormat(64, " for table revision %lld.", static_cast<long long>(revision));
  // Fixed log tag: tests and log readers match it.
  Log(kLogError, "ZPSendEndpoint::GivingUpOnResponseMessage", text);
  ProcessCompletedTableExchange(message->mTable, false);
}

void ZPSendEndpoint::ProcessCompletedTableExchange(const ZPStreamInfoTablePtr& table, bool success) {
  if (table == nullptr) return;
  int64_t revision;
  bool advance;
  {
    MxScopedLock lock(&GetLock());
    revision = table->TableRev;
    const ZPStreamInfoTablePtr broadcast = GetStreamTableLocked(lock);
    advance = broadcast != nullptr && mCompletedRevision < revision &&
              broadcast->TableRev >= revision;
    if (advance) mCompletedRevision = revision;
  }
  CStringBuilder text;
  text.AppendFormat(128, "Completed table exchange for revision %lld, success = %s, advance = %s.",
                    static_cast<long long>(revision), success ? "true" : "false",
                    advance ? "true" : "false");
  // Fixed log tag: tests and log readers match it.
  Log(kLogInfo, "ZPSendEndpoint::ProcessCompletedTableExchange", text);
}

// ---- Upkeep

void ZPSendEndpoint::CheckSubscribersLocked(MxScopedLock& lock) {
  std::vector<CAtomUUID> current;
  CollectListeners(current, GetSpec().Broadcast);
  std::sort(current.begin(), current.end(),
            [](const CAtomUUID& a, const CAtomUUID& b) { return CompareAtomUUID(a, b) < 0; });
  const bool fresh = std::any_of(current.begin(), current.end(), [&](const CAtomUUID& id) {
    return std::find(mForwardedSubscribers.begin(), mForwardedSubscribers.end(), id) ==
           mForwardedSubscribers.end();
  });
  if (!fresh) return;
  CStringBuilder text("Need to forward table since a new subscriber has been detected (new list:");
  AppendUUIDList(text, current.data(), static_cast<int32_t>(current.size()));
  text << ".)";
  // Fixed log tag: tests and log readers match it.
  Log(kLogInfo, "ZPSendEndpoint::DoPerformUpkeep", text);
  ForwardTableLocked(lock);
}

void ZPSendEndpoint::SendKeepAlive(int64_t now) {
  CDataPushSocketPtr socket;
  {
    MxScopedLock lock(&GetLock());
    socket = mTableSocket;
  }
  if (socket == nullptr) return;
  const CTimeValue value = GetCurrentTimeBase().TicksToUnits(now);
  CSerAtom valueAtom;
  valueAtom.InitAtom(kKeepAliveValueCode);
  valueAtom.AppendInt64Item(value.whole);
  valueAtom.AppendDoubleItem(value.fraction);
  CSerAtom stamp;
  stamp.InitAtom(kKeepAliveStampCode);
  stamp.AppendChild(valueAtom.GetRef());
  CSerAtom keepAlive;
  keepAlive.InitAtom(kKeepAliveCode);
  keepAlive.AppendChild(stamp.GetRef());
  const CCountedPtr<CCountedAtom> atom(new CCountedAtom(std::move(keepAlive)));
  CCountedAtom* frames[1] = {atom.Get()};
  CDataSocketRequest request(
      CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(frames)), 1, kSeqPosition,
      nullptr, CSocketDeadline::Forever(), nullptr, 0);
  socket->Write(request);
}

void ZPSendEndpoint::DoPerformUpkeep(int64_t& nextDelay) {
  if (IsLinked()) {
    const int64_t now = UTimeBase::Now();
    if (now >= mNextSubscriberCheck.load()) {
      {
        MxScopedLock lock(&GetLock());
        CheckSubscribersLocked(lock);
      }
      mNextSubscriberCheck.store(now + kSubscriberCheckIntervalNs);
    }
    if (now >= mNextKeepAlive.load()) {
      SendKeepAlive(now);
      mNextKeepAlive.store(now + kKeepAliveIntervalNs);
    }
  }
  ZPEndpoint::DoPerformUpkeep(nextDelay);
}

// ---- Latency

UlqResult ZPSendEndpoint::RequestLatencySummary(ZPLatencySummary& summary,
                                                ZPLatencySummary& longTermSummary,
                                                const CAtomUUID& destination, int64_t deadline) {
  ZPFeatureRequestMessagePtr request;
  const UlqResult made = CreateZPFeatureRequestMessage(
      request, GetResponseChannelID(), kZPFeatureLatencyQuery,
      destination.IsZero() ? GetSpec().Broadcast : destination, GetSpec().ID);
  if (made != kResultSuccess) return made;
  ZPLatencySummaryResponseMessagePtr answer;
  int64_t waitDeadline = deadline;
  int64_t tracking = kZPNoTrackDeadline;
  const UlqResult result = ExchangeSyncMessageFor(answer, ZPRequestMessagePtr(request.Get()),
                                                  waitDeadline, false, nullptr, tracking);
  if (result != kResultSuccess) return result;
  summary = answer->mSummary;
  longTermSummary = answer->mLongTermSummary;
  return kResultSuccess;
}

// ---- Stream operations

ZPStreamInfoTablePtr ZPSendEndpoint::TableOrBroadcastLocked(const ZPStreamInfoTablePtr& table,
                                                            MxScopedLock& lock) {
  return table != nullptr ? table : GetStreamTableLocked(lock);
}

void ZPSendEndpoint::AdvanceRevisionLocked(MxScopedLock& lock) {
  ++mCurrentRevision;
  ChangeDescribedLocked(lock, [&] { GetStreamTableLocked(lock)->SetTableRev(mCurrentRevision, true); });
}

CDataPushSocketPtr ZPSendEndpoint::MakeStreamSocketLocked(const CAtomUUID& muxChannelID,
                                                          const CDataTraits& traits) {
  const CDataPushSocketPtr channel = MakeChannelSocket(GetOutgoingDemux(), muxChannelID);
  if (channel == nullptr) return CDataPushSocketPtr();
  CCountedPtr<CTaggedToAtomPushSocket> tagged;
  if (CTaggedToAtomPushSocket::Create(tagged, channel, traits) != kResultSuccess) {
    return CDataPushSocketPtr();
  }
  return CDataPushSocketPtr(tagged.Get());
}

CDataPushSocketPtr ZPSendEndpoint::AddStream(const ZPStreamInfoPtr& stream,
                                             const ZPStreamInfoTablePtr& table,
                                             const CDataTraits& traits) {
  if (stream == nullptr) return CDataPushSocketPtr();
  MxScopedLock lock(&GetLock());
  const ZPStreamInfoTablePtr target = TableOrBroadcastLocked(table, lock);
  if (target->FindByMuxChannelID(stream->MuxChannelID) != nullptr) return CDataPushSocketPtr();
  CDataPushSocketPtr socket = MakeStreamSocketLocked(stream->MuxChannelID, traits);
  if (socket == nullptr) return CDataPushSocketPtr();
  if (!ChangeDescribedLocked(lock, [&] { return target->AddStream(stream); })) {
    return CDataPushSocketPtr();
  }
  AdvanceRevisionLocked(lock);
  const ZPStreamInfoTablePtr broadcast = GetStreamTableLocked(lock);
  ProcessStreamTableChangedLocked(broadcast, false, lock);
  ProcessStreamAddedLocked(stream, lock);
  ForwardTableLocked(lock);
  return socket;
}

bool ZPSendEndpoint::AddStreamInfo(const ZPStreamInfoPtr& stream, const ZPStreamInfoTablePtr& table) {
  if (stream == nullptr) return false;
  MxScopedLock lock(&GetLock());
  const ZPStreamInfoTablePtr target = TableOrBroadcastLocked(table, lock);
  if (target->FindByMuxChannelID(stream->MuxChannelID) != nullptr) return false;
  if (!ChangeDescribedLocked(lock, [&] { return target->AddStream(stream); })) return false;
  AdvanceRevisionLocked(lock);
  ProcessStreamTableChangedLocked(GetStreamTableLocked(lock), false, lock);
  ProcessStreamAddedLocked(stream, lock);
  ForwardTableLocked(lock);
  return true;
}

bool ZPSendEndpoint::UpdateStream(const ZPStreamInfoPtr& stream, const ZPStreamInfoTablePtr& table) {
  if (stream == nullptr) return false;
  MxScopedLock lock(&GetLock());
  const ZPStreamInfoPtr listed = TableOrBroadcastLocked(table, lock)->FindEqual(stream.Get());
  if (listed == nullptr) return false;
  ChangeDescribedLocked(lock, [&] {
    listed->OverrideCommonFrom(stream.Get());
    listed->SetTableRev(mCurrentRevision, true);
  });
  ProcessStreamTableChangedLocked(GetStreamTableLocked(lock), true, lock);
  ForwardTableLocked(lock);
  return true;
}

bool ZPSendEndpoint::RemoveStream(const ZPStreamInfoPtr& stream, const ZPStreamInfoTablePtr& table) {
  if (stream == nullptr) return false;
  MxScopedLock lock(&GetLock());
  const ZPStreamInfoTablePtr target = TableOrBroadcastLocked(table, lock);
  if (!ChangeDescribedLocked(lock, [&] { return target->RemoveStream(stream.Get()); })) return false;
  AdvanceRevisionLocked(lock);
  ForwardTableLocked(lock);
  ProcessStreamTableChangedLocked(GetStreamTableLocked(lock), false, lock);
  ProcessStreamRemovedLocked(stream, lock);
  return true;
}

CDataPushSocketPtr ZPSendEndpoint::MakeStreamSocket(const CAtomUUID& muxChannelID,
                                                    const CDataTraits& traits) {
  if (muxChannelID.IsZero()) return CDataPushSocketPtr();
  MxScopedLock lock(&GetLock());
  return MakeStreamSocketLocked(muxChannelID, traits);
}
