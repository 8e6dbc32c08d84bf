#pragma once
// Counted atoms: atoms shared, not copied, as they travel through the socket
// pipeline. A TCountedAtom is an atom storage (whose extension holds the
// atom's CAtomUUID) and a counted object; the frames of an atom socket are
// counted pointers to it. The UUID names the logical stream or channel the
// atom belongs to; it is not part of the atom's bytes and travels apart, as
// an 'aUID' atom in front of the atoms it names.
//
// A counted atom is filled by its maker and never changed once handed to a
// socket, except that a socket reader sets its UUID before delivering it.
#include <cstdint>

#include "atoms/core/atom_uuid.h"
#include "atoms/core/ser_atom.h"
#include "atoms/core/ser_atom_cursor.h"
#include "base/objects/counted_object.h"
#include "base/objects/safe_new.h"
#include "base/text/string_builder.h"
#include "media/frame_ops.h"

// The UUID atom: one UUID item (0x44000013, 16 bytes); 32 bytes in all.
inline constexpr uint32_t kAtomUUIDCode = MakeAtomCode("aUID");

template <class Traits, class Serializer>
class TCountedAtom : public TSerAtom<Traits, Serializer>, public virtual CCountedObject {
 public:
  using Storage = TSerAtom<Traits, Serializer>;
  using Layout = typename Traits::Layout;
  using Storage::GetExtensionValue;
  using Storage::SetExtensionValue;

  // The atom {code, payloadSize}, its payload copied from bytes when given
  // (otherwise left for the maker to fill). Throws kResultOutOfMemory when
  // the storage cannot be had.
  TCountedAtom(uint32_t code, uint32_t payloadSize, const void* bytes = nullptr) {
    if (!Storage::AssignAtom(code, payloadSize, bytes, false)) ThrowIfFailed(kResultOutOfMemory);
  }
  // An 'aUID' atom naming uuid; its own UUID stays zero.
  explicit TCountedAtom(const CAtomUUID& uuid) {
    Storage::InitAtom(kAtomUUIDCode);
    Storage::AppendUUIDItem(uuid);
  }
  // Takes over a storage's atom and extension.
  explicit TCountedAtom(Storage&& storage) : Storage(std::move(storage)) {}

  CAtomUUID GetUUID() const { return GetExtensionValue(); }
  void SetUUID(const CAtomUUID& uuid) { SetExtensionValue(uuid); }

  // "[ID:<uuid> Atom:[...]]", without the ID part for the zero UUID.
  virtual void Print(CStringBuilder& text) const {
    text << "[";
    const CAtomUUID uuid = GetUUID();
    if (!uuid.IsZero()) {
      text << "ID:";
      AppendUUID128(text, uuid);
      text << " ";
    }
    text << "Atom:";
    Storage::GetRef().Print(text);
    text << "]";
  }

  // For memory bytes: the object, plus its heap block (capacity and block
  // header) when the atom is on the heap.
  int64_t GetResourceUsage(int32_t kind, void* context) const override {
    int64_t usage = CCountedObject::GetResourceUsage(kind, context);
    if (kind == kResourceMainMemoryBytes) {
      usage += static_cast<int64_t>(sizeof(*this));
      if (Storage::IsHeap()) usage += Storage::GetCapacity() + Storage::kExtension;
    }
    return usage;
  }
};

// The streaming protocol's counted atom.
using CCountedAtom = TCountedAtom<CSerAtomTraits, TGlobalSerializer>;

// A counted atom in a frame array costs 8 bytes of slot and 128 of
// bookkeeping besides its own usage.
template <class Traits, class Serializer>
inline constexpr int64_t kCountedPtrElementOverhead<TCountedAtom<Traits, Serializer>> = 128;

// The frame operations and data traits of streams of counted atoms: unit size
// 8, object elements, the one CCountedPtrFrameOps<CCountedAtom> of the
// process. Sockets recognise counted-atom frames by that table.
inline CFrameOps& GetCountedAtomFrameOps() { return CCountedPtrFrameOps<CCountedAtom>::GetSingleton(); }
inline CDataTraits MakeCountedAtomTraits() { return CCountedPtrFrameOps<CCountedAtom>::GetTraits(); }
inline bool IsCountedAtomTraits(const CDataTraits& traits) {
  return traits.raw == 0 && traits.ops == &GetCountedAtomFrameOps();
}

// A counted atom of {code, payloadSize} with its payload left to be filled,
// in out. 0, kResultOutOfMemory, or the construction's own code (out is then
// left unchanged); with throwing set the failure is raised.
UlqResult MakeCountedAtom(CCountedPtr<CCountedAtom>& out, uint32_t code, uint32_t payloadSize,
                          bool throwing = false);

// The object as a counted atom (a new reference), or null when it is none.
CCountedPtr<CCountedAtom> CastToCountedAtom(CCountedObject* object);

// ---- 'aUID' atoms and UUID items

template <class Layout>
bool IsAtomUUIDItem(TSerAtomRef<Layout> item) {
  return !item.IsNull() && item.GetCode() == kSerItemUUID;
}
template <class Layout>
bool IsAtomUUIDAtom(TSerAtomRef<Layout> atom) {
  return !atom.IsNull() && atom.GetCode() == kAtomUUIDCode;
}
// Throwing variants: kSerLayoutError instead of false.
template <class Layout>
void CheckAtomUUIDItem(TSerAtomRef<Layout> item) {
  if (!IsAtomUUIDItem(item)) ThrowSerLayoutError();
}
template <class Layout>
void CheckAtomUUIDAtom(TSerAtomRef<Layout> atom) {
  if (!IsAtomUUIDAtom(atom)) ThrowSerLayoutError();
}

// The UUID an 'aUID' atom names: its first child must be a UUID item of 16
// bytes, else kSerLayoutError is thrown.
template <class Layout>
CAtomUUID ReadAtomUUIDAtom(TSerAtomRef<Layout> atom) {
  CheckAtomUUIDAtom(atom);
  return ReadUUIDItem(TSerAtomCursor<Layout>(atom).NextItem(true));
}
