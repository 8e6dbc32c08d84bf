#pragma once
// ZPCommunicator: the messaging core of one addressable module (a session or
// an endpoint). It owns the module's spec, two demultiplexers through which
// all of the module's traffic flows, the module's response channel and the
// bookkeeping of the connections it is linked to.
//
//   outgoing: a message is written as one counted atom through a mux-channel
//             socket (destination or broadcast id as key) into
//             mOutgoingDemux, whose destinations are the linked connections'
//             subscription proxies;
//   incoming: each linked connection's "ConnectionIncoming" demultiplexer
//             writes into mIncomingDemux, which hands the atoms keyed with the
//             module id or the response channel to the communicator's own
//             push-socket part (DoWrite) and other keys to the parties that
//             subscribed through SubscribeToIncoming.
//
// Requests are dispatched and answered, responses matched to the requests
// sent with tracking, notifications delivered locally and sent to the peers.
// The owner calls DoPerformUpkeep periodically: it times out tracked
// requests and delivers deferred notifications.
//
// Locks: the communicator's own recursive lock (GetLock) guards linking and
// unlinking; each of the two lists has its own critical section, never held
// while a message is dispatched, sent or logged.
#include <atomic>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "atoms/core/atom_uuid.h"
#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/objects/result.h"
#include "base/threads/mx_threads.h"
#include "sockets/core/data_socket.h"
#include "streaming/messages/feature_request_message.h"
#include "streaming/messages/messages.h"
#include "streaming/messages/notification_tag.h"
#include "streaming/session/atom_demultiplexer.h"
#include "streaming/session/module_spec.h"
#include "streaming/session/subscriber_forward_push_socket.h"

class ZPConnection;
using ZPConnectionPtr = CCountedPtr<ZPConnection>;

// Result facility 0xC02 of the streaming library ("ZephrinErrors",
// kZephrinResultFacility).
// "Unknown Zephrin feature code"
inline constexpr UlqResult kZephrinUnknownFeature = MakeUlqFailure(kZephrinResultFacility, 1);
// "Zephrin feature unavailable"
inline constexpr UlqResult kZephrinFeatureUnavailable = MakeUlqFailure(kZephrinResultFacility, 2);
// "Zephrin feature request denied"
inline constexpr UlqResult kZephrinFeatureDenied = MakeUlqFailure(kZephrinResultFacility, 3);
// "Response type not castable"
inline constexpr UlqResult kZephrinResponseNotCastable = MakeUlqFailure(kZephrinResultFacility, 4);

// Forces the facility's name provider (also made when the process starts).
void InitZephrinResultNames();
// The facility's name provider, made on first use.
ULQResultNameProvider& GetZephrinResultNames();
// The communicator unit's chained registrations: each makes the last N calls
// of its register-all order (N from 1 to 21): the last N - 1 getters of the
// communicator's message classes (ZPRegisterCommunicatorMessageTail), then
// the name provider's getter; answers the provider. N = 21 is the unit's
// register-all.
inline constexpr int32_t kZPCommunicatorUnitSteps = 21;
template <int32_t N>
ULQResultNameProvider& ZPRegisterCommunicatorUnitTail();

// Deadline values of the exchanges.
inline constexpr int64_t kZPNoWaitDeadline = INT64_MAX;   // wait without limit
inline constexpr int64_t kZPNoTrackDeadline = INT64_MIN;  // send without tracking

// One request sent with tracking. The counts of the base follow the two id
// lists; DispatchResponse reads them.
class ZPCommunicatorPendingResponse : public ZPPendingResponseCount, public virtual CCountedObject {
 public:
  ZPCommunicatorPendingResponse(const CAtomUUID& requestMessageID, int64_t deadline,
                                const CCountedObjectPtr& context)
      : mRequestMessageID(requestMessageID), mDeadline(deadline), mContext(context) {}

  // Whether every expected responder has answered (signed compare).
  bool IsComplete() const { return mRecordedResponders >= mExpectedResponders; }
  void SetExpected(const std::vector<CAtomUUID>& responders);
  // Inserts responder in ascending order (high half first).
  void Record(const CAtomUUID& responder);

  CAtomUUID mRequestMessageID;
  int64_t mDeadline;
  CCountedObjectPtr mContext;
  std::vector<CAtomUUID> mExpectedResponderIDs;
  std::vector<CAtomUUID> mRecordedResponderIDs;  // ascending
};

using ZPCommunicatorPendingResponsePtr = CCountedPtr<ZPCommunicatorPendingResponse>;

// A notification to deliver at the next upkeep or at a due time.
struct ZPDeferredNotification {
  CCountedPtr<ZPNotificationTag> mTag;
  CAtomUUID mDestination;
  int64_t mDueTime = INT64_MIN;  // INT64_MIN: at the next upkeep
  bool mLocal = false;           // deliver to this module only
};

class ZPCommunicator : public CAtomDemuxSubscriber,
                       public CDataPushSocket,
                       public ZPMessageCommunicator {
 public:
  // Copies the module spec, makes the two demultiplexers and the response channel,
  // and subscribes to the module id and the response channel.
  ZPCommunicator(const ZPModuleSpec& spec, const CRelayLoggerPtr& logger);
  ~ZPCommunicator() override;
  ZPCommunicator(const ZPCommunicator&) = delete;
  ZPCommunicator& operator=(const ZPCommunicator&) = delete;

  // ---- Virtual operations

  CAtomDemuxSubscription& GetSubscription() override { return mSubscription; }
  // "Spec:" spec " LinkCount:%d Subscription:" subscription.
  virtual void Describe(CStringBuilder& text) const;
  // Delivers the notification to this module, then sends it to destination
  // (the module's broadcast id when zero). The local result wins.
  virtual UlqResult SendNotification(const CCountedPtr<ZPNotificationTag>& tag,
                                     const CAtomUUID& destination);
  // Queues the notification for SendNotification at due time.
  virtual UlqResult ScheduleNotification(const CCountedPtr<ZPNotificationTag>& tag,
                                         const CAtomUUID& destination, int64_t dueTime);
  // Appends the module ids of the peer modules that listen to key.
  virtual void CollectListeners(std::vector<CAtomUUID>& listeners, const CAtomUUID& key);
  // Sends request and reads responses from a private pipe until required
  // responses came, every expected responder answered, or waitDeadline.
  virtual UlqResult ExchangeSyncMessage(std::vector<ZPResponseMessagePtr>& responses,
                                        const ZPRequestMessagePtr& request, int32_t required,
                                        int64_t& waitDeadline, bool countOnly,
                                        std::vector<CAtomUUID>* expected,
                                        int64_t& trackingDeadline);
  // Sends message; with a response channel and a deadline, tracks the
  // responses still awaited.
  virtual UlqResult SendAsyncMessage(const ZPMessagePtr& message, std::vector<CAtomUUID>* expected,
                                     int64_t& deadline, CCountedObjectPtr& context);
  virtual bool WantsConnection(const ZPConnectionPtr& connection);
  virtual bool HasConnection(ZPConnectionID id);
  virtual bool IsLinkedToConnection(const ZPConnectionPtr& connection);
  virtual ZPConnectionPtr FindConnectionByID(ZPConnectionID id);
  virtual ZPConnectionPtr FindConnectionOfWrite(const CDataSocketRequest& request);
  virtual ZPConnectionPtr FindConnectionForDestination(const CAtomUUID& module);
  virtual UlqResult Activate(MxScopedLock& lock);
  virtual void Deactivate(MxScopedLock& lock);
  virtual bool ProcessAuxObject(const CCountedObjectPtr& object);
  UlqResult ScheduleLocalNotification(const CCountedPtr<ZPNotificationTag>& tag) override;
  virtual UlqResult DispatchReceivedRequestMessage(const ZPRequestMessagePtr& request,
                                                   const ZPConnectionPtr& connection);
  virtual UlqResult DispatchReceivedResponseMessage(const ZPResponseMessagePtr& response,
                                                    const ZPConnectionPtr& connection,
                                                    const ZPCommunicatorPendingResponsePtr& record);
  virtual UlqResult ProcessNotificationReceived(const CCountedPtr<ZPNotificationTag>& tag);
  UlqResult ProcessFeatureRequest(ZPResponseMessagePtr& response,
                                  const CCountedPtr<ZPFeatureRequestMessage>& request,
                                  ZPConnection* arrival) override;
  // Times out tracked requests and delivers due notifications; sets the
  // delay until the next upkeep.
  virtual void DoPerformUpkeep(int64_t& nextDelay);
  virtual void LinkConnection(const ZPConnectionPtr& connection);
  virtual void UnlinkConnection(const ZPConnectionPtr& connection);
  virtual bool DoLinkConnection(const ZPConnectionPtr& connection, MxScopedLock& lock);
  virtual bool DoUnlinkConnection(const ZPConnectionPtr& connection, MxScopedLock& lock);
  virtual bool IsAddressedToModule(const ZPMessagePtr& message);
  virtual bool IsResponseForModule(const ZPResponseMessagePtr& response);
  virtual void HandleIncomingResponseMessage(const CDataSocketRequest& request,
                                             const ZPResponseMessagePtr& response);
  // Called once for every tracked request that times out; nothing here.
  virtual void GivingUpOnResponseMessage(const ZPCommunicatorPendingResponsePtr& record);

  // ---- Push-socket part

  // "[" Describe "]".
  void Print(CStringBuilder& text) const override;

  // ---- Non-virtual

  CAtomUUID GetModuleID() const override { return mSpec.ID; }
  // The first live connection whose id is not in visited; its id is appended.
  ZPConnectionPtr NextUnlistedConnection(std::vector<ZPConnectionID>& visited);
  // A subscriber forward socket to target holding key, added to
  // mIncomingDemux while the handle lives; empty on failure.
  CDemuxDestinationControllerPtr SubscribeToIncoming(const CAtomUUID& key,
                                                     const CDataPushSocketPtr& target);
  // Typed exchanges with required 1: the first response, cast to T
  // (kZephrinResponseNotCastable when none of that class came).
  template <class T>
  UlqResult ExchangeSyncMessageFor(CCountedPtr<T>& response, const ZPRequestMessagePtr& request,
                                   int64_t& waitDeadline, bool countOnly,
                                   std::vector<CAtomUUID>* expected, int64_t& trackingDeadline);

  MxCriticalSection& GetLock() const { return mLock; }
  const ZPModuleSpec& GetSpec() const { return mSpec; }
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }
  const CAtomDemuxPushSocketPtr& GetOutgoingDemux() const { return mOutgoingDemux; }
  const CAtomDemuxPushSocketPtr& GetIncomingDemux() const { return mIncomingDemux; }
  const CAtomUUID& GetResponseChannelID() const { return mResponseChannelID; }
  int32_t GetLinkCount() const { return mLinkCount; }
  int32_t GetPendingResponseCount() const;
  int32_t GetDeferredNotificationCount() const;

 protected:
  // Turns each incoming counted atom into a request, response or other
  // object and dispatches it; every frame counts as taken.
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  // Walks the live connections of mOutgoingDemux's destinations; the first
  // one match accepts, referenced.
  template <class Match>
  ZPConnectionPtr FindConnection(Match&& match);
  // Whether responder is announced over connection (its proxy's
  // subscription holds the id).
  static bool IsAnnouncedOver(ZPConnection* connection, const CAtomUUID& responder);
  void HandleIncomingFrame(CDataSocketRequest& request, CCountedAtom* atom);
  bool RemovePending(ZPCommunicatorPendingResponse* record);
  void Log(LogLevel level, const char* function, const CStringBuilder& text) const;

  mutable MxCriticalSection mLock;
  CAtomDemuxSubscription mSubscription;
  ZPModuleSpec mSpec;
  CRelayLoggerPtr mLogger;
  CAtomDemuxPushSocketPtr mOutgoingDemux;
  CAtomDemuxPushSocketPtr mIncomingDemux;
  CAtomUUID mResponseChannelID;
  CDataPushSocketPtr mBroadcastOutput;
  CDemuxDestinationControllerPtr mIncomingRegistration;
  std::atomic<int32_t> mLinkCount{0};  // changed under mLock, read anywhere
  mutable MxCriticalSection mPendingLock;
  std::vector<ZPCommunicatorPendingResponsePtr> mPendingResponses;
  mutable MxCriticalSection mDeferredLock;
  std::vector<ZPDeferredNotification> mDeferredNotifications;
};

using ZPCommunicatorPtr = CCountedPtr<ZPCommunicator>;

// "ZPResponseMessagePtr[] = { r1, r2 }" ("ZPResponseMessagePtr[] = { }").
void AppendResponseList(CStringBuilder& text, const std::vector<ZPResponseMessagePtr>& responses);

template <class T>
UlqResult ZPCommunicator::ExchangeSyncMessageFor(CCountedPtr<T>& response,
                                                 const ZPRequestMessagePtr& request,
                                                 int64_t& waitDeadline, bool countOnly,
                                                 std::vector<CAtomUUID>* expected,
                                                 int64_t& trackingDeadline) {
  std::vector<ZPResponseMessagePtr> responses;
  const UlqResult result = ExchangeSyncMessage(responses, request, 1, waitDeadline, countOnly,
                                               expected, trackingDeadline);
  if constexpr (std::is_same_v<T, ZPResponseMessage>) {
    // The untyped one: whatever came, and the exchange's result.
    if (!responses.empty()) response = responses.front();
    return result;
  }
  if (result < 0) return result;
  T* typed = responses.empty() ? nullptr : dynamic_cast<T*>(responses.front().Get());
  if (typed == nullptr) return kZephrinResponseNotCastable;
  response = CCountedPtr<T>(typed);
  return kResultSuccess;
}
