#include "net/network_listening_socket.h"

#include "base/logging/relay_logger.h"
#include "net/multiplex_set.h"
#include "net/multiplex_unblocker.h"
#include "net/network_socket_factory.h"
#include "sockets/io/io_descriptor.h"

// ---------------------------------------------------------------------------
// CNetworkListeningSocket

CNetworkListeningSocket::CNetworkListeningSocket(const CAbstractControlAgentPtr& agent)
    : CNetworkSocket(kNetworkSocketListening, agent, CNetworkAddress()) {}

CNetworkListeningSocket::~CNetworkListeningSocket() = default;

// ---------------------------------------------------------------------------
// CNetworkListeningSocketSet

CNetworkListeningSocketSet::CNetworkListeningSocketSet(const CAbstractControlAgentPtr& agent,
                                                       const CNetworkListeningSocketPtr& first,
                                                       const CNetworkListeningSocketPtr& second)
    : CNetworkSocket(kNetworkSocketListeningSet, agent, CNetworkAddress()) {
  if (first) AddListener(first);
  if (second) AddListener(second);
}

CNetworkListeningSocketSet::CNetworkListeningSocketSet(const CAbstractControlAgentPtr& agent,
                                                       const CNetworkAddress& firstAddress,
                                                       const CAbstractControlAgentPtr& firstAgent,
                                                       const CNetworkAddress& secondAddress,
                                                       const CAbstractControlAgentPtr& secondAgent,
                                                       uint32_t options)
    : CNetworkSocket(kNetworkSocketListeningSet, agent, CNetworkAddress()) {
  const CNetworkAddress none;
  if (firstAddress != none) {
    if (CNetworkListeningSocketPtr listener =
            OpenListeningSocket(firstAddress, firstAgent, options)) {
      AddListener(listener);
    }
  }
  if (secondAddress != none) {
    if (CNetworkListeningSocketPtr listener =
            OpenListeningSocket(secondAddress, secondAgent, options)) {
      AddListener(listener);
    }
  }
}

CNetworkListeningSocketSet::~CNetworkListeningSocketSet() = default;

void CNetworkListeningSocketSet::Close() {
  for (const CNetworkListeningSocketPtr& listener : mListeners) listener->Close();
}

UlqResult CNetworkListeningSocketSet::OpenListener(const CNetworkAddress& address,
                                                   const CAbstractControlAgentPtr& agent,
                                                   uint32_t options) {
  try {
    CNetworkListeningSocketPtr listener = OpenListeningSocket(address, agent, options);
    if (!listener) return kResultFail;
    return AddListener(listener);
  } catch (int code) {
    return code;
  } catch (...) {
    return kResultUnexpected;
  }
}

UlqResult CNetworkListeningSocketSet::AddListener(const CNetworkListeningSocketPtr& listener) {
  mListeners.push_back(listener);
  return kResultSuccess;
}

UlqResult CNetworkListeningSocketSet::TryAcceptNextConnection(
    CAbstractIODescriptorPtr& readDescriptor, CAbstractIODescriptorPtr& writeDescriptor,
    CSocketDeadline deadline, const CAbstractControlAgentPtr& agent) {
  CMultiplexUnblockerPtr unblocker;
  GetUnblocker(unblocker);
  readDescriptor.Clear();
  writeDescriptor.Clear();
  CAbstractMultiplexSet& set = *unblocker->GetSet();
  // The listener of each entry: a listener without a descriptor has none,
  // so entry and listener indices may differ.
  std::vector<int32_t> listenerOfEntry;
  for (;;) {
    set.Clear();
    listenerOfEntry.clear();
    for (int32_t i = 0; i < GetListenerCount(); ++i) {
      const int32_t entry = set.Add(mListeners[i]->GetListeningDescriptor(), true, false, nullptr);
      if (entry >= static_cast<int32_t>(listenerOfEntry.size())) {
        listenerOfEntry.resize(entry + 1, -1);
        listenerOfEntry[entry] = i;
      }
    }
    const int32_t index = set.Wait(unblocker, deadline, ChooseAgent(agent),
                                   CMultiplexChoice::Keep(), CMultiplexChoice::Keep());
    if (index < 0) return index;
    if (index >= static_cast<int32_t>(listenerOfEntry.size()) || listenerOfEntry[index] < 0) {
      continue;
    }
    const int32_t listener = listenerOfEntry[index];
    const UlqResult result = mListeners[listener]->Accept(readDescriptor, writeDescriptor, agent);
    if (result >= 0) return result;
    LogPrintf(GetGlobalLogger(), "CNetworkListeningSocketSet::TryAcceptNextConnection", kLogError,
              "Error %d accepting connection from listener %d.", result, listener);
  }
}
