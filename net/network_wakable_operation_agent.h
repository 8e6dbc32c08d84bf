#pragma once
// The control agent that threaded network operations make for themselves when
// they are given none: a cancelable-operation agent that also holds the
// process-wide pool of multiplex unblockers, so that a multiplexed wait made
// for its operation (WaitForPumpDescriptors) takes an unblocker from it and an
// abort of the operation wakes the wait's select at once.
//
//   CCountedPtr<CNetworkWakableOperationAgent> agent(new CNetworkWakableOperationAgent);
//   ... operation built with agent ...
//   if (auto wakable = AsNetworkWakableOperationAgent(someAgent)) ...
#include "base/objects/counted_object.h"
#include "base/tasks/cancelable_operation.h"
#include "net/multiplex_unblocker.h"

class CNetworkWakableOperationAgent : public CCancelableOperationAgent {
 public:
  // Bound to no operation; takes a reference to the unblocker pool (made on
  // first use; empty when it cannot be made, and waits then go without a set).
  CNetworkWakableOperationAgent();
  ~CNetworkWakableOperationAgent() override;

  const CCountedPtr<CMultiplexUnblockerStore>& GetUnblockerStore() const { return mUnblockerStore; }

 private:
  CCountedPtr<CMultiplexUnblockerStore> mUnblockerStore;
};

using CNetworkWakableOperationAgentPtr = CCountedPtr<CNetworkWakableOperationAgent>;

// The agent as a wakable agent; null when it is null or of another class. The
// plain form adds no reference, the counted form holds its own.
CNetworkWakableOperationAgent* AsNetworkWakableOperationAgent(CCancelableOperationAgent* agent);
CNetworkWakableOperationAgentPtr AsNetworkWakableOperationAgent(
    const CCountedPtr<CCancelableOperationAgent>& agent);
