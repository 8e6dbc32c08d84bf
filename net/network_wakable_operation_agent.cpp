/*
 * Takes a reference to the shared unblocker pool for as long as the agent lives, and finds such an
 * agent behind its base class by a checked cast.
 */
#include "net/network_wakable_operation_agent.h"

CNetworkWakableOperationAgent::CNetworkWakableOperationAgent()
    : mUnblockerStore(GetMultiplexUnblockerStore()) {}

CNetworkWakableOperationAgent::~CNetworkWakableOperationAgent() = default;

CNetworkWakableOperationAgent* AsNetworkWakableOperationAgent(CCancelableOperationAgent* agent) {
  return dynamic_cast<CNetworkWakableOperationAgent*>(agent);
}

CNetworkWakableOperationAgentPtr AsNetworkWakableOperationAgent(
    const CCountedPtr<CCancelableOperationAgent>& agent) {
  return agent.DynamicCast<CNetworkWakableOperationAgent>();
}
