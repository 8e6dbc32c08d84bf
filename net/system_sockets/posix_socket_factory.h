#pragma once
// The Windows Sockets socket factory: answers for IP addresses with raw data
// traits and makes the sockets of posix_socket.h; every other request is
// left to the next factory of the list.
//
//   InitPOSIXSocketStatics();   // at start-up: the factory joins the list
//   auto socket = ConnectStreamSocket(CNetworkAddress("127.0.0.1:27015"), agent,
//                                     CDataTraits::Raw(1), CNetworkAddress());
#include <cstdint>

#include "net/network_socket_factory.h"

// An address the factory serves: neither the none nor the unspecified
// address, and IPv4 (only 127.0.0.1 when loopbackOnly) or IPv6 (only when
// loopbackOnly is clear).
bool IsUsableIPAddress(const CNetworkAddress& address, bool loopbackOnly);

class CPOSIXSocketFactory : public CNetworkSocketFactory {
 public:
  // A raw socket for a usable peer, bound to local when that is usable (the
  // none address binds nothing).
  CNetworkStreamSocketPtr ConnectStreamSocket(const CNetworkAddress& peer,
                                              const CAbstractControlAgentPtr& agent,
                                              const CDataTraits& traits,
                                              const CNetworkAddress& local) override;
  // Read and write descriptor one valid Windows socket descriptor, raw
  // traits.
  CNetworkStreamSocketPtr MakeStreamSocketFromDescriptor(
      const CAbstractIODescriptorPtr& readDescriptor,
      const CAbstractIODescriptorPtr& writeDescriptor, const CAbstractControlAgentPtr& agent,
      const CDataTraits& traits) override;
  // Raw traits, and a local address (when none, the destination) usable
  // with the loopback-only flag equal to reliable, or IPv4 and not reliable:
  // reliable datagrams exist only on 127.0.0.1.
  CNetworkDatagramSocketPtr OpenDatagramSocket(bool reliable, const CNetworkAddress& local,
                                               const CAbstractControlAgentPtr& agent,
                                               const CNetworkAddress& defaultDestination,
                                               const CDataTraits& traits, uint16_t family) override;
  // A usable address.
  CNetworkListeningSocketPtr OpenListeningSocket(const CNetworkAddress& address,
                                                 const CAbstractControlAgentPtr& agent,
                                                 uint32_t options) override;
};

// The process's factory, made and registered on first use.
CPOSIXSocketFactory& GetPOSIXSocketFactory();
// The start-up entry of the unit: registers the factory.
void InitPOSIXSocketStatics();
