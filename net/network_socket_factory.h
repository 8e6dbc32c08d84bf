#pragma once
// Socket factories: nobody constructs a network socket by its class. Callers
// state what they want (address, data traits, agent) through the six global
// entry points below, which ask every registered factory in turn, newest
// first, and answer the first socket made (null when no factory made one):
//
//   CNetworkStreamSocketPtr socket =
//       ConnectStreamSocket(peer, agent, CDataTraits::Raw(1), CNetworkAddress());
//   if (socket) socket->ConnectOrRaise(...);   // made, not yet connected
//
// A factory is a static object that lives for the whole process; making one
// registers it at the head of the list. The factories choose by the address
// family and the data traits: the usbmuxd factory takes device addresses,
// the Windows Sockets factory IP addresses with raw traits, the atom-socket
// factory its atom traits (wrapping a plain byte socket it asks the list for).
//
// The list has no lock: factories register during start-up on one thread,
// before the first socket is asked for; afterwards the list is only read.
#include <cstdint>

#include "base/tasks/control_agent.h"
#include "media/frame_ops.h"
#include "net/network_address.h"
#include "net/network_socket_fwd.h"

class CNetworkSocketFactory {
 public:
  // Registers the factory: it becomes the head, so it is asked first.
  CNetworkSocketFactory() noexcept;
  // Empties the whole list (factories go only at process exit).
  virtual ~CNetworkSocketFactory();
  CNetworkSocketFactory(const CNetworkSocketFactory&) = delete;
  CNetworkSocketFactory& operator=(const CNetworkSocketFactory&) = delete;

  // Each of the virtual operations below answers null in the base.

  // A stream socket set up for peer, not yet connected; local, unless it is
  // the none address, is bound first.
  virtual CNetworkStreamSocketPtr ConnectStreamSocket(const CNetworkAddress& peer,
                                                      const CAbstractControlAgentPtr& agent,
                                                      const CDataTraits& traits,
                                                      const CNetworkAddress& local);
  // A connected stream socket around an accepted connection.
  virtual CNetworkStreamSocketPtr MakeStreamSocketFromDescriptor(
      const CAbstractIODescriptorPtr& readDescriptor,
      const CAbstractIODescriptorPtr& writeDescriptor, const CAbstractControlAgentPtr& agent,
      const CDataTraits& traits);
  // A datagram socket; reliable asks for datagrams that are not lost.
  virtual CNetworkDatagramSocketPtr OpenDatagramSocket(bool reliable, const CNetworkAddress& local,
                                                       const CAbstractControlAgentPtr& agent,
                                                       const CNetworkAddress& defaultDestination,
                                                       const CDataTraits& traits, uint16_t family);
  virtual CNetworkConnectedDatagramSocketPtr ConnectDatagramSocket(
      bool reliable, const CNetworkAddress& peer, const CAbstractControlAgentPtr& agent,
      const CDataTraits& traits, const CNetworkAddress& local);
  virtual CNetworkDatagramSocketPtr MakeDatagramSocketFromDescriptor(
      bool reliable, const CAbstractIODescriptorPtr& readDescriptor,
      const CAbstractIODescriptorPtr& writeDescriptor, const CAbstractControlAgentPtr& agent,
      const CDataTraits& traits);
  // A listening socket bound to address; options: bits 0-15 the backlog,
  // bits 24 and 25 the address-reuse choices.
  virtual CNetworkListeningSocketPtr OpenListeningSocket(const CNetworkAddress& address,
                                                         const CAbstractControlAgentPtr& agent,
                                                         uint32_t options);

  // The factory asked after this one.
  CNetworkSocketFactory* GetNext() const noexcept { return mNext; }

 private:
  CNetworkSocketFactory* mNext;
};

// The first factory asked (the one registered last), or null.
CNetworkSocketFactory* GetNetworkSocketFactoryList() noexcept;
// Puts head in the list's place and answers the list it replaced; for tests
// that need a list of their own.
CNetworkSocketFactory* ReplaceNetworkSocketFactoryList(CNetworkSocketFactory* head) noexcept;

// The global entry points: the first socket made by a factory, or null. They
// raise nothing by themselves (a socket's constructor may raise through the
// agent).
CNetworkStreamSocketPtr ConnectStreamSocket(const CNetworkAddress& peer,
                                            const CAbstractControlAgentPtr& agent,
                                            const CDataTraits& traits,
                                            const CNetworkAddress& local);
CNetworkStreamSocketPtr MakeStreamSocketFromDescriptor(
    const CAbstractIODescriptorPtr& readDescriptor, const CAbstractIODescriptorPtr& writeDescriptor,
    const CAbstractControlAgentPtr& agent, const CDataTraits& traits);
CNetworkDatagramSocketPtr OpenDatagramSocket(bool reliable, const CNetworkAddress& local,
                                             const CAbstractControlAgentPtr& agent,
                                             const CNetworkAddress& defaultDestination,
                                             const CDataTraits& traits, uint16_t family);
CNetworkConnectedDatagramSocketPtr ConnectDatagramSocket(bool reliable, const CNetworkAddress& peer,
                                                         const CAbstractControlAgentPtr& agent,
                                                         const CDataTraits& traits,
                                                         const CNetworkAddress& local);
CNetworkDatagramSocketPtr MakeDatagramSocketFromDescriptor(
    bool reliable, const CAbstractIODescriptorPtr& readDescriptor,
    const CAbstractIODescriptorPtr& writeDescriptor, const CAbstractControlAgentPtr& agent,
    const CDataTraits& traits);
CNetworkListeningSocketPtr OpenListeningSocket(const CNetworkAddress& address,
                                               const CAbstractControlAgentPtr& agent,
                                               uint32_t options);
