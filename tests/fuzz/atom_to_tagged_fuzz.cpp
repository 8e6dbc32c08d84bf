// Random atom streams as a peer may send them to a consumer: the input's
// first byte picks the target (raw elements of 1 to 8 bytes, or log
// buffers) and the pass-sideband flag; the rest is a run of atoms, each a
// code, a 32-bit length (cut to what is left) and its payload, written a few
// atoms per request into the atom socket and on through the
// de-encapsulation socket. Whatever the atoms, the sockets only ever write
// whole elements of the payloads (every byte of which the target reads),
// objects of the target's class, at most 256 tags at once, at positions that
// only grow; a request ends with the atoms it consumed, and a malformed
// atom of a known class is skipped: nothing is ever thrown out of a write.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atoms/serializers/log_buffer_serialization.h"
#include "atoms/serializers/tag_serialization.h"
#include "sockets/buffers/log_buffer.h"
#include "streaming/messages/stream_tag.h"
#include "streaming/receive/atom_to_tagged_push_socket.h"

namespace {

class CFuzzTarget : public CDataPushSocket {
 public:
  explicit CFuzzTarget(const CDataTraits& traits) : CDataPushSocket(traits) {}
  int64_t next = 0;
  uint32_t checksum = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    if (r.position != next || r.requested < 0) std::abort();
    if (r.GetSideband().GetCount() > CAtomToTaggedPushSocket::kMaxPendingTags) std::abort();
    for (const CSidebandListItem& item : r.GetSideband()) {
      if (item.position < next || item.position > next + r.requested) std::abort();
      if (item.tag == nullptr) std::abort();
    }
    if (IsRaw()) {
      // Touches every byte, so a read past the payload shows.
      const int64_t bytes = r.requested * unitSize;
      for (int64_t i = 0; i < bytes; ++i) checksum += r.frames.data[i];
    } else {
      for (int64_t i = 0; i < r.requested; ++i) {
        CCountedObjectPtr object;
        GetOps().GetObject(object, CFramePointer(r.frames.traits, r.frames.GetElement(i)));
        if (dynamic_cast<CLogBuffer*>(object.Get()) == nullptr) std::abort();
      }
    }
    next += r.requested;
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }
};

void RegisterOnce() {
  static const bool done = [] {
    RegisterTagSerializations();
    RegisterLogBufferSerializations();
    ZPRegisterTagClasses();
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  RegisterOnce();
  const uint8_t mode = data[0];
  const bool objects = (mode & 8) != 0;
  const CDataTraits traits =
      objects ? CCountedPtrFrameOps<CLogBuffer>::GetTraits() : CDataTraits::Raw(1 + (mode & 7));
  CCountedPtr<CFuzzTarget> target(new CFuzzTarget(traits));
  CCountedPtr<ZPConsumerDeencapSocket> deencap(new ZPConsumerDeencapSocket(CDataPushSocketPtr(target.Get()), nullptr));
  CCountedPtr<CAtomToTaggedPushSocket> socket(new CAtomToTaggedPushSocket(
      CDataPushSocketPtr(deencap.Get()), 0, nullptr, (mode & 16) != 0, nullptr,
      objects ? &IsCountedSerializationOfKind<CLogBuffer> : nullptr));

  std::vector<CCountedPtr<CCountedAtom>> atoms;
  size_t at = 1;
  while (at + 8 <= size && atoms.size() < 4096) {
    uint32_t code, length;
    std::memcpy(&code, data + at, 4);
    std::memcpy(&length, data + at + 4, 4);
    at += 8;
    if (length > size - at) length = static_cast<uint32_t>(size - at);
    CCountedPtr<CCountedAtom> atom;
    if (MakeCountedAtom(atom, code, length) != 0) return 0;
    if (length != 0) std::memcpy(atom->GetPayload(), data + at, length);
    at += length;
    atoms.push_back(atom);
  }

  const size_t step = 1 + (mode >> 5);
  bool ended = false;
  for (size_t first = 0; first < atoms.size() && !ended; first += step) {
    const size_t n = first + step <= atoms.size() ? step : atoms.size() - first;
    std::vector<CCountedAtom*> slots(n);
    for (size_t i = 0; i < n; ++i) slots[i] = atoms[first + i].Get();
    const int64_t before = socket->GetAtomsConsumed();
    CDataSocketRequest request(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(slots.data())),
                               static_cast<int64_t>(n), kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
    try {
      socket->Write(request);
    } catch (...) {
      std::abort();  // one peer atom must never end the connection this way
    }
    if (request.transferred < 0 || request.transferred > static_cast<int64_t>(n)) std::abort();
    if (socket->GetAtomsConsumed() != before + request.transferred) std::abort();
    if (socket->GetPendingTagCount() > CAtomToTaggedPushSocket::kMaxPendingTags) std::abort();
    ended = request.transferred < static_cast<int64_t>(n);
  }
  if (deencap->GetOutputPosition() != target->next) std::abort();
  return 0;
}
