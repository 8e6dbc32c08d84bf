#pragma once
// ZPReceiveEndpoint: the endpoint through which this program receives a
// phone's streams. The hello exchange pairs it with one send endpoint of the
// phone (CompleteSetup); from then on it accepts the messages that endpoint
// addresses to its Broadcast id, turns each new stream table into stream
// notifications for its notifiers, answers the phone's 'Qlat' with the
// latency summaries the delay governor keeps here, and keeps its time base
// locked to the phone's clock with a 'Qclk' query every 10 s (the
// steering arithmetic is streaming/endpoint/clock_steering.h).
//
// Threads: table messages and clock answers arrive on a connection's pump
// thread, CompleteSetup on the hello exchange's, the upkeep on the
// session's, SetLatencySummaries on the delay governor's. Tables are
// processed under the endpoint lock; the peer spec, the latency summaries
// and the clock-query state share a small lock of their own, never held
// while a message is sent or a line logged.
#include <cstdint>

#include "streaming/endpoint/link/endpoint.h"
#include "streaming/endpoint/target_delay_profile.h"
#include "streaming/messages/messages.h"

class ZPReceiveEndpoint : public ZPEndpoint {
 public:
  // An empty source description; logs the start line.
  ZPReceiveEndpoint(const ZPModuleSpec& spec, const CRelayLoggerPtr& logger,
                    const ZPDestinationDescription& destination);
  ~ZPReceiveEndpoint() override;

  // "ZPReceiveEndpoint".
  const char* GetClassName() const override { return "ZPReceiveEndpoint"; }

  // Pairs the endpoint with the phone's send endpoint: records it and the
  // time base of the moment, subscribes to its Broadcast id and processes
  // the first table.
  void CompleteSetup(const ZPModuleSpec& peer, const CTimeBase& timeBase,
                     const ZPStreamInfoTablePtr& table, const ZPMetadataBlock* metadata,
                     const ZPTargetDelayProfile& targetDelayOverride,
                     const ZPSourceDescription& source);

  // ---- Overrides

  bool IsReceiveEndpoint() const override { return true; }
  // Every stream reported removed and the subscription dropped, then the
  // endpoint base's deactivation.
  void Deactivate(MxScopedLock& lock) override;
  // 'Qlat' answered with the latency summaries; other codes as the base.
  UlqResult ProcessFeatureRequest(ZPResponseMessagePtr& response,
                                  const CCountedPtr<ZPFeatureRequestMessage>& request,
                                  ZPConnection* arrival) override;
  // The clock-query schedule, then the endpoint base's upkeep.
  void DoPerformUpkeep(int64_t& nextDelay) override;
  // Messages to the paired send endpoint's Broadcast id, and the base's.
  bool IsAddressedToModule(const ZPMessagePtr& message) override;
  // The recorded peer send endpoint, whatever the connection (null before
  // CompleteSetup).
  const ZPModuleSpec* FindPeerEndpointSpec(const ZPConnectionPtr& connection) override;
  // The drift correction, then the base's comparison line.
  UlqResult ProcessClockSyncResponse(const ZPClockSyncResponseMessagePtr& response) override;
  // A table message from the peer, under the endpoint lock.
  UlqResult ProcessStreamTableUpdate(const ZPStreamInfoTablePtr& table) override;

  // ---- Additions

  virtual void SetLatencySummaries(const ZPLatencySummary& summary,
                                   const ZPLatencySummary& longTermSummary);
  // A 'Qclk' to the peer send endpoint; synchronous answers are processed
  // before it returns, asynchronous ones when they arrive.
  virtual UlqResult PerformClockQuery(int64_t deadline, bool synchronous);
  // The stream's ApproxTS when it lies within the last 2 s, else now - 0.3 s,
  // in units of the current time base.
  virtual CTimeValue GetStreamStartTime(const ZPStreamInfoPtr& stream);
  // Diffs table against the current one and tells the notifiers; 0.
  virtual UlqResult ProcessNewStreamInfoTableLocked(const ZPStreamInfoTablePtr& table,
                                                    MxScopedLock& lock);

  ZPModuleSpec GetPeerSpec() const;
  ZPTargetDelayProfile GetTargetDelayOverride() const;
  ZPMetadataBlock GetMetadataBlock() const;
  const ZPDestinationDescription& GetDestinationDescription() const { return mDestination; }
  // mWallClock and mTimeBaseClock of the last matching clock answer.
  void GetLastRemoteClocks(int64_t& wallClock, CTimeValue& timeBaseClock) const;
  // The same wall clock as a normalised time value (fraction 0).
  CTimeValue GetLastRemoteWallClockValue() const;
  // When the last query went out and its matching answer came (program
  // clock, ns).
  void GetLastQueryInstants(int64_t& sent, int64_t& answered) const;

 private:
  ZPDestinationDescription mDestination;

  mutable MxCriticalSection mStateLock;
  ZPTargetDelayProfile mTargetDelayOverride;
  ZPMetadataBlock mMetadataBlock;
  ZPModuleSpec mPeerSpec;
  ZPLatencySummary mSummary;
  ZPLatencySummary mLongTermSummary;
  CTimeBase mSetupTimeBase;          // S
  CTimeValue mSetupTimeBaseValue;    // V0
  int64_t mSetupInstant = 0;         // T0
  int64_t mLastRemoteWallClock = 0;  // W
  CTimeValue mLastRemoteTimeBaseClock;  // R
  CAtomUUID mClockQueryID;           // Q
  int64_t mQuerySendInstant = 0;
  int64_t mResponseReceiveInstant = 0;
  int64_t mNextClockQuery = 0;
};
using ZPReceiveEndpointPtr = CCountedPtr<ZPReceiveEndpoint>;

// "[ZPReceiveEndpoint @ZPEndpoint:[" + the endpoint's description + "]]".
CStringBuilder& operator<<(CStringBuilder& text, const ZPReceiveEndpoint& endpoint);
// The same text in a builder of its own.
CStringBuilder ZPReceiveEndpointText(const ZPReceiveEndpoint& endpoint);
