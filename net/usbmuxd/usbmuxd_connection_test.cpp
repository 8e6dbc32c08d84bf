// The connection to the usbmuxd service over real loopback TCP: the service
// address seam, the atom socket over it, and one exchange with a peer that
// writes raw bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "atoms/testing/atom_vectors.h"
#include "net/network_listening_socket.h"
#include "net/network_socket.h"
#include "net/network_socket_factory.h"
#include "net/usbmuxd/usbmuxd_message.h"
#include "net/usbmuxd/usbmuxd_packet.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/stream_position.h"

namespace {

using atom_test::ThrownCode;

CSocketDeadline Generous() { return CSocketDeadline::FromNowMilliseconds(60000); }

// Points the usbmuxd client at address while it lives.
struct ServiceAddressScope {
  explicit ServiceAddressScope(const CNetworkAddress& address) { SetUsbmuxdServiceAddressForTesting(&address); }
  ~ServiceAddressScope() { SetUsbmuxdServiceAddressForTesting(nullptr); }
};

std::vector<uint8_t> ReadExactlyFromMux(CNetworkStreamSocket& socket, size_t count) {
  std::vector<uint8_t> bytes(count);
  size_t got = 0;
  while (got < count) {
    CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), bytes.data() + got),
                               static_cast<int64_t>(count - got), kSeqPosition, nullptr, Generous(), nullptr, 0);
    const int64_t n = socket.Read(request);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

void WriteAll(CNetworkStreamSocket& socket, std::vector<uint8_t> bytes) {
  CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), bytes.data()), static_cast<int64_t>(bytes.size()),
                             kSeqPosition, nullptr, Generous(), nullptr, 0);
  ASSERT_EQ(socket.Write(request), static_cast<int64_t>(bytes.size()));
  socket.Flush(true);
}

TEST(UsbmuxdConnection, DefaultServiceAddress) {
  CStringBuilder text;
  text << GetUsbmuxdServiceAddress();
  EXPECT_EQ(std::string(text.GetText()), "127.0.0.1:27015");
  const CNetworkAddress elsewhere("127.0.0.1:9");
  SetUsbmuxdServiceAddressForTesting(&elsewhere);
  EXPECT_EQ(GetUsbmuxdServiceAddress().GetPort(), 9);
  SetUsbmuxdServiceAddressForTesting(nullptr);
  EXPECT_EQ(GetUsbmuxdServiceAddress().GetPort(), 27015);
}

TEST(UsbmuxdConnection, NoFactoryMeansNoSocket) {
  CNetworkSocketFactory* saved = ReplaceNetworkSocketFactoryList(nullptr);
  EXPECT_EQ(ConnectUsbmuxdSocket(nullptr, CNetworkAddress()), nullptr);
  EXPECT_EQ(ThrownCode([] { OpenUsbmuxdAtomSocket(nullptr); }), kResultPointer);
  ReplaceNetworkSocketFactoryList(saved);
}

// A "Listen" goes out as built, a "Result" split over two writes and the
// packet behind it in the same write come back one by one.
TEST(UsbmuxdConnection, ExchangeOverLoopback) {
  GetPOSIXSocketFactory();  // the system sockets' factory joins the list
  CNetworkListeningSocketPtr listener = OpenListeningSocket(CNetworkAddress("127.0.0.1:0"), nullptr, 0);
  ASSERT_NE(listener, nullptr);
  ServiceAddressScope scope(listener->GetAddress());

  CUsbmuxdAtomSocketPtr client = OpenUsbmuxdAtomSocket(nullptr);
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(client->Connect(Generous(), nullptr), 0);
  CCountedPtr<CNetworkListeningSocketSet> set(new CNetworkListeningSocketSet(nullptr, listener, nullptr));
  CAbstractIODescriptorPtr read, write;
  ASSERT_EQ(set->TryAcceptNextConnection(read, write, Generous(), nullptr), 0);
  CNetworkStreamSocketPtr service = MakeStreamSocketFromDescriptor(read, write, nullptr, CDataTraits::Raw(1));
  ASSERT_NE(service, nullptr);

  CUsbmuxdSocketPair pair(client);
  CStringBuilder listen;
  MakeUsbmuxdListenMessage(listen);
  const CUsbmuxdPacketBuffer request = MakeUsbmuxdRequestPacket(listen.GetText());
  EXPECT_EQ(pair.WriteAtom(request, nullptr, Generous()), 1);
  client->Flush(true);
  const std::vector<uint8_t> sent = ReadExactlyFromMux(*service, request.GetLength());
  EXPECT_EQ(sent, std::vector<uint8_t>(request.GetData(), request.GetData() + request.GetLength()));

  const std::string result =
      "<?xml version=\"1.0\"?><plist><dict><key>MessageType</key><string>Result</string>"
      "<key>Number</key><integer>0</integer></dict></plist>";
  const CUsbmuxdPacketBuffer replyPacket = MakeUsbmuxdRequestPacket(result.c_str());
  std::vector<uint8_t> reply(replyPacket.GetData(), replyPacket.GetData() + replyPacket.GetLength());
  reply[12] = 0x01;  // another tag than the request's: accepted all the same
  const CUsbmuxdPacketBuffer next = MakeUsbmuxdRequestPacket("next");
  WriteAll(*service, std::vector<uint8_t>(reply.begin(), reply.begin() + 10));
  // Nothing complete yet: a read that may not wait fails and keeps the bytes.
  CUsbmuxdPacketBuffer in;
  EXPECT_NE(ThrownCode([&] { pair.ReadAtom(in, nullptr, CSocketDeadline::Expired()); }), 0);
  std::vector<uint8_t> rest(reply.begin() + 10, reply.end());
  rest.insert(rest.end(), next.GetData(), next.GetData() + next.GetLength());
  WriteAll(*service, rest);

  ASSERT_EQ(ThrownCode([&] { pair.ReadAtom(in, nullptr, Generous()); }), 0);
  EXPECT_EQ(in.GetTag(), CUsbmuxdPacketLayout::Load32(reply.data() + 12));
  int32_t number = -1;
  int64_t id = 0;
  EXPECT_EQ(ParseUsbmuxdMessage(GetUsbmuxdPacketText(in).GetText(), number, id, nullptr), kUsbmuxdMessageResult);
  EXPECT_EQ(number, 0);
  ASSERT_EQ(ThrownCode([&] { pair.ReadAtom(in, nullptr, Generous()); }), 0);
  EXPECT_EQ(std::string(GetUsbmuxdPacketText(in).GetText()), "next");

  // The service closing the connection ends the next read.
  service->Close();
  EXPECT_NE(ThrownCode([&] { pair.ReadAtom(in, nullptr, Generous()); }), 0);
  client->Close();
  listener->Close();
}

}  // namespace
