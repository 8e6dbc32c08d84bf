#include "net/atoms/atom_over_socket_factory.h"

#include "net/atom_over_socket.h"
#include "base/objects/once_static.h"

template class TAtomOverStreamSocket<CSerAtomTraits, TGlobalSerializer>;
template class TAtomOverDatagramSocket<CNetworkForwardDatagramSocket, CSerAtomTraits, TGlobalSerializer>;
template class TAtomOverDatagramSocket<CNetworkForwardConnectedDatagramSocket, CSerAtomTraits,
                                       TGlobalSerializer>;
template class TAtomStreamOverConnectedDatagramSocket<CSerAtomTraits, TGlobalSerializer>;

namespace {

constinit TOnceStatic<CAtomOverSocketFactory> sFactory;

// What the factory asks the list for: plain bytes.
CDataTraits ByteTraits() { return CDataTraits::Raw(1); }

}  // namespace

template <class Traits, class Serializer>
bool TAtomOverSocketFactory<Traits, Serializer>::IsAtomTraits(const CDataTraits& traits) {
  const CDataTraits atoms = CCountedPtrFrameOps<TCountedAtom<Traits, Serializer>>::GetTraits();
  return traits.unitSize == atoms.unitSize && traits.raw == atoms.raw && traits.ops == atoms.ops;
}

template <class Traits, class Serializer>
CNetworkStreamSocketPtr TAtomOverSocketFactory<Traits, Serializer>::ConnectStreamSocket(
    const CNetworkAddress& peer, const CAbstractControlAgentPtr& agent, const CDataTraits& traits,
    const CNetworkAddress& local) {
  if (!IsAtomTraits(traits)) return nullptr;
  if (CNetworkStreamSocketPtr inner = ::ConnectStreamSocket(peer, agent, ByteTraits(), local)) {
    return new TAtomOverStreamSocket<Traits, Serializer>(inner);
  }
  if (CNetworkConnectedDatagramSocketPtr inner =
          ::ConnectDatagramSocket(true, peer, agent, ByteTraits(), local)) {
    return new TAtomStreamOverConnectedDatagramSocket<Traits, Serializer>(inner,
                                                                          kNetworkAtomPacketSize);
  }
  return nullptr;
}

template <class Traits, class Serializer>
CNetworkStreamSocketPtr TAtomOverSocketFactory<Traits, Serializer>::MakeStreamSocketFromDescriptor(
    const CAbstractIODescriptorPtr& readDescriptor, const CAbstractIODescriptorPtr& writeDescriptor,
    const CAbstractControlAgentPtr& agent, const CDataTraits& traits) {
  if (!IsAtomTraits(traits)) return nullptr;
  CNetworkStreamSocketPtr inner =
      ::MakeStreamSocketFromDescriptor(readDescriptor, writeDescriptor, agent, ByteTraits());
  if (!inner) return nullptr;
  return new TAtomOverStreamSocket<Traits, Serializer>(inner);
}

template <class Traits, class Serializer>
CNetworkDatagramSocketPtr TAtomOverSocketFactory<Traits, Serializer>::OpenDatagramSocket(
    bool reliable, const CNetworkAddress& local, const CAbstractControlAgentPtr& agent,
    const CNetworkAddress& defaultDestination, const CDataTraits& traits, uint16_t family) {
  if (!IsAtomTraits(traits)) return nullptr;
  CNetworkDatagramSocketPtr inner =
      ::OpenDatagramSocket(reliable, local, agent, defaultDestination, ByteTraits(), family);
  if (!inner) return nullptr;
  return new TAtomOverDatagramSocket<CNetworkForwardDatagramSocket, Traits, Serializer>(
      inner, kNetworkAtomPacketSize);
}

template <class Traits, class Serializer>
CNetworkConnectedDatagramSocketPtr TAtomOverSocketFactory<Traits, Serializer>::ConnectDatagramSocket(
    bool reliable, const CNetworkAddress& peer, const CAbstractControlAgentPtr& agent,
    const CDataTraits& traits, const CNetworkAddress& local) {
  if (!IsAtomTraits(traits)) return nullptr;
  CNetworkConnectedDatagramSocketPtr inner =
      ::ConnectDatagramSocket(reliable, peer, agent, ByteTraits(), local);
  if (!inner) return nullptr;
  return new TAtomOverDatagramSocket<CNetworkForwardConnectedDatagramSocket, Traits, Serializer>(
      inner, kNetworkAtomPacketSize);
}

template <class Traits, class Serializer>
CNetworkDatagramSocketPtr TAtomOverSocketFactory<Traits, Serializer>::MakeDatagramSocketFromDescriptor(
    bool reliable, const CAbstractIODescriptorPtr& readDescriptor,
    const CAbstractIODescriptorPtr& writeDescriptor, const CAbstractControlAgentPtr& agent,
    const CDataTraits& traits) {
  if (!IsAtomTraits(traits)) return nullptr;
  CNetworkDatagramSocketPtr inner = ::MakeDatagramSocketFromDescriptor(
      reliable, readDescriptor, writeDescriptor, agent, ByteTraits());
  if (!inner) return nullptr;
  // The list answers a datagram socket: wrapped as the connected kind when
  // it is one, so that its peer stays reachable.
  if (auto* connected = dynamic_cast<CNetworkConnectedDatagramSocket*>(inner.Get())) {
    return new TAtomOverDatagramSocket<CNetworkForwardConnectedDatagramSocket, Traits, Serializer>(
        CNetworkConnectedDatagramSocketPtr(connected), kNetworkAtomPacketSize);
  }
  return new TAtomOverDatagramSocket<CNetworkForwardDatagramSocket, Traits, Serializer>(
      inner, kNetworkAtomPacketSize);
}

template class TAtomOverSocketFactory<CSerAtomTraits, TGlobalSerializer>;

CAtomOverSocketFactory& GetAtomOverSocketFactory() { return sFactory.Get(); }

void InitAtomOverSocketStatics() { GetAtomOverSocketFactory(); }
