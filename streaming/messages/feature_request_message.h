#pragma once
// The two requests a communicator handles itself: the feature request (a
// module asks a peer module to perform a numbered feature and answer it) and
// the notification message (carries a notification tag to the peer's
// modules).
#include <cstdint>

#include "base/text/string_builder.h"
#include "streaming/messages/messages.h"
#include "streaming/messages/notification_tag.h"

// A feature code: a four-character code as a signed 32-bit value.
using ZPFeatureCode = int32_t;
inline constexpr ZPFeatureCode kZPFeatureClockQuery = static_cast<ZPFeatureCode>(MakeAtomCode("Qclk"));
inline constexpr ZPFeatureCode kZPFeatureLatencyQuery = static_cast<ZPFeatureCode>(MakeAtomCode("Qlat"));
inline constexpr ZPFeatureCode kZPFeatureBeginNetworkDiagnostic =
    static_cast<ZPFeatureCode>(MakeAtomCode("Bntd"));
inline constexpr ZPFeatureCode kZPFeatureEndNetworkDiagnostic =
    static_cast<ZPFeatureCode>(MakeAtomCode("Entd"));

class ZPFeatureRequestMessage : public ZPRequestMessage {
 public:
  // Parameters 0 and two empty texts.
  ZPFeatureRequestMessage(const CAtomUUID& responseChannel, ZPFeatureCode code,
                          const CAtomUUID& destination, const CAtomUUID& source);
  ZPFeatureRequestMessage(const CAtomUUID& responseChannel, ZPFeatureCode code, int64_t par0,
                          int64_t par1, const CStringBuilder& par2, const CStringBuilder& par3,
                          const CAtomUUID& destination, const CAtomUUID& source);
  // Reads the children of an 'sMFR' atom.
  explicit ZPFeatureRequestMessage(CSerAtomCursor& cursor);

  // The communicator serves the feature; without a response of its own, a
  // plain response carrying the result is made (also for zero ids: the
  // communicator decides whether to send it).
  UlqResult DispatchRequest(ZPResponseMessagePtr& response, const ZPCommunicatorContext& context,
                            ZPConnection* arrival) override;

  const char* GetMessageClassName() const override { return "ZPFeatureRequestMessage"; }
  void PrintFields(CStringBuilder& text) const override;
  void UpdateHash(CMD5Hash& hash) const override;

  TARNIX_ZP_MESSAGE_REGISTRATION

  ZPFeatureCode mFeatureCode = 0;
  int64_t mPar0 = 0;
  int64_t mPar1 = 0;
  CStringBuilder mPar2;
  CStringBuilder mPar3;
};
using ZPFeatureRequestMessagePtr = CCountedPtr<ZPFeatureRequestMessage>;

class ZPNotificationMessage : public ZPRequestMessage {
 public:
  // A notification wants no response: both channel fields are zero.
  ZPNotificationMessage(const CCountedPtr<ZPNotificationTag>& notification,
                        const CAtomUUID& destination, const CAtomUUID& source);
  // Reads the children of an 'sMNt' atom.
  explicit ZPNotificationMessage(CSerAtomCursor& cursor);

  // Queues the tag for the receiving module's next upkeep.
  UlqResult ProcessRequest(const ZPCommunicatorContext& context, ZPConnection* arrival) override;

  const char* GetMessageClassName() const override { return "ZPNotificationMessage"; }
  void PrintFields(CStringBuilder& text) const override;
  void UpdateHash(CMD5Hash& hash) const override;

  TARNIX_ZP_MESSAGE_REGISTRATION

  CCountedPtr<ZPNotificationTag> mNotification;
};
using ZPNotificationMessagePtr = CCountedPtr<ZPNotificationMessage>;

UlqResult CreateZPFeatureRequestMessage(ZPFeatureRequestMessagePtr& out,
                                        const CAtomUUID& responseChannel, ZPFeatureCode code,
                                        const CAtomUUID& destination, const CAtomUUID& source);
UlqResult CreateZPNotificationMessage(ZPNotificationMessagePtr& out,
                                      const CCountedPtr<ZPNotificationTag>& notification,
                                      const CAtomUUID& destination, const CAtomUUID& source);
