#pragma once
// The atom socket factory: makes atom network sockets for callers that ask
// the factory list for counted-atom traits. It asks the whole list again for
// the same kind of socket with byte traits and wraps what it gets, so any
// byte-level factory (Windows Sockets, usbmuxd) carries atoms without
// knowing them:
//
//   InitAtomOverSocketStatics();   // at start-up: the factory joins the list
//   CNetworkStreamSocketPtr atoms =
//       ConnectStreamSocket(peer, agent, MakeCountedAtomTraits(), CNetworkAddress());
//
// Byte traits are refused at once, so the inner request is answered by the
// byte-level factories: the recursion ends after one level.
//
//   stream connect           TAtomOverStreamSocket over the list's stream
//                            socket; else TAtomStreamOverConnectedDatagramSocket
//                            over its reliable connected datagram socket
//   accepted descriptor      TAtomOverStreamSocket
//   datagram socket          TAtomOverDatagramSocket over the forward
//                            datagram socket
//   connected datagram,      TAtomOverDatagramSocket over the forward
//   datagram from descriptor connected datagram socket (over the forward
//                            datagram socket when the list's socket is not
//                            connected)
//   listening socket         none (not the factory's business)
//
// Datagram atom sockets use packets of kNetworkAtomPacketSize units.
#include <cstdint>

#include "atoms/transport/counted_atom.h"
#include "net/network_socket_factory.h"

template <class Traits, class Serializer = TGlobalSerializer>
class TAtomOverSocketFactory : public CNetworkSocketFactory {
 public:
  // Counted-atom traits of this atom class: unit size 8 and its frame
  // operations.
  static bool IsAtomTraits(const CDataTraits& traits);

  CNetworkStreamSocketPtr ConnectStreamSocket(const CNetworkAddress& peer,
                                              const CAbstractControlAgentPtr& agent,
                                              const CDataTraits& traits,
                                              const CNetworkAddress& local) override;
  CNetworkStreamSocketPtr MakeStreamSocketFromDescriptor(
      const CAbstractIODescriptorPtr& readDescriptor,
      const CAbstractIODescriptorPtr& writeDescriptor, const CAbstractControlAgentPtr& agent,
      const CDataTraits& traits) override;
  CNetworkDatagramSocketPtr OpenDatagramSocket(bool reliable, const CNetworkAddress& local,
                                               const CAbstractControlAgentPtr& agent,
                                               const CNetworkAddress& defaultDestination,
                                               const CDataTraits& traits, uint16_t family) override;
  CNetworkConnectedDatagramSocketPtr ConnectDatagramSocket(bool reliable,
                                                           const CNetworkAddress& peer,
                                                           const CAbstractControlAgentPtr& agent,
                                                           const CDataTraits& traits,
                                                           const CNetworkAddress& local) override;
  CNetworkDatagramSocketPtr MakeDatagramSocketFromDescriptor(
      bool reliable, const CAbstractIODescriptorPtr& readDescriptor,
      const CAbstractIODescriptorPtr& writeDescriptor, const CAbstractControlAgentPtr& agent,
      const CDataTraits& traits) override;
};

extern template class TAtomOverSocketFactory<CSerAtomTraits, TGlobalSerializer>;

// The streaming protocol's factory.
using CAtomOverSocketFactory = TAtomOverSocketFactory<CSerAtomTraits, TGlobalSerializer>;

// The process's factory, made and registered on first use.
CAtomOverSocketFactory& GetAtomOverSocketFactory();
// The start-up entry of the unit: registers the factory.
void InitAtomOverSocketStatics();
