#pragma once
// A stream socket to a port of a phone attached over USB, tunnelled through
// the usbmuxd service: a TCP connection to the service whose first exchange
// is a "Connect" request naming the phone's device id and port and the
// service's "Result"; from a Result of 0 on, the same connection carries the
// phone port's bytes both ways. Callers reach it through the socket
// factories with a usbmuxd address, exactly as they reach a phone on the
// network:
//
//   CNetworkAddress phone(9372, deviceId, nullptr);
//   auto socket = ConnectStreamSocket(phone, agent, CDataTraits::Raw(1), CNetworkAddress());
//   socket->ConnectOrRaise(deadline, nullptr);   // TCP connect, then the exchange
//   socket->GetPeerAddress();                     // the phone's usbmuxd address
//   ... Read / Write the phone's bytes ...
#include <atomic>
#include <cstdint>

#include "net/network_forward_socket.h"
#include "net/network_socket_factory.h"

class CUsbmuxdStreamSocket : public CNetworkForwardStreamSocket {
 public:
  // A socket for the service (ConnectUsbmuxdSocket with agent and local),
  // not yet connected, for the phone at phone: a usbmuxd address with a
  // device id and a port other than 0 and 65535 (E_FAIL otherwise).
  // E_POINTER when no socket factory makes a socket for the service.
  CUsbmuxdStreamSocket(const CNetworkAddress& phone, const CAbstractControlAgentPtr& agent,
                       const CNetworkAddress& local);
  ~CUsbmuxdStreamSocket() override;

  // Once the TCP connection to the service is complete: the "Connect"
  // exchange. 0 when the tunnel is open; 0x8BFD0002 or 0x8BFD000B when the
  // service answers 2 or 3; E_FAIL for a reply that is no "Result";
  // 0x8C000005 for another Number; the socket result when the exchange
  // fails. An abort of the operation goes on as thrown. Unless the tunnel
  // opened, the connection to the service is closed again.
  UlqResult GetConnectCompletionResult(CAbstractIODescriptorPtr& readDescriptor,
                                       CAbstractIODescriptorPtr& writeDescriptor,
                                       CSocketDeadline deadline,
                                       const CAbstractControlAgentPtr& agent) override;
  // The phone's address.
  UlqResult FetchPeerAddress(CNetworkAddress& storage,
                             CAbstractIODescriptorPtr& writeDescriptor) override;
  // The service's address until the socket is connected, the phone's after.
  CNetworkAddress GetPeerAddress() override;
  // Connected only once the service opened the tunnel: the TCP connection to
  // the service alone is no connection to the phone.
  bool IsConnected() override;

  const CNetworkAddress& GetPhoneAddress() const { return mPhone; }

  // Whether the address names a phone port the tunnel can reach.
  static bool IsTunnelAddress(const CNetworkAddress& address);

 private:
  UlqResult Handshake(CSocketDeadline deadline, const CAbstractControlAgentPtr& agent);
  void Abandon();

  CNetworkAddress mPhone;
  std::atomic<bool> mTunnelOpen{false};
};

// Makes tunnel sockets for usbmuxd addresses with byte traits; every other
// request goes to the next factory of the list.
class CUsbmuxdSocketFactory : public CNetworkSocketFactory {
 public:
  CNetworkStreamSocketPtr ConnectStreamSocket(const CNetworkAddress& peer,
                                              const CAbstractControlAgentPtr& agent,
                                              const CDataTraits& traits,
                                              const CNetworkAddress& local) override;
};

// The process's factory, made and registered on first use.
CUsbmuxdSocketFactory& GetUsbmuxdSocketFactory();
// The start-up entry of the unit: registers the factory.
void InitUsbmuxdSocketStatics();
