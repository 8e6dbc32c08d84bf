/*
 * Ties an endpoint's notifiers, stream table, source description and time base to the communicator
 * beneath it. Stream changes, notifications and upkeep fan out to the notifiers under the endpoint
 * lock, each time from a copy of the list. The list, the table and the description can also be
 * read under mDescriptionLock alone, which is what the getters do. A new time base takes effect
 * for conversions at once, but notifiers hear of it only in the next upkeep pass. The same time
 * base answers a peer's clock query, while QueryPeerClock is the asking side.
 */
#include "streaming/endpoint/link/endpoint.h"

#include <algorithm>
#include <utility>

#include "atoms/registry/counted_serialization.h"
#include "base/objects/once_static.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "streaming/endpoint/link/outgoing_network_diagnostic.h"
#include "streaming/messages/feature_request_message.h"
#include "streaming/messages/notification_tag.h"
#include "streaming/session/connection.h"

namespace {

// The description an endpoint gives for a peer that told none.
struct ZPDefaultSourceDescription {
  ZPDefaultSourceDescription() {
    value.Signal = kZPSignalScreenCapture;
    value.Hardware = kZPHardwareIOSDevice;
    value.Signature = 1;
    value.Manufacturer = kZPMakerManufacturerIDShifted;
    value.SourceType = CStringBuilder("Generic iOS Signal");
    value.Source = CStringBuilder("Mirro Van iOS App");
    value.Version = CStringBuilder("Mirro Van 1.0.x");
  }
  ZPSourceDescription value;
};

// constinit has the holder initialised at compile time, so it does not depend on the order in
// which other files' static constructors run.
constinit TOnceStatic<ZPDefaultSourceDescription> sDefaultSourceDescription;

// The identity: one unit per nanosecond of the program clock.
CTimeBase IdentityTimeBase() { return CTimeBase(0, 1); }

}  // namespace

// The time base starts as the identity with the wall clock on, so media time equals the program
// clock's nanoseconds (instant 5,000 reads as 5,000) until SetTimeBase installs another mapping.
ZPEndpoint::ZPEndpoint(const ZPModuleSpec& spec, const CRelayLoggerPtr& logger,
                       const ZPSourceDescription& source)
    : ZPCommunicator(spec, logger),
      mSourceDescription(source),
      mTimeBase(new ZPEndpointTimeBase(IdentityTimeBase(), true)) {
  mDescriptionLock.Init();
}

// References are dropped first and the description lock goes last. Neither lock is taken here, so
// no other thread may still be using the endpoint.
ZPEndpoint::~ZPEndpoint() {
  mNotifiers.clear();
  mStreamTable.Clear();
  mTimeBase.Clear();
  mDescriptionLock.Delete();
}

void ZPEndpoint::Log(LogLevel level, const char* function, const CStringBuilder& text) const {
  LogText(GetLogger(), function, level, text);
}

void ZPEndpoint::AppendResultText(CStringBuilder& text, UlqResult code) {
  text << "Error " << static_cast<int32_t>(code) << " (" << ResultName(code) << ")";
}

// The caller holds GetLock(). Returning a copy means the loops that call out to notifiers never
// walk mNotifiers itself: a change to the list shows from the next snapshot on, and the copy's
// references keep each notifier alive until the loop ends.
std::vector<ZPEndpointNotifierPtr> ZPEndpoint::SnapshotNotifiersLocked() const {
  return mNotifiers;
}

// ---- Notifiers

bool ZPEndpoint::AddEndpointNotifier(const ZPEndpointNotifierPtr& notifier) {
  MxScopedLock lock(&GetLock());
  // GetNotifiers and DescribeFields read the list without GetLock(), so it is changed through
  // ChangeDescribedLocked and not directly. Nothing is filtered: a null pointer is stored too,
  // which is why the loops test for null, and a notifier added twice is called twice.
  ChangeDescribedLocked(lock, [&] { mNotifiers.push_back(notifier); });
  // On a linked endpoint the notifier has missed the attach call made by Activate, so it is
  // replayed here along with the present state: attached, then the table, then each stream. On an
  // unlinked one Activate will make the attach call later.
  if (IsLinked() && notifier != nullptr) {
    notifier->EndpointAttached(this);
    notifier->StreamTableChanged(this, false, mStreamTable);
    if (mStreamTable != nullptr) {
      for (const ZPStreamInfoPtr& stream : mStreamTable->GetStreams()) {
        notifier->StreamAdded(this, stream);
      }
    }
  }
  return true;
}

bool ZPEndpoint::RemoveEndpointNotifier(const ZPEndpointNotifierPtr& notifier) {
  MxScopedLock lock(&GetLock());
  // Matches by object identity and takes the first hit, so a notifier that was added twice needs
  // two removals.
  auto at = std::find_if(mNotifiers.begin(), mNotifiers.end(),
                         [&](const ZPEndpointNotifierPtr& p) { return p.Get() == notifier.Get(); });
  if (at == mNotifiers.end()) return false;
  ChangeDescribedLocked(lock, [&] { mNotifiers.erase(at); });
  // Undoes the replay of AddEndpointNotifier: an empty table, each stream removed, and detached
  // last. The notifier has left the list by now, so these calls go to the argument.
  if (IsLinked() && notifier != nullptr) {
    notifier->StreamTableChanged(this, false, ZPStreamInfoTablePtr());
    if (mStreamTable != nullptr) {
      for (const ZPStreamInfoPtr& stream : mStreamTable->GetStreams()) {
        notifier->StreamRemoved(this, stream);
      }
    }
    notifier->EndpointDetached(this);
  }
  return true;
}

void ZPEndpoint::RefreshNotifiers() {
  MxScopedLock lock(&GetLock());
  for (const auto& notifier : SnapshotNotifiersLocked()) {
    if (notifier != nullptr) notifier->RefreshNotifier(this);
  }
}

UlqResult ZPEndpoint::SendNotifierCommand(const ZPEndpointNotifierPtr& notifier, int32_t code,
                                          int64_t parameter) {
  MxScopedLock lock(&GetLock());
  // A given notifier is called whether or not it is in the list, and its own result is returned.
  // With null the command goes to every listed notifier, their results are dropped, and the answer
  // is success even for an empty list.
  if (notifier != nullptr) return notifier->HandleNotifierCommand(this, code, parameter);
  for (const auto& each : SnapshotNotifiersLocked()) {
    if (each != nullptr) each->HandleNotifierCommand(this, code, parameter);
  }
  return kResultSuccess;
}

// ---- Source description

const ZPSourceDescription& ZPEndpoint::MakeDefaultSourceDescription() {
  return sDefaultSourceDescription.Get().value;
}

ZPSourceDescription ZPEndpoint::GetSourceDescription(bool useDefault) const {
  // Fetched before the lock is taken, so whatever a first use has to build is not built while
  // mDescriptionLock is held.
  const ZPSourceDescription& fallback = MakeDefaultSourceDescription();
  MxScopedLock lock(&mDescriptionLock);
  // Signal alone decides whether the peer told a description; the other fields are not looked at.
  // Without useDefault the stored one is returned even if its Signal is kZPSignalNone.
  if (mSourceDescription.Signal == kZPSignalNone && useDefault) return fallback;
  return mSourceDescription;
}

std::vector<ZPEndpointNotifierPtr> ZPEndpoint::GetNotifiers() const {
  MxScopedLock lock(&mDescriptionLock);
  return mNotifiers;
}

ZPStreamInfoTablePtr ZPEndpoint::GetStreamTable() const {
  // mDescriptionLock is enough here, so a reader need not wait for notifier callbacks running
  // under GetLock(). The returned pointer keeps the table alive after the lock is released.
  MxScopedLock lock(&mDescriptionLock);
  return mStreamTable;
}

// ---- Communicator part

bool ZPEndpoint::WantsConnection(const ZPConnectionPtr& connection) {
  return connection != nullptr && connection->mOutgoingPipe != nullptr;
}

UlqResult ZPEndpoint::Activate(MxScopedLock& lock) {
  const UlqResult result = ZPCommunicator::Activate(lock);
  // Notifiers are told only once the communicator is active; if that fails they hear nothing.
  // Unlike AddEndpointNotifier, this sends no table or streams.
  if (result != kResultSuccess) return result;
  for (const auto& notifier : SnapshotNotifiersLocked()) {
    if (notifier != nullptr) notifier->EndpointAttached(this);
  }
  return kResultSuccess;
}

void ZPEndpoint::Deactivate(MxScopedLock& lock) {
  // The reverse order of Activate: notifiers are detached while the communicator has not yet been
  // deactivated.
  for (const auto& notifier : SnapshotNotifiersLocked()) {
    if (notifier != nullptr) notifier->EndpointDetached(this);
  }
  ZPCommunicator::Deactivate(lock);
}

bool ZPEndpoint::IsAddressedToModule(const ZPMessagePtr& message) {
  if (message == nullptr) return false;
  if (message->mDestinationID.IsZero() && mAcceptUnaddressed.load()) {
    // Writes this endpoint's ID into the message itself, so the base check below and any later
    // reader see it as addressed here. With mAcceptUnaddressed off, a zero destination reaches the
    // base check unchanged.
    message->mDestinationID = GetSpec().ID;
  }
  return ZPCommunicator::IsAddressedToModule(message);
}

UlqResult ZPEndpoint::ProcessNotificationReceived(const CCountedPtr<ZPNotificationTag>& tag) {
  if (tag == nullptr) return kResultFail;
  CStringBuilder text("Endpoint processing notification ");
  tag->Print(text);
  // Fixed log tag: tests and log readers match it.
  Log(kLogInfo, "ZPEndpoint::ProcessNotificationReceived", text);
  MxScopedLock lock(&GetLock());
  for (const auto& notifier : SnapshotNotifiersLocked()) {
    if (notifier != nullptr) notifier->NotificationReceived(this, tag);
  }
  return kResultSuccess;
}

UlqResult ZPEndpoint::ProcessFeatureRequest(ZPResponseMessagePtr& response,
                                            const CCountedPtr<ZPFeatureRequestMessage>& request,
                                            ZPConnection* arrival) {
  if (request == nullptr) return kZephrinUnknownFeature;
  switch (request->mFeatureCode) {
    case kZPFeatureBeginNetworkDiagnostic:
    case kZPFeatureEndNetworkDiagnostic: {
      // A reference on this endpoint for the call: the diagnostic connection
      // keeps its own.
      const UlqResult result = ZPOutgoingNetworkDiagnosticConnection::ProcessFeatureRequest(
          ZPEndpointPtr(this), request, arrival);
      // kZephrinUnknownFeature means the diagnostic did not take the request, which then goes to
      // the base class. Any other result, errors included, is final, and response is left as it
      // was.
      if (result != kZephrinUnknownFeature) return result;
      return ZPCommunicator::ProcessFeatureRequest(response, request, arrival);
    }
    case kZPFeatureClockQuery: {
      // The clock is read once and the time-base value derived from that reading, so the two
      // numbers in the answer describe the same instant. Two separate readings would add the time
      // between them to the peer's estimate.
      const int64_t now = UTimeBase::Now();
      const CTimeValue value = mTimeBase->GetTimeBase().TicksToUnits(now);
      ZPClockSyncResponseMessagePtr answer;
      if (CreateZPClockSyncResponseMessage(answer, request->mMessageID, now, value,
                                           request->mResponseMuxChannelID,
                                           GetSpec().ID) != kResultSuccess) {
        return kZephrinUnknownFeature;
      }
      response = ZPResponseMessagePtr(answer.Get());
      return kResultSuccess;
    }
    default:
      return ZPCommunicator::ProcessFeatureRequest(response, request, arrival);
  }
}

void ZPEndpoint::DoPerformUpkeep(int64_t& nextDelay) {
  {
    // The inner block releases this lock before the base class's upkeep runs; the notifier calls
    // happen while it is held.
    MxScopedLock lock(&GetLock());
    const auto notifiers = SnapshotNotifiersLocked();
    // The flag is cleared before the time base is read. A SetTimeBase that lands in between sets
    // it again, so notifiers may hear of one time base twice but do not miss the last one. Several
    // changes between two passes become one call with the newest.
    if (mTimeBaseChangePending.exchange(0) != 0) {
      const CTimeBase timeBase = mTimeBase->GetTimeBase();
      for (const auto& notifier : notifiers) {
        if (notifier != nullptr) notifier->TimeBaseChanged(this, timeBase);
      }
    }
    for (const auto& notifier : notifiers) {
      if (notifier != nullptr) notifier->PerformNotifierUpkeep(this);
    }
  }
  ZPCommunicator::DoPerformUpkeep(nextDelay);
}

// ---- Table and streams

void ZPEndpoint::ProcessStreamTableChangedLocked(const ZPStreamInfoTablePtr& table, bool unchanged,
                                                 MxScopedLock&) {
  // Only logs and reports the table it is given; mStreamTable is not set here.
  CStringBuilder text("Endpoint stream table changed ");
  AppendStreamInfoText(text, table.Get());
  Log(kLogInfo, TARNIX_FUNCTION_NAME, text);
  for (const auto& notifier : SnapshotNotifiersLocked()) {
    if (notifier != nullptr) notifier->StreamTableChanged(this, unchanged, table);
  }
}

void ZPEndpoint::ProcessStreamAddedLocked(const ZPStreamInfoPtr& stream, MxScopedLock&) {
  CStringBuilder text("Endpoint added stream ");
  AppendStreamInfoText(text, stream.Get());
  Log(kLogInfo, TARNIX_FUNCTION_NAME, text);
  for (const auto& notifier : SnapshotNotifiersLocked()) {
    if (notifier != nullptr) notifier->StreamAdded(this, stream);
  }
}

void ZPEndpoint::ProcessStreamsChangedLocked(const ZPStreamInfoChangeList& changes, MxScopedLock&) {
  // Each notifier gets the whole batch of changes in one call. Unlike additions and removals,
  // changes are not logged here.
  for (const auto& notifier : SnapshotNotifiersLocked()) {
    if (notifier != nullptr) notifier->StreamChanged(this, changes);
  }
}

void ZPEndpoint::ProcessStreamRemovedLocked(const ZPStreamInfoPtr& stream, MxScopedLock&) {
  CStringBuilder text("Endpoint removed stream ");
  AppendStreamInfoText(text, stream.Get());
  Log(kLogInfo, TARNIX_FUNCTION_NAME, text);
  for (const auto& notifier : SnapshotNotifiersLocked()) {
    if (notifier != nullptr) notifier->StreamRemoved(this, stream);
  }
}

void ZPEndpoint::UpdateSnapToHertzLocked(MxScopedLock&) {
  // Finds the lowest positive video frame rate, capped at 60: streams at 24, 30 and 120 give 24,
  // while 120 alone, or no video stream, gives 60. Rates of 0 or below are passed over.
  double hertz = 60.0;
  if (mStreamTable != nullptr) {
    for (const ZPStreamInfoPtr& stream : mStreamTable->GetStreams()) {
      const auto* video = dynamic_cast<const ZPStreamInfoVideo*>(stream.Get());
      if (video == nullptr) continue;
      const double rate = video->FrameRate.value;
      if (rate > 0.0 && rate < hertz) hertz = rate;
    }
  }
  // Relaxed order is enough because the value stands alone: no other data is published through it.
  mSnapToHertz.store(hertz, std::memory_order_relaxed);
}

void ZPEndpoint::SetTimeBase(const CTimeBase& timeBase) {
  // The time base must be in place before the flag is raised; the other way round, an upkeep pass
  // in between could use up the flag and report the old mapping. GetLock() is not taken here.
  mTimeBase->SetTimeBase(timeBase);
  mTimeBaseChangePending.store(1);
}

// ---- Peers

const ZPModuleSpec* ZPEndpoint::FindPeerEndpointSpec(const ZPConnectionPtr&) { return nullptr; }

ZPFeatureRequestMessagePtr ZPEndpoint::MakeClockQuery(const CAtomUUID& destination) const {
  ZPFeatureRequestMessagePtr request;
  if (CreateZPFeatureRequestMessage(request, GetResponseChannelID(), kZPFeatureClockQuery,
                                    destination, GetSpec().ID) != kResultSuccess) {
    // A null pointer is how callers learn that the message could not be made, so anything left in
    // request is dropped.
    request.Clear();
  }
  return request;
}

UlqResult ZPEndpoint::QueryPeerClock(int64_t& wallClock, CTimeValue& timeBaseClock,
                                     const CAtomUUID& destination, int64_t deadline) {
  // A zero destination becomes the spec's Broadcast address, so the caller need not know the
  // peer's ID.
  const ZPFeatureRequestMessagePtr request =
      MakeClockQuery(destination.IsZero() ? GetSpec().Broadcast : destination);
  if (request == nullptr) return kResultPointer;
  ZPClockSyncResponseMessagePtr answer;
  int64_t waitDeadline = deadline;
  int64_t tracking = kZPNoTrackDeadline;
  const UlqResult result = ExchangeSyncMessageFor(answer, ZPRequestMessagePtr(request.Get()),
                                                  waitDeadline, false, nullptr, tracking);
  // On failure wallClock and timeBaseClock keep what the caller had in them; they are written
  // together, and only after a successful exchange.
  if (result != kResultSuccess) return result;
  wallClock = answer->mWallClock;
  timeBaseClock = answer->mTimeBaseClock;
  return kResultSuccess;
}

UlqResult ZPEndpoint::ProcessClockSyncResponse(const ZPClockSyncResponseMessagePtr& response) {
  if (response == nullptr) return kResultPointer;
  // The clock is read before any text is built, so formatting time does not count in the logged
  // difference. The method only logs and does not steer the time base. The delta includes the
  // answer's travel time: with equal clocks, identity mappings and 2 ms on the way it shows about
  // 2,000,000.
  const int64_t now = UTimeBase::Now();
  const CTimeValue local = mTimeBase->GetTimeBase().TicksToUnits(now);
  CStringBuilder text("Sync clock query for endpoint ");
  text << *this << ": remoteWall=";
  PrintClockTime(text, response->mWallClock, true);
  text << " remoteTimeBase=" << response->mTimeBaseClock << " localWall=";
  PrintClockTime(text, now, true);
  text << " localTimeBase=" << local << " deltaTimebase=" << (local - response->mTimeBaseClock);
  // Fixed log tag: tests and log readers match it.
  Log(kLogInfo, "ZPEndpoint::ProcessClockSyncResponse", text);
  return kResultSuccess;
}

// ---- Description

void ZPEndpoint::DescribeFields(CStringBuilder& text) const {
  ZPCommunicator::Describe(text);
  text << " TimeBase:";
  mTimeBase->GetTimeBase().Print(text);
  std::vector<ZPEndpointNotifierPtr> notifiers;
  {
    // Covers the table, the source description and the copying of the list, and ends before the
    // notifiers are printed.
    MxScopedLock described(&mDescriptionLock);
    text << " StreamTable:";
    AppendStreamInfoText(text, mStreamTable.Get());
    if (mSourceDescription.Head() != ZPSourceDescription().Head()) {
      text << " SourceType:";
      mSourceDescription.Describe(text);
    }
    notifiers = mNotifiers;
  }
  // Printed from a copy: a notifier's own description may take locks of its
  // own.
  text << " Notifiers:";
  AppendNotifierList(text, notifiers);
  text.AppendFormat(32, " SnapToHertz:%.3f", GetSnapToHertz());
}

void ZPEndpoint::Describe(CStringBuilder& text) const { DescribeFields(text); }

CStringBuilder& operator<<(CStringBuilder& text, const ZPEndpoint& endpoint) {
  endpoint.Print(text);
  return text;
}

void AppendStreamInfoText(CStringBuilder& text, const ZPStreamInfo* stream) {
  if (stream == nullptr) {
    text << "(null)";
  } else if (!DescribeCountedObject(text, const_cast<ZPStreamInfo*>(stream))) {
    stream->Print(text);
  }
}

void AppendStreamInfoListText(CStringBuilder& text, const ZPStreamInfoList& streams) {
  text << "List<ZPStreamInfoPtr> = {";
  bool first = true;
  for (const ZPStreamInfoPtr& stream : streams) {
    // The separator goes before each element, so two streams read "{ a, b }" and an empty list
    // reads "{ }".
    text << (first ? " " : ", ");
    first = false;
    AppendStreamInfoText(text, stream.Get());
  }
  text << " }";
}
