#pragma once
// The streaming protocol's control messages: requests one module sends to
// another and the responses that come back. Every message is a counted
// object that travels as one class atom (message_atoms.h) and is routed by a
// communicator through the module ids it carries.
//
//   ZPMessage                        'zpMg'  ids of the message, addressee, sender
//     ZPRequestMessage               'sMRq'  + the channel responses go to
//       ZPStreamTableMessage         'sTaM'  + the sender's stream table
//       ZPFeatureRequestMessage      'sMFR'  (feature_request_message.h)
//     ZPResponseMessage              'sMRs'  + the request answered, its result
//       ZPClockSyncResponseMessage   'sCSr'  + the answering side's clocks
//       ZPLatencySummaryResponseMessage 'sLSR' + its latency statistics
//
// Fields are set at construction and only read afterwards (a communicator
// may fill a response's zero ids before it sends it), so messages need no
// lock of their own.
#include <cstdint>
#include <utility>

#include "atoms/core/atom_uuid.h"
#include "atoms/core/ser_atom_cursor.h"
#include "atoms/core/ser_atom_layout.h"
#include "atoms/registry/counted_serialization.h"
#include "base/objects/counted_object.h"
#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "base/time/time_value.h"
#include "streaming/endpoint/stream_info_table.h"

class CMD5Hash;
class CStringBuilder;
class ZPConnection;
class ZPResponseMessage;
using ZPResponseMessagePtr = CCountedPtr<ZPResponseMessage>;
class ZPFeatureRequestMessage;
class ZPClockSyncResponseMessage;
class ZPNotificationTag;

inline constexpr uint32_t kZPMessageCode = MakeAtomCode("zpMg");
inline constexpr uint32_t kZPRequestMessageCode = MakeAtomCode("sMRq");
inline constexpr uint32_t kZPResponseMessageCode = MakeAtomCode("sMRs");
inline constexpr uint32_t kZPStreamTableMessageCode = MakeAtomCode("sTaM");
inline constexpr uint32_t kZPClockSyncResponseMessageCode = MakeAtomCode("sCSr");
inline constexpr uint32_t kZPLatencySummaryResponseMessageCode = MakeAtomCode("sLSR");
inline constexpr uint32_t kZPFeatureRequestMessageCode = MakeAtomCode("sMFR");
inline constexpr uint32_t kZPNotificationMessageCode = MakeAtomCode("sMNt");

// The id kind of mux channels, which a request's legacy channel field holds
// when the request wants responses.
inline constexpr uint64_t kZPLegacyResponseMuxChannelKind = 0x60000;

// What a message needs of the communicator that receives it. The
// communicator of the session layer implements it; messages only call it.
class ZPMessageCommunicator : public virtual CCountedObject {
 public:
  // The communicator's own module id (the source of the responses it makes).
  virtual CAtomUUID GetModuleID() const = 0;
  // Serves a feature request; may leave response empty, then a plain
  // response carrying the result is made.
  virtual UlqResult ProcessFeatureRequest(ZPResponseMessagePtr& response,
                                          const CCountedPtr<ZPFeatureRequestMessage>& request,
                                          ZPConnection* arrival);
  // Queues a received notification for the module's next upkeep.
  virtual UlqResult ScheduleLocalNotification(const CCountedPtr<ZPNotificationTag>& tag);
  // The receive endpoint's stream-table update and clock synchronisation;
  // only a receive endpoint serves them (E_POINTER otherwise).
  virtual bool IsReceiveEndpoint() const { return false; }
  // Applies a peer's table under the module's lock.
  virtual UlqResult ProcessStreamTableUpdate(const ZPStreamInfoTablePtr& table);
  virtual UlqResult ProcessClockSyncResponse(
      const CCountedPtr<ZPClockSyncResponseMessage>& response);
};

// The communicator that dispatches a message (referenced while it does).
struct ZPCommunicatorContext {
  CCountedPtr<ZPMessageCommunicator> mCommunicator;
};

// How far a pending exchange got: the responders recorded so far against
// those it waits for. The communicator's pending-response record extends it.
struct ZPPendingResponseCount {
  int32_t mRecordedResponders = 0;
  int32_t mExpectedResponders = 0;
};

// Appends "0x%llx%016llx" (high, low) or "0x%llx" when the high half is 0.
void AppendBareUUID(CStringBuilder& text, const CAtomUUID& id);

// A list of ids as the communicator logs them:
// "CAtomUUID[] = { <0x1>, <0x2> }" ("CAtomUUID[] = { }" when empty).
void AppendUUIDList(CStringBuilder& text, const CAtomUUID* ids, int32_t count);

// The latency statistics of one side, as the delay governors keep them.
struct ZPLatencySummary {
  double mMean = 0.0;
  double mStdDev = 0.0;
  double mMax = 0.0;
  int32_t mN = 0;

  // "[Mean:%.3f N:%d StdDev:%.3f Max:%.3f]".
  void Print(CStringBuilder& text) const;
  void UpdateHash(CMD5Hash& hash) const;
};

// The four registration getters every message class has; each returns its
// registry entry, registered (message_atoms.cpp).
#define TARNIX_ZP_MESSAGE_REGISTRATION                                                  \
  static CCountedSerialization& GetCountedDeserializationEntry();                      \
  static TCountedSerializationWriter<CSerAtom>& GetCountedSerializationEntryForAtom(); \
  static TCountedSerializationWriter<CSerAtomExt8Buffer>&                              \
  GetCountedSerializationEntryForExt8Buffer();                                         \
  static TCountedSerializationWriter<CSerAtomPlainBuffer>&                             \
  GetCountedSerializationEntryForPlainBuffer();

class ZPMessage : public virtual CCountedObject {
 public:
  // A fresh random message id.
  ZPMessage(const CAtomUUID& destination, const CAtomUUID& source);
  // Reads the children of a 'zpMg' atom.
  explicit ZPMessage(CSerAtomCursor& cursor);
  ~ZPMessage() override = default;

  // "[ClassName" + PrintFields + "]".
  void Print(CStringBuilder& text) const;
  virtual const char* GetMessageClassName() const { return "ZPMessage"; }
  virtual void PrintFields(CStringBuilder& text) const;
  virtual void UpdateHash(CMD5Hash& hash) const;

  TARNIX_ZP_MESSAGE_REGISTRATION

  CAtomUUID mMessageID;
  CAtomUUID mDestinationID;
  CAtomUUID mSourceID;
};
using ZPMessagePtr = CCountedPtr<ZPMessage>;

class ZPRequestMessage : public ZPMessage {
 public:
  ZPRequestMessage(const CAtomUUID& responseChannel, const CAtomUUID& destination,
                   const CAtomUUID& source);
  // Reads the children of an 'sMRq' atom.
  explicit ZPRequestMessage(CSerAtomCursor& cursor);

  // Performs the request at the receiving communicator; E_NOTIMPL here.
  virtual UlqResult ProcessRequest(const ZPCommunicatorContext& context, ZPConnection* arrival);
  // Processes the request and, when it has an id and wants responses, makes
  // the response carrying the result (else empties response).
  virtual UlqResult DispatchRequest(ZPResponseMessagePtr& response,
                                    const ZPCommunicatorContext& context, ZPConnection* arrival);

  const char* GetMessageClassName() const override { return "ZPRequestMessage"; }
  void PrintFields(CStringBuilder& text) const override;
  void UpdateHash(CMD5Hash& hash) const override;

  TARNIX_ZP_MESSAGE_REGISTRATION

  uint64_t mLegacyResponseMuxChannelID = 0;
  CAtomUUID mResponseMuxChannelID;
};
using ZPRequestMessagePtr = CCountedPtr<ZPRequestMessage>;

class ZPResponseMessage : public ZPMessage {
 public:
  ZPResponseMessage(const CAtomUUID& requestID, UlqResult result, const CAtomUUID& destination,
                    const CAtomUUID& source);
  // Reads the children of an 'sMRs' atom.
  explicit ZPResponseMessage(CSerAtomCursor& cursor);

  // Acts on a response matched to a pending request; 0 here.
  virtual UlqResult ProcessResponse(const ZPCommunicatorContext& context, bool complete,
                                    ZPPendingResponseCount* pending);
  // ProcessResponse, complete when the pending record has all the
  // responders it expects.
  virtual UlqResult DispatchResponse(const ZPCommunicatorContext& context, ZPConnection* arrival,
                                     ZPPendingResponseCount* pending);

  const char* GetMessageClassName() const override { return "ZPResponseMessage"; }
  void PrintFields(CStringBuilder& text) const override;
  void UpdateHash(CMD5Hash& hash) const override;

  TARNIX_ZP_MESSAGE_REGISTRATION

  CAtomUUID mRequestID;
  UlqResult mResult = 0;
};

class ZPStreamTableMessage : public ZPRequestMessage {
 public:
  ZPStreamTableMessage(const CAtomUUID& responseChannel, const ZPStreamInfoTablePtr& table,
                       const CAtomUUID& destination, const CAtomUUID& source);
  // Reads the children of an 'sTaM' atom.
  explicit ZPStreamTableMessage(CSerAtomCursor& cursor);

  // Hands the table to the receiving endpoint; E_POINTER for any other
  // communicator.
  UlqResult ProcessRequest(const ZPCommunicatorContext& context, ZPConnection* arrival) override;

  const char* GetMessageClassName() const override { return "ZPStreamTableMessage"; }
  void PrintFields(CStringBuilder& text) const override;
  void UpdateHash(CMD5Hash& hash) const override;

  TARNIX_ZP_MESSAGE_REGISTRATION

  ZPStreamInfoTablePtr mTable;
};
using ZPStreamTableMessagePtr = CCountedPtr<ZPStreamTableMessage>;

class ZPClockSyncResponseMessage : public ZPResponseMessage {
 public:
  ZPClockSyncResponseMessage(const CAtomUUID& requestID, int64_t wallClock,
                             const CTimeValue& timeBaseClock, const CAtomUUID& destination,
                             const CAtomUUID& source);
  // Reads the children of an 'sCSr' atom.
  explicit ZPClockSyncResponseMessage(CSerAtomCursor& cursor);

  // Hands the response to the receiving endpoint's clock synchronisation;
  // E_POINTER for any other communicator.
  UlqResult ProcessResponse(const ZPCommunicatorContext& context, bool complete,
                            ZPPendingResponseCount* pending) override;

  const char* GetMessageClassName() const override { return "ZPClockSyncResponseMessage"; }
  void PrintFields(CStringBuilder& text) const override;
  void UpdateHash(CMD5Hash& hash) const override;

  TARNIX_ZP_MESSAGE_REGISTRATION

  int64_t mWallClock = 0;
  CTimeValue mTimeBaseClock;
};
using ZPClockSyncResponseMessagePtr = CCountedPtr<ZPClockSyncResponseMessage>;

class ZPLatencySummaryResponseMessage : public ZPResponseMessage {
 public:
  ZPLatencySummaryResponseMessage(const CAtomUUID& requestID, const ZPLatencySummary& summary,
                                  const ZPLatencySummary& longTermSummary,
                                  const CAtomUUID& destination, const CAtomUUID& source);
  // Reads the children of an 'sLSR' atom.
  explicit ZPLatencySummaryResponseMessage(CSerAtomCursor& cursor);

  const char* GetMessageClassName() const override { return "ZPLatencySummaryResponseMessage"; }
  void PrintFields(CStringBuilder& text) const override;
  void UpdateHash(CMD5Hash& hash) const override;

  TARNIX_ZP_MESSAGE_REGISTRATION

  ZPLatencySummary mSummary;
  ZPLatencySummary mLongTermSummary;
};
using ZPLatencySummaryResponseMessagePtr = CCountedPtr<ZPLatencySummaryResponseMessage>;

// The text of a message (its Print).
CStringBuilder& operator<<(CStringBuilder& text, const ZPMessage& message);

// Creation functions: a new object into out (the old one released) and 0,
// or the construction's failure code with out unchanged.
UlqResult CreateZPResponseMessage(ZPResponseMessagePtr& out, const CAtomUUID& requestID,
                                  UlqResult result, const CAtomUUID& destination,
                                  const CAtomUUID& source);
UlqResult CreateZPStreamTableMessage(ZPStreamTableMessagePtr& out, const CAtomUUID& responseChannel,
                                     const ZPStreamInfoTablePtr& table,
                                     const CAtomUUID& destination, const CAtomUUID& source);
UlqResult CreateZPClockSyncResponseMessage(ZPClockSyncResponseMessagePtr& out,
                                           const CAtomUUID& requestID, int64_t wallClock,
                                           const CTimeValue& timeBaseClock,
                                           const CAtomUUID& destination, const CAtomUUID& source);
UlqResult CreateZPLatencySummaryResponseMessage(ZPLatencySummaryResponseMessagePtr& out,
                                                const CAtomUUID& requestID,
                                                const ZPLatencySummary& summary,
                                                const ZPLatencySummary& longTermSummary,
                                                const CAtomUUID& destination,
                                                const CAtomUUID& source);

// The creation scheme shared by the creation functions: SafeNew, then the
// pointer takes the object only on success.
template <class T, class P, class... Args>
UlqResult CreateCountedMessage(CCountedPtr<P>& out, Args&&... args) {
  TSafeNewRecord<T> record;
  const UlqResult result = SafeNew(record, std::forward<Args>(args)...);
  if (result != kResultSuccess) return result;
  out = record.object;
  return kResultSuccess;
}
