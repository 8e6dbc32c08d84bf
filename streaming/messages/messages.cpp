/*
 * Gives the streaming messages their construction, text, digest and handling on arrival.
 * DispatchRequest runs a request's ProcessRequest and wraps the result in a response sent to the
 * request's response channel, while DispatchResponse passes a response to ProcessResponse together
 * with whether all expected responders have been recorded. Stream tables and clock-sync answers
 * are handed on to the context's communicator, whose default handlers here refuse them. Text and
 * digest are built base level first, each class adding its own fields, so field order is part of
 * both results.
 */
#include "streaming/messages/messages.h"

#include "atoms/registry/counted_serialization.h"
#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"

// Leading zeros of the low half are kept when there is a high half: high 3 and low 0x50000 give
// 0x30000000000050000, while low 0x50000 alone gives 0x50000. Without the padding, different ids
// could print the same. The longest results are 34 and 18 characters.
void AppendBareUUID(CStringBuilder& text, const CAtomUUID& id) {
  if (id.high != 0) {
    text.AppendFormat(40, "0x%llx%016llx", static_cast<unsigned long long>(id.high),
                      static_cast<unsigned long long>(id.low));
  } else {
    text.AppendFormat(24, "0x%llx", static_cast<unsigned long long>(id.low));
  }
}

namespace {
// Declared ahead because AppendUUIDList uses it before its definition. Both unnamed namespaces in
// this source are the same one, so this names the function defined below.
void AppendBracketedUUID(CStringBuilder& text, const CAtomUUID& id);
}  // namespace

// Ids 1 and 2 give "CAtomUUID[] = { <0x1>, <0x2> }". A null array or a count of zero or less gives
// "CAtomUUID[] = { }".
void AppendUUIDList(CStringBuilder& text, const CAtomUUID* ids, int32_t count) {
  text << "CAtomUUID[] = {";
  for (int32_t i = 0; ids != nullptr && i < count; ++i) {
    text << (i == 0 ? " " : ", ");
    AppendBracketedUUID(text, ids[i]);
  }
  text << " }";
}

namespace {

void AppendBracketedUUID(CStringBuilder& text, const CAtomUUID& id) {
  text << "<";
  AppendBareUUID(text, id);
  text << ">";
}

void HashUUID(CMD5Hash& hash, const CAtomUUID& id) { hash.UpdateUUID(&id); }

// A counted member: its class's describer, else its own text.
void PrintTable(CStringBuilder& text, const ZPStreamInfoTablePtr& table) {
  if (table == nullptr) {
    text << "(null)";
  } else if (!DescribeCountedObject(text, table.Get())) {
    table->Print(text);
  }
}

}  // namespace

// ---- ZPLatencySummary

void ZPLatencySummary::Print(CStringBuilder& text) const {
  // The count is printed second although it is hashed last. Mean 1.5, deviation 0.25, maximum 3.75
  // and count 7 give "[Mean:1.500 N:7 StdDev:0.250 Max:3.750]".
  text.AppendFormat(96, "[Mean:%.3f N:%d StdDev:%.3f Max:%.3f]", mMean, mN, mStdDev, mMax);
}

// Order and widths decide the digest: three doubles, then the count as 32 bits. Changing either
// changes the digest of every latency response.
void ZPLatencySummary::UpdateHash(CMD5Hash& hash) const {
  hash.UpdateDouble(mMean);
  hash.UpdateDouble(mStdDev);
  hash.UpdateDouble(mMax);
  hash.UpdateInt(static_cast<uint32_t>(mN), 32);
}

// ---- ZPMessage

ZPMessage::ZPMessage(const CAtomUUID& destination, const CAtomUUID& source)
    : mMessageID(GenerateRandomUUID()), mDestinationID(destination), mSourceID(source) {}

// Serves derived classes unchanged: the class name and PrintFields both come from the object's own
// class, so a derived message needs to supply just those two.
void ZPMessage::Print(CStringBuilder& text) const {
  text << "[" << GetMessageClassName();
  PrintFields(text);
  text << "]";
}

// The message's own id is printed bare, the two routing ids in angle brackets. Derived classes
// reach this level through TARNIX_ZP_PRINT_BASE.
void ZPMessage::PrintFields(CStringBuilder& text) const {
  text << " mMessageID:";
  AppendBareUUID(text, mMessageID);
  text << " mDestinationID:";
  AppendBracketedUUID(text, mDestinationID);
  text << " mSourceID:";
  AppendBracketedUUID(text, mSourceID);
}

void ZPMessage::UpdateHash(CMD5Hash& hash) const {
  HashUUID(hash, mMessageID);
  HashUUID(hash, mDestinationID);
  HashUUID(hash, mSourceID);
}

CStringBuilder& operator<<(CStringBuilder& text, const ZPMessage& message) {
  message.Print(text);
  return text;
}

// Each level prints its base as " @Base:" and the base's complete text, made
// by the base level's own functions (not the object's overrides).
#define TARNIX_ZP_PRINT_BASE(text, Base)                 \
  do {                                                   \
    (text) << " @" #Base ":[" #Base;                     \
    Base::PrintFields(text);                             \
    (text) << "]";                                       \
  } while (0)

// ---- ZPRequestMessage

ZPRequestMessage::ZPRequestMessage(const CAtomUUID& responseChannel, const CAtomUUID& destination,
                                   const CAtomUUID& source)
    : ZPMessage(destination, source),
      mLegacyResponseMuxChannelID(responseChannel.IsZero() ? 0 : kZPLegacyResponseMuxChannelKind),
      mResponseMuxChannelID(responseChannel) {}

// Default for request classes that have no handling of their own. DispatchRequest still puts this
// result into a response, so the sender learns that the request was not served.
UlqResult ZPRequestMessage::ProcessRequest(const ZPCommunicatorContext&, ZPConnection*) {
  return kResultNotImpl;
}

// Returns the result of processing, whether or not a response could be made; the caller has to
// test response for null separately. It sends nothing itself.
UlqResult ZPRequestMessage::DispatchRequest(ZPResponseMessagePtr& response,
                                            const ZPCommunicatorContext& context,
                                            ZPConnection* arrival) {
  // Leaves before anything is processed, and response keeps whatever it held; all later paths set
  // or clear it.
  if (context.mCommunicator == nullptr) return kResultPointer;
  const UlqResult result = ProcessRequest(context, arrival);
  // A response needs an id for the requester to match and a channel to go to. If either is zero
  // the request has still been processed, but it is not answered.
  if (!mMessageID.IsZero() && !mResponseMuxChannelID.IsZero()) {
    ZPResponseMessagePtr made;
    // The response goes to the request's response channel, not to its mSourceID, and names this
    // communicator's module as its source. If creation fails, control falls through to the
    // clearing below.
    if (CreateZPResponseMessage(made, mMessageID, result, mResponseMuxChannelID,
                                context.mCommunicator->GetModuleID()) == kResultSuccess) {
      response = std::move(made);
      return result;
    }
  }
  // Drops any earlier message in the caller's pointer, so it cannot be taken for the answer to
  // this request.
  response.Clear();
  return result;
}

void ZPRequestMessage::PrintFields(CStringBuilder& text) const {
  TARNIX_ZP_PRINT_BASE(text, ZPMessage);
  text.AppendFormat(48, " mLegacyResponseMuxChannelID:<0x%llu>",
                    static_cast<unsigned long long>(mLegacyResponseMuxChannelID));
  text << " mResponseMuxChannelID:";
  AppendBracketedUUID(text, mResponseMuxChannelID);
}

void ZPRequestMessage::UpdateHash(CMD5Hash& hash) const {
  // The qualified call picks the base level's function. An unqualified one would call this
  // function again without end.
  ZPMessage::UpdateHash(hash);
  hash.UpdateInt64(&mLegacyResponseMuxChannelID);
  HashUUID(hash, mResponseMuxChannelID);
}

// ---- ZPResponseMessage

ZPResponseMessage::ZPResponseMessage(const CAtomUUID& requestID, UlqResult result,
                                     const CAtomUUID& destination, const CAtomUUID& source)
    : ZPMessage(destination, source), mRequestID(requestID), mResult(result) {}

// Default for responses that need no action: accepted, whatever the result they carry and however
// many responders are still awaited.
UlqResult ZPResponseMessage::ProcessResponse(const ZPCommunicatorContext&, bool,
                                             ZPPendingResponseCount*) {
  return kResultSuccess;
}

UlqResult ZPResponseMessage::DispatchResponse(const ZPCommunicatorContext& context, ZPConnection*,
                                              ZPPendingResponseCount* pending) {
  // With 3 expected, 2 recorded gives false, and 3 or more gives true. Without a count the
  // response is treated as incomplete. The recorded number is read as it stands, so the caller
  // must have counted this response beforehand.
  const bool complete =
      pending != nullptr && pending->mRecordedResponders >= pending->mExpectedResponders;
  return ProcessResponse(context, complete, pending);
}

void ZPResponseMessage::PrintFields(CStringBuilder& text) const {
  TARNIX_ZP_PRINT_BASE(text, ZPMessage);
  text << " mRequestID:";
  AppendBareUUID(text, mRequestID);
  // Printed as a signed decimal, so codes with the top bit set come out negative: 0x8C010001
  // appears as -1946091519.
  text.AppendFormat(24, " mResult:%d", static_cast<int>(mResult));
}

void ZPResponseMessage::UpdateHash(CMD5Hash& hash) const {
  ZPMessage::UpdateHash(hash);
  HashUUID(hash, mRequestID);
  // The cast keeps the 32 bits of a negative code as they are, so the digest covers the same
  // pattern that the message carries.
  hash.UpdateInt(static_cast<uint32_t>(mResult), 32);
}

// ---- ZPStreamTableMessage

ZPStreamTableMessage::ZPStreamTableMessage(const CAtomUUID& responseChannel,
                                           const ZPStreamInfoTablePtr& table,
                                           const CAtomUUID& destination, const CAtomUUID& source)
    : ZPRequestMessage(responseChannel, destination, source), mTable(table) {}

UlqResult ZPStreamTableMessage::ProcessRequest(const ZPCommunicatorContext& context, ZPConnection*) {
  // Only a receive endpoint takes a peer's table.
  if (context.mCommunicator == nullptr || !context.mCommunicator->IsReceiveEndpoint()) {
    return kResultPointer;
  }
  return context.mCommunicator->ProcessStreamTableUpdate(mTable);
}

void ZPStreamTableMessage::PrintFields(CStringBuilder& text) const {
  TARNIX_ZP_PRINT_BASE(text, ZPRequestMessage);
  text << " mTable:";
  PrintTable(text, mTable);
}

void ZPStreamTableMessage::UpdateHash(CMD5Hash& hash) const {
  ZPRequestMessage::UpdateHash(hash);
  // A null table is a normal state, so it has its own branch; the other two would use the pointer.
  // The class's registered hasher is tried first, and the table's own function is used when there
  // is none.
  if (mTable == nullptr) {
    hash.UpdatePointer(nullptr);
  } else if (!HashCountedObject(hash, mTable.Get())) {
    mTable->UpdateHash(hash);
  }
}

// ---- ZPClockSyncResponseMessage

ZPClockSyncResponseMessage::ZPClockSyncResponseMessage(const CAtomUUID& requestID, int64_t wallClock,
                                                       const CTimeValue& timeBaseClock,
                                                       const CAtomUUID& destination,
                                                       const CAtomUUID& source)
    : ZPResponseMessage(requestID, kResultSuccess, destination, source),
      mWallClock(wallClock),
      mTimeBaseClock(timeBaseClock) {}

// The completeness flag and the count are ignored: each clock-sync response is handed over as it
// arrives, without waiting for other responders.
UlqResult ZPClockSyncResponseMessage::ProcessResponse(const ZPCommunicatorContext& context, bool,
                                                      ZPPendingResponseCount*) {
  // Served by the receive endpoint's clock synchronisation.
  if (context.mCommunicator == nullptr || !context.mCommunicator->IsReceiveEndpoint()) {
    return kResultPointer;
  }
  // Makes a counted pointer from this, so the message must already be held by one. For an object
  // on the stack, releasing the new pointer could try to delete it.
  return context.mCommunicator->ProcessClockSyncResponse(ZPClockSyncResponseMessagePtr(this));
}

void ZPClockSyncResponseMessage::PrintFields(CStringBuilder& text) const {
  TARNIX_ZP_PRINT_BASE(text, ZPResponseMessage);
  text << " mWallClock:";
  PrintClockTime(text, mWallClock, false);
  text << " mTimeBaseClock:";
  mTimeBaseClock.Print(text);
}

void ZPClockSyncResponseMessage::UpdateHash(CMD5Hash& hash) const {
  ZPResponseMessage::UpdateHash(hash);
  // The time base is hashed as its whole and fractional parts, in that order, after the wall
  // clock.
  hash.UpdateInt64(&mWallClock);
  hash.UpdateInt64(&mTimeBaseClock.whole);
  hash.UpdateDouble(mTimeBaseClock.fraction);
}

// ---- ZPLatencySummaryResponseMessage

ZPLatencySummaryResponseMessage::ZPLatencySummaryResponseMessage(
    const CAtomUUID& requestID, const ZPLatencySummary& summary,
    const ZPLatencySummary& longTermSummary, const CAtomUUID& destination, const CAtomUUID& source)
    : ZPResponseMessage(requestID, kResultSuccess, destination, source),
      mSummary(summary),
      mLongTermSummary(longTermSummary) {}

void ZPLatencySummaryResponseMessage::PrintFields(CStringBuilder& text) const {
  TARNIX_ZP_PRINT_BASE(text, ZPResponseMessage);
  text << " mSummary:";
  mSummary.Print(text);
  text << " mLongTermSummary:";
  mLongTermSummary.Print(text);
}

// The recent summary comes before the long-term one, so exchanging two different summaries changes
// the digest.
void ZPLatencySummaryResponseMessage::UpdateHash(CMD5Hash& hash) const {
  ZPResponseMessage::UpdateHash(hash);
  mSummary.UpdateHash(hash);
  mLongTermSummary.UpdateHash(hash);
}

// ---- ZPMessageCommunicator

UlqResult ZPMessageCommunicator::ProcessFeatureRequest(ZPResponseMessagePtr&,
                                                       const CCountedPtr<ZPFeatureRequestMessage>&,
                                                       ZPConnection*) {
  return kResultNotImpl;
}

UlqResult ZPMessageCommunicator::ScheduleLocalNotification(const CCountedPtr<ZPNotificationTag>&) {
  return kResultNotImpl;
}

// Answers the same code that ZPStreamTableMessage gives for an endpoint that does not receive, so
// a caller cannot tell the two cases apart by the result.
UlqResult ZPMessageCommunicator::ProcessStreamTableUpdate(const ZPStreamInfoTablePtr&) {
  return kResultPointer;
}

UlqResult ZPMessageCommunicator::ProcessClockSyncResponse(
    const CCountedPtr<ZPClockSyncResponseMessage>&) {
  return kResultPointer;
}

// ---- Creation functions

UlqResult CreateZPResponseMessage(ZPResponseMessagePtr& out, const CAtomUUID& requestID,
                                  UlqResult result, const CAtomUUID& destination,
                                  const CAtomUUID& source) {
  // Failure is reported by the returned code, and DispatchRequest uses out after kResultSuccess
  // alone.
  return CreateCountedMessage<ZPResponseMessage>(out, requestID, result, destination, source);
}

UlqResult CreateZPStreamTableMessage(ZPStreamTableMessagePtr& out, const CAtomUUID& responseChannel,
                                     const ZPStreamInfoTablePtr& table,
                                     const CAtomUUID& destination, const CAtomUUID& source) {
  // A null table is allowed and makes a message whose 'CCPt' atom holds just its code.
  return CreateCountedMessage<ZPStreamTableMessage>(out, responseChannel, table, destination, source);
}

UlqResult CreateZPClockSyncResponseMessage(ZPClockSyncResponseMessagePtr& out,
                                           const CAtomUUID& requestID, int64_t wallClock,
                                           const CTimeValue& timeBaseClock,
                                           const CAtomUUID& destination, const CAtomUUID& source) {
  // Takes no result, because the constructor sets kResultSuccess; a failed clock request is
  // answered with a plain ZPResponseMessage.
  return CreateCountedMessage<ZPClockSyncResponseMessage>(out, requestID, wallClock, timeBaseClock,
                                                          destination, source);
}

UlqResult CreateZPLatencySummaryResponseMessage(ZPLatencySummaryResponseMessagePtr& out,
                                                const CAtomUUID& requestID,
                                                const ZPLatencySummary& summary,
                                                const ZPLatencySummary& longTermSummary,
                                                const CAtomUUID& destination,
                                                const CAtomUUID& source) {
  // Both summaries have the same type, so passing them in the wrong order compiles without a
  // warning; the long-term one comes second.
  return CreateCountedMessage<ZPLatencySummaryResponseMessage>(out, requestID, summary,
                                                               longTermSummary, destination, source);
}
