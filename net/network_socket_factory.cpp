#include "net/network_socket_factory.h"

#include "net/network_listening_socket.h"
#include "net/network_socket.h"

CNetworkSocketFactory::CNetworkSocketFactory() noexcept
    : mNext(ReplaceNetworkSocketFactoryList(this)) {}

// The whole list goes, not only this factory: factories are destroyed only at
// process exit, when nobody asks for sockets any more.
CNetworkSocketFactory::~CNetworkSocketFactory() { ReplaceNetworkSocketFactoryList(nullptr); }

CNetworkStreamSocketPtr CNetworkSocketFactory::ConnectStreamSocket(const CNetworkAddress&,
                                                                   const CAbstractControlAgentPtr&,
                                                                   const CDataTraits&,
                                                                   const CNetworkAddress&) {
  return nullptr;
}

CNetworkStreamSocketPtr CNetworkSocketFactory::MakeStreamSocketFromDescriptor(
    const CAbstractIODescriptorPtr&, const CAbstractIODescriptorPtr&,
    const CAbstractControlAgentPtr&, const CDataTraits&) {
  return nullptr;
}

CNetworkDatagramSocketPtr CNetworkSocketFactory::OpenDatagramSocket(bool, const CNetworkAddress&,
                                                                    const CAbstractControlAgentPtr&,
                                                                    const CNetworkAddress&,
                                                                    const CDataTraits&, uint16_t) {
  return nullptr;
}

CNetworkConnectedDatagramSocketPtr CNetworkSocketFactory::ConnectDatagramSocket(
    bool, const CNetworkAddress&, const CAbstractControlAgentPtr&, const CDataTraits&,
    const CNetworkAddress&) {
  return nullptr;
}

CNetworkDatagramSocketPtr CNetworkSocketFactory::MakeDatagramSocketFromDescriptor(
    bool, const CAbstractIODescriptorPtr&, const CAbstractIODescriptorPtr&,
    const CAbstractControlAgentPtr&, const CDataTraits&) {
  return nullptr;
}

CNetworkListeningSocketPtr CNetworkSocketFactory::OpenListeningSocket(
    const CNetworkAddress&, const CAbstractControlAgentPtr&, uint32_t) {
  return nullptr;
}

namespace {

// Asks every factory, newest first, and answers the first socket made.
template <class Operation>
auto AskFactories(Operation ask) -> decltype(ask(*GetNetworkSocketFactoryList())) {
  for (CNetworkSocketFactory* factory = GetNetworkSocketFactoryList(); factory != nullptr;
       factory = factory->GetNext()) {
    if (auto socket = ask(*factory)) return socket;
  }
  return nullptr;
}

}  // namespace

CNetworkStreamSocketPtr ConnectStreamSocket(const CNetworkAddress& peer,
                                            const CAbstractControlAgentPtr& agent,
                                            const CDataTraits& traits,
                                            const CNetworkAddress& local) {
  return AskFactories([&](CNetworkSocketFactory& factory) {
    return factory.ConnectStreamSocket(peer, agent, traits, local);
  });
}

CNetworkStreamSocketPtr MakeStreamSocketFromDescriptor(
    const CAbstractIODescriptorPtr& readDescriptor, const CAbstractIODescriptorPtr& writeDescriptor,
    const CAbstractControlAgentPtr& agent, const CDataTraits& traits) {
  return AskFactories([&](CNetworkSocketFactory& factory) {
    return factory.MakeStreamSocketFromDescriptor(readDescriptor, writeDescriptor, agent, traits);
  });
}

CNetworkDatagramSocketPtr OpenDatagramSocket(bool reliable, const CNetworkAddress& local,
                                             const CAbstractControlAgentPtr& agent,
                                             const CNetworkAddress& defaultDestination,
                                             const CDataTraits& traits, uint16_t family) {
  return AskFactories([&](CNetworkSocketFactory& factory) {
    return factory.OpenDatagramSocket(reliable, local, agent, defaultDestination, traits, family);
  });
}

CNetworkConnectedDatagramSocketPtr ConnectDatagramSocket(bool reliable, const CNetworkAddress& peer,
                                                         const CAbstractControlAgentPtr& agent,
                                                         const CDataTraits& traits,
                                                         const CNetworkAddress& local) {
  return AskFactories([&](CNetworkSocketFactory& factory) {
    return factory.ConnectDatagramSocket(reliable, peer, agent, traits, local);
  });
}

CNetworkDatagramSocketPtr MakeDatagramSocketFromDescriptor(
    bool reliable, const CAbstractIODescriptorPtr& readDescriptor,
    const CAbstractIODescriptorPtr& writeDescriptor, const CAbstractControlAgentPtr& agent,
    const CDataTraits& traits) {
  return AskFactories([&](CNetworkSocketFactory& factory) {
    return factory.MakeDatagramSocketFromDescriptor(reliable, readDescriptor, writeDescriptor,
                                                    agent, traits);
  });
}

CNetworkListeningSocketPtr OpenListeningSocket(const CNetworkAddress& address,
                                               const CAbstractControlAgentPtr& agent,
                                               uint32_t options) {
  return AskFactories([&](CNetworkSocketFactory& factory) {
    return factory.OpenListeningSocket(address, agent, options);
  });
}
