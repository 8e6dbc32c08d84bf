#include "net/usbmuxd/usbmuxd_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "atoms/core/serialization_results.h"
#include "atoms/testing/atom_vectors.h"
#include "atoms/testing/byte_sockets.h"
#include "base/text/string_builder.h"
#include "sockets/core/socket_result.h"

namespace {

using atom_test::CByteSource;
using atom_test::CByteTarget;
using atom_test::ThrownCode;

using WireBytes = std::vector<uint8_t>;

void Put32(WireBytes& out, uint32_t v) {
  for (int32_t i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A packet as the service would send it: the header words as given, then
// the payload.
WireBytes Packet(uint32_t length, uint32_t tag, const std::string& payload, uint32_t version = 1, uint32_t type = 8) {
  WireBytes out;
  Put32(out, length);
  Put32(out, version);
  Put32(out, type);
  Put32(out, tag);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
WireBytes Packet(uint32_t tag, const std::string& payload) {
  return Packet(static_cast<uint32_t>(payload.size() + 16), tag, payload);
}
WireBytes Join(std::initializer_list<WireBytes> parts) {
  WireBytes out;
  for (const WireBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

uint32_t Word(const CUsbmuxdPacketBuffer& packet, int32_t index) {
  return CUsbmuxdPacketLayout::Load32(packet.GetData() + 4 * index);
}
std::string Payload(const CUsbmuxdPacketBuffer& packet) {
  return std::string(GetUsbmuxdPacketText(packet).GetText(), packet.GetPayloadSize());
}

// A reader over an in-memory byte source and a writer to an in-memory
// target, paired as a tunnel's "Connect" exchange pairs them.
struct Exchange {
  explicit Exchange(WireBytes bytes)
      : source(new CByteSource(std::move(bytes), 1)),
        target(new CByteTarget(1)),
        reader(new CUsbmuxdSerializedToAtomPullSocket(CDataPullSocketPtr(source.Get()), kSeqPosition,
                                                      kUsbmuxdPacketSizeLimit)),
        writer(new CUsbmuxdAtomToSerializedPushSocket(CDataPushSocketPtr(target.Get()), kSeqPosition, CAtomUUID())),
        pair(CDataPushSocketPtr(writer.Get()), CDataPullSocketPtr(reader.Get())) {}

  // ReadAtom's thrown code, 0 when a packet came.
  int32_t Read(CUsbmuxdPacketBuffer& out) {
    return ThrownCode([&] { pair.ReadAtom(out, nullptr, CSocketDeadline()); });
  }

  CCountedPtr<CByteSource> source;
  CCountedPtr<CByteTarget> target;
  CCountedPtr<CUsbmuxdSerializedToAtomPullSocket> reader;
  CCountedPtr<CUsbmuxdAtomToSerializedPushSocket> writer;
  CUsbmuxdSocketPair pair;
};

TEST(UsbmuxdPacket, LayoutAndDescription) {
  CUsbmuxdCountedAtom atom(kUsbmuxdRequestTag, 300);
  const uint8_t* data = atom.GetData();
  EXPECT_EQ(CUsbmuxdPacketLayout::Load32(data), 316u);
  EXPECT_EQ(CUsbmuxdPacketLayout::Load32(data + 4), 1u);
  EXPECT_EQ(CUsbmuxdPacketLayout::Load32(data + 8), 8u);
  EXPECT_EQ(CUsbmuxdPacketLayout::Load32(data + 12), kUsbmuxdRequestTag);
  CStringBuilder text;
  atom.GetRef().Print(text);
  EXPECT_EQ(std::string(text.GetText()), "[AtomSize:300 CustomCode:1140850736]");
  CUsbmuxdCountedAtom plain(0, 300);
  CStringBuilder plainText;
  plain.Print(plainText);
  EXPECT_EQ(std::string(plainText.GetText()), "[Atom:[AtomSize:300]]");

  CUsbmuxdAtom empty;
  empty.InitAtom(0);
  EXPECT_EQ(CUsbmuxdPacketLayout::GetTotalSize(empty.GetData()), 16u);
  EXPECT_EQ(CUsbmuxdPacketLayout::Load32(empty.GetData() + 8), 8u);
}

TEST(UsbmuxdPacket, Buffer) {
  const CUsbmuxdPacketBuffer empty;
  EXPECT_TRUE(empty.IsInline());
  EXPECT_EQ(empty.GetCapacity(), 16);
  EXPECT_EQ(Word(empty, 0), 16u);
  EXPECT_EQ(Word(empty, 1), 1u);
  EXPECT_EQ(Word(empty, 2), 8u);
  EXPECT_EQ(Word(empty, 3), 0u);

  // Eight text bytes fit the 24-byte inline area; nine take a block.
  CUsbmuxdPacketBuffer eight = MakeUsbmuxdRequestPacket("12345678");
  EXPECT_TRUE(eight.IsInline());
  EXPECT_EQ(eight.GetCapacity(), 24);
  CUsbmuxdPacketBuffer nine = MakeUsbmuxdRequestPacket("123456789");
  EXPECT_FALSE(nine.IsInline());
  EXPECT_EQ(nine.GetCapacity(), 25);
  EXPECT_EQ(Word(nine, 0), 25u);
  EXPECT_EQ(Word(nine, 3), kUsbmuxdRequestTag);
  EXPECT_EQ(Payload(nine), "123456789");

  // Copies and moves keep the packet; the moved-from buffer is empty again.
  CUsbmuxdPacketBuffer copy(nine);
  EXPECT_EQ(Payload(copy), "123456789");
  CUsbmuxdPacketBuffer moved(std::move(nine));
  EXPECT_EQ(Payload(moved), "123456789");
  EXPECT_EQ(nine.GetLength(), 16u);
  copy = eight;
  EXPECT_EQ(Payload(copy), "12345678");

  // A view reads bytes it does not own; a copy of it owns them.
  const WireBytes bytes = Packet(kUsbmuxdRequestTag, "viewed");
  CUsbmuxdPacketBuffer view;
  view.AttachView(bytes.data());
  EXPECT_TRUE(view.IsView());
  EXPECT_EQ(Payload(view), "viewed");
  CUsbmuxdPacketBuffer owned(view);
  EXPECT_FALSE(owned.IsView());
  EXPECT_EQ(Payload(owned), "viewed");

  // A header that claims more than the buffer holds gives only what is there.
  CUsbmuxdPacketBuffer liar = MakeUsbmuxdRequestPacket("abc");
  CUsbmuxdPacketLayout::Store32(liar.GetData(), 1000);
  EXPECT_EQ(std::string(GetUsbmuxdPacketText(liar).GetText()), "abc");
}

TEST(UsbmuxdPacket, WriteSendsThePacketAsBuilt) {
  Exchange exchange({});
  const CUsbmuxdPacketBuffer request = MakeUsbmuxdRequestPacket("<plist/>");
  EXPECT_EQ(exchange.pair.WriteAtom(request, nullptr, CSocketDeadline()), 1);
  EXPECT_EQ(exchange.target->written, Packet(kUsbmuxdRequestTag, "<plist/>"));
  // A failing target reaches the caller as a thrown code.
  exchange.target->script.push_back(atom_test::Answer{3, kSocketIOError});
  EXPECT_EQ(ThrownCode([&] { exchange.pair.WriteAtom(request, nullptr, CSocketDeadline()); }), kSocketIOError);
  // A length word that claims more than the buffer holds is refused, not
  // read past the buffer's end.
  CUsbmuxdPacketBuffer liar = MakeUsbmuxdRequestPacket("abc");
  CUsbmuxdPacketLayout::Store32(liar.GetData(), 4096);
  EXPECT_EQ(ThrownCode([&] { exchange.pair.WriteAtom(liar, nullptr, CSocketDeadline()); }), kSocketParameterError);
}

// Lengths 0 to 16 all give a packet without payload whose length reads 16;
// the reader asks for no payload bytes, so the next packet stays unread.
TEST(UsbmuxdPacket, ShortLengthsCarryNoPayload) {
  for (uint32_t length = 0; length <= 16; ++length) {
    SCOPED_TRACE(length);
    const WireBytes first = Packet(length, 0x1234, "");
    Exchange exchange(Join({first, Packet(77, "next")}));
    CUsbmuxdPacketBuffer out;
    ASSERT_EQ(exchange.Read(out), 0);
    EXPECT_EQ(out.GetLength(), 16u);
    EXPECT_EQ(Word(out, 0), 16u);
    EXPECT_EQ(out.GetTag(), 0x1234u);
    EXPECT_EQ(out.GetPayloadSize(), 0u);
    EXPECT_EQ(exchange.source->offset, 16u);
    EXPECT_EQ(exchange.source->calls, 1);
    ASSERT_EQ(exchange.Read(out), 0);
    EXPECT_EQ(Payload(out), "next");
  }
}

TEST(UsbmuxdPacket, ReceivedHeaderIsNormalised) {
  // Version 2 and type 3 are handed on as 1 and 8; the tag is kept, whatever
  // the request's was.
  Exchange exchange(Packet(16 + 5, 0xCAFE, "hello", 2, 3));
  CUsbmuxdPacketBuffer out;
  ASSERT_EQ(exchange.Read(out), 0);
  EXPECT_EQ(Word(out, 0), 21u);
  EXPECT_EQ(Word(out, 1), 1u);
  EXPECT_EQ(Word(out, 2), 8u);
  EXPECT_EQ(out.GetTag(), 0xCAFEu);
  EXPECT_EQ(Payload(out), "hello");
}

TEST(UsbmuxdPacket, SizeLimit) {
  {
    // Exactly the limit is read.
    const uint32_t limit = static_cast<uint32_t>(kUsbmuxdPacketSizeLimit);
    WireBytes bytes = Packet(limit, 1, "");
    bytes.resize(limit, 'x');
    Exchange exchange(std::move(bytes));
    CUsbmuxdPacketBuffer out;
    ASSERT_EQ(exchange.Read(out), 0);
    EXPECT_EQ(out.GetLength(), limit);
    EXPECT_EQ(out.GetPayload()[limit - 17], 'x');
  }
  for (uint32_t length : {static_cast<uint32_t>(kUsbmuxdPacketSizeLimit) + 1, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    Exchange exchange(Join({Packet(length, 1, "abc"), Packet(1, "later")}));
    CUsbmuxdPacketBuffer out;
    EXPECT_EQ(exchange.Read(out), kSerAtomTooLarge);
    // The reader does not recover: the stream's framing is lost.
    EXPECT_EQ(exchange.Read(out), kSerAtomTooLarge);
    EXPECT_EQ(exchange.source->offset, 16u);
  }
}

TEST(UsbmuxdPacket, IdentityAnnouncementsAreNotDelivered) {
  WireBytes uuid(16, 0xAB);
  const std::string identity = std::string(reinterpret_cast<const char*>(Packet(32, 0x44000013, "").data()), 16) +
                               std::string(uuid.begin(), uuid.end());
  Exchange exchange(Join({Packet(0x61554944, identity), Packet(9, "after")}));
  CUsbmuxdPacketBuffer out;
  ASSERT_EQ(exchange.Read(out), 0);
  EXPECT_EQ(out.GetTag(), 9u);
  EXPECT_EQ(Payload(out), "after");

  // An announcement without an identity item first is a layout error.
  Exchange broken(Join({Packet(0x61554944, "not an identity item"), Packet(9, "after")}));
  EXPECT_EQ(broken.Read(out), kSerLayoutError);
}

// A packet split over several arrivals: each read that ends short throws the
// byte socket's code and delivers nothing; the read after the last byte
// delivers the packet. The same for the payload, and for two packets in one
// arrival.
TEST(UsbmuxdPacket, SplitAndJoinedArrivals) {
  struct Case {
    const char* name;
    std::vector<atom_test::Answer> script;   // per source call
    std::vector<int32_t> thrown;  // per ReadAtom until the first packet
  };
  const std::vector<Case> cases = {
      {"header split, time-out", {{5, kSocketTimedOut}}, {kSocketTimedOut, 0}},
      {"header split twice", {{1, kSocketTimedOut}, {14, kSocketTimedOut}}, {kSocketTimedOut, kSocketTimedOut, 0}},
      {"header split, end of data", {{15, kResultSuccess}}, {kSocketEndOfStream, 0}},
      {"payload split", {{16, kResultSuccess}, {3, kSocketTimedOut}}, {kSocketTimedOut, 0}},
      {"payload split, end of data", {{-1, kResultSuccess}, {2, kResultSuccess}}, {kSocketEndOfStream, 0}},
      {"whole", {}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WireBytes first = Packet(0x44000030, "first packet");
    const WireBytes second = Packet(2, "second");
    Exchange exchange(Join({first, second}));
    exchange.source->script.assign(c.script.begin(), c.script.end());
    CUsbmuxdPacketBuffer out;
    for (size_t i = 0; i < c.thrown.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(exchange.Read(out), c.thrown[i]);
    }
    EXPECT_EQ(Payload(out), "first packet");
    EXPECT_EQ(exchange.source->offset, first.size());  // the second packet is not touched
    ASSERT_EQ(exchange.Read(out), 0);
    EXPECT_EQ(out.GetTag(), 2u);
    EXPECT_EQ(Payload(out), "second");
    EXPECT_NE(exchange.Read(out), 0);  // nothing more
  }
}

TEST(UsbmuxdPacket, PairNeedsBothSockets) {
  EXPECT_EQ(ThrownCode([] { CUsbmuxdSocketPair pair(nullptr, nullptr); }), kResultPointer);
  EXPECT_EQ(ThrownCode([] { CUsbmuxdSocketPair pair{CUsbmuxdAtomSocketPtr()}; }), kResultPointer);
}

}  // namespace
