#include "net/network_socket_factory.h"

#include "net/network_listening_socket.h"
#include "net/network_socket.h"

CNetworkSocketFactory::CNetworkSocketFactory() noexcept
    : mNext(ReplaceNetworkSocketFactoryList(this)) {}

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

// Each entry point asks the factories newest first; the first socket wins.
#define TARNIX_ASK_FACTORIES(call)                                                         \
  for (CNetworkSocketFactory* factory = GetNetworkSocketFactoryList(); factory != nullptr; \
       factory = factory->GetNext()) {                                                     \
    if (auto socket = factory->call) return socket;                                        \
  }                                                                                        \
  return nullptr

CNetworkStreamSocketPtr ConnectStreamSocket(const CNetworkAddress& peer,
                                            const CAbstractControlAgentPtr& agent,
                                            const CDataTraits& traits,
                                            const CNetworkAddress& local) {
  TARNIX_ASK_FACTORIES(ConnectStreamSocket(peer, agent, traits, local));
}

CNetworkStreamSocketPtr MakeStreamSocketFromDescriptor(
    const CAbstractIODescriptorPtr& readDescriptor, const CAbstractIODescriptorPtr& writeDescriptor,
    const CAbstractControlAgentPtr& agent, const CDataTraits& traits) {
  TARNIX_ASK_FACTORIES(
      MakeStreamSocketFromDescriptor(readDescriptor, writeDescriptor, agent, traits));
}

CNetworkDatagramSocketPtr OpenDatagramSocket(bool reliable, const CNetworkAddress& local,
                                             const CAbstractControlAgentPtr& agent,
                                             const CNetworkAddress& defaultDestination,
                                             const CDataTraits& traits, uint16_t family) {
  TARNIX_ASK_FACTORIES(
      OpenDatagramSocket(reliable, local, agent, defaultDestination, traits, family));
}

CNetworkConnectedDatagramSocketPtr ConnectDatagramSocket(bool reliable, const CNetworkAddress& peer,
                                                         const CAbstractControlAgentPtr& agent,
                                                         const CDataTraits& traits,
                                                         const CNetworkAddress& local) {
  TARNIX_ASK_FACTORIES(ConnectDatagramSocket(reliable, peer, agent, traits, local));
}

CNetworkDatagramSocketPtr MakeDatagramSocketFromDescriptor(
    bool reliable, const CAbstractIODescriptorPtr& readDescriptor,
    const CAbstractIODescriptorPtr& writeDescriptor, const CAbstractControlAgentPtr& agent,
    const CDataTraits& traits) {
  TARNIX_ASK_FACTORIES(
      MakeDatagramSocketFromDescriptor(reliable, readDescriptor, writeDescriptor, agent, traits));
}

CNetworkListeningSocketPtr OpenListeningSocket(const CNetworkAddress& address,
                                               const CAbstractControlAgentPtr& agent,
                                               uint32_t options) {
  TARNIX_ASK_FACTORIES(OpenListeningSocket(address, agent, options));
}
