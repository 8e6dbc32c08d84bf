#pragma once
// ZPSendEndpoint: the sending side of the endpoint pair. It owns a broadcast
// stream table and keeps every receive endpoint subscribed to its Broadcast
// id up to date:
//   - each change of the table is forwarded as a ZPStreamTableMessage to the
//     Broadcast id (and also written as a table atom on that channel); the
//     answers are counted per table revision, within 3 s;
//   - a new subscriber gets the table within about a second (upkeep);
//   - a keep-alive atom 'kpAl' with the current time-base value goes out on
//     the Broadcast channel every 0.5 s while linked.
// Forwarding can be held back (BeginInhibitForwardTable and
// EndInhibitForwardTable, nested): the outermost end forwards once when
// anything was held back.
//
// Locks: the stream operations, the forwards, the inhibitions and the
// subscriber check take the endpoint lock; answers arrive on pump threads
// and take it only around the revision update; the keep-alive runs without
// it.
#include <atomic>
#include <cstdint>
#include <vector>

#include "sockets/core/data_socket.h"
#include "streaming/endpoint/link/endpoint.h"
#include "streaming/endpoint/target_delay_profile.h"
#include "streaming/messages/messages.h"
#include "streaming/session/session.h"

class ZPSendEndpoint;

// A notifier that also supplies what the hello exchange sends the peer.
class ZPSendEndpointController : public ZPEndpointNotifier {
 public:
  // An empty block.
  virtual void GetMetadataBlock(ZPMetadataBlock& block, ZPSendEndpoint* endpoint);
  // Five reserved operations: nothing calls them and they mean nothing beyond
  // these defaults; they hold the places a controller written against the
  // whole interface fills, between the metadata block and the profile.
  virtual int32_t ReservedOperation1(ZPSendEndpoint* endpoint);  // 0
  virtual void ReservedOperation2(ZPSendEndpoint* endpoint);
  virtual void ReservedOperation3(ZPSendEndpoint* endpoint);
  virtual int32_t ReservedOperation4(ZPSendEndpoint* endpoint);  // 0
  virtual void ReservedOperation5(ZPSendEndpoint* endpoint);
  // All zero except mShortTermQuantile 0.95.
  virtual void GetTargetDelayProfile(ZPTargetDelayProfile& profile, ZPSendEndpoint* endpoint);
};

class ZPSendEndpoint : public ZPEndpoint {
 public:
  // The time base reads startTicks ticks of tickRate per second now; the
  // broadcast table (time scale tickRate, revision 1) is empty.
  ZPSendEndpoint(const ZPModuleSpec& spec, const CRelayLoggerPtr& logger, int32_t tickRate,
                 const ZPSourceDescription& source, int64_t startTicks);
  ~ZPSendEndpoint() override;

  // ---- Overrides

  // The base's activation, then the table socket on the Broadcast channel.
  UlqResult Activate(MxScopedLock& lock) override;
  void Deactivate(MxScopedLock& lock) override;
  // Table answers are counted per revision; others go to the base.
  UlqResult DispatchReceivedResponseMessage(const ZPResponseMessagePtr& response,
                                            const ZPConnectionPtr& connection,
                                            const ZPCommunicatorPendingResponsePtr& record) override;
  // While linked: new subscribers get the table, keep-alives go out; then
  // the base's upkeep.
  void DoPerformUpkeep(int64_t& nextDelay) override;
  // A table exchange whose answers did not all come completes unsuccessfully.
  void GivingUpOnResponseMessage(const ZPCommunicatorPendingResponsePtr& record) override;
  // The connection's first peer receive endpoint.
  const ZPModuleSpec* FindPeerEndpointSpec(const ZPConnectionPtr& connection) override;

  // ---- Additions

  // Synchronous 'Qlat' to destination (the own Broadcast id when zero).
  virtual UlqResult RequestLatencySummary(ZPLatencySummary& summary,
                                          ZPLatencySummary& longTermSummary,
                                          const CAtomUUID& destination, int64_t deadline);
  virtual void ForwardTableLocked(MxScopedLock& lock);
  virtual void ForwardTable();
  virtual void BeginInhibitForwardTable();
  virtual void EndInhibitForwardTable();
  virtual void ProcessCompletedTableExchange(const ZPStreamInfoTablePtr& table, bool success);

  // ---- Stream operations (table null: the broadcast table)

  // The socket that carries the stream's samples (one reference for the
  // caller), or null when its mux channel is listed or the table refuses it.
  CDataPushSocketPtr AddStream(const ZPStreamInfoPtr& stream, const ZPStreamInfoTablePtr& table,
                               const CDataTraits& traits);
  bool AddStreamInfo(const ZPStreamInfoPtr& stream, const ZPStreamInfoTablePtr& table);
  // The listed equal stream takes the stream's time fields; the revision
  // stays.
  bool UpdateStream(const ZPStreamInfoPtr& stream, const ZPStreamInfoTablePtr& table);
  bool RemoveStream(const ZPStreamInfoPtr& stream, const ZPStreamInfoTablePtr& table);
  // Null for the zero id.
  CDataPushSocketPtr MakeStreamSocket(const CAtomUUID& muxChannelID, const CDataTraits& traits);

  int64_t GetCurrentRevision() const;
  int64_t GetCompletedRevision() const;
  int32_t GetTickRate() const { return mTickRate; }

 private:
  // The stream's two sockets; null when they cannot be made.
  CDataPushSocketPtr MakeStreamSocketLocked(const CAtomUUID& muxChannelID,
                                            const CDataTraits& traits);
  // The table an operation means, and the next revision of a change.
  ZPStreamInfoTablePtr TableOrBroadcastLocked(const ZPStreamInfoTablePtr& table, MxScopedLock& lock);
  void AdvanceRevisionLocked(MxScopedLock& lock);
  void SendKeepAlive(int64_t now);
  void CheckSubscribersLocked(MxScopedLock& lock);

  CDataPushSocketPtr mTableSocket;
  ZPStreamInfoTablePtr mForwardedTable;
  std::vector<CAtomUUID> mForwardedSubscribers;
  std::atomic<int64_t> mNextSubscriberCheck{0};
  std::atomic<int64_t> mNextKeepAlive{0};
  int64_t mCompletedRevision = 1;
  int64_t mCurrentRevision = 1;
  const int32_t mTickRate;
  int32_t mInhibitCount = 0;
  bool mForwardDeferred = false;
};
using ZPSendEndpointPtr = CCountedPtr<ZPSendEndpoint>;

// Holds forwarding back between Begin and End; a second Begin (or End)
// does nothing.
class ZPForwardTableInhibitor {
 public:
  explicit ZPForwardTableInhibitor(ZPSendEndpoint* endpoint) : mEndpoint(endpoint) {}
  ZPForwardTableInhibitor(const ZPForwardTableInhibitor&) = delete;
  ZPForwardTableInhibitor& operator=(const ZPForwardTableInhibitor&) = delete;

  void Begin() {
    if (mActive || mEndpoint == nullptr) return;
    mActive = true;
    mEndpoint->BeginInhibitForwardTable();
  }
  void End() {
    if (!mActive) return;
    mActive = false;
    mEndpoint->EndInhibitForwardTable();
  }

 private:
  ZPSendEndpoint* mEndpoint;
  bool mActive = false;
};

// The session's send endpoint as every caller asks for it:
// session->FindSendEndpoint(BroadcastConnectionID, 2), the first send
// endpoint among its modules; null for a null session or when it has none.
CCountedPtr<ZPSendEndpoint> FindSessionSendEndpoint(const ZPSessionPtr& session);
