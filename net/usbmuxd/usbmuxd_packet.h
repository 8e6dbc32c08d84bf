#pragma once
// usbmuxd packets and the connection to the usbmuxd service.
//
// A packet is a 16-byte little-endian header and a payload (the XML
// property-list text of a message):
//
//   offset 0   uint32 length of the whole packet, header included
//   offset 4   uint32 version (1 when sent; not examined on receipt)
//   offset 8   uint32 message type (8, XML property list; not examined)
//   offset 12  uint32 tag (0x44000030 on every request; any on a reply)
//   offset 16  payload, length - 16 bytes
//
// The stream is not parsed by hand: a packet is an atom of the atom layer
// whose header is the usbmuxd header and whose code is the tag, so the
// generic atom readers and writers find packet boundaries, enforce the size
// limit and resume partial reads. CUsbmuxdPacketLayout is that layout.
//
// One request/reply exchange:
//
//   CUsbmuxdSocketPair pair(atomSocket);                // or the second form
//   CStringBuilder text;
//   MakeUsbmuxdListenMessage(text);
//   pair.WriteAtom(MakeUsbmuxdRequestPacket(text.GetText()), agent, deadline);
//   CUsbmuxdPacketBuffer reply;
//   pair.ReadAtom(reply, agent, deadline);              // throws on failure
//   CStringBuilder replyText = GetUsbmuxdPacketText(reply);
#include <cstdint>
#include <cstring>

#include "atoms/core/atom_uuid.h"
#include "atoms/core/ser_atom.h"
#include "atoms/core/ser_atom_layout.h"
#include "atoms/transport/atom_forward_sockets.h"
#include "atoms/transport/atom_stream_sockets.h"
#include "atoms/transport/counted_atom.h"
#include "base/tasks/control_agent.h"
#include "net/atom_over_socket.h"
#include "net/network_address.h"
#include "net/network_socket_fwd.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/data_socket_request.h"

class CStringBuilder;

// The tag of every request the system sends (the atom layer's text-item
// code).
inline constexpr uint32_t kUsbmuxdRequestTag = 0x44000030;
inline constexpr uint32_t kUsbmuxdVersion = 1;
inline constexpr uint32_t kUsbmuxdMessageTypePlist = 8;
// Packets above this size, header included, are refused on reading.
inline constexpr int32_t kUsbmuxdPacketSizeLimit = 0x2800000;  // 41,943,040
// The request flags of every exchange: every failure reaches the caller as a
// thrown result code.
inline constexpr uint32_t kUsbmuxdExchangeFlags = 127;
// Where the usbmuxd service listens.
inline constexpr const char* kUsbmuxdServiceAddress = "127.0.0.1:27015";

// The usbmuxd header as an atom layout: 16 bytes, the size is the length
// word (header included, raised to 16), the code is the tag. Every write of
// a length or a code also writes version 1 and message type 8, so every
// packet handed out or sent carries them.
struct CUsbmuxdPacketLayout {
  static constexpr uint32_t kHeaderSize = 16;
  // A length of 2^31 or more cannot be held.
  static constexpr uint64_t kSizeLimit = 0x80000000u;

  static uint32_t GetLength(const uint8_t* packet) { return Load32(packet); }
  static uint32_t GetCode(const uint8_t* packet) { return Load32(packet + 12); }
  // length - 16, or 0 for a length below 16.
  static uint32_t GetPayloadSize(const uint8_t* packet) {
    const uint32_t length = GetLength(packet);
    return length > kHeaderSize ? length - kHeaderSize : 0;
  }
  // max(length, 16).
  static uint64_t GetTotalSize(const uint8_t* packet) {
    const uint32_t length = GetLength(packet);
    return length > kHeaderSize ? length : kHeaderSize;
  }
  static void SetCode(uint8_t* packet, uint32_t code) {
    Store32(packet + 12, code);
    SetFixedWords(packet);
  }
  static void SetPayloadSize(uint8_t* packet, uint32_t size) {
    Store32(packet, size + kHeaderSize);
    SetFixedWords(packet);
  }
  // {16, 1, 8, 0}: no payload, code 0.
  static void InitEmpty(uint8_t* packet) {
    Store32(packet, kHeaderSize);
    Store32(packet + 12, 0);
    SetFixedWords(packet);
  }
  // "[AtomSize:<payload> CustomCode:<tag>]", without the code part for tag 0.
  static void Print(CStringBuilder& text, const uint8_t* packet);

  static void SetFixedWords(uint8_t* packet) {
    Store32(packet + 4, kUsbmuxdVersion);
    Store32(packet + 8, kUsbmuxdMessageTypePlist);
  }
  static uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
};

// The atom traits of usbmuxd packets and the atom-layer instances on them.
using CUsbmuxdAtomTraits = TSerExtendedAtomTraits<CUsbmuxdPacketLayout, CAtomUUID, 56, 0, USRMallocAllocator>;
using CUsbmuxdPacketRef = TSerAtomRef<CUsbmuxdPacketLayout>;
using CUsbmuxdAtom = TSerAtom<CUsbmuxdAtomTraits, TGlobalSerializer>;
using CUsbmuxdCountedAtom = TCountedAtom<CUsbmuxdAtomTraits, TGlobalSerializer>;
using CUsbmuxdAtomToSerializedPushSocket = TAtomToSerializedPushSocket<CUsbmuxdAtomTraits, TGlobalSerializer>;
using CUsbmuxdSerializedToAtomPullSocket = TSerializedToAtomPullSocket<CUsbmuxdAtomTraits, TGlobalSerializer>;
using CUsbmuxdAtomSocket = TAtomOverStreamSocket<CUsbmuxdAtomTraits, TGlobalSerializer>;
using CUsbmuxdAtomSocketPtr = CCountedPtr<CUsbmuxdAtomSocket>;
extern template class TAtomOverStreamSocket<CUsbmuxdAtomTraits, TGlobalSerializer>;
using CUsbmuxdAtomForwardPushSocket =
    TAtomForwardPushSocket<CUsbmuxdAtomTraits, TGlobalSerializer, CUsbmuxdCountedAtom>;
using CUsbmuxdAtomForwardPullSocket =
    TAtomForwardPullSocket<CUsbmuxdAtomTraits, TGlobalSerializer, TGlobalDeserializer, CUsbmuxdCountedAtom>;

// The data traits of usbmuxd atom sockets: unit size 8, object elements,
// the frame operations of CUsbmuxdCountedAtom.
CDataTraits MakeUsbmuxdAtomTraits();

// One packet by value, header first. Up to 24 bytes live inline; a larger
// packet takes one heap block of exactly its size. An empty buffer holds
// {16, 1, 8, 0} inline with capacity 16. Capacity 0 with data means a view of
// bytes the buffer does not own.
class CUsbmuxdPacketBuffer {
 public:
  static constexpr int32_t kInlineSize = 24;

  CUsbmuxdPacketBuffer() noexcept;
  CUsbmuxdPacketBuffer(const CUsbmuxdPacketBuffer& other);
  CUsbmuxdPacketBuffer(CUsbmuxdPacketBuffer&& other) noexcept;
  CUsbmuxdPacketBuffer& operator=(const CUsbmuxdPacketBuffer& other);
  CUsbmuxdPacketBuffer& operator=(CUsbmuxdPacketBuffer&& other) noexcept;
  ~CUsbmuxdPacketBuffer();

  uint8_t* GetData() const { return mData; }
  int32_t GetCapacity() const { return mCapacity; }
  bool IsInline() const { return mData == mInline; }
  bool IsView() const { return mCapacity == 0 && mData != nullptr; }

  // Makes the capacity exactly size (16 at least); the first bytes survive.
  // Throws kResultOutOfMemory when the block cannot be had; a size above
  // INT32_MAX is kSocketParameterError.
  void Resize(int64_t size);
  // Back to the empty packet {16, 1, 8, 0}.
  void Reset();
  // Views bytes it does not own (at least a 16-byte header; the caller keeps
  // them alive and in bounds).
  void AttachView(const uint8_t* packet);

  // The length word raised to 16; 0 for a buffer with no data.
  uint32_t GetLength() const;
  uint32_t GetTag() const;
  uint32_t GetPayloadSize() const;
  const uint8_t* GetPayload() const { return mData + CUsbmuxdPacketLayout::kHeaderSize; }

 private:
  void FreeBlock() noexcept;

  uint8_t* mData;
  int32_t mCapacity;
  alignas(8) uint8_t mInline[kInlineSize];
};

// The request packet of a message text: {length + 16, 1, 8, 0x44000030} and
// the text without its terminator.
CUsbmuxdPacketBuffer MakeUsbmuxdRequestPacket(const char* text);

// The payload as text (none when the length is below 16 or the buffer holds
// nothing).
CStringBuilder GetUsbmuxdPacketText(const CUsbmuxdPacketBuffer& packet);

// The Result number of the reply to a request; throws kResultFail when the
// reply holds no Result message.
int32_t GetUsbmuxdReplyResult(const CUsbmuxdPacketBuffer& reply);

// Writes a copy of the packet (header normalised, the buffer's tag kept) to
// an atom push socket under the request; answers the request's count (its
// flags decide whether a failure is raised).
int64_t WritePacketAtom(CDataPushSocket& socket, CDataSocketRequest& request,
                        const CUsbmuxdPacketBuffer& packet);
// Reads one packet from an atom pull socket into out (length raised to 16,
// version 1, type 8, the received tag, the payload). Without a packet the
// request is finished (raising under its flags) and out holds the empty
// packet.
void ReadPacketAtom(CDataPullSocket& socket, CUsbmuxdPacketBuffer& out, CDataSocketRequest& request);

// The two sockets of a one-packet exchange. Made with flags 127, so every
// failure of WriteAtom or ReadAtom is thrown.
template <class Traits, class Serializer = TGlobalSerializer>
class TAtomSocketPair {
 public:
  using PushSocket = TAtomForwardPushSocket<Traits, Serializer, TCountedAtom<Traits, Serializer>>;
  using PullSocket =
      TAtomForwardPullSocket<Traits, Serializer, TGlobalDeserializer, TCountedAtom<Traits, Serializer>>;

  // Over an atom stream socket's writer and reader (E_POINTER for null).
  explicit TAtomSocketPair(const CCountedPtr<TAtomOverStreamSocket<Traits, Serializer>>& socket);
  // Over separate atom push and pull sockets (E_POINTER for null).
  TAtomSocketPair(const CDataPushSocketPtr& pushTarget, const CDataPullSocketPtr& pullTarget,
                  uint32_t flags = kUsbmuxdExchangeFlags);
  TAtomSocketPair(const TAtomSocketPair&) = delete;
  TAtomSocketPair& operator=(const TAtomSocketPair&) = delete;
  // The pull socket goes first.
  ~TAtomSocketPair();

  // One packet out / in, under a sequential request with the deadline, the
  // agent, one element and the pair's flags.
  int64_t WriteAtom(const CUsbmuxdPacketBuffer& packet, const CAbstractControlAgentPtr& agent,
                    CSocketDeadline deadline);
  void ReadAtom(CUsbmuxdPacketBuffer& packet, const CAbstractControlAgentPtr& agent, CSocketDeadline deadline);

  uint32_t GetFlags() const { return mFlags; }

 private:
  CCountedPtr<PushSocket> mPush;
  CCountedPtr<PullSocket> mPull;
  uint32_t mFlags;
};

using CUsbmuxdSocketPair = TAtomSocketPair<CUsbmuxdAtomTraits, TGlobalSerializer>;
extern template class TAtomSocketPair<CUsbmuxdAtomTraits, TGlobalSerializer>;

// A stream socket for the usbmuxd service, made by the global factory list
// with byte traits {1, raw} and local; not yet connected (its Connect makes
// the connection). Null when no factory made one.
CNetworkStreamSocketPtr ConnectUsbmuxdSocket(const CAbstractControlAgentPtr& agent,
                                             const CNetworkAddress& local);
// ConnectUsbmuxdSocket with no local address, wrapped into an atom stream
// socket; not yet connected. Throws E_POINTER when no socket was made.
CUsbmuxdAtomSocketPtr OpenUsbmuxdAtomSocket(const CAbstractControlAgentPtr& agent);

// Test seam: the service address ConnectUsbmuxdSocket connects to; null
// restores "127.0.0.1:27015". Answers the previous one.
CNetworkAddress SetUsbmuxdServiceAddressForTesting(const CNetworkAddress* address);
CNetworkAddress GetUsbmuxdServiceAddress();
