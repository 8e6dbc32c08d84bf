#include "streaming/messages/tagged_to_atom_push_socket.h"

#include <cstring>
#include <utility>

#include "atoms/registry/counted_serialization.h"
#include "base/objects/signature_id.h"
#include "media/bitstream_tag_pts.h"

template <class Traits, class Serializer>
TTaggedToAtomPushSocket<Traits, Serializer>::TTaggedToAtomPushSocket(const CDataPushSocketPtr& target,
                                                                     const CDataTraits& traits,
                                                                     int64_t outputPosition)
    : CDataPushSocket(traits), mTarget(target), mOutputPosition(outputPosition) {
  mLock.Init();
}

template <class Traits, class Serializer>
TTaggedToAtomPushSocket<Traits, Serializer>::~TTaggedToAtomPushSocket() {
  mTarget.Clear();
  mLock.Delete();
}

template <class Traits, class Serializer>
UlqResult TTaggedToAtomPushSocket<Traits, Serializer>::Create(CCountedPtr<TTaggedToAtomPushSocket>& out,
                                                              const CDataPushSocketPtr& target,
                                                              const CDataTraits& traits) {
  return SafeNew(out, target, traits, kSeqPosition);
}

template <class Traits, class Serializer>
void TTaggedToAtomPushSocket<Traits, Serializer>::SetMuxChannelID(const CAtomUUID& id) {
  if (id.IsZero()) return;
  MxScopedLock lock(&mLock);
  mChannel = id;
}

template <class Traits, class Serializer>
int32_t TTaggedToAtomPushSocket<Traits, Serializer>::DoFlush(bool complete) {
  MxScopedLock lock(&mLock);
  mTarget->Flush(complete);
  return 0;
}

template <class Traits, class Serializer>
int64_t TTaggedToAtomPushSocket<Traits, Serializer>::DoWrite(CDataSocketRequest& request) {
  MxScopedLock lock(&mLock);
  if (request.position != kSeqPosition && request.position != mInputPosition) {
    return request.Complete(kSocketParameterError, 0);
  }
  // A raw run's payload is sized by this socket's unit: a raw request of
  // another unit size would be read past its end (or short).
  if (request.frames.traits.IsRaw() && (!IsRaw() || request.frames.traits.unitSize != unitSize)) {
    return request.Complete(kSocketParameterError, 0);
  }
  if (request.attachment != nullptr && (request.attachmentKind == 9 || request.attachmentKind == 10)) {
    // Kind 10's record starts with the channel id.
    const CAtomUUID& id = *static_cast<const CAtomUUID*>(request.attachment);
    mChannel = id;
  }

  CFramePointer cursor = request.frames;
  const int64_t requested = request.requested;
  const int64_t base = request.position == kSeqPosition ? mInputPosition : 0;
  const CSidebandListItem* entry = request.GetSideband().GetHead();
  int64_t consumed = 0;
  bool failed = false;
  while (consumed < requested && !failed) {
    int64_t run = requested - consumed;
    for (; entry != nullptr; entry = entry->next) {
      if (entry->tag == nullptr || base + entry->position < mInputPosition) continue;
      const int64_t distance = base + entry->position - mInputPosition;
      if (distance < run) run = distance;
      break;
    }
    if (run > 0) {
      const UlqResult result = WriteRun(request, cursor, run);
      request.SetResult(result, -1);
      if (result != kResultSuccess) break;
      mInputPosition += run;
      consumed += run;
    }
    for (; entry != nullptr && base + entry->position <= mInputPosition; entry = entry->next) {
      if (entry->tag == nullptr || base + entry->position < mInputPosition) continue;
      const UlqResult result = WriteTag(request, entry->tag);
      request.SetResult(result, -1);
      if (result != kResultSuccess) {
        failed = true;
        break;
      }
    }
    if (request.result != kResultNotSet && request.result != kResultSuccess) failed = true;
  }
  request.SetResult(kResultSuccess, consumed);
  return request.Finish();
}

template <class Traits, class Serializer>
UlqResult TTaggedToAtomPushSocket<Traits, Serializer>::WriteRun(CDataSocketRequest& request, CFramePointer& cursor,
                                                                int64_t count) {
  if (request.frames.traits.IsRaw()) {
    const int64_t bytes = count * unitSize;
    if (bytes > 0xFFFFFFFFll) return kSocketParameterError;  // one atom holds at most 4 GB
    CCountedPtr<Atom> atom;
    const UlqResult made = MakeCountedAtom(atom, kRawDataAtomCode, static_cast<uint32_t>(bytes));
    if (made != kResultSuccess) return made;
    if (cursor.data != nullptr) {
      std::memcpy(atom->GetPayload(), cursor.data, static_cast<size_t>(bytes));
      cursor.data += bytes;
    } else {
      std::memset(atom->GetPayload(), 0, static_cast<size_t>(bytes));
    }
    return WriteAtom(request, atom, nullptr);
  }
  CFrameOps& ops = request.frames.traits.GetOps();
  for (int64_t i = 0; i < count; ++i) {
    CCountedObjectPtr object;
    if (cursor.data != nullptr) ops.GetObject(object, cursor);
    cursor.Advance(1);
    TSerAtom<Traits, Serializer> storage;
    CCountedObjectPtr sideTag;
    SerializeCountedObject(storage, object.Get(), true, &sideTag);
    CCountedPtr<Atom> atom;
    const UlqResult made = SafeNew(atom, std::move(storage));
    if (made != kResultSuccess) return made;
    const UlqResult result = WriteAtom(request, atom, sideTag.DynamicCast<CBitstreamTag>());
    if (result != kResultSuccess) return result;
  }
  return kResultSuccess;
}

template <class Traits, class Serializer>
UlqResult TTaggedToAtomPushSocket<Traits, Serializer>::WriteTag(CDataSocketRequest& request,
                                                                const CCountedPtr<CBitstreamTag>& tag) {
  if (auto* computed = dynamic_cast<CTSPlayerComputedPTS*>(tag.Get())) {
    computed->RecordEvent(kTagEventSerialized, 0, false, nullptr);
  }
  TSerAtom<Traits, Serializer> storage;
  SerializeCountedObject(storage, tag.Get(), true);
  CCountedPtr<Atom> atom;
  const UlqResult made = SafeNew(atom, std::move(storage));
  if (made != kResultSuccess) return made;
  return WriteAtom(request, atom, nullptr);
}

template <class Traits, class Serializer>
UlqResult TTaggedToAtomPushSocket<Traits, Serializer>::WriteAtom(CDataSocketRequest& request,
                                                                 const CCountedPtr<Atom>& atom,
                                                                 const CCountedPtr<CBitstreamTag>& sideTag) {
  const CAtomUUID own = atom->GetUUID();
  if (!own.IsZero()) {
    mChannel = own;
  } else if (!mChannel.IsZero()) {
    atom->SetUUID(mChannel);
  }
  CCountedPtr<Atom> frame = atom;
  const int64_t position = mOutputPosition == kCurPosition ? request.position : mOutputPosition;
  CDataSocketRequest sub(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(&frame)), 1, position,
                         nullptr, request.deadline, request.agent,
                         (request.flags & ~CDataSocketRequest::kRaiseBits) | CDataSocketRequest::kSubRequest);
  if (sideTag != nullptr) sub.ownSideband.Insert(sideTag, mOutputPosition, 0);
  mTarget->Write(sub);
  if (mOutputPosition != kSeqPosition && mOutputPosition != kCurPosition) mOutputPosition += sub.transferred;
  return sub.result == kResultNotSet ? kResultSuccess : sub.result;
}

template class TTaggedToAtomPushSocket<CSerAtomTraits, TGlobalSerializer>;
