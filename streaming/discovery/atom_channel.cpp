#include "streaming/discovery/atom_channel.h"

#include <mutex>

#include "atoms/core/ser_atom_cursor.h"
#include "atoms/transport/atom_stream_sockets.h"
#include "atoms/transport/counted_atom.h"
#include "sockets/core/socket_result.h"

ZPAtomChannel::ZPAtomChannel(const CDataPushSocketPtr& push, const CDataPullSocketPtr& pull) {
  if (push == nullptr || pull == nullptr) ThrowIfFailed(kResultPointer);
  if (IsCountedAtomTraits(push->GetTraits())) {
    mWriter = push;
  } else {
    mWriter = CDataPushSocketPtr(new CAtomToSerializedPushSocket(push, kSeqPosition, CAtomUUID()));
  }
  if (IsCountedAtomTraits(pull->GetTraits())) {
    mReader = pull;
  } else {
    mReader = CDataPullSocketPtr(
        new CSerializedToAtomPullSocket(pull, kSeqPosition, kNetworkAtomSizeLimit));
  }
}

ZPAtomChannel::~ZPAtomChannel() = default;

ZPAtomChannelPtr MakeAtomStreamChannel(const CDataPushSocketPtr& push,
                                       const CDataPullSocketPtr& pull) {
  return ZPAtomChannelPtr(new ZPAtomChannel(push, pull));
}

bool ReadChannelAtom(ZPAtomChannel& channel, CSerAtomPlainBuffer& out,
                     const CAbstractControlAgentPtr& agent, int64_t deadline) {
  CCountedPtr<CCountedAtom> slot;
  CDataSocketRequest request(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(&slot)),
                             1, kSeqPosition, nullptr, CSocketDeadline(deadline), agent, 0);
  const int64_t got = channel.GetReader().Read(request);
  if (got >= 1 && slot != nullptr) {
    const CSerAtomRef atom = slot->GetRef();
    if (!out.AssignAtom(atom.GetCode(), atom.GetPayloadSize(), atom.GetPayload(), false)) {
      ThrowIfFailed(kResultOutOfMemory);
    }
    return true;
  }
  UlqResult result = request.result;
  if (result >= 0 || result == kSocketTimedOut) {
    if (deadline == INT64_MIN) return false;
    result = kSocketTimedOut;
  }
  ThrowIfFailed(result);
  return false;
}

void WriteChannelAtom(ZPAtomChannel& channel, CSerAtomRef atom, const CAbstractControlAgentPtr& agent,
                      int64_t deadline) {
  if (atom.IsNull()) ThrowIfFailed(kResultPointer);
  CCountedPtr<CCountedAtom> copy;
  ThrowIfFailed(MakeCountedAtom(copy, atom.GetCode(), atom.GetPayloadSize()));
  if (atom.GetPayloadSize() > 0) std::memcpy(copy->GetPayload(), atom.GetPayload(), atom.GetPayloadSize());
  CDataSocketRequest request(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(&copy)),
                             1, kSeqPosition, nullptr, CSocketDeadline(deadline), agent, 0);
  channel.GetWriter().Write(request);
  if (request.result < 0) ThrowIfFailed(request.result);
}

ZPModuleSpec ReadModuleSpecAtom(CSerAtomRef atom) {
  if (atom.IsNull() || atom.GetCode() != kZPModuleSpecAtomCode) ThrowSerLayoutError();
  CSerAtomCursor cursor(atom);
  ZPModuleSpec spec;
  spec.ID = ReadAtomUUIDAtom(cursor.TakeItem(kAtomUUIDCode));
  spec.Broadcast = ReadAtomUUIDAtom(cursor.TakeItem(kAtomUUIDCode));
  spec.Name = ReadTextItem(cursor.TakeItem(kSerItemText));
  spec.Flags = TakeScalarItem<uint64_t>(cursor, kSerItemUInt64);
  spec.Type = static_cast<ZPModuleType>(TakeScalarItem<uint32_t>(cursor, kSerItemUInt32));
  spec.Subtype = static_cast<ZPModuleSubtype>(TakeScalarItem<uint32_t>(cursor, kSerItemUInt32));
  return spec;
}

namespace {

std::mutex& HandshakeKeyMutex() {
  static std::mutex mutex;
  return mutex;
}

CAtomHandshakeKey& HandshakeKeySlot() {
  static CAtomHandshakeKey key;
  return key;
}

}  // namespace

void ZPSetHandshakeKey(const CAtomHandshakeKey& key) {
  std::lock_guard<std::mutex> lock(HandshakeKeyMutex());
  HandshakeKeySlot() = key;
}

CAtomHandshakeKey ZPGetHandshakeKey() {
  std::lock_guard<std::mutex> lock(HandshakeKeyMutex());
  return HandshakeKeySlot();
}
