#include "net/usbmuxd/usbmuxd_packet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "base/text/string_builder.h"
#include "net/network_socket.h"
#include "net/network_socket_factory.h"
#include "net/usbmuxd/usbmuxd_message.h"

void CUsbmuxdPacketLayout::Print(CStringBuilder& text, const uint8_t* packet) {
  if (packet == nullptr) {
    text << "[NullAtom]";
    return;
  }
  text.AppendFormat(48, "[AtomSize:%u", GetPayloadSize(packet));
  const uint32_t code = GetCode(packet);
  if (code != 0) text.AppendFormat(32, " CustomCode:%u", code);
  text << "]";
}

CDataTraits MakeUsbmuxdAtomTraits() { return CCountedPtrFrameOps<CUsbmuxdCountedAtom>::GetTraits(); }

// ---- CUsbmuxdPacketBuffer

CUsbmuxdPacketBuffer::CUsbmuxdPacketBuffer() noexcept
    : mData(mInline), mCapacity(CUsbmuxdPacketLayout::kHeaderSize) {
  std::memset(mInline, 0, sizeof(mInline));
  CUsbmuxdPacketLayout::InitEmpty(mInline);
}

CUsbmuxdPacketBuffer::CUsbmuxdPacketBuffer(const CUsbmuxdPacketBuffer& other) : CUsbmuxdPacketBuffer() {
  *this = other;
}

CUsbmuxdPacketBuffer::CUsbmuxdPacketBuffer(CUsbmuxdPacketBuffer&& other) noexcept : CUsbmuxdPacketBuffer() {
  *this = std::move(other);
}

CUsbmuxdPacketBuffer& CUsbmuxdPacketBuffer::operator=(const CUsbmuxdPacketBuffer& other) {
  if (this == &other) return *this;
  // A copy owns its bytes, whether the source owned them or viewed them.
  const int64_t size = other.mData == nullptr ? CUsbmuxdPacketLayout::kHeaderSize
                       : other.IsView()       ? static_cast<int64_t>(other.GetLength())
                                              : other.mCapacity;
  Resize(size);
  if (other.mData != nullptr) std::memcpy(mData, other.mData, static_cast<size_t>(size));
  return *this;
}

CUsbmuxdPacketBuffer& CUsbmuxdPacketBuffer::operator=(CUsbmuxdPacketBuffer&& other) noexcept {
  if (this == &other) return *this;
  FreeBlock();
  if (other.mData == other.mInline) {
    std::memcpy(mInline, other.mInline, sizeof(mInline));
    mData = mInline;
  } else {
    mData = other.mData;
  }
  mCapacity = other.mCapacity;
  other.mData = other.mInline;
  other.mCapacity = CUsbmuxdPacketLayout::kHeaderSize;
  CUsbmuxdPacketLayout::InitEmpty(other.mInline);
  return *this;
}

CUsbmuxdPacketBuffer::~CUsbmuxdPacketBuffer() { FreeBlock(); }

void CUsbmuxdPacketBuffer::FreeBlock() noexcept {
  if (mData != nullptr && mData != mInline && mCapacity > 0) std::free(mData);
  mData = mInline;
  mCapacity = CUsbmuxdPacketLayout::kHeaderSize;
}

void CUsbmuxdPacketBuffer::Resize(int64_t size) {
  size = std::max<int64_t>(size, CUsbmuxdPacketLayout::kHeaderSize);
  if (size > INT32_MAX) ThrowIfFailed(kSocketParameterError);
  if (size == mCapacity && mData != nullptr) return;
  const int64_t keep = IsView() ? std::min<int64_t>(GetLength(), size) : std::min<int64_t>(mCapacity, size);
  uint8_t* fresh = mInline;
  if (size > kInlineSize) {
    fresh = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (fresh == nullptr) ThrowIfFailed(kResultOutOfMemory);
  }
  if (fresh != mData && mData != nullptr && keep > 0) std::memmove(fresh, mData, static_cast<size_t>(keep));
  if (mData != nullptr && mData != mInline && mCapacity > 0 && mData != fresh) std::free(mData);
  mData = fresh;
  mCapacity = static_cast<int32_t>(size);
}

void CUsbmuxdPacketBuffer::Reset() {
  FreeBlock();
  CUsbmuxdPacketLayout::InitEmpty(mInline);
}

void CUsbmuxdPacketBuffer::AttachView(const uint8_t* packet) {
  FreeBlock();
  mData = const_cast<uint8_t*>(packet);
  mCapacity = 0;
}

uint32_t CUsbmuxdPacketBuffer::GetLength() const {
  return mData != nullptr ? static_cast<uint32_t>(CUsbmuxdPacketLayout::GetTotalSize(mData)) : 0;
}

uint32_t CUsbmuxdPacketBuffer::GetTag() const {
  return mData != nullptr ? CUsbmuxdPacketLayout::GetCode(mData) : 0;
}

uint32_t CUsbmuxdPacketBuffer::GetPayloadSize() const {
  return mData != nullptr ? CUsbmuxdPacketLayout::GetPayloadSize(mData) : 0;
}

// ---- Packets and text

CUsbmuxdPacketBuffer MakeUsbmuxdRequestPacket(const char* text) {
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  if (length > static_cast<size_t>(INT32_MAX) - CUsbmuxdPacketLayout::kHeaderSize) {
    ThrowIfFailed(kSocketParameterError);
  }
  CUsbmuxdPacketBuffer packet;
  packet.Resize(static_cast<int64_t>(length) + CUsbmuxdPacketLayout::kHeaderSize);
  uint8_t* data = packet.GetData();
  CUsbmuxdPacketLayout::SetPayloadSize(data, static_cast<uint32_t>(length));
  CUsbmuxdPacketLayout::SetCode(data, kUsbmuxdRequestTag);
  if (length > 0) std::memcpy(data + CUsbmuxdPacketLayout::kHeaderSize, text, length);
  return packet;
}

CStringBuilder GetUsbmuxdPacketText(const CUsbmuxdPacketBuffer& packet) {
  CStringBuilder text;
  const uint32_t payload = packet.GetPayloadSize();
  if (payload == 0) return text;
  // The payload must lie within the buffer: a view knows no capacity, an
  // owned buffer may hold a header that claims more than it has.
  uint64_t available = payload;
  if (!packet.IsView()) {
    const int64_t room = static_cast<int64_t>(packet.GetCapacity()) - CUsbmuxdPacketLayout::kHeaderSize;
    available = std::min<uint64_t>(payload, room > 0 ? static_cast<uint64_t>(room) : 0);
  }
  if (available > 0) text.Append(reinterpret_cast<const char*>(packet.GetPayload()), static_cast<int32_t>(available));
  return text;
}

int32_t GetUsbmuxdReplyResult(const CUsbmuxdPacketBuffer& reply) {
  const CStringBuilder text = GetUsbmuxdPacketText(reply);
  int32_t number = 0;
  int64_t deviceId = 0;
  if (ParseUsbmuxdMessage(text.GetText(), number, deviceId, nullptr) != kUsbmuxdMessageResult) {
    ThrowIfFailed(kResultFail);
  }
  return number;
}

namespace {

int64_t SubPosition(int64_t position) { return position == kCurPosition ? kSeqPosition : position; }

void ReleaseSlot(CUsbmuxdCountedAtom*& slot) {
  if (slot != nullptr) static_cast<CCountedObject*>(slot)->Release();
  slot = nullptr;
}

}  // namespace

int64_t WritePacketAtom(CDataPushSocket& socket, CDataSocketRequest& request, const CUsbmuxdPacketBuffer& packet) {
  const uint32_t payload = packet.GetPayloadSize();
  // An owned buffer whose length word claims more than it holds is refused
  // rather than read past its end.
  if (!packet.IsView() &&
      static_cast<uint64_t>(payload) + CUsbmuxdPacketLayout::kHeaderSize > static_cast<uint64_t>(packet.GetCapacity())) {
    request.SetResult(kSocketParameterError, 0);
    return request.Finish();
  }
  const uint8_t* bytes = payload > 0 ? packet.GetPayload() : nullptr;
  CCountedPtr<CUsbmuxdCountedAtom> atom;
  {
    CUsbmuxdCountedAtom* made = nullptr;
    ThrowIfFailed(SafeNewRaw(&made, packet.GetTag(), payload, bytes));
    atom = made;
  }
  CUsbmuxdCountedAtom* slot = atom.Get();
  CDataSocketRequest sub(request, CFramePointer(MakeUsbmuxdAtomTraits(), reinterpret_cast<uint8_t*>(&slot)), 1,
                         SubPosition(request.position), CDataSocketRequest::ParentSidebandTarget());
  sub.flags |= CDataSocketRequest::kSubRequest;
  socket.Write(sub);
  request.MergeSubRequest(sub, -1);
  return request.Finish();
}

void ReadPacketAtom(CDataPullSocket& socket, CUsbmuxdPacketBuffer& out, CDataSocketRequest& request) {
  CUsbmuxdCountedAtom* slot = nullptr;
  CDataSocketRequest sub(request, CFramePointer(MakeUsbmuxdAtomTraits(), reinterpret_cast<uint8_t*>(&slot)), 1,
                         SubPosition(request.position), CDataSocketRequest::ParentSidebandTarget());
  try {
    socket.Read(sub);
  } catch (...) {
    ReleaseSlot(slot);
    throw;
  }
  if (slot == nullptr) {
    out.Reset();
    request.MergeSubRequest(sub, -1);
    request.Finish();
    return;
  }
  try {
    const uint32_t payload = slot->GetPayloadSize();
    const uint64_t capacity = slot->GetCapacity() >= 0 ? static_cast<uint64_t>(slot->GetCapacity()) : 0;
    const uint64_t total = CUsbmuxdPacketLayout::kHeaderSize + static_cast<uint64_t>(payload);
    if (total > capacity) ThrowIfFailed(kSerLayoutError);  // a reader always makes its packets whole
    out.Resize(static_cast<int64_t>(total));
    uint8_t* data = out.GetData();
    CUsbmuxdPacketLayout::InitEmpty(data);
    CUsbmuxdPacketLayout::SetPayloadSize(data, payload);
    CUsbmuxdPacketLayout::SetCode(data, slot->GetCode());
    if (payload > 0) std::memcpy(data + CUsbmuxdPacketLayout::kHeaderSize, slot->GetPayload(), payload);
  } catch (...) {
    ReleaseSlot(slot);
    throw;
  }
  ReleaseSlot(slot);
  request.MergeSubRequest(sub, -1);
  request.SetResult(kResultSuccess, 1);
  request.Finish();
}

// ---- TAtomSocketPair

template <class Traits, class Serializer>
TAtomSocketPair<Traits, Serializer>::TAtomSocketPair(
    const CCountedPtr<TAtomOverStreamSocket<Traits, Serializer>>& socket)
    : TAtomSocketPair(CDataPushSocketPtr(socket.Get()), CDataPullSocketPtr(socket.Get()), kUsbmuxdExchangeFlags) {}

template <class Traits, class Serializer>
TAtomSocketPair<Traits, Serializer>::TAtomSocketPair(const CDataPushSocketPtr& pushTarget,
                                                     const CDataPullSocketPtr& pullTarget, uint32_t flags)
    : mFlags(flags) {
  if (pushTarget == nullptr || pullTarget == nullptr) ThrowIfFailed(kResultPointer);
  mPush = new PushSocket(pushTarget);
  mPull = new PullSocket(pullTarget);
}

template <class Traits, class Serializer>
TAtomSocketPair<Traits, Serializer>::~TAtomSocketPair() {
  mPull = nullptr;
  mPush = nullptr;
}

template <class Traits, class Serializer>
int64_t TAtomSocketPair<Traits, Serializer>::WriteAtom(const CUsbmuxdPacketBuffer& packet,
                                                       const CAbstractControlAgentPtr& agent,
                                                       CSocketDeadline deadline) {
  CDataSocketRequest request(CFramePointer(MakeUsbmuxdAtomTraits(), nullptr), 1, kSeqPosition, nullptr, deadline,
                             agent, mFlags);
  return WritePacketAtom(*mPush, request, packet);
}

template <class Traits, class Serializer>
void TAtomSocketPair<Traits, Serializer>::ReadAtom(CUsbmuxdPacketBuffer& packet, const CAbstractControlAgentPtr& agent,
                                                   CSocketDeadline deadline) {
  CDataSocketRequest request(CFramePointer(MakeUsbmuxdAtomTraits(), nullptr), 1, kSeqPosition, nullptr, deadline,
                             agent, mFlags);
  ReadPacketAtom(*mPull, packet, request);
}

template class TAtomOverStreamSocket<CUsbmuxdAtomTraits, TGlobalSerializer>;
template class TAtomSocketPair<CUsbmuxdAtomTraits, TGlobalSerializer>;

// ---- The service connection

namespace {

std::mutex gServiceAddressLock;
bool gServiceAddressSet = false;
CNetworkAddress gServiceAddress;

}  // namespace

CNetworkAddress SetUsbmuxdServiceAddressForTesting(const CNetworkAddress* address) {
  std::lock_guard<std::mutex> lock(gServiceAddressLock);
  const CNetworkAddress previous = gServiceAddressSet ? gServiceAddress : CNetworkAddress::Parse(kUsbmuxdServiceAddress);
  gServiceAddressSet = address != nullptr;
  if (address != nullptr) gServiceAddress = *address;
  return previous;
}

CNetworkAddress GetUsbmuxdServiceAddress() {
  {
    std::lock_guard<std::mutex> lock(gServiceAddressLock);
    if (gServiceAddressSet) return gServiceAddress;
  }
  return CNetworkAddress::Parse(kUsbmuxdServiceAddress);
}

CNetworkStreamSocketPtr ConnectUsbmuxdSocket(const CAbstractControlAgentPtr& agent, const CNetworkAddress& local) {
  return ConnectStreamSocket(GetUsbmuxdServiceAddress(), agent, CDataTraits::Raw(1), local);
}

CUsbmuxdAtomSocketPtr OpenUsbmuxdAtomSocket(const CAbstractControlAgentPtr& agent) {
  CNetworkStreamSocketPtr inner = ConnectUsbmuxdSocket(agent, CNetworkAddress());
  // No factory made a socket: nothing to wrap.
  if (inner == nullptr) ThrowIfFailed(kResultPointer);
  CUsbmuxdAtomSocket* made = nullptr;
  ThrowIfFailed(SafeNewRaw(&made, inner));
  return CUsbmuxdAtomSocketPtr(made);
}
