#pragma once
// ZPEndpoint: the common base of the send and receive endpoints, the
// addressable modules at both ends of a streaming session. On top of the
// communicator it holds a stream table, a source description, an endpoint
// time base and a list of notifiers that it tells of its activation, its
// table and streams, its time base, received notifications and its upkeep.
// It answers the clock query 'Qclk' from any peer.
//
// Locks: the communicator's recursive lock (GetLock) guards the notifier
// list, the table and the source description. The operations whose names
// end in Locked expect the caller to hold it (or the session's lock under
// which the endpoint is being unlinked) and take its guard. Notifiers are
// called with the lock held. A small lock of its own (the description lock)
// is taken, besides, by every change of those three and by the description,
// which therefore never needs the endpoint lock: the demultiplexers print
// their destinations, this endpoint among them, under their own locks, which
// a linking thread takes while it holds the endpoint lock.
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/time/time_value.h"
#include "streaming/endpoint/endpoint_time_base.h"
#include "streaming/endpoint/link/endpoint_notifier.h"
#include "streaming/endpoint/stream_info_table.h"
#include "streaming/session/communicator.h"
#include "streaming/session/peer_descriptions.h"

// The metadata block of the hello exchange: one atom item (type and
// payload); carried, not read, by the endpoints.
struct ZPMetadataBlock {
  uint32_t type = 0;
  std::vector<uint8_t> payload;
};

class ZPEndpoint : public ZPCommunicator {
 public:
  // The time base starts as the identity with WallClock set; no table, no
  // notifiers, SnapToHertz 60.
  ZPEndpoint(const ZPModuleSpec& spec, const CRelayLoggerPtr& logger,
             const ZPSourceDescription& source);
  ~ZPEndpoint() override;

  // ---- Communicator part

  // Only connections that carry samples (an outgoing pipe).
  bool WantsConnection(const ZPConnectionPtr& connection) override;
  // The communicator's activation, then EndpointAttached to every notifier.
  UlqResult Activate(MxScopedLock& lock) override;
  // EndpointDetached to every notifier, then the communicator's deactivation.
  void Deactivate(MxScopedLock& lock) override;
  // Logs the notification and hands it to every notifier; E_FAIL for none.
  UlqResult ProcessNotificationReceived(const CCountedPtr<ZPNotificationTag>& tag) override;
  // 'Qclk' answered with the clocks; 'Bntd'/'Entd' start and stop an
  // outgoing network diagnostic (ZPOutgoingNetworkDiagnosticConnection);
  // others 0x8C020001.
  UlqResult ProcessFeatureRequest(ZPResponseMessagePtr& response,
                                  const CCountedPtr<ZPFeatureRequestMessage>& request,
                                  ZPConnection* arrival) override;
  // A pending time-base change and the notifiers' upkeep under the lock,
  // then the communicator's upkeep.
  void DoPerformUpkeep(int64_t& nextDelay) override;
  // With AcceptUnaddressed, a message without destination gets this
  // endpoint's ID first.
  bool IsAddressedToModule(const ZPMessagePtr& message) override;
  // Spec, link count and subscription, then the endpoint's fields.
  void Describe(CStringBuilder& text) const override;
  // Logs the comparison of the peer's clock with the own; E_POINTER for none.
  UlqResult ProcessClockSyncResponse(const ZPClockSyncResponseMessagePtr& response) override;

  // ---- Endpoint operations

  // " TimeBase:" ... " StreamTable:" ... [" SourceType:" ...] " Notifiers:"
  // ... " SnapToHertz:%.3f" after the communicator's fields; the notifier
  // list is printed under the lock.
  virtual void DescribeFields(CStringBuilder& text) const;
  virtual double GetSnapToHertz() const { return mSnapToHertz.load(std::memory_order_relaxed); }
  // The peer endpoint paired over connection; none here.
  virtual const ZPModuleSpec* FindPeerEndpointSpec(const ZPConnectionPtr& connection);
  // Synchronous 'Qclk' to destination (the own Broadcast id when zero); the
  // outputs are set only on success.
  virtual UlqResult QueryPeerClock(int64_t& wallClock, CTimeValue& timeBaseClock,
                                   const CAtomUUID& destination, int64_t deadline);
  virtual void RefreshNotifiers();
  // One notifier's answer, or every notifier's and 0 for a null notifier.
  virtual UlqResult SendNotifierCommand(const ZPEndpointNotifierPtr& notifier, int32_t code,
                                        int64_t parameter);
  virtual void ProcessStreamTableChangedLocked(const ZPStreamInfoTablePtr& table, bool unchanged,
                                               MxScopedLock& lock);
  virtual void ProcessStreamAddedLocked(const ZPStreamInfoPtr& stream, MxScopedLock& lock);
  virtual void ProcessStreamsChangedLocked(const ZPStreamInfoChangeList& changes,
                                           MxScopedLock& lock);
  virtual void ProcessStreamRemovedLocked(const ZPStreamInfoPtr& stream, MxScopedLock& lock);
  // The lowest positive video frame rate of the table below 60, else 60.
  virtual void UpdateSnapToHertzLocked(MxScopedLock& lock);
  // The new current entry of the time base; the notifiers hear of it at the
  // next upkeep.
  virtual void SetTimeBase(const CTimeBase& timeBase);

  // ---- Non-virtual

  // Appends the notifier; while linked it is told EndpointAttached, the
  // table and every stream at once. True.
  bool AddEndpointNotifier(const ZPEndpointNotifierPtr& notifier);
  // Drops the notifier (by identity); while linked it is told the table is
  // gone, every stream removed and EndpointDetached. False when not listed.
  bool RemoveEndpointNotifier(const ZPEndpointNotifierPtr& notifier);
  // The default description when the own one has Signal 0 and useDefault.
  ZPSourceDescription GetSourceDescription(bool useDefault) const;
  // Made once per process on first use.
  static const ZPSourceDescription& MakeDefaultSourceDescription();

  ZPStreamInfoTablePtr GetStreamTable() const;
  // The notifiers as they stand, in order (the hello exchange looks for a
  // send endpoint's controller among them).
  std::vector<ZPEndpointNotifierPtr> GetNotifiers() const;
  const ZPEndpointTimeBasePtr& GetEndpointTimeBase() const { return mTimeBase; }
  CTimeBase GetCurrentTimeBase() const { return mTimeBase->GetTimeBase(); }
  void SetAcceptUnaddressed(bool accept) { mAcceptUnaddressed.store(accept); }
  bool IsLinked() const { return GetLinkCount() > 0; }

 protected:
  // Under the lock: the table, the source description.
  void SetStreamTableLocked(const ZPStreamInfoTablePtr& table, MxScopedLock&) {
    MxScopedLock described(&mDescriptionLock);
    mStreamTable = table;
  }
  const ZPStreamInfoTablePtr& GetStreamTableLocked(MxScopedLock&) const { return mStreamTable; }
  void SetSourceDescriptionLocked(const ZPSourceDescription& source, MxScopedLock&) {
    MxScopedLock described(&mDescriptionLock);
    mSourceDescription = source;
  }
  // Runs change (of a listed table's contents) under the description lock;
  // the caller holds the endpoint lock.
  template <class Change>
  auto ChangeDescribedLocked(MxScopedLock&, Change&& change) {
    MxScopedLock described(&mDescriptionLock);
    return change();
  }
  // The notifiers as they stand (referenced), walked without fear of a
  // notifier that adds or removes notifiers meanwhile. Under the lock.
  std::vector<ZPEndpointNotifierPtr> SnapshotNotifiersLocked() const;
  void Log(LogLevel level, const char* function, const CStringBuilder& text) const;
  // "Error %d (name)" of a result, for log lines.
  static void AppendResultText(CStringBuilder& text, UlqResult code);
  // A 'Qclk' request to destination from this endpoint; null when it
  // cannot be made.
  ZPFeatureRequestMessagePtr MakeClockQuery(const CAtomUUID& destination) const;

 private:
  ZPStreamInfoTablePtr mStreamTable;
  ZPSourceDescription mSourceDescription;
  ZPEndpointTimeBasePtr mTimeBase;
  std::vector<ZPEndpointNotifierPtr> mNotifiers;
  std::atomic<double> mSnapToHertz{60.0};
  std::atomic<bool> mAcceptUnaddressed{false};
  std::atomic<int32_t> mTimeBaseChangePending{0};
  mutable MxCriticalSection mDescriptionLock;
};
using ZPEndpointPtr = CCountedPtr<ZPEndpoint>;

// The endpoint's push-socket text: "[" + Describe + "]".
CStringBuilder& operator<<(CStringBuilder& text, const ZPEndpoint& endpoint);

// A stream description or table as the endpoints log it: "(null)", the
// describer registered for its class, or its own Print.
void AppendStreamInfoText(CStringBuilder& text, const ZPStreamInfo* stream);
// "List<ZPStreamInfoPtr> = { a, b }" ("List<ZPStreamInfoPtr> = { }").
void AppendStreamInfoListText(CStringBuilder& text, const ZPStreamInfoList& streams);
