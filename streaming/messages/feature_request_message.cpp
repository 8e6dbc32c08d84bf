#include "streaming/messages/feature_request_message.h"

#include "atoms/registry/counted_serialization.h"
#include "base/text/md5_hash.h"

ZPFeatureRequestMessage::ZPFeatureRequestMessage(const CAtomUUID& responseChannel,
                                                 ZPFeatureCode code, const CAtomUUID& destination,
                                                 const CAtomUUID& source)
    : ZPRequestMessage(responseChannel, destination, source), mFeatureCode(code) {}

ZPFeatureRequestMessage::ZPFeatureRequestMessage(const CAtomUUID& responseChannel,
                                                 ZPFeatureCode code, int64_t par0, int64_t par1,
                                                 const CStringBuilder& par2,
                                                 const CStringBuilder& par3,
                                                 const CAtomUUID& destination,
                                                 const CAtomUUID& source)
    : ZPRequestMessage(responseChannel, destination, source),
      mFeatureCode(code),
      mPar0(par0),
      mPar1(par1),
      mPar2(par2),
      mPar3(par3) {}

UlqResult ZPFeatureRequestMessage::DispatchRequest(ZPResponseMessagePtr& response,
                                                   const ZPCommunicatorContext& context,
                                                   ZPConnection* arrival) {
  if (context.mCommunicator == nullptr) return kResultPointer;
  const ZPFeatureRequestMessagePtr self(this);
  response.Clear();
  const UlqResult result = context.mCommunicator->ProcessFeatureRequest(response, self, arrival);
  if (response == nullptr) {
    CreateZPResponseMessage(response, mMessageID, result, mResponseMuxChannelID,
                            context.mCommunicator->GetModuleID());
  }
  return result;
}

void ZPFeatureRequestMessage::PrintFields(CStringBuilder& text) const {
  text << " @ZPRequestMessage:[ZPRequestMessage";
  ZPRequestMessage::PrintFields(text);
  text.AppendFormat(80, "] mFeatureCode:%d mPar0:%lld mPar1:%lld", static_cast<int>(mFeatureCode),
                    static_cast<long long>(mPar0), static_cast<long long>(mPar1));
  text << " mPar2:" << mPar2 << " mPar3:" << mPar3;
}

void ZPFeatureRequestMessage::UpdateHash(CMD5Hash& hash) const {
  ZPRequestMessage::UpdateHash(hash);
  hash.UpdateInt(static_cast<uint32_t>(mFeatureCode), 32);
  hash.UpdateInt64(&mPar0);
  hash.UpdateInt64(&mPar1);
  hash.UpdateStringBuilder(mPar2);
  hash.UpdateStringBuilder(mPar3);
}

ZPNotificationMessage::ZPNotificationMessage(const CCountedPtr<ZPNotificationTag>& notification,
                                             const CAtomUUID& destination, const CAtomUUID& source)
    : ZPRequestMessage(CAtomUUID{}, destination, source), mNotification(notification) {}

UlqResult ZPNotificationMessage::ProcessRequest(const ZPCommunicatorContext& context,
                                                ZPConnection*) {
  if (context.mCommunicator == nullptr) return kResultPointer;
  return context.mCommunicator->ScheduleLocalNotification(mNotification);
}

void ZPNotificationMessage::PrintFields(CStringBuilder& text) const {
  text << " @ZPRequestMessage:[ZPRequestMessage";
  ZPRequestMessage::PrintFields(text);
  text << "] mNotification:";
  if (mNotification == nullptr) {
    text << "(null)";
  } else if (!DescribeCountedObject(text, mNotification.Get())) {
    mNotification->Print(text);
  }
}

void ZPNotificationMessage::UpdateHash(CMD5Hash& hash) const {
  ZPRequestMessage::UpdateHash(hash);
  if (mNotification == nullptr) {
    hash.UpdatePointer(nullptr);
  } else if (!HashCountedObject(hash, mNotification.Get())) {
    mNotification->UpdateHash(hash);
  }
}

UlqResult CreateZPFeatureRequestMessage(ZPFeatureRequestMessagePtr& out,
                                        const CAtomUUID& responseChannel, ZPFeatureCode code,
                                        const CAtomUUID& destination, const CAtomUUID& source) {
  return CreateCountedMessage<ZPFeatureRequestMessage>(out, responseChannel, code, destination,
                                                       source);
}

UlqResult CreateZPNotificationMessage(ZPNotificationMessagePtr& out,
                                      const CCountedPtr<ZPNotificationTag>& notification,
                                      const CAtomUUID& destination, const CAtomUUID& source) {
  return CreateCountedMessage<ZPNotificationMessage>(out, notification, destination, source);
}
