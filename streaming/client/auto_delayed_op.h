#pragma once
// ZPAutoDelayedOp: one action of the channel client carried out on a thread
// of its own, so that code running under the callbacks' lock neither waits
// for the network nor re-enters the client. Made, started and forgotten:
// its thread performs the action once and ends, and the object goes with
// its last reference (the thread runner's).
//
//   ZPStartDelayedClientOp(callbacks, kZPDelayedStartNetworkDiagnostics);
//
// Threads: the diagnostics actions take no client lock (they read a
// referenced snapshot of the receiver group); StopReceivingAction takes the
// callbacks' lock through ZPChannelClient::StopReceiving, so whoever starts
// it must not wait for its thread while holding that lock.
#include <cstdint>

#include "base/tasks/threaded_operation.h"
#include "streaming/endpoint/link/endpoint.h"
#include "streaming/session/module_spec.h"

class ZPChannelClient;
class ZPChannelClientCallbacks;

using ZPDelayedClientAction = int32_t;
inline constexpr ZPDelayedClientAction kZPDelayedStartNetworkDiagnostics = 0;
inline constexpr ZPDelayedClientAction kZPDelayedStopNetworkDiagnostics = 1;
inline constexpr ZPDelayedClientAction kZPDelayedStopReceiving = 2;

class ZPAutoDelayedOp : public CThreadedOperation {
 public:
  // Runs on the callbacks' logger; holds the callbacks' current client
  // (none when it has none). A null callbacks throws kResultPointer (int).
  ZPAutoDelayedOp(const CCountedPtr<ZPChannelClientCallbacks>& callbacks, ZPDelayedClientAction action);

  // The action, once. Any other action value does nothing.
  void DoRunThreadLoop() override;

  ZPDelayedClientAction GetAction() const { return mAction; }
  const CCountedPtr<ZPChannelClient>& GetClient() const { return mClient; }

 protected:
  ~ZPAutoDelayedOp() override;

  // Starts (start) or stops the incoming network diagnostics on that
  // connection of the receive endpoint (ZPIncomingNetworkDiagnosticConnection's
  // Start and Stop).
  virtual UlqResult ControlNetworkDiagnostics(bool start, const ZPEndpointPtr& endpoint, ZPConnectionID connection);

 private:
  void RunNetworkDiagnostics(bool start);

  CCountedPtr<ZPChannelClient> mClient;
  ZPDelayedClientAction mAction;
};
using ZPAutoDelayedOpPtr = CCountedPtr<ZPAutoDelayedOp>;

// The only maker: makes the operation (an allocation failure or a missing
// callbacks reaches the caller), starts it and lets it go; the result of the
// start is not examined.
void ZPStartDelayedClientOp(const CCountedPtr<ZPChannelClientCallbacks>& callbacks, ZPDelayedClientAction action);
