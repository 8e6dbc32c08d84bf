#pragma once
// Forward sockets of counted atoms: they sit in front of an atom push or pull
// socket, hold one reference to it, take over its traits and pass every
// request on (a missing target is E_POINTER). Sockets that watch or route
// atoms (the demultiplexer's subscriptions, the one-atom exchanges) derive
// from them.
#include "atoms/transport/counted_atom.h"
#include "sockets/core/data_socket.h"

template <class Traits, class Serializer, class Atom>
class TAtomForwardPushSocket : public CDataForwardPushSocket {
 public:
  explicit TAtomForwardPushSocket(const CDataPushSocketPtr& target) : CDataForwardPushSocket(target) {}
};

template <class Traits, class Serializer, class Deserializer, class Atom>
class TAtomForwardPullSocket : public CDataForwardPullSocket {
 public:
  explicit TAtomForwardPullSocket(const CDataPullSocketPtr& target) : CDataForwardPullSocket(target) {}
};

using CAtomForwardPushSocket = TAtomForwardPushSocket<CSerAtomTraits, TGlobalSerializer, CCountedAtom>;
using CAtomForwardPullSocket =
    TAtomForwardPullSocket<CSerAtomTraits, TGlobalSerializer, TGlobalDeserializer, CCountedAtom>;
