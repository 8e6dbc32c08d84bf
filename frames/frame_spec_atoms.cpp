#include "frames/frame_spec_atoms.h"

#include "atoms/registry/counted_serialization.h"
#include "atoms/serializers/frame_atoms.h"
#include "base/text/md5_hash.h"
#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "frames/abstract_adapter_id_set.h"
#include "frames/abstract_frame_spec.h"
#include "frames/abstract_hub.h"

namespace {

uint32_t TakeUInt32(CSerAtomCursor& cursor) {
  return ReadScalarItem<uint32_t>(cursor.TakeItem(kSerItemUInt32), kSerItemUInt32);
}

// The adapter of the set that an identity read from an atom stands for.
CAbstractAdapterIDPtr ResolveAdapter(CAbstractAdapterIDSet& adapters, const CMD5Hash& hash,
                                     CAbstractGPUManufacturer maker, const CStringBuilder& name) {
  CAbstractAdapterIDPtr found = adapters.FindByHash(hash);
  if (found == nullptr && !name.IsEmpty()) found = adapters.FindByName(name.GetText());
  if (found == nullptr && maker != kGPUManufacturerUnknown) found = adapters.FindByManufacturer(maker);
  if (found == nullptr) found = adapters.GetAdapterID(0);
  return found;
}

}  // namespace

template <class Storage>
void WriteAdapterIDAtom(Storage& parent, CAbstractAdapterID* adapter) {
  Storage atom;
  atom.InitAtom(kAdapterIDAtomCode);
  CMD5Hash hash;
  CStringBuilder name;
  uint32_t maker = 0;
  if (adapter != nullptr) {
    if (!adapter->PrintName(name)) name.Truncate(0);
    UpdateCountedObject(hash, adapter);
    maker = static_cast<uint32_t>(adapter->GetManufacturer());
  }
  AppendMD5HashAtom(atom, hash);
  atom.AppendUInt32Item(maker).AppendTextItem(name);
  parent.AppendChild(atom.GetRef());
}

template <class Storage>
void WriteFrameSpecAtom(const CAbstractFrameSpec& spec, Storage& atom) {
  const uint32_t flags = static_cast<uint32_t>(spec.GetMapMode()) |
                         (spec.HasTraits() ? CAbstractFrameSpec::kTraitsPresentFlag : 0u);
  AppendImageTraitsAtom(atom, spec.GetTraits());
  atom.AppendUInt32Item(static_cast<uint32_t>(spec.GetFrameType()))
      .AppendUInt32Item(static_cast<uint32_t>(spec.GetSubtype()));
  WriteAdapterIDAtom(atom, spec.GetAdapterID().Get());
  atom.AppendUInt32Item(flags);
}

template <class Storage>
void AppendFrameSpecAtom(Storage& parent, const CAbstractFrameSpec& spec) {
  Storage atom;
  atom.InitAtom(kFrameSpecAtomCode);
  WriteFrameSpecAtom(spec, atom);
  parent.AppendChild(atom.GetRef());
}

CAbstractAdapterIDPtr ReadAdapterIDAtom(CSerAtomCursor& cursor, CAbstractAdapterIDSet* adapters) {
  CMD5Hash hash;
  {
    CSerAtomCursor hashAtom(cursor.TakeItem(kMD5HashAtomCode));
    ReadMD5HashAtom(hashAtom, hash);
  }
  const auto maker = static_cast<CAbstractGPUManufacturer>(TakeUInt32(cursor));
  const CStringBuilder name = ReadTextItem(cursor.TakeItem(kSerItemText));

  if (hash.Compare(CMD5Hash()) == 0 && maker == kGPUManufacturerUnknown && name.IsEmpty()) return nullptr;
  if (adapters != nullptr) return ResolveAdapter(*adapters, hash, maker, name);
  const UAbstractHubPtr hub = GetProcessHub();
  const CAbstractAdapterIDSetPtr processAdapters =
      hub != nullptr && hub->GetStatics() != nullptr ? hub->GetStatics()->GetAdapterIDSet() : nullptr;
  if (processAdapters == nullptr) {
    ThrowIfFailed(kResultPointer);
    return nullptr;
  }
  return ResolveAdapter(*processAdapters, hash, maker, name);
}

void ReadFrameSpecAtom(CSerAtomCursor& cursor, CAbstractAdapterIDSet* adapters, CAbstractFrameSpec& spec) {
  CImageTraits traits;
  {
    CSerAtomCursor traitsAtom(cursor.TakeItem(kImageTraitsAtomCode));
    ReadImageTraitsAtom(traitsAtom, traits);
  }
  const auto type = static_cast<CAbstractFrameType>(TakeUInt32(cursor));
  const auto subtype = static_cast<CAbstractFrameSubtype>(TakeUInt32(cursor));
  CAbstractAdapterIDPtr adapter;
  {
    CSerAtomCursor adapterAtom(cursor.TakeItem(kAdapterIDAtomCode));
    adapter = ReadAdapterIDAtom(adapterAtom, adapters);
  }
  const uint32_t flags = TakeUInt32(cursor);
  const auto mapMode = static_cast<CAbstractFrameMapMode>(flags & kMapModeMask);
  // A spec without traits holds the default traits, which is what its writer
  // sent; other traits under a clear flag carry no meaning.
  spec = (flags & CAbstractFrameSpec::kTraitsPresentFlag) != 0
             ? CAbstractFrameSpec(type, adapter.Get(), traits, mapMode, subtype)
             : CAbstractFrameSpec(type, adapter.Get(), mapMode, subtype);
}

#define TARNIX_FRAME_SPEC_ATOM_WRITERS(Storage)                                             \
  template void WriteAdapterIDAtom<Storage>(Storage&, CAbstractAdapterID*);                   \
  template void WriteFrameSpecAtom<Storage>(const CAbstractFrameSpec&, Storage&);            \
  template void AppendFrameSpecAtom<Storage>(Storage&, const CAbstractFrameSpec&);
TARNIX_FRAME_SPEC_ATOM_WRITERS(CSerAtom)
TARNIX_FRAME_SPEC_ATOM_WRITERS(CSerAtomExt8Buffer)
TARNIX_FRAME_SPEC_ATOM_WRITERS(CSerAtomPlainBuffer)
#undef TARNIX_FRAME_SPEC_ATOM_WRITERS
