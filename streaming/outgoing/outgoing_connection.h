#pragma once
// ZPOutgoingConnection: the PC's end of one link to a phone. Its thread
// connects, answers the phone's keyed hello with 'Logi' carrying the
// connection class in 'ClPa', runs the setup dialogue (ZPHelloDialogue),
// hands table, time base and descriptions to the session's receive endpoint
// and then pumps atoms until the link ends.
//
// Deadlines on the socket: the session's connect deadline until the phone's
// hello has been read and the connection admitted, then now + 60 s for the
// rest of the exchange, then none while the pumps run.
#include <cstdint>

#include "atoms/handshake/atom_handshake.h"
#include "streaming/discovery/service.h"
#include "streaming/session/connection.h"

// The exchange's deadline once the connection is admitted.
inline constexpr int64_t kZPHelloExchangeDeadlineNs = 60'000'000'000;
// Notification code of a debugging log line.
inline constexpr int32_t kZPNotificationDebuggingLogLine = 1536;

class ZPOutgoingConnection : public ZPConnection {
 public:
  // Makes a stream socket to address (usbmuxd addresses go through the
  // usbmuxd factory); no socket throws E_POINTER.
  ZPOutgoingConnection(const ZPSessionPtr& session, const ZPServiceAddress& address,
                       int32_t connectionClass, const CNetworkAddress& local,
                       const CAtomHandshakeVersions& versions);
  ~ZPOutgoingConnection() override;

  // "ZPOutgoingConnection to " + the peer address.
  CStringBuilder GetName() override;

  const ZPDestinationDescription& GetReverseDestination() const { return mReverseDestination; }

 protected:
  void DoRunThreadLoop() override;

 private:
  void RunExchangeAndPumps();
  // Ends the connection with a failure code (nothing for 0).
  void EndWith(UlqResult code);
  CAtomHandshakeVersions mVersions;
  int32_t mConnectionClass;
  ZPDestinationDescription mReverseDestination;
  bool mEnding = false;  // the socket was terminated with the exchange's code
};

using ZPOutgoingConnectionPtr = CCountedPtr<ZPOutgoingConnection>;
