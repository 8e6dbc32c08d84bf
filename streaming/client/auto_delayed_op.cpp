/*
 * Carries out one client action on a separate thread. The constructor takes the logger and the
 * current client from the callbacks on the caller's thread, and DoRunThreadLoop later acts on that
 * client, even if the callbacks have moved to another by then. The diagnostics actions walk from
 * the client through its receiver group to the endpoint, while the stop action calls the client
 * directly.
 */
#include "streaming/client/auto_delayed_op.h"

#include "base/objects/result.h"
#include "streaming/client/channel_client.h"
#include "streaming/client/channel_client_callbacks.h"
#include "streaming/endpoint/link/incoming_network_diagnostic.h"

namespace {

// The base class is initialized before mClient, so the null check made here also covers the
// HoldClient call that follows it in the constructor.
const CCountedPtr<CRelayLogger>& DelayedOpLogger(const CCountedPtr<ZPChannelClientCallbacks>& callbacks) {
  return ThrowIfNull(callbacks)->GetLogger();
}

}  // namespace

ZPAutoDelayedOp::ZPAutoDelayedOp(const CCountedPtr<ZPChannelClientCallbacks>& callbacks,
                                 ZPDelayedClientAction action)
    : CThreadedOperation(DelayedOpLogger(callbacks), nullptr), mClient(callbacks->HoldClient()), mAction(action) {}

ZPAutoDelayedOp::~ZPAutoDelayedOp() { mClient = nullptr; }

UlqResult ZPAutoDelayedOp::ControlNetworkDiagnostics(bool start, const ZPEndpointPtr& endpoint,
                                                     ZPConnectionID connection) {
  return start ? ZPIncomingNetworkDiagnosticConnection::Start(endpoint, connection)
               : ZPIncomingNetworkDiagnosticConnection::Stop(endpoint, connection);
}

// The client, its group or its endpoint can be absent when the thread gets here, and the action
// then ends without a log line. The local counted pointers keep the group and the endpoint alive
// during the call.
void ZPAutoDelayedOp::RunNetworkDiagnostics(bool start) {
  if (mClient == nullptr) return;
  const ZPAutoReceiverGroupPtr group = mClient->GetReceiverGroup();
  if (group == nullptr) return;
  const ZPEndpointPtr endpoint = group->GetEndpoint();
  if (endpoint == nullptr) return;
  const char* verb = start ? "starting" : "stopping";
  // Fixed log tag: tests and log readers match it.
  LogPrintf(GetLogger(), "ZPAutoDelayedOp::DoRunThreadLoop", kLogInfo, "ZPChannelClient %s network diagnostics thread.",
            verb);
  const UlqResult result = ControlNetworkDiagnostics(start, endpoint, FirstLiveConnectionID);
  if (result < 0) {
    // A result code may have no name; a null pointer must not reach the %s conversion.
    const char* name = ResultName(result);
    LogPrintf(GetLogger(), "ZPAutoDelayedOp::DoRunThreadLoop", kLogError, "Error %d (%s) %s network diagnostics thread.",
              static_cast<int>(result), name != nullptr ? name : "<null>", verb);
  }
}

void ZPAutoDelayedOp::DoRunThreadLoop() {
  switch (mAction) {
    case kZPDelayedStartNetworkDiagnostics:
      RunNetworkDiagnostics(true);
      break;
    case kZPDelayedStopNetworkDiagnostics:
      RunNetworkDiagnostics(false);
      break;
    case kZPDelayedStopReceiving:
      if (mClient == nullptr) return;
      // Fixed log tag: tests and log readers match it.
      LogPrintf(GetLogger(), "ZPAutoDelayedOp::DoRunThreadLoop", kLogInfo, "ZPChannelClient stop receiving.");
      mClient->StopReceiving();
      break;
    default:
      break;
  }
}

// The action value is not checked here: an unknown one still starts a thread, which falls into the
// default case and ends.
void ZPStartDelayedClientOp(const CCountedPtr<ZPChannelClientCallbacks>& callbacks, ZPDelayedClientAction action) {
  CCountedPtr<ZPAutoDelayedOp> operation(new ZPAutoDelayedOp(callbacks, action));
  operation->StartOperation();
}
