// The handshake as peers run it: every atom goes through the stream form
// over byte sockets, the client's sockets behind atom forward sockets.
#include <vector>

#include "atoms/handshake/atom_handshake.h"
#include "atoms/testing/atom_vectors.h"
#include "atoms/testing/byte_sockets.h"
#include "atoms/transport/atom_forward_sockets.h"
#include "atoms/transport/atom_stream_sockets.h"
#include "gtest/gtest.h"

namespace {

using atom_test::Bytes;
using atom_test::CByteSource;
using atom_test::CByteTarget;
using atom_test::ThrownCode;
using atom_test::ToHex;

// Sends one atom in stream form through socket; answers the request's result.
template <class Storage>
UlqResult Send(CDataPushSocket& socket, const Storage& atom) {
  CCountedPtr<CCountedAtom> counted(new CCountedAtom(atom.GetCode(), atom.GetPayloadSize(), atom.GetPayload()));
  CCountedAtom* frames[1] = {counted.Get()};
  CDataSocketRequest request(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(frames)), 1,
                             kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  socket.Write(request);
  return request.result;
}

// Receives one atom in stream form from socket.
CCountedPtr<CCountedAtom> Receive(CDataPullSocket& socket) {
  CFrameArray slots;
  CFrameArray::Allocate(slots, CFramePointer(MakeCountedAtomTraits(), nullptr), 1, true);
  CDataSocketRequest request(slots, 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(socket.Read(request), 1);
  return CCountedPtr<CCountedAtom>(reinterpret_cast<CCountedAtom**>(slots.data)[0]);
}

TEST(AtomHandshakeStream, ConversationOverTheStreamForm) {
  const CAtomHandshakeKey key("Tarnix-T3s");
  const CAtomHandshakeVersions greeter{7, 3, 9, 0b11};
  const CAtomHandshakeVersions client{5, 6, 8, 0};

  // Greeter to client.
  CCountedPtr<CByteTarget> toClient(new CByteTarget(1));
  CAtomToSerializedPushSocket greeterOut(toClient.Get(), kSeqPosition, CAtomUUID{});
  int64_t challenge = 0;
  CSerAtomPlainBuffer hello;
  MakeHandshakeHello(greeter, hello, challenge);
  ASSERT_EQ(Send(greeterOut, hello), 0);

  CCountedPtr<CByteSource> clientIn(new CByteSource(toClient->written, 1));
  CAtomForwardPullSocket clientReader(new CSerializedToAtomPullSocket(clientIn.Get(), kSeqPosition, kNetworkAtomSizeLimit));
  const CCountedPtr<CCountedAtom> receivedHello = Receive(clientReader);
  ASSERT_NE(receivedHello.Get(), nullptr);
  CSerAtom request;
  request.InitAtom(MakeAtomCode("Msg1"));
  request.AppendTextItem("first message");
  CSerAtomPlainBuffer login;
  ASSERT_EQ(client.AnswerHello(login, receivedHello->GetRef(), 1, request.GetRef(), key), 0);

  // Client to greeter.
  CCountedPtr<CByteTarget> toGreeter(new CByteTarget(1));
  CAtomForwardPushSocket clientWriter(new CAtomToSerializedPushSocket(toGreeter.Get(), kSeqPosition, CAtomUUID{}));
  ASSERT_EQ(Send(clientWriter, login), 0);
  CCountedPtr<CByteSource> greeterIn(new CByteSource(toGreeter->written, 1));
  CSerializedToAtomPullSocket greeterReader(greeterIn.Get(), kSeqPosition, kNetworkAtomSizeLimit);
  CSerAtom payload;
  int32_t operation = -5;
  ASSERT_EQ(CheckHandshakeLogin(greeter, payload, operation, challenge, Receive(greeterReader)->GetRef(), key), 0);
  EXPECT_EQ(operation, 1);
  EXPECT_EQ(ToHex(payload.GetData(), payload.GetTotalSize()), ToHex(request.GetData(), request.GetTotalSize()));

  // The welcome, with the greeter's own first message.
  CSerAtom answer;
  answer.InitAtom(MakeAtomCode("Msg2"));
  CSerAtomPlainBuffer welcome;
  WriteHandshakeWelcome(welcome, 0, answer.GetRef());
  toClient->written.clear();
  ASSERT_EQ(Send(greeterOut, welcome), 0);
  clientIn->bytes = toClient->written;
  clientIn->offset = 0;
  CSerAtom received;
  EXPECT_EQ(ReadHandshakeReply(received, Receive(clientReader)->GetRef()), 0);
  EXPECT_EQ(received.GetCode(), MakeAtomCode("Msg2"));
}

TEST(AtomForwardSockets, NeedATarget) {
  EXPECT_EQ(ThrownCode([] { CAtomForwardPushSocket s(nullptr); }), kResultPointer);
  EXPECT_EQ(ThrownCode([] { CAtomForwardPullSocket s(nullptr); }), kResultPointer);
  CCountedPtr<CByteTarget> bytes(new CByteTarget(1));
  CAtomForwardPushSocket forward(new CAtomToSerializedPushSocket(bytes.Get(), kSeqPosition, CAtomUUID{}));
  EXPECT_TRUE(IsCountedAtomTraits(forward.GetTraits()));
}

}  // namespace
