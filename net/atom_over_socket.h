#pragma once
// Atom network sockets: network sockets whose frames are counted atoms.
// Each wraps a byte-level network socket (its inner socket) together with a
// writer and a reader of one of the two wire forms; reading returns whole
// atoms, writing sends them, and every other network operation (addresses,
// options, connecting, shutting down, closing) goes to the inner socket.
//
//   TAtomOverStreamSocket                    stream form over a byte stream
//   TAtomOverDatagramSocket<Base>            packet form over datagrams;
//                                            Base is the forward datagram
//                                            or connected datagram socket
//   TAtomStreamOverConnectedDatagramSocket   a stream socket carrying the
//                                            packet form over a connected
//                                            datagram socket
//
// Nobody makes them by class: the atom socket factory (atom_over_socket_factory.h)
// wraps what the byte-level factories make when a caller asks the factory
// list for counted-atom traits.
//
// An atom socket is used through its pull and push parts only: the byte-level
// Receive/Send (ReceiveFrom/SendTo) answer 0x8C000005. The reader and the
// writer share no state, so one thread may read while another writes; two
// threads must not both read (or both write).
#include <cstdint>
#include <utility>

#include "atoms/transport/atom_packet_sockets.h"
#include "atoms/transport/atom_stream_sockets.h"
#include "atoms/transport/counted_atom.h"
#include "net/network_forward_socket.h"
#include "net/system_sockets/posix_socket.h"
#include "sockets/core/socket_result.h"
#include "sockets/filters/packet_adapter_socket.h"

// Packets of the datagram atom sockets the factory makes: 512 units, 472 of
// them payload with byte units.
inline constexpr int64_t kNetworkAtomPacketSize = 512;

namespace atom_net {

// The inner socket, when given (E_POINTER otherwise) and when its units are
// a power of two of at most 8 bytes of raw elements (kSocketParameterError
// otherwise).
template <class Inner>
Inner& RequireByteSocket(const CCountedPtr<Inner>& inner) {
  if (!inner) ThrowIfFailed(kResultPointer);
  if (!atom_stream::IsByteSocketTraits(inner->GetDataTraits())) ThrowIfFailed(kSocketParameterError);
  return *inner;
}

// The stream form's writer and reader over a byte stream socket.
template <class Traits, class Serializer>
struct TStreamFormParts {
  using Writer = TAtomToSerializedPushSocket<Traits, Serializer>;
  using Reader = TSerializedToAtomPullSocket<Traits, Serializer>;

  static CCountedPtr<Writer> MakeWriter(const CNetworkStreamSocketPtr& inner) {
    return CCountedPtr<Writer>(
        new Writer(CDataPushSocketPtr(&RequireByteSocket(inner)), kSeqPosition, CAtomUUID()));
  }
  // A system stream socket reads ahead for the reader: an atom's header and
  // payload, and the atoms behind them, then come from one receive. Every
  // read of an atom socket first takes what is there and waits only when
  // nothing is, so bytes held by the read-ahead are never waited for.
  static CCountedPtr<Reader> MakeReader(const CNetworkStreamSocketPtr& inner) {
    CCountedPtr<Reader> reader(new Reader(CDataPullSocketPtr(&RequireByteSocket(inner)), kSeqPosition,
                                          kNetworkAtomSizeLimit));
    if (auto* system = dynamic_cast<CPOSIXSocket*>(inner.Get())) system->SetReadAhead(true);
    return reader;
  }
};

// The packet form's writer and reader over a datagram socket; the reader
// sees the datagrams through a packet adapter that holds one packet and
// serves one a read.
template <class Traits, class Serializer>
struct TPacketFormParts {
  using Writer = TAtomToPacketizedPushSocket<Traits, Serializer>;
  using Reader = TPacketizedToAtomPullSocket<Traits, Serializer>;

  template <class Inner>
  static CCountedPtr<Writer> MakeWriter(const CCountedPtr<Inner>& inner, int64_t packetSize) {
    return CCountedPtr<Writer>(new Writer(CDataPushSocketPtr(&RequireByteSocket(inner)), packetSize,
                                          CAtomUUID(), 0, kSeqPosition));
  }
  template <class Inner>
  static CCountedPtr<Reader> MakeReader(const CCountedPtr<Inner>& inner, int64_t packetSize) {
    using Adapter = TPacketAdapterSocket<CDataForwardPullSocket>;
    CCountedPtr<Adapter> adapter(
        new Adapter(CDataPullSocketPtr(&RequireByteSocket(inner)), packetSize, kSeqPosition));
    // One datagram a read, taken as one packet: a datagram that is no
    // packet costs itself only, never the packets after it.
    adapter->SetOnePacketPerRead(true);
    CCountedPtr<Reader> reader(new Reader(adapter.Get(), packetSize, CAtomUUID(), kSeqPosition, nullptr));
    reader->SetPacketPerRead(true);
    return reader;
  }
};

// The pull and push parts of every atom socket: the form's reader and
// writer on the caller's request.
template <class Base, class Form>
class TAtomSocketParts : public Base {
 public:
  static CDataTraits GetAtomTraits() { return Form::Writer::GetAtomTraits(); }

 protected:
  template <class... BaseArgs>
  TAtomSocketParts(CCountedPtr<typename Form::Writer> writer, CCountedPtr<typename Form::Reader> reader,
                   BaseArgs&&... baseArgs)
      : Base(std::forward<BaseArgs>(baseArgs)...), mWriter(std::move(writer)), mReader(std::move(reader)) {}

  int64_t DoRead(CDataSocketRequest& request) override { return mReader->Read(request); }
  int64_t DoGetLength() override { return kSeqPosition; }
  int64_t DoWrite(CDataSocketRequest& request) override { return mWriter->Write(request); }
  // Completes the atom in progress, then flushes the inner socket.
  int32_t DoFlush(bool complete) override { return mWriter->Flush(complete); }

 private:
  CCountedPtr<typename Form::Writer> mWriter;
  CCountedPtr<typename Form::Reader> mReader;
};

// The byte-level stream operations of an atom socket: refused.
template <class Base>
class TAtomStreamRefusals : public Base {
 public:
  UlqResult Receive(int64_t& count, CAbstractIODescriptorPtr&, CSidebandList&, const CFramePointer&,
                    int64_t) override {
    count = 0;
    return kSocketStateError;
  }
  UlqResult Send(int64_t& count, CAbstractIODescriptorPtr&, CSidebandList&, const CFramePointer&,
                 int64_t) override {
    count = 0;
    return kSocketStateError;
  }

 protected:
  using Base::Base;
};

}  // namespace atom_net

template <class Traits, class Serializer = TGlobalSerializer>
class TAtomOverStreamSocket
    : public atom_net::TAtomStreamRefusals<atom_net::TAtomSocketParts<
          CNetworkForwardStreamSocket, atom_net::TStreamFormParts<Traits, Serializer>>> {
 public:
  using Form = atom_net::TStreamFormParts<Traits, Serializer>;

  // Takes a reference to inner, a byte stream socket (E_POINTER when null,
  // kSocketParameterError when its units are unfit). Atoms above 40 MiB,
  // header included, are refused on reading with 0x8C010005.
  explicit TAtomOverStreamSocket(const CNetworkStreamSocketPtr& inner)
      : TAtomOverStreamSocket::TAtomStreamRefusals(Form::MakeWriter(inner), Form::MakeReader(inner), inner,
                                                   atom_net::RequireByteSocket(inner).GetKind(),
                                                   TAtomOverStreamSocket::GetAtomTraits()) {}
};

// Base: CNetworkForwardDatagramSocket or CNetworkForwardConnectedDatagramSocket.
template <class Base, class Traits, class Serializer = TGlobalSerializer>
class TAtomOverDatagramSocket
    : public atom_net::TAtomSocketParts<Base, atom_net::TPacketFormParts<Traits, Serializer>> {
 public:
  using Form = atom_net::TPacketFormParts<Traits, Serializer>;
  using InnerPtr = typename Base::InnerPtr;

  // Takes a reference to inner, a byte datagram socket (E_POINTER when null,
  // kSocketParameterError when its units or the packet size are unfit);
  // packets are packetSize units long.
  TAtomOverDatagramSocket(const InnerPtr& inner, int64_t packetSize)
      : TAtomOverDatagramSocket::TAtomSocketParts(Form::MakeWriter(inner, packetSize),
                                                  Form::MakeReader(inner, packetSize), inner,
                                                  atom_net::RequireByteSocket(inner).GetKind(),
                                                  TAtomOverDatagramSocket::GetAtomTraits()) {}

  UlqResult ReceiveFrom(int64_t& count, CNetworkAddress&, CSidebandList&, CAbstractIODescriptorPtr&,
                        const CFramePointer&, int64_t) override {
    count = 0;
    return kSocketStateError;
  }
  UlqResult SendTo(int64_t& count, const CNetworkAddress&, CSidebandList&, CAbstractIODescriptorPtr&,
                   const CFramePointer&, int64_t) override {
    count = 0;
    return kSocketStateError;
  }
};

// A stream socket whose atoms travel in the packet form over a connected
// datagram socket. Its connected-socket operations go to the inner socket,
// one by one, and its peer address follows the inner socket's.
template <class Traits, class Serializer = TGlobalSerializer>
class TAtomStreamOverConnectedDatagramSocket
    : public atom_net::TAtomStreamRefusals<atom_net::TAtomSocketParts<
          CNetworkStreamOverConnectedDatagramForward, atom_net::TPacketFormParts<Traits, Serializer>>> {
 public:
  using Form = atom_net::TPacketFormParts<Traits, Serializer>;

  // As TAtomOverDatagramSocket.
  TAtomStreamOverConnectedDatagramSocket(const CNetworkConnectedDatagramSocketPtr& inner,
                                         int64_t packetSize)
      : TAtomStreamOverConnectedDatagramSocket::TAtomStreamRefusals(
            Form::MakeWriter(inner, packetSize), Form::MakeReader(inner, packetSize), inner,
            Inner(inner).GetKind(), Inner(inner).GetAgent(), Inner(inner).GetReadDescriptor(),
            Inner(inner).GetWriteDescriptor(), TAtomStreamOverConnectedDatagramSocket::GetAtomTraits(),
            Inner(inner).GetAddress(), Inner(inner).IsConnected()) {
    this->mPeerAddress = inner->GetPeerAddress();
  }

 private:
  static CNetworkConnectedDatagramSocket& Inner(const CNetworkConnectedDatagramSocketPtr& inner) {
    return atom_net::RequireByteSocket(inner);
  }
};

// The streaming protocol's instances.
using CAtomOverStreamSocket = TAtomOverStreamSocket<CSerAtomTraits, TGlobalSerializer>;
using CAtomOverDatagramSocket =
    TAtomOverDatagramSocket<CNetworkForwardDatagramSocket, CSerAtomTraits, TGlobalSerializer>;
using CAtomOverConnectedDatagramSocket =
    TAtomOverDatagramSocket<CNetworkForwardConnectedDatagramSocket, CSerAtomTraits, TGlobalSerializer>;
using CAtomStreamOverConnectedDatagramSocket =
    TAtomStreamOverConnectedDatagramSocket<CSerAtomTraits, TGlobalSerializer>;

extern template class TAtomOverStreamSocket<CSerAtomTraits, TGlobalSerializer>;
extern template class TAtomOverDatagramSocket<CNetworkForwardDatagramSocket, CSerAtomTraits,
                                              TGlobalSerializer>;
extern template class TAtomOverDatagramSocket<CNetworkForwardConnectedDatagramSocket, CSerAtomTraits,
                                              TGlobalSerializer>;
extern template class TAtomStreamOverConnectedDatagramSocket<CSerAtomTraits, TGlobalSerializer>;
