#include "streaming/endpoint/link/receive_endpoint.h"

#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "streaming/endpoint/clock_steering.h"
#include "streaming/messages/feature_request_message.h"

namespace {

constexpr int64_t kClockQueryIntervalNs = 10000000000;
constexpr int64_t kClockQueryDeadlineNs = 4000000000;
constexpr int64_t kStartWindowNs = 2000000000;
constexpr int64_t kStartFallbackNs = 300000000;

// Fixed log tag: tests and log readers match it.
constexpr const char* kTableFunction = "ZPReceiveEndpoint::ProcessNewStreamInfoTableLocked";

void AppendTableLine(CStringBuilder& text, const ZPStreamInfoList& added,
                     const ZPStreamInfoList& removed, const ZPStreamInfoTablePtr& from,
                     const ZPStreamInfoTablePtr& to) {
  text << "added: ";
  AppendStreamInfoListText(text, added);
  text << " removed: ";
  AppendStreamInfoListText(text, removed);
  text << " from: ";
  AppendStreamInfoText(text, from.Get());
  text << " to: ";
  AppendStreamInfoText(text, to.Get());
  text << ".";
}

void AppendTimeBaseText(CStringBuilder& text, const CTimeBase& timeBase) { timeBase.Print(text); }

}  // namespace

ZPReceiveEndpoint::ZPReceiveEndpoint(const ZPModuleSpec& spec, const CRelayLoggerPtr& logger,
                                     const ZPDestinationDescription& destination)
    : ZPEndpoint(spec, logger, ZPSourceDescription()), mDestination(destination) {
  mStateLock.Init();
  CStringBuilder text("Receive endpoint: Started with spec ");
  ZPPrintModuleSpec(text, spec);
  text << " and destination type ";
  mDestination.Describe(text);
  text << ".";
  // Fixed log tag: tests and log readers match it.
  Log(kLogInfo, "ZPReceiveEndpoint::ZPReceiveEndpoint", text);
}

ZPReceiveEndpoint::~ZPReceiveEndpoint() { mStateLock.Delete(); }

ZPModuleSpec ZPReceiveEndpoint::GetPeerSpec() const {
  MxScopedLock lock(&mStateLock);
  return mPeerSpec;
}

ZPTargetDelayProfile ZPReceiveEndpoint::GetTargetDelayOverride() const {
  MxScopedLock lock(&mStateLock);
  return mTargetDelayOverride;
}

ZPMetadataBlock ZPReceiveEndpoint::GetMetadataBlock() const {
  MxScopedLock lock(&mStateLock);
  return mMetadataBlock;
}

void ZPReceiveEndpoint::GetLastRemoteClocks(int64_t& wallClock, CTimeValue& timeBaseClock) const {
  MxScopedLock lock(&mStateLock);
  wallClock = mLastRemoteWallClock;
  timeBaseClock = mLastRemoteTimeBaseClock;
}

CTimeValue ZPReceiveEndpoint::GetLastRemoteWallClockValue() const {
  MxScopedLock lock(&mStateLock);
  return CTimeValue(mLastRemoteWallClock, 0.0);
}

void ZPReceiveEndpoint::GetLastQueryInstants(int64_t& sent, int64_t& answered) const {
  MxScopedLock lock(&mStateLock);
  sent = mQuerySendInstant;
  answered = mResponseReceiveInstant;
}

// ---- Pairing

void ZPReceiveEndpoint::CompleteSetup(const ZPModuleSpec& peer, const CTimeBase& timeBase,
                                      const ZPStreamInfoTablePtr& table,
                                      const ZPMetadataBlock* metadata,
                                      const ZPTargetDelayProfile& targetDelayOverride,
                                      const ZPSourceDescription& source) {
  MxScopedLock lock(&GetLock());
  {
    CStringBuilder text("Receive endpoint completing handshake setup with send endpoint ");
    ZPPrintModuleSpec(text, peer);
    text << ", table ";
    AppendStreamInfoText(text, table.Get());
    text << ", timebase ";
    AppendTimeBaseText(text, timeBase);
    text << ", source type ";
    source.Describe(text);
    text << ", target delay override " << targetDelayOverride << ".";
    // Fixed log tag: tests and log readers match it.
    Log(kLogInfo, "ZPReceiveEndpoint::CompleteSetup", text);
  }
  CAtomUUID previousBroadcast;
  {
    MxScopedLock state(&mStateLock);
    previousBroadcast = mPeerSpec.Broadcast;
    mPeerSpec = peer;
  }
  SetTimeBase(timeBase);
  {
    MxScopedLock state(&mStateLock);
    mSetupTimeBase = timeBase;
    mSetupInstant = UTimeBase::Now();
    mSetupTimeBaseValue = timeBase.TicksToUnits(mSetupInstant);
    mMetadataBlock = metadata != nullptr ? *metadata : ZPMetadataBlock();
    mTargetDelayOverride = targetDelayOverride;
  }
  SetSourceDescriptionLocked(source, lock);
  // A second pairing replaces the first one's subscription.
  if (!previousBroadcast.IsZero() && !(previousBroadcast == peer.Broadcast)) {
    GetSubscription().RemoveKey(previousBroadcast, GetSpec().ID);
  }
  if (!peer.Broadcast.IsZero()) GetSubscription().AddKey(peer.Broadcast, GetSpec().ID);
  ProcessNewStreamInfoTableLocked(table, lock);
}

// ---- Tables

UlqResult ZPReceiveEndpoint::ProcessStreamTableUpdate(const ZPStreamInfoTablePtr& table) {
  MxScopedLock lock(&GetLock());
  return ProcessNewStreamInfoTableLocked(table, lock);
}

UlqResult ZPReceiveEndpoint::ProcessNewStreamInfoTableLocked(const ZPStreamInfoTablePtr& table,
                                                             MxScopedLock& lock) {
  if (table == nullptr) return kResultSuccess;
  const ZPStreamInfoTablePtr current = GetStreamTableLocked(lock);
  ZPStreamInfoList added;
  ZPStreamInfoList removed;
  ZPStreamInfoChangeList changes;
  bool unchanged = false;
  if (current != nullptr) unchanged = current->CompareStreams(table.Get(), added, removed, &changes);

  ProcessStreamTableChangedLocked(table, unchanged, lock);
  if (unchanged) {
    CStringBuilder text("Receive endpoint detected an unchanged table: ");
    AppendTableLine(text, added, removed, current, table);
    Log(kLogInfo, kTableFunction, text);
    SetStreamTableLocked(table, lock);
    ProcessStreamsChangedLocked(changes, lock);
    return kResultSuccess;
  }
  if (current != nullptr) {
    CStringBuilder text("Receive endpoint detected changed table: ");
    AppendTableLine(text, added, removed, current, table);
    Log(kLogInfo, kTableFunction, text);
    for (const ZPStreamInfoPtr& stream : removed) ProcessStreamRemovedLocked(stream, lock);
  } else {
    CStringBuilder text("Receive endpoint got new table: ");
    AppendStreamInfoText(text, table.Get());
    text << ".";
    Log(kLogInfo, kTableFunction, text);
    added = table->GetStreams();
  }
  SetStreamTableLocked(table, lock);
  ProcessStreamsChangedLocked(changes, lock);
  for (const ZPStreamInfoPtr& stream : added) ProcessStreamAddedLocked(stream, lock);
  UpdateSnapToHertzLocked(lock);
  return kResultSuccess;
}

void ZPReceiveEndpoint::Deactivate(MxScopedLock& lock) {
  const ZPStreamInfoTablePtr current = GetStreamTableLocked(lock);
  if (current != nullptr) {
    const CAtomUUID broadcast = GetPeerSpec().Broadcast;
    if (!broadcast.IsZero()) GetSubscription().RemoveKey(broadcast, GetSpec().ID);
    ZPStreamInfoTablePtr empty(new ZPStreamInfoTable(current->TimeScaleHz, kZPMakeMuxChannelID,
                                                     CAtomUUID(), kZPProxyModeUnproxied,
                                                     CModuleOrigin(), 0));
    empty->SetTableRev(current->TableRev, true);
    ProcessNewStreamInfoTableLocked(empty, lock);
  }
  ZPEndpoint::Deactivate(lock);
}

// ---- Addressing and features

bool ZPReceiveEndpoint::IsAddressedToModule(const ZPMessagePtr& message) {
  if (message == nullptr) return false;
  {
    MxScopedLock state(&mStateLock);
    // Before pairing there is no peer Broadcast id: a zero one matches nothing.
    if (!mPeerSpec.Broadcast.IsZero() && message->mDestinationID == mPeerSpec.Broadcast) {
      return true;
    }
  }
  return ZPEndpoint::IsAddressedToModule(message);
}

const ZPModuleSpec* ZPReceiveEndpoint::FindPeerEndpointSpec(const ZPConnectionPtr&) {
  MxScopedLock state(&mStateLock);
  return mPeerSpec.ID.IsZero() ? nullptr : &mPeerSpec;
}

void ZPReceiveEndpoint::SetLatencySummaries(const ZPLatencySummary& summary,
                                            const ZPLatencySummary& longTermSummary) {
  MxScopedLock state(&mStateLock);
  mSummary = summary;
  mLongTermSummary = longTermSummary;
}

UlqResult ZPReceiveEndpoint::ProcessFeatureRequest(
    ZPResponseMessagePtr& response, const CCountedPtr<ZPFeatureRequestMessage>& request,
    ZPConnection* arrival) {
  if (request == nullptr) return kZephrinUnknownFeature;
  if (request->mFeatureCode != kZPFeatureLatencyQuery) {
    return ZPEndpoint::ProcessFeatureRequest(response, request, arrival);
  }
  ZPLatencySummary summary;
  ZPLatencySummary longTerm;
  {
    MxScopedLock state(&mStateLock);
    summary = mSummary;
    longTerm = mLongTermSummary;
  }
  ZPLatencySummaryResponseMessagePtr answer;
  if (CreateZPLatencySummaryResponseMessage(answer, request->mMessageID, summary, longTerm,
                                            request->mResponseMuxChannelID,
                                            GetSpec().ID) != kResultSuccess) {
    return kZephrinUnknownFeature;
  }
  response = ZPResponseMessagePtr(answer.Get());
  return kResultSuccess;
}

CTimeValue ZPReceiveEndpoint::GetStreamStartTime(const ZPStreamInfoPtr& stream) {
  CTimeValue now;
  GetEndpointTimeBase()->GetCurrentTime(now);
  const CTimeBase current = GetCurrentTimeBase();
  const CTimeValue low = now - current.DurationToUnits(kStartWindowNs);
  if (stream != nullptr) {
    const CTimeValue approx(stream->ApproxTS);
    if (low <= approx && approx <= now) return approx;
  }
  return now - current.DurationToUnits(kStartFallbackNs);
}

// ---- Upkeep and clock synchronisation

void ZPReceiveEndpoint::DoPerformUpkeep(int64_t& nextDelay) {
  if (IsLinked()) {
    const int64_t now = UTimeBase::Now();
    bool query = false;
    {
      MxScopedLock state(&mStateLock);
      if (mNextClockQuery < now) {
        query = mNextClockQuery != 0;
        mNextClockQuery = now + kClockQueryIntervalNs;
      }
    }
    if (query) {
      PerformClockQuery(UTimeBase::Now() + kClockQueryDeadlineNs, false);
      MxScopedLock state(&mStateLock);
      mNextClockQuery = UTimeBase::Now() + kClockQueryIntervalNs;
    }
  }
  ZPEndpoint::DoPerformUpkeep(nextDelay);
}

UlqResult ZPReceiveEndpoint::PerformClockQuery(int64_t deadline, bool synchronous) {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kFunction = "ZPReceiveEndpoint::PerformClockQuery";
  {
    CStringBuilder text("Starting clock query for endpoint ");
    text << *this << ".";
    Log(kLogVerbose, kFunction, text);
  }
  const CAtomUUID peer = GetPeerSpec().ID;
  if (peer.IsZero()) {
    CStringBuilder text("Endpoint ");
    text << *this << " has no peer endpoint.";
    Log(kLogError, kFunction, text);
    return kResultFail;
  }
  const ZPFeatureRequestMessagePtr request = MakeClockQuery(peer);
  if (request == nullptr) return kResultPointer;
  {
    MxScopedLock state(&mStateLock);
    mClockQueryID = request->mMessageID;
    mQuerySendInstant = UTimeBase::Now();
  }

  UlqResult result;
  ZPClockSyncResponseMessagePtr answer;
  if (synchronous) {
    int64_t waitDeadline = deadline;
    int64_t tracking = kZPNoTrackDeadline;
    result = ExchangeSyncMessageFor(answer, ZPRequestMessagePtr(request.Get()), waitDeadline,
                                    false, nullptr, tracking);
  } else {
    int64_t tracking = deadline;
    CCountedObjectPtr context;
    result = SendAsyncMessage(ZPMessagePtr(request.Get()), nullptr, tracking, context);
  }
  if (result >= 0 && answer != nullptr) result = ProcessClockSyncResponse(answer);
  if (result < 0) {
    {
      MxScopedLock state(&mStateLock);
      mClockQueryID = CAtomUUID();
      mQuerySendInstant = 0;
    }
    CStringBuilder text;
    AppendResultText(text, result);
    text << " performing " << (synchronous ? "sync" : "async") << " clock query.";
    Log(kLogError, kFunction, text);
  }
  return result;
}

UlqResult ZPReceiveEndpoint::ProcessClockSyncResponse(const ZPClockSyncResponseMessagePtr& response) {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kFunction = "ZPReceiveEndpoint::ProcessClockSyncResponse";
  if (response == nullptr) return kResultPointer;
  const int64_t now = UTimeBase::Now();

  // One look at the query state, which the answer always ends (Q cleared).
  ZPClockSteeringInput in{};
  CAtomUUID expected;
  bool matching;
  {
    MxScopedLock state(&mStateLock);
    expected = mClockQueryID;
    matching = !expected.IsZero() && response->mRequestID == expected;
    mClockQueryID = CAtomUUID();
    if (matching) {
      mResponseReceiveInstant = now;
      mLastRemoteWallClock = response->mWallClock;
      mLastRemoteTimeBaseClock = response->mTimeBaseClock;
    }
    in.setup = mSetupTimeBase;
    in.setupInstant = mSetupInstant;
    in.setupValue = mSetupTimeBaseValue;
    in.sendInstant = mQuerySendInstant;
  }
  in.current = GetCurrentTimeBase();
  in.now = now;
  in.remote = response->mTimeBaseClock;

  if (!matching) {
    CStringBuilder text("Received stale clock query response, ID ");
    AppendBareUUID(text, response->mRequestID);
    text << " expected ";
    AppendBareUUID(text, expected);
    text << " local clock " << in.current.TicksToUnits(now) << " remote clock "
         << response->mTimeBaseClock << ".";
    Log(kLogError, kFunction, text);
    return ZPEndpoint::ProcessClockSyncResponse(response);
  }

  const ZPClockSteering steering = ZPComputeClockSteering(in);
  switch (steering.outcome) {
    case ZPClockSteering::kOutOfRange: {
      CStringBuilder text("Clock query turnaround time ");
      PrintClockDuration(text, steering.turnaround);
      text << " out of range, ignoring response.";
      Log(kLogError, kFunction, text);
      break;
    }
    case ZPClockSteering::kTooEarly:
      break;
    case ZPClockSteering::kDegenerate: {
      // The peer's numbers give no finite rate (its clock stood still or ran
      // backwards since pairing): the time base stays as it is.
      CStringBuilder text("Auto-undrift: Remote timebase elapsed ");
      text << steering.remoteElapsed << " gives no usable clock rate, keeping the timebase.";
      Log(kLogWarning, kFunction, text);
      break;
    }
    case ZPClockSteering::kSteered: {
      CStringBuilder drift("Auto-undrift: Local clock estimated to be ");
      drift.AppendFormat(48, "%.5f%%", ZPClockDriftPercent(steering.ratio));
      drift << (steering.ratio > 1.0 ? " faster" : " slower")
            << " than the remote clock, local elapsed ";
      PrintClockDuration(drift, steering.elapsed);
      drift << ", local timebase elapsed " << steering.localElapsed
            << ", remote timebase elapsed " << steering.remoteElapsed << ".";
      Log(kLogInfo, kFunction, drift);
      CStringBuilder text(
          "Auto-undrift: Steering timebase to adjust for clock drift, using adjustment timebase ");
      AppendTimeBaseText(text, steering.steering);
      text << " to intersect best-guess tracking timebase ";
      AppendTimeBaseText(text, steering.tracking);
      text << " after ";
      PrintClockDuration(text, kZPClockSteeringHorizonNs);
      text << ".";
      Log(kLogInfo, kFunction, text);
      SetTimeBase(steering.steering);
      break;
    }
  }
  return ZPEndpoint::ProcessClockSyncResponse(response);
}

CStringBuilder& operator<<(CStringBuilder& text, const ZPReceiveEndpoint& endpoint) {
  CStringBuilder own;
  own << "[ZPReceiveEndpoint @ZPEndpoint:"
      << static_cast<const ZPEndpoint&>(endpoint) << "]";
  return text << own;
}

CStringBuilder ZPReceiveEndpointText(const ZPReceiveEndpoint& endpoint) {
  CStringBuilder text;
  text << endpoint;
  return text;
}
